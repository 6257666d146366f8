// The open/close scenario of a two-GPU machine re-run with each of its
// allocations failing in turn. Which allocation belongs to which step is
// observed, not assumed: a clean run records when the runtime is asked, and
// the steps in between are counted and probed alone on the same machine.
#include <cstring>
#include <functional>
#include <ostream>

#include "machine.h"

namespace umdmux {
namespace {

namespace reply = peers::reply;

using peers::MakeGpuInfoBlock;
using peers::VendorState;
using testing_machine::kDeviceKey;
using testing_machine::Machine;
using testing_machine::MachineSpec;
using testing_machine::SystemPath;
using testing_machine::U16;

constexpr char kRegDriver0[] = "regumd64.dll";
constexpr char kRegDriver1[] = "regalt64.dll";
constexpr int kRegVendor = 2;
constexpr char kListFile[] = "games.lst";  // lists the process, app.exe
constexpr u8 kUntouched = 0xEE;

// AllocationCount() each time the runtime is asked for adapter information.
std::vector<u64> queryAllocationCounts;

HRESULT UMDMUX_APIENTRY CountingQuery(HANDLE hAdapter, const D3DDDICB_QUERYADAPTERINFO* query) {
  queryAllocationCounts.push_back(host::AllocationCount());
  return peers::FakeRuntime::QueryAdapterInfo(hAdapter, query);
}

enum class Step {
  kNone,
  kAdapterObject,
  kIdentityPath,
  kTopologyReply,
  kVendorNameScratch,
  kBlacklistNameScratch,
  kBlacklistBuffers,  // file text, patterns, the image path and the exe-name cache
  kShareBuffer,
};

struct FailingStep {
  Step step;
  u32 gpu;  // for the registry scratch buffers
};

// What the scenario shows from outside.
struct Outcome {
  bool opened;
  std::vector<std::string> drivers;         // files loaded, in order
  std::vector<std::string> blacklistFiles;  // files tried, in order
  bool listed;
  bool identityNamed;  // the identity record carries "app.exe"
  bool shared;         // the vendor driver's adapter-information query succeeded

  bool operator==(const Outcome& o) const {
    return opened == o.opened && drivers == o.drivers && blacklistFiles == o.blacklistFiles && listed == o.listed &&
           identityNamed == o.identityNamed && shared == o.shared;
  }
};

void PrintTo(const Outcome& o, std::ostream* os) {
  *os << (o.opened ? "opened" : "not opened") << ", drivers [";
  for (const auto& d : o.drivers) *os << d << " ";
  *os << "], blacklist files [";
  for (const auto& f : o.blacklistFiles) *os << f << " ";
  *os << "], " << (o.listed ? "listed" : "not listed") << ", identity " << (o.identityNamed ? "named" : "empty")
      << ", share " << (o.shared ? "ok" : "failed");
}

const std::vector<std::string> kRegDrivers = {SystemPath(kRegDriver0), SystemPath(kRegDriver1)};
const std::vector<std::string> kListed = {SystemPath(kListFile)};
const Outcome kNotOpened = {false, {}, {}, false, false, false};

// The expected result of each failing step.
const struct {
  Step step;
  u32 gpu;
  Outcome outcome;
} kExpectations[] = {
    {Step::kNone, 0, {true, kRegDrivers, kListed, true, true, true}},
    {Step::kAdapterObject, 0, kNotOpened},
    {Step::kIdentityPath, 0, {true, kRegDrivers, kListed, true, false, true}},
    {Step::kTopologyReply, 0, kNotOpened},
    // A name whose scratch buffer is missing counts as absent: the default applies.
    {Step::kVendorNameScratch, 0,
     {true, {SystemPath(kDefaultDriverName), SystemPath(kRegDriver1)}, kListed, true, true, true}},
    {Step::kVendorNameScratch, 1,
     {true, {SystemPath(kRegDriver0), SystemPath(kAltDriverName)}, kListed, true, true, true}},
    // Every GPU reads the blacklist name again; only the last read counts.
    {Step::kBlacklistNameScratch, 0, {true, kRegDrivers, kListed, true, true, true}},
    {Step::kBlacklistNameScratch, 1,
     {true, kRegDrivers, {SystemPath(kDefaultBlacklistFile)}, false, true, true}},
    {Step::kBlacklistBuffers, 0, {true, kRegDrivers, kListed, false, true, true}},
    {Step::kShareBuffer, 0, {true, kRegDrivers, kListed, true, true, false}},
};

Outcome Expected(const FailingStep& s) {
  for (const auto& e : kExpectations)
    if (e.step == s.step && e.gpu == s.gpu) return e.outcome;
  ADD_FAILURE() << "no expectation for step " << static_cast<int>(s.step) << " gpu " << s.gpu;
  return {};
}

u64 CountAllocations(const std::function<void()>& step) {
  const u64 before = host::AllocationCount();
  step();
  return host::AllocationCount() - before;
}

class AllocSweep : public Machine {
 protected:
  // Two GPUs with registry driver names, a blacklist named in the registry
  // that lists the process, and a default blacklist that does not.
  void Prepare() {
    Build(MachineSpec::TwoGpus()
              .Records({MakeGpuInfoBlock("Primary GPU", 600, 0x30), MakeGpuInfoBlock("Second GPU", 608, 0x31)})
              .VendorNames({kRegDriver0, kRegDriver1})
              .Blacklist({kListFile})
              .Driver(kRegDriver0, kRegVendor)
              .Driver(kRegDriver1, kRegVendor)
              .BlacklistFile(kListFile, "App.exe\r\n")
              .BlacklistFile(kDefaultBlacklistFile, "other.exe"));
    runtime.callbacks.pfnQueryAdapterInfoCb = &CountingQuery;
    queryAllocationCounts.clear();
  }

