// XopQueryAdapters9 (the report and the service table) and XopOpenAdapter9
// (the real adapter of any GPU).
#include <string>

#include "xop_machine.h"

namespace umdmux {
namespace testing_machine {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr u8 kCallerFill = 0xAB;  // what the caller left in its record
constexpr u8 kTableFill = 0xEE;   // what the caller left in its table
// Differs from E_FAIL, so a test can tell the runtime's own code being passed on from a failure
// the query reports itself.
constexpr HRESULT kRuntimeFailure = static_cast<HRESULT>(0x8876086Cu);

// Record offsets as the client sees them; umdmux/xop.h pins them for x64 and x86.
using Args = XopQueryAdaptersArgs;
// kArgBytes ends right behind HybridFlagsHigh instead of using the size of the struct, which keeps
// trailing padding out of the byte comparisons.
constexpr u32 kArgVersion = offsetof(Args, Version), kArgOpen = offsetof(Args, pOpenAdapter),
              kArgGpuCount = offsetof(Args, GpuCount), kArgFlagsLow = offsetof(Args, HybridFlagsLow),
              kArgGpuByte = offsetof(Args, GpuByte), kArgGpus = offsetof(Args, Gpus),
              kArgSwitchMode = offsetof(Args, SwitchMode), kArgParamA = offsetof(Args, ParamA),
              kArgParamB = offsetof(Args, ParamB), kArgTable = offsetof(Args, pServiceTable),
              kArgName = offsetof(Args, AdapterName), kArgHybridMode = offsetof(Args, HybridMode),
              kArgHybridParam = offsetof(Args, HybridParam), kArgFlagsHigh = offsetof(Args, HybridFlagsHigh),
              kArgBytes = kArgFlagsHigh + sizeof(u32), kEntryBytes = sizeof(XopGpuEntry);

u8* Bytes(XopQueryAdaptersArgs& args) { return reinterpret_cast<u8*>(&args); }
std::vector<u8> Image(XopQueryAdaptersArgs& args) { return std::vector<u8>(Bytes(args), Bytes(args) + kArgBytes); }
void Put32(std::vector<u8>& image, u32 offset, u32 v) { WriteU32(image.data(), offset, v); }

class XopQuery : public XopMachine {
 protected:
  MachineSpec Description() const override { return MachineSpec::TwoReportedGpus(); }
  void SetUp() override {
    XopMachine::SetUp();
    std::memset(&table, kTableFill, sizeof table);
  }

  // The caller's record, filled with its own bytes before the call.
  XopQueryAdaptersArgs Prefilled(u32 version = kXopVersion) {
    XopQueryAdaptersArgs args = QueryArgs(version);
    // Wipes the input fields as well, so the version and the two pointers are taken again from a
    // second, clean record. Whatever else still reads 0xAB after the call was not written by it.
    std::memset(&args, kCallerFill, sizeof args);
    XopQueryAdaptersArgs clean = QueryArgs(version);
    args.Version = clean.Version;
    args.pOpenAdapter = clean.pOpenAdapter;
    args.pServiceTable = clean.pServiceTable;
    return args;
  }

  // A reply of the given mode and count, with one GPU of each role.
  void Reply(u32 mode, u32 headerCount, const std::vector<u32>& roles) {
    runtime.kernel.topologyMode = mode;
    runtime.kernel.gpuCount = headerCount;
    runtime.kernel.gpus.clear();
    for (u32 role : roles) runtime.kernel.gpus.push_back(peers::GpuDesc{role, 0x8086});
  }

