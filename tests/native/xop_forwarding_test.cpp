// The plain forwards of the service table: which GPU and driver entry each
// reaches, the exact request it sends and what comes back.
#include "xop_machine.h"

namespace umdmux {
namespace testing_machine {
namespace {

using peers::xop::At;
using peers::xop::CopyField;
using peers::xop::FieldMap;
using peers::xop::GpuFrom;
using peers::xop::RequestBytes;
using ForwardCase = peers::xop::Forward;

// Every request record of the vendor contract is exactly as long as its
// row, on x64 and on x86: a record made too short faults at the fake
// driver's write of the row's last byte, one made too long fails here.
template <u32 Entry, typename Record>
constexpr bool kSizedAsItsRow = RequestBytes(Entry) != 0 && sizeof(Record) == RequestBytes(Entry);
static_assert(kSizedAsItsRow<0, XopEntry0Request>, "entry 0");
static_assert(kSizedAsItsRow<1, XopEntry1Request>, "entry 1");
static_assert(kSizedAsItsRow<2, XopRegisterSyncRequest>, "entry 2");
static_assert(kSizedAsItsRow<3, XopSyncValueRequest> && kSizedAsItsRow<4, XopSyncValueRequest>, "entries 3, 4");
static_assert(kSizedAsItsRow<5, XopHandleRequest> && kSizedAsItsRow<9, XopHandleRequest> &&
                  kSizedAsItsRow<10, XopHandleRequest> && kSizedAsItsRow<14, XopHandleRequest>,
              "entries 5, 9, 10, 14");
static_assert(kSizedAsItsRow<6, XopCreateObjectRequest>, "entry 6");
static_assert(kSizedAsItsRow<7, XopExportRequest>, "entry 7");
static_assert(kSizedAsItsRow<8, XopImportRequest>, "entry 8");
static_assert(kSizedAsItsRow<11, XopPairRequest>, "entry 11");
static_assert(kSizedAsItsRow<12, XopEntry12Request>, "entry 12");
static_assert(kSizedAsItsRow<13, XopEnumerateRequest>, "entry 13");
static_assert(kSizedAsItsRow<15, XopEntry15Request>, "entry 15");
static_assert(kSizedAsItsRow<16, XopEntry16Request>, "entry 16");
static_assert(kSizedAsItsRow<17, XopValueRequest> && kSizedAsItsRow<18, XopValueRequest>, "entries 17, 18");
static_assert(kSizedAsItsRow<19, XopEntry19Request>, "entry 19");
static_assert(kSizedAsItsRow<20, XopEntry20Request>, "entry 20");
static_assert(kSizedAsItsRow<21, XopEntry21Request>, "entry 21");
static_assert(kSizedAsItsRow<62, XopEntry62Request>, "entry 62");
static_assert(kSizedAsItsRow<63, XopEntry63Request>, "entry 63");
static_assert(sizeof(XopInitRequest) == peers::xop::kInitRequestBytes, "the init request");

// The three kinds of handle have distinct values, and the sync handles also differ per GPU, so a
// request that carries the wrong object's handle or the wrong GPU's handle cannot compare equal.
constexpr u64 kWrappedHandle = 0x0B1EC7;
constexpr u64 kSharedHandle = 0x5AED;
constexpr u64 kSyncHandles[2] = {0x5100, 0x5101};
constexpr u8 kReplyPattern = 0x62;  // differs from every record byte in its low two bits
constexpr u32 kDriverFailure = 0x77;

// A bound two-GPU context with a wrapped object on GPU 1, an object shared
// from it to GPU 0 (so its Gpu and OriginGpu differ) and a sync object
// registered on both GPUs.
class XopForwarding : public XopMachine {
 protected:
  // Sets the handles the fake drivers will answer with before the calls that ask for them, then
  // makes the objects in dependency order: the share needs the wrapped object as its source. Each
  // test calls it first, since TearDown skips the releases while there is no context.
  void Bind() {
    Xop(0)->registerHandle = kSyncHandles[0];
    Xop(1)->registerHandle = kSyncHandles[1];
    Xop(0)->importHandle = kSharedHandle;
    BindBoth();
    u8 wrap[24] = {};
    // The records are written by raw offset. Here the GPU index is at 0, the handle at 8, and the
    // service puts the new object at 16.
    WriteU32(wrap, 0, 1);
    WriteU64(wrap, 8, kWrappedHandle);
    ASSERT_EQ(table.pfnXopWrapHandle(context, wrap), kXopOk);
    wrapped = ReadPointer<XopObject>(wrap, 16);
    // The target GPU at offset 0 stays zero, which means GPU 0. The object field is used both
    // ways: it carries the source in and the new shared object out.
    u8 share[16] = {};
    WritePointer(share, At(8, 4), wrapped);
    ASSERT_EQ(table.pfnXopShareObject(context, share), kXopOk);
    shared = ReadPointer<XopObject>(share, At(8, 4));
    // The first word is a mask with one bit per GPU: 3 has bits 0 and 1 set, so both GPUs register
    // the object.
    u8 attach[24] = {3, 0, 0, 0, 9, 0, 0, 0};
    ASSERT_EQ(table.pfnXopAttachSyncObject(context, attach), kXopOk);
    sync = ReadPointer<XopSyncObject>(attach, 8);
    // The setup itself reaches the drivers, for instance with the import of the share. The counts
    // restart here so that tests can expect exact numbers.
    for (int v = 0; v < 2; ++v) Xop(v)->callCount = 0;
  }

