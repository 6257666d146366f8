// Runtimes of every interface level in front of a driver of the newest,
// through the real DLL's exports: each side is told no newer level than the
// proxy forwards, and every table each side gets ends where its level says.
#include "machine/win_system.h"
#include "peers/level_walk.h"
#include "suite/machine_fixture.h"

namespace umdmux {
namespace wine {
namespace {

class InterfaceLevels : public TwoGpuMachine {
 protected:
  bool IsForwarder(const void* entry) const { return entry && win::ModuleOf(entry) == machine.proxy.module; }
};

// Every entry both sides have is walked natively; here the publication at
// each pair of levels, the records that depend on the level and a primary's
// traffic.
TEST_F(InterfaceLevels, EveryRuntimeLevelMeetsEveryDriverLevel) {
  peers::levels::WalkEveryLevel(runtime, {[this](D3DDDIARG_OPENADAPTER* r) { return machine.proxy.openAdapter(r); },
                                          [this](const void* entry) { return IsForwarder(entry); }, false});
}

TEST_F(InterfaceLevels, TheCrossAdapterOpenSpeaksTheSameLevels) {
  peers::levels::WalkEveryLevel(runtime, {[this](D3DDDIARG_OPENADAPTER* r) {
                                            XopOpenAdapterArgs args = {0, r};
                                            return machine.proxy.xopOpenAdapter(&args);
                                          },
                                          [this](const void* entry) { return IsForwarder(entry); }, false});
}

}  // namespace
}  // namespace wine
}  // namespace umdmux