  bool TableFilled() const { return table.pfnXopCreateContext != nullptr && table.pfnXopGpu0Forward63 != nullptr; }
  bool TableUntouched() const {
    const u8* t = reinterpret_cast<const u8*>(&table);
    for (std::size_t i = 0; i < sizeof table; ++i)
      if (t[i] != kTableFill) return false;
    return true;
  }
  std::string Name(XopQueryAdaptersArgs& args) const {
    // The search for the end is bounded because a field still full of 0xAB has no terminator.
    return std::string(args.AdapterName, strnlen(args.AdapterName, 256));
  }
};

// The whole report, byte by byte: what is written and what is left alone.
TEST_F(XopQuery, ReportIsByteExact) {
  runtime.kernel.topologyMode = 3;
  runtime.kernel.hybridFlags = 0x2D;  // bits 0-2: 5, bits 3-5: 5
  runtime.kernel.hybridParam = 0x77;
  runtime.kernel.switchMode = 3;
  runtime.kernel.paramA = 0xAAAA0001;
  runtime.kernel.paramB = 0xBBBB0002;
  runtime.kernel.gpus[0].xopRequired = 0x10;  // the name comes from block 0
  XopQueryAdaptersArgs args = Prefilled();
  // Starts from the caller's bytes. Each Put32 below names a field the query writes, and
  // everything else, reserved fields included, has to stay 0xAB.
  std::vector<u8> expected = Image(args);

  ASSERT_EQ(Query(&args), S_OK);

  Put32(expected, kArgVersion, 0x10003);
  Put32(expected, kArgGpuCount, 2);
  // Only the low three bits are replaced: 0xABABABAB without them is 0xABABABA8, and with 5 it
  // becomes 0xABABABAD.
  Put32(expected, kArgFlagsLow, (0xABABABABu & ~7u) | 5);
  expected[kArgGpuByte + 0] = 0x51;
  expected[kArgGpuByte + 1] = 0x52;
  // The 0x10 of GPU 0 comes out as the same word, not reduced to 0 or 1.
  const u32 gpu0[] = {0x10, 0xB0, 0xC0, 0x1234}, gpu1[] = {0, 0xB1, 0xC1, 0xFEDC};
  const u32 fieldOffsets[] = {offsetof(XopGpuEntry, XopRequired), offsetof(XopGpuEntry, WordB),
                              offsetof(XopGpuEntry, WordC), offsetof(XopGpuEntry, GpuId)};
  for (int f = 0; f < 4; ++f) {
    Put32(expected, kArgGpus + fieldOffsets[f], gpu0[f]);
    Put32(expected, kArgGpus + kEntryBytes + fieldOffsets[f], gpu1[f]);
  }
  Put32(expected, kArgSwitchMode, 3);
  Put32(expected, kArgParamA, 0xAAAA0001);
  Put32(expected, kArgParamB, 0xBBBB0002);
  // The name field is cleared over its full 256 bytes, so none of the caller's bytes remain behind
  // the terminator.
  std::memset(expected.data() + kArgName, 0, 256);
  std::memcpy(expected.data() + kArgName, "GPU zero", 8);
  Put32(expected, kArgHybridMode, 1);
  Put32(expected, kArgHybridParam, 0x77);
  // Comes from bits 3 to 5 of the kernel's word, moved down to bits 0 to 2: 0x2D shifted right by
  // 3 is 5. The bits above them stay the caller's.
  Put32(expected, kArgFlagsHigh, (0xABABABABu & ~7u) | 5);
  EXPECT_EQ(Image(args), expected);
  EXPECT_EQ(ReadPointer<void>(Bytes(args), kArgOpen), static_cast<void*>(&record));
  EXPECT_EQ(ReadPointer<void>(Bytes(args), kArgTable), static_cast<void*>(&table));

  // Slots 0 to 25, 62 and 63 are written, 26 to 61 keep the caller's bytes.
  const u8* t = reinterpret_cast<const u8*>(&table);
  // A pointer's worth of fill bytes, built with memset so that it fits both pointer sizes.
  std::uintptr_t untouched;
  std::memset(&untouched, kTableFill, sizeof untouched);
  for (u32 slot = 0; slot < kXopServiceSlotCount; ++slot) {
    const bool written = slot <= 25 || slot >= 62;
    std::uintptr_t value;
    std::memcpy(&value, t + slot * sizeof(PFNXOP_SERVICE), sizeof value);
    if (written)
      EXPECT_TRUE(value != 0 && value != untouched) << "slot " << slot;
    else
      EXPECT_EQ(value, untouched) << "slot " << slot;
  }
  // Both queries go through the caller's callbacks with its adapter handle.
  EXPECT_THAT(runtime.queryAdapters, ElementsAre(&runtime, &runtime));
  // The first query asks for the header alone. The second asks for the header again with one
  // 608-byte block for each GPU: 2400 + 1216 = 3616 bytes.
  EXPECT_THAT(runtime.kernel.querySizes, ElementsAre(2400u, 2400u + 2 * 608u));
}

struct ModeCase {
  u32 mode;
  // The count in the kernel's header. The gpuCount below is what the client is told, and the two
  // can differ.
  u32 headerCount;
  HRESULT result;
  u32 gpuCount;
  bool hybridModeWritten;
  u32 hybridMode;
  bool hybridParamWritten;  // with HybridFlagsHigh
  std::vector<u32> querySizes;
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << "mode " << c.mode << ", " << c.headerCount << " GPUs"; }

class XopQueryModes : public XopQuery, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(XopQueryModes, MapsTheArrangement) {
  const ModeCase& c = GetParam();
  runtime.kernel.topologyMode = c.mode;
  runtime.kernel.gpuCount = c.headerCount;
  runtime.kernel.hybridParam = 0x99;
  // Bits 0 to 2 are clear and bits 3 to 5 are 7, so HybridFlagsHigh turns 0xABABABAB into
  // 0xABABABAF. Taking the lower bits by mistake would give 0xABABABA8.
  runtime.kernel.hybridFlags = 0x38;  // bits 3-5 set
  XopQueryAdaptersArgs args = Prefilled();

