// The hold policy against a reference model: seeded random sequences of
// device creation and destruction, primary creation and destruction and
// resource opening on two devices of one adapter, with failing drivers,
// failing hold escapes and allocations that find no memory. After every
// step the adapter's state and the messages the kernel companion received
// must be exactly what the model says.
#include <deque>
#include <set>
#include <sstream>
#include <string>
#include <tuple>

#include "device_machine.h"
#include "peers/wire_figures.h"

namespace umdmux {
namespace {

namespace figures = peers::figures;

using peers::FakeDeviceCall;
using peers::FakeRuntimeDevice;
using peers::FakeVendor;
using peers::FakeVendorState;
using peers::RuntimeDevices;
using peers::VendorState;
using testing_machine::DeviceMachine;

constexpr int kSteps = 1500;
constexpr std::size_t kHistory = 30;

// SplitMix64, so that a seed means the same sequence with every library.
class Random {
 public:
  explicit Random(u64 seed) : state_(seed) {}
  u64 Next() {
    u64 z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  u32 Below(u32 n) { return static_cast<u32>(Next() % n); }
  bool Percent(u32 p) { return Below(100) < p; }
  template <typename T, std::size_t N>
  const T& Pick(const T (&items)[N]) {
    return items[Below(N)];
  }

 private:
  u64 state_;
};

struct Process {
  const char* name;
  const char* image;
  const char* blacklist;  // the default blacklist file, present in every case
  bool dwm;
  bool listed;
};

const Process kProcesses[] = {
    {"plain", "C:\\Games\\game.exe", "other.exe", false, false},
    {"listed", "C:\\Games\\Game.exe", "other.exe;game.exe", false, true},
    {"dwm", "C:\\Windows\\System32\\dwm.exe", "other.exe", true, false},
    {"listed_dwm", "C:\\Windows\\System32\\DWM.EXE", "d?m.exe", true, true},
};

const u64 kSeeds[] = {1, 2, 3, 0x5EED5EED};

// Handles chosen so that several share a bucket (bits 5 to 10) and differ
// above bit 10 or below bit 5.
const std::uintptr_t kHandles[] = {
    1u << 5, (1u << 5) | (1u << 11), (1u << 5) | (3u << 16), 2u << 5, (2u << 5) | 8, (2u << 5) | (1u << 11),
    63u << 5, 0x7FFF0000u | (2u << 5),
};

const HRESULT kDriverFailures[] = {E_FAIL, E_OUTOFMEMORY, static_cast<HRESULT>(0x88760868), 1};
const HRESULT kEscapeResults[] = {S_OK, S_OK, E_FAIL, E_OUTOFMEMORY, static_cast<HRESULT>(0x80000002), 1};
const u32 kDriverHoldFlags[] = {0, 1, 2, 8, 0x0A, 0x0B, 0xF0};

void PrintTo(const Process& p, std::ostream* os) { *os << p.name; }

HANDLE H(std::uintptr_t v) { return reinterpret_cast<HANDLE>(v); }

std::string Hex(std::uintptr_t v) {
  std::ostringstream os;
  os << "0x" << std::hex << v;
  return os.str();
}
std::string HexResult(HRESULT r) { return Hex(static_cast<u32>(r)); }

// The escape callback each runtime device hands over, told apart so that the
// model can check which one the adapter uses.
std::vector<int> escapeVia;
template <int Device>
HRESULT UMDMUX_APIENTRY EscapeVia(HANDLE hAdapter, const D3DDDICB_ESCAPE* escape) {
  escapeVia.push_back(Device);
  return peers::FakeRuntimeCallback<9, &D3DDDI_DEVICECALLBACKS::pfnEscapeCb>::Fn(hAdapter, escape);
}
const PFND3DDDI_ESCAPECB kEscapeCbs[2] = {&EscapeVia<0>, &EscapeVia<1>};

// What the fake driver does in its resource functions this step.
struct DriverPlan {
  HRESULT result = S_OK;
  HANDLE handle = nullptr;  // written into hResource by create and open
};
DriverPlan plan;

HRESULT PlannedDriverCall(FakeVendorState*, const FakeDeviceCall& call) {
  if (call.slot == 37)
    reinterpret_cast<D3DDDIARG_CREATERESOURCE*>(static_cast<std::uintptr_t>(call.args[0]))->hResource = plan.handle;
  if (call.slot == 93)
    reinterpret_cast<D3DDDIARG_OPENRESOURCE*>(static_cast<std::uintptr_t>(call.args[0]))->hResource = plan.handle;
  return plan.result;
}

// One escape as the kernel companion saw it: the command, the hold flags of a
// hold message or the identity flags of an application-information message,
// the runtime device and which device's escape callback carried it.
struct Message {
  u32 command;
  u32 flags;
  HANDLE device;
  int via;
  bool operator==(const Message& o) const {
    return command == o.command && flags == o.flags && device == o.device && via == o.via;
  }
};

std::ostream& operator<<(std::ostream& os, const Message& m) {
  if (m.command == figures::kHoldCommand)
    os << "hold flags " << m.flags;
  else if (m.command == figures::kAppInfoCommand)
    os << "appinfo flags " << m.flags;
  else
    os << "command " << m.command;
  return os << " device " << m.device << " via " << m.via;
}

constexpr int kNone = -1;

// The reference model of one adapter's policy state, written from the rules
// alone.
struct Model {
  bool listed = false;
  bool exempt = false;
  u32 dwmFlag = 0;

