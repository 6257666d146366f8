// A cross-adapter client's session through the real DLL: both GPUs opened
// with XopOpenAdapter9, a device on each, a context bound to each driver's
// table through its XdxInitXopServices export, objects made, shared and
// released, plain forwards, a synchronization object over both GPUs, and
// everything closed again until no driver module is left.
#include <algorithm>
#include <string>
#include <utility>

#include "suite/xop_client.h"

namespace umdmux {
namespace wine {
namespace {

using peers::CallbackCall;
using peers::RuntimeDevices;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr u32 kInitRequestBytes = 272;
constexpr u64 kCreatedHandles[2] = {0xC0FFEE0, 0xC0FFEE1};
constexpr u64 kImportedHandles[2] = {0x1A2B30, 0x1A2B31};
constexpr u64 kRegisteredHandles[2] = {0x600, 0x601};
constexpr u32 kExportBytes = 24, kExportCount = 3;
constexpr u8 kExportFill = 0x5E;
constexpr u32 kCreateSyncCallback = 16, kDestroySyncCallback = 17;
constexpr D3DKMT_HANDLE kRuntimeSync = 0x4242;
constexpr u32 kDriverFailure = 0x77;
constexpr u8 kReplyPattern = 0x62;  // differs from every record byte in its low two bits
constexpr u32 kGuardBytes = 16;
const auto kGarbage = reinterpret_cast<void*>(0xBAD0BAD0);

HANDLE DriverDevice(int vendor) { return VendorState(vendor)->driverDevice; }

std::vector<CallbackCall> RuntimeCalls(u32 index) {
  std::vector<CallbackCall> out;
  for (const CallbackCall& c : RuntimeDevices().calls)
    if (c.index == index) out.push_back(c);
  return out;
}

// Fake vendors 0 and 1 drive GPUs 0 and 1 and answer every cross-adapter
// request with handles of their own.
class XopSession : public XopClient {
 protected:
  void SetUp() override {
    XopClient::SetUp();
    if (HasFatalFailure()) return;
    for (int v : {0, 1}) {
      FakeXopState* s = XopDriverState(v);
      s->createHandle = kCreatedHandles[v];
      s->importHandle = kImportedHandles[v];
      s->registerHandle = kRegisteredHandles[v];
      s->exportBytes = kExportBytes;
      s->exportCount = kExportCount;
      s->exportFill = kExportFill;
    }
  }

  // Which driver a forward for an object reaches, and the handle it gets.
  std::pair<int, u64> Reach(u32 slot, u32 entry, void* object) {
    ForgetEntryCalls();
    u8 record[24] = {};
    SetField(record, 0, object);
    EXPECT_EQ(Call(slot, record), kXopOk) << "slot " << slot;
    EXPECT_EQ(EntryCallCount(), 1u) << "slot " << slot;
    for (int v : {0, 1}) {
      const std::vector<FakeXopCall> calls = EntryCalls(v, entry);
      if (!calls.empty()) return {v, Field<u64>(calls[0].request, 0)};
    }
    return {-1, 0};
  }

  // Services that take one object at +0.
  void Release(PFNXOP_SERVICE_NORESULT service, void* object) {
    u8 record[8];
    SetField(record, 0, object);
    service(context, record);
  }

