// The test machine itself: nothing a case leaves in the fakes reaches the
// next case of this process, and a description gives the proxy the same
// kernel reply here as on the native machine.
#include <ios>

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
  const MachineSpec other =
      MachineSpec::TwoGpus().Vendor(1, VendorSpec().OpenResult(E_FAIL).DriverVersion(0x11000).OmitSlots({3, 120}));
  peers::SpoilFakes();
  Build(other);
  EXPECT_THAT(peers::StaleFakes(other), ::testing::IsEmpty());
}

TEST_F(TestMachine, EveryDescriptionGivesTheReplyTheNativeSuiteGets) {
  for (const peers::ReplyCase& c : peers::ReplyCases()) {
    Build(c.machine());
    const u64 digest = peers::ReplyDigest(runtime, c.size);
    EXPECT_EQ(digest, c.digest) << c.name << ": 0x" << std::hex << digest;
  }
}

}  // namespace
}  // namespace wine
}  // namespace umdmux
