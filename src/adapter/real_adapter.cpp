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

// pfnQueryAdapterInfoCb of the vendor driver: the query is widened to all
// GPUs and the driver gets back the share of its own GPU.
HRESULT UMDMUX_APIENTRY QueryAdapterInfoShare(HANDLE hAdapter, const D3DDDICB_QUERYADAPTERINFO* query) {
  if (!query) return E_FAIL;
  GpuSlot* slot = SlotFromHandle(hAdapter);
  ProxyAdapter* adapter = slot->Owner;
  const u32 share = query->PrivateDriverDataSize;
  u32 size;
  if (!WidenSize(u64{adapter->GpuCount} * share + kAdapterInfoHeaderSize, &size)) return E_FAIL;
  mem::Buffer reply(size);
  if (!reply) return E_FAIL;

  D3DDDICB_QUERYADAPTERINFO widened = {reply.get(), size};
  const HRESULT result =
      adapter->RuntimeAdapterCallbacks.pfnQueryAdapterInfoCb(adapter->Link.RuntimeAdapter, &widened);
  if (result == S_OK && share == kGpuInfoBlockSize) adapter->FixupGpuInfoBlocks(reply.get() + kAdapterInfoHeaderSize);
  // Made whatever the result: after a failed query the driver gets zeros.
  if (query->pPrivateDriverData)
    std::memcpy(query->pPrivateDriverData, reply.get() + kAdapterInfoHeaderSize + u64{slot->Index} * share, share);
  return result;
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
// pfnQueryAdapterInfoCb2 is not served: the driver is told a level without it.
const DriverAdapterCallbacks ProxyAdapterCallbacks = {{QueryAdapterInfoShare, GetMultisampleMethodList, nullptr}, nullptr};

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
  copy.pAdapterCallbacks = &ProxyAdapterCallbacks.Entries;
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
  *record->pAdapterFuncs = ProxyAdapterFuncs;
  record->hAdapter = &slot;
  record->DriverVersion = VersionForRuntime(copy.DriverVersion);
  slot.Opened = 1;
  return S_OK;
}

u32 GpuInfoBlockChecksum(const u8* block) {
  u32 covered = ReadU32(block, kBlkChecksumLength);
  if (covered > kGpuInfoBlockSize) covered = kGpuInfoBlockSize;
  u32 sum = 0;
  for (u32 k = 0; k < covered / 4; ++k) sum += (k == kBlkChecksum / 4 ? 0 : ReadU32(block, 4 * k)) ^ k;
  return sum;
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
