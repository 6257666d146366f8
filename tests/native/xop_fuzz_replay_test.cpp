// Every committed cross-adapter fuzz input (the seed corpus and every input
// that ever made a target fail) replayed through the bodies the fuzz
// programs run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/xop/xop_targets.h"
#include "platform/host_machine.h"

namespace umdmux {
namespace {

namespace fs = std::filesystem;

// The body gets the raw bytes of one input. The name is also the folder below corpus and crashes,
// and the test name suffix.
struct Target {
  const char* name;
  std::string (*body)(const uint8_t*, std::size_t);
};

void PrintTo(const Target& target, std::ostream* os) { *os << target.name; }

const Target kTargets[] = {
    {"xop_query", &fuzz_xop_query::RunOne},
    {"xop_share", &fuzz_xop_share::RunOne},
    {"xop_enumerate", &fuzz_xop_enumerate::RunOne},
};

// The inputs of one folder; README files describe the folder.
std::vector<fs::path> Inputs(const fs::path& dir) {
  std::vector<fs::path> out;
  // A missing folder gives an empty list, not an error, so callers that need the folder must check
  // for it themselves.
  if (!fs::is_directory(dir)) return out;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.is_regular_file() && entry.path().filename().string().rfind("README", 0) != 0)
      out.push_back(entry.path());
  // Directory iteration has no defined order; sorting makes the replay order the same on each run.
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<uint8_t> ReadAll(const fs::path& path) {
  // Without binary mode, Windows would translate line ends and the body would see other bytes than
  // those stored.
  std::ifstream file(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

class XopFuzzReplay : public ::testing::TestWithParam<Target> {
 protected:
  // Runs once after a test, not between the inputs that one test replays.
  void TearDown() override { host::Reset(); }
  void Replay(const fs::path& path) {
    const std::vector<uint8_t> input = ReadAll(path);
    EXPECT_EQ(GetParam().body(input.data(), input.size()), "") << path;
  }
};

TEST_P(XopFuzzReplay, SeedCorpus) {
  const std::vector<fs::path> seeds = Inputs(fs::path(UMDMUX_XOP_FUZZ_DIR) / "corpus" / GetParam().name);
  ASSERT_FALSE(seeds.empty()) << "no seed corpus for " << GetParam().name;
  for (const fs::path& seed : seeds) Replay(seed);
}

TEST_P(XopFuzzReplay, KeptCrashes) {
  const fs::path dir = fs::path(UMDMUX_XOP_FUZZ_DIR) / "crashes" / GetParam().name;
  // Checked here because Inputs would return nothing for a wrong path and the test would pass
  // without replaying. An existing folder without inputs is fine, unlike for the seeds.
  ASSERT_TRUE(fs::is_directory(dir)) << dir;
  for (const fs::path& crash : Inputs(dir)) Replay(crash);
}

// GoogleTest accepts only letters, digits and underscores in these names, so the target names must
// keep to them.
INSTANTIATE_TEST_SUITE_P(Targets, XopFuzzReplay, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<Target>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace umdmux
