// The services that make and release XopObjects: create, wrap, share,
// enumerate, and the three releases.
#include <algorithm>

#include "xop_machine.h"

namespace umdmux {
namespace testing_machine {
namespace {

// SetUp gives fake driver v the created handle plus v and the imported handle plus v, so an
// object's Handle tells which GPU's driver answered. A creation on GPU 1 must yield 0xC0FFEF, and
// an import on GPU 0 must yield 0x1A2B3C.
constexpr u64 kCreatedHandle = 0xC0FFEE;
constexpr u64 kImportedHandle = 0x1A2B3C;
// A driver's own failure code, which a creation must hand back unchanged.
constexpr u32 kDriverFailure = 9;
// A non-null pointer put into output fields before a call. A null found there afterwards was
// written by the service, and a value still equal to this one means the slot was left alone.
const auto kGarbage = reinterpret_cast<void*>(0xBAD0BAD0);
const auto kGarbageObject = static_cast<XopObjectHandle>(kGarbage);

XopObject* Out(XopObjectHandle handle) { return ObjectFromHandle(handle); }

// The bytes of a record, to compare whole.
template <typename T>
std::vector<u8> Bytes(const T& record) {
  // Padding is compared along with the fields, so a stray byte between two fields of a request
  // fails the comparison as well.
  const u8* b = reinterpret_cast<const u8*>(&record);
  return std::vector<u8>(b, b + sizeof record);
}
template <typename Request>
std::vector<u8> RequestBytes(const peers::FakeXopCall& call) {
  // The log keeps a request as raw bytes and nothing checks their type: the caller has to name the
  // request type that belongs to the recorded entry.
  return std::vector<u8>(call.request, call.request + sizeof(Request));
}

// Fixture with a context over both GPUs, whose helpers call the services through the queried
// table. Create, Wrap and Share register what they return in made_, so a test that fails halfway
// still gives its objects back. A test that frees an object itself must take it off that list with
// Forget.
class XopObjects : public XopMachine {
 protected:
  void SetUp() override {
    XopMachine::SetUp();
    for (int v = 0; v < 2; ++v) {
      Xop(v)->createHandle = kCreatedHandle + v;
      Xop(v)->importHandle = kImportedHandle + v;
    }
    BindBoth();
  }
  void TearDown() override {
    // Runs before the base's TearDown, because the release services still need the context. The
    // service is picked by Kind, since the wrong one can leave the object alive:
    // pfnXopReleaseObject, for example, does nothing to a Created object. Kind is read from the
    // object itself, so a pointer that was already freed must not be on the list.
    for (XopObject* o : made_) {
      XopReleaseObjectArgs r = {HandleOfObject(o)};
      if (o->Kind == XopObjectKind::Created)
        table.pfnXopDestroyCreatedObject(context, &r);
      else if (o->Kind == XopObjectKind::Enumerated)
        table.pfnXopReleaseEnumeratedObject(context, &r);
      else
        table.pfnXopReleaseObject(context, &r);
    }
    XopMachine::TearDown();
  }
  XopContext* Context() const { return ContextFromHandle(context); }
  void ClearCalls() {
    for (int v = 0; v < 2; ++v) Xop(v)->callCount = 0;
  }
  u32 Calls() const { return Xop(0)->callCount + Xop(1)->callCount; }

  // Objects the test keeps are released at the end.
  XopObject* Keep(XopObject* o) {
    // Null is let through unrecorded, so that the helpers can pass on the result of a failed call
    // without a check of their own.
    if (o) made_.push_back(o);
    return o;
  }
  // Needed after each release that frees the object. Otherwise TearDown would read Kind from freed
  // memory and release the object twice. A pointer that is not on the list changes nothing.
  void Forget(XopObject* o) { made_.erase(std::remove(made_.begin(), made_.end(), o), made_.end()); }

