// libFuzzer's entry for one body, chosen at build time by UMDMUX_FUZZ_BODY;
// a broken invariant is a crash, so that libFuzzer keeps the input.
#include <cstdio>
#include <cstdlib>

#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string broken = umdmux::UMDMUX_FUZZ_BODY::RunOne(data, size);
  if (!broken.empty()) {
    std::fprintf(stderr, "invariant broken: %s\n", broken.c_str());
    std::abort();
  }
  return 0;
}
