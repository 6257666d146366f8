// The library entry and the exported functions of umdmux64.dll.
#include "adapter/proxy_adapter.h"
#include "xop/xop_services.h"

// Success for every reason, and nothing else.
extern "C" int __stdcall DllMain(void*, unsigned long, void*) { return 1; }

extern "C" umdmux::HRESULT OpenAdapter(umdmux::D3DDDIARG_OPENADAPTER* pOpenData) {
  return umdmux::OpenProxyAdapter(pOpenData, 0);
}

// The cross-adapter exports; their records are in umdmux/xop.h.
extern "C" umdmux::HRESULT UMDMUX_APIENTRY XopOpenAdapter9(XopOpenAdapterArgs* pArgs) {
  return umdmux::XopOpenAdapter9(pArgs);
}

extern "C" umdmux::HRESULT UMDMUX_APIENTRY XopQueryAdapters9(XopQueryAdaptersArgs* pArgs) {
  return umdmux::XopQueryAdapters9(pArgs);
}
