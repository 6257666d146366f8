// The open sequence end to end: driver loading, the real adapter, the
// adapter functions and callbacks, and the close entry.
#include <cstring>

#include "machine.h"
#include "xop/xop_services.h"

namespace umdmux {
namespace {

namespace reply = peers::reply;

using peers::FakeVendor;
using peers::MakeGpuInfoBlock;
using peers::VendorState;
using testing_machine::kAltName;
using testing_machine::kDefaultName;
using testing_machine::Machine;
using testing_machine::MachineSpec;
using testing_machine::SystemPath;
using testing_machine::VendorSpec;

class AdapterTest : public Machine {
 protected:
  MachineSpec Description() const override { return MachineSpec::TwoGpus(); }
};

TEST_F(AdapterTest, OpenAndCloseEndToEnd) {
  ASSERT_EQ(Open(), S_OK);
  GpuSlot* slot = Slot();
  EXPECT_EQ(slot, &Adapter()->Slots[0]);
  EXPECT_EQ(Adapter()->RefCount, 1u);
  EXPECT_EQ(Adapter()->Link.RuntimeAdapter, &runtime);
  EXPECT_EQ(host::LoadedModuleCount(), 2);

  // The vendor driver saw the proxy's handle and callbacks, the runtime's
  // interface and version.
  const peers::FakeVendorState* v = VendorState(0);
  EXPECT_EQ(v->opens, 1);
  EXPECT_EQ(v->openSeen.hAdapter, slot);
  EXPECT_EQ(v->openSeen.pAdapterCallbacks, &ProxyAdapterCallbacks.Entries);
  EXPECT_NE(v->openSeen.pAdapterFuncs, &runtime.adapterFuncs);
  EXPECT_EQ(v->openSeen.Interface, 9u);
  EXPECT_EQ(v->openSeen.Version, D3D_UMD_INTERFACE_VERSION_WIN7);
  EXPECT_EQ(v->openSeen.DriverVersion, 0xDEADu);
  EXPECT_EQ(VendorState(1)->opens, 0);

  // The runtime got the proxy's functions and the driver's version.
  EXPECT_EQ(runtime.adapterFuncs.pfnGetCaps, ProxyAdapterFuncs.pfnGetCaps);
  EXPECT_EQ(runtime.adapterFuncs.pfnCreateDevice, ProxyAdapterFuncs.pfnCreateDevice);
  EXPECT_EQ(runtime.adapterFuncs.pfnCloseAdapter, ProxyAdapterFuncs.pfnCloseAdapter);
  EXPECT_EQ(record.DriverVersion, 0x2003u);
  EXPECT_EQ(slot->DriverAdapter, v->driverAdapter);
  EXPECT_EQ(slot->Opened, 1u);

  VendorState(0)->closeResult = static_cast<HRESULT>(0x88760001);
  EXPECT_EQ(Close(), static_cast<HRESULT>(0x88760001));
  EXPECT_EQ(v->closes, 1);
  EXPECT_EQ(v->closedAdapter, v->driverAdapter);
  EXPECT_EQ(host::LoadedModuleCount(), 0);
}

TEST_F(AdapterTest, GetCapsReachesTheDriverWithItsOwnHandleAndTheSameRecord) {
  ASSERT_EQ(Open(), S_OK);
  u32 data = 0;
  // The record's address is compared below, which proves that the driver gets this very record and
  // not a copy, while the adapter handle is exchanged for the driver's own.
  D3DDDIARG_GETCAPS caps = {7, nullptr, &data, 4};
  VendorState(0)->capsResult = static_cast<HRESULT>(0x8876017C);
  EXPECT_EQ(runtime.adapterFuncs.pfnGetCaps(record.hAdapter, &caps), static_cast<HRESULT>(0x8876017C));
  EXPECT_EQ(VendorState(0)->capsAdapter, VendorState(0)->driverAdapter);
  EXPECT_EQ(VendorState(0)->capsRecord, &caps);
  EXPECT_EQ(Close(), S_OK);
}

TEST_F(AdapterTest, CreateDeviceWithoutTablesIsRefused) {
  ASSERT_EQ(Open(), S_OK);
  // The zeroed record carries no tables. The refusal comes before the driver is called, so
  // createDevices stays 0.
  D3DDDIARG_CREATEDEVICE create = {};
  EXPECT_EQ(runtime.adapterFuncs.pfnCreateDevice(record.hAdapter, &create), E_FAIL);
  EXPECT_EQ(VendorState(0)->createDevices, 0);
  EXPECT_EQ(Close(), S_OK);
}

TEST_F(AdapterTest, CloseEdgeCases) {
  EXPECT_EQ(ProxyAdapterFuncs.pfnCloseAdapter(nullptr), S_OK);
  // A slot without an owner has no adapter to release, so closing it succeeds just as closing null
  // does.
  GpuSlot orphan = {};
  EXPECT_EQ(ProxyAdapterFuncs.pfnCloseAdapter(&orphan), S_OK);
  ASSERT_EQ(Open(), S_OK);
  // With a count of 0 the close fails and leaves both driver and adapter alone, which is why the
  // same handle can still be used below.
  Adapter()->RefCount = 0;
  EXPECT_EQ(Close(), E_FAIL);
  EXPECT_EQ(VendorState(0)->closes, 0);
  // Two references take two closes: the first goes from 2 to 1 and returns S_OK without calling
  // the driver, the second reaches 0 and closes it.
  Adapter()->RefCount = 2;
  EXPECT_EQ(Close(), S_OK);
  EXPECT_EQ(VendorState(0)->closes, 0);
  EXPECT_EQ(Close(), S_OK);
  EXPECT_EQ(VendorState(0)->closes, 1);
}

TEST_F(AdapterTest, LastOpenedSlotDecidesTheCloseResult) {
  ASSERT_EQ(Open(), S_OK);
  // A second slot opened by hand, as only tests can.
  D3DDDIARG_OPENADAPTER second = runtime.OpenRecord();
  D3DDDI_ADAPTERFUNCS funcs = {};
  second.pAdapterFuncs = &funcs;
  // This opens slot 1 without going through Open, so no second Close is needed: the single one
  // below closes both drivers.
  ASSERT_EQ(Adapter()->OpenRealAdapter(1, &second), S_OK);
  // Slot 0 fails and slot 1 succeeds. The S_OK below shows that the later slot's result replaces
  // the earlier failure instead of the first error being kept.
  VendorState(0)->closeResult = E_FAIL;
  VendorState(1)->closeResult = S_OK;
  EXPECT_EQ(Close(), S_OK);
  EXPECT_EQ(VendorState(0)->closes, 1);
  EXPECT_EQ(VendorState(1)->closes, 1);
}

TEST_F(AdapterTest, FailedVendorOpenFailsCleanly) {
  for (HRESULT code : {E_FAIL, static_cast<HRESULT>(0x8876086A), static_cast<HRESULT>(1)}) {
    Build(MachineSpec::TwoGpus().Vendor(0, VendorSpec().OpenResult(code)));
    EXPECT_EQ(Open(), E_FAIL);
    EXPECT_EQ(record.hAdapter, nullptr);
    EXPECT_EQ(host::LoadedModuleCount(), 0);
    EXPECT_EQ(runtime.adapterFuncs.pfnGetCaps, nullptr);
  }
}

TEST_F(AdapterTest, VendorOpenWithoutAllAdapterFunctionsFailsCleanly) {
  const struct {
    const char* what;
    bool omit[3];  // pfnGetCaps, pfnCreateDevice, pfnCloseAdapter
  } cases[] = {
      {"no pfnGetCaps", {true, false, false}},
      {"no pfnCreateDevice", {false, true, false}},
      {"no pfnCloseAdapter", {false, false, true}},
      {"only pfnCreateDevice", {true, false, true}},
      {"none", {true, true, true}},
  };
  // GPU 0 as OpenAdapter opens it, GPU 1 as a cross-adapter client does;
  // fake vendor i drives GPU i.
  for (u32 gpu : {0u, 1u}) {
    for (const auto& c : cases) {
      Build(MachineSpec::TwoGpus().Vendor(static_cast<int>(gpu), VendorSpec().OmitAdapterFuncs(c.omit)));
      const peers::FakeVendorState* v = VendorState(static_cast<int>(gpu));
      EXPECT_EQ(Open(gpu), E_FAIL) << c.what << " on GPU " << gpu;
      EXPECT_EQ(v->opens, 1) << c.what;
      EXPECT_EQ(record.hAdapter, nullptr) << c.what;
      EXPECT_EQ(runtime.adapterFuncs.pfnGetCaps, nullptr) << c.what;
      EXPECT_EQ(runtime.adapterFuncs.pfnCreateDevice, nullptr) << c.what;
      EXPECT_EQ(runtime.adapterFuncs.pfnCloseAdapter, nullptr) << c.what;
      // What the driver opened is closed again where it can be.
      const bool closable = !c.omit[2];
      EXPECT_EQ(v->closes, closable ? 1 : 0) << c.what;
      if (closable) {
        EXPECT_EQ(v->closedAdapter, v->driverAdapter) << c.what;
      }
      EXPECT_EQ(host::LoadedModuleCount(), 0) << c.what;
      EXPECT_THAT(host::Misuse(), ::testing::IsEmpty()) << c.what;
    }
  }
}

TEST_F(AdapterTest, RuntimeWithoutTheAdapterInfoQueryLoadsNothing) {
  runtime.callbacks.pfnQueryAdapterInfoCb = nullptr;
  const struct {
    const char* entry;
    HRESULT (*open)(D3DDDIARG_OPENADAPTER*);
  } entries[] = {
      {"OpenAdapter", [](D3DDDIARG_OPENADAPTER* r) { return OpenProxyAdapter(r, 0); }},
      {"XopOpenAdapter9",
       [](D3DDDIARG_OPENADAPTER* r) {
         XopOpenAdapterArgs args = {1, r};
         return XopOpenAdapter9(&args);
       }},
  };
  for (const auto& e : entries) {
    record = runtime.OpenRecord();
    EXPECT_EQ(e.open(&record), E_FAIL) << e.entry;
    // This failure leaves the runtime's own handle in the record, unlike a failed vendor open,
    // which sets it to null.
    EXPECT_EQ(record.hAdapter, &runtime) << e.entry;
    EXPECT_EQ(runtime.adapterFuncs.pfnGetCaps, nullptr) << e.entry;
  }
  // Checked once after the loop, so it covers both entries: neither tried to load a file, and the
  // memory taken on the way was given back.
  EXPECT_TRUE(host::LoadAttempts().empty());
  EXPECT_EQ(VendorState(0)->opens + VendorState(1)->opens, 0);
  EXPECT_EQ(host::LiveAllocations(), 0u);
}

TEST_F(AdapterTest, GpuIndexBeyondTheCountCallsNoDriver) {
  // The valid indices are 0 and 1, so 2 is the first one out of range. No module stays loaded and
  // the record's handle is null.
  EXPECT_EQ(Open(2), E_FAIL);
  EXPECT_EQ(record.hAdapter, nullptr);
  EXPECT_EQ(VendorState(0)->opens + VendorState(1)->opens, 0);
  EXPECT_EQ(host::LoadedModuleCount(), 0);
}

TEST_F(AdapterTest, TopologyFailureLoadsNothingAndLeavesTheRecord) {
  const struct {
    u32 mode, count;
    HRESULT result;
  } cases[] = {{7, 2, S_OK}, {2, 9, S_OK}, {2, 2, E_FAIL}};
  for (const auto& c : cases) {
    Build(MachineSpec::TwoGpus().Mode(c.mode).GpuCount(c.count).KernelResult(c.result));
    EXPECT_EQ(Open(), E_FAIL) << c.mode << "/" << c.count;
    EXPECT_EQ(record.hAdapter, &runtime);
    EXPECT_TRUE(host::LoadAttempts().empty());
    EXPECT_EQ(host::LiveAllocations(), 0u);
  }
}

TEST_F(AdapterTest, NoMemoryForTheAdapter) {
  // The first allocation of an open is the adapter object itself. Failing it ends the open before
  // the runtime is asked for anything, hence the empty querySizes.
  host::FailAllocation(1);
  EXPECT_EQ(Open(), E_FAIL);
  EXPECT_EQ(record.hAdapter, &runtime);
  EXPECT_TRUE(runtime.kernel.querySizes.empty());
}

TEST_F(AdapterTest, FreshAdapterState) {
  // The identity keeps the file name without its directory and in lower case: this path becomes
  // game.exe.
  host::SetImagePath("C:\\x\\Game.exe");
  ProxyAdapter* a = NewAdapter();
  EXPECT_EQ(a->GpuCount, 1u);
  EXPECT_EQ(a->TopologyMode, 0u);
  EXPECT_EQ(a->RefCount, 0u);
  EXPECT_EQ(std::u16string(a->Identity.Record.ExeName), u"game.exe");
  for (void* m : a->DriverModules) EXPECT_EQ(m, nullptr);
  for (u32 i = 0; i < kMaxGpus; ++i) {
    // Drivers receive a slot as their adapter handle, so from the slot alone a callback must be
    // able to find the GPU and the adapter it belongs to.
    EXPECT_EQ(a->Slots[i].Index, i);
    EXPECT_EQ(a->Slots[i].Owner, a);
  }
  EXPECT_STREQ(a->DefaultDriverName, kDefaultName);
  EXPECT_STREQ(a->AltDriverName, kAltName);
  EXPECT_TRUE(IsPrimaryTableEmpty(&a->Primaries));
  EXPECT_EQ(a->Primaries.Buckets[63].Tag, kPrimaryHeadTag);
  mem::Delete(a);
}

// Driver loading.

TEST_F(AdapterTest, BareNamesLoadFromTheSystemDirectoryOnly) {
  const MachineSpec named =
      MachineSpec::TwoGpus().VendorNames({"vend.dll", "D:\\drivers\\other.dll"}).DriverAt("D:\\drivers\\other.dll", 1);
  Build(MachineSpec(named).DriverAt("vend.dll", 0));  // found only by the search order
  EXPECT_EQ(Open(), E_FAIL);
  EXPECT_EQ(host::LoadAttempts(), std::vector<std::string>{SystemPath("vend.dll")});
  Build(MachineSpec(named).Driver("vend.dll", 0));
  ASSERT_EQ(Open(), S_OK);
  EXPECT_EQ(host::LoadAttempts().back(), "D:\\drivers\\other.dll");
  EXPECT_EQ(Close(), S_OK);

  // A bare name's imports resolve from the system directory; a name with a
  // path is loaded as given.
  const auto loads = host::LoadRequests();
  ASSERT_EQ(loads.size(), 2u);
  EXPECT_EQ(loads[0].path, SystemPath("vend.dll"));
  EXPECT_EQ(loads[0].search, host::LoadSearch::kSystemDirectory);
  EXPECT_EQ(loads[1].path, "D:\\drivers\\other.dll");
  EXPECT_EQ(loads[1].search, host::LoadSearch::kAsGiven);
}

TEST_F(AdapterTest, LoadingIsAllOrNothing) {
  const struct {
    const char* second;  // what the second GPU's name leads to
    bool present, exports;
  } cases[] = {{"missing.dll", false, false}, {"noexport.dll", true, false}};
  for (const auto& c : cases) {
    MachineSpec described = MachineSpec::TwoGpus().VendorNames({kDefaultDriverName, c.second});
    if (c.present) described.Driver(c.second, peers::kNoEntryDriver);
    Build(described);
    EXPECT_EQ(Open(), E_FAIL) << c.second;
    EXPECT_EQ(host::LoadAttempts().size(), 2u);
    EXPECT_EQ(host::LoadedModuleCount(), 0) << c.second;
    EXPECT_THAT(host::Misuse(), ::testing::IsEmpty());
  }
}

TEST_F(AdapterTest, SameFileForTwoGpusIsLoadedTwice) {
  Build(MachineSpec::TwoGpus().Gpus({{0, 0x8086}, {1, 0x1002}}));
  ASSERT_EQ(Open(), S_OK);
  EXPECT_EQ(host::LoadAttempts(),
            (std::vector<std::string>{SystemPath(kDefaultDriverName), SystemPath(kDefaultDriverName)}));
  EXPECT_EQ(host::LoadedModuleCount(), 2);
  EXPECT_EQ(Close(), S_OK);
}

TEST_F(AdapterTest, LoadDriversWithNoGpuAndFreeTwice) {
  ProxyAdapter* a = NewAdapter();
  a->GpuCount = 0;
  EXPECT_TRUE(a->LoadDrivers());
  EXPECT_TRUE(host::LoadAttempts().empty());
  a->GpuCount = 1;
  std::strcpy(a->DriverNames[0], kDefaultDriverName);
  ASSERT_TRUE(a->LoadDrivers());
  EXPECT_NE(a->Slots[0].pfnOpenAdapter, nullptr);
  a->FreeDriverModules();
  a->FreeDriverModules();
  EXPECT_EQ(host::LoadedModuleCount(), 0);
  mem::Delete(a);
}

// A role-2 GPU first in line has no driver name: the loader is never asked.
TEST_F(AdapterTest, EmptyDriverNameFailsTheOpen) {
  Build(MachineSpec::TwoGpus().Gpus({{2, 0x8086}, {0, 0x8086}}));
  EXPECT_EQ(Open(), E_FAIL);
  EXPECT_TRUE(host::LoadAttempts().empty());
  EXPECT_EQ(host::LoadedModuleCount(), 0);
}

// A bare name is loaded from a system directory of 1 to 246 characters; with
// none, or a longer one, the loader is never asked.
TEST_F(AdapterTest, BareNamesNeedTheSystemDirectory) {
  const std::string longest = "C:\\" + std::string(243, 's');
  ASSERT_EQ(longest.size(), 246u);
  const struct {
    std::string directory;
    bool loads;
  } cases[] = {{"", false}, {longest, true}, {longest + "t", false}};
  for (const auto& c : cases) {
    Build(MachineSpec::TwoGpus().SystemDirectory(c.directory));
    EXPECT_EQ(Open(), c.loads ? S_OK : E_FAIL) << c.directory.size();
    const std::vector<std::string> expected = {c.directory + "\\" + kDefaultDriverName,
                                               c.directory + "\\" + kAltDriverName};
    EXPECT_EQ(host::LoadAttempts(), c.loads ? expected : std::vector<std::string>()) << c.directory.size();
    if (c.loads) {
      EXPECT_EQ(Close(), S_OK);
    }
    EXPECT_EQ(host::LoadedModuleCount(), 0);
  }
}

// Adapter callbacks.

TEST_F(AdapterTest, ShareWrapperGivesEachDriverItsOwnRecord) {
  Build(MachineSpec::TwoGpus().Records({std::vector<u8>(100, 0xA0), std::vector<u8>(100, 0xB1)}));
  ASSERT_EQ(Open(1), S_OK);
  std::vector<u8> mine(100, 0xEE);
  EXPECT_EQ(FakeVendor<1>::QueryAdapterInfo(mine.data(), 100), S_OK);
  EXPECT_EQ(runtime.kernel.querySizes.back(), 2600u);
  EXPECT_EQ(mine, std::vector<u8>(100, 0xB1));
  EXPECT_EQ(runtime.queryAdapters.back(), &runtime);
  EXPECT_EQ(Close(), S_OK);
}

TEST_F(AdapterTest, ShareWrapperSingleGpuAndFailedQuery) {
  Build(MachineSpec::TwoGpus().Mode(1).Records({std::vector<u8>(40, 0x5A)}));
  ASSERT_EQ(Open(), S_OK);
  std::vector<u8> mine(40, 0);
  EXPECT_EQ(FakeVendor<0>::QueryAdapterInfo(mine.data(), 40), S_OK);
  EXPECT_EQ(runtime.kernel.querySizes.back(), 2440u);
  EXPECT_EQ(mine, std::vector<u8>(40, 0x5A));

  runtime.kernel.result = static_cast<HRESULT>(0x80070057);
  runtime.kernel.writeOnFailure = false;
  std::fill(mine.begin(), mine.end(), 0xEE);
  EXPECT_EQ(FakeVendor<0>::QueryAdapterInfo(mine.data(), 40), static_cast<HRESULT>(0x80070057));
  EXPECT_EQ(mine, std::vector<u8>(40, 0));  // the zero-filled share
  EXPECT_EQ(Close(), S_OK);
}

TEST_F(AdapterTest, ShareWrapperFailuresLeaveTheDriverBufferUntouched) {
  Build(MachineSpec::TwoGpus().Gpu(1, 0x8086));
  ASSERT_EQ(Open(), S_OK);
  std::vector<u8> mine(16, 0xEE);
  const std::size_t queries = runtime.kernel.querySizes.size();
  host::FailAllocation(1);
  EXPECT_EQ(FakeVendor<0>::QueryAdapterInfo(mine.data(), 16), E_FAIL);
  // 3 x S + 2400 beyond 32 bits.
  EXPECT_EQ(FakeVendor<0>::QueryAdapterInfo(mine.data(), 0x55555555u), E_FAIL);
  EXPECT_EQ(mine, std::vector<u8>(16, 0xEE));
  EXPECT_EQ(runtime.kernel.querySizes.size(), queries);
  EXPECT_EQ(Close(), S_OK);
}

// Only a record of exactly the block's 608 bytes is rewritten: records of 612
// and of 1216 bytes reach each driver as the kernel companion wrote them.
TEST_F(AdapterTest, ShareWrapperRewritesOnlyBlockSizedRecords) {
  for (u32 share : {612u, 1216u}) {
    std::vector<u8> r0 = MakeGpuInfoBlock("Primary GPU", 600, 0x30), r1 = MakeGpuInfoBlock("Second GPU", 608, 0x31);
    r0.resize(share, 0x40);
    r1.resize(share, 0x41);
    Build(MachineSpec::TwoGpus().Records({r0, r1}));
    for (u32 gpu : {0u, 1u}) {
      ASSERT_EQ(Open(gpu), S_OK);
      std::vector<u8> mine(share, 0);
      const HRESULT result = gpu == 0 ? FakeVendor<0>::QueryAdapterInfo(mine.data(), share)
                                      : FakeVendor<1>::QueryAdapterInfo(mine.data(), share);
      EXPECT_EQ(result, S_OK);
      EXPECT_EQ(mine, runtime.kernel.records[gpu]) << share << " bytes, GPU " << gpu;
      EXPECT_EQ(Close(), S_OK);
    }
  }
}

TEST(GpuInfoBlockChecksum, WorkedExampleAndBounds) {
  std::vector<u8> block = MakeGpuInfoBlock("", 16);
  WriteU32(block.data(), reply::kBlockChecksum, 0x12345678);  // not part of the sum
  EXPECT_EQ(GpuInfoBlockChecksum(block.data()), 22u);
  WriteU32(block.data(), reply::kBlockChecksumLength, 3);
  EXPECT_EQ(GpuInfoBlockChecksum(block.data()), 0u);
  // A covered length beyond the block counts as the whole block.
  std::vector<u8> whole = MakeGpuInfoBlock("gpu", reply::kBlockSize, 0x11);
  const u32 expected = GpuInfoBlockChecksum(whole.data());
  WriteU32(whole.data(), reply::kBlockChecksumLength, 0xFFFFFFF0);
  u32 sum = 0;
  for (u32 k = 0; k < reply::kBlockSize / 4; ++k) sum += (k == 3 ? 0 : ReadU32(whole.data(), 4 * k)) ^ k;
  EXPECT_EQ(GpuInfoBlockChecksum(whole.data()), sum);
  EXPECT_NE(sum, expected);
}

class FixupTest : public AdapterTest {
 protected:
  void Prepare(u32 mode, std::vector<u8> name0) {
    std::vector<u8> b0 = MakeGpuInfoBlock("", 600, 0x30);
    std::memcpy(b0.data() + reply::kBlockGpuName, name0.data(), name0.size());
    Build(MachineSpec::TwoGpus().Mode(mode).Records({b0, MakeGpuInfoBlock("Second GPU", 608, 0x31)}));
  }
  std::vector<u8> Query(int vendor) {
    std::vector<u8> mine(reply::kBlockSize, 0);
    HRESULT r = vendor == 0 ? FakeVendor<0>::QueryAdapterInfo(mine.data(), reply::kBlockSize)
                            : FakeVendor<1>::QueryAdapterInfo(mine.data(), reply::kBlockSize);
    EXPECT_EQ(r, S_OK);
    return mine;
  }
};

TEST_F(FixupTest, ModeTwoGivesEveryGpuTheFirstName) {
  const std::string name = "Primary GPU";
  Prepare(2, std::vector<u8>(name.begin(), name.end()));
  ASSERT_EQ(Open(1), S_OK);
  std::vector<u8> b1 = Query(1);
  EXPECT_STREQ(reinterpret_cast<const char*>(b1.data() + reply::kBlockGpuName), "Primary GPU");
  EXPECT_EQ(ReadU32(b1.data(), reply::kBlockChecksum), GpuInfoBlockChecksum(b1.data()));
  EXPECT_NE(ReadU32(b1.data(), reply::kBlockChecksum), 0u);
  // Bytes outside the name and the checksum are the driver's, untouched.
  std::vector<u8> original = runtime.kernel.records[1];
  for (u32 i = 0; i < reply::kBlockSize; ++i) {
    const bool rewritten = (i >= reply::kBlockChecksum && i < reply::kBlockChecksum + 4) || (i >= reply::kBlockGpuName && i <= reply::kBlockGpuName + name.size());
    if (!rewritten) {
      ASSERT_EQ(b1[i], original[i]) << i;
    }
  }
  EXPECT_EQ(Close(), S_OK);

  ASSERT_EQ(Open(0), S_OK);
  EXPECT_EQ(Query(0), runtime.kernel.records[0]);
  EXPECT_EQ(Close(), S_OK);
}

TEST_F(FixupTest, OtherModesPassRecordsUnchanged) {
  for (u32 mode : {3u, 4u}) {
    // "G" differs from "Second GPU", so a name replaced by mistake would show.
    Prepare(mode, {'G', 0});
    ASSERT_EQ(Open(1), S_OK);
    EXPECT_EQ(Query(1), runtime.kernel.records[1]) << mode;
    EXPECT_EQ(Close(), S_OK);
  }
}

// The copied name ends in a terminator of its own: nothing of the name
// field's earlier bytes follows it, whether GPU 0's name is the longer or
// the shorter.
TEST_F(FixupTest, CopiedNameEndsInItsTerminator) {
  const struct {
    std::string name0, name1;
  } cases[] = {{"Primary GPU", "GPU1"}, {"A", "Second GPU"}};
  for (const auto& c : cases) {
    Prepare(2, std::vector<u8>(c.name0.begin(), c.name0.end()));
    // Block 1's name field holds bytes of its own beyond its terminator.
    std::vector<u8>& b1 = runtime.kernel.records[1];
    std::memset(b1.data() + reply::kBlockGpuName, 0x7E, reply::kBlockGpuNameSize);
    std::memcpy(b1.data() + reply::kBlockGpuName, c.name1.c_str(), c.name1.size() + 1);
    ASSERT_EQ(Open(1), S_OK);
    const std::vector<u8> seen = Query(1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(seen.data() + reply::kBlockGpuName)), c.name0) << c.name1;
    for (u32 i = reply::kBlockGpuName + c.name0.size() + 1; i < reply::kBlockGpuName + reply::kBlockGpuNameSize; ++i)
      ASSERT_EQ(seen[i], b1[i]) << c.name1 << ": byte " << i;
    EXPECT_EQ(Close(), S_OK);
  }
}

TEST_F(FixupTest, UnterminatedNameIsCutInsideTheField) {
  Prepare(2, std::vector<u8>(reply::kBlockGpuNameSize, 'N'));
  ASSERT_EQ(Open(1), S_OK);
  std::vector<u8> b1 = Query(1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b1.data() + reply::kBlockGpuName)), std::string(255, 'N'));
  EXPECT_EQ(b1[reply::kBlockGpuName + 255], 0);
  EXPECT_EQ(ReadU32(b1.data(), reply::kBlockChecksum), GpuInfoBlockChecksum(b1.data()));
  EXPECT_EQ(Close(), S_OK);
}