  std::set<std::uintptr_t> table;
  u32 holdState = 0, peer1 = 0, peer3 = 0;
  bool hasPrimary = false, pending = false, deviceGone = false;
  int escapeCb = kNone;  // device whose creation last got past its allocation
  int notifyCb = kNone;  // device whose creation last completed
  bool alive[2] = {false, false};
  HRESULT escapeResult = S_OK;
  std::vector<Message> sent;

  u32 IdentityFlags() const {
    return dwmFlag | (hasPrimary ? figures::kHasPrimary : 0) | (deviceGone ? figures::kDeviceGone : 0);
  }
  int LiveDevices() const { return int(alive[0]) + int(alive[1]); }

  void AppInfo(HANDLE device) {
    if (notifyCb != kNone) sent.push_back({figures::kAppInfoCommand, IdentityFlags(), device, notifyCb});
  }
  HRESULT Escape(u32 flags, HANDLE device) {
    if (escapeCb == kNone) return E_FAIL;
    flags = (flags & ~figures::kHoldBit) | holdState;
    peer1 = (flags >> 1) & 1;
    peer3 = (flags >> 3) & 1;
    sent.push_back({figures::kHoldCommand, flags, device, escapeCb});
    return escapeResult;
  }
  HRESULT Hold(HANDLE device, bool hold) {
    holdState = hold ? 1 : 0;
    return Escape(peer1 << 1 | peer3 << 3, device);
  }
  void AddPrimary(HANDLE device, std::uintptr_t h, bool noNode) {
    const bool wasEmpty = table.empty();
    pending = false;
    const bool mustHold = wasEmpty && !exempt;
    if (!table.count(h)) {
      if (noNode) return;
      table.insert(h);
    }
    if (wasEmpty && !hasPrimary) {
      hasPrimary = true;
      AppInfo(device);
    }
    if (mustHold && Hold(device, true) == E_FAIL) table.erase(h);
  }
  void DeviceGone(HANDLE device) {
    if (deviceGone) return;
    deviceGone = true;
    AppInfo(device);
  }

  HRESULT CreateDevice(int d, HANDLE device, bool noMemory, HRESULT driver) {
    if (noMemory) return E_FAIL;
    escapeCb = d;
    if (driver != S_OK) {
      DeviceGone(device);
      return driver;
    }
    alive[d] = true;
    notifyCb = escapeCb;
    AppInfo(device);
    if (listed) Hold(device, true);
    return S_OK;
  }
  HRESULT DestroyDevice(int d, HANDLE device, HRESULT driver) {
    if (listed) Hold(device, false);
    alive[d] = false;
    DeviceGone(device);
    return driver;
  }
  HRESULT CreateResource(HANDLE device, std::uintptr_t h, bool primary, bool noNode, HRESULT driver) {
    if (driver == S_OK && primary) AddPrimary(device, h, noNode);
    return driver;
  }
  HRESULT DestroyResource(HANDLE device, std::uintptr_t h, HRESULT driver) {
    if (table.erase(h)) {
      pending = true;
      if (table.empty() && !exempt) Hold(device, false);
    }
    return driver;
  }
  HRESULT OpenResource(HANDLE device, std::uintptr_t h, bool fullscreen, bool noNode, HRESULT driver) {
    if (driver != S_OK) return driver;
    if (fullscreen) {
      AddPrimary(device, h, noNode);
    } else if (pending) {
      if (table.empty() && hasPrimary) {
        hasPrimary = false;
        AppInfo(device);
      }
      pending = false;
    }
    return driver;
  }
};

class HoldModel : public DeviceMachine, public ::testing::WithParamInterface<std::tuple<Process, u64>> {
 protected:
  void TearDown() override {
    escapeVia.clear();
    plan = DriverPlan();
    RestoreVendors();
    DeviceMachine::TearDown();
  }

