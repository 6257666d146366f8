// Every kept input of the simulator's two fuzz targets (seed corpus and any
// input that ever broke one) replayed through the same bodies.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz/targets.h"

namespace umdmux {
namespace sim {
namespace {

namespace fs = std::filesystem;

void Replay(const char* name, std::string (*body)(const std::uint8_t*, std::size_t)) {
  int replayed = 0;
  for (const char* kind : {"corpus", "crashes"}) {
    const fs::path dir = fs::path(UMDMUX_SIM_FUZZ_DIR) / kind / name;
    if (!fs::is_directory(dir)) continue;
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (!entry.is_regular_file() || entry.path().filename().string().rfind("README", 0) == 0) continue;
      std::ifstream file(entry.path(), std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      EXPECT_EQ(body(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), "") << entry.path();
      ++replayed;
    }
  }
  EXPECT_GT(replayed, 0) << "no kept input of " << name;
}

TEST(SimFuzzReplay, Description) { Replay("description", &fuzz_description::RunOne); }
TEST(SimFuzzReplay, Decode) { Replay("decode", &fuzz_decode::RunOne); }

}  // namespace
}  // namespace sim
}  // namespace umdmux