  // Open, GetCaps, the vendor driver's adapter-information query, close;
  // failAt 0 fails nothing. Returns whether the failing allocation was reached.
  bool Run(u64 failAt, Outcome* outcome) {
    Prepare();
    host::FailAllocation(failAt);
    record = runtime.OpenRecord();
    const D3DDDIARG_OPENADAPTER before = record;
    *outcome = kNotOpened;
    const HRESULT opened = OpenProxyAdapter(&record, 0);
    outcome->opened = opened == S_OK;
    if (!outcome->opened) {
      EXPECT_EQ(opened, E_FAIL);
      EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0) << "the runtime's record changed";
      EXPECT_EQ(runtime.adapterFuncs.pfnCloseAdapter, nullptr);
    } else {
      const ProxyAdapter* adapter = Adapter();
      outcome->listed = adapter->Blacklist.Listed;
      outcome->identityNamed = std::u16string(adapter->Identity.Record.ExeName) == u"app.exe";
      const int vendor = VendorState(kRegVendor)->opens ? kRegVendor : 0;
      EXPECT_EQ(VendorState(vendor)->opens, 1);

      D3DDDIARG_GETCAPS caps = {};
      EXPECT_EQ(runtime.adapterFuncs.pfnGetCaps(record.hAdapter, &caps), S_OK);
      EXPECT_EQ(VendorState(vendor)->capsRecord, &caps);

      std::vector<u8> share(reply::kBlockSize, kUntouched);
      const std::size_t queries = runtime.kernel.querySizes.size();
      const HRESULT shared = vendor == kRegVendor
                                 ? peers::FakeVendor<kRegVendor>::QueryAdapterInfo(share.data(), reply::kBlockSize)
                                 : peers::FakeVendor<0>::QueryAdapterInfo(share.data(), reply::kBlockSize);
      outcome->shared = shared == S_OK;
      if (outcome->shared) {
        EXPECT_EQ(share, runtime.kernel.records[0]);
      } else {
        EXPECT_EQ(shared, E_FAIL);
        EXPECT_EQ(share, std::vector<u8>(reply::kBlockSize, kUntouched)) << "the driver's buffer was written";
        EXPECT_EQ(runtime.kernel.querySizes.size(), queries) << "the runtime was asked anyway";
      }
      EXPECT_EQ(Close(), S_OK);
    }
    outcome->drivers = host::LoadAttempts();
    outcome->blacklistFiles = host::OpenAttempts();
    const bool reached = failAt != 0 && host::AllocationCount() >= failAt;
    host::FailAllocation(0);
    EXPECT_EQ(host::LiveAllocations(), 0u);
    EXPECT_EQ(host::LoadedModuleCount(), 0);
    EXPECT_THAT(host::Misuse(), ::testing::IsEmpty());
    return reached;
  }

