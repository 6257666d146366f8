// A cross-adapter client's whole session, run again with the Nth allocation
// failing for every N until a run no longer reaches a failing allocation:
// each step gives its expected result, and nothing leaks or is misused.
#include <cstdio>
#include <string>

#include "xop_machine.h"

namespace umdmux {
namespace testing_machine {
namespace {

using ::testing::IsEmpty;

constexpr D3DKMT_HANDLE kRuntimeSync = 0x4242;

// Sweeps one failing allocation through a client session. Fresh rebuilds the machine, Run performs
// the steps until one does not succeed, and Clean gives back whatever Run had recorded by then.
// Step uses failAt_ to tell which step the failure fell into.
class XopAllocSweep : public XopMachine {
 protected:
  // A fresh machine: both drivers with their cross-adapter tables, share
  // buffers and enumerated handles to allocate, a runtime that makes sync
  // objects.
  void Fresh() {
    XopMachine::SetUp();
    for (int v = 0; v < 2; ++v) {
      Xop(v)->createHandle = 0xC0 + v;
      Xop(v)->importHandle = 0x1A + v;
      Xop(v)->registerHandle = 0x60 + v;
      Xop(v)->exportBytes = 24;
      Xop(v)->exportCount = 2;
      Xop(v)->enumReported = 2;
      Xop(v)->enumHandles[0] = 0xE0;
      Xop(v)->enumHandles[1] = 0xE1;
    }
    peers::RuntimeDevices().onCall = [](u32 index, void* record, u8*) {
      // Answers call 16 by writing the sync handle at byte 68 of its record, so the offset must
      // follow that record's layout.
      if (index == 16) WriteU32(record, 68, kRuntimeSync);
    };
    // Empties the service table so that no entry from the previous round can be called.
    table = XopServiceTable{};
  }

  // Runs one step. A step of the cross-adapter services has one expected
  // failure; a step of the layers below (open, device creation) may also
  // absorb a failing allocation it can do without and succeed.
  template <typename Result, typename Op>
  bool Step(const char* name, Result success, Result failure, bool mayAbsorb, Op op) {
    const u64 before = host::AllocationCount();
    const Result result = op();
    // The failure belongs to this step if its number lies after the count before the step and not
    // beyond the count after it. With failAt_ 105, a step going from 103 to 106 was hit; one going
    // from 105 to 107 was not.
    const bool hit = failAt_ > before && failAt_ <= host::AllocationCount();
    const std::string where = std::string(name) + ", allocation " + std::to_string(n_);
    if (!hit)
      EXPECT_EQ(result, success) << where;
    else if (mayAbsorb)
      EXPECT_TRUE(result == success || result == failure) << where << ": " << result;
    else
      EXPECT_EQ(result, failure) << where;
    // An absorbed failure counts as success and the session goes on; an expected failure ends it.
    return result == success;
  }

  // Starts out all null and false, so Clean can tell what was never made. Results are stored as
  // soon as their step succeeds.
  struct Session {
    D3DDDIARG_OPENADAPTER open[2] = {};
    D3DDDI_ADAPTERFUNCS funcs[2] = {};
    bool opened[2] = {};
    peers::FakeRuntimeDevice devices[2];
    bool created[2] = {};
    void* handles[2] = {};
    XopContextHandle context = nullptr;
    XopObjectHandle objects[5] = {};  // created, wrapped, shared, two enumerated
    XopSyncObjectHandle syncs[2] = {};
    bool completed = false;
  };

