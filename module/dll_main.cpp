// The library entry and the exported functions of umdmux64.dll.
#include <windows.h>

#include "adapter/proxy_adapter.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

extern "C" umdmux::HRESULT OpenAdapter(umdmux::D3DDDIARG_OPENADAPTER* pOpenData) {
  return umdmux::OpenProxyAdapter(pOpenData, 0);
}
