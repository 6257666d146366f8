// The library entry and the exported functions of the proxy (umdmux64.dll,
// and umdmux32.dll from the same sources), as umdmux/umdmux.h declares them.
#include "umdmux/umdmux.h"

#include "adapter/proxy_adapter.h"
#include "xop/xop_services.h"

// Success for every reason, and nothing else.
extern "C" int __stdcall DllMain(void*, unsigned long, void*) { return 1; }

extern "C" int32_t UMDMUX_APIENTRY OpenAdapter(D3DDDIARG_OPENADAPTER* pOpenData) {
  return umdmux::OpenProxyAdapter(pOpenData, 0);
}

// The cross-adapter exports; their records are in umdmux/xop.h.
extern "C" int32_t UMDMUX_APIENTRY XopOpenAdapter9(XopOpenAdapterArgs* pArgs) { return umdmux::XopOpenAdapter9(pArgs); }

extern "C" int32_t UMDMUX_APIENTRY XopQueryAdapters9(XopQueryAdaptersArgs* pArgs) {
  return umdmux::XopQueryAdapters9(pArgs);
}