  void Run(Session& s) {
    XopQueryAdaptersArgs query = QueryArgs();
    if (!Step("query", S_OK, E_FAIL, false, [&] { return XopQueryAdapters9(&query); })) return;
    for (u32 g = 0; g < 2; ++g) {
      s.open[g] = runtime.OpenRecord();
      // Each adapter gets its own function table, so the second open cannot overwrite the first
      // one's entries.
      s.open[g].pAdapterFuncs = &s.funcs[g];
      XopOpenAdapterArgs args = {g, &s.open[g]};
      s.opened[g] = Step("open", S_OK, E_FAIL, true, [&] { return XopOpenAdapter9(&args); });
      if (!s.opened[g]) return;
    }
    for (u32 g = 0; g < 2; ++g) {
      s.created[g] = Step("create device", S_OK, E_FAIL, true,
                          [&] { return s.funcs[g].pfnCreateDevice(s.open[g].hAdapter, &s.devices[g].Record()); });
      if (!s.created[g]) return;
      s.handles[g] = s.devices[g].record.hDevice;
    }
    XopCreateContextArgs contextArgs = {};
    contextArgs.GpuCount = 2;
    contextArgs.pDevices = s.handles;
    // Running out of memory here is reported as kXopEntryMissing, unlike the object and sync
    // steps, which return kXopNoMemory.
    if (!Step("context", kXopOk, kXopEntryMissing, false, [&] { return table.pfnXopCreateContext(&contextArgs); }))
      return;
    s.context = contextArgs.Context;

    XopCreateObjectArgs create = {};
    create.Gpu = 1;
    if (!Step("create object", kXopOk, kXopNoMemory, false,
              [&] { return table.pfnXopCreateObject(s.context, &create); }))
      return;
    s.objects[0] = create.Object;
    XopWrapHandleArgs wrap = {};
    wrap.Handle = 0x77;
    if (!Step("wrap", kXopOk, kXopNoMemory, false, [&] { return table.pfnXopWrapHandle(s.context, &wrap); })) return;
    s.objects[1] = wrap.Object;
    XopShareObjectArgs share = {0, s.objects[0]};
    if (!Step("share", kXopOk, kXopNoMemory, false, [&] { return table.pfnXopShareObject(s.context, &share); })) return;
    s.objects[2] = share.Object;
    // Room for both handles that each driver is set up to report.
    u32 count = 2;
    XopObjectHandle enumerated[2] = {};
    u8 driverArray[16] = {};
    XopEnumerateObjectsArgs enumerate = {};
    enumerate.Gpu = 1;
    enumerate.pCount = &count;
    enumerate.pObjects = enumerated;
    enumerate.pDriverArray = driverArray;
    if (!Step("enumerate", kXopOk, kXopNoMemory, false,
              [&] { return table.pfnXopEnumerateObjects(s.context, &enumerate); }))
      return;
    s.objects[3] = enumerated[0];
    s.objects[4] = enumerated[1];

    XopCreateSyncObjectArgs sync = {4, 1, nullptr, 0};
    if (!Step("create sync", kXopOk, kXopNoMemory, false,
              [&] { return table.pfnXopCreateSyncObject(s.context, &sync); }))
      return;
    s.syncs[0] = sync.SyncObject;
    XopAttachSyncObjectArgs attach = {3, 9, nullptr, 0};
    if (!Step("attach sync", kXopOk, kXopNoMemory, false,
              [&] { return table.pfnXopAttachSyncObject(s.context, &attach); }))
      return;
    s.syncs[1] = attach.SyncObject;

    XopPairForward11Args pair = {};
    pair.First = s.objects[2];
    pair.Second = s.objects[3];
    pair.SyncObject = s.syncs[0];
    // Success and failure are both kXopOk: this step must succeed even if an allocation fails
    // within it, so its result does not decide whether the session completed.
    Step("pair", kXopOk, kXopOk, false, [&] { return table.pfnXopPairForward11(s.context, &pair); });
    s.completed = true;
  }

  // Everything the session made goes back, in the client's order.
  void Clean(Session& s) {
    for (XopSyncObjectHandle sync : s.syncs) {
      XopDestroySyncObjectArgs record = {sync};
      if (sync) table.pfnXopDestroySyncObject(s.context, &record);
    }
    // Indexed like Session::objects: the created object has its own destroy call, the wrapped and
    // shared ones are released, and the two enumerated ones use a third call.
    const PFNXOP_SERVICE_NORESULT releases[5] = {table.pfnXopDestroyCreatedObject, table.pfnXopReleaseObject,
                                                 table.pfnXopReleaseObject, table.pfnXopReleaseEnumeratedObject,
                                                 table.pfnXopReleaseEnumeratedObject};
    for (int i = 0; i < 5; ++i) {
      XopReleaseObjectArgs record = {s.objects[i]};
      if (s.objects[i]) releases[i](s.context, &record);
    }
    if (s.context) table.pfnXopDestroyContext(s.context);
    for (u32 g = 0; g < 2; ++g)
      if (s.created[g]) s.devices[g].funcs.pfnDestroyDevice(s.handles[g]);
    for (u32 g = 0; g < 2; ++g)
      if (s.opened[g]) s.funcs[g].pfnCloseAdapter(s.open[g].hAdapter);
  }

  // n_ counts from the start of a round, failAt_ is the same allocation in the host's running
  // count.
  u64 n_ = 0;
  u64 failAt_ = 0;
};

TEST_F(XopAllocSweep, EveryAllocationMayFail) {
  bool completedWithoutFailure = false;
  for (n_ = 1;; ++n_) {
    Fresh();
    // Taken after Fresh, so allocations made while building the machine are not swept. If the
    // count is 40 and n_ is 3, allocation 43 fails.
    failAt_ = host::AllocationCount() + n_;
    host::FailAllocation(n_);
    Session session;
    Run(session);
    Clean(session);
    EXPECT_EQ(host::LiveAllocations(), 0u) << "allocation " << n_;
    EXPECT_THAT(host::Misuse(), IsEmpty()) << "allocation " << n_;
    EXPECT_EQ(host::LoadedModuleCount(), 0) << "allocation " << n_;
    // The session ended before reaching the armed allocation, so this round ran without a failure
    // and must have completed. This is the sweep's normal end, as the loop has no bound of its
    // own.
    if (host::AllocationCount() < failAt_) {
      completedWithoutFailure = session.completed;
      break;
    }
    // Stops at the first bad round; later ones would mostly repeat its messages.
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_TRUE(completedWithoutFailure);
  // The last round met no failure, so one less than n_ were swept.
  RecordProperty("allocations", std::to_string(n_ - 1));
  std::printf("cross-adapter session: %llu allocations swept\n", static_cast<unsigned long long>(n_ - 1));
}

}  // namespace
}  // namespace testing_machine
}  // namespace umdmux
