// Fake vendor driver number UMDMUX_VENDOR_INDEX: FakeVendor<N> behind the
// driver's required export. Its loads and unloads are counted in the peer
// library, where they outlive the module.
#include "drivers/dll_entry.h"
#include "peers/fake_vendor.h"

using Vendor = umdmux::peers::FakeVendor<UMDMUX_VENDOR_INDEX>;

extern "C" __declspec(dllexport) umdmux::HRESULT OpenAdapter(umdmux::D3DDDIARG_OPENADAPTER* record) {
  return Vendor::OpenAdapter(record);
}

extern "C" int __stdcall DllMain(void*, unsigned long reason, void*) {
  if (reason == umdmux::peers::kDllProcessAttach) ++Vendor::S()->attaches;
  if (reason == umdmux::peers::kDllProcessDetach) ++Vendor::S()->detaches;
  return 1;
}
