// The proxy file as the runtime and a cross-adapter client find it, and the
// test program as the proxy finds it.
#include "machine/win_system.h"
#include "suite/machine_fixture.h"

namespace umdmux {
namespace wine {
namespace {

TEST_F(WineMachine, EveryExportIsFoundByNameAndByItsOrdinal) {
  const struct {
    const char* name;
    unsigned ordinal;
  } exports[] = {{"OpenAdapter", 1}, {"XopOpenAdapter9", 2}, {"XopQueryAdapters9", 3}};
  std::vector<void*> found;
  for (const auto& e : exports) {
    void* byName = win::ExportByName(machine.proxy.module, e.name);
    ASSERT_NE(byName, nullptr) << e.name;
    EXPECT_EQ(win::ExportByOrdinal(machine.proxy.module, e.ordinal), byName) << e.name;
    EXPECT_EQ(win::ModuleOf(byName), machine.proxy.module) << e.name;
    for (void* other : found) EXPECT_NE(byName, other) << e.name;
    found.push_back(byName);
  }
  EXPECT_EQ(win::ExportByOrdinal(machine.proxy.module, 4), nullptr);
  // What the machine hands the cases is what a client finds by name.
  EXPECT_EQ(reinterpret_cast<void*>(machine.proxy.openAdapter), found[0]);
  EXPECT_EQ(reinterpret_cast<void*>(machine.proxy.openAdapterByOrdinal), found[0]);
  EXPECT_EQ(reinterpret_cast<void*>(machine.proxy.xopOpenAdapter), found[1]);
  EXPECT_EQ(reinterpret_cast<void*>(machine.proxy.xopQueryAdapters), found[2]);
  EXPECT_EQ(win::ModulePath(machine.proxy.module), machine.ExePath(kProxyFile));
  // GetProcAddress matches names exactly: a decorated __stdcall name would
  // hide the entry from the runtime.
  for (const char* decorated : {"OpenAdapter@4", "_OpenAdapter@4", "_OpenAdapter", "XopOpenAdapter9@4",
                                "XopQueryAdapters9@4"})
    EXPECT_EQ(win::ExportByName(machine.proxy.module, decorated), nullptr) << decorated;
}

TEST_F(WineMachine, ProxyCarriesItsVersionResource) {
  const std::string file = machine.ExePath(kProxyFile);
  EXPECT_EQ(win::FileVersion(file), (std::vector<unsigned>{1, 0, 0, 0}));
  const struct {
    const char* name;
    std::string value;
  } strings[] = {
      {"FileDescription", std::string("umdmux Direct3D 9 proxy user-mode driver (") + (kX86 ? "32" : "64") + "-bit)"},
      {"FileVersion", "1.0.0.0"},
      {"ProductName", "umdmux"},
      {"OriginalFilename", kProxyFile},
      {"InternalName", kProxyFile},
  };
  for (const auto& s : strings) EXPECT_EQ(win::VersionString(file, s.name), s.value) << s.name;
}

TEST_F(WineMachine, TestProgramCarriesItsFileVersion) {
  EXPECT_EQ(win::FileVersion(machine.ExePath("umdmux_wine_tests.exe")), (std::vector<unsigned>{1, 2, 3, 4}));
}

}  // namespace
}  // namespace wine
}  // namespace umdmux
