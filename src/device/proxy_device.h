// The device side of the adapter's one tie to it: device creation on a slot.
#pragma once

#include "platform/ddi.h"

namespace umdmux {

class ProxyAdapter;

// pfnCreateDevice on the GPU slot slotIndex of adapter.
HRESULT CreateProxyDevice(ProxyAdapter* adapter, u32 slotIndex, D3DDDIARG_CREATEDEVICE* record);

}  // namespace umdmux
