// The test machine itself: nothing a case leaves in the fakes reaches the
// next case, and a description gives the proxy the same kernel reply here
// as under Wine.
#include <ios>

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
  const MachineSpec other =
      MachineSpec::TwoGpus().Vendor(1, VendorSpec().OpenResult(E_FAIL).DriverVersion(0x11000).OmitSlots({3, 120}));
  peers::SpoilFakes();
  Build(other);
  EXPECT_THAT(peers::StaleFakes(other), ::testing::IsEmpty());
}

TEST_F(TestMachine, EveryDescriptionGivesTheReplyTheWindowsSuiteGets) {
  for (const peers::ReplyCase& c : peers::ReplyCases()) {
    Build(c.machine());
    const u64 digest = peers::ReplyDigest(runtime, c.size);
    EXPECT_EQ(digest, c.digest) << c.name << ": 0x" << std::hex << digest;
  }
}

}  // namespace
}  // namespace testing_machine
}  // namespace umdmux