  // The step of every allocation of a clean run, in order. The topology
  // reply and the share buffer are the allocations just before the runtime
  // is asked; construction, the registry reads and the blacklist are
  // counted alone, and the registry reads probed for which name each
  // allocation serves.
  std::vector<FailingStep> RecordSteps() {
    Outcome clean;
    Run(0, &clean);
    const u64 total = host::AllocationCount();
    const std::vector<u64> anchors = queryAllocationCounts;
    EXPECT_EQ(clean, Expected({Step::kNone, 0}));
    if (anchors.size() != 2) {
      ADD_FAILURE() << "expected the topology query and the share query, saw " << anchors.size();
      return {};
    }
    const u64 reply = anchors[0], shareBuffer = anchors[1];

    Prepare();
    const u64 construction = CountAllocations([&] { mem::Delete(NewAdapter()); });
    const u64 identity = CountAllocations([] {
      AppIdentity id = {};
      id.Record.Size = kAppIdentitySize;
      InitIdentity(&id);
    });
    const std::u16string keyPath = U16(std::string("\\REGISTRY\\MACHINE\\") + kDeviceKey);
    auto readNames = [&](char* name, char* blacklistName) {
      ReadVendorNames(keyPath.c_str(), 0, name, blacklistName);
    };
    const u64 perGpu = CountAllocations([&] {
      char name[kDriverNameSize] = {}, list[kBlacklistNameSize] = {};
      readNames(name, list);
    });
    std::vector<Step> registryOrder;
    for (u64 k = 1; k <= perGpu; ++k) {
      char name[kDriverNameSize] = {}, list[kBlacklistNameSize] = {};
      host::FailAllocation(k);
      readNames(name, list);
      host::FailAllocation(0);
      registryOrder.push_back(!name[0] && list[0]   ? Step::kVendorNameScratch
                              : name[0] && !list[0] ? Step::kBlacklistNameScratch
                                                    : Step::kNone);
    }
    const u64 blacklist = CountAllocations([] {
      AppBlacklist b = {};
      LoadBlacklist(&b, kListFile, testing_machine::kSystemDir);
      ClearBlacklist(&b);
    });

    EXPECT_EQ(construction + 1, reply) << "the topology reply is not the first allocation after construction";
    EXPECT_EQ(reply + 2 * perGpu + blacklist + 1, shareBuffer) << "the topology query's allocations do not add up";
    EXPECT_EQ(shareBuffer, total) << "allocations after the share query";

    std::vector<FailingStep> steps;
    for (u64 k = 0; k < construction - identity; ++k) steps.push_back({Step::kAdapterObject, 0});
    for (u64 k = 0; k < identity; ++k) steps.push_back({Step::kIdentityPath, 0});
    steps.push_back({Step::kTopologyReply, 0});
    for (u32 gpu = 0; gpu < 2; ++gpu)
      for (Step s : registryOrder) steps.push_back({s, gpu});
    for (u64 k = 0; k < blacklist; ++k) steps.push_back({Step::kBlacklistBuffers, 0});
    steps.push_back({Step::kShareBuffer, 0});
    return steps;
  }
};

TEST_F(AllocSweep, EveryFailingAllocationHasItsExpectedResult) {
  const std::vector<FailingStep> steps = RecordSteps();
  ASSERT_FALSE(steps.empty());
  // The scenario reaches every kind of allocation of the adapter path.
  for (const auto& e : kExpectations) {
    if (e.step == Step::kNone) continue;
    bool seen = false;
    for (const FailingStep& s : steps) seen = seen || (s.step == e.step && s.gpu == e.gpu);
    EXPECT_TRUE(seen) << "no allocation of step " << static_cast<int>(e.step) << " gpu " << e.gpu;
  }

  u64 n = 1;
  for (;; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
    Outcome outcome;
    if (!Run(n, &outcome)) {
      EXPECT_EQ(outcome, Expected({Step::kNone, 0})) << "a run that failed nothing";
      break;
    }
    ASSERT_LE(n, steps.size()) << "more allocations than the clean run made";
    EXPECT_EQ(outcome, Expected(steps[n - 1])) << "step " << static_cast<int>(steps[n - 1].step) << " gpu "
                                               << steps[n - 1].gpu;
  }
  EXPECT_EQ(n, steps.size() + 1);
}

}  // namespace
}  // namespace umdmux
