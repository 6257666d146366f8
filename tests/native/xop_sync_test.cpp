// Synchronization objects for several GPUs: made through the runtime of the
// context's first device or attached from the client, registered with each
// GPU's driver, and released again.
#include "xop_machine.h"

namespace umdmux {
namespace testing_machine {
namespace {

// The numbers under which the fake runtime logs its callbacks for making and destroying a
// synchronization object. The tests use them to filter the log and to choose which callback fails.
constexpr u32 kCreateCb = 16, kDestroyCb = 17;
constexpr D3DKMT_HANDLE kRuntimeSync = 0x4242;
// One handle for each GPU, different from each other, so that a handle stored in the wrong slot or
// sent to the wrong driver is noticed.
constexpr u64 kGpuHandles[2] = {0x600, 0x601};
const auto kGarbage = static_cast<XopSyncObjectHandle>(reinterpret_cast<void*>(0xBAD0BAD0));

// The whole request of a recorded call.
template <typename Request>
std::vector<u8> RequestBytes(const peers::FakeXopCall& call) {
  return std::vector<u8>(call.request, call.request + sizeof(Request));
}
template <typename T>
std::vector<u8> Bytes(const T& record) {
  const u8* b = reinterpret_cast<const u8*>(&record);
  return std::vector<u8>(b, b + sizeof record);
}

// Fixture that plays both sides around the proxy: the runtime, through the onCall hook, and the
// two drivers, through the handles they return on registration. Tests look at the two call logs to
// see what the proxy did. Objects a test does not destroy itself go to Keep.
class XopSync : public XopMachine {
 protected:
  void SetUp() override {
    XopMachine::SetUp();
    for (int v = 0; v < 2; ++v) Xop(v)->registerHandle = kGpuHandles[v];
    // The runtime makes its object as asked.
    peers::RuntimeDevices().onCall = [](u32 index, void* record, u8*) {
      // The handle goes into the last four bytes of the 72-byte record, at 68. The log holds the
      // record as it was sent, before this write, which is why the tests expect zeros there.
      if (index == kCreateCb) WriteU32(record, 68, kRuntimeSync);
    };
    BindBoth();
    // Drops callbacks logged during setup, so a test can expect the log to be empty or to hold its
    // own calls only.
    peers::RuntimeDevices().calls.clear();
  }
  void TearDown() override {
    // Objects are destroyed while the context still exists, and the hook is removed afterwards so
    // that it does not stay behind in the shared fake runtime.
    for (XopSyncObject* s : kept_) Destroy(s);
    peers::RuntimeDevices().onCall = nullptr;
    XopMachine::TearDown();
  }
  XopContext* Context() const { return ContextFromHandle(context); }
  void ClearCalls() {
    for (int v = 0; v < 2; ++v) Xop(v)->callCount = 0;
    peers::RuntimeDevices().calls.clear();
  }

  u32 Create(u32 syncType, u32 count, u32 signaled, XopSyncObject** out) {
    // The record is filled by position, and its order is not that of the parameters: the count
    // comes first and the type last. SyncObject starts as garbage, so a null in *out was written
    // by the service.
    XopCreateSyncObjectArgs record = {count, signaled, kGarbage, syncType};
    const u32 code = table.pfnXopCreateSyncObject(context, &record);
    *out = SyncFromHandle(record.SyncObject);
    return code;
  }
  u32 Attach(u32 mask, u32 syncHandle, u32 value, XopSyncObject** out) {
    XopAttachSyncObjectArgs record = {mask, syncHandle, kGarbage, value};
    const u32 code = table.pfnXopAttachSyncObject(context, &record);
    *out = SyncFromHandle(record.SyncObject);
    return code;
  }
  void Destroy(XopSyncObject* s) {
    XopDestroySyncObjectArgs record = {HandleOfSync(s)};
    table.pfnXopDestroySyncObject(context, &record);
  }
  XopSyncObject* Keep(XopSyncObject* s) {
    kept_.push_back(s);
    return s;
  }

