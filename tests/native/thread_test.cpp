// Two threads at once on the devices of one adapter, or each on an adapter of
// its own, as the platform allows: the primary table, the hold state and the
// notification fields stay whole, holds and releases reach the kernel
// companion in the order of the table's changes, driver escapes carry the
// hold value of their moment, and every message names a device of the thread
// it was sent for. Built a second time under ThreadSanitizer (the tsan
// preset), which must stay silent.
#include <functional>

#include "device_machine.h"
#include "peers/thread_rounds.h"

namespace umdmux {
namespace testing_machine {
namespace {

using peers::FakeRuntime;
using peers::FakeRuntimeDevice;
using peers::ThreadCase;
using peers::ThreadLedger;
using peers::ThreadPart;

// What one adapter looked like after its thread was done, before its close.
struct AdapterEnd {
  bool tableEmpty = false;
  HoldRequest holdState = HoldRequest::kHold;
};

AdapterEnd EndOf(HANDLE hAdapter) {
  const ProxyAdapter* adapter = SlotFromHandle(hAdapter)->Owner;
  return {IsPrimaryTableEmpty(&adapter->Primaries), adapter->Link.HoldState};
}

class Threads : public DeviceMachine, public ::testing::WithParamInterface<ThreadCase> {};

TEST_P(Threads, HoldsAlternateAndEveryMessageNamesTheSendersDevice) {
  const ThreadCase& c = GetParam();
  ASSERT_EQ(peers::PrimaryBucket(c.a.resource) == peers::PrimaryBucket(c.b.resource), c.sameBucket);
  if (c.listed) {
    host::SetImagePath("C:\\Games\\game.exe");
    host::SetFile(SystemPath(kDefaultBlacklistFile), "game.exe");
  }
  ThreadLedger ledger;
  peers::WatchEscapes(&ledger);
  FakeRuntimeDevice a, b;
  FakeRuntime second;
  second.kernel = runtime.kernel;
  D3DDDIARG_OPENADAPTER secondRecord = {};
  AdapterEnd ends[2];

  std::vector<std::function<int()>> parts;
  if (c.twoAdapters) {
    const struct {
      FakeRuntime* runtime;
      D3DDDIARG_OPENADAPTER* record;
      FakeRuntimeDevice* device;
      peers::ThreadSide plan;
      AdapterEnd* end;
    } sides[] = {{&runtime, &record, &a, c.a, &ends[0]}, {&second, &secondRecord, &b, c.b, &ends[1]}};
    for (const auto& side : sides) {
      parts.push_back([side, &ledger] {
        *side.record = side.runtime->OpenRecord();
        if (OpenProxyAdapter(side.record, 0) != S_OK) return 1;
        const ThreadPart part = {&side.runtime->adapterFuncs, side.record->hAdapter, side.device, side.plan};
        const int failures = part.Play(&ledger);
        *side.end = EndOf(side.record->hAdapter);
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
  if (!c.twoAdapters) ends[0] = EndOf(record.hAdapter);
  peers::RuntimeDevices().onCall = nullptr;
  EXPECT_EQ(ledger.Misnamed(), 0) << "messages sent for another thread's device";
  for (int i = 0; i < (c.twoAdapters ? 2 : 1); ++i) {
    SCOPED_TRACE(i == 0 ? "first adapter" : "second adapter");
    EXPECT_THAT(peers::KernelFaults(c, i == 0 ? &runtime : &second, &a, &b), ::testing::IsEmpty());
    EXPECT_TRUE(ends[i].tableEmpty);
    EXPECT_EQ(ends[i].holdState, HoldRequest::kRelease);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Threads, ::testing::ValuesIn(peers::kThreadCases),
                         [](const ::testing::TestParamInfo<ThreadCase>& info) { return info.param.name; });

}  // namespace
}  // namespace testing_machine
}  // namespace umdmux
