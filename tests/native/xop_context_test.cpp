// Service 0 and 1: the context over the client's devices and its binding to
// each driver's cross-adapter table.
#include "xop_machine.h"

namespace umdmux {
namespace testing_machine {
namespace {

// The fields of the request a driver's XdxInitXopServices was given.
struct InitFields {
  u32 gpuIndex;
  // Points into the XopContext itself, at the table of the position the driver was given, so it is
  // good for as long as that context lives.
  XopDriverTable* table;
};
// Decodes the request as the fake driver recorded it. A driver bound at several positions
// overwrites its record at each one, so what is read here belongs to its last position.
InitFields InitRequestOf(int vendor) {
  const u8* request = Xop(vendor)->initRequest;
  return {ReadU32(request, peers::xop::kInitGpuIndexAt), ReadPointer<XopDriverTable>(request, peers::xop::kInitTableAt)};
}

class XopBinding : public XopMachine {
 protected:
  void SetUp() override {
    XopMachine::SetUp();
    // The client data runs from 0x80 to 0xBF, 64 different nonzero bytes, so a shifted, shortened
    // or zeroed copy shows when the requests are compared.
    for (u32 i = 0; i < 64; ++i) contextArgs.ClientData[i] = static_cast<u8>(0x80 + i);
    OpenBoth();
  }
  XopContext* Context() const { return ContextFromHandle(context); }
  // The context creation with a record of the test's own.
  u32 CreateWith(u32 count, void** devices) {
    contextArgs.GpuCount = count;
    contextArgs.pDevices = devices;
    // A non-null value that is no context: a null handle afterwards proves that the failing call
    // cleared the field rather than left it alone.
    contextArgs.Context = reinterpret_cast<XopContextHandle>(0x1234);
    const u32 code = table.pfnXopCreateContext(&contextArgs);
    // The handle goes into the fixture, where Context() and CallSlot() pick it up. An earlier
    // handle is overwritten, not destroyed.
    context = contextArgs.Context;
    return code;
  }
  // Service slot `slot` of the client's table.
  u32 CallSlot(u32 slot, void* record) const {
    PFNXOP_SERVICE service;
    // Reads the table as a row of equally sized function pointers: with 8-byte pointers slot 20
    // starts at byte 160. The slot is not range checked, so callers must keep within the table.
    std::memcpy(&service, reinterpret_cast<const u8*>(&table) + sizeof service * slot, sizeof service);
    return service(context, record);
  }
};

TEST_F(XopBinding, EachDriverFillsTheTableOfItsPosition) {
  ASSERT_EQ(CreateContext({Device(0), Device(1)}), kXopOk);
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(Context()->GpuCount, 2u);

  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const peers::FakeXopState* s = Xop(i);
    EXPECT_EQ(s->inits, 1);
    EXPECT_EQ(s->initDevice, DriverDeviceOf(i));
    // Every byte but the four fields is zero, padding included.
    std::vector<u8> expected(peers::xop::kInitRequestBytes, 0);
    WriteU32(expected.data(), peers::xop::kInitVersionAt, 0x10003u);
    std::memcpy(expected.data() + peers::xop::kInitClientDataAt, contextArgs.ClientData, 64);
    // The expected pointer is the table inside the created context, which shows that drivers fill
    // the context's own storage and that no copy is made afterwards.
    WritePointer(expected.data(), peers::xop::kInitTableAt, &Context()->DriverTables[i]);
    WriteU32(expected.data(), peers::xop::kInitGpuIndexAt, static_cast<u32>(i));
    EXPECT_EQ(std::vector<u8>(s->initRequest, s->initRequest + peers::xop::kInitRequestBytes), expected);
    EXPECT_EQ(InitRequestOf(i).table, &Context()->DriverTables[i]);
    EXPECT_EQ(Context()->Devices[i], ProxyDeviceOf(i));
    for (u32 k = 0; k < 64; ++k) EXPECT_NE(Context()->DriverTables[i].Entries[k], nullptr) << k;
  }
  // Different entries at the same index show that each table was filled by its own driver, not
  // twice by one of them.
  EXPECT_NE(Context()->DriverTables[0].Entries[5], Context()->DriverTables[1].Entries[5]);
}

// The position in the client's array, not the device's GPU, is what a
// driver is told.
TEST_F(XopBinding, DriversAreToldTheirPosition) {
  // Device 1 stands at position 0 here. Its driver must be told index 0 and be given
  // DriverTables[0], although the device belongs to GPU 1.
  ASSERT_EQ(CreateContext({Device(1), Device(0)}), kXopOk);
  EXPECT_EQ(InitRequestOf(1).gpuIndex, 0u);
  EXPECT_EQ(InitRequestOf(0).gpuIndex, 1u);
  EXPECT_EQ(InitRequestOf(1).table, &Context()->DriverTables[0]);
  EXPECT_EQ(Context()->Devices[0], ProxyDeviceOf(1));
}

TEST_F(XopBinding, OneDeviceMakesAOneGpuContext) {
  ASSERT_EQ(CreateContext({Device(0)}), kXopOk);
  EXPECT_EQ(Context()->GpuCount, 1u);
  // The fixture has opened both devices, yet the driver of a device that is not in the list hears
  // nothing of the context.
  EXPECT_EQ(Xop(1)->inits, 0);
}

struct EntryRule {
  const char* what;
  int omitted;       // -1: none
  u32 replyVersion;  // 0: the driver leaves 0x10003
  u32 code;
};

// GoogleTest finds this overload through the argument's namespace and prints the case's text
// instead of its raw bytes.
void PrintTo(const EntryRule& c, std::ostream* os) { *os << c.what; }

class XopBindingEntries : public XopBinding, public ::testing::WithParamInterface<EntryRule> {};

TEST_P(XopBindingEntries, MandatoryEntriesAreChecked) {
  const EntryRule& c = GetParam();
  // Both drivers get the same omission and reply version, so driver 1's init count tells whether
  // the binding got past position 0.
  for (int v = 0; v < 2; ++v) {
    if (c.omitted >= 0) Xop(v)->omitEntry[c.omitted] = true;
    Xop(v)->replyVersion = c.replyVersion;
  }
  EXPECT_EQ(CreateContext({Device(0), Device(1)}), c.code);
  EXPECT_EQ(context == nullptr, c.code != kXopOk);
  // A failing first GPU stops the binding there.
  EXPECT_EQ(Xop(1)->inits, c.code == kXopOk ? 1 : 0);
}

// Entries 0 and 11 are needed, the latter even at 0x10000. Entry 12 is needed from a driver that
// replies 0x10001 or leaves 0x10003, but not from one that replies 0x10000 or 1. Entries 13 and 63
// may be null, and the context is still made.
INSTANTIATE_TEST_SUITE_P(Rules, XopBindingEntries,
                         ::testing::Values(EntryRule{"all entries", -1, 0, kXopOk},
                                           EntryRule{"entry 12 missing at 0x10003", 12, 0, kXopEntryMissing},
                                           EntryRule{"entry 12 missing at 0x10001", 12, 0x10001, kXopEntryMissing},
                                           EntryRule{"entry 12 missing at 0x10000", 12, 0x10000, kXopOk},
                                           EntryRule{"entry 12 missing at version 1", 12, 1, kXopOk},
                                           EntryRule{"entry 0 missing", 0, 0, kXopEntryMissing},
                                           EntryRule{"entry 11 missing", 11, 0x10000, kXopEntryMissing},
                                           EntryRule{"entry 13 missing", 13, 0, kXopOk},
                                           EntryRule{"entry 63 missing", 63, 0, kXopOk}));

TEST_F(XopBinding, DriverRefusalFailsAndStopsThere) {
  // A small positive code here and one with the top bit set below: both count as a refusal, so the
  // check cannot look at the sign alone.
  Xop(0)->initResult = 5;
  EXPECT_EQ(CreateContext({Device(0), Device(1)}), kXopEntryMissing);
  EXPECT_EQ(context, nullptr);
  EXPECT_EQ(Xop(1)->inits, 0);

  Xop(0)->initResult = 0;
  Xop(1)->initResult = 0x80004005u;
  EXPECT_EQ(CreateContext({Device(0), Device(1)}), kXopEntryMissing);
  EXPECT_EQ(context, nullptr);
  // One init over both calls: the first stopped at driver 0, and the second reached driver 1,
  // whose refusal undid a context that was already bound at position 0.
  EXPECT_EQ(Xop(1)->inits, 1);
}

// GPU 1's driver without the export.
MachineSpec WithoutGpu1Export() { return MachineSpec::TwoGpus().DriverWithoutXop(peers::kAltDriverFile, 1); }

class XopBindingWithoutExport : public XopMachine {
 protected:
  MachineSpec Description() const override { return WithoutGpu1Export(); }
};

// A driver without the export, where the kernel asks no services of it.
TEST_F(XopBindingWithoutExport, LeavesThatGpusTableEmpty) {
  OpenBoth();

  ASSERT_EQ(CreateContext({Device(0), Device(1)}), kXopOk);
  const XopContext* bound = ContextFromHandle(context);
  for (u32 k = 0; k < 64; ++k) EXPECT_EQ(bound->DriverTables[1].Entries[k], nullptr) << k;
  // The services find that GPU's entries missing.
  XopGpuValueArgs record = {1, 7};
  EXPECT_EQ(table.pfnXopNamedGpuForward17(context, &record), kXopEntryMissing);
  record.Gpu = 0;
  EXPECT_EQ(table.pfnXopNamedGpuForward17(context, &record), kXopOk);
  EXPECT_EQ(Xop(0)->callCount, 1u);
}

struct ExportCase {
  const char* what;
  bool reversed;       // devices given as {GPU 1, GPU 0}
  u32 xopRequired[2];  // the kernel's flags for positions 0 and 1
  u32 code;
};

void PrintTo(const ExportCase& c, std::ostream* os) { *os << c.what; }

class XopBindingExport : public XopMachine, public ::testing::WithParamInterface<ExportCase> {
 protected:
  MachineSpec Description() const override {
    const ExportCase& c = GetParam();
    return WithoutGpu1Export().Gpus({{0, 0x8086, 0, c.xopRequired[0]}, {1, 0x8086, 0, c.xopRequired[1]}});
  }
};

TEST_P(XopBindingExport, RequiredByPosition) {
  const ExportCase& c = GetParam();
  OpenBoth();
  const std::vector<HANDLE> devices =
      c.reversed ? std::vector<HANDLE>{Device(1), Device(0)} : std::vector<HANDLE>{Device(0), Device(1)};
  EXPECT_EQ(CreateContext(devices), c.code);
  EXPECT_EQ(context == nullptr, c.code != kXopOk);
}

// The export is missing from GPU 1 in every case. Reversed, GPU 1 sits at position 0: {1, 0} fails
// although GPU 1's own flag is 0, and {0, 1} passes although it is 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, XopBindingExport,
    ::testing::Values(ExportCase{"GPU 1 not required", false, {1, 0}, kXopOk},
                      ExportCase{"GPU 1 required", false, {0, 1}, kXopEntryMissing},
                      ExportCase{"GPU 1 at position 0, position 0 required", true, {1, 0}, kXopEntryMissing},
                      ExportCase{"GPU 1 at position 0, position 1 required", true, {0, 1}, kXopOk}));

// Eight positions, the most a context holds; two devices take turns.
TEST_F(XopBinding, EightPositionsMakeAnEightGpuContext) {
  void* devices[peers::xop::kMaxContextGpus];
  // Even positions take device 0 and odd ones device 1, so each driver is initialised four times
  // and the last request driver 1 records is that of position 7.
  for (u32 i = 0; i < peers::xop::kMaxContextGpus; ++i) devices[i] = Device(i % 2);
  ASSERT_EQ(CreateWith(peers::xop::kMaxContextGpus, devices), kXopOk);
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(Context()->GpuCount, 8u);
  EXPECT_EQ(Xop(0)->inits, 4);
  EXPECT_EQ(Xop(1)->inits, 4);
  EXPECT_EQ(InitRequestOf(1).gpuIndex, 7u);
  EXPECT_EQ(InitRequestOf(1).table, &Context()->DriverTables[7]);
  EXPECT_EQ(Context()->Devices[7], ProxyDeviceOf(1));

  // Position 7 is served (slot 20 forwards to entry 17 of a named GPU);
  // there is no position 8.
  u8 record[8] = {7, 0, 0, 0, 0x42, 0, 0, 0};
  EXPECT_EQ(CallSlot(20, record), kXopOk);
  const peers::FakeXopCall* call = peers::FakeXopLastCallOf(Xop(1), 17);
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call->device, DriverDeviceOf(1));
  // The record's first word picks the position and is not handed on: the driver's request begins
  // with the second word, 0x42.
  EXPECT_EQ(ReadU32(call->request, 0), 0x42u);
  record[0] = 8;
  EXPECT_EQ(CallSlot(20, record), kXopBadArgument);
  EXPECT_EQ(peers::FakeXopCallsOf(Xop(0), 17) + peers::FakeXopCallsOf(Xop(1), 17), 1u);
}

