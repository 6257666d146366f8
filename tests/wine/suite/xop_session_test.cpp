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

// Handles differ by driver and by the way they were made, so a handle seen in a request tells
// which GPU gave it and for which call.
constexpr u64 kCreatedHandles[2] = {0xC0FFEE0, 0xC0FFEE1};
constexpr u64 kImportedHandles[2] = {0x1A2B30, 0x1A2B31};
constexpr u64 kRegisteredHandles[2] = {0x600, 0x601};
constexpr u32 kExportBytes = 24, kExportCount = 3;
constexpr u8 kExportFill = 0x5E;
// The positions under which the fake runtime records these two callbacks; RuntimeCalls() filters
// by them.
constexpr u32 kCreateSyncCallback = 16, kDestroySyncCallback = 17;
constexpr D3DKMT_HANDLE kRuntimeSync = 0x4242;
constexpr u32 kDriverFailure = 0x77;
constexpr u8 kReplyPattern = 0x62;  // differs from every record byte in its low two bits
constexpr u32 kGuardBytes = 16;
// Put into output fields before a call. It is not null, so a service that forgets to write its
// result or to clear it on failure is noticed.
const auto kGarbage = reinterpret_cast<void*>(0xBAD0BAD0);

// The device handle the driver itself gave out. Requests must carry this one, not the proxy's
// handle that the client holds.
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
    // Without a started machine there is nothing to prepare, and a fatal failure in the base SetUp
    // does not end this function by itself.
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
  template <typename Args, typename Request>
  std::pair<int, u64> Reach(u32 slot, u32 entry, XopObjectHandle object) {
    // Sends one forward that carries only the object, then looks for the driver that recorded it.
    // Earlier calls are forgotten first, so the count must be exactly one and the first call found
    // is the one just made.
    ForgetEntryCalls();
    Args record = {};
    record.Object = object;
    EXPECT_EQ(Call(slot, &record), kXopOk) << "slot " << slot;
    EXPECT_EQ(EntryCallCount(), 1u) << "slot " << slot;
    for (int v : {0, 1}) {
      const std::vector<FakeXopCall> calls = EntryCalls(v, entry);
      if (!calls.empty()) return {v, peers::FakeXopRequestAs<Request>(calls[0]).Handle};
    }
    // No driver has the number -1, so the caller's comparison with an expected pair fails.
    return {-1, 0};
  }
  std::pair<int, u64> ReachOnItsGpu(XopObjectHandle object) {
    return Reach<XopObjectForward15Args, XopEntry15Request>(17, 15, object);
  }
  // For a shared object the two ways differ: this one reaches the driver the object came from, but
  // with the handle the importing GPU's driver gave.
  std::pair<int, u64> ReachOnItsOrigin(XopObjectHandle object) {
    return Reach<XopOriginForward20Args, XopEntry20Request>(23, 20, object);
  }

  // The handle type selects the overload and with it the record. The services return nothing, so
  // callers judge a release by the calls that reached the drivers.
  void Release(PFNXOP_SERVICE_NORESULT service, XopObjectHandle object) {
    XopReleaseObjectArgs record = {object};
    service(context, &record);
  }
  void Release(PFNXOP_SERVICE_NORESULT service, XopSyncObjectHandle sync) {
    XopDestroySyncObjectArgs record = {sync};
    service(context, &record);
  }

  // The runtime makes the synchronization objects it is asked for.
  static void RuntimeMakesSyncObjects() {
    // The reply goes into the last four bytes of the 72-byte creation record; other callbacks are
    // left without an answer.
    RuntimeDevices().onCall = [](u32 index, void* record, u8*) {
      if (index == kCreateSyncCallback) WriteU32(record, 68, kRuntimeSync);
    };
    // Opening and binding may have made runtime calls already; the cases count from here.
    RuntimeDevices().calls.clear();
  }
};