  EXPECT_EQ(Query(&args), c.result);

  EXPECT_EQ(args.GpuCount, c.gpuCount);
  EXPECT_EQ(args.HybridMode, c.hybridModeWritten ? c.hybridMode : 0xABABABABu);
  EXPECT_EQ(args.HybridParam, c.hybridParamWritten ? 0x99u : 0xABABABABu);
  EXPECT_EQ(args.HybridFlagsHigh, c.hybridParamWritten ? 0xABABABAFu : 0xABABABABu);
  EXPECT_THAT(runtime.kernel.querySizes, ElementsAreArray(c.querySizes));
  EXPECT_TRUE(TableFilled());
  EXPECT_EQ(args.Version, 0x10003u);
  // The per-GPU loops follow the header's count, whatever the client is told.
  for (u32 i = 0; i < 8; ++i) {
    // Also guards the lookups below: gpus has two elements while the loop runs over eight places.
    const bool reported = i < c.headerCount;
    EXPECT_EQ(args.GpuByte[i], reported ? runtime.kernel.gpus[i].gpuByte : kCallerFill) << i;
    EXPECT_EQ(args.Gpus[i].WordB, reported ? runtime.kernel.gpus[i].wordB : 0xABABABABu) << i;
  }
}

// Modes 0 and 1 tell of one GPU, so the second query has room for one block, 3008 bytes, although
// the header counts two. Modes 2 to 4 become hybrid modes 0 to 2, and of these 3 and 4 also write
// the parameter. Mode 5 and all ones give a count of 0 and no second query. With no GPUs in mode 2
// the second query is still made, at the header's size.
INSTANTIATE_TEST_SUITE_P(Modes, XopQueryModes,
                         ::testing::Values(ModeCase{0, 2, S_OK, 1, false, 0, false, {2400, 3008}},
                                           ModeCase{1, 2, S_OK, 1, false, 0, false, {2400, 3008}},
                                           ModeCase{2, 2, S_OK, 2, true, 0, false, {2400, 3616}},
                                           ModeCase{3, 2, S_OK, 2, true, 1, true, {2400, 3616}},
                                           ModeCase{4, 2, S_OK, 2, true, 2, true, {2400, 3616}},
                                           ModeCase{2, 0, S_OK, 0, true, 0, false, {2400, 2400}},
                                           ModeCase{5, 2, E_FAIL, 0, false, 0, false, {2400}},
                                           ModeCase{0xFFFFFFFF, 2, E_FAIL, 0, false, 0, false, {2400}}));

TEST_F(XopQuery, RoleOutsideTheRangeFailsAfterTheReport) {
  // Roles 0 to 2 pass in the tests here; 3 is the first that fails.
  runtime.kernel.gpus[1].role = 3;
  runtime.kernel.switchMode = 2;
  XopQueryAdaptersArgs args = Prefilled();

  EXPECT_EQ(Query(&args), E_FAIL);

  // The role is checked after the per-GPU fields and the switch mode are written but before the
  // second query. These values therefore stand despite the failure, while the name keeps the
  // caller's bytes.
  EXPECT_EQ(args.GpuCount, 2u);
  EXPECT_EQ(args.GpuByte[1], 0x52);
  EXPECT_EQ(args.SwitchMode, 2u);
  EXPECT_THAT(runtime.kernel.querySizes, ElementsAre(2400u));
  EXPECT_EQ(args.AdapterName[0], static_cast<char>(kCallerFill));
  EXPECT_TRUE(TableFilled());
  // The version is still set on this path, unlike when memory for the second reply runs out.
  EXPECT_EQ(args.Version, 0x10003u);
}

TEST_F(XopQuery, RoleBeyondTheCountIsNotLookedAt) {
  runtime.kernel.gpuCount = 1;
  // This bad role does sit in the header's array; the count of 1 is what keeps it from being
  // checked.
  runtime.kernel.gpus[1].role = 3;
  XopQueryAdaptersArgs args = Prefilled();
  EXPECT_EQ(Query(&args), S_OK);
  EXPECT_EQ(args.GpuCount, 1u);
}

// Roles are checked for every GPU below the header's count, whatever count
// the client is told, and only where the header's arrays hold them: behind
// the fourth role the device key path begins, whose characters are no roles.
TEST_F(XopQuery, RolesOfTheHeadersGpusWithinItsArraysAreChecked) {
  const struct {
    const char* what;
    u32 mode, headerCount;
    std::vector<u32> roles;
    HRESULT result;
  } cases[] = {
      {"mode 1 tells one GPU, the header has two", 1, 2, {0, 3}, E_FAIL},
      {"mode 0, the third GPU's role", 0, 3, {0, 0, 3}, E_FAIL},
      {"the fourth role is the last the arrays hold", 2, 4, {0, 1, 2, 3}, E_FAIL},
      {"eight GPUs, four roles", 2, 8, {0, 1, 2, 2}, S_OK},
      {"a role beyond the count", 2, 3, {0, 1, 2, 3}, S_OK},
  };
  ASSERT_FALSE(runtime.kernel.deviceKeyPath.empty());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Reply(c.mode, c.headerCount, c.roles);
    XopQueryAdaptersArgs args = Prefilled();
    EXPECT_EQ(Query(&args), c.result);
    EXPECT_EQ(runtime.kernel.querySizes.size(), c.result == S_OK ? 2u : 1u) << "no second query after a bad role";
    runtime.kernel.querySizes.clear();
  }
}

TEST_F(XopQuery, MoreThanEightGpusWritesNothing) {
  runtime.kernel.gpuCount = 9;
  XopQueryAdaptersArgs args = Prefilled();
  const std::vector<u8> before = Image(args);

  EXPECT_EQ(Query(&args), E_FAIL);

  // The count is checked before the first write. Even the version and the service table stay as
  // they were, which the failures over a mode or a role do not promise.
  EXPECT_EQ(Image(args), before);
  EXPECT_TRUE(TableUntouched());
  EXPECT_THAT(runtime.kernel.querySizes, ElementsAre(2400u));
}

// The header has per-GPU facts for four GPUs; the others are reported as zeros.
// What lies beside the arrays (the reply's single fields, its unread bytes)
// is set too, so that a read past an array shows.
TEST_F(XopQuery, GpusBeyondTheHeaderArraysReportZeros) {
  runtime.callbacks.pfnQueryAdapterInfoCb = &QueryWithUnreadBytesSet;
  runtime.kernel.gpuCount = 8;
  runtime.kernel.gpus.resize(4, peers::GpuDesc{2, 0x8086, 0x4444, 1, 0x53, 0xB3, 0xC3});
  runtime.kernel.hybridParam = 0x77;
  runtime.kernel.switchMode = 3;
  runtime.kernel.paramA = 0x5A5A;
  runtime.kernel.records.clear();
  XopQueryAdaptersArgs args = Prefilled();

  EXPECT_EQ(Query(&args), S_OK);

  EXPECT_EQ(args.GpuCount, 8u);
  for (u32 i = 0; i < 8; ++i) {
    const bool inHeader = i < 4;
    SCOPED_TRACE(i);
    EXPECT_EQ(args.GpuByte[i], inHeader ? runtime.kernel.gpus[i].gpuByte : 0);
    EXPECT_EQ(args.Gpus[i].XopRequired, inHeader ? runtime.kernel.gpus[i].xopRequired : 0);
    EXPECT_EQ(args.Gpus[i].WordB, inHeader ? runtime.kernel.gpus[i].wordB : 0);
    EXPECT_EQ(args.Gpus[i].WordC, inHeader ? runtime.kernel.gpus[i].wordC : 0);
    EXPECT_EQ(args.Gpus[i].GpuId, inHeader ? runtime.kernel.gpus[i].id16 : 0);
    EXPECT_EQ(args.Gpus[i].Reserved0, 0xABABABABu);
    EXPECT_EQ(args.Gpus[i].Reserved1[0], kCallerFill);
  }
  EXPECT_THAT(runtime.kernel.querySizes, ElementsAre(2400u, 2400u + 8 * 608u));
}

class XopQuerySwitchMode : public XopQuery, public ::testing::WithParamInterface<std::pair<u32, u32>> {};

TEST_P(XopQuerySwitchMode, OnlyKnownModesPass) {
  runtime.kernel.switchMode = GetParam().first;
  XopQueryAdaptersArgs args = Prefilled();
  EXPECT_EQ(Query(&args), S_OK);
  EXPECT_EQ(args.SwitchMode, GetParam().second);
}

// A switch mode of 5 or more is reported as 0 and does not fail the query. The values 2 and 3, not
// listed here, are passed through in the tests above.
INSTANTIATE_TEST_SUITE_P(Modes, XopQuerySwitchMode,
                         ::testing::Values(std::make_pair(0u, 0u), std::make_pair(1u, 1u), std::make_pair(4u, 4u),
                                           std::make_pair(5u, 0u), std::make_pair(7u, 0u),
                                           std::make_pair(0xFFFFFFFFu, 0u)));

struct NameCase {
  const char* what;
  u32 mode;
  u32 gpuCount;
  u32 xopRequired0;
  u32 version;
  const char* name;  // null: the caller's bytes stay
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.what; }

class XopQueryName : public XopQuery, public ::testing::WithParamInterface<NameCase> {};

TEST_P(XopQueryName, ComesFromTheChosenBlock) {
  const NameCase& c = GetParam();
  runtime.kernel.topologyMode = c.mode;
  runtime.kernel.gpuCount = c.gpuCount;
  runtime.kernel.gpus[0].xopRequired = c.xopRequired0;
  XopQueryAdaptersArgs args = Prefilled(c.version);

  EXPECT_EQ(Query(&args), S_OK);

  // Set to 0x10003 whatever version the caller gave, also where that version is too old to get a
  // name.
  EXPECT_EQ(args.Version, 0x10003u);
  if (!c.name) {
    for (u32 i = 0; i < 256; ++i) ASSERT_EQ(static_cast<u8>(args.AdapterName[i]), kCallerFill) << i;
    return;
  }
  EXPECT_EQ(Name(args), c.name);
  // Starts at the terminator and goes on to the end of the field, so leftovers behind a short name
  // are caught too.
  for (std::size_t i = std::strlen(c.name); i < 256; ++i) ASSERT_EQ(args.AdapterName[i], 0) << i;
}

// In modes 3 and 4 a zero flag on GPU 0 moves the choice to block 1. If the count is 1 there is no
// such block, and the name is empty instead of falling back to block 0. Callers of version 0x10001
// and 0x10003 get a name, those of 0x10000 and 0 do not, and their field is not even cleared.
INSTANTIATE_TEST_SUITE_P(
    Names, XopQueryName,
    ::testing::Values(NameCase{"mode 2 reads block 0", 2, 2, 0, 0x10003, "GPU zero"},
                      NameCase{"mode 3 without services on GPU 0 reads block 1", 3, 2, 0, 0x10003, "GPU one"},
                      NameCase{"mode 4 without services on GPU 0 reads block 1", 4, 2, 0, 0x10001, "GPU one"},
                      NameCase{"mode 3 with services on GPU 0 reads block 0", 3, 2, 1, 0x10003, "GPU zero"},
                      NameCase{"mode 1 reads block 0", 1, 2, 0, 0x10003, "GPU zero"},
                      NameCase{"block 1 chosen but one GPU: empty", 3, 1, 0, 0x10003, ""},
                      NameCase{"no GPU: empty", 2, 0, 0, 0x10003, ""},
                      NameCase{"version 0x10000 gets no name", 2, 2, 0, 0x10000, nullptr},
                      NameCase{"version 0 gets no name", 2, 2, 0, 0, nullptr}));

TEST_F(XopQuery, NameWithoutTerminatorIsEmpty) {
  // 256 characters fill the field and leave no place for a terminator. Such a name is dropped as a
  // whole, not cut to 255.
  runtime.kernel.records[0] = peers::MakeGpuInfoBlock(std::string(256, 'N'), 0);
  XopQueryAdaptersArgs args = Prefilled();
  EXPECT_EQ(Query(&args), S_OK);
  EXPECT_EQ(Name(args), "");
}

TEST_F(XopQuery, NameOfTheFullFieldIsCopied) {
  // The longest name that fits: 255 characters and the terminator make 256.
  runtime.kernel.records[0] = peers::MakeGpuInfoBlock(std::string(255, 'N'), 0);
  XopQueryAdaptersArgs args = Prefilled();
  EXPECT_EQ(Query(&args), S_OK);
  EXPECT_EQ(Name(args), std::string(255, 'N'));
}

TEST_F(XopQuery, FirstQueryFailureReportsItsCodeAndTheTableOnly) {
  runtime.kernel.result = kRuntimeFailure;
  XopQueryAdaptersArgs args = Prefilled();
  std::vector<u8> expected = Image(args);

  EXPECT_EQ(Query(&args), kRuntimeFailure);

  // Of the record only the version changes. The count and the per-GPU fields depend on the header,
  // which never arrived.
  Put32(expected, kArgVersion, 0x10003);
  EXPECT_EQ(Image(args), expected);
  EXPECT_TRUE(TableFilled());
  EXPECT_THAT(runtime.kernel.querySizes, ElementsAre(2400u));
}

// A runtime whose queries answer codes in turn, for a failing second query.
struct ScriptedRuntime {
  peers::FakeRuntime* runtime;
  // Indexed by the number of the query, as is writes, so both need an element for each query the
  // call makes.
  std::vector<HRESULT> results;
  std::vector<bool> writes;

