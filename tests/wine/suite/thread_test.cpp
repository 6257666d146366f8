// Two threads at once through the real DLL, on the devices of one adapter or
// each on an adapter of its own: no crash, holds and releases reach the
// kernel companion strictly alternating and end released (each device's own
// for a listed process), driver escapes carry the hold value of their
// moment, and every message names a device of the thread it was sent for.
#include <functional>

#include "machine/win_system.h"
#include "peers/thread_rounds.h"
#include "suite/device_fixture.h"

namespace umdmux {
namespace wine {
namespace {

using peers::FakeRuntime;
using peers::ThreadCase;
using peers::ThreadLedger;
using peers::ThreadPart;

constexpr char kDefaultBlacklist[] = "qorxclud.dat";

class Threads : public DeviceMachine, public ::testing::WithParamInterface<ThreadCase> {};

TEST_P(Threads, HoldsAlternateAndEveryMessageNamesTheSendersDevice) {
  const ThreadCase& c = GetParam();
  ASSERT_EQ(peers::PrimaryBucket(c.a.resource) == peers::PrimaryBucket(c.b.resource), c.sameBucket);
  const std::u16string me = ExpectedExeName();
  if (c.listed) SystemFile(kDefaultBlacklist, std::string(me.begin(), me.end()));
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
      peers::ThreadSide plan;
    } sides[] = {{&runtime, &records[0], &a, c.a}, {&second, &records[1], &b, c.b}};
    for (const auto& side : sides) {
      parts.push_back([side, openAdapter, &ledger] {
        *side.record = side.runtime->OpenRecord();
        if (openAdapter(side.record) != S_OK) return 1;
        const ThreadPart part = {&side.runtime->adapterFuncs, side.record->hAdapter, side.device, side.plan};
        const int failures = part.Play(&ledger);
        return failures + (side.runtime->adapterFuncs.pfnCloseAdapter(side.record->hAdapter) != S_OK);
      });
    }
  } else {
    ASSERT_EQ(Open(), S_OK);
    for (const auto& side : {std::make_pair(&a, c.a), std::make_pair(&b, c.b)}) {
      const ThreadPart part = {&runtime.adapterFuncs, record.hAdapter, side.first, side.second};
      parts.push_back([part, &ledger] { return part.Play(&ledger); });
    }
  }

  EXPECT_EQ(peers::PlayTogether(parts), 0);
  RuntimeDevices().onCall = nullptr;
  // Every device the rounds created is gone again.
  a.record.hDevice = nullptr;
  b.record.hDevice = nullptr;
  EXPECT_EQ(ledger.Misnamed(), 0) << "messages sent for another thread's device";
  EXPECT_THAT(peers::KernelFaults(c, &runtime, &a, &b), ::testing::IsEmpty());
  if (c.twoAdapters) {
    EXPECT_THAT(peers::KernelFaults(c, &second, &a, &b), ::testing::IsEmpty()) << "second adapter";
  }
  if (c.listed) {
    CloseAll();
    EXPECT_TRUE(win::RemoveFile(machine.SystemPath(kDefaultBlacklist)));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Threads, ::testing::ValuesIn(peers::kThreadCases),
                         [](const ::testing::TestParamInfo<ThreadCase>& info) { return info.param.name; });

}  // namespace
}  // namespace wine
}  // namespace umdmux
