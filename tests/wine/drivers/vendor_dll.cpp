// Fake vendor driver number UMDMUX_VENDOR_INDEX: FakeVendor<N> behind the
// driver's required export, and, when UMDMUX_VENDOR_XOP is set, the
// cross-adapter export FakeXopDriver<N>; when UMDMUX_VENDOR_IMPORTS is set, an
// import of fake_dependency.dll whose bound copy it names. Its loads and
// unloads are counted in the peer library, where they outlive the module.
#include "drivers/dll_entry.h"
#include "peers/fake_vendor.h"
#if UMDMUX_VENDOR_XOP
#include "peers/fake_xop_driver.h"
#endif

using Vendor = umdmux::peers::FakeVendor<UMDMUX_VENDOR_INDEX>;

extern "C" __declspec(dllexport) umdmux::HRESULT UMDMUX_APIENTRY OpenAdapter(umdmux::D3DDDIARG_OPENADAPTER* record) {
  return Vendor::OpenAdapter(record);
}

#if UMDMUX_VENDOR_XOP
extern "C" __declspec(dllexport) umdmux::u32 UMDMUX_APIENTRY
    XdxInitXopServices(umdmux::HANDLE device, umdmux::XopInitRequest* request) {
  return umdmux::peers::FakeXopDriver<UMDMUX_VENDOR_INDEX>::XdxInitXopServices(device, request);
}
#endif

#if UMDMUX_VENDOR_IMPORTS
extern "C" __declspec(dllimport) const char* DependencyOrigin();
extern "C" __declspec(dllexport) const char* BoundDependencyOrigin() { return DependencyOrigin(); }
#endif

extern "C" int __stdcall DllMain(void*, unsigned long reason, void*) {
  if (reason == umdmux::peers::kDllProcessAttach) ++Vendor::S()->attaches;
  if (reason == umdmux::peers::kDllProcessDetach) ++Vendor::S()->detaches;
  return 1;
}