  static std::vector<peers::CallbackCall> RuntimeCalls(u32 index) {
    std::vector<peers::CallbackCall> out;
    for (const auto& c : peers::RuntimeDevices().calls)
      if (c.index == index) out.push_back(c);
    return out;
  }
  // The handles the unregistrations of vendor v carried, in order.
  static std::vector<u64> Unregistered(int v) {
    std::vector<u64> out;
    const peers::FakeXopState* s = Xop(v);
    // The second bound keeps the loop inside the log should callCount run past its length.
    for (u32 i = 0; i < s->callCount && i < peers::kFakeXopCallLog; ++i)
      if (s->calls[i].entry == kXopEntryUnregisterSync)
        out.push_back(peers::FakeXopRequestAs<XopHandleRequest>(s->calls[i]).Handle);
    return out;
  }

 private:
  std::vector<XopSyncObject*> kept_;
};

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The client's arguments, then the first three words expected in the runtime's record, at bytes 0,
// 4 and 8.
struct TypeCase {
  u32 syncType, count, signaled;
  u32 type, word4, word8;
};

void PrintTo(const TypeCase& c, std::ostream* os) {
  *os << "type " << c.syncType << " count " << c.count << " signaled " << c.signaled;
}

class XopSyncTypes : public XopSync, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(XopSyncTypes, RuntimeMakesTheObjectAndEveryGpuRegistersIt) {
  const TypeCase& c = GetParam();
  XopSyncObject* s;
  ASSERT_EQ(Create(c.syncType, c.count, c.signaled, &s), kXopOk);
  Keep(s);

  const auto creates = RuntimeCalls(kCreateCb);
  ASSERT_EQ(creates.size(), 1u);
  EXPECT_EQ(creates[0].handle, &runtimeDevices[0]);  // the first device's runtime device, directly
  // The whole record is compared, so apart from the three words each of its 72 bytes must be zero.
  std::vector<u8> expected(72, 0);
  WriteU32(expected.data(), 0, c.type);
  WriteU32(expected.data(), 4, c.word4);
  WriteU32(expected.data(), 8, c.word8);
  EXPECT_EQ(creates[0].bytes, expected);