  // The releases need a live context, so they run before the base TearDown destroys it.
  void TearDown() override {
    if (context) {
      WritePointer(release_, 0, shared);
      table.pfnXopReleaseObject(context, release_);
      WritePointer(release_, 0, wrapped);
      table.pfnXopReleaseObject(context, release_);
      WritePointer(release_, 0, sync);
      table.pfnXopDestroySyncObject(context, release_);
    }
    XopMachine::TearDown();
  }

  // The client's record for a case: distinct bytes, with the GPU chosen.
  std::vector<u8> Record(const ForwardCase& c, u32 gpu) const {
    std::vector<u8> r(c.recordBytes);
    // Byte j is 0x31 + 7 * j cut to 8 bits: 0x31, 0x38, 0x3F and so on. Because 7 is odd, a value
    // repeats only after 256 bytes, so a field copied from a wrong offset shows.
    for (std::size_t j = 0; j < r.size(); ++j) r[j] = static_cast<u8>(0x31 + 7 * j);
    // Every bit of a masked field is set, so that a wrong mask shows.
    for (const FieldMap& f : c.in)
      if (f.mask) WriteU32(r.data(), f.from, 0xFFFFFFFF);
    // Written after the pattern and the masked fields, so that the chosen GPU or object is what
    // the service finds at its offset.
    switch (c.gpuFrom) {
      case GpuFrom::kZero:
        break;
      case GpuFrom::kIndex:
        WriteU32(r.data(), c.at, gpu);
        break;
      // The same object serves both cases. It lives on GPU 0 and comes from GPU 1, so a forward
      // that mixes up the two GPU fields reaches the wrong driver.
      case GpuFrom::kObject:
      case GpuFrom::kOrigin:
        WritePointer(r.data(), c.at, shared);
        break;
      case GpuFrom::kSync:
        // A sync forward takes both: the GPU index at the case's offset and the object pointer at
        // fixed offset 8.
        WriteU32(r.data(), c.at, gpu);
        WritePointer(r.data(), 8, sync);
        break;
    }
    return r;
  }

  // The GPU a case reaches with Record(c, 1): the shared object lives on
  // GPU 0 and comes from GPU 1.
  static u32 TargetGpu(const ForwardCase& c) {
    // The default covers kIndex and kSync, where the record names GPU 1, and kOrigin, where the
    // shared object's origin is GPU 1.
    switch (c.gpuFrom) {
      case GpuFrom::kZero:
      case GpuFrom::kObject:
        return 0;
      default:
        return 1;
    }
  }

