// Runtimes of every interface level, each with its tables exactly as wide as
// the newer layout sheet gives them and each right before a no-access page,
// in front of drivers of every level: what each side is told, what each side
// finds in the tables it gets, that every entry both sides have reaches the
// driver's own function, and what the kernel companion receives. Both suites
// run these walks, one through the host, one through the real DLL.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "peers/fake_runtime.h"
#include "peers/fake_runtime_device.h"
#include "peers/fake_vendor.h"
#include "peers/guarded_buffer.h"
#include "peers/slot_walk.h"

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
    {"Vista", 0x000C, 99, 22, 2},      {"Windows 7", 0x2003, 121, 22, 2},   {"Windows 8", 0x3004, 131, 28, 2},
    {"Windows 8.1", 0x4002, 140, 29, 2}, {"WDDM 2.0", 0x5002, 141, 50, 2},  {"WDDM 2.1.2", 0x6001, 143, 54, 2},
    {"WDDM 2.1", 0x6003, 143, 55, 2},  {"WDDM 2.3", 0x8001, 143, 62, 2},    {"WDDM 2.4", 0x9001, 143, 63, 3},
    {"WDDM 3.1", 0x10000, 143, 65, 3}, {"WDDM 3.2", 0x11000, 143, 65, 3},   {"above the newest", 0x12000, 143, 65, 3},
};
constexpr std::size_t kLevelCount = sizeof kLevels / sizeof kLevels[0];

// The newest level the proxy forwards in full: WDDM 3.1, the newest whose
// tables are published whole.
constexpr u32 kForwardedVersion = 0x10000;
constexpr u32 kDestroyDevice = 91;
constexpr u32 kCreateResource = 37, kCreateResource2 = 128;
// D3DDDIARG_CREATEDEVICE of a Vista runtime and of every later one.
constexpr std::size_t kVistaCreateRecord = Abi(88, 48), kCreateRecord = Abi(96, 56);
// D3DDDIARG_CREATERESOURCE and D3DDDIARG_CREATERESOURCE2 alike: hResource
// and Flags, whose bit 15 is Primary.
constexpr std::size_t kResourceHandleAt = Abi(48, 44), kResourceFlagsAt = Abi(56, 48);
constexpr std::size_t kCreateResource2Record = Abi(72, 60);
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
inline const LevelRow& Row(u32 version) {
  for (const LevelRow& l : kLevels)
    if (l.version == version) return l;
  ADD_FAILURE() << "no row for level " << version;
  return kLevels[0];
}

// How a suite reaches the proxy: the export the runtime opens with, and a
// test of whether an entry is one of the proxy's forwarding entries.
struct Proxy {
  std::function<HRESULT(D3DDDIARG_OPENADAPTER*)> open;
  std::function<bool(const void*)> isForwarder;
  bool walkEverySlot;  // every entry both sides have, or only those whose records depend on the level
};

// What one session showed.
struct LevelSeen {
  std::vector<std::vector<u8>> messages;  // the kernel companion's, in order
};

