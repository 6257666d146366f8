// libFuzzer's entry for one body, chosen at build time by UMDMUX_FUZZ_BODY;
// a broken invariant is a crash, so that libFuzzer keeps the input.
#include <cstdio>
#include <cstdlib>

#include "fuzz_targets.h"
#include "platform/host_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string broken = umdmux::UMDMUX_FUZZ_BODY::RunOne(data, size);
  // What the input left on the simulated machine goes with it, as in the
  // native suite's replay; so an input frees what it allocated, and the
  // fuzzer's leak check runs only when something truly leaked.
  umdmux::host::Reset();
  if (!broken.empty()) {
    std::fprintf(stderr, "invariant broken: %s\n", broken.c_str());
    std::abort();
  }
  return 0;
}