  // Starts from zeros, so any request byte that no field map or handle covers is expected to be
  // zero. The object's handle goes to offset 0 after the mapped fields. For an object it is the
  // shared object's own handle, even when the request goes to the origin GPU; for a sync object it
  // is the one registered on GPU 1, the GPU that Record(c, 1) names.
  std::vector<u8> ExpectedRequest(const ForwardCase& c, const std::vector<u8>& record) const {
    std::vector<u8> q(peers::kFakeXopMaxRequest, 0);
    for (const FieldMap& f : c.in) CopyField(record.data(), q.data(), f);
    if (c.gpuFrom == GpuFrom::kObject || c.gpuFrom == GpuFrom::kOrigin) WriteU64(q.data(), 0, kSharedHandle);
    if (c.gpuFrom == GpuFrom::kSync) WriteU64(q.data(), 0, kSyncHandles[1]);
    return q;
  }

  // Reads the service pointer out of the table as if the table were an array of pointers: slot 6
  // is at byte 48 on x64 and at byte 24 on x86. A service without a result is reported as kXopOk,
  // so callers can compare one code for both kinds. The context member is read at the time of the
  // call, which lets a test swap it for null.
  u32 Call(const ForwardCase& c, std::vector<u8>& record) {
    void* slot;
    std::memcpy(&slot, reinterpret_cast<const u8*>(&table) + sizeof slot * c.slot, sizeof slot);
    if (c.returnsCode) return reinterpret_cast<PFNXOP_SERVICE>(slot)(context, record.data());
    reinterpret_cast<PFNXOP_SERVICE_NORESULT>(slot)(context, record.data());
    return kXopOk;
  }

  XopObject* wrapped = nullptr;
  XopObject* shared = nullptr;
  XopSyncObject* sync = nullptr;