  // The driver's part of a creation: distinct bytes.
  static XopCreateObjectArgs CreateRecord(u32 gpu) {
    XopCreateObjectArgs record;
    // Byte 0 is 5, byte 1 is 6 and so on, so a copy that is shifted or starts at the wrong place
    // shows up in the request.
    for (u32 j = 0; j < kXopDriverDataSize; ++j) record.DriverData[j] = static_cast<u8>(j + 5);
    record.Gpu = gpu;
    record.Object = kGarbageObject;
    return record;
  }
  u32 Create(u32 gpu, XopObject** out) {
    // The record starts with a garbage Object, so the null that the failure tests find in *out was
    // written by the service.
    XopCreateObjectArgs record = CreateRecord(gpu);
    const u32 code = table.pfnXopCreateObject(context, &record);
    *out = Keep(Out(record.Object));
    return code;
  }
  XopObject* Wrap(u32 gpu, u64 handle) {
    XopWrapHandleArgs record = {};
    record.Gpu = gpu;
    record.Handle = handle;
    // EXPECT rather than ASSERT, because a gtest ASSERT returns without a value and cannot stand
    // in a function that returns one. After a failure the helper goes on and returns whatever
    // Object holds.
    EXPECT_EQ(table.pfnXopWrapHandle(context, &record), kXopOk);
    return Keep(Out(record.Object));
  }
  u32 Share(XopObject* source, u32 target, XopObject** out) {
    XopShareObjectArgs record = {target, HandleOfObject(source)};
    const u32 code = table.pfnXopShareObject(context, &record);
    *out = Keep(Out(record.Object));
    return code;
  }
  // Leaves made_ as it is, since whether the object is freed depends on the service and the kind.
  // The caller decides about Forget.
  void Release(PFNXOP_SERVICE_NORESULT service, XopObject* o) {
    XopReleaseObjectArgs record = {HandleOfObject(o)};
    service(context, &record);
  }