  static HRESULT UMDMUX_APIENTRY Query(HANDLE hAdapter, const D3DDDICB_QUERYADAPTERINFO* query) {
    // The query hands back the adapter handle from the open record, which the test has set to the
    // script object.
    auto* self = static_cast<ScriptedRuntime*>(hAdapter);
    // Must be read before the branch below, since answering or logging the query makes the list
    // longer. The first query gets index 0, the second index 1.
    const std::size_t n = self->runtime->kernel.querySizes.size();
    // A query that is not to write a reply still logs its size, otherwise the next one would get
    // the same index.
    if (self->writes[n])
      self->runtime->kernel.Answer(query->pPrivateDriverData, query->PrivateDriverDataSize);
    else
      self->runtime->kernel.querySizes.push_back(query->PrivateDriverDataSize);
    return self->results[n];
  }
};

TEST_F(XopQuery, SecondQueryFailureStillCopiesTheName) {
  for (bool writes : {true, false}) {
    SCOPED_TRACE(writes);
    runtime.kernel.querySizes.clear();
    ScriptedRuntime scripted = {&runtime, {S_OK, kRuntimeFailure}, {true, writes}};
    const D3DDDI_ADAPTERCALLBACKS callbacks = {&ScriptedRuntime::Query, nullptr, nullptr};
    D3DDDIARG_OPENADAPTER open = {};
    open.hAdapter = &scripted;
    open.pAdapterCallbacks = &callbacks;
    XopQueryAdaptersArgs args = Prefilled();
    args.pOpenAdapter = &open;

    EXPECT_EQ(Query(&args), kRuntimeFailure);

    EXPECT_EQ(Name(args), writes ? "GPU zero" : "");
    EXPECT_EQ(args.AdapterName[0] == 0, !writes);
    EXPECT_TRUE(TableFilled());
    EXPECT_EQ(args.Version, 0x10003u);
    EXPECT_EQ(runtime.kernel.querySizes.size(), 2u);
  }
}

TEST_F(XopQuery, NoMemoryForTheSecondReplyLeavesTheTable) {
  XopQueryAdaptersArgs args = Prefilled();
  // The first allocation is for the header and succeeds; the second, for the reply with the
  // blocks, fails.
  host::FailAllocation(2);

  EXPECT_EQ(Query(&args), E_FAIL);

  // The header had been read and reported by then, so these fields are already filled. The
  // version, the name and the service table would have been written later.
  EXPECT_EQ(args.GpuCount, 2u);
  EXPECT_EQ(args.GpuByte[1], 0x52);
  EXPECT_EQ(args.Version, kXopVersion);  // the caller's own, untouched
  EXPECT_EQ(static_cast<u8>(args.AdapterName[0]), kCallerFill);
  EXPECT_TRUE(TableUntouched());
  EXPECT_THAT(runtime.kernel.querySizes, ElementsAre(2400u));
}

TEST_F(XopQuery, NoMemoryForTheHeaderWritesNothing) {
  // A version other than the 0x10003 the query writes, so that a version set too early would show
  // in the image.
  XopQueryAdaptersArgs args = Prefilled(0x10001);
  const std::vector<u8> before = Image(args);
  host::FailAllocation(1);

  EXPECT_EQ(Query(&args), E_FAIL);

  EXPECT_EQ(Image(args), before);
  EXPECT_TRUE(TableUntouched());
  EXPECT_TRUE(runtime.kernel.querySizes.empty());
}

TEST_F(XopQuery, MissingRecordsFailWithoutAQuery) {
  XopQueryAdaptersArgs args = Prefilled();
  args.pOpenAdapter = nullptr;
  std::vector<u8> before = Image(args);
  EXPECT_EQ(Query(&args), E_FAIL);
  EXPECT_EQ(Image(args), before);

  args = Prefilled();
  args.pServiceTable = nullptr;
  before = Image(args);
  EXPECT_EQ(Query(&args), E_FAIL);
  EXPECT_EQ(Image(args), before);

  args = Prefilled();
  // An open record that is present but has no callbacks leaves no way to ask the kernel, so it is
  // treated like a missing record.
  D3DDDIARG_OPENADAPTER noCallbacks = runtime.OpenRecord();
  noCallbacks.pAdapterCallbacks = nullptr;
  args.pOpenAdapter = &noCallbacks;
  EXPECT_EQ(Query(&args), E_FAIL);

  EXPECT_EQ(Query(nullptr), E_FAIL);
  EXPECT_TRUE(runtime.kernel.querySizes.empty());
  EXPECT_TRUE(TableUntouched());
}

// One reply read by both of its readers: the adapter's open and the client's
// report. Each column comes from the reader's own rules; the rows are the
// replies on which the two decide differently, and some on which they agree.
TEST_F(XopQuery, BothReadersOfOneReplyKeepTheirOwnRules) {
  const struct {
    const char* what;
    u32 mode, headerCount;
    std::vector<u32> roles;
    HRESULT open;  // QueryTopology
    u32 driven;
    HRESULT report;  // XopQueryAdapters9
    bool written;    // the report's fields (a refused count writes nothing)
    u32 told;
  } cases[] = {
      {"one GPU driven, nine counted", 1, 9, {0}, S_OK, 1, E_FAIL, false, 0},
      {"one GPU driven, a bad role counted", 0, 2, {0, 3}, S_OK, 1, E_FAIL, true, 1},
      {"an unknown mode", 5, 2, {0, 1}, E_FAIL, 0, E_FAIL, true, 0},
      {"nine hybrid GPUs", 2, 9, {0}, E_FAIL, 0, E_FAIL, false, 0},
      {"eight hybrid GPUs, four roles", 2, 8, {0, 1, 2, 2}, S_OK, 8, S_OK, true, 8},
      {"the fourth role bad", 3, 4, {0, 1, 2, 3}, E_FAIL, 0, E_FAIL, true, 4},
      {"a bad role beyond the count", 4, 3, {0, 1, 2, 3}, S_OK, 3, S_OK, true, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Reply(c.mode, c.headerCount, c.roles);

    ProxyAdapter* adapter = NewAdapter();
    ASSERT_NE(adapter, nullptr);
    EXPECT_EQ(adapter->QueryTopology(), c.open);
    if (c.open == S_OK) {
      EXPECT_EQ(adapter->GpuCount, c.driven);
    }
    mem::Delete(adapter);

    XopQueryAdaptersArgs args = Prefilled();
    const std::vector<u8> before = Image(args);
    EXPECT_EQ(Query(&args), c.report);
    if (c.written) {
      EXPECT_EQ(args.GpuCount, c.told);
    } else {
      EXPECT_EQ(Image(args), before);
    }
  }
}

class XopOpen : public XopMachine {
 protected:
  // XopOpenAdapter9 straight on a record of the runtime's.
  HRESULT OpenWith(u32 gpu, D3DDDIARG_OPENADAPTER* open) {
    *open = runtime.OpenRecord();
    // The function table belongs to the fixture, so the pointer left in the record is still good
    // after OpenWith returns.
    open->pAdapterFuncs = &funcs;
    XopOpenAdapterArgs args = {gpu, open};
    return XopOpenAdapter9(&args);
  }
  D3DDDI_ADAPTERFUNCS funcs = {};
};

TEST_F(XopOpen, OpensTheNamedGpuOnly) {
  ASSERT_EQ(OpenGpu(1), S_OK);

  const D3DDDIARG_OPENADAPTER& open = AdapterRecord(1);
  GpuSlot* slot = SlotFromHandle(open.hAdapter);
  ASSERT_NE(slot, nullptr);
  // The adapter has a slot for each GPU even though one was named. The handle points at slot 1,
  // and slot 0 stays unopened.
  EXPECT_EQ(slot, &slot->Owner->Slots[1]);
  EXPECT_EQ(slot->Opened, 1u);
  EXPECT_EQ(slot->Owner->Slots[0].Opened, 0u);
  EXPECT_EQ(peers::VendorState(1)->opens, 1);
  EXPECT_EQ(peers::VendorState(0)->opens, 0);
  EXPECT_EQ(peers::VendorState(1)->openSeen.Interface, open.Interface);
  EXPECT_EQ(peers::VendorState(1)->openSeen.Version, open.Version);
  EXPECT_EQ(open.DriverVersion, peers::VendorState(1)->driverVersion);
  // The client receives the proxy's functions, not the driver's own, so later calls on this
  // adapter pass through the proxy as well.
  EXPECT_EQ(AdapterFuncs(1).pfnGetCaps, ProxyAdapterFuncs.pfnGetCaps);
  EXPECT_EQ(AdapterFuncs(1).pfnCreateDevice, ProxyAdapterFuncs.pfnCreateDevice);
  EXPECT_EQ(AdapterFuncs(1).pfnCloseAdapter, ProxyAdapterFuncs.pfnCloseAdapter);
  EXPECT_EQ(host::LoadedModuleCount(), 2);  // every GPU's driver, as for OpenAdapter

  ASSERT_EQ(CreateDevice(1), S_OK);
  EXPECT_EQ(ProxyDeviceOf(1)->GpuIndex, 1u);
  EXPECT_EQ(ProxyDeviceOf(1)->Adapter, slot->Owner);
  EXPECT_EQ(peers::VendorState(1)->createDevices, 1);
  EXPECT_EQ(peers::VendorState(0)->createDevices, 0);
}

TEST_F(XopOpen, EachOpenMakesItsOwnAdapter) {
  ASSERT_EQ(OpenGpu(0), S_OK);
  ASSERT_EQ(OpenGpu(1), S_OK);
  const GpuSlot* first = SlotFromHandle(AdapterRecord(0).hAdapter);
  const GpuSlot* second = SlotFromHandle(AdapterRecord(1).hAdapter);
  EXPECT_NE(first->Owner, second->Owner);
  EXPECT_EQ(first->Index, 0u);
  EXPECT_EQ(second->Index, 1u);
  // Each of the two adapters loads both drivers for itself, 2 times 2, and nothing is shared
  // between them.
  EXPECT_EQ(host::LoadedModuleCount(), 4);
}

struct OpenFailure {
  const char* what;
  u32 gpu;
  // S_OK in the cases about the index, so that the index alone is to blame for the failure.
  HRESULT vendorResult;
};

void PrintTo(const OpenFailure& c, std::ostream* os) { *os << c.what; }

class XopOpenFailure : public XopOpen, public ::testing::WithParamInterface<OpenFailure> {};

TEST_P(XopOpenFailure, LeavesNoAdapter) {
  peers::VendorState(1)->openResult = GetParam().vendorResult;
  D3DDDIARG_OPENADAPTER open;

  // The driver's own code is not passed on. A positive code such as 1 would count as success by
  // its sign, yet it fails the open too.
  EXPECT_EQ(OpenWith(GetParam().gpu, &open), E_FAIL);

  EXPECT_EQ(open.hAdapter, nullptr);
  // The drivers loaded for the attempt are released again, and so is the memory of the half-made
  // adapter.
  EXPECT_EQ(host::LoadedModuleCount(), 0);
  EXPECT_EQ(peers::VendorState(0)->opens, 0);
  EXPECT_EQ(host::LiveAllocations(), 0u);
}

// There are two GPUs, so index 2 is the first one out of range. The all-ones index guards against
// a check that reads it as a negative number.
INSTANTIATE_TEST_SUITE_P(Cases, XopOpenFailure,
                         ::testing::Values(OpenFailure{"index at the count", 2, S_OK}, OpenFailure{"index 7", 7, S_OK},
                                           OpenFailure{"index far beyond", 0xFFFFFFFF, S_OK},
                                           OpenFailure{"driver fails", 1, static_cast<HRESULT>(0x80070005u)},
                                           OpenFailure{"driver answers a positive code", 1, 1}));

TEST_F(XopOpen, MissingRecordFails) {
  XopOpenAdapterArgs args = {0, nullptr};
  EXPECT_EQ(XopOpenAdapter9(&args), E_FAIL);
  EXPECT_EQ(XopOpenAdapter9(nullptr), E_FAIL);
  // The record is checked before a driver is loaded or the kernel is asked, so a bad call leaves
  // no trace.
  EXPECT_TRUE(host::LoadAttempts().empty());
  EXPECT_TRUE(runtime.queryAdapters.empty());
}

}  // namespace
}  // namespace testing_machine
}  // namespace umdmux
