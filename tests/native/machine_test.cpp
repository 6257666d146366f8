// The test machine itself: nothing a case leaves in the fakes reaches the
// next case, and a description gives the proxy the same kernel reply here
// as under Wine.
#include "machine.h"
#include "peers/machine_checks.h"

namespace umdmux {
namespace testing_machine {
namespace {

class TestMachine : public Machine {};

TEST_F(TestMachine, ACaseThatChangesEveryFakeLeavesNothingForTheNext) {
  peers::SpoilFakes();
  // This case ends, the next begins.
  TearDown();
  SetUp();
  EXPECT_THAT(peers::StaleFakes(Description()), ::testing::IsEmpty());

  // Between the rows of a table, on a machine of another description.
  peers::SpoilFakes();
  Build(peers::DriversOfAnotherKind());
  EXPECT_THAT(peers::StaleFakes(peers::DriversOfAnotherKind()), ::testing::IsEmpty());
}

TEST_F(TestMachine, EveryDescriptionGivesTheReplyTheWindowsSuiteGets) {
  EXPECT_THAT(peers::ReplyFaults(runtime, [this](const MachineSpec& description) { Build(description); }), ::testing::IsEmpty());
}

}  // namespace
}  // namespace testing_machine
}  // namespace umdmux