 private:
  std::vector<XopObject*> made_;
};

void ExpectObject(const XopObject* o, u32 gpu, u32 origin, u64 handle, XopObjectKind kind) {
  // Keeps the field reads below off a null pointer. The ASSERT leaves only this helper; the
  // calling test carries on.
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->Gpu, gpu);
  EXPECT_EQ(o->OriginGpu, origin);
  EXPECT_EQ(o->Handle, handle);
  EXPECT_EQ(o->Kind, kind);
}

TEST_F(XopObjects, CreateAsksTheNamedGpu) {
  XopObject* o;
  ASSERT_EQ(Create(1, &o), kXopOk);
  ExpectObject(o, 1, 1, kCreatedHandle + 1, XopObjectKind::Created);
  ASSERT_EQ(Xop(1)->callCount, 1u);
  EXPECT_EQ(Xop(0)->callCount, 0u);
  const peers::FakeXopCall& call = Xop(1)->calls[0];
  EXPECT_EQ(call.entry, 6u);
  EXPECT_EQ(call.device, DriverDeviceOf(1));
  // Only DriverData is filled in before the whole request is compared, so the client's Gpu and its
  // garbage Object must not find their way to the driver.
  Zeroed<XopCreateObjectRequest> expected;
  std::memcpy(expected.DriverData, CreateRecord(1).DriverData, kXopDriverDataSize);
  EXPECT_EQ(RequestBytes<XopCreateObjectRequest>(call), Bytes(expected));
}

TEST_F(XopObjects, CreateFailuresLeaveNoObject) {
  XopObject* o;
  // Taken once and compared after the last of the four failures, so an object left behind by one
  // of them shows in the final count.
  const u64 live = host::LiveAllocations();
  EXPECT_EQ(Create(2, &o), kXopBadArgument);
  EXPECT_EQ(o, nullptr);
  EXPECT_EQ(Calls(), 0u);

  // Makes the next allocation fail. That no driver was called shows that memory for the object is
  // taken first, so a driver never creates something the proxy has no object for. The failure is
  // used up here: the Create after it gets as far as the driver without any reset.
  host::FailAllocation(1);
  EXPECT_EQ(Create(0, &o), kXopNoMemory);
  EXPECT_EQ(o, nullptr);
  EXPECT_EQ(Calls(), 0u);

  Xop(0)->entryResult[6] = kDriverFailure;
  EXPECT_EQ(Create(0, &o), kDriverFailure);
  EXPECT_EQ(o, nullptr);

  // The service looks the entry up in the context's table at the time of the call, so clearing it
  // after BindBoth is enough. GPU 1 is used because the driver of GPU 0 is still set to fail.
  Context()->DriverTables[1].Entries[6] = nullptr;
  EXPECT_EQ(Create(1, &o), kXopEntryMissing);
  EXPECT_EQ(o, nullptr);
  EXPECT_EQ(host::LiveAllocations(), live);
}

TEST_F(XopObjects, WrapCallsNoDriver) {
  // The handle needs 40 bits, so a path that cut it to 32 would give 0xCDEF0123 and fail.
  XopObject* o = Wrap(1, 0xABCDEF0123ull);
  ExpectObject(o, 1, 1, 0xABCDEF0123ull, XopObjectKind::Wrapped);
  EXPECT_EQ(Calls(), 0u);

  XopWrapHandleArgs record = {};
  record.Gpu = 2;
  record.Object = kGarbageObject;
  EXPECT_EQ(table.pfnXopWrapHandle(context, &record), kXopBadArgument);
  EXPECT_EQ(record.Object, nullptr);
  record.Gpu = 0;
  // The rejected call before has just set Object to null. Without the garbage put back, the null
  // check below would pass even if the service wrote nothing.
  record.Object = kGarbageObject;
  host::FailAllocation(1);
  EXPECT_EQ(table.pfnXopWrapHandle(context, &record), kXopNoMemory);
  EXPECT_EQ(record.Object, nullptr);
}

// The export query goes to the source's origin GPU: first for the sizes,
// then with buffers of those sizes; the import to the target GPU gets them.
TEST_F(XopObjects, ShareExportsFromTheOriginAndImportsOnTheTarget) {
  // The sizes the first export call answers: 40 bytes of data and 3 list entries. At 4 bytes an
  // entry the list is 12 bytes long, which is the length compared at the end.
  Xop(1)->exportBytes = 40;
  Xop(1)->exportCount = 3;
  Xop(1)->exportFill = 0x5C;
  XopObject* source = Wrap(1, 0x5005);
  const XopObject sourceBefore = *source;
  // Counted once the source exists, so the shared object is the one allocation allowed to remain.
  const u64 live = host::LiveAllocations();
  ClearCalls();

  XopObject* shared;
  ASSERT_EQ(Share(source, 0, &shared), kXopOk);

  ExpectObject(shared, 0, 1, kImportedHandle, XopObjectKind::Shared);
  EXPECT_EQ(host::LiveAllocations(), live + 1);  // the two buffers are gone again
  EXPECT_EQ(std::memcmp(source, &sourceBefore, sizeof *source), 0);
  ASSERT_EQ(Xop(1)->callCount, 2u);
  EXPECT_EQ(Xop(1)->calls[0].entry, 7u);
  EXPECT_EQ(Xop(1)->calls[1].entry, 7u);
  EXPECT_EQ(Xop(1)->calls[0].device, DriverDeviceOf(1));
  // The size query carries the handle and nothing else. Comparing the whole request shows that no
  // buffer or size is passed yet.
  Zeroed<XopExportRequest> expected;
  expected.Handle = 0x5005;
  EXPECT_EQ(RequestBytes<XopExportRequest>(Xop(1)->calls[0]), Bytes(expected));
  const auto fill = peers::FakeXopRequestAs<XopExportRequest>(Xop(1)->calls[1]);
  EXPECT_EQ(fill.Handle, 0x5005u);
  EXPECT_EQ(fill.DataSize, 40u);
  EXPECT_EQ(fill.Count, 3u);
  EXPECT_NE(fill.pData, nullptr);
  EXPECT_NE(fill.pList, nullptr);

  ASSERT_EQ(Xop(0)->callCount, 1u);
  const peers::FakeXopCall& import = Xop(0)->calls[0];
  EXPECT_EQ(import.entry, 8u);
  EXPECT_EQ(import.device, DriverDeviceOf(0));
  Zeroed<XopImportRequest> expectedImport;
  // SourceGpu is the origin, not the target. List and Data must be the very addresses the second
  // export call filled, so the driver's answer reaches the import without another copy.
  expectedImport.SourceGpu = 1;
  expectedImport.Count = 3;
  expectedImport.List = AddressOf(fill.pList);
  expectedImport.Data = AddressOf(fill.pData);
  EXPECT_EQ(RequestBytes<XopImportRequest>(import), Bytes(expectedImport));
  // The buffers were freed before Share returned, so the list is read from what the fake driver
  // kept during the import and not through fill.pList.
  const std::vector<u8> listSeen(Xop(0)->importList, Xop(0)->importList + 12);
  EXPECT_EQ(listSeen, std::vector<u8>(12, 0x5C));
}

TEST_F(XopObjects, ShareOfASharedObjectAsksItsOrigin) {
  XopObject* first;
  // Gives an object whose Gpu is 0 and whose OriginGpu is 1. With the two apart, the next share
  // shows which of them chooses the exporting driver.
  ASSERT_EQ(Share(Wrap(1, 0x5005), 0, &first), kXopOk);  // on GPU 0, from GPU 1
  ClearCalls();

  XopObject* second;
  ASSERT_EQ(Share(first, 0, &second), kXopOk);

  ExpectObject(second, 0, 1, kImportedHandle, XopObjectKind::Shared);
  EXPECT_EQ(peers::FakeXopCallsOf(Xop(1), 7), 2u);
  EXPECT_EQ(peers::FakeXopCallsOf(Xop(0), 7), 0u);
  // The handle exported is the shared object's own, the one its import returned, and not the
  // 0x5005 of the object it was shared from.
  EXPECT_EQ(peers::FakeXopRequestAs<XopExportRequest>(Xop(1)->calls[0]).Handle, kImportedHandle);
}

// The import gets the count its list was made for, whatever the second
// export answer wrote over it.
TEST_F(XopObjects, ShareImportCountIsTheListsOwn) {
  Xop(1)->exportCount = 2;
  // The list was allocated for 2 entries, 8 bytes. If the 1000 written by the second answer were
  // passed on, the importing driver would be told to read far past its end.
  Xop(1)->exportFillCount = 1000;
  XopObject* shared;
  ASSERT_EQ(Share(Wrap(1, 1), 0, &shared), kXopOk);
  EXPECT_EQ(peers::FakeXopRequestAs<XopImportRequest>(*peers::FakeXopLastCallOf(Xop(0), 8)).Count, 2u);
}

// One way for a share from GPU 1 to GPU 0 to fail, with the code expected and the number of export
// and import calls the drivers see before it stops. A missing entry adds no call, because there is
// nothing to call.
struct ShareFailure {
  const char* what;
  u32 sizesResult;  // first export answer
  u32 fillResult;   // second export answer
  u32 importResult;
  int missingEntry;  // cleared from the context: 7 on the origin, 8 on the target
  u32 code;
  u32 exportCalls;
  u32 importCalls;
};

void PrintTo(const ShareFailure& c, std::ostream* os) { *os << c.what; }

class XopShareFailure : public XopObjects, public ::testing::WithParamInterface<ShareFailure> {};

TEST_P(XopShareFailure, GivesItsCodeAndNoObject) {
  const ShareFailure& c = GetParam();
  // Entry 7 serves both export steps, so the fake driver has two settings: entryResult for the
  // size query and exportFillResult for the call that fills the buffers.
  Xop(1)->entryResult[7] = c.sizesResult;
  Xop(1)->exportFillResult = c.fillResult;
  Xop(0)->entryResult[8] = c.importResult;
  Xop(1)->exportBytes = 16;
  Xop(1)->exportCount = 4;
  if (c.missingEntry == 7) Context()->DriverTables[1].Entries[7] = nullptr;
  if (c.missingEntry == 8) Context()->DriverTables[0].Entries[8] = nullptr;
  XopObject* source = Wrap(1, 0x5005);
  const u64 live = host::LiveAllocations();
  ClearCalls();

  XopObject* shared = reinterpret_cast<XopObject*>(kGarbage);
  EXPECT_EQ(Share(source, 0, &shared), c.code);

  EXPECT_EQ(shared, nullptr);
  EXPECT_EQ(host::LiveAllocations(), live);
  EXPECT_EQ(peers::FakeXopCallsOf(Xop(1), 7), c.exportCalls);
  EXPECT_EQ(peers::FakeXopCallsOf(Xop(0), 8), c.importCalls);
}

// A failed size query and a missing export entry both come back as kXopNoMemory, and the driver's
// 5 is lost. The codes of the later steps, 6 from the fill and 8 from the import, are returned as
// they are. A missing import entry is noticed only after both export calls, hence 2 and 0 in its
// row.
INSTANTIATE_TEST_SUITE_P(Cases, XopShareFailure,
                         ::testing::Values(ShareFailure{"size query fails", 5, 0, 0, -1, kXopNoMemory, 1, 0},
                                           ShareFailure{"export entry missing", 0, 0, 0, 7, kXopNoMemory, 0, 0},
                                           ShareFailure{"fill fails", 0, 6, 0, -1, 6, 2, 0},
                                           ShareFailure{"import fails", 0, 0, 8, -1, 8, 2, 1},
                                           ShareFailure{"import entry missing", 0, 0, 0, 8, kXopEntryMissing, 2, 0}));

// The new object, the data buffer and the list: each may fail.
TEST_F(XopObjects, ShareWithoutMemoryGivesOne) {
  Xop(1)->exportBytes = 16;
  Xop(1)->exportCount = 4;
  XopObject* source = Wrap(1, 0x5005);
  const u64 live = host::LiveAllocations();
  // The first allocation comes before the drivers are asked, so n = 1 sees no export call. The
  // buffers can only be allocated once the size query has answered, so n = 2 and n = 3 see exactly
  // one. What was allocated before the failing step must be freed again.
  for (u64 n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    ClearCalls();
    host::FailAllocation(n);
    XopObject* shared;
    EXPECT_EQ(Share(source, 0, &shared), kXopNoMemory);
    EXPECT_EQ(shared, nullptr);
    EXPECT_EQ(host::LiveAllocations(), live);
    EXPECT_EQ(peers::FakeXopCallsOf(Xop(1), 7), n == 1 ? 0u : 1u);
    EXPECT_EQ(Xop(0)->callCount, 0u);
  }
  host::FailAllocation(0);
}

// An export list whose bytes a 32-bit process cannot address (0x40000001
// entries of 4 bytes wrap to 4) is not asked to be filled.
TEST_F(XopObjects, ShareOfAListBeyondTheAddressSpaceIsNoMemory) {
  // On a 64-bit process the list would be a real size of a little over 4 GB, so there is nothing
  // to wrap. On 32 bits an unchecked product would give a 4-byte buffer along with a count of
  // 0x40000001 entries.
  if (!kX86) GTEST_SKIP() << "only a 32-bit process wraps this size";
  Xop(1)->exportBytes = 16;
  Xop(1)->exportCount = 0x40000001u;
  XopObject* source = Wrap(1, 0x5005);
  const u64 live = host::LiveAllocations();
  ClearCalls();
  XopObject* shared;
  EXPECT_EQ(Share(source, 0, &shared), kXopNoMemory);
  EXPECT_EQ(shared, nullptr);
  EXPECT_EQ(host::LiveAllocations(), live);
  EXPECT_EQ(peers::FakeXopCallsOf(Xop(1), 7), 1u);  // the size query only
  EXPECT_EQ(Xop(0)->callCount, 0u);
}

TEST_F(XopObjects, ShareRejectsBadArguments) {
  XopObject* source = Wrap(1, 0x5005);
  XopObject* shared;
  // GPU 2 is the first index past a context of two. Neither this nor the null source gets as far
  // as a driver call.
  EXPECT_EQ(Share(source, 2, &shared), kXopBadArgument);
  EXPECT_EQ(shared, nullptr);
  EXPECT_EQ(Share(nullptr, 0, &shared), kXopBadArgument);
  EXPECT_EQ(shared, nullptr);
  EXPECT_EQ(Calls(), 0u);
}

// An object of the two-GPU context names a GPU (its Gpu or its OriginGpu)
// that a one-GPU context does not have: its release services leave it alone,
// call no driver and free nothing, and it is still released through its own.
TEST_F(XopObjects, ReleasesOfANarrowerContextLeaveTheObject) {
  XopObject* created;
  ASSERT_EQ(Create(1, &created), kXopOk);
  XopObject* wrapped = Wrap(1, 0x5005);
  XopObject* shared;
  ASSERT_EQ(Share(wrapped, 0, &shared), kXopOk);  // on GPU 0, from GPU 1
  XopObject* sharedToGpu1;
  // The two shared objects cover the two checks separately. The narrow context has GPU 0, so
  // `shared`, which is on GPU 0, is held back by its OriginGpu of 1 alone, and this one by its Gpu
  // of 1 alone.
  ASSERT_EQ(Share(Wrap(0, 0x6006), 1, &sharedToGpu1), kXopOk);  // on GPU 1, from GPU 0
  const XopContextHandle narrow = OtherContext({Device(0)});
  ASSERT_NE(narrow, nullptr);
  ClearCalls();
  // Counted after the narrow context was made, so that its own allocations are part of the
  // baseline.
  const u64 live = host::LiveAllocations();
  for (auto service : {table.pfnXopDestroyCreatedObject, table.pfnXopReleaseObject,
                       table.pfnXopReleaseEnumeratedObject}) {
    for (XopObject* o : {created, wrapped, shared, sharedToGpu1}) {
      const XopObject kept = *o;
      XopReleaseObjectArgs record = {HandleOfObject(o)};
      service(narrow, &record);
      EXPECT_EQ(std::memcmp(o, &kept, sizeof kept), 0) << "object of GPU " << kept.Gpu << " from " << kept.OriginGpu;
    }
  }
  EXPECT_EQ(Calls(), 0u);
  EXPECT_EQ(host::LiveAllocations(), live);
  // The four objects are still on the fixture's list and are released through `context` in
  // TearDown.
  XopDestroyContext(narrow);
}

// Enumeration on a GPU: the count in, the driver's number out, one
// Enumerated object per handle.
class XopEnumerate : public XopObjects {
 protected:
  // Describes one call. A short brace list such as {1, 3} sets the GPU and the capacity and leaves
  // the three switches on; the tests of missing pointers turn one off.
  struct Call {
    u32 gpu = 1;
    u32 count = 0;
    bool withCount = true;
    bool withObjects = true;
    bool withDriverArray = true;
  };
  u32 Enumerate(const Call& c) {
    count_ = c.count;
    // Each slot starts as garbage, so the loop after the call can tell the slots the service wrote
    // from those it did not touch, and collect the former in `made`.
    for (XopObjectHandle& p : objects_) p = kGarbageObject;
    XopEnumerateObjectsArgs record = {};
    record.Gpu = c.gpu;
    record.Value = 0x44444444;
    record.Value64 = 0x8888888888888888ull;
    record.pCount = c.withCount ? &count_ : nullptr;
    record.pObjects = c.withObjects ? objects_ : nullptr;
    record.pDriverArray = c.withDriverArray ? driverArray_ : nullptr;
    const u32 code = table.pfnXopEnumerateObjects(context, &record);
    for (XopObjectHandle p : objects_)
      if (p != kGarbageObject) made.push_back(Out(p));
    return code;
  }
  void TearDown() override {
    // The objects join the fixture's list, and the base then releases them by their kind. The flag
    // skips this when the service has already freed what the slots point to.
    if (!freedByRollback_)
      for (XopObject* o : made) Keep(o);
    XopObjects::TearDown();
  }
  void Answer(u32 reported) {
    // The number reported and the handles on offer are set apart from each other, so a test can
    // have the driver claim more handles than the caller has room for.
    Xop(1)->enumReported = reported;
    for (u32 i = 0; i < peers::kFakeXopMaxHandles; ++i) Xop(1)->enumHandles[i] = 0xE000 + i;
  }

