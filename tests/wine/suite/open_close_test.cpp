// OpenAdapter, the adapter functions the runtime receives, and the close,
// through the real DLL on a two-GPU machine.
#include "adapter/proxy_adapter.h"
#include "machine/win_system.h"
#include "suite/machine_fixture.h"

namespace umdmux {
namespace wine {
namespace {

using ::testing::ElementsAre;

// Compares module handles, so the address may be code or static data of the DLL, but not heap
// memory it allocated.
bool InProxy(const Machine& m, const void* address) { return win::ModuleOf(address) == m.proxy.module; }
// Function pointers do not convert to const void* by themselves, so this overload casts them.
// Typed data pointers also land here; the cast then selects the non-template overload, so the call
// does not recurse.
template <typename F>
bool InProxy(const Machine& m, F* function) {
  return InProxy(m, reinterpret_cast<const void*>(function));
}

TEST_F(TwoGpuMachine, VendorDriverSeesTheProxysHandleAndCallbacks) {
  ASSERT_EQ(Open(), S_OK);
  const peers::FakeVendorState* v = VendorState(0);
  EXPECT_EQ(v->opens, 1);
  // After the open, the runtime's record and the driver's record carry one and the same proxy
  // handle. It must differ from the runtime's own handle, which is the address of `runtime`.
  EXPECT_EQ(v->openSeen.hAdapter, record.hAdapter);
  EXPECT_NE(v->openSeen.hAdapter, static_cast<HANDLE>(&runtime));
  EXPECT_EQ(v->openSeen.Interface, 9u);
  EXPECT_EQ(v->openSeen.Version, D3D_UMD_INTERFACE_VERSION_WIN7);
  EXPECT_EQ(v->openSeen.DriverVersion, 0xDEADu);
  // The callbacks and the empty function table are the proxy's, not the
  // runtime's.
  EXPECT_TRUE(InProxy(machine, v->openSeen.pAdapterCallbacks));
  EXPECT_TRUE(InProxy(machine, v->callbacksSeen.pfnQueryAdapterInfoCb));
  EXPECT_TRUE(InProxy(machine, v->callbacksSeen.pfnGetMultisampleMethodListCb));
  EXPECT_NE(v->openSeen.pAdapterFuncs, &runtime.adapterFuncs);
  EXPECT_EQ(VendorState(1)->opens, 0);
  // Both GPUs' drivers are loaded, each from the system directory.
  EXPECT_THAT(LoadedVendors(), ElementsAre(true, true, false));
  EXPECT_EQ(Machine::LoadedFrom(kDefaultDriver), machine.SystemPath(kDefaultDriver));
  EXPECT_EQ(Machine::LoadedFrom(kAltDriver), machine.SystemPath(kAltDriver));
  EXPECT_EQ(Close(), S_OK);
}

TEST_F(TwoGpuMachine, RuntimeReceivesTheProxysAdapterFunctionsAndTheDriversVersion) {
  // A driver older than the newest level forwarded: its version is passed on as it is.
  Build(MachineSpec::TwoGpus().Vendor(0, VendorSpec().DriverVersion(0x2001)));
  ASSERT_EQ(Open(), S_OK);
  const D3DDDI_ADAPTERFUNCS& f = runtime.adapterFuncs;
  EXPECT_TRUE(InProxy(machine, f.pfnGetCaps));
  EXPECT_TRUE(InProxy(machine, f.pfnCreateDevice));
  EXPECT_TRUE(InProxy(machine, f.pfnCloseAdapter));
  // Checking the module alone would also pass if one forwarder stood in two places of the table.
  EXPECT_NE(reinterpret_cast<void*>(f.pfnGetCaps), reinterpret_cast<void*>(f.pfnCloseAdapter));
  EXPECT_EQ(record.DriverVersion, 0x2001u);
  EXPECT_EQ(record.Interface, 9u);
  // One open makes a single kernel query of 2400 bytes, and it is sent with the runtime's own
  // handle, not the one the proxy gave out.
  EXPECT_EQ(runtime.kernel.querySizes, std::vector<u32>{2400});
  EXPECT_EQ(runtime.queryAdapters, std::vector<HANDLE>{&runtime});
  EXPECT_EQ(Close(), S_OK);
}

TEST_F(TwoGpuMachine, GetCapsReachesTheDriverWithItsOwnHandleAndTheSameRecord) {
  ASSERT_EQ(Open(), S_OK);
  u32 data = 0;
  D3DDDIARG_GETCAPS caps = {7, nullptr, &data, sizeof data};
  // A distinctive failure code, so a result made up on the way, such as S_OK or E_FAIL, would
  // show.
  VendorState(0)->capsResult = static_cast<HRESULT>(0x8876017C);
  EXPECT_EQ(runtime.adapterFuncs.pfnGetCaps(record.hAdapter, &caps), static_cast<HRESULT>(0x8876017C));
  EXPECT_EQ(VendorState(0)->getCaps, 1);
  // The runtime passes the proxy's handle, and the driver must receive the one it returned from
  // its own open. The caps record is compared by address, so a copy would fail the case.
  EXPECT_EQ(VendorState(0)->capsAdapter, VendorState(0)->driverAdapter);
  EXPECT_EQ(VendorState(0)->capsRecord, &caps);
  EXPECT_EQ(VendorState(1)->getCaps, 0);
  EXPECT_EQ(Close(), S_OK);
}

TEST_F(TwoGpuMachine, CloseCallsTheVendorOnceAndUnloadsEveryDriver) {
  ASSERT_EQ(Open(), S_OK);
  // The driver's failure becomes the result of the close, yet it must not stop the unloading
  // checked below.
  VendorState(0)->closeResult = static_cast<HRESULT>(0x88760001);
  EXPECT_EQ(Close(), static_cast<HRESULT>(0x88760001));
  // Vendor 1 was loaded with the open but never opened itself, so it is detached without a close
  // call.
  for (int i : {0, 1}) {
    EXPECT_EQ(VendorState(i)->attaches, 1) << i;
    EXPECT_EQ(VendorState(i)->detaches, 1) << i;
  }
  EXPECT_EQ(VendorState(0)->closes, 1);
  EXPECT_EQ(VendorState(0)->closedAdapter, VendorState(0)->driverAdapter);
  EXPECT_EQ(VendorState(1)->closes, 0);
  EXPECT_FALSE(Machine::Loaded(kDefaultDriver));
  EXPECT_FALSE(Machine::Loaded(kAltDriver));
}

TEST_F(TwoGpuMachine, CloseWithoutAnAdapterBehindTheHandleDoesNothing) {
  ASSERT_EQ(Open(), S_OK);
  EXPECT_EQ(runtime.adapterFuncs.pfnCloseAdapter(nullptr), S_OK);
  // Closing a null handle or this slot returns S_OK and must leave the real adapter open: no
  // vendor close, both drivers still loaded, and the regular close at the end still works.
  GpuSlot orphan = {};  // a slot that no adapter owns
  EXPECT_EQ(runtime.adapterFuncs.pfnCloseAdapter(&orphan), S_OK);
  EXPECT_EQ(VendorState(0)->closes, 0);
  EXPECT_THAT(LoadedVendors(), ElementsAre(true, true, false));
  EXPECT_EQ(Close(), S_OK);
}

TEST_F(TwoGpuMachine, FailingVendorOpenFailsCleanly) {
  // The last code, 1, is S_FALSE, which SUCCEEDED() accepts. The open still has to fail, so a sign
  // test on the driver's result would not be enough.
  for (HRESULT code : {E_FAIL, static_cast<HRESULT>(0x8876086A), static_cast<HRESULT>(1)}) {
    Build(MachineSpec::TwoGpus().Vendor(0, VendorSpec().OpenResult(code)));
    EXPECT_EQ(Open(), E_FAIL) << code;
    // The handle the runtime put in the record is cleared, and the function table stays empty, so
    // nothing is left through which the runtime could call a half-opened adapter.
    EXPECT_EQ(record.hAdapter, nullptr);
    EXPECT_EQ(runtime.adapterFuncs.pfnGetCaps, nullptr);
    EXPECT_EQ(VendorState(0)->opens, 1);
    for (int i : {0, 1}) EXPECT_EQ(VendorState(i)->detaches, 1) << code << " vendor " << i;
    EXPECT_FALSE(Machine::Loaded(kDefaultDriver));
    EXPECT_FALSE(Machine::Loaded(kAltDriver));
  }
}

TEST_F(TwoGpuMachine, TopologyFailuresLoadNoDriver) {
  const struct {
    const char* what;
    u32 mode, count;
    std::vector<u32> roles;
    HRESULT kernelResult;
    bool recordKept;  // failures before the real open leave the record alone
  } cases[] = {
      {"mode 5", 5, 2, {0, 1}, S_OK, true},
      {"count 9", 2, 9, {0, 1}, S_OK, true},
      {"role 3", 2, 2, {0, 3}, S_OK, true},
      {"failed query", 2, 2, {0, 1}, static_cast<HRESULT>(0x8876086C), true},
      {"count 0", 2, 0, {0, 1}, S_OK, false},  // no GPU 0 to open
  };
  for (const auto& c : cases) {
    // The GPU list is emptied first, so the roles added in the loop are the ones under test. The
    // count is set apart from them, which lets a row claim 9 GPUs while listing two.
    MachineSpec described = MachineSpec::TwoGpus().Mode(c.mode).Gpus({}).GpuCount(c.count).KernelResult(c.kernelResult);
    for (u32 role : c.roles) described.Gpu(role, 0x8086);
    Build(described);
    EXPECT_EQ(Open(), E_FAIL) << c.what;
    // Rows refused while the topology is read leave the runtime's handle in place. With a count of
    // 0 the topology is accepted and the open itself fails, which clears the handle to null.
    EXPECT_EQ(record.hAdapter, c.recordKept ? static_cast<HANDLE>(&runtime) : nullptr) << c.what;
    EXPECT_EQ(runtime.adapterFuncs.pfnGetCaps, nullptr) << c.what;
    EXPECT_EQ(runtime.kernel.querySizes, std::vector<u32>{2400}) << c.what;
    for (int i = 0; i < peers::kVendorCount; ++i) EXPECT_EQ(VendorState(i)->attaches, 0) << c.what;
  }
}

}  // namespace
}  // namespace wine
}  // namespace umdmux
