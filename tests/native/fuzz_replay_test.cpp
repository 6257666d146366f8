// Every committed fuzz input (the seed corpus and every input that ever made
// a target fail) replayed through the same bodies the fuzz programs run, so
// that the ordinary suite keeps them passing without libFuzzer.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/device/targets.h"
#include "fuzz/targets.h"
#include "fuzz/xop/xop_targets.h"
#include "platform/host_machine.h"

namespace umdmux {
namespace {

namespace fs = std::filesystem;

using Body = std::string (*)(const uint8_t*, std::size_t);

// A target, the folder of its corpus/ and crashes/ under the fuzz folder,
// and its name there.
struct Target {
  const char* name;
  const char* folder;
  const char* inputs;
  Body body;
};

void PrintTo(const Target& target, std::ostream* os) { *os << target.name; }

const Target kTargets[] = {
    {"topology", ".", "topology", &fuzz_topology::RunOne},
    {"blacklist", ".", "blacklist", &fuzz_blacklist::RunOne},
    {"registry_value", ".", "registry_value", &fuzz_registry_value::RunOne},
    {"share", ".", "share", &fuzz_share::RunOne},
    {"device_escape", "device", "escape", &fuzz_device_escape::RunOne},
    {"device_trailer", "device", "trailer", &fuzz_device_trailer::RunOne},
    {"device_open", "device", "open", &fuzz_device_open::RunOne},
    {"xop_query", "xop", "xop_query", &fuzz_xop_query::RunOne},
    {"xop_share", "xop", "xop_share", &fuzz_xop_share::RunOne},
    {"xop_enumerate", "xop", "xop_enumerate", &fuzz_xop_enumerate::RunOne},
};

fs::path InputDir(const Target& target, const char* kind) {
  return fs::path(UMDMUX_FUZZ_DIR) / target.folder / kind / target.inputs;
}

// The inputs of one folder; README files describe the folder and are not inputs.
std::vector<fs::path> Inputs(const fs::path& dir) {
  std::vector<fs::path> out;
  if (!fs::is_directory(dir)) return out;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.is_regular_file() && entry.path().filename().string().rfind("README", 0) != 0)
      out.push_back(entry.path());
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<uint8_t> ReadAll(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

class FuzzReplay : public ::testing::TestWithParam<Target> {
 protected:
  void TearDown() override { host::Reset(); }
  void Replay(const fs::path& path) {
    const std::vector<uint8_t> input = ReadAll(path);
    EXPECT_EQ(GetParam().body(input.data(), input.size()), "") << path;
  }
};

TEST_P(FuzzReplay, SeedCorpus) {
  const std::vector<fs::path> seeds = Inputs(InputDir(GetParam(), "corpus"));
  ASSERT_FALSE(seeds.empty()) << "no seed corpus for " << GetParam().name;
  for (const fs::path& seed : seeds) Replay(seed);
}

TEST_P(FuzzReplay, KeptCrashes) {
  const fs::path dir = InputDir(GetParam(), "crashes");
  ASSERT_TRUE(fs::is_directory(dir)) << dir;
  for (const fs::path& crash : Inputs(dir)) Replay(crash);
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<Target>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace umdmux
