// Device creation and destruction: the real driver creates its device behind
// a ProxyDevice, and the caller's function table receives the forwarding
// entries wherever the driver supplied a function. The adapter's policy
// lock is taken around the policy steps only, never across a call into the
// driver, which may call back.
#include <algorithm>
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
// with the runtime's own table; null beyond the first `entries`.
void MirrorRuntimeCallbacks(const D3DDDI_DEVICECALLBACKS& runtime, u32 entries, DriverDeviceCallbacks* driver) {
  const auto* from = reinterpret_cast<const u8*>(&runtime);
  const auto* proxy = reinterpret_cast<const u8*>(&ProxyDeviceCallbacks);
  auto* to = reinterpret_cast<u8*>(&driver->Entries);
  for (u32 k = 0; k < entries; ++k) {
    DeviceFunc f;
    std::memcpy(&f, from + kTableEntrySize * k, kTableEntrySize);
    if (f) std::memcpy(to + kTableEntrySize * k, proxy + kTableEntrySize * k, kTableEntrySize);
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
  // The caller's tables are as wide as the adapter's runtime level; the
  // driver is told no newer level than the proxy forwards, and the runtime
  // no newer than the driver's.
  const GpuSlot& slot = adapter->Slots[slotIndex];
  const InterfaceLevel& runtimeLevel = LevelOf(adapter->RuntimeVersion);
  const u32 driverVersion = VersionForDriver(record->Version);
  device->Adapter = adapter;
  device->RuntimeDevice = record->hDevice;
  device->Interface = record->Interface;
  device->Version = record->Version;
  device->Level = std::min(VersionForDriver(adapter->RuntimeVersion), VersionForRuntime(slot.DriverVersion));
  device->GpuIndex = slotIndex;
  CopyTableEntries(&device->RuntimeCallbacks, record->pCallbacks, runtimeLevel.deviceCallbacks);
  SaveEscapeCallback(adapter, record->pCallbacks->pfnEscapeCb);

  MirrorRuntimeCallbacks(device->RuntimeCallbacks,
                         std::min(LevelOf(driverVersion).deviceCallbacks, runtimeLevel.deviceCallbacks),
                         &device->DriverCallbacks);

  // A Vista-interface runtime's record ends before CommandBuffer, which
  // stays zero in the driver's copy.
  const bool vista = adapter->RuntimeVersion <= D3D_UMD_INTERFACE_VERSION_VISTA;
  D3DDDIARG_CREATEDEVICE copy = {};
  std::memcpy(&copy, record, vista ? kVistaCreateDeviceSize : sizeof copy);
  copy.hDevice = device;
  copy.Version = driverVersion;
  copy.pCallbacks = &device->DriverCallbacks.Entries;
  // The driver fills a table of the proxy's, as wide as the newest level: a
  // driver built for a newer level than it is told may write all of its
  // entries, and none of them reaches the caller's table.
  copy.pDeviceFuncs = &device->DriverFuncs;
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

  // The driver's functions are the entries of the device's level in the
  // table it handed back (its own, if it replaced the proxy's), null beyond.
  const u32 published = LevelOf(device->Level).deviceFuncs;
  if (copy.pDeviceFuncs != &device->DriverFuncs) CopyTableEntries(&device->DriverFuncs, copy.pDeviceFuncs, published);
  for (u32 k = published; k < kDeviceFuncCount; ++k) WriteSlot(&device->DriverFuncs, k, nullptr);
  // The caller's table gets a forwarding entry where the driver has a
  // function (a never-published slot has none) and null where it has none,
  // up to the width of the device's level and nothing beyond: the runtime
  // may have sized its table by the level it was told, and a driver of that
  // level writes no further.
  for (u32 k = 0; k < published; ++k) {
    const bool forwarded = ReadSlot(&device->DriverFuncs, k);
    WriteSlot(record->pDeviceFuncs, k, forwarded ? ReadSlot(&DeviceForwardTable, k) : nullptr);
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