  EXPECT_EQ(s->SyncHandle, kRuntimeSync);
  EXPECT_EQ(s->Kind, XopSyncKind::Created);
  for (int v = 0; v < 2; ++v) {
    SCOPED_TRACE(v);
    ASSERT_EQ(Xop(v)->callCount, 1u);
    const peers::FakeXopCall& call = Xop(v)->calls[0];
    EXPECT_EQ(call.entry, 2u);
    EXPECT_EQ(call.device, DriverDeviceOf(v));
    Zeroed<XopRegisterSyncRequest> request;
    request.SyncHandle = kRuntimeSync;
    EXPECT_EQ(RequestBytes<XopRegisterSyncRequest>(call), Bytes(request));
    EXPECT_EQ(s->GpuHandles[v], kGpuHandles[v]);
  }
  // Slots without a GPU must stay 0, the value that destruction takes to mean there is nothing to
  // unregister.
  for (u32 i = 2; i < 8; ++i) EXPECT_EQ(s->GpuHandles[i], 0u);
}

// Type 0 depends on the count. A count of 1 gives runtime type 1 with the signaled value, while
// another count gives type 2 with the count and, if signaled, the count again as its start: 4 and
// 1 become 2, 4, 4. Type 1 ignores the count and passes on the signaled value, here 7. Type 2
// remains type 2 even for a count of 1.
INSTANTIATE_TEST_SUITE_P(Types, XopSyncTypes,
                         ::testing::Values(TypeCase{0, 1, 1, 1, 1, 0}, TypeCase{0, 1, 0, 1, 0, 0},
                                           TypeCase{0, 4, 1, 2, 4, 4}, TypeCase{0, 4, 0, 2, 4, 0},
                                           TypeCase{0, 0, 1, 2, 0, 0}, TypeCase{1, 4, 7, 1, 7, 0},
                                           TypeCase{2, 1, 1, 2, 1, 1}, TypeCase{2, 5, 0, 2, 5, 0}));

TEST_F(XopSync, UnknownTypeMakesNothing) {
  XopSyncObject* s;
  const u64 live = host::LiveAllocations();
  // 3 is the first type past the known ones. It is refused before the runtime or a driver hears of
  // it.
  EXPECT_EQ(Create(3, 1, 1, &s), kXopEntryMissing);
  EXPECT_EQ(s, nullptr);
  EXPECT_THAT(peers::RuntimeDevices().calls, IsEmpty());
  EXPECT_EQ(Xop(0)->callCount + Xop(1)->callCount, 0u);
  EXPECT_EQ(host::LiveAllocations(), live);
}

TEST_F(XopSync, RuntimeWithoutAnObjectGivesThree) {
  XopSyncObject* s;
  peers::RuntimeDevices().results[kCreateCb] = E_FAIL;
  EXPECT_EQ(Create(0, 1, 0, &s), kXopEntryMissing);
  EXPECT_EQ(s, nullptr);
  // The callback succeeds again, so the second failure comes from the missing handle alone.
  // Neither case may lead to a destroy call, as there is no runtime object to destroy.
  peers::RuntimeDevices().results[kCreateCb] = S_OK;
  peers::RuntimeDevices().onCall = nullptr;  // success, but no handle
  EXPECT_EQ(Create(0, 1, 0, &s), kXopEntryMissing);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(RuntimeCalls(kCreateCb).size(), 2u);
  EXPECT_THAT(RuntimeCalls(kDestroyCb), IsEmpty());
  EXPECT_EQ(Xop(0)->callCount + Xop(1)->callCount, 0u);
}

struct Rollback {
  const char* what;
  int failingGpu;
  bool missingEntry;  // entry 2 cleared rather than failing
  u32 code;
  // What GPU 0 must be asked to unregister: its own handle if it was registered before the
  // failure, and nothing if it was the one that failed.
  std::vector<u64> unregisteredOnGpu0;
};

void PrintTo(const Rollback& c, std::ostream* os) { *os << c.what; }

class XopSyncRollback : public XopSync, public ::testing::WithParamInterface<Rollback> {
 protected:
  // Called in the test body, since it changes the table of a context that SetUp has to bind first.
  // A cleared entry and a driver that answers 7 are separate paths with different codes.
  void Fail(const Rollback& c) {
    if (c.missingEntry)
      Context()->DriverTables[c.failingGpu].Entries[2] = nullptr;
    else
      Xop(c.failingGpu)->entryResult[2] = 7;
  }
};

TEST_P(XopSyncRollback, CreationUndoesWhatItDid) {
  const Rollback& c = GetParam();
  Fail(c);
  const u64 live = host::LiveAllocations();

  XopSyncObject* s;
  EXPECT_EQ(Create(2, 4, 0, &s), c.code);

  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(host::LiveAllocations(), live);
  EXPECT_EQ(Unregistered(0), c.unregisteredOnGpu0);
  EXPECT_THAT(Unregistered(1), IsEmpty());
  if (c.failingGpu == 0) {
    EXPECT_EQ(Xop(1)->callCount, 0u);  // later GPUs are not called
  }
  const auto destroys = RuntimeCalls(kDestroyCb);
  // The runtime object was made before the drivers were asked, so each failed registration has to
  // destroy it exactly once, through the device that made it.
  ASSERT_EQ(destroys.size(), 1u);
  EXPECT_EQ(destroys[0].handle, &runtimeDevices[0]);
  EXPECT_EQ(ReadU32(destroys[0].bytes.data(), 0), kRuntimeSync);
}

TEST_P(XopSyncRollback, AttachmentNeverTouchesTheRuntime) {
  const Rollback& c = GetParam();
  Fail(c);
  const u64 live = host::LiveAllocations();

  XopSyncObject* s;
  // Mask 3 names both GPUs. The sync handle belongs to the client, so the rollback unregisters
  // what it registered and leaves the runtime out of it.
  EXPECT_EQ(Attach(3, 0x99, 0, &s), c.code);

  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(host::LiveAllocations(), live);
  EXPECT_EQ(Unregistered(0), c.unregisteredOnGpu0);
  EXPECT_EQ(peers::FakeXopCallsOf(Xop(1), 2), c.failingGpu == 1 && !c.missingEntry ? 1u : 0u) << "GPUs after the failing one are not called";
  EXPECT_THAT(peers::RuntimeDevices().calls, IsEmpty());
}

// Registration runs from GPU 0 upwards. When GPU 1 fails, GPU 0 has a registration to undo; when
// GPU 0 fails, there is none. A driver's 7 is returned as it is.
INSTANTIATE_TEST_SUITE_P(
    Cases, XopSyncRollback,
    ::testing::Values(Rollback{"second GPU fails", 1, false, 7, {kGpuHandles[0]}},
                      Rollback{"second GPU lacks the entry", 1, true, kXopEntryMissing, {kGpuHandles[0]}},
                      Rollback{"first GPU fails", 0, false, 7, {}}));

TEST_F(XopSync, NoMemoryGivesOne) {
  XopSyncObject* s;
  host::FailAllocation(1);
  EXPECT_EQ(Create(0, 1, 0, &s), kXopNoMemory);
  EXPECT_EQ(s, nullptr);
  // Set again because the first Create used the failure up. The object's memory comes before any
  // outside call, so nothing has to be undone.
  host::FailAllocation(1);
  EXPECT_EQ(Attach(3, 0x99, 0, &s), kXopNoMemory);
  EXPECT_EQ(s, nullptr);
  EXPECT_THAT(peers::RuntimeDevices().calls, IsEmpty());
  EXPECT_EQ(Xop(0)->callCount + Xop(1)->callCount, 0u);
}

TEST_F(XopSync, DestroyUnregistersAndDestroysTheRuntimeObject) {
  XopSyncObject* s;
  ASSERT_EQ(Create(1, 0, 0, &s), kXopOk);
  // Without this the registrations would still be in the logs, and calls[0] below would be one of
  // them instead of the unregistration.
  ClearCalls();
  const u64 live = host::LiveAllocations();

  Destroy(s);

  EXPECT_EQ(host::LiveAllocations(), live - 1);
  EXPECT_THAT(Unregistered(0), ElementsAre(kGpuHandles[0]));
  EXPECT_THAT(Unregistered(1), ElementsAre(kGpuHandles[1]));
  Zeroed<XopHandleRequest> request;
  request.Handle = kGpuHandles[1];
  EXPECT_EQ(RequestBytes<XopHandleRequest>(Xop(1)->calls[0]), Bytes(request));
  const auto destroys = RuntimeCalls(kDestroyCb);
  ASSERT_EQ(destroys.size(), 1u);
  EXPECT_EQ(destroys[0].handle, &runtimeDevices[0]);
  EXPECT_EQ(ReadU32(destroys[0].bytes.data(), 0), kRuntimeSync);
}

// A GPU whose driver answered handle 0 is not told; a missing entry 5 and
// the codes are no reason to keep the object.
TEST_F(XopSync, DestroyCarriesOnWithoutTheDrivers) {
  // Registration still succeeds, but the slot of GPU 0 then holds 0 and destruction passes over
  // it. With entry 5 missing on GPU 1 and the runtime failing too, the object must still be freed.
  Xop(0)->registerHandle = 0;
  XopSyncObject* s;
  ASSERT_EQ(Create(1, 0, 0, &s), kXopOk);
  Context()->DriverTables[1].Entries[5] = nullptr;
  peers::RuntimeDevices().results[kDestroyCb] = E_FAIL;
  ClearCalls();
  const u64 live = host::LiveAllocations();

  Destroy(s);

  EXPECT_EQ(host::LiveAllocations(), live - 1);
  EXPECT_EQ(Xop(0)->callCount + Xop(1)->callCount, 0u);
  EXPECT_EQ(RuntimeCalls(kDestroyCb).size(), 1u);
}

TEST_F(XopSync, AttachRegistersOnlyTheMaskedGpus) {
  XopSyncObject* s;
  // Mask 2 has only bit 1 set, which stands for GPU 1. The value 0x1234 must reach its driver in
  // the registration request.
  ASSERT_EQ(Attach(2, 0x99, 0x1234, &s), kXopOk);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Kind, XopSyncKind::Attached);
  EXPECT_EQ(s->SyncHandle, 0x99u);
  EXPECT_EQ(s->GpuHandles[0], 0u);
  EXPECT_EQ(s->GpuHandles[1], kGpuHandles[1]);
  EXPECT_EQ(Xop(0)->callCount, 0u);
  ASSERT_EQ(Xop(1)->callCount, 1u);
  Zeroed<XopRegisterSyncRequest> request;
  request.SyncHandle = 0x99;
  request.Value = 0x1234;
  EXPECT_EQ(RequestBytes<XopRegisterSyncRequest>(Xop(1)->calls[0]), Bytes(request));
  ClearCalls();

