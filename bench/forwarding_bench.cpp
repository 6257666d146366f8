// Each device path through the proxy against its physical limit, the direct
// call of the same lean function, side by side in one run; the table at the
// end gives the forwarded time over the direct one.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/paths.h"

namespace umdmux {
namespace bench {
namespace {

const Rig* rig = nullptr;

template <typename Path, bool Forwarded>
void Measure(benchmark::State& state) {
  const Rig& r = *rig;
  for (auto _ : state) {
    const HRESULT result = Forwarded ? Path::Forward(r) : Path::Direct(r);
    benchmark::DoNotOptimize(result);
  }
}

// The console report, and the best time of every run kept for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const double ns = run.GetAdjustedRealTime();
      auto it = best_.find(run.benchmark_name());
      if (it == best_.end() || ns < it->second) best_[run.benchmark_name()] = ns;
    }
  }

  void PrintRatios(const std::vector<std::string>& paths) const {
    std::printf("\n%-24s %12s %12s %12s %8s\n", "path", "direct ns", "forwarded ns", "extra ns", "ratio");
    for (const std::string& p : paths) {
      const auto d = best_.find("direct/" + p), f = best_.find("forwarded/" + p);
      if (d == best_.end() || f == best_.end()) continue;
      std::printf("%-24s %12.2f %12.2f %12.2f %8.2f\n", p.c_str(), d->second, f->second, f->second - d->second,
                  f->second / d->second);
    }
  }

 private:
  std::map<std::string, double> best_;
};

}  // namespace
}  // namespace bench
}  // namespace umdmux

int main(int argc, char** argv) {
  using namespace umdmux::bench;
  rig = StartRig();
  if (!rig) {
    std::fprintf(stderr, "the proxy did not come up on the host machine\n");
    return 1;
  }
  std::vector<std::string> paths;
#define UMDMUX_REGISTER_PATH(P)                                                                        \
  paths.push_back(P::kName);                                                                           \
  benchmark::RegisterBenchmark((std::string("direct/") + P::kName).c_str(), &Measure<P, false>);    \
  benchmark::RegisterBenchmark((std::string("forwarded/") + P::kName).c_str(), &Measure<P, true>);
  UMDMUX_BENCH_PATHS(UMDMUX_REGISTER_PATH)
#undef UMDMUX_REGISTER_PATH

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios(paths);
  benchmark::Shutdown();
  StopRig();
  return 0;
}
