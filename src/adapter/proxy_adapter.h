// The adapter object: one per successful open, holding the topology, the
// vendor drivers, the runtime's adapter callbacks and the process policy.
// The address of a GpuSlot is the adapter handle both sides receive.
#pragma once

#include "adapter/adapter_info.h"
#include "platform/ddi.h"
#include "platform/ddi_levels.h"
#include "policy/hold_policy.h"

namespace umdmux {

class ProxyAdapter;

constexpr u32 kDriverNameSize = 33;  // 32 characters and a NUL
constexpr u32 kBlacklistNameSize = 261;
// A multi-string value is read into four times the capacity of the element
// taken from it; a longer value counts as absent.
constexpr u32 kMultiStringReadFactor = 4;
// The vendor drivers of the process's own architecture.
#if UINTPTR_MAX > 0xFFFFFFFFu
constexpr char kDefaultDriverName[] = "qorumd64.dll";
constexpr char kAltDriverName[] = "igdumd64.dll";
#else
constexpr char kDefaultDriverName[] = "qorumd32.dll";
constexpr char kAltDriverName[] = "igdumd32.dll";
#endif

// The process policy (link to the kernel companion, blacklist, identity,
// primaries) is a record of its own, which the hold rules work on.
class ProxyAdapterBase : public AdapterPolicy {
 public:
  virtual u32 BindDriverEntry(u32 gpuIndex, void* module) = 0;
  virtual ~ProxyAdapterBase();
  virtual void FixupGpuInfoBlocks(u8* blocks) = 0;

  ProxyAdapterBase(HANDLE runtimeAdapter, u32 runtimeVersion, const D3DDDI_ADAPTERCALLBACKS* callbacks);
  ProxyAdapterBase(const ProxyAdapterBase&) = delete;
  ProxyAdapterBase& operator=(const ProxyAdapterBase&) = delete;

  u32 RuntimeVersion;
  u32 TopologyMode = 0;
  u32 GpuCount = 1;
  u32 RefCount = 0;
  D3DDDI_ADAPTERCALLBACKS RuntimeAdapterCallbacks;  // the runtime's entries, null beyond its level
  void* DriverModules[kMaxGpus] = {};
  u32 PrimaryRole = 0;
  char DriverNames[kMaxGpus][kDriverNameSize] = {};
  char DefaultDriverName[32] = {};
  char AltDriverName[32] = {};
  u32 GpuXopRequired[kMaxGpus] = {};
};

struct GpuSlot {
  u32 Index;
  ProxyAdapter* Owner;
  PFND3DDDI_OPENADAPTER pfnOpenAdapter;
  D3DDDI_ADAPTERFUNCS DriverAdapterFuncs;
  HANDLE DriverAdapter;
  u32 DriverVersion;  // the driver's own DriverVersion, as it answered the open
  u32 Opened;
};

class ProxyAdapter final : public ProxyAdapterBase {
 public:
  ProxyAdapter(HANDLE runtimeAdapter, u32 runtimeVersion, const D3DDDI_ADAPTERCALLBACKS* callbacks);

  u32 BindDriverEntry(u32 gpuIndex, void* module) override;
  void FixupGpuInfoBlocks(u8* blocks) override;

  HRESULT QueryTopology();
  bool LoadDrivers();  // all or nothing
  void FreeDriverModules();
  HRESULT OpenRealAdapter(u32 gpuIndex, D3DDDIARG_OPENADAPTER* record);
  HRESULT CloseAllSlots();

  GpuSlot Slots[kMaxGpus];
};

inline GpuSlot* SlotFromHandle(HANDLE hAdapter) { return static_cast<GpuSlot*>(hAdapter); }

// The shared open sequence of OpenAdapter (GPU 0) and the cross-adapter open.
HRESULT OpenProxyAdapter(D3DDDIARG_OPENADAPTER* record, u32 gpuIndex);

// pfnCloseAdapter of ProxyAdapterFuncs: the last close of an adapter closes
// its opened slots, unloads the drivers and destroys it.
HRESULT UMDMUX_APIENTRY CloseAdapter(HANDLE hAdapter);

// The adapter functions handed to the runtime, and the adapter callbacks
// handed to the vendor driver: with pfnQueryAdapterInfoCb2 where the runtime
// has one.
extern const D3DDDI_ADAPTERFUNCS ProxyAdapterFuncs;
extern const DriverAdapterCallbacks ProxyAdapterCallbacks;
extern const DriverAdapterCallbacks ProxyAdapterCallbacksWithQuery2;

// Registry helpers of the driver choice: whether the key could be opened,
// and whether an element was stored.
bool ReadVendorNames(const char16_t* keyPath, u32 role, char* name, char* blacklistName);
bool ReadMultiStringElement(void* key, const char* valueName, char* destination, u32 capacity, u32 index);

}  // namespace umdmux