  u32 count_ = 0;
  // Room for 8 objects. A test may pass a larger count only when the call has to fail before it
  // writes to a slot.
  XopObjectHandle objects_[8] = {};
  u8 driverArray_[64] = {};
  std::vector<XopObject*> made;
  bool freedByRollback_ = false;
};

TEST_F(XopEnumerate, CountZeroAsksForTheNumberOnly) {
  Answer(5);
  ClearCalls();
  // With a count of 0 the driver's number, 5, is written back to the caller. With a capacity, as
  // in the next test, the count stays what the caller put in.
  EXPECT_EQ(Enumerate({1, 0}), kXopOk);
  EXPECT_EQ(count_, 5u);
  EXPECT_TRUE(made.empty());

  ASSERT_EQ(Xop(1)->callCount, 1u);
  const peers::FakeXopCall& call = Xop(1)->calls[0];
  EXPECT_EQ(call.entry, 13u);
  EXPECT_EQ(call.device, DriverDeviceOf(1));
  const auto seen = peers::FakeXopRequestAs<XopEnumerateRequest>(call);
  Zeroed<XopEnumerateRequest> expected;
  expected.Value = 0x44444444;
  expected.Value64 = 0x8888888888888888ull;
  expected.pCount = seen.pCount;  // the proxy's own count
  expected.pDriverArray = driverArray_;
  EXPECT_EQ(RequestBytes<XopEnumerateRequest>(call), Bytes(expected));
  EXPECT_NE(seen.pCount, nullptr);
  EXPECT_EQ(seen.pHandles, nullptr);  // no handle array
}

TEST_F(XopEnumerate, MakesOneObjectPerReportedHandle) {
  Answer(2);
  EXPECT_EQ(Enumerate({1, 3}), kXopOk);
  EXPECT_EQ(count_, 3u);  // not rewritten
  ASSERT_EQ(made.size(), 2u);
  ExpectObject(Out(objects_[0]), 1, 1, 0xE000, XopObjectKind::Enumerated);
  ExpectObject(Out(objects_[1]), 1, 1, 0xE001, XopObjectKind::Enumerated);
  // Two handles for a room of three: the spare slot is not written at all, not even with null, so
  // a caller cannot take null as the end of the list.
  EXPECT_EQ(objects_[2], kGarbageObject);
  EXPECT_NE(peers::FakeXopRequestAs<XopEnumerateRequest>(Xop(1)->calls[0]).pHandles, nullptr);
}

// A capacity whose handle array would need more bytes than a 32-bit process
// has addresses (0x20000001 handles of 8 bytes wrap to 8) has no array.
TEST_F(XopEnumerate, CapacityBeyondTheAddressSpaceIsNoMemory) {
  if (!kX86) GTEST_SKIP() << "only a 32-bit process wraps this size";
  Answer(2);
  ClearCalls();
  EXPECT_EQ(Enumerate({1, 0x20000001u}), kXopNoMemory);
  // 0x20000001 handles of 8 bytes come to 0x100000008, which is 8 in 32 bits. The size is refused
  // before the driver is called, since it would otherwise be told of room that an 8-byte array
  // does not have.
  EXPECT_EQ(Xop(1)->callCount, 0u);
  EXPECT_TRUE(made.empty());
}

// More handles reported than there was room for counts as the room.
TEST_F(XopEnumerate, OverReportIsCutToTheCapacity) {
  Answer(7);
  // The handle array has two entries, so making objects for the 7 reported would read past its
  // end.
  EXPECT_EQ(Enumerate({1, 2}), kXopOk);
  EXPECT_EQ(count_, 2u);
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(objects_[2], kGarbageObject);
  ExpectObject(Out(objects_[1]), 1, 1, 0xE001, XopObjectKind::Enumerated);
}

TEST_F(XopEnumerate, BadArgumentsGiveTwo) {
  Answer(1);
  EXPECT_EQ(Enumerate({2, 1}), kXopBadArgument);
  Call noCount;
  noCount.withCount = false;
  EXPECT_EQ(Enumerate(noCount), kXopBadArgument);
  Call noObjects;
  // A count other than 0 is what makes the arrays necessary. With the default of 0 this call would
  // succeed, as the last one in this test does.
  noObjects.count = 1;
  noObjects.withObjects = false;
  EXPECT_EQ(Enumerate(noObjects), kXopBadArgument);
  Call noArray;
  noArray.count = 1;
  noArray.withDriverArray = false;
  EXPECT_EQ(Enumerate(noArray), kXopBadArgument);
  // A missing entry 13 is a bad argument too.
  Context()->DriverTables[1].Entries[13] = nullptr;
  EXPECT_EQ(Enumerate({1, 1}), kXopBadArgument);
  EXPECT_EQ(Calls(), 0u);
  EXPECT_TRUE(made.empty());

  // Without a count, the arrays are not needed.
  Call numberOnly;
  // GPU 0, because entry 13 of GPU 1 was cleared just above.
  numberOnly.gpu = 0;
  numberOnly.withObjects = false;
  numberOnly.withDriverArray = false;
  EXPECT_EQ(Enumerate(numberOnly), kXopOk);
}

TEST_F(XopEnumerate, DriverFailureMakesNothing) {
  Answer(2);
  Xop(1)->entryResult[13] = 4;
  const u64 live = host::LiveAllocations();
  // The driver's code is returned unchanged, the caller's count stays 3, and the handle array
  // allocated for the call is freed.
  EXPECT_EQ(Enumerate({1, 3}), 4u);
  EXPECT_EQ(count_, 3u);
  EXPECT_TRUE(made.empty());
  EXPECT_EQ(host::LiveAllocations(), live);
}

// The handle array, or any of the objects: what this call made is freed.
TEST_F(XopEnumerate, NoMemoryGivesOneAndKeepsNothing) {
  Answer(3);
  const u64 live = host::LiveAllocations();
  // Three reported handles need four allocations: the handle array, then one for each object. n =
  // 1 fails before the driver is asked. At n = 4 two objects already exist and have to be freed
  // again.
  for (u64 n = 1; n <= 4; ++n) {
    SCOPED_TRACE(n);
    ClearCalls();
    made.clear();
    host::FailAllocation(n);
    EXPECT_EQ(Enumerate({1, 3}), kXopNoMemory);
    EXPECT_EQ(host::LiveAllocations(), live);
    EXPECT_EQ(Xop(1)->callCount, n == 1 ? 0u : 1u);
  }
  host::FailAllocation(0);
  // The slots may still hold pointers to objects the failed calls have freed, so TearDown must not
  // release them.
  freedByRollback_ = true;
}

// The service is a pointer to a member of the table, not a function, because the cases are built
// before a fixture has queried a table. The test applies it to its own table.
struct ReleaseCase {
  const char* what;
  XopObjectKind kind;
  PFNXOP_SERVICE_NORESULT XopServiceTable::*service;
  int entry;  // the driver entry called; kStays: nothing happens; kFreed: freed without a call
};

// Negative, so that neither can be mistaken for the number of a driver entry.
constexpr int kStays = -1, kFreed = -2;

void PrintTo(const ReleaseCase& c, std::ostream* os) { *os << c.what; }

// Builds on the enumeration fixture because one of the four kinds can only be made by enumerating.
// The plain TEST_F tests of this class have no parameter and must not call GetParam.
class XopRelease : public XopEnumerate, public ::testing::WithParamInterface<ReleaseCase> {
 protected:
  // An object of the kind on GPU 1 (a shared one comes from GPU 0).
  XopObject* Make(XopObjectKind kind) {
    XopObject* o = nullptr;
    switch (kind) {
      case XopObjectKind::Created:
        Create(1, &o);
        break;
      case XopObjectKind::Wrapped:
        o = Wrap(1, 0x77);
        break;
      case XopObjectKind::Shared:
        // The shared object is on GPU 1 and comes from GPU 0, so the test also shows that the
        // release goes to the GPU the object is on and not to its origin.
        Share(Wrap(0, 0x77), 1, &o);
        break;
      case XopObjectKind::Enumerated:
        Answer(1);
        Enumerate({1, 1});
        o = made.back();
        // Moves the object from `made` to the fixture's own list. Forget works on that list alone,
        // and TearDown would otherwise add the object a second time.
        made.clear();
        Keep(o);
        break;
    }
    return o;
  }
};

TEST_P(XopRelease, FollowsTheKind) {
  const ReleaseCase& c = GetParam();
  XopObject* o = Make(c.kind);
  ASSERT_NE(o, nullptr);
  // Read before the release, which may free the object.
  const u64 handle = o->Handle;
  ClearCalls();
  const u64 live = host::LiveAllocations();

  Release(table.*c.service, o);

  EXPECT_EQ(Xop(0)->callCount, 0u);
  if (c.entry == kStays) {
    EXPECT_EQ(host::LiveAllocations(), live);
    EXPECT_EQ(Xop(1)->callCount, 0u);
    return;
  }
  // Comes before the ASSERT further down, which can leave the test early and would then let
  // TearDown release a freed object. The kStays cases return above this line, so their objects
  // remain on the list.
  Forget(o);
  EXPECT_EQ(host::LiveAllocations(), live - 1);
  if (c.entry == kFreed) {
    EXPECT_EQ(Xop(1)->callCount, 0u);
    return;
  }
  ASSERT_EQ(Xop(1)->callCount, 1u);
  const peers::FakeXopCall& call = Xop(1)->calls[0];
  EXPECT_EQ(call.entry, static_cast<u32>(c.entry));
  EXPECT_EQ(call.device, DriverDeviceOf(1));
  Zeroed<XopHandleRequest> expected;
  expected.Handle = handle;
  EXPECT_EQ(RequestBytes<XopHandleRequest>(call), Bytes(expected));
}

constexpr auto kDestroyCreated = &XopServiceTable::pfnXopDestroyCreatedObject;
constexpr auto kReleaseObject = &XopServiceTable::pfnXopReleaseObject;
constexpr auto kReleaseEnumerated = &XopServiceTable::pfnXopReleaseEnumeratedObject;

// Destroy acts on Created objects only, through entry 9. The plain release sends Shared ones to
// entry 10, frees Wrapped ones without a call and leaves the other two kinds alone. The enumerated
// release does not look at the kind: all four go to entry 14 and are freed.
INSTANTIATE_TEST_SUITE_P(
    Kinds, XopRelease,
    ::testing::Values(ReleaseCase{"destroy created", XopObjectKind::Created, kDestroyCreated, 9},
                      ReleaseCase{"destroy wrapped", XopObjectKind::Wrapped, kDestroyCreated, kStays},
                      ReleaseCase{"destroy shared", XopObjectKind::Shared, kDestroyCreated, kStays},
                      ReleaseCase{"destroy enumerated", XopObjectKind::Enumerated, kDestroyCreated, kStays},
                      ReleaseCase{"release shared", XopObjectKind::Shared, kReleaseObject, 10},
                      ReleaseCase{"release wrapped", XopObjectKind::Wrapped, kReleaseObject, kFreed},
                      ReleaseCase{"release created", XopObjectKind::Created, kReleaseObject, kStays},
                      ReleaseCase{"release enumerated", XopObjectKind::Enumerated, kReleaseObject, kStays},
                      ReleaseCase{"enumerated release of enumerated", XopObjectKind::Enumerated, kReleaseEnumerated,
                                  14},
                      ReleaseCase{"enumerated release of created", XopObjectKind::Created, kReleaseEnumerated, 14},
                      ReleaseCase{"enumerated release of wrapped", XopObjectKind::Wrapped, kReleaseEnumerated, 14},
                      ReleaseCase{"enumerated release of shared", XopObjectKind::Shared, kReleaseEnumerated, 14}));

// The drivers' codes are dropped, and a missing entry does not keep the object.
TEST_F(XopRelease, FreesWhateverTheDriverSays) {
  XopObject* a;
  Create(1, &a);
  Xop(1)->entryResult[9] = 5;
  Release(table.pfnXopDestroyCreatedObject, a);
  Forget(a);
  XopObject* b;
  Create(1, &b);
  Context()->DriverTables[1].Entries[9] = nullptr;
  // Counted when the first object is already gone and the second exists, so the difference of one
  // below belongs to the second.
  const u64 live = host::LiveAllocations();
  ClearCalls();
  Release(table.pfnXopDestroyCreatedObject, b);
  Forget(b);
  EXPECT_EQ(host::LiveAllocations(), live - 1);
  EXPECT_EQ(Calls(), 0u);
}

TEST_F(XopRelease, NullDoesNothing) {
  // Each service is given a null object, then a null context, then a null record, and has to
  // return without reaching a driver.
  for (auto service : {kDestroyCreated, kReleaseObject, kReleaseEnumerated}) {
    Release(table.*service, nullptr);
    XopReleaseObjectArgs record = {};
    (table.*service)(nullptr, &record);
    (table.*service)(context, nullptr);
  }
  EXPECT_EQ(Calls(), 0u);
}

}  // namespace
}  // namespace testing_machine
}  // namespace umdmux