TEST_F(AdapterTest, AdapterCallbacksRefuseWhatTheyCannotServe) {
  runtime.callbacks.pfnGetMultisampleMethodListCb = nullptr;
  ASSERT_EQ(Open(), S_OK);
  const peers::FakeVendorState* v = VendorState(0);
  D3DDDICB_GETMULTISAMPLEMETHODLIST list = {};
  EXPECT_EQ(v->callbacksSeen.pfnGetMultisampleMethodListCb(Slot(), &list), E_FAIL);
  EXPECT_TRUE(runtime.multisampleCalls.empty());

  const std::size_t queries = runtime.kernel.querySizes.size();
  EXPECT_EQ(v->callbacksSeen.pfnQueryAdapterInfoCb(Slot(), nullptr), E_FAIL);
  EXPECT_EQ(runtime.kernel.querySizes.size(), queries);
  // A query that names a size but no buffer is answered, and nothing is
  // written for the driver.
  EXPECT_EQ(FakeVendor<0>::QueryAdapterInfo(nullptr, reply::kBlockSize), S_OK);
  EXPECT_EQ(runtime.kernel.querySizes.size(), queries + 1);
  EXPECT_EQ(Close(), S_OK);
}

TEST_F(AdapterTest, MultisampleListGoesToTheRuntime) {
  ASSERT_EQ(Open(), S_OK);
  D3DDDICB_GETMULTISAMPLEMETHODLIST list = {};
  runtime.multisampleResult = static_cast<HRESULT>(0x88760868);
  EXPECT_EQ(VendorState(0)->callbacksSeen.pfnGetMultisampleMethodListCb(Slot(), &list),
            static_cast<HRESULT>(0x88760868));
  ASSERT_EQ(runtime.multisampleCalls.size(), 1u);
  // The driver passed its slot as the handle. The runtime must see its own handle instead, with
  // the same list pointer and its result returned unchanged.
  EXPECT_EQ(runtime.multisampleCalls[0].first, &runtime);
  EXPECT_EQ(runtime.multisampleCalls[0].second, &list);
  EXPECT_EQ(Close(), S_OK);
}

}  // namespace
}  // namespace umdmux
