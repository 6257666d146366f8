// The topology query and the choice of every GPU's vendor driver.
#include "machine.h"

namespace umdmux {
namespace {

using peers::GpuDesc;
using testing_machine::kAltName;
using testing_machine::kDefaultName;
using testing_machine::kDeviceKey;
using testing_machine::Machine;
using testing_machine::MachineSpec;
using testing_machine::SystemPath;
using testing_machine::U16;

// Two strings as a REG_MULTI_SZ value whose second string has no terminator
// and the list none either.
std::vector<u8> ListOf(const std::string& first, const std::string& unterminated) {
  std::vector<u8> data(first.begin(), first.end());
  data.push_back(0);
  data.insert(data.end(), unterminated.begin(), unterminated.end());
  return data;
}

class TopologyTest : public Machine {
 protected:
  // The adapter must go before the base check, or it would count as a leak. Tests that delete it
  // in a loop also set it to null, so it is not deleted twice.
  void TearDown() override {
    mem::Delete(adapter);
    Machine::TearDown();
  }
  // Overwrites the adapter pointer without deleting the old one, so a test that queries repeatedly
  // must delete the adapter between calls. Each query thus starts from a newly built adapter.
  HRESULT Query() {
    adapter = NewAdapter();
    return adapter->QueryTopology();
  }
  std::string Name(u32 i) const { return adapter->DriverNames[i]; }
  ProxyAdapter* adapter = nullptr;
};

TEST_F(TopologyTest, ModeAndCountChecks) {
  // Modes 0 and 1 keep one GPU whatever the header's count says, while mode 2 takes the count, up
  // to 8. Among the GPUs kept, a role of 3 fails the query. The gpuCount column of failing rows is
  // not compared.
  const struct {
    u32 mode, count;
    std::vector<u32> roles;
    HRESULT result;
    u32 gpuCount;
  } cases[] = {
      {1, 3, {0}, S_OK, 1},           {0, 0, {0}, S_OK, 1},
      {2, 8, {0, 1, 2, 2}, S_OK, 8},  {2, 9, {0}, E_FAIL, 0},
      {5, 1, {0}, E_FAIL, 0},         {4, 2, {0, 3}, E_FAIL, 0},
      {3, 1, {0, 3}, S_OK, 1},        // a role beyond the count is not looked at
      {2, 0, {1}, S_OK, 0},
      {1, 2, {0, 3}, S_OK, 1},           // the roles of the GPUs it keeps, not of the header's count
      {2, 4, {0, 1, 2, 3}, E_FAIL, 0},   // the fourth role is the last the arrays hold
  };
  for (const auto& c : cases) {
    runtime.kernel.topologyMode = c.mode;
    runtime.kernel.gpuCount = c.count;
    runtime.kernel.gpus.clear();
    for (u32 r : c.roles) runtime.kernel.gpus.push_back(GpuDesc{r, 0x8086});
    EXPECT_EQ(Query(), c.result) << c.mode << "/" << c.count;
    if (c.result == S_OK) {
      EXPECT_EQ(adapter->GpuCount, c.gpuCount);
      EXPECT_EQ(adapter->TopologyMode, c.mode);
      // The primary role is that of the first entry, even in the row where the count is 0.
      EXPECT_EQ(adapter->PrimaryRole, c.roles[0]);
    }
    mem::Delete(adapter);
    adapter = nullptr;
  }
  // The runtime is not reset between rows, so sizes add up: ten rows, one header-sized query each,
  // including those that fail.
  EXPECT_EQ(runtime.kernel.querySizes, std::vector<u32>(10, kAdapterInfoHeaderSize));
}

TEST_F(TopologyTest, DefaultDriverNames) {
  // Role 0 gets the default name. Role 1 gets the alternate one for vendors 0x8086 and 0x10DE, but
  // the default for 0x1002 and 0x1022. Role 2 repeats the default chosen last in array order: in
  // row six that is GPU 1's alternate name, while in the last row it comes first, nothing has been
  // chosen yet, and its name stays empty.
  const struct {
    std::vector<GpuDesc> gpus;
    std::vector<std::string> names;
  } cases[] = {
      {{{0, 0x8086}}, {kDefaultName}},
      {{{0, 0x1002}, {1, 0x1002}}, {kDefaultName, kDefaultName}},
      {{{0, 0x8086}, {1, 0x1022}}, {kDefaultName, kDefaultName}},
      {{{0, 0x8086}, {1, 0x10DE}}, {kDefaultName, kAltName}},
      {{{1, 0x8086}, {2, 0x1002}}, {kAltName, kAltName}},
      {{{0, 0x8086}, {1, 0x10DE}, {2, 0x1002}}, {kDefaultName, kAltName, kAltName}},
      {{{2, 0x8086}, {0, 0x8086}}, {"", kDefaultName}},
  };
  for (const auto& c : cases) {
    runtime.kernel.gpuCount = static_cast<u32>(c.gpus.size());
    runtime.kernel.gpus = c.gpus;
    ASSERT_EQ(Query(), S_OK);
    for (u32 i = 0; i < c.names.size(); ++i) EXPECT_EQ(Name(i), c.names[i]) << i;
    mem::Delete(adapter);
    adapter = nullptr;
  }
}

// GPUs 4 and 5 have no place in the header's arrays: whatever lies beside
// the arrays (the key path after the roles, the 16-bit ids after the vendor
// ids, the per-GPU bytes after the cross-adapter flags, the unread bytes) is
// never taken for theirs.
TEST_F(TopologyTest, GpusBeyondTheHeaderArraysAreRoleTwoWithoutVendor) {
  runtime.callbacks.pfnQueryAdapterInfoCb = &testing_machine::QueryWithUnreadBytesSet;
  runtime.kernel.gpuCount = 6;
  runtime.kernel.gpus = {{1, 0x10DE, 0x1111, 7, 0x61}, {0, 0x8086, 0x2222, 1, 0x62}, {2, 0, 0x3333, 0, 0x63},
                         {2, 0, 0x4444, 5, 0x64}};
  runtime.kernel.deviceKeyPath = U16(std::string("\\REGISTRY\\MACHINE\\") + kDeviceKey);
  ASSERT_EQ(Query(), S_OK);
  // GPU 4 and 5 follow the default most recently chosen (GPU 1's).
  for (u32 i : {4u, 5u}) EXPECT_EQ(Name(i), kDefaultName);
  EXPECT_EQ(Name(0), kAltName);
  const u32 xop[8] = {7, 1, 0, 5, 0, 0, 0, 0};
  for (u32 i = 0; i < 8; ++i) EXPECT_EQ(adapter->GpuXopRequired[i], xop[i]) << i;
}

TEST_F(TopologyTest, RegistryNamesByRoleAndPrefixSpelling) {
  Build(MachineSpec().Gpu(0, 0x8086).Gpu(1, 0x8086).VendorNames({"vendA64.dll", "vendB64.dll"}));
  for (const char* prefix : {"\\REGISTRY\\MACHINE\\", "\\registry\\machine\\", "\\Registry\\Machine\\", ""}) {
    runtime.kernel.deviceKeyPath = U16(std::string(prefix) + kDeviceKey);
    ASSERT_EQ(Query(), S_OK);
    EXPECT_EQ(Name(0), "vendA64.dll") << prefix;
    EXPECT_EQ(Name(1), "vendB64.dll") << prefix;
    mem::Delete(adapter);
    adapter = nullptr;
  }
  // Only the shared part of the prefix is skipped.
  runtime.kernel.deviceKeyPath = u"\\Registry\\Mach";
  ASSERT_EQ(Query(), S_OK);
  EXPECT_EQ(host::OpenedRegistryKeys().size(), 8u);
  EXPECT_EQ(Name(0), kDefaultName);
}

TEST_F(TopologyTest, PartialPrefixSkipsOnlyWhatIsShared) {
  host::SetMultiString("Other\\Key", "D3DVendorName", {"a.dll"});
  runtime.kernel.gpuCount = 1;
  runtime.kernel.gpus = {{0}};
  // The path departs from the prefix after "\REGISTRY\", so what remains is "Other\Key".
  runtime.kernel.deviceKeyPath = u"\\REGISTRY\\Other\\Key";
  ASSERT_EQ(Query(), S_OK);
  EXPECT_EQ(Name(0), "a.dll");
}

TEST_F(TopologyTest, RegistryValueEdgeCases) {
  const std::string longName(40, 'x');
  // Roles 0, 1 and 2 on vendor 0x10DE, the key named without a prefix.
  const MachineSpec three = MachineSpec().Gpu(0, 0x10DE).Gpu(1, 0x10DE).Gpu(2, 0x10DE).DeviceKey("");
  const struct {
    MachineSpec machine;
    std::vector<std::string> names;
  } cases[] = {
      {MachineSpec(three).VendorNames({"one.dll"}), {"one.dll", kAltName, "one.dll"}},
      {MachineSpec(three).VendorNames({longName, longName}),
       {std::string(32, 'x'), std::string(32, 'x'), std::string(32, 'x')}},
      {MachineSpec(three).Value(peers::kVendorNameValue, peers::kRegSz, {'a', '.', 'd', 0, 0}),
       {kDefaultName, kAltName, kAltName}},
      {MachineSpec(three).VendorNames({std::string(140, 'y')}), {kDefaultName, kAltName, kAltName}},  // too long to read
      {MachineSpec(three).VendorNames({"", "b.dll"}),
       {kDefaultName, kAltName, kAltName}},  // an empty first element ends the list
      {MachineSpec(three).OtherVendorNames({"wow.dll"}), {kDefaultName, kAltName, kAltName}},
      // A list of exactly the 132 bytes read, without its final NUL: the
      // read's last byte gives way to a terminator.
      {MachineSpec(three).Value(peers::kVendorNameValue, peers::kRegMultiSz, ListOf(std::string(129, 'x'), "yy")),
       {std::string(32, 'x'), "y", std::string(32, 'x')}},
      {MachineSpec(three).Value(peers::kVendorNameValue, peers::kRegMultiSz, ListOf(std::string(129, 'x'), "yyy")),
       {kDefaultName, kAltName, kAltName}},  // 133 bytes: too long to read
  };
  int n = 0;
  for (const auto& c : cases) {
    Build(c.machine);
    ASSERT_EQ(Query(), S_OK);
    for (u32 i = 0; i < 3; ++i) EXPECT_EQ(Name(i), c.names[i]) << "case " << n << " gpu " << i;
    mem::Delete(adapter);
    adapter = nullptr;
    EXPECT_THAT(host::Misuse(), ::testing::IsEmpty());
    ++n;
  }
}

TEST_F(TopologyTest, Wow64ReadsItsOwnValue) {
  Build(MachineSpec()
            .Gpu(0)
            .DeviceKey("")
            .Value(peers::kVendorNameValue, {"native.dll"})
            .Value(peers::kVendorNameWowValue, {"wow.dll"}));
  for (auto [state, name] : {std::pair{host::Wow64::kYes, "wow.dll"}, std::pair{host::Wow64::kNo, "native.dll"},
                             std::pair{host::Wow64::kMissing, "native.dll"}}) {
    host::SetWow64(state);
    ASSERT_EQ(Query(), S_OK);
    EXPECT_EQ(Name(0), name);
    mem::Delete(adapter);
    adapter = nullptr;
  }
}

TEST_F(TopologyTest, BlacklistNameFromTheRegistry) {
  Build(MachineSpec()
            .Gpu(0)
            .Gpu(1)
            .DeviceKey("")
            .Image("C:\\Games\\game.exe")
            .Blacklist({"games.lst"})
            .BlacklistFile("games.lst", "other.exe;game.exe"));
  ASSERT_EQ(Query(), S_OK);
  EXPECT_TRUE(adapter->Blacklist.Listed);
  EXPECT_EQ(host::OpenAttempts(), std::vector<std::string>{SystemPath("games.lst")});
}

// The system directory is asked with 247 bytes: a directory of 1 to 246
// characters is used, none or a longer one means no blacklist.
TEST_F(TopologyTest, NoSystemDirectoryMeansNoBlacklist) {
  const std::string longest = "C:\\" + std::string(243, 's');
  const struct {
    std::string directory;
    bool used;
  } cases[] = {{"", false}, {longest, true}, {longest + "t", false}};
  ASSERT_EQ(longest.size(), 246u);
  for (const auto& c : cases) {
    Build(MachineSpec().Gpu(0).Gpu(1).SystemDirectory(c.directory).BlacklistFile(kDefaultBlacklistFile, "*"));
    ASSERT_EQ(Query(), S_OK);
    EXPECT_EQ(adapter->Blacklist.Listed, c.used) << c.directory.size();
    EXPECT_EQ(host::OpenAttempts().size(), c.used ? 1u : 0u) << c.directory.size();
    mem::Delete(adapter);
    adapter = nullptr;
  }
}

TEST_F(TopologyTest, FailedQueryIsEvaluatedAndItsResultReturned) {
  Build(MachineSpec().Gpu({0, 0x8086, 0, 3}).Gpu(1, 0x8086).KernelResult(static_cast<HRESULT>(0x8876086C)));
  EXPECT_EQ(Query(), static_cast<HRESULT>(0x8876086C));
  EXPECT_EQ(adapter->GpuCount, 2u);
  EXPECT_EQ(adapter->GpuXopRequired[0], 3u);
  EXPECT_EQ(Name(1), kAltName);
}

TEST_F(TopologyTest, NoMemoryForTheReply) {
  // The adapter is built before the failure is armed, so the failing allocation is the query's and
  // not the adapter's own. The kernel is then never asked.
  adapter = NewAdapter();
  host::FailAllocation(1);
  EXPECT_EQ(adapter->QueryTopology(), E_FAIL);
  EXPECT_TRUE(runtime.kernel.querySizes.empty());
}

TEST_F(TopologyTest, KeyPathMustEndInsideItsField) {
  constexpr std::size_t kUnits = (kHdrDeviceKeyPathEnd - kHdrDeviceKeyPath) / 2;
  // The key that a path cut short at the field's last unit would name.
  const std::string cut(kUnits - 1, 'k');
  const struct {
    std::size_t units;  // 'k's the kernel writes, cut by the field
    bool named;         // whether they name a key
  } cases[] = {{kUnits - 1, true}, {kUnits, false}, {2000, false}};
  for (const auto& c : cases) {
    Build(MachineSpec()
              .Gpu(0)
              .KeyPath(std::u16string(c.units, u'k'))
              .Image("C:\\Games\\game.exe")
              .BlacklistFile("planted.lst", "game.exe"));
    // Values under the key the cut path would name, not the machine's own.
    host::SetMultiString(cut, "D3DVendorName", {"planted.dll"});
    host::SetMultiString(cut, "Blacklist", {"planted.lst"});
    ASSERT_EQ(Query(), S_OK) << c.units;
    EXPECT_EQ(host::OpenedRegistryKeys().size(), c.named ? 1u : 0u) << c.units;
    EXPECT_EQ(Name(0), c.named ? "planted.dll" : kDefaultName) << c.units;
    EXPECT_EQ(bool(adapter->Blacklist.Listed), c.named) << c.units;
    ASSERT_FALSE(host::OpenAttempts().empty());
    EXPECT_EQ(host::OpenAttempts().front(), SystemPath(c.named ? "planted.lst" : kDefaultBlacklistFile)) << c.units;
    mem::Delete(adapter);
    adapter = nullptr;
    EXPECT_THAT(host::Misuse(), ::testing::IsEmpty());
  }
}

}  // namespace
}  // namespace umdmux
