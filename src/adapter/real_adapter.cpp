// Opening the vendor driver's adapter behind a GpuSlot, and the adapter
// traffic in both directions: the runtime's adapter functions and the vendor
// driver's adapter callbacks.
#include <cstring>

#include "adapter/proxy_adapter.h"
#include "device/proxy_device.h"
#include "platform/memory.h"

namespace umdmux {
namespace {

// pfnGetCaps: the driver's own handle, the runtime's record unchanged.
HRESULT UMDMUX_APIENTRY GetCaps(HANDLE hAdapter, const D3DDDIARG_GETCAPS* caps) {
  GpuSlot* slot = SlotFromHandle(hAdapter);
  return slot->DriverAdapterFuncs.pfnGetCaps(slot->DriverAdapter, caps);
}

// pfnCreateDevice: device creation on the slot's GPU.
HRESULT UMDMUX_APIENTRY CreateDevice(HANDLE hAdapter, D3DDDIARG_CREATEDEVICE* record) {
  GpuSlot* slot = SlotFromHandle(hAdapter);
  return CreateProxyDevice(slot->Owner, slot->Index, record);
}

// The vendor driver's adapter-information query, widened to all GPUs: `ask`
// puts the widened query to the runtime, and the driver gets back the share
// of its own GPU.
template <typename Ask>
HRESULT ShareOfGpu(GpuSlot* slot, void* data, u32 share, Ask ask) {
  ProxyAdapter* adapter = slot->Owner;
  u32 size;
  if (!WidenSize(u64{adapter->GpuCount} * share + kAdapterInfoHeaderSize, &size)) return E_FAIL;
  mem::Buffer reply(size);
  if (!reply) return E_FAIL;
  const HRESULT result = ask(reply.get(), size);
  if (result == S_OK && share == kGpuInfoBlockSize) adapter->FixupGpuInfoBlocks(reply.get() + kAdapterInfoHeaderSize);
  // Made whatever the result: after a failed query the driver gets zeros.
  if (data) std::memcpy(data, reply.get() + kAdapterInfoHeaderSize + u64{slot->Index} * share, share);
  return result;
}

// pfnQueryAdapterInfoCb of the vendor driver.
HRESULT UMDMUX_APIENTRY QueryAdapterInfoShare(HANDLE hAdapter, const D3DDDICB_QUERYADAPTERINFO* query) {
  if (!query) return E_FAIL;
  GpuSlot* slot = SlotFromHandle(hAdapter);
  ProxyAdapter* adapter = slot->Owner;
  return ShareOfGpu(slot, query->pPrivateDriverData, query->PrivateDriverDataSize, [adapter](void* reply, u32 size) {
    D3DDDICB_QUERYADAPTERINFO widened = {reply, size};
    return adapter->RuntimeAdapterCallbacks.pfnQueryAdapterInfoCb(adapter->Link.RuntimeAdapter, &widened);
  });
}

// pfnQueryAdapterInfoCb2 of the vendor driver (WDDM 2.4), in its table only
// where the runtime has one: the driver-private query asks what
// pfnQueryAdapterInfoCb asks and gets the share of the driver's GPU in the
// same way; any other query reaches the runtime's own as it is.
HRESULT UMDMUX_APIENTRY QueryAdapterInfo2(HANDLE hAdapter, const D3DDDICB_QUERYADAPTERINFO2* query) {
  if (!query) return E_FAIL;
  GpuSlot* slot = SlotFromHandle(hAdapter);
  ProxyAdapter* adapter = slot->Owner;
  const PFND3DDDI_QUERYADAPTERINFOCB2 runtimeQuery = adapter->RuntimeAdapterCallbacks.pfnQueryAdapterInfoCb2;
  if (!runtimeQuery) return E_FAIL;
  if (query->QueryType != kQueryAdapterTypeDriverPrivate) return runtimeQuery(adapter->Link.RuntimeAdapter, query);
  return ShareOfGpu(slot, query->pPrivateDriverData, query->PrivateDriverDataSize, [&](void* reply, u32 size) {
    const D3DDDICB_QUERYADAPTERINFO2 widened = {query->QueryType, reply, size};
    return runtimeQuery(adapter->Link.RuntimeAdapter, &widened);
  });
}

// pfnGetMultisampleMethodListCb of the vendor driver: straight to the runtime.
HRESULT UMDMUX_APIENTRY GetMultisampleMethodList(HANDLE hAdapter, D3DDDICB_GETMULTISAMPLEMETHODLIST* list) {
  ProxyAdapter* adapter = SlotFromHandle(hAdapter)->Owner;
  const PFND3DDDI_GETMULTISAMPLEMETHODLISTCB runtimeList =
      adapter->RuntimeAdapterCallbacks.pfnGetMultisampleMethodListCb;
  if (!runtimeList) return E_FAIL;
  return runtimeList(adapter->Link.RuntimeAdapter, list);
}

}  // namespace

const D3DDDI_ADAPTERFUNCS ProxyAdapterFuncs = {GetCaps, CreateDevice, CloseAdapter};
const DriverAdapterCallbacks ProxyAdapterCallbacks = {{QueryAdapterInfoShare, GetMultisampleMethodList, nullptr}, nullptr};
const DriverAdapterCallbacks ProxyAdapterCallbacksWithQuery2 = {
    {QueryAdapterInfoShare, GetMultisampleMethodList, QueryAdapterInfo2}, nullptr};

HRESULT ProxyAdapter::OpenRealAdapter(u32 gpuIndex, D3DDDIARG_OPENADAPTER* record) {
  if (gpuIndex >= GpuCount) {
    record->hAdapter = nullptr;
    return E_FAIL;
  }
  GpuSlot& slot = Slots[gpuIndex];
  D3DDDI_ADAPTERFUNCS driverFuncs = {};
  D3DDDIARG_OPENADAPTER copy = *record;
  copy.hAdapter = &slot;
  copy.Version = VersionForDriver(record->Version);
  copy.pAdapterCallbacks = RuntimeAdapterCallbacks.pfnQueryAdapterInfoCb2 ? &ProxyAdapterCallbacksWithQuery2.Entries
                                                                          : &ProxyAdapterCallbacks.Entries;
  copy.pAdapterFuncs = &driverFuncs;

  const HRESULT result = slot.pfnOpenAdapter(&copy);
  if (result != S_OK) {
    record->hAdapter = nullptr;
    return result;
  }
  // An adapter the proxy could not call or close is no open adapter; what
  // the driver did open is closed again where it can be.
  if (!driverFuncs.pfnGetCaps || !driverFuncs.pfnCreateDevice || !driverFuncs.pfnCloseAdapter) {
    if (driverFuncs.pfnCloseAdapter) driverFuncs.pfnCloseAdapter(copy.hAdapter);
    record->hAdapter = nullptr;
    return E_FAIL;
  }
  slot.DriverAdapter = copy.hAdapter;
  slot.DriverAdapterFuncs = driverFuncs;
  slot.DriverVersion = copy.DriverVersion;
  *record->pAdapterFuncs = ProxyAdapterFuncs;
  record->hAdapter = &slot;
  record->DriverVersion = VersionForRuntime(copy.DriverVersion);
  slot.Opened = 1;
  return S_OK;
}

void ProxyAdapter::FixupGpuInfoBlocks(u8* blocks) {
  if (TopologyMode != kSharedNameMode || GpuCount <= 1) return;
  const char* name0 = reinterpret_cast<const char*>(blocks + kBlkGpuName);
  std::size_t length = 0;
  while (length < kGpuNameSize - 1 && name0[length]) ++length;
  for (u32 i = 1; i < GpuCount; ++i) {
    u8* block = blocks + u64{i} * kGpuInfoBlockSize;
    std::memcpy(block + kBlkGpuName, name0, length);
    block[kBlkGpuName + length] = 0;
    WriteU32(block, kBlkChecksum, GpuInfoBlockChecksum(block));
  }
}

}  // namespace umdmux
