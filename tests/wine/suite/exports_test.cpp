// The proxy file as the runtime finds it, and the test program as the proxy
// finds it.
#include "machine/win_system.h"
#include "suite/machine_fixture.h"

namespace umdmux {
namespace wine {
namespace {

TEST_F(WineMachine, OpenAdapterIsExportedByNameAndAsOrdinalOne) {
  ASSERT_NE(machine.proxy.openAdapter, nullptr);
  EXPECT_EQ(machine.proxy.openAdapterByOrdinal, machine.proxy.openAdapter);
  EXPECT_EQ(win::ModuleOf(reinterpret_cast<void*>(machine.proxy.openAdapter)), machine.proxy.module);
  EXPECT_EQ(win::ModulePath(machine.proxy.module), machine.ExePath("umdmux64.dll"));
}

TEST_F(WineMachine, TestProgramCarriesItsFileVersion) {
  EXPECT_EQ(win::FileVersion(machine.ExePath("umdmux_wine_tests.exe")), (std::vector<unsigned>{1, 2, 3, 4}));
}

}  // namespace
}  // namespace wine
}  // namespace umdmux
