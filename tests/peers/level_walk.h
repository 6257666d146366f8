// Runtimes of every interface level, each with its tables exactly as wide as
// the newer layout sheet gives them and each right before a no-access page,
// in front of a driver built for the newest level: what each side is told,
// what each side finds in the tables it gets, and what the kernel companion
// receives. Both suites run these walks, one through the host, one through
// the real DLL.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "peers/fake_runtime.h"
#include "peers/fake_runtime_device.h"
#include "peers/fake_vendor.h"
#include "peers/guarded_buffer.h"

namespace umdmux {
namespace peers {
namespace levels {

// The widths of the tables at a level, written from the newer layout
// sheet's table, not from the product's.
struct LevelRow {
  const char* name;
  u32 version;
  u32 funcs, callbacks, adapterCallbacks;
};
constexpr LevelRow kLevels[] = {
    {"Vista", 0x000C, 99, 22, 2},        {"Windows 7", 0x2003, 121, 22, 2},   {"Windows 8", 0x3004, 131, 28, 2},
    {"Windows 8.1", 0x4002, 140, 29, 2}, {"WDDM 2.0", 0x5002, 141, 50, 2},    {"WDDM 2.1", 0x6003, 143, 55, 2},
    {"WDDM 2.3", 0x8001, 143, 62, 2},    {"WDDM 2.4", 0x9001, 143, 63, 3},    {"WDDM 3.2", 0x11000, 143, 65, 3},
    {"above the newest", 0x12000, 143, 65, 3},
};

// The newest level the proxy forwards, and what it forwards there.
constexpr u32 kForwardedVersion = 0x2003;
constexpr u32 kForwardedFuncs = 121;
constexpr u32 kForwardedCallbacks = 22;
constexpr u32 kForwardedAdapterCallbacks = 2;
// A driver of the newest level, which fills all 143 entries of its table.
constexpr u32 kNewestDriverVersion = 0x11000;
constexpr u32 kNeverPublished[] = {96, 97, 98};  // pfnLockAsync, pfnUnlockAsync, pfnRename
// D3DDDIARG_CREATEDEVICE of a Vista runtime and of every later one.
constexpr std::size_t kVistaCreateRecord = Abi(88, 48), kCreateRecord = Abi(96, 56);
// D3DDDI_RESOURCEFLAGS bit 15.
constexpr UINT kPrimaryFlag = 0x8000;
// The proxy's own messages: the command word and the two commands.
constexpr u32 kCommandAt = 84;
constexpr u32 kAppInfo = 0x3000000, kHold = 0x1001403;
// What a runtime's function table holds before the driver's entries arrive.
constexpr u8 kRuntimeJunk = 0xA5;

inline const void* EntryOf(const void* table, u32 k) {
  const void* f;
  std::memcpy(&f, static_cast<const u8*>(table) + sizeof f * k, sizeof f);
  return f;
}

inline u32 Min(u32 a, u32 b) { return a < b ? a : b; }

// What one session showed.
struct LevelSeen {
  std::vector<std::vector<u8>> messages;  // the kernel companion's, in order
};

// One runtime of `level`, through `open` (an export the runtime calls with
// its record), with fake vendor 0 as the driver of the opened GPU: open,
// a device, a primary created and destroyed, the device destroyed, close.
// `isForwarder` tells the proxy's forwarding entries.
inline LevelSeen WalkLevel(const LevelRow& level, FakeRuntime& runtime,
                           const std::function<HRESULT(D3DDDIARG_OPENADAPTER*)>& open,
                           const std::function<bool(const void*)>& isForwarder) {
  SCOPED_TRACE(level.name);
  LevelSeen seen;
  FakeVendorState* v = VendorState(0);
  v->driverVersion = kNewestDriverVersion;

  // The runtime's adapter callbacks: as many as its level has.
  GuardedBuffer adapterCallbacks(std::size_t{level.adapterCallbacks} * sizeof(void*));
  D3DDDI_ADAPTERCALLBACKS full = runtime.callbacks;
  full.pfnQueryAdapterInfoCb2 = &FakeRuntime::QueryAdapterInfo2;
  std::memcpy(adapterCallbacks.data(), &full, adapterCallbacks.size());
  D3DDDIARG_OPENADAPTER record = runtime.OpenRecord(level.version);
  record.pAdapterCallbacks = reinterpret_cast<const D3DDDI_ADAPTERCALLBACKS*>(adapterCallbacks.data());
  record.DriverVersion = 0;
  const int queries2 = runtime.queries2;
  EXPECT_EQ(open(&record), S_OK);
  if (!record.hAdapter) return seen;

  // Told no more than the proxy forwards, either way.
  EXPECT_EQ(v->openSeen.Version, Min(level.version, kForwardedVersion));
  EXPECT_EQ(record.DriverVersion, kForwardedVersion);
  // The driver's adapter callbacks: the two the proxy serves, then nulls.
  EXPECT_NE(v->callbacksSeen.pfnQueryAdapterInfoCb, nullptr);
  EXPECT_NE(v->callbacksSeen.pfnGetMultisampleMethodListCb, nullptr);
  for (u32 k = kForwardedAdapterCallbacks; k < 3; ++k) EXPECT_EQ(EntryOf(&v->callbacksSeen, k), nullptr) << k;
  EXPECT_EQ(v->adapterCallbackBeyond, nullptr);
  EXPECT_EQ(v->queryInfo2Calls, 0);
  EXPECT_EQ(runtime.queries2, queries2) << "nothing reached the runtime's pfnQueryAdapterInfoCb2";

  // A device: the runtime's callbacks and function table as wide as its level.
  FakeRuntimeDevice device;
  GuardedBuffer callbacks(std::size_t{level.callbacks} * sizeof(void*));
  std::memcpy(callbacks.data(), &device.callbacks, callbacks.size());
  GuardedBuffer funcs(std::size_t{level.funcs} * sizeof(void*));
  std::memset(funcs.data(), kRuntimeJunk, funcs.size());
  D3DDDIARG_CREATEDEVICE create = device.Record(level.version);
  create.pCallbacks = reinterpret_cast<const D3DDDI_DEVICECALLBACKS*>(callbacks.data());
  create.pDeviceFuncs = reinterpret_cast<D3DDDI_DEVICEFUNCS*>(funcs.data());
  GuardedBuffer createRecord(level.version <= 0xC ? kVistaCreateRecord : kCreateRecord);
  std::memcpy(createRecord.data(), &create, createRecord.size());
  auto* r = reinterpret_cast<D3DDDIARG_CREATEDEVICE*>(createRecord.data());
  RuntimeDevices().calls.clear();
  EXPECT_EQ(record.pAdapterFuncs->pfnCreateDevice(record.hAdapter, r), S_OK);
  EXPECT_EQ(v->createSeen.Version, Min(level.version, kForwardedVersion));

  // The driver reads every callback of the widest table and the entry after
  // it: the proxy's where the runtime has one, null from the first entry the
  // proxy does not forward.
  for (u32 k = 0; k < 65; ++k)
    EXPECT_EQ(EntryOf(&v->callbacksAtCreate, k) != nullptr, k < kForwardedCallbacks) << "callback " << k;
  EXPECT_EQ(v->callbackBeyond, nullptr);

  // The runtime's table: forwarding entries up to the forwarded width, null
  // beyond it to the end of the runtime's own width, nothing further.
  const u32 published = Min(level.funcs, kForwardedFuncs);
  for (u32 k = 0; k < level.funcs; ++k) {
    bool never = false;
    for (u32 n : kNeverPublished) never = never || n == k;
    const void* entry = EntryOf(funcs.data(), k);
    if (k < published && !never)
      EXPECT_TRUE(isForwarder(entry)) << "slot " << k;
    else
      EXPECT_EQ(entry, nullptr) << "slot " << k;
  }

  // The traffic of a primary's life.
  const D3DDDI_DEVICEFUNCS* table = reinterpret_cast<const D3DDDI_DEVICEFUNCS*>(funcs.data());
  D3DDDIARG_CREATERESOURCE primary = {};
  primary.Flags = kPrimaryFlag;
  primary.hResource = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0x7001));
  EXPECT_EQ(table->pfnCreateResource(r->hDevice, &primary), S_OK);
  EXPECT_EQ(table->pfnDestroyResource(r->hDevice, primary.hResource), S_OK);
  EXPECT_EQ(table->pfnDestroyDevice(r->hDevice), S_OK);
  for (const CallbackCall& c : RuntimeDevices().Escapes()) seen.messages.push_back(c.data);
  EXPECT_EQ(record.pAdapterFuncs->pfnCloseAdapter(record.hAdapter), S_OK);
  return seen;
}

// Every level in turn; the kernel companion hears the same at each.
inline void WalkEveryLevel(FakeRuntime& runtime, const std::function<HRESULT(D3DDDIARG_OPENADAPTER*)>& open,
                           const std::function<bool(const void*)>& isForwarder) {
  std::vector<LevelSeen> seen;
  for (const LevelRow& level : kLevels) seen.push_back(WalkLevel(level, runtime, open, isForwarder));
  const LevelSeen& win7 = seen[1];
  ASSERT_EQ(kLevels[1].version, 0x2003u);
  std::vector<u32> commands;
  for (const auto& m : win7.messages) commands.push_back(m.size() >= kCommandAt + 4 ? ReadU32(m.data(), kCommandAt) : 0);
  EXPECT_EQ(commands, (std::vector<u32>{kAppInfo, kAppInfo, kHold, kHold, kAppInfo}))
      << "a device, its primary with the hold, the release, the device gone";
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].messages, win7.messages) << kLevels[i].name;
}

}  // namespace levels
}  // namespace peers
}  // namespace umdmux
