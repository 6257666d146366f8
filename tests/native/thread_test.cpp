// Two threads at once on the devices of one adapter, or each on an adapter of
// its own, as the platform allows: the primary table, the hold state and the
// notification fields stay whole, holds and releases reach the kernel
// companion in the order of the table's changes, driver escapes carry the
// hold value of their moment, and every message names a device of the thread
// it was sent for. Built a second time under ThreadSanitizer (the tsan
// preset), which must stay silent.
#include "device_machine.h"
#include "peers/thread_rounds.h"

namespace umdmux {
namespace testing_machine {
namespace {

using peers::ThreadCase;

// What an adapter must look like once its thread is done, before its close:
// no primary left, the GPU released.
std::vector<std::string> AdapterFaults(HANDLE hAdapter) {
  const ProxyAdapter* adapter = SlotFromHandle(hAdapter)->Owner;
  std::vector<std::string> faults;
  if (!IsPrimaryTableEmpty(&adapter->Primaries)) faults.push_back("the primary table is not empty");
  if (adapter->Link.HoldState != HoldRequest::kRelease) faults.push_back("the hold state is not a release");
  return faults;
}

class Threads : public DeviceMachine, public ::testing::WithParamInterface<ThreadCase> {
 protected:
  MachineSpec Description() const override {
    if (!GetParam().listed) return DeviceMachine::Description();
    return DeviceMachine::Description().Image("C:\\Games\\game.exe").BlacklistFile(kDefaultBlacklistFile, "game.exe");
  }
};

TEST_P(Threads, HoldsAlternateAndEveryMessageNamesTheSendersDevice) {
  const peers::ThreadMachine m = {&runtime, [](D3DDDIARG_OPENADAPTER* r) { return OpenProxyAdapter(r, 0); },
                                  &AdapterFaults};
  EXPECT_THAT(peers::PlayThreadCase(GetParam(), m), ::testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Cases, Threads, ::testing::ValuesIn(peers::kThreadCases),
                         [](const ::testing::TestParamInfo<ThreadCase>& info) { return info.param.name; });

}  // namespace
}  // namespace testing_machine
}  // namespace umdmux
