// A host machine for measuring the device path: the real proxy, opened and
// with one device, between a lean driver and a lean runtime whose functions
// do nothing but return. A direct call of the lean driver (or runtime) is
// the physical limit that a forwarded call is measured against.
#pragma once

#include "adapter/proxy_adapter.h"
#include "device/proxy_device.h"

namespace umdmux {
namespace bench {

struct Rig {
  // The caller's side: the table the proxy published and the device handle
  // it handed out.
  const D3DDDI_DEVICEFUNCS* forward = nullptr;
  HANDLE proxyDevice = nullptr;
  // The lean driver's own table and device handle.
  const D3DDDI_DEVICEFUNCS* driver = nullptr;
  HANDLE driverDevice = nullptr;
  // The proxy's callback table as the driver holds it, with the adapter
  // handle the driver's escapes name, and the lean runtime's own callbacks
  // with its device and adapter handles.
  const D3DDDI_DEVICECALLBACKS* interposed = nullptr;
  HANDLE proxyAdapter = nullptr;
  const D3DDDI_DEVICECALLBACKS* runtime = nullptr;
  HANDLE runtimeDevice = nullptr;
  HANDLE runtimeAdapter = nullptr;
};

// Opens the adapter and creates the device once; null when the proxy did not
// come up. Stop destroys the device and closes the adapter.
const Rig* StartRig();
void StopRig();

}  // namespace bench
}  // namespace umdmux