  static std::vector<Message> Received() {
    std::vector<Message> out;
    const auto sent = Sent();
    for (std::size_t i = 0; i < sent.size(); ++i) {
      const auto& s = sent[i];
      u32 flags = s.holdFlags;
      if (s.command == figures::kAppInfoCommand)
        flags = ReadU32(s.data.data(), figures::kIdentityAt + offsetof(AppIdentityRecord, Flags));
      out.push_back({s.command, flags, s.device, i < escapeVia.size() ? escapeVia[i] : kNone});
    }
    return out;
  }

  // Walks the table, checking that every node sits in its handle's bucket.
  std::set<std::uintptr_t> Table() const {
    std::set<std::uintptr_t> out;
    const PrimaryTable& t = Adapter()->Primaries;
    for (u32 b = 0; b < kPrimaryBucketCount; ++b) {
      for (const PrimaryNode* n = t.Buckets[b].Next; n; n = n->Next) {
        const auto key = reinterpret_cast<std::uintptr_t>(n->Key);
        EXPECT_EQ((key >> 5) & 63, b) << "handle " << key << " in the wrong bucket";
        EXPECT_TRUE(out.insert(key).second) << "handle " << key << " tracked twice";
      }
    }
    return out;
  }

  void CheckState(const Model& m, HRESULT expected, HRESULT actual) {
    EXPECT_EQ(actual, expected);
    const ProxyAdapter* adapter = Adapter();
    EXPECT_EQ(Table(), m.table);
    EXPECT_EQ(adapter->Link.HoldState, m.holdState ? HoldRequest::kHold : HoldRequest::kRelease);
    EXPECT_EQ(adapter->Link.PeerFlag1, m.peer1);
    EXPECT_EQ(adapter->Link.PeerFlag3, m.peer3);
    EXPECT_EQ(adapter->PrimaryReleasePending, m.pending ? 1u : 0u);
    EXPECT_EQ(adapter->Identity.Record.Flags, m.IdentityFlags());
    EXPECT_EQ(adapter->Link.RuntimeEscapeCb, m.escapeCb == kNone ? nullptr : kEscapeCbs[m.escapeCb]);
    EXPECT_EQ(adapter->Identity.NotifyEscapeCb, m.notifyCb == kNone ? nullptr : kEscapeCbs[m.notifyCb]);
    EXPECT_EQ(Received(), m.sent);
    // Nothing lives beyond the adapter, the tracked nodes and the devices.
    EXPECT_EQ(host::LiveAllocations(), baseAllocations_ + m.table.size() + m.LiveDevices());
  }

  // Allocations made by the exemption test, observed on the adapter itself
  // (it only refreshes the name cache).
  u64 ExemptionAllocations() {
    const u64 before = host::AllocationCount();
    GetExeNameA(&Adapter()->Blacklist);  // all the exemption test allocates
    return host::AllocationCount() - before;
  }

  // Arms an allocation failure for the coming step, when the random draw asks
  // for one: the node (after the exemption test when the table is empty) or
  // the image path of the exemption test. Returns whether the node fails.
  bool ArmAllocation(Random& rng, bool nodeNeeded, bool exemptionTested, std::ostream& what) {
    armedAt_ = 0;
    const u64 exemption = exemptionTested ? ExemptionAllocations() : 0;
    if (nodeNeeded && rng.Percent(12)) {
      armedAt_ = exemption + 1;
      what << " [no memory for the node]";
    } else if (exemption && rng.Percent(8)) {
      armedAt_ = 1 + rng.Below(static_cast<u32>(exemption));
      what << " [no memory for the image path]";
    }
    armedFrom_ = host::AllocationCount();
    host::FailAllocation(armedAt_);
    return armedAt_ && armedAt_ == exemption + 1;
  }
  void Disarm() {
    if (armedAt_) {
      EXPECT_GE(host::AllocationCount() - armedFrom_, armedAt_) << "the armed allocation was never made";
    }
    host::FailAllocation(0);
    armedAt_ = 0;
  }

