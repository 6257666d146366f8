// The library entry and the exported functions of umdmux64.dll.
#include "adapter/proxy_adapter.h"

// Success for every reason, and nothing else.
extern "C" int __stdcall DllMain(void*, unsigned long, void*) { return 1; }

extern "C" umdmux::HRESULT OpenAdapter(umdmux::D3DDDIARG_OPENADAPTER* pOpenData) {
  return umdmux::OpenProxyAdapter(pOpenData, 0);
}
