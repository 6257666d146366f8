// Fake vendor user-mode drivers. Driver N keeps its configuration (what a
// VendorSpec describes, and a case's hooks) and what it saw in
// VendorState(N); natively the state lives in the test program, in the
// Windows suite in a peer DLL that the test and every driver DLL share. The
// drivers record under the peers' lock and call out without it.
#pragma once

#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include "peers/peer_lock.h"
#include "platform/ddi_device.h"
#include "platform/ddi_device_funcs.h"

namespace umdmux {
namespace peers {

constexpr int kVendorCount = 3;

template <typename T>
u64 ArgBits(T value) {
  if constexpr (std::is_pointer_v<T>)
    return reinterpret_cast<std::uintptr_t>(value);
  else
    return static_cast<u64>(value);
}

// One call of a device function as the driver received it.
struct FakeDeviceCall {
  u32 slot;
  HANDLE device;
  u32 argc;
  u64 args[9];  // pfnCheckCounter has nine after the device handle
};

struct FakeVendorState;
using FakeDeviceHook = HRESULT (*)(FakeVendorState* state, const FakeDeviceCall& call);
using FakeCreateHook = void (*)(FakeVendorState* state, D3DDDIARG_CREATEDEVICE* create);

struct FakeVendorState {
  // Configuration.
  HRESULT openResult;
  HANDLE driverAdapter;  // handle the driver gives its adapter
  u32 driverVersion;
  HRESULT capsResult;
  HRESULT closeResult;
  bool fillFuncs;  // whether OpenAdapter fills the adapter functions
  bool omitAdapterFunc[3];  // pfnGetCaps, pfnCreateDevice, pfnCloseAdapter left null

  // What the driver saw.
  int opens;
  D3DDDIARG_OPENADAPTER openSeen;  // the record as it arrived
  D3DDDI_ADAPTERCALLBACKS callbacksSeen;  // the widest table there is
  const void* adapterCallbackBeyond;       // the entry after it, as a driver of a newer level reads
  int queryInfo2Calls;                     // calls of pfnQueryAdapterInfoCb2 the driver made at open
  HRESULT queryInfo2Result;
  int getCaps;
  HANDLE capsAdapter;
  const D3DDDIARG_GETCAPS* capsRecord;
  int closes;
  HANDLE closedAdapter;
  int createDevices;
  int attaches;  // library loads (Windows suite)
  int detaches;

  // Devices: configuration.
  HRESULT createResult;
  HANDLE driverDevice;
  bool omitSlot[kDeviceFuncCount];  // slots the driver leaves null
  HRESULT deviceResult;             // what every device function answers
  FakeDeviceHook onDeviceCall;      // may write into the records it gets
  void* hookContext;                // what the case hands its hook
  FakeCreateHook onCreateDevice;
  // Devices: what the driver saw.
  HANDLE createAdapter;
  D3DDDIARG_CREATEDEVICE createSeen;  // the record as it arrived
  D3DDDI_DEVICECALLBACKS callbacksAtCreate;  // the widest table there is
  const void* callbackBeyond;                // the entry after it, as a driver of a newer level reads
  FakeDeviceCall lastCall;
  int deviceCalls;
  int destroyDevices;
  // Entries (adapter, device and cross-adapter) called while the calling
  // thread held an adapter's lock: the proxy must never do that.
  int callsUnderAdapterLock;
};

// The check every entry of a fake driver makes first (natively only: see
// CallerHoldsAdapterLock).
inline void NoteDriverEntry(FakeVendorState* s) {
#if !defined(_WIN32)
  if (!CallerHoldsAdapterLock()) return;
  const PeersHeld held;
  ++s->callsUnderAdapterLock;
#else
  static_cast<void>(s);
#endif
}

FakeVendorState* VendorState(int index);

// What fake vendor N's OpenAdapter answers in DriverVersion unless told.
constexpr u32 kFakeDriverVersion = 0x2003;

// How one fake vendor driver answers.
struct VendorSpec {
  HRESULT openResult = S_OK;
  u32 driverVersion = kFakeDriverVersion;
  HRESULT capsResult = S_OK;
  HRESULT closeResult = S_OK;
  bool omitAdapterFunc[3] = {false, false, false};  // pfnGetCaps, pfnCreateDevice, pfnCloseAdapter left null
  HRESULT createResult = S_OK;
  HRESULT deviceResult = S_OK;  // what every device function answers
  std::vector<u32> omittedSlots;  // device functions left null

