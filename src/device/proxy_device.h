// The device object: its address is the device handle that both the caller
// and the real driver hold. The adapter's one tie to the device layer is
// device creation on a slot.
#pragma once

#include "platform/ddi_device.h"
#include "platform/ddi_device_funcs.h"
#include "platform/ddi_levels.h"

namespace umdmux {

class ProxyAdapter;

class ProxyDeviceBase {
 public:
  virtual HANDLE GetDriverDevice() = 0;

 protected:
  ~ProxyDeviceBase() = default;  // destroyed only through the concrete type
};

class ProxyDevice final : public ProxyDeviceBase {
 public:
  HANDLE GetDriverDevice() override { return DriverDevice; }

  HANDLE RuntimeDevice = nullptr;
  u32 Interface = 0;
  u32 Version = 0;
  // The interface level the runtime and the driver of this device both
  // speak: no newer than either side's, nor than the proxy forwards.
  u32 Level = 0;
  u32 GpuIndex = 0;
  // The runtime's entries, null beyond its level.
  D3DDDI_DEVICECALLBACKS RuntimeCallbacks = {};
  ProxyAdapter* Adapter = nullptr;
  HANDLE DriverDevice = nullptr;
  // The driver's own function table, as wide as the newest level: the driver
  // fills it, never the caller's table.
  D3DDDI_DEVICEFUNCS DriverFuncs = {};
  // The callback table the driver holds: the proxy's entries, null exactly
  // where the runtime's table is null, and null beyond.
  DriverDeviceCallbacks DriverCallbacks = {};
};

inline ProxyDevice* DeviceFromHandle(HANDLE hDevice) { return static_cast<ProxyDevice*>(hDevice); }

// An entry of a function table, read into a register of its own before the
// other side's handle is loaded: the handle then goes straight into the first
// argument register, and a pass-through is load, load, tail jump. On x86 the
// arguments are on the stack and the jump goes through memory already.
template <typename Function>
inline Function PinnedEntry(Function entry) {
#if defined(__GNUC__) && defined(__x86_64__)
  __asm__("" : "+r"(entry));
#endif
  return entry;
}

// A rule list of a table names each entry once, in entry order: `rows` are
// the entry numbers its lines give.
template <std::size_t N>
constexpr bool OneRowPerEntry(const u32 (&rows)[N], u32 entries) {
  if (N != entries) return false;
  for (u32 k = 0; k < N; ++k)
    if (rows[k] != k) return false;
  return true;
}

// pfnCreateDevice on the GPU slot slotIndex of adapter.
HRESULT CreateProxyDevice(ProxyAdapter* adapter, u32 slotIndex, D3DDDIARG_CREATEDEVICE* record);

// pfnDestroyDevice, forwarding entry 91: the device goes with the driver's.
HRESULT DestroyProxyDevice(ProxyDevice* device);

// The caller's device function table holds these entries where the driver
// supplied one; the real driver receives these callbacks where the runtime
// has one.
extern const D3DDDI_DEVICEFUNCS DeviceForwardTable;
extern const D3DDDI_DEVICECALLBACKS ProxyDeviceCallbacks;

}  // namespace umdmux
