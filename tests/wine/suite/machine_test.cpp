// The test machine itself: nothing a case leaves in the fakes reaches the
// next case of this process, and a description gives the proxy the same
// kernel reply here as on the native machine.
#include "peers/machine_checks.h"
#include "suite/machine_fixture.h"

namespace umdmux {
namespace wine {
namespace {

class TestMachine : public TwoGpuMachine {};

TEST_F(TestMachine, ACaseThatChangesEveryFakeLeavesNothingForTheNext) {
  peers::SpoilFakes();
  peers::NoEntryEvents()->attaches = peers::NoEntryEvents()->detaches = 7;
  // This case ends, the next begins.
  TearDown();
  SetUp();
  EXPECT_THAT(peers::StaleFakes(Description()), ::testing::IsEmpty());
  EXPECT_EQ(peers::NoEntryEvents()->attaches + peers::NoEntryEvents()->detaches, 0);

  // Between the rows of a table, on a machine of another description.
  peers::SpoilFakes();
  Build(peers::DriversOfAnotherKind());
  EXPECT_THAT(peers::StaleFakes(peers::DriversOfAnotherKind()), ::testing::IsEmpty());
}

TEST_F(TestMachine, EveryDescriptionGivesTheReplyTheNativeSuiteGets) {
  EXPECT_THAT(peers::ReplyFaults(runtime, [this](const MachineSpec& description) { Build(description); }), ::testing::IsEmpty());
}

}  // namespace
}  // namespace wine
}  // namespace umdmux