  // The runtime makes the synchronization objects it is asked for.
  static void RuntimeMakesSyncObjects() {
    RuntimeDevices().onCall = [](u32 index, void* record, u8*) {
      if (index == kCreateSyncCallback) WriteU32(record, 68, kRuntimeSync);
    };
    RuntimeDevices().calls.clear();
  }
};

TEST_F(XopSession, EachDriverFillsTheTableOfItsPositionThroughItsExport) {
  for (u32 i = 0; i < 64; ++i) contextArgs.ClientData[i] = static_cast<u8>(0x80 + i);
  ASSERT_NO_FATAL_FAILURE(OpenBoth());
  const struct {
    const char* what;
    u32 gpuAt[2];  // the GPU whose device stands at each position
  } cases[] = {{"GPU order", {0, 1}}, {"reversed", {1, 0}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DestroyContext();
    for (int v : {0, 1}) peers::ResetXopDriverState(XopDriverState(v));

    ASSERT_EQ(CreateContext({Device(c.gpuAt[0]), Device(c.gpuAt[1])}), kXopOk);

    EXPECT_NE(context, nullptr);
    u64 tables[2];
    for (u32 position = 0; position < 2; ++position) {
      const int v = static_cast<int>(c.gpuAt[position]);
      const FakeXopState* s = XopDriverState(v);
      EXPECT_EQ(s->inits, 1) << v;
      EXPECT_EQ(s->initDevice, DriverDevice(v)) << v;
      tables[position] = Field<u64>(s->initRequest, 72);
      EXPECT_NE(tables[position], 0u) << v;
      // Version, the client's bytes, the table to fill, the position; zeros.
      std::vector<u8> expected(kInitRequestBytes, 0);
      WriteU32(expected.data(), 0, 0x10003);
      std::memcpy(expected.data() + 4, contextArgs.ClientData, 64);
      SetField(expected.data(), 72, tables[position]);
      WriteU32(expected.data(), 80, position);
      EXPECT_EQ(std::vector<u8>(s->initRequest, s->initRequest + kInitRequestBytes), expected) << v;
    }
    EXPECT_NE(tables[0], tables[1]);
    EXPECT_EQ(EntryCallCount(), 0u);
  }
}

TEST_F(XopSession, DriverWithoutTheExportIsRefusedOnlyWhereItsGpuAsksForServices) {
  Driver(kAltDriver, 2);  // GPU 1's driver now lacks XdxInitXopServices
  const struct {
    const char* what;
    u32 xopRequired1;
    u32 code;
  } cases[] = {{"GPU 1 asks no services", 0, kXopOk}, {"GPU 1 asks services", 1, kXopEntryMissing}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CloseClient();
    ResetDrivers();
    runtime.kernel.gpus[1].xopRequired = c.xopRequired1;
    ASSERT_NO_FATAL_FAILURE(OpenBoth());
    ASSERT_EQ(VendorState(2)->createDevices, 1);

    EXPECT_EQ(CreateContext({Device(0), Device(1)}), c.code);

    EXPECT_EQ(context == nullptr, c.code != kXopOk);
    EXPECT_EQ(XopDriverState(0)->inits, 1);
    if (!context) continue;
    // GPU 1's table stays empty: its forwards find the entry missing.
    u8 record[8] = {};
    WriteU32(record, 0, 1);
    WriteU32(record, 4, 0x42);
    EXPECT_EQ(table.pfnXopGpuForward17(context, record), kXopEntryMissing);
    EXPECT_EQ(EntryCallCount(), 0u);
    WriteU32(record, 0, 0);
    EXPECT_EQ(table.pfnXopGpuForward17(context, record), kXopOk);
    EXPECT_EQ(EntryCalls(0, 17).size(), 1u);
  }
}

TEST_F(XopSession, NullDeviceHandleFailsWithThreeAndNoContext) {
  ASSERT_NO_FATAL_FAILURE(OpenBoth());
  const struct {
    const char* what;
    int nullAt;
    int inits[2];  // the drivers before the null one are called
  } cases[] = {{"second handle null", 1, {1, 0}}, {"first handle null", 0, {0, 0}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (int v : {0, 1}) peers::ResetXopDriverState(XopDriverState(v));
    std::vector<void*> devices = {Device(0), Device(1)};
    devices[c.nullAt] = nullptr;

    EXPECT_EQ(CreateContext(devices), kXopEntryMissing);

    EXPECT_EQ(context, nullptr);
    EXPECT_EQ(XopDriverState(0)->inits, c.inits[0]);
    EXPECT_EQ(XopDriverState(1)->inits, c.inits[1]);
  }
}

TEST_F(XopSession, ObjectsAreMadeSharedAndReleasedOnTheirGpus) {
  ASSERT_NO_FATAL_FAILURE(BindBoth());
  ForgetEntryCalls();

  // Made by GPU 1's driver from the client's 80 bytes.
  u8 create[96];
  for (u32 j = 0; j < sizeof create; ++j) create[j] = static_cast<u8>(j + 1);
  WriteU32(create, 0, 1);
  SetField(create, 88, kGarbage);
  ASSERT_EQ(table.pfnXopCreateObject(context, create), kXopOk);
  void* created = Field<void*>(create, 88);
  ASSERT_NE(created, nullptr);
  std::vector<FakeXopCall> calls = EntryCalls(1, 6);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(EntryCallCount(), 1u);
  EXPECT_EQ(calls[0].device, DriverDevice(1));
  std::vector<u8> expected(280, 0);
  std::memcpy(expected.data(), create + 4, 80);
  EXPECT_EQ(RequestOf(calls[0], 280), expected);
  EXPECT_EQ(Reach(17, 15, created), std::make_pair(1, kCreatedHandles[1]));

  // Shared with GPU 0: exported by its origin's driver, imported by GPU 0's.
  ForgetEntryCalls();
  u8 share[16] = {};
  WriteU32(share, 0, 0);
  SetField(share, 8, created);
  ASSERT_EQ(table.pfnXopShareObject(context, share), kXopOk);
  void* shared = Field<void*>(share, 8);
  ASSERT_NE(shared, nullptr);
  EXPECT_NE(shared, created);
  const std::vector<FakeXopCall> exports = EntryCalls(1, 7);
  ASSERT_EQ(exports.size(), 2u);
  std::vector<u8> sizeQuery(232, 0);
  SetField(sizeQuery.data(), 0, kCreatedHandles[1]);
  EXPECT_EQ(RequestOf(exports[0], 232), sizeQuery);
  EXPECT_EQ(Field<u64>(exports[1].request, 0), kCreatedHandles[1]);
  EXPECT_NE(Field<u64>(exports[1].request, 16), 0u);  // the proxy's buffers to fill
  EXPECT_NE(Field<u64>(exports[1].request, 32), 0u);
  calls = EntryCalls(0, 8);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].device, DriverDevice(0));
  EXPECT_EQ(ReadU32(calls[0].request, 0), 1u);  // the origin GPU
  EXPECT_EQ(ReadU32(calls[0].request, 4), kExportCount);
  // The importer gets the list and the data the exporter filled.
  EXPECT_EQ(Field<u64>(calls[0].request, 8), Field<u64>(exports[1].request, 32));
  EXPECT_EQ(Field<u64>(calls[0].request, 16), Field<u64>(exports[1].request, 16));
  std::vector<u8> list(peers::kFakeXopListBytes, 0);
  std::fill(list.begin(), list.begin() + 4 * kExportCount, kExportFill);
  EXPECT_EQ(std::vector<u8>(XopDriverState(0)->importList, XopDriverState(0)->importList + list.size()), list);
  EXPECT_EQ(EntryCallCount(), 3u);
  EXPECT_EQ(Reach(17, 15, shared), std::make_pair(0, kImportedHandles[0]));
  EXPECT_EQ(Reach(23, 20, shared), std::make_pair(1, kImportedHandles[0]));  // its origin GPU

  // Wrapped on GPU 0 without a driver call.
  ForgetEntryCalls();
  u8 wrap[24] = {};
  WriteU32(wrap, 0, 0);
  SetField<u64>(wrap, 8, 0xABCDEF0123);
  ASSERT_EQ(table.pfnXopWrapHandle(context, wrap), kXopOk);
  void* wrapped = Field<void*>(wrap, 16);
  ASSERT_NE(wrapped, nullptr);
  EXPECT_EQ(EntryCallCount(), 0u);
  EXPECT_EQ(Reach(17, 15, wrapped), std::make_pair(0, u64{0xABCDEF0123}));

  // Each released through its own service; the others leave it alone.
  ForgetEntryCalls();
  Release(table.pfnXopReleaseObject, created);
  EXPECT_EQ(EntryCallCount(), 0u);
  Release(table.pfnXopReleaseObject, shared);
  calls = EntryCalls(0, 10);
  ASSERT_EQ(calls.size(), 1u);
  std::vector<u8> release(200, 0);
  SetField(release.data(), 0, kImportedHandles[0]);
  EXPECT_EQ(RequestOf(calls[0], 200), release);
  Release(table.pfnXopReleaseObject, wrapped);
  EXPECT_EQ(EntryCallCount(), 1u);
  Release(table.pfnXopDestroyCreatedObject, created);
  calls = EntryCalls(1, 9);
  ASSERT_EQ(calls.size(), 1u);
  SetField(release.data(), 0, kCreatedHandles[1]);
  EXPECT_EQ(RequestOf(calls[0], 200), release);
  EXPECT_EQ(EntryCallCount(), 2u);
}

// A field from one record to the other; a mask keeps only those bits of a u32.
struct FieldMap {
  u32 from, to, bytes, mask;
};

void CopyField(const u8* from, u8* to, const FieldMap& f) {
  if (f.mask)
    WriteU32(to, f.to, (ReadU32(to, f.to) & ~f.mask) | (ReadU32(from, f.from) & f.mask));
  else
    std::memcpy(to + f.to, from + f.from, f.bytes);
}

// Representative plain forwards: to GPU 0, and to a GPU named in the record.
struct ForwardRow {
  u32 slot, entry, requestBytes;
  int gpuAt;  // where the record names the GPU; -1: always GPU 0
  u32 recordBytes;
  std::vector<FieldMap> in;   // client -> request
  std::vector<FieldMap> out;  // request -> client, on success
  bool returnsCode;
};

const ForwardRow kForwards[] = {
    {2,
     0,
     216,
     -1,
     32,
     {{0, 0, 4, 0}, {4, 4, 4, 0}, {8, 8, 4, 0}, {12, 12, 4, 0}, {20, 20, 4, 0}, {24, 24, 4, 0}, {28, 28, 4, 0x1}},
     {{16, 16, 4, 0x3}},
     true},
    {14, 12, 208, 0, 24, {{8, 0, 8, 0}}, {{8, 16, 4, 0}, {12, 20, 4, 0}}, true},
    {19, 10, 200, 8, 16, {{0, 0, 8, 0}}, {}, false},
    {62, 62, 1280, -1, 1096, {{0, 0, 1072, 0}}, {{1080, 1080, 4, 0}, {1088, 1088, 8, 0}}, true},
};

TEST_F(XopSession, PlainForwardsReachTheirGpuWithTheAgreedRequest) {
  ASSERT_NO_FATAL_FAILURE(BindBoth());
  for (const ForwardRow& r : kForwards) {
    SCOPED_TRACE("slot " + std::to_string(r.slot));
    const int target = r.gpuAt < 0 ? 0 : 1;
    // The record, and bytes behind it that no service may touch.
    std::vector<u8> record(r.recordBytes + kGuardBytes);
    for (std::size_t j = 0; j < record.size(); ++j) record[j] = static_cast<u8>(0x31 + 7 * j);
    for (const FieldMap& f : r.in)
      if (f.mask) WriteU32(record.data(), f.from, 0xFFFFFFFF);  // a wrong mask shows
    if (r.gpuAt >= 0) WriteU32(record.data(), r.gpuAt, 1);
    const std::vector<u8> before = record;
    std::vector<u8> request(r.requestBytes, 0);
    for (const FieldMap& f : r.in) CopyField(before.data(), request.data(), f);
    const auto forward = [&](std::vector<u8>* rec) {
      if (r.returnsCode) return Call(r.slot, rec->data());
      CallWithoutResult(r.slot, rec->data());
      return kXopOk;
    };

    // The agreed fields of the driver's reply come back, and nothing else.
    ForgetEntryCalls();
    XopDriverState(target)->replyPattern[r.entry] = kReplyPattern;
    EXPECT_EQ(forward(&record), kXopOk);
    const std::vector<FakeXopCall> calls = EntryCalls(target, r.entry);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(EntryCallCount(), 1u);
    EXPECT_EQ(calls[0].device, DriverDevice(target));
    EXPECT_EQ(RequestOf(calls[0], r.requestBytes), request);
    std::vector<u8> reply(r.requestBytes);
    for (u32 j = 0; j < r.requestBytes; ++j) reply[j] = static_cast<u8>(kReplyPattern + j);
    std::vector<u8> expected = before;
    for (const FieldMap& f : r.out) CopyField(reply.data(), expected.data(), f);
    EXPECT_EQ(record, expected);

    // A failing driver's code passes where the slot has a result; nothing
    // comes back.
    record = before;
    ForgetEntryCalls();
    XopDriverState(target)->entryResult[r.entry] = kDriverFailure;
    EXPECT_EQ(forward(&record), r.returnsCode ? kDriverFailure : kXopOk);
    EXPECT_EQ(EntryCallCount(), 1u);
    EXPECT_EQ(record, before);
  }
}

TEST_F(XopSession, SyncObjectIsMadeByTheFirstDevicesRuntimeAndRegisteredOnBothGpus) {
  ASSERT_NO_FATAL_FAILURE(BindBoth());
  RuntimeMakesSyncObjects();
  ForgetEntryCalls();

  // A semaphore of four, signalled: SyncType 0 chooses by the count.
  u8 create[24] = {};
  WriteU32(create, 0, 4);
  WriteU32(create, 4, 1);
  SetField(create, 8, kGarbage);
  WriteU32(create, 16, 0);
  ASSERT_EQ(table.pfnXopCreateSyncObject(context, create), kXopOk);
  void* sync = Field<void*>(create, 8);
  ASSERT_NE(sync, nullptr);

  const std::vector<CallbackCall> creates = RuntimeCalls(kCreateSyncCallback);
  ASSERT_EQ(creates.size(), 1u);
  EXPECT_EQ(creates[0].handle, static_cast<HANDLE>(&gpus[0].device));
  std::vector<u8> semaphore(72, 0);
  WriteU32(semaphore.data(), 0, 2);  // D3DDDI_SEMAPHORE
  WriteU32(semaphore.data(), 4, 4);  // MaxCount
  WriteU32(semaphore.data(), 8, 4);  // InitialCount
  EXPECT_EQ(creates[0].bytes, semaphore);
  std::vector<u8> registration(208, 0);
  WriteU32(registration.data(), 0, kRuntimeSync);
  for (int v : {0, 1}) {
    const std::vector<FakeXopCall> calls = EntryCalls(v, 2);
    ASSERT_EQ(calls.size(), 1u) << v;
    EXPECT_EQ(calls[0].device, DriverDevice(v));
    EXPECT_EQ(RequestOf(calls[0], 208), registration) << v;
  }
  EXPECT_EQ(EntryCallCount(), 2u);

  // Slot 6 on GPU 1 passes the handle GPU 1's driver gave.
  ForgetEntryCalls();
  u8 forward[16] = {};
  WriteU32(forward, 0, 1);
  WriteU32(forward, 4, 0x77);
  SetField(forward, 8, sync);
  EXPECT_EQ(table.pfnXopSyncForward3(context, forward), kXopOk);
  const std::vector<FakeXopCall> forwarded = EntryCalls(1, 3);
  ASSERT_EQ(forwarded.size(), 1u);
  EXPECT_EQ(Field<u64>(forwarded[0].request, 0), kRegisteredHandles[1]);
  EXPECT_EQ(ReadU32(forwarded[0].request, 8), 0x77u);
  EXPECT_EQ(EntryCallCount(), 1u);

  // Destroyed: each GPU is told with its own handle, then the runtime.
  ForgetEntryCalls();
  RuntimeDevices().calls.clear();
  Release(table.pfnXopDestroySyncObject, sync);
  for (int v : {0, 1}) {
    const std::vector<FakeXopCall> calls = EntryCalls(v, 5);
    ASSERT_EQ(calls.size(), 1u) << v;
    std::vector<u8> unregistration(200, 0);
    SetField(unregistration.data(), 0, kRegisteredHandles[v]);
    EXPECT_EQ(RequestOf(calls[0], 200), unregistration) << v;
  }
  EXPECT_EQ(EntryCallCount(), 2u);
  const std::vector<CallbackCall> destroys = RuntimeCalls(kDestroySyncCallback);
  ASSERT_EQ(destroys.size(), 1u);
  EXPECT_EQ(destroys[0].handle, static_cast<HANDLE>(&gpus[0].device));
  EXPECT_EQ(ReadU32(destroys[0].bytes.data(), 0), kRuntimeSync);
  EXPECT_THAT(RuntimeCalls(kCreateSyncCallback), IsEmpty());
}

TEST_F(XopSession, SyncObjectCreationRollsBackWhenTheSecondDriverFails) {
  ASSERT_NO_FATAL_FAILURE(BindBoth());
  RuntimeMakesSyncObjects();
  ForgetEntryCalls();
  XopDriverState(1)->entryResult[2] = 7;

  u8 create[24] = {};
  WriteU32(create, 0, 1);  // a mutex
  SetField(create, 8, kGarbage);
  EXPECT_EQ(table.pfnXopCreateSyncObject(context, create), 7u);

  EXPECT_EQ(Field<void*>(create, 8), nullptr);
  EXPECT_EQ(EntryCalls(1, 2).size(), 1u);
  const std::vector<FakeXopCall> unregistered = EntryCalls(0, 5);
  ASSERT_EQ(unregistered.size(), 1u);
  EXPECT_EQ(Field<u64>(unregistered[0].request, 0), kRegisteredHandles[0]);
  EXPECT_THAT(EntryCalls(1, 5), IsEmpty());
  const std::vector<CallbackCall> destroys = RuntimeCalls(kDestroySyncCallback);
  ASSERT_EQ(destroys.size(), 1u);
  EXPECT_EQ(destroys[0].handle, static_cast<HANDLE>(&gpus[0].device));
  EXPECT_EQ(ReadU32(destroys[0].bytes.data(), 0), kRuntimeSync);
}

TEST_F(XopSession, ClosingEverythingUnloadsEveryDriver) {
  ASSERT_NO_FATAL_FAILURE(BindBoth());
  ForgetEntryCalls();
  const int deviceCalls = VendorState(0)->deviceCalls + VendorState(1)->deviceCalls;

  DestroyContext();
  EXPECT_EQ(EntryCallCount(), 0u);  // nothing tells a driver
  EXPECT_EQ(VendorState(0)->deviceCalls + VendorState(1)->deviceCalls, deviceCalls);
  for (u32 g = 0; g < kClientGpus; ++g) {
    EXPECT_EQ(DestroyDevice(g), S_OK) << g;
    EXPECT_EQ(VendorState(static_cast<int>(g))->destroyDevices, 1) << g;
  }
  EXPECT_EQ(CloseClientGpu(0), S_OK);
  EXPECT_EQ(VendorState(0)->closes, 1);
  EXPECT_EQ(VendorState(1)->closes, 0);
  // GPU 1's adapter still holds both drivers.
  EXPECT_THAT(LoadedVendors(), ElementsAre(true, true, false));
  EXPECT_EQ(CloseClientGpu(1), S_OK);
  EXPECT_EQ(VendorState(1)->closes, 1);
  EXPECT_THAT(LoadedVendors(), ElementsAre(false, false, false));
  EXPECT_FALSE(Machine::Loaded(kDefaultDriver));
  EXPECT_FALSE(Machine::Loaded(kAltDriver));
  for (int v : {0, 1}) {
    EXPECT_EQ(VendorState(v)->attaches, 1) << v;
    EXPECT_EQ(VendorState(v)->detaches, 1) << v;
  }
}

}  // namespace
}  // namespace wine
}  // namespace umdmux
