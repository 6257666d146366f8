// Two threads at once through the real DLL, on the devices of one adapter or
// each on an adapter of its own: no crash, holds and releases reach the
// kernel companion strictly alternating and end released, and every message
// names a device of the thread it was sent for.
#include <functional>

#include "peers/thread_rounds.h"
#include "suite/device_fixture.h"

namespace umdmux {
namespace wine {
namespace {

using peers::FakeRuntime;
using peers::ThreadCase;
using peers::ThreadLedger;
using peers::ThreadPart;

class Threads : public DeviceMachine, public ::testing::WithParamInterface<ThreadCase> {};

TEST_P(Threads, HoldsAlternateAndEveryMessageNamesTheSendersDevice) {
  const ThreadCase& c = GetParam();
  ASSERT_EQ(peers::PrimaryBucket(c.resourceA) == peers::PrimaryBucket(c.resourceB), c.sameBucket);
  ThreadLedger ledger;
  peers::WatchEscapes(&ledger);
  FakeRuntime second;
  second.kernel = runtime.kernel;
  D3DDDIARG_OPENADAPTER records[2] = {};

  std::vector<std::function<int()>> parts;
  if (c.twoAdapters) {
    // The runtime opens each adapter through the proxy's entry, as it does
    // for every adapter of the machine.
    const PFND3DDDI_OPENADAPTER openAdapter = machine.proxy.openAdapter;
    const struct {
      FakeRuntime* runtime;
      D3DDDIARG_OPENADAPTER* record;
      FakeRuntimeDevice* device;
      std::uintptr_t resource;
    } sides[] = {{&runtime, &records[0], &a, c.resourceA}, {&second, &records[1], &b, c.resourceB}};
    for (const auto& side : sides) {
      parts.push_back([side, openAdapter, &ledger, &c] {
        *side.record = side.runtime->OpenRecord();
        if (openAdapter(side.record) != S_OK) return 1;
        const ThreadPart part = {&side.runtime->adapterFuncs, side.record->hAdapter, side.device,
                                 reinterpret_cast<HANDLE>(side.resource), c.devices, c.primaries};
        const int failures = part.Play(&ledger);
        return failures + (side.runtime->adapterFuncs.pfnCloseAdapter(side.record->hAdapter) != S_OK);
      });
    }
  } else {
    ASSERT_EQ(Open(), S_OK);
    for (const auto& side : {std::make_pair(&a, c.resourceA), std::make_pair(&b, c.resourceB)}) {
      const ThreadPart part = {&runtime.adapterFuncs, record.hAdapter, side.first,
                               reinterpret_cast<HANDLE>(side.second), c.devices, c.primaries};
      parts.push_back([part, &ledger] { return part.Play(&ledger); });
    }
  }

  EXPECT_EQ(peers::PlayTogether(parts), 0);
  RuntimeDevices().onCall = nullptr;
  // Every device the rounds created is gone again.
  a.record.hDevice = nullptr;
  b.record.hDevice = nullptr;
  EXPECT_EQ(ledger.Misnamed(), 0) << "messages sent for another thread's device";
  EXPECT_EQ(peers::AlternationFault(peers::HoldSequence(&runtime)), "");
  if (c.twoAdapters) {
    EXPECT_EQ(peers::AlternationFault(peers::HoldSequence(&second)), "") << "second adapter";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Threads, ::testing::ValuesIn(peers::kThreadCases),
                         [](const ::testing::TestParamInfo<ThreadCase>& info) { return info.param.name; });

}  // namespace
}  // namespace wine
}  // namespace umdmux