 private:
  u8 release_[8] = {};
};

// Each test of this class runs once per row of peers::xop::Forwards().
class XopForward : public XopForwarding, public ::testing::WithParamInterface<ForwardCase> {};

TEST_P(XopForward, SendsExactlyTheAgreedRequest) {
  const ForwardCase& c = GetParam();
  Bind();
  const u32 target = TargetGpu(c);
  Xop(target)->replyPattern[c.entry] = kReplyPattern;
  std::vector<u8> record = Record(c, 1);
  // The call may write reply fields into the record, so the expected request and the expected
  // record are both worked out from this copy.
  const std::vector<u8> before = record;

  EXPECT_EQ(Call(c, record), kXopOk);

  const peers::FakeXopState* s = Xop(target);
  ASSERT_EQ(s->callCount, 1u);
  // With two GPUs, 1 - target is the other one, which must not be reached at all.
  EXPECT_EQ(Xop(1 - target)->callCount, 0u);
  EXPECT_EQ(s->calls[0].entry, c.entry);
  EXPECT_EQ(s->calls[0].device, DriverDeviceOf(target));
  const std::vector<u8> expected = ExpectedRequest(c, before);
  // Only the bytes that belong to this entry's request are compared; the expected buffer has the
  // size of the largest request.
  EXPECT_EQ(std::vector<u8>(s->calls[0].request, s->calls[0].request + RequestBytes(c.entry)),
            std::vector<u8>(expected.begin(), expected.begin() + RequestBytes(c.entry)));

  // Only the agreed fields come back; the reply bytes are pattern + offset.
  std::vector<u8> reply(RequestBytes(c.entry));
  for (u32 j = 0; j < RequestBytes(c.entry); ++j) reply[j] = static_cast<u8>(kReplyPattern + j);
  // Begins as the client's own record and takes over just the mapped reply fields, so a write to
  // any other byte of the record fails the comparison.
  std::vector<u8> expectedRecord = before;
  for (const FieldMap& f : c.out) CopyField(reply.data(), expectedRecord.data(), f);
  EXPECT_EQ(record, expectedRecord);
}

// The reply pattern is armed together with the failure, and the record must still equal its
// earlier copy. A service with a result hands on the driver's 0x77 unchanged; one without a result
// has only the untouched record to show.
TEST_P(XopForward, DriverCodePassesAndNothingComesBack) {
  const ForwardCase& c = GetParam();
  Bind();
  const u32 target = TargetGpu(c);
  Xop(target)->replyPattern[c.entry] = kReplyPattern;
  Xop(target)->entryResult[c.entry] = kDriverFailure;
  std::vector<u8> record = Record(c, 1);
  const std::vector<u8> before = record;

  EXPECT_EQ(Call(c, record), c.returnsCode ? kDriverFailure : kXopOk);

  EXPECT_EQ(Xop(target)->callCount, 1u);
  EXPECT_EQ(record, before);
}

// The entry is cleared on the target GPU alone. A forward must then neither fall back to the other
// GPU's driver nor touch the record.
TEST_P(XopForward, MissingEntryCallsNothing) {
  const ForwardCase& c = GetParam();
  Bind();
  // Entries 0 to 12 are mandatory at binding; a driver can still clear
  // its table afterwards.
  ContextFromHandle(context)->DriverTables[TargetGpu(c)].Entries[c.entry] = nullptr;
  std::vector<u8> record = Record(c, 1);
  const std::vector<u8> before = record;

  EXPECT_EQ(Call(c, record), c.returnsCode ? kXopEntryMissing : kXopOk);

  EXPECT_EQ(Xop(0)->callCount + Xop(1)->callCount, 0u);
  EXPECT_EQ(record, before);
}

// The forwards that choose their GPU from the record.
class XopForwardChoosing : public XopForward {};

TEST_P(XopForwardChoosing, BadGpuOrObjectIsABadArgument) {
  const ForwardCase& c = GetParam();
  Bind();
  std::vector<std::vector<u8>> bad;
  // With two GPUs, index 2 is the first one out of range, and 0xFFFFFFFF is the largest value,
  // which a signed comparison would take for -1.
  if (c.gpuFrom == GpuFrom::kIndex || c.gpuFrom == GpuFrom::kSync) {
    bad.push_back(Record(c, 2));
    bad.push_back(Record(c, 0xFFFFFFFF));
  }
  // Object and origin cases have only the pointer to spoil. Sync cases get this third record too,
  // with a valid GPU and a null object.
  if (c.gpuFrom != GpuFrom::kIndex) {
    std::vector<u8> r = Record(c, 1);
    WritePointer(r.data(), c.gpuFrom == GpuFrom::kSync ? 8 : c.at, nullptr);
    bad.push_back(r);
  }
  for (std::vector<u8>& record : bad) {
    const std::vector<u8> before = record;
    EXPECT_EQ(Call(c, record), c.returnsCode ? kXopBadArgument : kXopOk);
    EXPECT_EQ(record, before);
  }
  EXPECT_EQ(Xop(0)->callCount + Xop(1)->callCount, 0u);
}

// An object made through a two-GPU context names a GPU a one-GPU context
// does not have, in its Gpu, its OriginGpu or both: there it is a bad
// argument, and the object stays as it was.
class XopForwardFromObject : public XopForward {};

TEST_P(XopForwardFromObject, ObjectOfAWiderContextIsABadArgument) {
  const ForwardCase& c = GetParam();
  Bind();
  u8 wrap[24] = {};  // on GPU 0, then shared to GPU 1
  WriteU64(wrap, 8, kWrappedHandle);
  ASSERT_EQ(table.pfnXopWrapHandle(context, wrap), kXopOk);
  XopObject* const wrappedOnGpu0 = ReadPointer<XopObject>(wrap, 16);
  u8 share[16] = {1};
  WritePointer(share, At(8, 4), wrappedOnGpu0);
  ASSERT_EQ(table.pfnXopShareObject(context, share), kXopOk);
  XopObject* const sharedToGpu1 = ReadPointer<XopObject>(share, At(8, 4));
  const XopContextHandle narrow = OtherContext({Device(0)});
  ASSERT_NE(narrow, nullptr);
  for (int v = 0; v < 2; ++v) Xop(v)->callCount = 0;
  for (XopObject* object : {wrapped, shared, sharedToGpu1}) {
    const XopObject kept = *object;
    std::vector<u8> record = Record(c, 1);
    WritePointer(record.data(), c.at, object);
    const std::vector<u8> before = record;
    XopContextHandle bound = context;
    context = narrow;
    EXPECT_EQ(Call(c, record), c.returnsCode ? kXopBadArgument : kXopOk) << object->Gpu;
    context = bound;
    EXPECT_EQ(record, before);
    EXPECT_EQ(std::memcmp(object, &kept, sizeof kept), 0);
  }
  EXPECT_EQ(Xop(0)->callCount + Xop(1)->callCount, 0u);
  XopDestroyContext(narrow);
  for (XopObject* made : {sharedToGpu1, wrappedOnGpu0}) {
    u8 release[8] = {};
    WritePointer(release, 0, made);
    table.pfnXopReleaseObject(context, release);
  }
}

class XopForwardRequiring : public XopForward {};

// c.required is the offset of a 64-bit value that must not be zero. The code is compared without
// looking at returnsCode, so a row that sets required has to name a service with a result.
TEST_P(XopForwardRequiring, RequiredValueMustBeSet) {
  const ForwardCase& c = GetParam();
  Bind();
  std::vector<u8> record = Record(c, 1);
  WriteU64(record.data(), c.required, 0);
  EXPECT_EQ(Call(c, record), kXopBadArgument);
  EXPECT_EQ(Xop(0)->callCount + Xop(1)->callCount, 0u);
}

TEST_P(XopForward, NoContextOrRecordIsABadArgument) {
  const ForwardCase& c = GetParam();
  Bind();
  std::vector<u8> record = Record(c, 1);
  // Call passes the context member, so it is nulled for the first half. It has to be restored for
  // the null record call and for TearDown, which would otherwise skip its releases.
  XopContextHandle bound = context;
  context = nullptr;
  EXPECT_EQ(Call(c, record), c.returnsCode ? kXopBadArgument : kXopOk);
  context = bound;
  void* slot;
  std::memcpy(&slot, reinterpret_cast<const u8*>(&table) + sizeof slot * c.slot, sizeof slot);
  if (c.returnsCode)
    EXPECT_EQ(reinterpret_cast<PFNXOP_SERVICE>(slot)(context, nullptr), kXopBadArgument);
  else
    reinterpret_cast<PFNXOP_SERVICE_NORESULT>(slot)(context, nullptr);
  EXPECT_EQ(Xop(0)->callCount + Xop(1)->callCount, 0u);
}

// Selects the rows that keep accepts. The qualified call inside the loop names the full list, not
// this template.
template <typename Keep>
std::vector<ForwardCase> Forwards(Keep keep) {
  std::vector<ForwardCase> out;
  for (const ForwardCase& c : peers::xop::Forwards())
    if (keep(c)) out.push_back(c);
  return out;
}

INSTANTIATE_TEST_SUITE_P(Slots, XopForward, ::testing::ValuesIn(peers::xop::Forwards()));
INSTANTIATE_TEST_SUITE_P(Slots, XopForwardChoosing, ::testing::ValuesIn(Forwards([](const ForwardCase& c) {
                           return c.gpuFrom != GpuFrom::kZero;
                         })));
INSTANTIATE_TEST_SUITE_P(Slots, XopForwardFromObject, ::testing::ValuesIn(Forwards([](const ForwardCase& c) {
                           return c.gpuFrom == GpuFrom::kObject || c.gpuFrom == GpuFrom::kOrigin;
                         })));
INSTANTIATE_TEST_SUITE_P(Slots, XopForwardRequiring,
                         ::testing::ValuesIn(Forwards([](const ForwardCase& c) { return c.required >= 0; })));

// Slot 6 for a GPU on which the object is not registered passes handle 0.
TEST_F(XopForwarding, SyncForwardOnAnUnregisteredGpuPassesZero) {
  Bind();
  u8 attach[24] = {2, 0, 0, 0, 9, 0, 0, 0};  // GPU 1 only
  ASSERT_EQ(table.pfnXopAttachSyncObject(context, attach), kXopOk);
  auto* gpu1Only = ReadPointer<XopSyncObject>(attach, 8);
  // GPU 0 in the first word, the value 0x42 at offset 4 and the sync object at offset 8. In the
  // request the handle comes first and the value moves to offset 8.
  u8 record[16] = {0, 0, 0, 0, 0x42, 0, 0, 0};
  WritePointer(record, 8, gpu1Only);

  EXPECT_EQ(table.pfnXopSyncForward3(context, record), kXopOk);

  // Found by entry number, not as the first call, because the attach above ran after Bind had
  // cleared the counts.
  const peers::FakeXopCall* call = peers::FakeXopLastCallOf(Xop(0), 3);
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(ReadU64(call->request, 0), 0u);
  EXPECT_EQ(ReadU32(call->request, 8), 0x42u);
  // This object belongs to the test, not to the fixture, so TearDown would not destroy it.
  u8 destroy[8];
  WritePointer(destroy, 0, gpu1Only);
  table.pfnXopDestroySyncObject(context, destroy);
}

// Slot 13: a pair of objects, an optional sync object and an optional third
// object named by flag bit 0. The client's offsets on x64 and on x86.
constexpr u32 kPairBytes = At(128, 104);
constexpr u32 kPairFirst = 0;
// A pointer takes 4 bytes on x86, so the fields after it move up: this value follows the first
// pointer at 8 or at 4.
constexpr u32 kPairFirstValue = At(8, 4);
constexpr u32 kPairFirstValue64 = At(16, 8);
constexpr u32 kPairSecond = At(24, 16);
constexpr u32 kPairSecondValue = At(32, 20);
constexpr u32 kPairSecondValue64 = At(40, 24);
constexpr u32 kPairSync = At(48, 32);
constexpr u32 kPairFlags = At(56, 36);
constexpr u32 kPairExtraValue = At(60, 40);
constexpr u32 kPairValue = At(64, 44);
// The last field: 120 + 8 on x64 and 100 + 4 on x86 give the record sizes 128 and 104.
constexpr u32 kPairExtra = At(120, 100);

// withExtra only fills the pointer in the record; bit 0 of flags decides whether the service reads
// it. The code is the expected result.
struct PairCase {
  const char* what;
  u32 flags;
  bool withSync;
  bool withExtra;
  u32 code;
};

void PrintTo(const PairCase& c, std::ostream* os) { *os << c.what; }

class XopPairForward : public XopForwarding, public ::testing::WithParamInterface<PairCase> {};

TEST_P(XopPairForward, BuildsTheRequestOfTheFirstObjectsGpu) {
  const PairCase& c = GetParam();
  Bind();
  u8 record[kPairBytes];
  // The fields without a write of their own keep this pattern, so a value that should not be
  // passed on is nonzero and shows up in the request.
  for (u32 j = 0; j < sizeof record; ++j) record[j] = static_cast<u8>(0x31 + 7 * j);
  WritePointer(record, kPairFirst, wrapped);  // GPU 1
  WritePointer(record, kPairSecond, shared);  // GPU 0, from GPU 1
  WritePointer(record, kPairSync, c.withSync ? sync : nullptr);
  WriteU32(record, kPairFlags, c.flags);
  WritePointer(record, kPairExtra, c.withExtra ? shared : nullptr);

  EXPECT_EQ(table.pfnXopPairForward11(context, record), c.code);
  // A refused pair must be refused before any driver is called.
  if (c.code != kXopOk) {
    EXPECT_EQ(Xop(0)->callCount + Xop(1)->callCount, 0u);
    return;
  }
  ASSERT_EQ(Xop(1)->callCount, 1u);
  EXPECT_EQ(Xop(0)->callCount, 0u);
  const peers::FakeXopCall& call = Xop(1)->calls[0];
  EXPECT_EQ(call.entry, 11u);
  EXPECT_EQ(call.device, DriverDeviceOf(1));
  std::vector<u8> expected(256, 0);
  WriteU64(expected.data(), 0, kWrappedHandle);
  WriteU32(expected.data(), 8, ReadU32(record, kPairFirstValue));
  WriteU64(expected.data(), 16, ReadU64(record, kPairFirstValue64));
  // The shared object's own GPU is 0, so a request built from that field instead of the origin
  // would hold 0 here.
  WriteU32(expected.data(), 24, 1);  // the second object's origin
  WriteU64(expected.data(), 32, kSharedHandle);
  WriteU32(expected.data(), 40, ReadU32(record, kPairSecondValue));
  WriteU64(expected.data(), 48, ReadU64(record, kPairSecondValue64));
  WriteU64(expected.data(), 56, c.withSync ? kSyncHandles[1] : 0);
  // Two flag bits pass: 0xFFFFFFFE becomes 2 and 0xFFFFFFFF becomes 3.
  WriteU32(expected.data(), 64, c.flags & 3);
  WriteU32(expected.data(), 72, ReadU32(record, kPairValue));
  // With bit 0 clear, offsets 68 and 128 stay zero although the record holds pattern bytes in the
  // extra value.
  if (c.flags & 1) {
    WriteU32(expected.data(), 68, ReadU32(record, kPairExtraValue));
    WriteU64(expected.data(), 128, kSharedHandle);
  }
  EXPECT_EQ(std::vector<u8>(call.request, call.request + 256), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, XopPairForward,
    ::testing::Values(PairCase{"plain", 0, false, false, kXopOk}, PairCase{"with sync object", 0, true, false, kXopOk},
                      PairCase{"extra object", 1, true, true, kXopOk},
                      PairCase{"extra flag without the object", 1, false, false, kXopBadArgument},
                      PairCase{"bit 1 only passes, no extra read", 0xFFFFFFFE, false, false, kXopOk},
                      PairCase{"all bits", 0xFFFFFFFF, false, true, kXopOk}));

TEST_F(XopForwarding, PairNeedsBothObjectsAndTheEntry) {
  Bind();
  u8 record[kPairBytes] = {};
  WritePointer(record, kPairSecond, shared);
  EXPECT_EQ(table.pfnXopPairForward11(context, record), kXopBadArgument);
  // Now the first object is set and the second is null, the reverse of the call above.
  WritePointer(record, kPairFirst, wrapped);
  WritePointer(record, kPairSecond, nullptr);
  EXPECT_EQ(table.pfnXopPairForward11(context, record), kXopBadArgument);
  EXPECT_EQ(table.pfnXopPairForward11(nullptr, record), kXopBadArgument);
  EXPECT_EQ(Xop(0)->callCount + Xop(1)->callCount, 0u);

  // The entry is taken from the first object's GPU.
  WritePointer(record, kPairSecond, shared);
  // GPU 1 loses entry 11 and GPU 0 keeps it. The wrapped object on GPU 1 then fails as the first
  // of the pair, while the shared object on GPU 0 succeeds with the same context.
  ContextFromHandle(context)->DriverTables[1].Entries[11] = nullptr;
  EXPECT_EQ(table.pfnXopPairForward11(context, record), kXopEntryMissing);
  WritePointer(record, kPairFirst, shared);
  EXPECT_EQ(table.pfnXopPairForward11(context, record), kXopOk);
  EXPECT_EQ(Xop(0)->callCount, 1u);
}

}  // namespace
}  // namespace testing_machine
}  // namespace umdmux
