// A small driver of the measured paths for counting instructions under
// callgrind: N calls of one path, forwarded through the proxy or direct.
// The instruction script runs it at two values of N, so that everything but
// the calls cancels out.
//
//   instructions_main <path> forwarded|direct <calls>
//   instructions_main --list   the path names
//   instructions_main --heap   allocations per call of every path, checked
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/paths.h"
#include "platform/host_machine.h"

namespace umdmux {
namespace bench {
namespace {

// Reached only through the table below, so each loop stays a call of its own.
using Loop = void (*)(const Rig&, u64);

template <typename Path, bool Forwarded>
void Calls(const Rig& r, u64 n) {
  for (u64 i = 0; i < n; ++i) {
    const volatile HRESULT result = Forwarded ? Path::Forward(r) : Path::Direct(r);
    (void)result;
  }
}

struct Entry {
  const char* name;
  Loop forwarded;
  Loop direct;
  u64 allocations;  // per forwarded call
};

const Entry kEntries[] = {
#define UMDMUX_PATH_ENTRY(P) {P::kName, &Calls<P, true>, &Calls<P, false>, P::kAllocations},
    UMDMUX_BENCH_PATHS(UMDMUX_PATH_ENTRY)
#undef UMDMUX_PATH_ENTRY
};

// Every path's heap use per call, forwarded and direct, against what its
// rule allows: nothing, but for the per-call buffers and the node.
int CheckHeap(const Rig& r) {
  constexpr u64 kCalls = 100;
  int wrong = 0;
  std::printf("%-24s %12s %12s %10s\n", "path", "forwarded", "direct", "allowed");
  for (const Entry& e : kEntries) {
    const u64 live = host::LiveAllocations();
    u64 before = host::AllocationCount();
    e.forwarded(r, kCalls);
    const u64 forwarded = host::AllocationCount() - before;
    before = host::AllocationCount();
    e.direct(r, kCalls);
    const u64 direct = host::AllocationCount() - before;
    const bool ok = forwarded == e.allocations * kCalls && direct == 0 && host::LiveAllocations() == live;
    wrong += ok ? 0 : 1;
    std::printf("%-24s %12.2f %12.2f %10llu%s\n", e.name, double(forwarded) / kCalls, double(direct) / kCalls,
                static_cast<unsigned long long>(e.allocations), ok ? "" : "  WRONG");
  }
  return wrong ? 1 : 0;
}

int Usage() {
  std::fprintf(stderr, "usage: instructions_main <path> forwarded|direct <calls> | --list | --heap\n");
  return 2;
}

}  // namespace
}  // namespace bench
}  // namespace umdmux

int main(int argc, char** argv) {
  using namespace umdmux::bench;
  if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
    for (const Entry& e : kEntries) std::printf("%s\n", e.name);
    return 0;
  }
  const Rig* rig = StartRig();
  if (!rig) {
    std::fprintf(stderr, "the proxy did not come up on the host machine\n");
    return 1;
  }
  int status = 2;
  if (argc == 2 && std::strcmp(argv[1], "--heap") == 0) {
    status = CheckHeap(*rig);
  } else if (argc == 4) {
    for (const Entry& e : kEntries) {
      if (std::strcmp(argv[1], e.name) != 0) continue;
      const bool forwarded = std::strcmp(argv[2], "forwarded") == 0;
      if (!forwarded && std::strcmp(argv[2], "direct") != 0) break;
      (forwarded ? e.forwarded : e.direct)(*rig, std::strtoull(argv[3], nullptr, 10));
      status = 0;
    }
  }
  StopRig();
  return status == 2 ? Usage() : status;
}