  VendorSpec& OpenResult(HRESULT result) { return Set(&VendorSpec::openResult, result); }
  VendorSpec& DriverVersion(u32 version) { return Set(&VendorSpec::driverVersion, version); }
  VendorSpec& CapsResult(HRESULT result) { return Set(&VendorSpec::capsResult, result); }
  VendorSpec& CloseResult(HRESULT result) { return Set(&VendorSpec::closeResult, result); }
  VendorSpec& CreateResult(HRESULT result) { return Set(&VendorSpec::createResult, result); }
  VendorSpec& DeviceResult(HRESULT result) { return Set(&VendorSpec::deviceResult, result); }
  VendorSpec& OmitAdapterFuncs(const bool (&omit)[3]) {
    std::memcpy(omitAdapterFunc, omit, sizeof omitAdapterFunc);
    return *this;
  }
  VendorSpec& OmitSlots(std::vector<u32> slots) { return Set(&VendorSpec::omittedSlots, std::move(slots)); }

 private:
  template <typename T, typename V>
  VendorSpec& Set(T VendorSpec::*field, V value) {
    this->*field = std::move(value);
    return *this;
  }
};

// Fake vendor `index` configured as `behaviour`, keeping what it saw.
inline void ConfigureVendor(FakeVendorState* s, int index, const VendorSpec& behaviour) {
  s->openResult = behaviour.openResult;
  s->driverAdapter = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0xD0000 + 0x100 * index));
  s->driverVersion = behaviour.driverVersion;
  s->capsResult = behaviour.capsResult;
  s->closeResult = behaviour.closeResult;
  s->fillFuncs = true;
  std::memcpy(s->omitAdapterFunc, behaviour.omitAdapterFunc, sizeof s->omitAdapterFunc);
  s->createResult = behaviour.createResult;
  s->driverDevice = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0xDE0000 + 0x100 * index));
  std::memset(s->omitSlot, 0, sizeof s->omitSlot);
  for (u32 k : behaviour.omittedSlots) s->omitSlot[k] = true;
  s->deviceResult = behaviour.deviceResult;
  s->onDeviceCall = nullptr;
  s->hookContext = nullptr;
  s->onCreateDevice = nullptr;
}

// Fake vendor `index` as it starts: configured as a VendorSpec says
// unless told, nothing seen; its library loads, counted by the Windows
// suite's driver DLLs, are kept.
inline void ResetVendorState(FakeVendorState* s, int index) {
  const int attaches = s->attaches, detaches = s->detaches;
  std::memset(s, 0, sizeof *s);
  s->attaches = attaches;
  s->detaches = detaches;
  ConfigureVendor(s, index, VendorSpec());
}

// The fake driver's function of one slot: records the call and answers.
template <int N, u32 Slot, auto Member>
struct FakeDeviceFunc;

template <int N, u32 Slot, typename R, typename... Args, R (UMDMUX_APIENTRY* D3DDDI_DEVICEFUNCS::*Member)(HANDLE, Args...)>
struct FakeDeviceFunc<N, Slot, Member> {
  static R UMDMUX_APIENTRY Fn(HANDLE hDevice, Args... args) {
    FakeVendorState* s = VendorState(N);
    NoteDriverEntry(s);
    FakeDeviceCall call = {Slot, hDevice, sizeof...(Args), {ArgBits(args)...}};
    FakeDeviceHook hook;
    HRESULT result;
    {
      const PeersHeld held;
      s->lastCall = call;
      ++s->deviceCalls;
      if (Slot == 91) ++s->destroyDevices;
      hook = s->onDeviceCall;
      result = s->deviceResult;
    }
    if (hook) result = hook(s, call);
    if constexpr (!std::is_void_v<R>) return result;
  }
};

template <int N>
struct FakeVendor {
  static FakeVendorState* S() { return VendorState(N); }

