// Construction and teardown of the adapter object, the shared open sequence
// and the proxy's close entry.
#include "adapter/proxy_adapter.h"

#include <cstring>

#include "platform/memory.h"

namespace umdmux {
namespace {

// Owns the adapter while the open sequence runs: every failing step leaves
// through the destructor, which closes what was opened, frees the driver
// modules and destroys the adapter. A completed open keeps the adapter.
class OpeningAdapter {
 public:
  explicit OpeningAdapter(ProxyAdapter* adapter) : adapter_(adapter) {}
  ~OpeningAdapter() {
    if (!adapter_) return;
    adapter_->CloseAllSlots();
    mem::Delete(adapter_);
  }
  OpeningAdapter(const OpeningAdapter&) = delete;
  OpeningAdapter& operator=(const OpeningAdapter&) = delete;

  ProxyAdapter* operator->() const { return adapter_; }
  explicit operator bool() const { return adapter_ != nullptr; }
  void Keep() { adapter_ = nullptr; }

 private:
  ProxyAdapter* adapter_;
};

}  // namespace

ProxyAdapterBase::ProxyAdapterBase(HANDLE runtimeAdapter, u32 runtimeVersion,
                                   const D3DDDI_ADAPTERCALLBACKS* callbacks)
    : AdapterPolicy(), RuntimeVersion(runtimeVersion), RuntimeAdapterCallbacks() {
  // The runtime's table is as wide as its own level: nothing beyond is read.
  CopyTableEntries(&RuntimeAdapterCallbacks, callbacks, LevelOf(runtimeVersion).adapterCallbacks);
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
  OpeningAdapter adapter(mem::New<ProxyAdapter>(record->hAdapter, record->Version, record->pAdapterCallbacks));
  if (!adapter) return E_FAIL;
  // Any failure is E_FAIL: the vendor driver's own code is not passed on.
  if (adapter->QueryTopology() != S_OK) return E_FAIL;
  if (!adapter->LoadDrivers()) return E_FAIL;
  if (adapter->OpenRealAdapter(gpuIndex, record) != S_OK) return E_FAIL;
  adapter->RefCount = 1;
  adapter.Keep();
  return S_OK;
}

// pfnCloseAdapter of ProxyAdapterFuncs.
HRESULT UMDMUX_APIENTRY CloseAdapter(HANDLE hAdapter) {
  GpuSlot* slot = SlotFromHandle(hAdapter);
  if (!slot || !slot->Owner) return S_OK;
  ProxyAdapter* adapter = slot->Owner;
  if (adapter->RefCount == 0) return E_FAIL;
  // Not taken while every open makes its own adapter; kept so that RefCount stays a count.
  if (--adapter->RefCount > 0) return S_OK;
  HRESULT result = adapter->CloseAllSlots();
  mem::Delete(adapter);
  return result;
}

}  // namespace umdmux
