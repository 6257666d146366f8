// Every committed fuzz input replayed through the same bodies the fuzz
// programs run, so that the ordinary suite keeps them passing without
// libFuzzer: each target's seed corpus, and one test per input kept in a
// crashes/ folder (a target that never failed has none).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_targets.h"
#include "platform/host_machine.h"

namespace umdmux {
namespace {

namespace fs = std::filesystem;

using fuzz::Target;

}  // namespace

namespace fuzz {
void PrintTo(const Target& target, std::ostream* os) { *os << target.name; }
}  // namespace fuzz

namespace {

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

std::string Replay(const Target& target, const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return "cannot read " + path.string();
  const std::vector<uint8_t> input{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  const std::string broken = target.body(input.data(), input.size());
  host::Reset();
  return broken;
}

class SeedCorpus : public ::testing::TestWithParam<Target> {};

TEST_P(SeedCorpus, EveryInputHolds) {
  const std::vector<fs::path> seeds = Inputs(InputDir(GetParam(), "corpus"));
  ASSERT_FALSE(seeds.empty()) << "no seed corpus for " << GetParam().name;
  for (const fs::path& seed : seeds) EXPECT_EQ(Replay(GetParam(), seed), "") << seed;
}

INSTANTIATE_TEST_SUITE_P(Targets, SeedCorpus, ::testing::ValuesIn(fuzz::kTargets),
                         [](const ::testing::TestParamInfo<Target>& info) { return std::string(info.param.name); });

struct KeptInput {
  const Target* target;
  fs::path path;
};

void PrintTo(const KeptInput& kept, std::ostream* os) { *os << kept.path; }

std::vector<KeptInput> EveryKeptInput() {
  std::vector<KeptInput> out;
  for (const Target& target : fuzz::kTargets)
    for (const fs::path& path : Inputs(InputDir(target, "crashes"))) out.push_back({&target, path});
  return out;
}

// A test name of letters, digits and underscores.
std::string NameOf(const KeptInput& kept) {
  std::string name = std::string(kept.target->name) + "_" + kept.path.filename().string();
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

class KeptCrash : public ::testing::TestWithParam<KeptInput> {};

TEST_P(KeptCrash, Holds) { EXPECT_EQ(Replay(*GetParam().target, GetParam().path), ""); }

INSTANTIATE_TEST_SUITE_P(Inputs, KeptCrash, ::testing::ValuesIn(EveryKeptInput()),
                         [](const ::testing::TestParamInfo<KeptInput>& info) { return NameOf(info.param); });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(KeptCrash);

// Every folder of kept inputs beside a listed target's belongs to a listed
// target, so that no kept input is silently skipped.
TEST(FuzzFolders, EveryCrashFolderBelongsToATarget) {
  for (const Target& target : fuzz::kTargets) {
    const fs::path crashes = fs::path(UMDMUX_FUZZ_DIR) / target.folder / "crashes";
    ASSERT_TRUE(fs::is_directory(crashes)) << crashes;
    for (const auto& entry : fs::directory_iterator(crashes)) {
      const std::string inputs = entry.path().filename().string();
      const bool listed = std::any_of(std::begin(fuzz::kTargets), std::end(fuzz::kTargets), [&](const Target& t) {
        return fs::path(t.folder) == fs::path(target.folder) && inputs == t.inputs;
      });
      EXPECT_TRUE(listed) << entry.path() << " belongs to no target of targets.txt";
    }
  }
}

}  // namespace
}  // namespace umdmux
