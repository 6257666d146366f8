// Device creation and destruction: the real driver creates its device behind
// a ProxyDevice, and the caller's function table receives the forwarding
// entries wherever the driver supplied a function. The adapter's policy
// lock is taken around the policy steps only, never across a call into the
// driver, which may call back.
#include <cstring>

#include "adapter/proxy_adapter.h"
#include "device/proxy_device.h"
#include "platform/memory.h"

namespace umdmux {
namespace {

using DeviceFunc = void (*)();

// The function table is read and written slot by slot, as the array of
// pointers it is.
static_assert(sizeof(DeviceFunc) == kTableEntrySize, "");

DeviceFunc ReadSlot(const D3DDDI_DEVICEFUNCS* table, u32 slot) {
  DeviceFunc f;
  std::memcpy(&f, reinterpret_cast<const u8*>(table) + sizeof f * slot, sizeof f);
  return f;
}

void WriteSlot(D3DDDI_DEVICEFUNCS* table, u32 slot, DeviceFunc f) {
  std::memcpy(reinterpret_cast<u8*>(table) + sizeof f * slot, &f, sizeof f);
}

// The driver's callback table: the proxy's entry where the runtime has a
// callback, null where it has none, so that the driver can tell as it could
// with the runtime's own table.
void MirrorRuntimeCallbacks(const D3DDDI_DEVICECALLBACKS& runtime, D3DDDI_DEVICECALLBACKS* driver) {
  constexpr std::size_t kEntrySize = sizeof(DeviceFunc);
  static_assert(sizeof(D3DDDI_DEVICECALLBACKS) == kDeviceCallbackCount * kEntrySize, "a table of pointers");
  const auto* from = reinterpret_cast<const u8*>(&runtime);
  const auto* proxy = reinterpret_cast<const u8*>(&ProxyDeviceCallbacks);
  auto* to = reinterpret_cast<u8*>(driver);
  for (u32 k = 0; k < kDeviceCallbackCount; ++k) {
    DeviceFunc f;
    std::memcpy(&f, from + kEntrySize * k, kEntrySize);
    if (f) std::memcpy(to + kEntrySize * k, proxy + kEntrySize * k, kEntrySize);
  }
}

// Frees a device, telling the kernel companion when it is the adapter's first
// to go.
void DiscardDevice(ProxyDevice* device) {
  NotifyDeviceGone(device->Adapter, device->RuntimeDevice);
  mem::Delete(device);
}

}  // namespace

HRESULT CreateProxyDevice(ProxyAdapter* adapter, u32 slotIndex, D3DDDIARG_CREATEDEVICE* record) {
  // Without the caller's callbacks and function table there is nothing to serve.
  if (!record->pCallbacks || !record->pDeviceFuncs) return E_FAIL;
  auto* device = mem::New<ProxyDevice>();
  if (!device) return E_FAIL;
  device->Adapter = adapter;
  device->RuntimeDevice = record->hDevice;
  device->Interface = record->Interface;
  device->Version = record->Version;
  device->GpuIndex = slotIndex;
  device->RuntimeCallbacks = *record->pCallbacks;
  SaveEscapeCallback(adapter, record->pCallbacks->pfnEscapeCb);

  MirrorRuntimeCallbacks(device->RuntimeCallbacks, &device->DriverCallbacks);

  // A Vista-interface runtime's record ends before CommandBuffer, which
  // stays zero in the driver's copy.
  const bool vista = adapter->RuntimeVersion <= D3D_UMD_INTERFACE_VERSION_VISTA;
  D3DDDIARG_CREATEDEVICE copy = {};
  std::memcpy(&copy, record, vista ? kVistaCreateDeviceSize : sizeof copy);
  copy.hDevice = device;
  copy.pCallbacks = &device->DriverCallbacks;
  const GpuSlot& slot = adapter->Slots[slotIndex];
  const HRESULT result = slot.DriverAdapterFuncs.pfnCreateDevice(slot.DriverAdapter, &copy);
  if (result != S_OK) {
    DiscardDevice(device);
    return result;
  }
  // Without a function table there is no device to publish.
  if (!copy.pDeviceFuncs) {
    DiscardDevice(device);
    return E_FAIL;
  }

  const u32 count = vista ? kVistaDeviceFuncCount : kDeviceFuncCount;
  // A never-published slot has no forwarding entry: it stays null.
  for (u32 k = 0; k < count; ++k) {
    const DeviceFunc driverFunc = ReadSlot(copy.pDeviceFuncs, k);
    WriteSlot(&device->DriverFuncs, k, driverFunc);
    WriteSlot(record->pDeviceFuncs, k, driverFunc ? ReadSlot(&DeviceForwardTable, k) : nullptr);
  }
  device->DriverDevice = copy.hDevice;
  record->hDevice = device;
  record->pAllocationList = copy.pAllocationList;
  record->AllocationListSize = copy.AllocationListSize;

  DeviceCreated(adapter, device->RuntimeDevice);
  return S_OK;
}

// pfnDestroyDevice (forwarding entry 91).
HRESULT DestroyProxyDevice(ProxyDevice* device) {
  HANDLE driverDevice = device->GetDriverDevice();
  ListedDeviceHold(device->Adapter, device->RuntimeDevice, HoldRequest::kRelease);
  const HRESULT result = device->DriverFuncs.pfnDestroyDevice(driverDevice);
  DiscardDevice(device);
  return result;
}

}  // namespace umdmux