  Destroy(s);

  EXPECT_THAT(Unregistered(1), ElementsAre(kGpuHandles[1]));
  EXPECT_EQ(Xop(0)->callCount, 0u);
  // An attached object's handle was made elsewhere, so destroying the object ends the
  // registrations but makes no runtime call.
  EXPECT_THAT(peers::RuntimeDevices().calls, IsEmpty());
}

TEST_F(XopSync, AttachWithNoGpuInTheMaskRegistersNowhere) {
  // 4 is bit 2 and 0xFFFFFFFC is bits 2 to 31, none of which names a GPU of this context. Such
  // bits are ignored rather than refused: the call succeeds and gives an object with no
  // registrations.
  for (u32 mask : {0u, 4u, 0xFFFFFFFCu}) {
    SCOPED_TRACE(mask);
    XopSyncObject* s;
    ASSERT_EQ(Attach(mask, 0x99, 0, &s), kXopOk);
    ASSERT_NE(s, nullptr);
    Keep(s);
    for (u32 i = 0; i < 8; ++i) EXPECT_EQ(s->GpuHandles[i], 0u);
  }
  EXPECT_EQ(Xop(0)->callCount + Xop(1)->callCount, 0u);
}

TEST_F(XopSync, WithoutAContextNothingHappens) {
  XopCreateSyncObjectArgs create = {};
  create.SyncObject = kGarbage;
  EXPECT_EQ(table.pfnXopCreateSyncObject(nullptr, &create), kXopBadArgument);
  // The output is set to null even when the context is missing, so a client that ignores the code
  // does not go on with the garbage.
  EXPECT_EQ(create.SyncObject, nullptr);
  XopAttachSyncObjectArgs attach = {};
  attach.SyncObject = kGarbage;
  EXPECT_EQ(table.pfnXopAttachSyncObject(nullptr, &attach), kXopBadArgument);
  EXPECT_EQ(attach.SyncObject, nullptr);
  EXPECT_EQ(table.pfnXopCreateSyncObject(context, nullptr), kXopBadArgument);
  table.pfnXopDestroySyncObject(context, nullptr);
  XopDestroySyncObjectArgs nothing = {};
  table.pfnXopDestroySyncObject(context, &nothing);
  EXPECT_THAT(peers::RuntimeDevices().calls, IsEmpty());
  EXPECT_EQ(Xop(0)->callCount + Xop(1)->callCount, 0u);

  // A live object named without a context stays the client's, untouched.
  XopSyncObject* live;
  ASSERT_EQ(Create(0, 1, 0, &live), kXopOk);
  // The destroy call below must have no effect, so the object is still alive at the end and
  // TearDown destroys it with the real context.
  Keep(live);
  ClearCalls();
  const XopSyncObject before = *live;
  XopDestroySyncObjectArgs orphan = {HandleOfSync(live)};
  table.pfnXopDestroySyncObject(nullptr, &orphan);
  EXPECT_EQ(std::memcmp(live, &before, sizeof before), 0);
  EXPECT_THAT(peers::RuntimeDevices().calls, IsEmpty());
  EXPECT_EQ(Xop(0)->callCount + Xop(1)->callCount, 0u);
}

}  // namespace
}  // namespace testing_machine
}  // namespace umdmux