  static HRESULT UMDMUX_APIENTRY OpenAdapter(D3DDDIARG_OPENADAPTER* record) {
    FakeVendorState* s = S();
    NoteDriverEntry(s);
    PFND3DDDI_QUERYADAPTERINFOCB2 query2 = nullptr;
    {
      const PeersHeld held;
      ++s->opens;
      s->openSeen = *record;
      if (record->pAdapterCallbacks) {
        s->callbacksSeen = *record->pAdapterCallbacks;
        std::memcpy(&s->adapterCallbackBeyond, record->pAdapterCallbacks + 1, sizeof(void*));
        query2 = s->callbacksSeen.pfnQueryAdapterInfoCb2;
      }
      if (s->openResult != S_OK) return s->openResult;
    }
    // A driver of a newer level asks through the newer query where it finds one.
    if (query2) {
      u8 data[16] = {};
      const D3DDDICB_QUERYADAPTERINFO2 query = {0, data, sizeof data};
      const HRESULT result = query2(record->hAdapter, &query);
      const PeersHeld held;
      ++s->queryInfo2Calls;
      s->queryInfo2Result = result;
    }
    const PeersHeld held;
    record->hAdapter = s->driverAdapter;
    record->DriverVersion = s->driverVersion;
    if (s->fillFuncs) *record->pAdapterFuncs = D3DDDI_ADAPTERFUNCS{&GetCaps, &CreateDevice, &CloseAdapter};
    D3DDDI_ADAPTERFUNCS* funcs = record->pAdapterFuncs;
    if (s->omitAdapterFunc[0]) funcs->pfnGetCaps = nullptr;
    if (s->omitAdapterFunc[1]) funcs->pfnCreateDevice = nullptr;
    if (s->omitAdapterFunc[2]) funcs->pfnCloseAdapter = nullptr;
    return S_OK;
  }

  static HRESULT UMDMUX_APIENTRY GetCaps(HANDLE hAdapter, const D3DDDIARG_GETCAPS* caps) {
    FakeVendorState* s = S();
    NoteDriverEntry(s);
    const PeersHeld held;
    ++s->getCaps;
    s->capsAdapter = hAdapter;
    s->capsRecord = caps;
    return s->capsResult;
  }

  static const D3DDDI_DEVICEFUNCS& DeviceFuncs() {
    static const D3DDDI_DEVICEFUNCS funcs = {
#define UMDMUX_FAKE_FUNC(slot, member, returns, prototype) &FakeDeviceFunc<N, slot, &D3DDDI_DEVICEFUNCS::member>::Fn,
        UMDMUX_DEVICE_FUNCS(UMDMUX_FAKE_FUNC)
#undef UMDMUX_FAKE_FUNC
    };
    return funcs;
  }

  static HRESULT UMDMUX_APIENTRY CreateDevice(HANDLE hAdapter, D3DDDIARG_CREATEDEVICE* create) {
    FakeVendorState* s = S();
    NoteDriverEntry(s);
    FakeCreateHook hook;
    {
      const PeersHeld held;
      ++s->createDevices;
      s->createAdapter = hAdapter;
      s->createSeen = *create;
      if (create->pCallbacks) {
        s->callbacksAtCreate = *create->pCallbacks;
        std::memcpy(&s->callbackBeyond, create->pCallbacks + 1, sizeof(void*));
      }
      hook = s->onCreateDevice;
    }
    if (hook) hook(s, create);
    D3DDDI_DEVICEFUNCS funcs = DeviceFuncs();
    HANDLE driverDevice;
    {
      const PeersHeld held;
      if (s->createResult != S_OK) return s->createResult;
      for (u32 k = 0; k < kDeviceFuncCount; ++k)
        if (s->omitSlot[k]) std::memset(reinterpret_cast<u8*>(&funcs) + kTableEntrySize * k, 0, kTableEntrySize);
      driverDevice = s->driverDevice;
    }
    if (create->pDeviceFuncs) std::memcpy(create->pDeviceFuncs, &funcs, sizeof funcs);
    create->hDevice = driverDevice;
    return S_OK;
  }

  // The handles the driver received: its device callbacks take the device
  // handle, pfnEscapeCb the adapter handle.
  static HANDLE ProxyDeviceHandle() { return S()->createSeen.hDevice; }
  static HANDLE ProxyAdapterHandle() { return S()->openSeen.hAdapter; }
  static const D3DDDI_DEVICECALLBACKS& Callbacks() { return S()->callbacksAtCreate; }

  static HRESULT UMDMUX_APIENTRY CloseAdapter(HANDLE hAdapter) {
    FakeVendorState* s = S();
    NoteDriverEntry(s);
    const PeersHeld held;
    ++s->closes;
    s->closedAdapter = hAdapter;
    return s->closeResult;
  }

  // The driver's calls into its adapter callbacks, as a real driver makes them.
  static HRESULT QueryAdapterInfo(void* data, u32 size) {
    D3DDDICB_QUERYADAPTERINFO q = {data, size};
    PFND3DDDI_QUERYADAPTERINFOCB query;
    HANDLE adapter;
    {
      const PeersHeld held;
      query = S()->callbacksSeen.pfnQueryAdapterInfoCb;
      adapter = S()->openSeen.hAdapter;
    }
    return query(adapter, &q);
  }
};

}  // namespace peers
}  // namespace umdmux