TEST_F(XopBinding, BadDeviceListsFail) {
  // Nine valid devices, so that in the call with count 9 the count is the one thing wrong.
  void* devices[9] = {Device(0), Device(1), Device(0), Device(1), Device(0),
                      Device(1), Device(0), Device(1), Device(0)};
  EXPECT_EQ(CreateWith(0, devices), kXopEntryMissing);
  EXPECT_EQ(context, nullptr);
  EXPECT_EQ(CreateWith(9, devices), kXopEntryMissing);
  EXPECT_EQ(context, nullptr);
  EXPECT_EQ(CreateWith(2, nullptr), kXopEntryMissing);
  EXPECT_EQ(context, nullptr);
  EXPECT_EQ(Xop(0)->inits, 0);

  void* withNull[2] = {Device(0), nullptr};
  EXPECT_EQ(CreateWith(2, withNull), kXopEntryMissing);
  EXPECT_EQ(context, nullptr);
  void* nullFirst[2] = {nullptr, Device(1)};
  EXPECT_EQ(CreateWith(2, nullFirst), kXopEntryMissing);
  EXPECT_EQ(context, nullptr);
  // The first list does not name device 1, and in the second the null at position 0 ends the work
  // before device 1 is reached.
  EXPECT_EQ(Xop(1)->inits, 0);

  EXPECT_EQ(table.pfnXopCreateContext(nullptr), kXopEntryMissing);
}