  HANDLE ProxyHandle(int d) const { return devices_[d].record.hDevice; }

  void Run(const Process& process, u64 seed) {
    Build(Description().Image(process.image).BlacklistFile(kDefaultBlacklistFile, process.blacklist));
    ASSERT_EQ(Open(), S_OK);
    ASSERT_EQ(Adapter()->Blacklist.Listed, process.listed);
    for (int d = 0; d < 2; ++d) devices_[d].callbacks.pfnEscapeCb = kEscapeCbs[d];
    VendorState(0)->onDeviceCall = &PlannedDriverCall;
    baseAllocations_ = host::LiveAllocations();

    Model m;
    m.listed = process.listed;
    m.exempt = process.dwm || process.listed;
    m.dwmFlag = process.dwm ? figures::kIsDwm : 0;
    Random rng(seed);
    std::deque<std::string> history;

    // The last two steps destroy what is left, so that every run ends clean.
    for (int step = 0; step < kSteps + 2; ++step) {
      std::ostringstream what;
      const int ending = step >= kSteps ? step - kSteps : kNone;
      const HRESULT result = Step(rng, m, ending, what);
      history.push_back(what.str());
      if (history.size() > kHistory) history.pop_front();
      if (::testing::Test::HasFailure()) {
        std::ostringstream trail;
        for (const std::string& h : history) trail << "\n  " << h;
        ADD_FAILURE() << "process " << process.name << ", seed " << seed << ", failed at step " << step
                      << " (result " << HexResult(result) << "); the last steps:" << trail.str();
        break;
      }
    }
    for (int d = 0; d < 2; ++d)
      if (m.alive[d] && ::testing::Test::HasFailure()) Destroy(devices_[d]);
    EXPECT_EQ(Close(), S_OK);
    EXPECT_EQ(host::LiveAllocations(), 0u);
  }