TEST_F(XopSession, EachDriverFillsTheTableOfItsPositionThroughItsExport) {
  // Bytes 0x80 to 0xBF, each different, so client data that is shifted or cut on its way to the
  // drivers shows.
  for (u32 i = 0; i < 64; ++i) contextArgs.ClientData[i] = static_cast<u8>(0x80 + i);
  ASSERT_NO_FATAL_FAILURE(OpenBoth());
  const struct {
    const char* what;
    u32 gpuAt[2];  // the GPU whose device stands at each position
  } cases[] = {{"GPU order", {0, 1}}, {"reversed", {1, 0}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DestroyContext();
    // Each row expects exactly one init per driver, so the count of the row before must go.
    for (int v : {0, 1}) peers::ResetXopDriverState(XopDriverState(v));

    ASSERT_EQ(CreateContext({Device(c.gpuAt[0]), Device(c.gpuAt[1])}), kXopOk);

    EXPECT_NE(context, nullptr);
    XopDriverTable* tables[2];
    for (u32 position = 0; position < 2; ++position) {
      // Positions follow the order of the device handles, not the GPU numbers. In the reversed row
      // position 0 belongs to vendor 1, which must then be told position 0.
      const int v = static_cast<int>(c.gpuAt[position]);
      const FakeXopState* s = XopDriverState(v);
      EXPECT_EQ(s->inits, 1) << v;
      EXPECT_EQ(s->initDevice, DriverDevice(v)) << v;
      // The table's address is the proxy's choice and cannot be foretold, so it is read from the
      // request, checked for null and placed into the expected bytes.
      tables[position] = ReadPointer<XopDriverTable>(s->initRequest, peers::xop::kInitTableAt);
      EXPECT_NE(tables[position], nullptr) << v;
      // Version, the client's bytes, the table to fill, the position; zeros.
      std::vector<u8> expected(peers::xop::kInitRequestBytes, 0);
      WriteU32(expected.data(), peers::xop::kInitVersionAt, 0x10003);
      std::memcpy(expected.data() + peers::xop::kInitClientDataAt, contextArgs.ClientData, 64);
      WritePointer(expected.data(), peers::xop::kInitTableAt, tables[position]);
      WriteU32(expected.data(), peers::xop::kInitGpuIndexAt, position);
      EXPECT_EQ(std::vector<u8>(s->initRequest, s->initRequest + peers::xop::kInitRequestBytes), expected) << v;
    }
    EXPECT_NE(tables[0], tables[1]);
    // Binding goes through the init export alone; no entry of the tables may be called yet.
    EXPECT_EQ(EntryCallCount(), 0u);
  }
}

TEST_F(XopSession, DriverWithoutTheExportIsRefusedOnlyWhereItsGpuAsksForServices) {
  const struct {
    const char* what;
    u32 xopRequired1;
    u32 code;
  } cases[] = {{"GPU 1 asks no services", 0, kXopOk}, {"GPU 1 asks services", 1, kXopEntryMissing}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The machine is about to be replaced, so the context, devices and adapters of the row before
    // have to be closed first.
    CloseClient();
    // GPU 1's driver lacks XdxInitXopServices.
    Build(MachineSpec::TwoGpus().Driver(kAltDriver, 2).Gpus({{0, 0x8086}, {1, 0x8086, 0, c.xopRequired1}}));
    ASSERT_NO_FATAL_FAILURE(OpenBoth());
    // The device on the driver without the export was created, so a refusal below comes from the
    // binding and not from the device.
    ASSERT_EQ(VendorState(2)->createDevices, 1);

    EXPECT_EQ(CreateContext({Device(0), Device(1)}), c.code);

    EXPECT_EQ(context == nullptr, c.code != kXopOk);
    // GPU 0 stands first and is bound before the missing export is met, so its driver sees one
    // init in the refused row too.
    EXPECT_EQ(XopDriverState(0)->inits, 1);
    if (!context) continue;
    // GPU 1's table stays empty: its forwards find the entry missing.
    XopGpuValueArgs record = {1, 0x42};
    EXPECT_EQ(table.pfnXopNamedGpuForward17(context, &record), kXopEntryMissing);
    EXPECT_EQ(EntryCallCount(), 0u);
    // The same record aimed at GPU 0 goes through: an empty table blocks its own GPU only.
    record.Gpu = 0;
    EXPECT_EQ(table.pfnXopNamedGpuForward17(context, &record), kXopOk);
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
  // Devices are bound in order until a null handle stops the call. With the second handle null,
  // GPU 0's driver has had its init; with the first null, neither driver is called. No context
  // comes back in either row.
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
  XopCreateObjectArgs create;
  // Bytes 5 to 84, all different and none zero, so data that is moved or missing in the request
  // shows.
  for (u32 j = 0; j < kXopDriverDataSize; ++j) create.DriverData[j] = static_cast<u8>(j + 5);
  create.Gpu = 1;
  create.Object = static_cast<XopObjectHandle>(kGarbage);
  ASSERT_EQ(table.pfnXopCreateObject(context, &create), kXopOk);
  const XopObjectHandle created = create.Object;
  ASSERT_NE(created, nullptr);
  std::vector<FakeXopCall> calls = EntryCalls(1, 6);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(EntryCallCount(), 1u);
  EXPECT_EQ(calls[0].device, DriverDevice(1));
  // Starts from zeros and gets the client's data alone, so neither the GPU number nor the garbage
  // in the record's object field may leak into the driver's request.
  Zeroed<XopCreateObjectRequest> expected;
  std::memcpy(expected.DriverData, create.DriverData, kXopDriverDataSize);
  EXPECT_EQ(RequestOf(calls[0], sizeof expected), Bytes(expected));
  EXPECT_EQ(ReachOnItsGpu(created), std::make_pair(1, kCreatedHandles[1]));

  // Shared with GPU 0: exported by its origin's driver, imported by GPU 0's.
  ForgetEntryCalls();
  XopShareObjectArgs share = {0, created};
  ASSERT_EQ(table.pfnXopShareObject(context, &share), kXopOk);
  // The record's object field is input and output: it named the created object and now holds a new
  // one for GPU 0. The created object stays valid and is released separately below.
  const XopObjectHandle shared = share.Object;
  ASSERT_NE(shared, nullptr);
  EXPECT_NE(shared, created);
  const std::vector<FakeXopCall> exports = EntryCalls(1, 7);
  ASSERT_EQ(exports.size(), 2u);
  // The export runs in two passes. The first carries the handle and null buffers to learn the
  // sizes; the second passes buffers of the proxy for the driver to fill.
  Zeroed<XopExportRequest> sizeQuery;
  sizeQuery.Handle = kCreatedHandles[1];
  EXPECT_EQ(RequestOf(exports[0], sizeof sizeQuery), Bytes(sizeQuery));
  // The buffer addresses differ from run to run, so this request is checked field by field instead
  // of as whole bytes.
  const auto fill = peers::FakeXopRequestAs<XopExportRequest>(exports[1]);
  EXPECT_EQ(fill.Handle, kCreatedHandles[1]);
  EXPECT_NE(fill.pData, nullptr);  // the proxy's buffers to fill
  EXPECT_NE(fill.pList, nullptr);
  calls = EntryCalls(0, 8);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].device, DriverDevice(0));
  const auto import = peers::FakeXopRequestAs<XopImportRequest>(calls[0]);
  EXPECT_EQ(import.SourceGpu, 1u);
  EXPECT_EQ(import.Count, kExportCount);
  // The importer gets the list and the data the exporter filled.
  EXPECT_EQ(import.List, AddressOf(fill.pList));
  EXPECT_EQ(import.Data, AddressOf(fill.pData));
  // Three list entries of four bytes give 12 bytes of 0x5E; the rest of the importer's copy must
  // be zero.
  std::vector<u8> list(peers::kFakeXopListBytes, 0);
  std::fill(list.begin(), list.begin() + sizeof(u32) * kExportCount, kExportFill);
  EXPECT_EQ(std::vector<u8>(XopDriverState(0)->importList, XopDriverState(0)->importList + list.size()), list);
  // Two exports and one import, and no further call on either GPU.
  EXPECT_EQ(EntryCallCount(), 3u);
  EXPECT_EQ(ReachOnItsGpu(shared), std::make_pair(0, kImportedHandles[0]));
  EXPECT_EQ(ReachOnItsOrigin(shared), std::make_pair(1, kImportedHandles[0]));

  // Wrapped on GPU 0 without a driver call.
  ForgetEntryCalls();
  XopWrapHandleArgs wrap = {};
  // Wider than 32 bits, so a handle cut to its lower half would fail the check below.
  wrap.Handle = 0xABCDEF0123;
  ASSERT_EQ(table.pfnXopWrapHandle(context, &wrap), kXopOk);
  const XopObjectHandle wrapped = wrap.Object;
  ASSERT_NE(wrapped, nullptr);
  EXPECT_EQ(EntryCallCount(), 0u);
  EXPECT_EQ(ReachOnItsGpu(wrapped), std::make_pair(0, u64{0xABCDEF0123}));

  // Each released through its own service; the others leave it alone.
  ForgetEntryCalls();
  // This service is not the one for created objects, so the call must leave the object alive; it
  // is destroyed through its own service at the end.
  Release(table.pfnXopReleaseObject, created);
  EXPECT_EQ(EntryCallCount(), 0u);
  Release(table.pfnXopReleaseObject, shared);
  calls = EntryCalls(0, 10);
  ASSERT_EQ(calls.size(), 1u);
  Zeroed<XopHandleRequest> release;
  release.Handle = kImportedHandles[0];
  EXPECT_EQ(RequestOf(calls[0], sizeof release), Bytes(release));
  // A wrapped handle was not made by a driver, so letting go of it calls none: the count stays at
  // the one release of the shared object.
  Release(table.pfnXopReleaseObject, wrapped);
  EXPECT_EQ(EntryCallCount(), 1u);
  Release(table.pfnXopDestroyCreatedObject, created);
  calls = EntryCalls(1, 9);
  ASSERT_EQ(calls.size(), 1u);
  // The request is reused and differs from the last one in the handle alone: the creating driver
  // gets its own handle back.
  release.Handle = kCreatedHandles[1];
  EXPECT_EQ(RequestOf(calls[0], sizeof release), Bytes(release));
  EXPECT_EQ(EntryCallCount(), 2u);
}

