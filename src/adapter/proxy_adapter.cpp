// Construction and teardown of the adapter object, the shared open sequence
// and the proxy's close entry.
#include "adapter/proxy_adapter.h"

#include <cstring>

#include "platform/memory.h"

namespace umdmux {

ProxyAdapterBase::ProxyAdapterBase(HANDLE runtimeAdapter, u32 runtimeVersion,
                                   const D3DDDI_ADAPTERCALLBACKS* callbacks)
    : AdapterPolicy(), RuntimeVersion(runtimeVersion), RuntimeAdapterCallbacks(*callbacks) {
  Link.RuntimeAdapter = runtimeAdapter;
  std::memcpy(DefaultDriverName, kDefaultDriverName, sizeof kDefaultDriverName);
  std::memcpy(AltDriverName, kAltDriverName, sizeof kAltDriverName);
  InitPrimaryTable(&Primaries);
  Identity.Record.Size = kAppIdentitySize;
  InitIdentity(&Identity);
}

ProxyAdapterBase::~ProxyAdapterBase() {
  ClearPrimaries(&Primaries);
  ClearBlacklist(&Blacklist);
}

ProxyAdapter::ProxyAdapter(HANDLE runtimeAdapter, u32 runtimeVersion, const D3DDDI_ADAPTERCALLBACKS* callbacks)
    : ProxyAdapterBase(runtimeAdapter, runtimeVersion, callbacks), Slots() {
  for (u32 i = 0; i < kMaxGpus; ++i) {
    Slots[i].Index = i;
    Slots[i].Owner = this;
  }
}

HRESULT ProxyAdapter::CloseAllSlots() {
  HRESULT result = S_OK;
  for (GpuSlot& slot : Slots) {
    if (slot.Opened) {
      result = slot.DriverAdapterFuncs.pfnCloseAdapter(slot.DriverAdapter);
      slot.Opened = 0;
    }
  }
  FreeDriverModules();
  return result;
}

HRESULT OpenProxyAdapter(D3DDDIARG_OPENADAPTER* record, u32 gpuIndex) {
  // A record without its callback or function table, or a runtime that
  // cannot be asked for the topology, cannot be served.
  if (!record || !record->pAdapterCallbacks || !record->pAdapterCallbacks->pfnQueryAdapterInfoCb ||
      !record->pAdapterFuncs)
    return E_FAIL;
  auto* adapter = mem::New<ProxyAdapter>(record->hAdapter, record->Version, record->pAdapterCallbacks);
  if (!adapter) return E_FAIL;
  if (adapter->QueryTopology() != S_OK) {
    mem::Delete(adapter);
    return E_FAIL;
  }
  if (!adapter->LoadDrivers()) {
    mem::Delete(adapter);
    return E_FAIL;
  }
  if (adapter->OpenRealAdapter(gpuIndex, record) != S_OK) {
    adapter->CloseAllSlots();
    mem::Delete(adapter);
    return E_FAIL;
  }
  adapter->RefCount = 1;
  return S_OK;
}

// pfnCloseAdapter of ProxyAdapterFuncs.
HRESULT UMDMUX_APIENTRY CloseAdapter(HANDLE hAdapter) {
  GpuSlot* slot = SlotFromHandle(hAdapter);
  if (!slot || !slot->Owner) return S_OK;
  ProxyAdapter* adapter = slot->Owner;
  if (adapter->RefCount == 0) return E_FAIL;
  if (--adapter->RefCount > 0) return S_OK;
  HRESULT result = adapter->CloseAllSlots();
  mem::Delete(adapter);
  return result;
}

}  // namespace umdmux
