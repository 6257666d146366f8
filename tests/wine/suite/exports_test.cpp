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
  EXPECT_EQ(win::ModulePath(machine.proxy.module), machine.ExePath("umdmux64.dll"));
}

TEST_F(WineMachine, TestProgramCarriesItsFileVersion) {
  EXPECT_EQ(win::FileVersion(machine.ExePath("umdmux_wine_tests.exe")), (std::vector<unsigned>{1, 2, 3, 4}));
}

}  // namespace
}  // namespace wine
}  // namespace umdmux
