// Which driver file every GPU gets, from the registry or by default, and how
// it is loaded: from the system directory, all or nothing.
#include <cctype>

#include "machine/win_system.h"
#include "suite/machine_fixture.h"

namespace umdmux {
namespace wine {
namespace {

using ::testing::ElementsAre;

// GetModuleFileName may spell a path with other separators or case.
std::string Normal(std::string path) {
  for (char& c : path) c = c == '/' ? '\\' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return path;
}

TEST_F(TwoGpuMachine, DefaultNamesByRoleAndVendor) {
  // kDefaultDriver is fake vendor 0, kAltDriver fake vendor 1.
  const struct {
    std::vector<peers::GpuDesc> gpus;
    HRESULT result;
    std::vector<int> opens;      // per fake vendor
    std::vector<bool> loaded;    // per fake vendor, while open
  } cases[] = {
      {{{0, 0x8086}, {1, 0x8086}}, S_OK, {1, 0, 0}, {true, true, false}},
      {{{0, 0x8086}, {1, 0x1002}}, S_OK, {1, 0, 0}, {true, false, false}},
      {{{0, 0x8086}, {1, 0x1022}}, S_OK, {1, 0, 0}, {true, false, false}},
      {{{0, 0x1002}, {1, 0x10DE}}, S_OK, {1, 0, 0}, {true, true, false}},
      {{{1, 0x8086}, {0, 0x8086}}, S_OK, {0, 1, 0}, {true, true, false}},
      {{{1, 0x1002}, {2, 0x8086}}, S_OK, {1, 0, 0}, {true, false, false}},  // role 2 follows the last default
      {{{1, 0x8086}, {2, 0x1002}}, S_OK, {0, 1, 0}, {false, true, false}},
      {{{2, 0x8086}, {0, 0x8086}}, E_FAIL, {0, 0, 0}, {false, false, false}},  // GPU 0 has no name
  };
  int row = 0;
  for (const auto& c : cases) {
    Build(MachineSpec::TwoGpus().Gpus(c.gpus));
    EXPECT_EQ(Open(), c.result) << "row " << row;
    EXPECT_EQ(VendorOpens(), c.opens) << "row " << row;
    EXPECT_EQ(LoadedVendors(), c.loaded) << "row " << row;
    if (machine.IsOpen()) {
      EXPECT_EQ(Close(), S_OK);
    }
    EXPECT_THAT(LoadedVendors(), ElementsAre(false, false, false)) << "row " << row;
    ++row;
  }
}

TEST_F(TwoGpuMachine, OneGpuTopologyLoadsOneDriver) {
  Build(MachineSpec::TwoGpus().Mode(1).GpuCount(3));  // the count is not read in this mode
  ASSERT_EQ(Open(), S_OK);
  EXPECT_THAT(LoadedVendors(), ElementsAre(true, false, false));
  EXPECT_EQ(Close(), S_OK);
}

TEST_F(TwoGpuMachine, SameFileForTwoGpusIsLoadedAndFreedTwice) {
  Build(MachineSpec::TwoGpus().Gpus({{0, 0x8086}, {1, 0x1002}}));
  ASSERT_EQ(Open(), S_OK);
  // One module, held twice: a single missing free would keep it loaded.
  EXPECT_EQ(VendorState(0)->attaches, 1);
  ASSERT_EQ(Close(), S_OK);
  EXPECT_EQ(VendorState(0)->detaches, 1);
  EXPECT_FALSE(Machine::Loaded(kDefaultDriver));
}

TEST_F(RegistryMachine, NamesFromTheRegistryThroughEveryPrefixSpelling) {
  const struct {
    const char* prefix;
    std::vector<bool> loaded;  // fake vendors 0 and 1 are A and B, 2 the defaults
  } cases[] = {
      {"\\REGISTRY\\MACHINE\\", {true, true, false}},
      {"\\registry\\machine\\", {true, true, false}},
      {"\\Registry\\Machine\\", {true, true, false}},
      {"\\ReGiStRy\\mAcHiNe\\", {true, true, false}},
      {"", {true, true, false}},                          // a relative path is used whole
      {"\\REGISTRY\\USER\\", {false, false, true}},       // not this machine's key
  };
  for (const auto& c : cases) {
    Build(MachineSpec::RegistryNames().VendorNames({kNameA, kNameB}).DeviceKey(c.prefix));
    ASSERT_EQ(Open(), S_OK) << c.prefix;
    EXPECT_EQ(LoadedVendors(), c.loaded) << c.prefix;
    EXPECT_EQ(VendorOpens(), (std::vector<int>{c.loaded[0] ? 1 : 0, 0, c.loaded[2] ? 1 : 0})) << c.prefix;
    EXPECT_EQ(Close(), S_OK);
  }
}

TEST_F(RegistryMachine, RegistryValuesThatCountAsAbsent) {
  // A 64-bit process reads "D3DVendorName", a 32-bit one under WOW64
  // "D3DVendorNameWoW"; the other value is not looked at.
  const std::vector<u8> regSz(kNameA, kNameA + std::strlen(kNameA) + 1);
  const struct {
    const char* what;
    MachineSpec machine;
    std::vector<bool> loaded;  // A, B, the defaults
  } cases[] = {
      {"single name", MachineSpec::RegistryNames().VendorNames({kNameA}), {true, false, true}},
      {"empty first", MachineSpec::RegistryNames().VendorNames({"", kNameB}), {false, false, true}},
      {"REG_SZ", MachineSpec::RegistryNames().Value(Machine::VendorNameValue(), peers::kRegSz, regSz),
       {false, false, true}},
      {"the other process kind's value", MachineSpec::RegistryNames().OtherVendorNames({kNameA, kNameB}),
       {false, false, true}},
      {"too long", MachineSpec::RegistryNames().VendorNames({std::string(140, 'y')}), {false, false, true}},
  };
  for (const auto& c : cases) {
    Build(c.machine);
    ASSERT_EQ(Open(), S_OK) << c.what;
    EXPECT_EQ(LoadedVendors(), c.loaded) << c.what;
    EXPECT_EQ(Close(), S_OK);
  }
}

TEST_F(RegistryMachine, LongRegistryNameIsCutTo32Characters) {
  const std::string name32 = "umdmux_fake_vendor_with_long.dll";
  const std::string name40 = name32 + "_ignored";
  ASSERT_EQ(name32.size(), 32u);
  ASSERT_EQ(name40.size(), 40u);
  Build(MachineSpec::RegistryNames().Driver(name32, 0).Driver(name40, 1).VendorNames({name40, kAltDriver}));
  ASSERT_EQ(Open(), S_OK);
  EXPECT_THAT(VendorOpens(), ElementsAre(1, 0, 0));
  EXPECT_THAT(LoadedVendors(), ElementsAre(true, false, true));
  EXPECT_EQ(Machine::LoadedFrom(name32), machine.SystemPath(name32));
  EXPECT_EQ(Close(), S_OK);
}

TEST_F(RegistryMachine, BareNamesAreLoadedFromTheSystemDirectoryOnly) {
  // "beside.dll" lies next to the program and in the current directory, where
  // the default search order would find it, but not in the system directory.
  const std::string cwd = "C:\\umdmux-cwd";
  const MachineSpec named = MachineSpec::RegistryNames().VendorNames({kNameA, "beside.dll"});
  Build(MachineSpec(named).DriverAt(machine.ExePath("beside.dll"), 1).DriverAt(cwd + "\\beside.dll", 1));
  const std::string previous = win::CurrentDirectory();
  ASSERT_TRUE(win::ChangeDirectory(cwd));
  EXPECT_EQ(Open(), E_FAIL);
  EXPECT_TRUE(win::ChangeDirectory(previous));
  EXPECT_EQ(VendorState(1)->attaches, 0);
  EXPECT_EQ(VendorState(0)->attaches, 1);  // GPU 0's driver, loaded and freed again
  EXPECT_EQ(VendorState(0)->detaches, 1);
  EXPECT_EQ(record.hAdapter, static_cast<HANDLE>(&runtime));

  Build(MachineSpec(named).Driver("beside.dll", 1));
  ASSERT_EQ(Open(), S_OK);
  EXPECT_EQ(Machine::LoadedFrom("beside.dll"), machine.SystemPath("beside.dll"));
  EXPECT_EQ(Close(), S_OK);
}

TEST_F(TwoGpuMachine, DriverImportsResolveFromTheSystemDirectory) {
  // GPU 0's driver imports fake_dependency.dll. Its real copy is in the
  // system directory; the copies beside the program and in the current
  // directory, where the default search order looks first, say so.
  const std::string cwd = "C:\\umdmux-cwd";
  Build(MachineSpec::TwoGpus().Driver(kDefaultDriver, kImportingDriver));
  FileAt(machine.SystemPath(kDependency), DependencyFileName("system"));
  FileAt(machine.ExePath(kDependency), DependencyFileName("beside"));
  FileAt(cwd + "\\" + kDependency, DependencyFileName("current"));
  const std::string previous = win::CurrentDirectory();
  ASSERT_TRUE(win::ChangeDirectory(cwd));
  const HRESULT opened = Open();
  EXPECT_TRUE(win::ChangeDirectory(previous));
  ASSERT_EQ(opened, S_OK);
  const auto bound = reinterpret_cast<const char* (*)()>(
      win::ExportByName(win::LoadedModule(kDefaultDriver), "BoundDependencyOrigin"));
  ASSERT_NE(bound, nullptr);
  EXPECT_STREQ(bound(), "system");
  EXPECT_EQ(Normal(Machine::LoadedFrom(kDependency)), Normal(machine.SystemPath(kDependency)));
  EXPECT_EQ(Close(), S_OK);
  EXPECT_FALSE(Machine::Loaded(kDependency));
}

TEST_F(RegistryMachine, NamesWithAPathAreUsedAsGiven) {
  for (const char* path : {"C:\\umdmux-drv\\vend.dll", "C:/umdmux-drv/vend.dll"}) {
    Build(MachineSpec::RegistryNames().DriverAt("C:\\umdmux-drv\\vend.dll", 1).VendorNames({kNameA, path}));
    ASSERT_EQ(Open(), S_OK) << path;
    EXPECT_THAT(LoadedVendors(), ElementsAre(true, true, false)) << path;
    EXPECT_EQ(Normal(Machine::LoadedFrom("vend.dll")), Normal("C:\\umdmux-drv\\vend.dll")) << path;
    EXPECT_EQ(Close(), S_OK);
  }
}

TEST_F(TwoGpuMachine, LoadingIsAllOrNothing) {
  const struct {
    const char* second;
    int noEntryLoads;
  } cases[] = {{"missing.dll", 0}, {"noentry.dll", 1}};
  for (const auto& c : cases) {
    Build(MachineSpec::TwoGpus().Driver("noentry.dll", kNoEntryDriver).VendorNames({kDefaultDriver, c.second}));
    EXPECT_EQ(Open(), E_FAIL) << c.second;
    EXPECT_EQ(record.hAdapter, static_cast<HANDLE>(&runtime)) << c.second;
    EXPECT_EQ(runtime.adapterFuncs.pfnGetCaps, nullptr);
    EXPECT_EQ(VendorState(0)->opens, 0) << c.second;
    EXPECT_EQ(VendorState(0)->attaches, 1) << c.second;
    EXPECT_EQ(VendorState(0)->detaches, 1) << c.second;
    EXPECT_EQ(peers::NoEntryEvents()->attaches, c.noEntryLoads) << c.second;
    EXPECT_EQ(peers::NoEntryEvents()->detaches, c.noEntryLoads) << c.second;
    EXPECT_FALSE(Machine::Loaded(kDefaultDriver));
    EXPECT_FALSE(Machine::Loaded("noentry.dll"));
  }
}

// The blacklist decides only what devices do; here the files are read (or
// not) by the real file functions and the open goes on as usual.
TEST_F(TwoGpuMachine, BlacklistFilesDoNotDisturbTheOpen) {
  const struct {
    const char* what;
    std::vector<std::string> value;  // "Blacklist", none when empty
    const char* file;
    std::string text;
  } cases[] = {
      {"default file", {}, kDefaultList, "Umdmux_Wine_Tests.EXE\r\n"},
      {"named file", {"games.lst"}, "games.lst", "other.exe;*"},
      {"missing path", {"C:\\nowhere\\games.lst"}, kDefaultList, "*.exe"},
      {"too large", {"big.lst"}, "big.lst", std::string(102400, '*')},
      {"delimiters only", {}, kDefaultList, ",;:\t\n\r"},
  };
  for (const auto& c : cases) {
    MachineSpec described = MachineSpec::TwoGpus().BlacklistFile(c.file, c.text);
    if (!c.value.empty()) described.Blacklist(c.value);
    Build(described);
    ASSERT_EQ(Open(), S_OK) << c.what;
    EXPECT_THAT(VendorOpens(), ElementsAre(1, 0, 0)) << c.what;
    EXPECT_EQ(Close(), S_OK) << c.what;
    EXPECT_TRUE(win::RemoveFile(machine.SystemPath(c.file))) << c.what;
  }
}

}  // namespace
}  // namespace wine
}  // namespace umdmux
