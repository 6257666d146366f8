// Every committed input of the device fuzz targets (the seed corpus and every
// input that ever made a target fail) replayed through the same bodies the
// fuzz programs run, so that the ordinary suite keeps them passing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/device/targets.h"
#include "platform/host_machine.h"

namespace umdmux {
namespace {

namespace fs = std::filesystem;

using Body = std::string (*)(const uint8_t*, std::size_t);

struct Target {
  const char* name;
  Body body;
};

void PrintTo(const Target& target, std::ostream* os) { *os << target.name; }

const Target kTargets[] = {
    {"escape", &fuzz_device_escape::RunOne},
    {"trailer", &fuzz_device_trailer::RunOne},
    {"open", &fuzz_device_open::RunOne},
};

const fs::path kDeviceFuzzDir = fs::path(UMDMUX_FUZZ_DIR) / "device";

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

class DeviceFuzzReplay : public ::testing::TestWithParam<Target> {
 protected:
  void TearDown() override { host::Reset(); }
  void Replay(const fs::path& path) {
    const std::vector<uint8_t> input = ReadAll(path);
    EXPECT_EQ(GetParam().body(input.data(), input.size()), "") << path;
  }
};

TEST_P(DeviceFuzzReplay, SeedCorpus) {
  const std::vector<fs::path> seeds = Inputs(kDeviceFuzzDir / "corpus" / GetParam().name);
  ASSERT_FALSE(seeds.empty()) << "no seed corpus for " << GetParam().name;
  for (const fs::path& seed : seeds) Replay(seed);
}

TEST_P(DeviceFuzzReplay, KeptCrashes) {
  const fs::path dir = kDeviceFuzzDir / "crashes" / GetParam().name;
  ASSERT_TRUE(fs::is_directory(dir)) << dir;
  for (const fs::path& crash : Inputs(dir)) Replay(crash);
}

INSTANTIATE_TEST_SUITE_P(Targets, DeviceFuzzReplay, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<Target>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace umdmux