  // One random step, applied to the proxy and to the model. An ending step
  // destroys the given device if it lives, with a driver that succeeds.
  HRESULT Step(Random& rng, Model& m, int ending, std::ostringstream& what) {
    ClearSent();
    escapeVia.clear();
    m.sent.clear();
    plan = DriverPlan();
    if (rng.Percent(20) && ending == kNone) plan.result = rng.Pick(kDriverFailures);

    const int d = ending == kNone ? static_cast<int>(rng.Below(2)) : ending;
    FakeRuntimeDevice& rd = devices_[d];
    HANDLE runtimeDevice = &rd;
    what << "device " << d << ": ";
    HRESULT expected = S_OK, actual = S_OK;

    // A device that does not live is created; one that lives does anything else.
    u32 kind = m.alive[d] ? 6 + rng.Below(94) : 0;
    if (ending != kNone) kind = m.alive[d] ? 6 : 100;
    const std::uintptr_t h = rng.Pick(kHandles);
    plan.handle = H(h);

    if (kind < 6) {  // create the device
      const bool noMemory = rng.Percent(8);
      const HRESULT driver = rng.Percent(20) ? rng.Pick(kDriverFailures) : S_OK;
      VendorState(0)->createResult = driver;
      const int creates = VendorState(0)->createDevices;
      what << "create device, driver " << HexResult(driver) << (noMemory ? " [no memory for the device]" : "");
      host::FailAllocation(noMemory ? 1 : 0);
      actual = Create(rd);
      host::FailAllocation(0);
      expected = m.CreateDevice(d, runtimeDevice, noMemory, driver);
      EXPECT_EQ(VendorState(0)->createDevices - creates, noMemory ? 0 : 1);
      VendorState(0)->createResult = S_OK;
    } else if (kind < 12) {  // destroy the device
      what << "destroy device, driver " << HexResult(plan.result);
      actual = Destroy(rd);
      expected = m.DestroyDevice(d, runtimeDevice, plan.result);
    } else if (kind < 42) {  // create a resource, mostly a primary
      const bool primary = rng.Percent(85);
      what << "create " << (primary ? "primary " : "resource ") << Hex(h) << ", driver " << HexResult(plan.result);
      const bool promoted = plan.result == S_OK && primary;
      const bool noNode = ArmAllocation(rng, promoted && !m.table.count(h), promoted && m.table.empty(), what);
      D3DDDIARG_CREATERESOURCE create = {};
      create.Flags = primary ? figures::kPrimary : 0;
      create.hResource = H(0xBAD0);  // the handle counts only once the driver has written it
      actual = rd.funcs.pfnCreateResource(ProxyHandle(d), &create);
      Disarm();
      expected = m.CreateResource(runtimeDevice, h, primary, noNode, plan.result);
    } else if (kind < 70) {  // destroy a resource, tracked or not
      std::uintptr_t victim = h;
      if (!m.table.empty() && rng.Percent(60)) {
        auto it = m.table.begin();
        std::advance(it, rng.Below(static_cast<u32>(m.table.size())));
        victim = *it;
      }
      what << "destroy resource " << Hex(victim) << (m.table.count(victim) ? " (tracked)" : "") << ", driver "
           << HexResult(plan.result);
      const bool empties = m.table.size() == 1 && m.table.count(victim);
      ArmAllocation(rng, false, empties, what);
      actual = rd.funcs.pfnDestroyResource(ProxyHandle(d), H(victim));
      Disarm();
      expected = m.DestroyResource(runtimeDevice, victim, plan.result);
      EXPECT_EQ(VendorState(0)->lastCall.slot, 38u);
      EXPECT_EQ(VendorState(0)->lastCall.args[0], victim);
    } else if (kind < 90) {  // open a resource, full-screen or not
      const bool fullscreen = rng.Percent(50);
      what << "open resource " << Hex(h) << (fullscreen ? " full-screen" : "") << ", driver " << HexResult(plan.result);
      const bool promoted = plan.result == S_OK && fullscreen;
      const bool noNode = ArmAllocation(rng, promoted && !m.table.count(h), promoted && m.table.empty(), what);
      D3DDDIARG_OPENRESOURCE open = {};
      open.Flags = fullscreen ? figures::kFullscreen : 0;
      actual = rd.funcs.pfnOpenResource(ProxyHandle(d), &open);
      Disarm();
      expected = m.OpenResource(runtimeDevice, h, fullscreen, noNode, plan.result);
    } else if (kind < 95) {  // the kernel companion's answer to every later escape
      m.escapeResult = rng.Pick(kEscapeResults);
      what << "escapes answer " << HexResult(m.escapeResult);
      RuntimeDevices().results[9] = m.escapeResult;
    } else if (kind < 100 && VendorState(0)->createDevices > 0) {  // a hold-command escape of the driver's own
      const u32 flags = rng.Pick(kDriverHoldFlags);
      const bool withDevice = rng.Percent(50);
      what << "driver hold escape, flags " << Hex(flags) << (withDevice ? "" : ", no device");
      std::vector<u8> data(figures::kHoldMessageBytes - figures::kRoutingHeaderBytes, 0);
      WriteU32(data.data(), figures::kCommandAt - figures::kRoutingHeaderBytes, figures::kHoldCommand);
      WriteU32(data.data(), figures::kHoldFlagsAt - figures::kRoutingHeaderBytes, flags);
      D3DDDICB_ESCAPE escape = {withDevice ? ProxyHandle(d) : nullptr, 0, data.data(),
                                static_cast<UINT>(data.size()), nullptr};
      actual = FakeVendor<0>::Callbacks().pfnEscapeCb(FakeVendor<0>::ProxyAdapterHandle(), &escape);
      expected = m.Escape(flags, withDevice ? runtimeDevice : nullptr);
      const u32 seen = m.escapeCb == kNone ? flags : (flags & ~figures::kHoldBit) | m.holdState;
      const u32 at = figures::kHoldFlagsAt - figures::kRoutingHeaderBytes;
      EXPECT_EQ(ReadU32(data.data(), at), seen) << "what the driver got back";
    } else {
      what << "nothing";
    }
    CheckState(m, expected, actual);
    return actual;
  }

  FakeRuntimeDevice devices_[2];
  u64 baseAllocations_ = 0;
  u64 armedAt_ = 0;
  u64 armedFrom_ = 0;
};

TEST_P(HoldModel, RandomSequencesFollowTheModel) {
  const Process& process = std::get<0>(GetParam());
  const u64 seed = std::get<1>(GetParam());
  Run(process, seed);
}

INSTANTIATE_TEST_SUITE_P(Processes, HoldModel,
                         ::testing::Combine(::testing::ValuesIn(kProcesses), ::testing::ValuesIn(kSeeds)),
                         [](const ::testing::TestParamInfo<std::tuple<Process, u64>>& info) {
                           return std::string(std::get<0>(info.param).name) + "_seed" +
                                  std::to_string(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace umdmux
