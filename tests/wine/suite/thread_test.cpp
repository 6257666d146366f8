// Two threads at once through the real DLL, on the devices of one adapter or
// each on an adapter of its own: no crash, holds and releases reach the
// kernel companion strictly alternating and end released (each device's own
// for a listed process), driver escapes carry the hold value of their
// moment, and every message names a device of the thread it was sent for.
#include "machine/win_system.h"
#include "peers/thread_rounds.h"
#include "suite/device_fixture.h"

namespace umdmux {
namespace wine {
namespace {

using peers::ThreadCase;

class Threads : public DeviceMachine, public ::testing::WithParamInterface<ThreadCase> {
 protected:
  // A listed process: the default blacklist names this program.
  MachineSpec Description() const override {
    const std::u16string me = ExpectedExeName();
    if (!GetParam().listed) return DeviceMachine::Description();
    return DeviceMachine::Description().BlacklistFile(kDefaultList, std::string(me.begin(), me.end()));
  }
};

TEST_P(Threads, HoldsAlternateAndEveryMessageNamesTheSendersDevice) {
  // The runtime opens every adapter through the proxy's entry; what lies
  // inside the adapter is the DLL's, out of sight.
  const peers::ThreadMachine m = {&runtime, machine.proxy.openAdapter,
                                  [](HANDLE) { return std::vector<std::string>(); }};
  EXPECT_THAT(peers::PlayThreadCase(GetParam(), m), ::testing::IsEmpty());
  // The proxy read the blacklist and let it go.
  if (GetParam().listed) {
    EXPECT_TRUE(win::RemoveFile(machine.SystemPath(kDefaultList)));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Threads, ::testing::ValuesIn(peers::kThreadCases),
                         [](const ::testing::TestParamInfo<ThreadCase>& info) { return info.param.name; });

}  // namespace
}  // namespace wine
}  // namespace umdmux
