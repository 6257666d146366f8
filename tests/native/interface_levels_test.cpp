// Runtimes of every interface level in front of a driver of the newest: each
// side is told no newer level than the proxy forwards, and every table each
// side gets ends where its level says.
#include "device/proxy_device.h"
#include "machine.h"
#include "peers/level_walk.h"
#include "xop/xop_services.h"

namespace umdmux {
namespace {

using testing_machine::MachineSpec;
using testing_machine::VendorSpec;

class InterfaceLevelsTest : public testing_machine::Machine {
 protected:
  MachineSpec Description() const override { return MachineSpec::TwoGpus(); }
};

bool IsForwarder(const void* entry) {
  for (u32 k = 0; k < kDeviceFuncCount; ++k)
    if (entry && entry == peers::levels::EntryOf(&DeviceForwardTable, k)) return true;
  return false;
}

TEST_F(InterfaceLevelsTest, EveryRuntimeLevelMeetsEveryDriverLevel) {
  peers::levels::WalkEveryLevel(
      runtime, {[](D3DDDIARG_OPENADAPTER* r) { return OpenProxyAdapter(r, 0); }, IsForwarder, true});
}

TEST_F(InterfaceLevelsTest, TheCrossAdapterOpenSpeaksTheSameLevels) {
  peers::levels::WalkEveryLevel(runtime, {[](D3DDDIARG_OPENADAPTER* r) {
                                            XopOpenAdapterArgs args = {0, r};
                                            return XopOpenAdapter9(&args);
                                          },
                                          IsForwarder, true});
}

TEST_F(InterfaceLevelsTest, RuntimeIsToldTheDriversLevelUpToTheForwardedOne) {
  const struct {
    u32 driverVersion, told;
  } cases[] = {{0x000C, 0x000C}, {0x2003, 0x2003}, {0x5002, 0x5002},    {0x10000, 0x10000},
               {0x10001, 0x10000}, {0x11000, 0x10000}, {0xFFFFFFFFu, 0x10000}};
  for (const auto& c : cases) {
    Build(MachineSpec::TwoGpus().Vendor(0, VendorSpec().DriverVersion(c.driverVersion)));
    record = runtime.OpenRecord(0x11000);
    ASSERT_EQ(OpenProxyAdapter(&record, 0), S_OK);
    EXPECT_EQ(record.DriverVersion, c.told) << c.driverVersion;
    EXPECT_EQ(Close(), S_OK);
  }
}

}  // namespace
}  // namespace umdmux
