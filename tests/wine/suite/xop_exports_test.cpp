// XopQueryAdapters9 and XopOpenAdapter9 through the real DLL: the report of
// the two-GPU arrangement with the service table, and the open of GPU 1's
// real adapter alone.
#include <algorithm>
#include <string>

#include "machine/win_system.h"
#include "suite/xop_client.h"

namespace umdmux {
namespace wine {
namespace {

using ::testing::ElementsAre;

constexpr u8 kCallerFill = 0xAB;  // what the client left in its record
constexpr u8 kTableFill = 0xEE;   // ... and in its table
// The fill as a pointer-sized word. On a 32-bit build the cast keeps the low half, 0xEEEEEEEE, so
// an untouched slot compares equal on both widths.
constexpr std::uintptr_t kTableFillWord = static_cast<std::uintptr_t>(0xEEEEEEEEEEEEEEEEull);

// The report as the client reads it, by offset.
// (umdmux/xop.h pins every offset for x64 and x86.)
using Args = XopQueryAdaptersArgs;
// kArgBytes ends right after the last field, so padding that may follow it in the struct takes no
// part in the comparisons made through Image().
constexpr u32 kArgVersion = offsetof(Args, Version), kArgOpen = offsetof(Args, pOpenAdapter),
              kArgGpuCount = offsetof(Args, GpuCount), kArgFlagsLow = offsetof(Args, HybridFlagsLow),
              kArgGpuByte = offsetof(Args, GpuByte), kArgGpus = offsetof(Args, Gpus),
              kArgSwitchMode = offsetof(Args, SwitchMode), kArgParamA = offsetof(Args, ParamA),
              kArgParamB = offsetof(Args, ParamB), kArgTable = offsetof(Args, pServiceTable),
              kArgName = offsetof(Args, AdapterName), kArgNameBytes = kXopAdapterNameSize,
              kArgHybridMode = offsetof(Args, HybridMode), kArgHybridParam = offsetof(Args, HybridParam),
              kArgFlagsHigh = offsetof(Args, HybridFlagsHigh), kArgBytes = kArgFlagsHigh + sizeof(u32);
constexpr u32 kEntryBytes = sizeof(XopGpuEntry), kEntryXopRequired = offsetof(XopGpuEntry, XopRequired),
              kEntryWordB = offsetof(XopGpuEntry, WordB), kEntryWordC = offsetof(XopGpuEntry, WordC),
              kEntryGpuId = offsetof(XopGpuEntry, GpuId);
// The second query grows by one block per GPU: two GPUs make 2400 + 2 * 608 = 3616 bytes.
constexpr u32 kHeaderReply = 2400, kBlockBytes = 608;

std::vector<u8> Image(const XopQueryAdaptersArgs& args) {
  const u8* b = reinterpret_cast<const u8*>(&args);
  return std::vector<u8>(b, b + kArgBytes);
}

// GPU 0 asks cross-adapter services of its driver, GPU 1 does not; each has
// facts of its own and a GpuInfoBlock with its name.
class XopReport : public XopClient {
 protected:
  MachineSpec Description() const override { return MachineSpec::TwoReportedGpus(); }
  void SetUp() override {
    XopClient::SetUp();
    // A fatal assertion in the base SetUp returns from that function only, so the failure has to
    // be checked here before going on.
    if (HasFatalFailure()) return;
    // Filled after the base SetUp so that a slot the proxy does not write can be told from one it
    // does.
    std::memset(&table, kTableFill, sizeof table);
  }
  std::uintptr_t TableSlot(u32 slot) const {
    return Field<std::uintptr_t>(&table, static_cast<u32>(slot * sizeof(PFNXOP_SERVICE)));
  }
};

TEST_F(XopReport, IsWrittenByteForByteAndTheTableSlotBySlot) {
  runtime.kernel.topologyMode = 3;
  runtime.kernel.hybridFlags = 0x2D;  // bits 0-2: 5, bits 3-5: 5
  runtime.kernel.hybridParam = 0x77;
  runtime.kernel.switchMode = 3;
  runtime.kernel.paramA = 0xAAAA0001;
  runtime.kernel.paramB = 0xBBBB0002;
  runtime.kernel.gpus[0].xopRequired = 0x10;  // GPU 0 asks services: the name of block 0
  XopQueryAdaptersArgs args = QueryArgs(kXopVersion, kCallerFill);
  // Taken before the call, so each byte not overwritten below, pointers included, is expected to
  // come back as the client left it.
  std::vector<u8> expected = Image(args);

  ASSERT_EQ(Query(&args), S_OK);

  WriteU32(expected.data(), kArgVersion, 0x10003);
  WriteU32(expected.data(), kArgGpuCount, 2);
  // Only the low three bits belong to the proxy. The client's 0xABABABAB has them cleared to
  // 0xABABABA8, then 5 from the kernel's flags is put in, giving 0xABABABAD.
  WriteU32(expected.data(), kArgFlagsLow, 0xABABABA8u | 5);
  expected[kArgGpuByte + 0] = 0x51;
  expected[kArgGpuByte + 1] = 0x52;
  const struct {
    u32 offset;
    u32 gpu0, gpu1;
  } entries[] = {{kEntryXopRequired, 0x10, 0},
                 {kEntryWordB, 0xB0, 0xB1},
                 {kEntryWordC, 0xC0, 0xC1},
                 {kEntryGpuId, 0x1234, 0xFEDC}};
  // The entries are an array, so GPU 1's field lies kEntryBytes behind the same field of GPU 0.
  for (const auto& e : entries) {
    WriteU32(expected.data(), kArgGpus + e.offset, e.gpu0);
    WriteU32(expected.data(), kArgGpus + kEntryBytes + e.offset, e.gpu1);
  }
  WriteU32(expected.data(), kArgSwitchMode, 3);
  WriteU32(expected.data(), kArgParamA, 0xAAAA0001);
  WriteU32(expected.data(), kArgParamB, 0xBBBB0002);
  // The whole name field is cleared before the eight characters go in; client bytes left behind
  // the name would fail the comparison.
  std::memset(expected.data() + kArgName, 0, kArgNameBytes);
  std::memcpy(expected.data() + kArgName, "GPU zero", 8);
  WriteU32(expected.data(), kArgHybridMode, 1);
  WriteU32(expected.data(), kArgHybridParam, 0x77);
  WriteU32(expected.data(), kArgFlagsHigh, 0xABABABA8u | 5);
  EXPECT_EQ(Image(args), expected);
  EXPECT_EQ(Field<const void*>(&args, kArgOpen), &queryRecord);
  EXPECT_EQ(Field<const void*>(&args, kArgTable), &table);

  // Slots 0 to 25, 62 and 63 hold services of the proxy; 26 to 61 keep the
  // client's bytes.
  for (u32 slot = 0; slot < kXopServiceSlotCount; ++slot) {
    const std::uintptr_t value = TableSlot(slot);
    if (slot <= 25 || slot >= 62) {
      EXPECT_EQ(win::ModuleOf(reinterpret_cast<const void*>(value)), machine.proxy.module) << "slot " << slot;
    } else {
      EXPECT_EQ(value, kTableFillWord) << "slot " << slot;
    }
  }
  // Both queries go through the client's callbacks with the runtime's handle.
  EXPECT_THAT(runtime.queryAdapters, ElementsAre(&runtime, &runtime));
  // The first query reads the header alone, which tells the GPU count; the second asks for the
  // header and both blocks, 3616 bytes.
  EXPECT_THAT(runtime.kernel.querySizes, ElementsAre(kHeaderReply, kHeaderReply + 2 * kBlockBytes));
}

// Mode 2 takes block 0 whatever GPU 0 asks for, while the rows of modes 3 and 4 choose by whether
// GPU 0 asks for services. A chosen block beyond the GPU count gives an empty name, not a failure.
TEST_F(XopReport, AdapterNameComesFromTheBlockTheArrangementNames) {
  const struct {
    const char* what;
    u32 mode, gpuCount, xopRequired0, version;
    const char* name;  // null: the client's bytes stay
  } cases[] = {
      {"mode 2: block 0", 2, 2, 0, 0x10003, "GPU zero"},
      {"mode 3, GPU 0 asks services: block 0", 3, 2, 1, 0x10003, "GPU zero"},
      {"mode 3, GPU 0 asks none: block 1", 3, 2, 0, 0x10003, "GPU one"},
      {"mode 4 at version 0x10001, GPU 0 asks none: block 1", 4, 2, 0, 0x10001, "GPU one"},
      {"block 1 named but one GPU in the reply: empty", 3, 1, 0, 0x10003, ""},
      {"no GPU in the reply: empty", 2, 0, 0, 0x10003, ""},
      {"version 0x10000 asks for no name", 2, 2, 0, 0x10000, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    runtime.kernel.topologyMode = c.mode;
    runtime.kernel.gpuCount = c.gpuCount;
    runtime.kernel.gpus[0].xopRequired = c.xopRequired0;
    // The machine is not rebuilt between rows, so sizes recorded by the row before would otherwise
    // still be in the list.
    runtime.kernel.querySizes.clear();
    XopQueryAdaptersArgs args = QueryArgs(c.version, kCallerFill);

    EXPECT_EQ(Query(&args), S_OK);

    // The proxy answers with its own version even to a client that asked with 0x10000 or 0x10001;
    // the version asked for decides whether the name is written.
    EXPECT_EQ(args.Version, 0x10003u);
    // The second query is made even when the header reports no GPU, then again with 2400 bytes;
    // one GPU makes it 3008.
    EXPECT_THAT(runtime.kernel.querySizes, ElementsAre(kHeaderReply, kHeaderReply + c.gpuCount * kBlockBytes));
    std::vector<u8> name(kArgNameBytes, kCallerFill);
    // An empty expected name still means a field full of zeros. A null one means the field was not
    // written, so the fill stays.
    if (c.name) {
      std::fill(name.begin(), name.end(), 0);
      std::memcpy(name.data(), c.name, std::strlen(c.name));
    }
    EXPECT_EQ(std::vector<u8>(args.AdapterName, args.AdapterName + kArgNameBytes), name);
  }
}

TEST_F(XopReport, MissingRecordsFailWithoutAQuery) {
  XopQueryAdaptersArgs args = QueryArgs(kXopVersion, kCallerFill);
  args.pOpenAdapter = nullptr;
  // Taken after the pointer is set to null, so it shows that the refused call writes nothing, not
  // even the version.
  const std::vector<u8> before = Image(args);
  EXPECT_EQ(Query(&args), E_FAIL);
  EXPECT_EQ(Image(args), before);
  EXPECT_EQ(Query(nullptr), E_FAIL);
  EXPECT_TRUE(runtime.kernel.querySizes.empty());
  EXPECT_EQ(TableSlot(0), kTableFillWord);
}

using XopOpen = XopClient;

TEST_F(XopOpen, GpuOneOpensOnlyItsDriverBehindItsSlot) {
  // A version of its own for GPU 1's driver, so the number that comes back in the client's record
  // shows which driver answered.
  Build(MachineSpec::TwoGpus().Vendor(1, VendorSpec().DriverVersion(0x4712)));
  ASSERT_EQ(OpenClientGpu(1), S_OK);

  const ClientGpu& g = gpus[1];
  // The client holds what GPU 1's driver holds: the proxy's slot 1.
  EXPECT_EQ(VendorState(1)->opens, 1);
  EXPECT_EQ(VendorState(0)->opens, 0);
  EXPECT_EQ(g.open.hAdapter, VendorState(1)->openSeen.hAdapter);
  EXPECT_NE(g.open.hAdapter, static_cast<HANDLE>(&runtime));
  EXPECT_EQ(win::ModuleOf(VendorState(1)->openSeen.pAdapterCallbacks), machine.proxy.module);
  EXPECT_EQ(VendorState(1)->openSeen.Version, D3D_UMD_INTERFACE_VERSION_WIN7);
  EXPECT_EQ(g.open.DriverVersion, 0x4712u);
  for (const void* f :
       {reinterpret_cast<const void*>(g.funcs.pfnGetCaps), reinterpret_cast<const void*>(g.funcs.pfnCreateDevice),
        reinterpret_cast<const void*>(g.funcs.pfnCloseAdapter)})
    EXPECT_EQ(win::ModuleOf(f), machine.proxy.module);
  // Every GPU's driver is loaded, as for OpenAdapter.
  EXPECT_THAT(LoadedVendors(), ElementsAre(true, true, false));

  // The handle leads to GPU 1's driver, with the driver's own handles.
  u32 data = 0;
  D3DDDIARG_GETCAPS caps = {7, nullptr, &data, sizeof data};
  EXPECT_EQ(g.funcs.pfnGetCaps(g.open.hAdapter, &caps), S_OK);
  EXPECT_EQ(VendorState(1)->getCaps, 1);
  // The client passes the proxy's slot handle; GPU 1's driver has to see the handle it returned
  // from its own open. The device creation below follows the same rule.
  EXPECT_EQ(VendorState(1)->capsAdapter, VendorState(1)->driverAdapter);
  ASSERT_EQ(CreateDevice(1), S_OK);
  EXPECT_EQ(VendorState(1)->createDevices, 1);
  EXPECT_EQ(VendorState(1)->createAdapter, VendorState(1)->driverAdapter);
  EXPECT_EQ(VendorState(0)->getCaps + VendorState(0)->createDevices, 0);
}

TEST_F(XopOpen, FailureLeavesNoAdapterAndUnloadsTheDrivers) {
  const struct {
    const char* what;
    u32 gpu;
    HRESULT vendorResult;
    int vendorOpens;
  } cases[] = {{"index at the count", 2, S_OK, 0},
               {"index far beyond", 0xFFFFFFFF, S_OK, 0},
               {"GPU 1's driver refuses", 1, static_cast<HRESULT>(0x80070005), 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Build(MachineSpec::TwoGpus().Vendor(1, VendorSpec().OpenResult(c.vendorResult)));
    ClientGpu g;

    // The driver's own code, 0x80070005 in the last row, does not reach the client; each row ends
    // in E_FAIL.
    EXPECT_EQ(OpenAdapterOf(c.gpu, &g), E_FAIL);

    EXPECT_EQ(g.open.hAdapter, nullptr);
    EXPECT_EQ(VendorState(0)->opens, 0);
    EXPECT_EQ(VendorState(1)->opens, c.vendorOpens);
    // Both drivers were loaded for the open, and are gone again.
    for (int v : {0, 1}) {
      EXPECT_EQ(VendorState(v)->attaches, 1) << v;
      EXPECT_EQ(VendorState(v)->detaches, 1) << v;
    }
    EXPECT_THAT(LoadedVendors(), ElementsAre(false, false, false));
    // Reached only when the open succeeded against expectation. Closing it here keeps its drivers
    // from staying loaded into the next row.
    if (g.opened) g.funcs.pfnCloseAdapter(g.open.hAdapter);
  }
}

TEST_F(XopOpen, MissingRecordFailsWithoutAQuery) {
  XopOpenAdapterArgs args = {0, nullptr};
  EXPECT_EQ(machine.proxy.xopOpenAdapter(&args), E_FAIL);
  EXPECT_EQ(machine.proxy.xopOpenAdapter(nullptr), E_FAIL);
  // Both calls are refused before the kernel is asked and before a driver is loaded, so there is
  // nothing to undo.
  EXPECT_TRUE(runtime.queryAdapters.empty());
  EXPECT_EQ(VendorState(0)->attaches + VendorState(1)->attaches, 0);
}

}  // namespace
}  // namespace wine
}  // namespace umdmux
