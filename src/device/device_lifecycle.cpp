#include "device/proxy_device.h"

namespace umdmux {

// Devices are not proxied yet: creation is refused so that the runtime
// never receives a table it cannot use.
HRESULT CreateProxyDevice(ProxyAdapter*, u32, D3DDDIARG_CREATEDEVICE*) { return E_FAIL; }

}  // namespace umdmux