// One runtime of `runtimeLevel` in front of fake vendor 0 as a driver of
// `driverLevel`: open, a device, a primary created and destroyed through the
// newest resource entry both sides have, the device destroyed, close.
inline LevelSeen WalkPair(const LevelRow& runtimeLevel, const LevelRow& driverLevel, FakeRuntime& runtime,
                          const Proxy& proxy) {
  SCOPED_TRACE(testing::Message() << "runtime " << runtimeLevel.name << ", driver " << driverLevel.name);
  LevelSeen seen;
  FakeVendorState* v = VendorState(0);
  v->driverVersion = driverLevel.version;
  const u32 toldDriver = Min(runtimeLevel.version, kForwardedVersion);
  const u32 toldRuntime = Min(driverLevel.version, kForwardedVersion);
  const LevelRow& common = Row(Min(toldDriver, toldRuntime));
  const u32 published = common.funcs;
  const u32 served = Row(toldDriver).callbacks;
  const bool query2 = runtimeLevel.adapterCallbacks > 2;

  // The runtime's adapter callbacks: as many as its level has.
  GuardedBuffer adapterCallbacks(std::size_t{runtimeLevel.adapterCallbacks} * sizeof(void*));
  D3DDDI_ADAPTERCALLBACKS full = runtime.callbacks;
  full.pfnQueryAdapterInfoCb2 = &FakeRuntime::QueryAdapterInfo2;
  std::memcpy(adapterCallbacks.data(), &full, adapterCallbacks.size());
  D3DDDIARG_OPENADAPTER record = runtime.OpenRecord(runtimeLevel.version);
  record.pAdapterCallbacks = reinterpret_cast<const D3DDDI_ADAPTERCALLBACKS*>(adapterCallbacks.data());
  record.DriverVersion = 0;
  runtime.queries2.clear();
  const int queries2 = v->queryInfo2Calls;
  EXPECT_EQ(proxy.open(&record), S_OK);
  if (!record.hAdapter) return seen;

  EXPECT_EQ(v->openSeen.Version, toldDriver);
  EXPECT_EQ(record.DriverVersion, toldRuntime);
  // The driver's adapter callbacks: the newer query only where the runtime
  // has one, and then it reaches the runtime's own, widened to all GPUs.
  EXPECT_NE(v->callbacksSeen.pfnQueryAdapterInfoCb, nullptr);
  EXPECT_NE(v->callbacksSeen.pfnGetMultisampleMethodListCb, nullptr);
  EXPECT_EQ(v->callbacksSeen.pfnQueryAdapterInfoCb2 != nullptr, query2);
  EXPECT_EQ(v->adapterCallbackBeyond, nullptr);
  EXPECT_EQ(v->queryInfo2Calls - queries2, query2 ? 1 : 0);
  if (query2) {
    EXPECT_EQ(v->queryInfo2Result, S_OK);
    EXPECT_EQ(runtime.queries2.size(), 1u);
    if (!runtime.queries2.empty()) {
      EXPECT_EQ(runtime.queries2[0].first, static_cast<HANDLE>(&runtime));
      EXPECT_EQ(runtime.queries2[0].second.QueryType, 0u);
      EXPECT_EQ(runtime.queries2[0].second.PrivateDriverDataSize, 2400u + 2 * 16) << "the header and two GPUs' shares";
    }
  } else {
    EXPECT_TRUE(runtime.queries2.empty());
  }

  // A device: the runtime's callbacks and function table as wide as its level.
  FakeRuntimeDevice device;
  GuardedBuffer callbacks(std::size_t{runtimeLevel.callbacks} * sizeof(void*));
  std::memcpy(callbacks.data(), &device.callbacks, callbacks.size());
  GuardedBuffer funcs(std::size_t{runtimeLevel.funcs} * sizeof(void*));
  std::memset(funcs.data(), kRuntimeJunk, funcs.size());
  D3DDDIARG_CREATEDEVICE create = device.Record(runtimeLevel.version);
  create.pCallbacks = reinterpret_cast<const D3DDDI_DEVICECALLBACKS*>(callbacks.data());
  create.pDeviceFuncs = reinterpret_cast<D3DDDI_DEVICEFUNCS*>(funcs.data());
  GuardedBuffer createRecord(runtimeLevel.version <= 0xC ? kVistaCreateRecord : kCreateRecord);
  std::memcpy(createRecord.data(), &create, createRecord.size());
  auto* r = reinterpret_cast<D3DDDIARG_CREATEDEVICE*>(createRecord.data());
  RuntimeDevices().calls.clear();
  EXPECT_EQ(record.pAdapterFuncs->pfnCreateDevice(record.hAdapter, r), S_OK);
  EXPECT_EQ(v->createSeen.Version, toldDriver);

  // The driver reads every callback of the widest table and the entry after
  // it: the proxy's up to the width of the level it was told, then null.
  for (u32 k = 0; k < 65; ++k)
    EXPECT_EQ(EntryOf(&v->callbacksAtCreate, k) != nullptr, k < served) << "callback " << k;
  EXPECT_EQ(v->callbackBeyond, nullptr);

  // The runtime's table: forwarding entries (null where never published)
  // up to the width both sides have; beyond it, to the end of the runtime's
  // own width, what the runtime put there.
  const auto* table = reinterpret_cast<const D3DDDI_DEVICEFUNCS*>(funcs.data());
  void* junk;
  std::memset(&junk, kRuntimeJunk, sizeof junk);
  for (u32 k = 0; k < runtimeLevel.funcs; ++k) {
    const void* entry = EntryOf(table, k);
    if (k >= published)
      EXPECT_EQ(entry, junk) << "slot " << k;
    else if (slots::Expected(k).passing != slots::Passing::kNeverPublished)
      EXPECT_TRUE(proxy.isForwarder(entry)) << "slot " << k;
    else
      EXPECT_EQ(entry, nullptr) << "slot " << k;
  }
  // Each reaches the driver's own slot with the driver's handle, a copied
  // record as long as it is at the level both sides speak.
  for (u32 k = 0; k < published; ++k) {
    const slots::ExpectedSlot& row = slots::Expected(k);
    if (row.passing == slots::Passing::kNeverPublished || k == kDestroyDevice) continue;
    if (proxy.walkEverySlot || slots::GrownOf(k)) slots::WalkSlot(*table, r->hDevice, v, k, 1, common.version);
  }
  v->deviceResult = S_OK;
  // And each callback the driver has reaches the runtime as its row says.
  const slots::CallbackSides sides = {&v->callbacksAtCreate, r->hDevice, v->openSeen.hAdapter,
                                      0,  &device,              &runtime};
  if (proxy.walkEverySlot)
    for (u32 k = 0; k < 65; ++k) slots::WalkCallback(sides, k, toldDriver);

  // The traffic of a primary's life, created through pfnCreateResource2
  // where both sides have it, as a newer runtime creates its primaries.
  RuntimeDevices().calls.clear();
  const bool second = published > kCreateResource2;
  GuardedBuffer primary(second ? kCreateResource2Record : sizeof(D3DDDIARG_CREATERESOURCE));
  const HANDLE resource = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0x7001));
  std::memcpy(primary.data() + kResourceHandleAt, &resource, sizeof resource);
  WriteU32(primary.data(), kResourceFlagsAt, kPrimaryFlag);
  const HRESULT created =
      second ? table->pfnCreateResource2(r->hDevice, reinterpret_cast<D3DDDIARG_CREATERESOURCE2*>(primary.data()))
             : table->pfnCreateResource(r->hDevice, reinterpret_cast<D3DDDIARG_CREATERESOURCE*>(primary.data()));
  EXPECT_EQ(created, S_OK);
  EXPECT_EQ(v->lastCall.slot, second ? kCreateResource2 : kCreateResource);
  EXPECT_EQ(table->pfnDestroyResource(r->hDevice, resource), S_OK);
  EXPECT_EQ(table->pfnDestroyDevice(r->hDevice), S_OK);
  for (const CallbackCall& c : RuntimeDevices().Escapes()) seen.messages.push_back(c.data);
  EXPECT_EQ(record.pAdapterFuncs->pfnCloseAdapter(record.hAdapter), S_OK);
  return seen;
}

// Every runtime level in front of drivers of every level; the kernel
// companion hears of a primary the same at each, byte for byte.
inline void WalkEveryLevel(FakeRuntime& runtime, const Proxy& proxy) {
  std::vector<std::vector<u8>> win7;
  for (const LevelRow& r : kLevels) {
    for (const LevelRow& d : kLevels) {
      const LevelSeen seen = WalkPair(r, d, runtime, proxy);
      if (win7.empty()) {
        win7 = seen.messages;
        std::vector<u32> commands;
        for (const auto& m : win7) commands.push_back(m.size() >= kCommandAt + 4 ? ReadU32(m.data(), kCommandAt) : 0);
        EXPECT_EQ(commands, (std::vector<u32>{kAppInfo, kHold, kHold, kAppInfo}))
            << "the primary with its hold, the release, the device gone";
      }
      EXPECT_EQ(seen.messages, win7) << "runtime " << r.name << ", driver " << d.name;
    }
  }
}

}  // namespace levels
}  // namespace peers
}  // namespace umdmux