using peers::xop::CopyField;
using peers::xop::FieldMap;
using peers::xop::GpuFrom;
using peers::xop::RequestBytes;

// The forwards to GPU 0 and to a GPU named in the record.
TEST_F(XopSession, PlainForwardsReachTheirGpuWithTheAgreedRequest) {
  ASSERT_NO_FATAL_FAILURE(BindBoth());
  for (const peers::xop::Forward& r : peers::xop::Forwards()) {
    // Forwards that find their GPU through an object need a live one and are skipped here.
    if (r.gpuFrom != GpuFrom::kZero && r.gpuFrom != GpuFrom::kIndex) continue;
    SCOPED_TRACE("slot " + std::to_string(r.slot));
    // Indexed forwards are sent to GPU 1, because a service that ignored the index and used GPU 0
    // would otherwise pass.
    const int target = r.gpuFrom == GpuFrom::kZero ? 0 : 1;
    const u32 requestBytes = RequestBytes(r.entry);
    // The record, and bytes behind it that no service may touch.
    std::vector<u8> record(r.recordBytes + kGuardBytes);
    // Neighbouring bytes differ (0x31, 0x38, 0x3F and so on), so a field taken from the wrong
    // offset shows in the request.
    for (std::size_t j = 0; j < record.size(); ++j) record[j] = static_cast<u8>(0x31 + 7 * j);
    for (const FieldMap& f : r.in)
      if (f.mask) WriteU32(record.data(), f.from, 0xFFFFFFFF);  // a wrong mask shows
    // Written after the pattern and the masked fields so that neither overwrites the index, and
    // before the copy below so that the expected request and record contain it.
    if (r.gpuFrom == GpuFrom::kIndex) WriteU32(record.data(), r.at, 1);
    const std::vector<u8> before = record;
    std::vector<u8> request(requestBytes, 0);
    // The expected request is zero except for the fields the table maps, so an extra byte passed
    // to the driver fails the comparison.
    for (const FieldMap& f : r.in) CopyField(before.data(), request.data(), f);
    // Gives both kinds of service one shape: a slot without a result counts as kXopOk, so the
    // checks below need no second version.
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
    EXPECT_EQ(RequestOf(calls[0], requestBytes), request);
    std::vector<u8> reply(requestBytes);
    // The fake driver answers with the pattern plus the byte's offset, so byte 8 of the reply is
    // 0x6A and each output field shows where it was read.
    for (u32 j = 0; j < requestBytes; ++j) reply[j] = static_cast<u8>(kReplyPattern + j);
    std::vector<u8> expected = before;
    for (const FieldMap& f : r.out) CopyField(reply.data(), expected.data(), f);
    // Compares the guard bytes as well, so a write past the end of the record is caught here.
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
  XopCreateSyncObjectArgs create = {4, 1, static_cast<XopSyncObjectHandle>(kGarbage), 0};
  ASSERT_EQ(table.pfnXopCreateSyncObject(context, &create), kXopOk);
  const XopSyncObjectHandle sync = create.SyncObject;
  ASSERT_NE(sync, nullptr);

  // One runtime object serves both GPUs. It is created once, through the runtime device at the
  // context's first position, even though both drivers register it afterwards.
  const std::vector<CallbackCall> creates = RuntimeCalls(kCreateSyncCallback);
  ASSERT_EQ(creates.size(), 1u);
  EXPECT_EQ(creates[0].handle, static_cast<HANDLE>(&gpus[0].device));
  // The bytes at offset 68 are expected to be zero although the runtime writes its handle there,
  // since the recorded copy shows the record as it arrived.
  std::vector<u8> semaphore(72, 0);
  WriteU32(semaphore.data(), 0, 2);  // D3DDDI_SEMAPHORE
  WriteU32(semaphore.data(), 4, 4);  // MaxCount
  // Signalled means that the semaphore starts with its full count, 4 of 4.
  WriteU32(semaphore.data(), 8, 4);  // InitialCount
  EXPECT_EQ(creates[0].bytes, semaphore);
  Zeroed<XopRegisterSyncRequest> registration;
  // Both drivers are given the same runtime handle, and each answers with a handle of its own,
  // which the proxy has to keep per GPU.
  registration.SyncHandle = kRuntimeSync;
  for (int v : {0, 1}) {
    const std::vector<FakeXopCall> calls = EntryCalls(v, 2);
    ASSERT_EQ(calls.size(), 1u) << v;
    EXPECT_EQ(calls[0].device, DriverDevice(v));
    EXPECT_EQ(RequestOf(calls[0], sizeof registration), Bytes(registration)) << v;
  }
  EXPECT_EQ(EntryCallCount(), 2u);

  // Slot 6 on GPU 1 passes the handle GPU 1's driver gave.
  ForgetEntryCalls();
  XopSyncForwardArgs forward = {1, 0x77, sync};
  EXPECT_EQ(table.pfnXopSyncForward3(context, &forward), kXopOk);
  const std::vector<FakeXopCall> forwarded = EntryCalls(1, 3);
  ASSERT_EQ(forwarded.size(), 1u);
  const auto request = peers::FakeXopRequestAs<XopSyncValueRequest>(forwarded[0]);
  // The client names the proxy's object; on the way it is replaced by the registration handle of
  // the GPU named in the record.
  EXPECT_EQ(request.GpuHandle, kRegisteredHandles[1]);
  EXPECT_EQ(request.Value, 0x77u);
  EXPECT_EQ(EntryCallCount(), 1u);

  // Destroyed: each GPU is told with its own handle, then the runtime.
  ForgetEntryCalls();
  RuntimeDevices().calls.clear();
  Release(table.pfnXopDestroySyncObject, sync);
  for (int v : {0, 1}) {
    const std::vector<FakeXopCall> calls = EntryCalls(v, 5);
    ASSERT_EQ(calls.size(), 1u) << v;
    Zeroed<XopHandleRequest> unregistration;
    unregistration.Handle = kRegisteredHandles[v];
    EXPECT_EQ(RequestOf(calls[0], sizeof unregistration), Bytes(unregistration)) << v;
  }
  EXPECT_EQ(EntryCallCount(), 2u);
  const std::vector<CallbackCall> destroys = RuntimeCalls(kDestroySyncCallback);
  ASSERT_EQ(destroys.size(), 1u);
  EXPECT_EQ(destroys[0].handle, static_cast<HANDLE>(&gpus[0].device));
  // The runtime is given back its own handle, not one of the drivers' registration handles.
  EXPECT_EQ(ReadU32(destroys[0].bytes.data(), 0), kRuntimeSync);
  EXPECT_THAT(RuntimeCalls(kCreateSyncCallback), IsEmpty());
}

TEST_F(XopSession, SyncObjectCreationRollsBackWhenTheSecondDriverFails) {
  ASSERT_NO_FATAL_FAILURE(BindBoth());
  RuntimeMakesSyncObjects();
  ForgetEntryCalls();
  // Entry 2 is the registration. GPU 0's driver has already accepted the object when this failure
  // comes, so there is something to undo on GPU 0 and in the runtime.
  XopDriverState(1)->entryResult[2] = 7;

  XopCreateSyncObjectArgs create = {1, 0, static_cast<XopSyncObjectHandle>(kGarbage), 0};  // a mutex
  // The driver's code reaches the client unchanged, and the garbage in the output field is
  // replaced by null.
  EXPECT_EQ(table.pfnXopCreateSyncObject(context, &create), 7u);

  EXPECT_EQ(create.SyncObject, nullptr);
  EXPECT_EQ(EntryCalls(1, 2).size(), 1u);
  // Only the GPU that registered the object is told to drop it. GPU 1's driver gave no handle, so
  // it must not get an unregistration.
  const std::vector<FakeXopCall> unregistered = EntryCalls(0, 5);
  ASSERT_EQ(unregistered.size(), 1u);
  EXPECT_EQ(peers::FakeXopRequestAs<XopHandleRequest>(unregistered[0]).Handle, kRegisteredHandles[0]);
  EXPECT_THAT(EntryCalls(1, 5), IsEmpty());
  // The runtime's object must be destroyed too; the client received no handle and could not free
  // it later.
  const std::vector<CallbackCall> destroys = RuntimeCalls(kDestroySyncCallback);
  ASSERT_EQ(destroys.size(), 1u);
  EXPECT_EQ(destroys[0].handle, static_cast<HANDLE>(&gpus[0].device));
  EXPECT_EQ(ReadU32(destroys[0].bytes.data(), 0), kRuntimeSync);
}

TEST_F(XopSession, ClosingEverythingUnloadsEveryDriver) {
  ASSERT_NO_FATAL_FAILURE(BindBoth());
  ForgetEntryCalls();
  // Opening and creating devices may already have made driver calls, so the context's end is
  // measured against this count and not against zero.
  const int deviceCalls = VendorState(0)->deviceCalls + VendorState(1)->deviceCalls;

  DestroyContext();
  EXPECT_EQ(EntryCallCount(), 0u);  // nothing tells a driver
  EXPECT_EQ(VendorState(0)->deviceCalls + VendorState(1)->deviceCalls, deviceCalls);
  // Context, devices and adapters go in the reverse order of their making, as each rests on the
  // one made before it.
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
  // The last adapter to close takes both drivers with it, including the one whose own adapter was
  // closed earlier.
  EXPECT_THAT(LoadedVendors(), ElementsAre(false, false, false));
  EXPECT_FALSE(Machine::Loaded(kDefaultDriver));
  EXPECT_FALSE(Machine::Loaded(kAltDriver));
  // Two adapters were opened, yet each driver was loaded once and freed once, so the second open
  // shares the modules of the first.
  for (int v : {0, 1}) {
    EXPECT_EQ(VendorState(v)->attaches, 1) << v;
    EXPECT_EQ(VendorState(v)->detaches, 1) << v;
  }
}

}  // namespace
}  // namespace wine
}  // namespace umdmux