TEST_F(XopBinding, AdapterWithoutTheDriverModuleFails) {
  ProxyAdapter* adapter = ProxyDeviceOf(1)->Adapter;
  void* module = adapter->DriverModules[1];
  adapter->DriverModules[1] = nullptr;
  EXPECT_EQ(CreateContext({Device(0), Device(1)}), kXopEntryMissing);
  // Put back before the remaining checks, so that the adapter is whole again for whatever uses it
  // after the failed call.
  adapter->DriverModules[1] = module;
  EXPECT_EQ(context, nullptr);
  EXPECT_EQ(Xop(1)->inits, 0);
}

TEST_F(XopBinding, NoMemoryForTheContextFails) {
  // Makes the next allocation fail. It is the context's own, made before a driver is called, hence
  // no init on driver 0.
  host::FailAllocation(1);
  EXPECT_EQ(CreateContext({Device(0), Device(1)}), kXopEntryMissing);
  EXPECT_EQ(context, nullptr);
  EXPECT_EQ(Xop(0)->inits, 0);
}

TEST_F(XopBinding, DestroyTellsNoDriver) {
  ASSERT_EQ(CreateContext({Device(0), Device(1)}), kXopOk);
  const u64 live = host::LiveAllocations();
  table.pfnXopDestroyContext(context);
  // Keeps the freed handle from staying in the fixture.
  context = nullptr;
  // The context with its driver tables is a single allocation, so exactly one goes away.
  EXPECT_EQ(host::LiveAllocations(), live - 1);
  EXPECT_EQ(Xop(0)->callCount + Xop(1)->callCount, 0u);
  EXPECT_EQ(peers::VendorState(0)->deviceCalls + peers::VendorState(1)->deviceCalls, 0);

  // Destroying null is allowed and releases nothing.
  table.pfnXopDestroyContext(nullptr);
  EXPECT_EQ(host::LiveAllocations(), live - 1);
}

}  // namespace
}  // namespace testing_machine
}  // namespace umdmux
