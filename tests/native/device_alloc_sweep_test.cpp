// A whole device scenario re-run with each of its allocations failing in
// turn: open, create a device, create a primary, an allocation and an escape
// from the driver, a decode with an array, destroy the primary and the
// device, close. Which allocation belongs to which step is observed on a
// clean run; every run must end without a leak or a misuse, and the step
// whose allocation failed must give its expected result.
#include <algorithm>
#include <ostream>
#include <string>

#include "device_machine.h"
#include "peers/wire_figures.h"

namespace umdmux {
namespace {

namespace figures = peers::figures;

using peers::FakeRuntimeDevice;
using peers::FakeVendor;
using peers::RuntimeDevices;
using peers::VendorState;
using testing_machine::DeviceMachine;

// The order is the order in which Scenario runs the steps, because RecordRoles takes the end of
// one step from the start of the next. kCount is both the size of boundaries_ and the step named
// by a run in which nothing is expected to fail.
enum class Step {
  kOpen,
  kCreateDevice,
  kCreatePrimary,
  kAllocate,
  kEscape,
  kDecode,
  kDestroyPrimary,
  kDestroyDevice,
  kClose,
  kCount
};

// Indexed by the value of Step, so both lists must change together; the last text belongs to
// kCount.
const char* const kStepNames[] = {"open",           "create device",   "create primary",
                                  "allocate callback", "escape",     "decode",
                                  "destroy primary",   "destroy device", "close",
                                  "no step"};

// What an allocation serves within its step.
enum class Role { kNone, kOpenPath, kDevice, kImagePath, kNode, kTrailer, kEscapeBuffer, kDuplicate, kUnknown };

// Indexed by the value of Role, with an entry for each enumerator including kUnknown.
const char* const kRoleNames[] = {"nothing",  "the open sequence", "the device",         "the image path",
                                  "the node", "the trailer buffer", "the escape buffer", "the array duplicate",
                                  "no role the device path specifies"};

// Serves two ends: an entry in the list of what the clean run allocated, and the expectation
// handed to the run in which that allocation fails.
struct Failing {
  Step step;
  Role role;
};

// googletest finds this by argument-dependent lookup, so a trace reads, for instance, "the trailer
// buffer in allocate callback" instead of raw bytes.
void PrintTo(const Failing& f, std::ostream* os) {
  *os << kRoleNames[static_cast<int>(f.role)] << " in " << kStepNames[static_cast<int>(f.step)];
}

constexpr std::uintptr_t kPrimary = 0x1240;
// Beyond what a call keeps on its stack, so that each of these steps needs a
// heap block.
constexpr u32 kAllocateDataSize = mem::CallBuffer::kInlineBytes;
// The data alone fills the inline bytes, so the routing header added to it pushes the total past
// them.
constexpr u32 kEscapeDataSize = mem::CallBuffer::kInlineBytes;
// The division rounds down, so one element more is the smallest count that no longer fits. With,
// say, 1024 inline bytes and 48-byte elements, 21 would fit and 22 take 1056 bytes.
constexpr u32 kDecodeBuffers = mem::CallBuffer::kInlineBytes / sizeof(DXVADDI_DECODEBUFFERDESC) + 1;

HANDLE H(std::uintptr_t v) { return reinterpret_cast<HANDLE>(v); }

// The part of a sent message that the scenario compares. The equality operator lets whole vectors
// be checked at once, which fixes the number and the order of the messages as well as their
// contents.
struct Message {
  u32 command;
  u32 flags;  // hold flags, or the identity flags of an application-information message
  HANDLE device;
  bool operator==(const Message& o) const { return command == o.command && flags == o.flags && device == o.device; }
};

void PrintTo(const Message& m, std::ostream* os) {
  const char* kind = m.command == figures::kHoldCommand  ? "hold "
                     : m.command == figures::kAppInfoCommand ? "appinfo "
                                                             : "other ";
  *os << kind << m.flags << " for " << m.device;
}

class DeviceAllocSweep : public DeviceMachine {
 protected:
  // A plain process whose blacklist names another program, on two GPUs.
  void Prepare() {
    Build(Description().Image("C:\\Games\\game.exe").BlacklistFile(kDefaultBlacklistFile, "other.exe"));
    rd = FakeRuntimeDevice();
  }

  static std::vector<Message> Messages() {
    std::vector<Message> out;
    for (const auto& s : Sent()) {
      const u32 flags = s.command == figures::kAppInfoCommand
                            ? ReadU32(s.data.data(), figures::kIdentityAt + offsetof(AppIdentityRecord, Flags))
                            : s.holdFlags;
      out.push_back({s.command, flags, s.device});
    }
    return out;
  }

  // Keeps the number of allocations made before the step. With marks of 3 and 5 for two
  // neighbouring steps, the first of them made the fourth and fifth allocations.
  void Mark(Step s) { boundaries_[static_cast<int>(s)] = host::AllocationCount(); }

  // Runs the scenario with allocation failAt failing (0: none), expecting
  // the given step's expected result from it. Returns whether the failing
  // allocation was reached.
  bool Run(u64 failAt, Failing failing) {
    Prepare();
    // Armed only after Prepare, so that setting up the machine cannot use up the failure.
    host::FailAllocation(failAt);
    Scenario(failing);
    // The comparison relies on the count starting at zero for the run. If a run makes 9
    // allocations and failAt is 10, the count stops at 9 and the answer is false, which ends the
    // sweep.
    const bool reached = failAt != 0 && host::AllocationCount() >= failAt;
    host::FailAllocation(0);
    // These hold for the early returns of Scenario too, so each of its paths has to close what it
    // opened.
    EXPECT_EQ(host::LiveAllocations(), 0u);
    EXPECT_EQ(host::LoadedModuleCount(), 0);
    EXPECT_THAT(host::Misuse(), ::testing::IsEmpty());
    return reached;
  }

  void Scenario(Failing failing) {
    auto fails = [&](Step s, Role r) { return failing.step == s && failing.role == r; };
    Mark(Step::kOpen);
    const HRESULT opened = Open();
    if (failing.step == Step::kOpen && opened != S_OK) {
      EXPECT_EQ(opened, E_FAIL);
      return;  // the adapter sweep specifies the rest
    }
    ASSERT_EQ(opened, S_OK);

    Mark(Step::kCreateDevice);
    ClearSent();
    const HRESULT created = Create(rd);
    if (fails(Step::kCreateDevice, Role::kDevice)) {
      EXPECT_EQ(created, E_FAIL);
      EXPECT_TRUE(RuntimeDevices().calls.empty()) << "something was sent";
      EXPECT_EQ(Adapter()->Link.RuntimeEscapeCb, nullptr);
      EXPECT_EQ(VendorState(0)->createDevices, 0) << "the driver was asked";
      EXPECT_EQ(rd.record.hDevice, &rd);
      Mark(Step::kClose);
      EXPECT_EQ(Close(), S_OK);
      return;
    }
    ASSERT_EQ(created, S_OK);
    EXPECT_EQ(Messages(), (std::vector<Message>{{figures::kAppInfoCommand, 0, &rd}}));
    HANDLE device = rd.record.hDevice;

    Mark(Step::kCreatePrimary);
    ClearSent();
    D3DDDIARG_CREATERESOURCE create = {};
    create.Flags = figures::kPrimary;
    create.hResource = H(kPrimary);
    EXPECT_EQ(rd.funcs.pfnCreateResource(device, &create), S_OK);
    const bool tracked = !fails(Step::kCreatePrimary, Role::kNode);
    if (tracked) {
      const std::vector<Message> expected = {{figures::kAppInfoCommand, figures::kHasPrimary, &rd},
                                             {figures::kHoldCommand, 1, &rd}};
      EXPECT_EQ(Messages(), expected);
      EXPECT_FALSE(IsPrimaryTableEmpty(&Adapter()->Primaries));
    } else {
      EXPECT_TRUE(Messages().empty());
      EXPECT_TRUE(IsPrimaryTableEmpty(&Adapter()->Primaries));
      EXPECT_EQ(Adapter()->Identity.Record.Flags & figures::kHasPrimary, 0u);
      EXPECT_EQ(Adapter()->Link.HoldState, HoldRequest::kRelease);
    }
    EXPECT_EQ(Adapter()->PrimaryReleasePending, 0u);

    Mark(Step::kAllocate);
    AllocateStep(fails(Step::kAllocate, Role::kTrailer));
    Mark(Step::kEscape);
    EscapeStep(fails(Step::kEscape, Role::kEscapeBuffer));
    Mark(Step::kDecode);
    DecodeStep(fails(Step::kDecode, Role::kDuplicate));

    Mark(Step::kDestroyPrimary);
    ClearSent();
    EXPECT_EQ(rd.funcs.pfnDestroyResource(device, H(kPrimary)), S_OK);
    if (tracked) {
      EXPECT_EQ(Messages(), (std::vector<Message>{{figures::kHoldCommand, 0, &rd}}));
    } else {
      EXPECT_TRUE(Messages().empty());
    }
    EXPECT_EQ(Adapter()->PrimaryReleasePending, tracked ? 1u : 0u);

    Mark(Step::kDestroyDevice);
    ClearSent();
    EXPECT_EQ(Destroy(rd), S_OK);
    const u32 gone = figures::kDeviceGone | (tracked ? figures::kHasPrimary : 0);
    EXPECT_EQ(Messages(), (std::vector<Message>{{figures::kAppInfoCommand, gone, &rd}}));

    Mark(Step::kClose);
    EXPECT_EQ(Close(), S_OK);
  }

  // pfnAllocateCb with private data; the runtime writes its outputs.
  void AllocateStep(bool noBuffer) {
    RuntimeDevices().calls.clear();
    RuntimeDevices().onCall = [](u32 index, void* record, u8* data) {
      if (index != 0) return;
      static_cast<D3DDDICB_ALLOCATE*>(record)->hKMResource = 0x77;
      data[0] = 0xC1;
    };
    std::vector<u8> mine(kAllocateDataSize, 0x5A);
    D3DDDICB_ALLOCATE alloc = {};
    alloc.pPrivateDriverData = mine.data();
    alloc.PrivateDriverDataSize = kAllocateDataSize;
    alloc.NumAllocations = 1;
    const D3DDDICB_ALLOCATE before = alloc;
    const HRESULT result = FakeVendor<0>::Callbacks().pfnAllocateCb(FakeVendor<0>::ProxyDeviceHandle(), &alloc);
    RuntimeDevices().onCall = nullptr;
    if (noBuffer) {
      EXPECT_EQ(result, E_FAIL);
      EXPECT_TRUE(RuntimeDevices().calls.empty()) << "the runtime was called";
      EXPECT_EQ(std::memcmp(&alloc, &before, sizeof alloc), 0) << "the driver's record changed";
      EXPECT_EQ(mine, std::vector<u8>(kAllocateDataSize, 0x5A));
      return;
    }
    EXPECT_EQ(result, S_OK);
    ASSERT_EQ(RuntimeDevices().calls.size(), 1u);
    EXPECT_EQ(RuntimeDevices().calls[0].data.size(), kAllocateDataSize + figures::kTrailerBytes);
    EXPECT_EQ(alloc.hKMResource, 0x77u);
    EXPECT_EQ(mine[0], 0xC1);
  }

  // A driver escape on behalf of the device; the runtime answers in its data.
  void EscapeStep(bool noBuffer) {
    ClearSent();
    RuntimeDevices().onCall = [](u32 index, void*, u8* data) {
      if (index == 9) data[figures::kRoutingHeaderBytes] = 0xE5;
    };
    std::vector<u8> mine(kEscapeDataSize, 0x3C);
    D3DDDICB_ESCAPE escape = {FakeVendor<0>::ProxyDeviceHandle(), 0, mine.data(), kEscapeDataSize, nullptr};
    const HRESULT result = FakeVendor<0>::Callbacks().pfnEscapeCb(FakeVendor<0>::ProxyAdapterHandle(), &escape);
    RuntimeDevices().onCall = nullptr;
    if (noBuffer) {
      EXPECT_EQ(result, E_FAIL);
      EXPECT_TRUE(RuntimeDevices().calls.empty()) << "the runtime was called";
      EXPECT_EQ(mine, std::vector<u8>(kEscapeDataSize, 0x3C));
      return;
    }
    EXPECT_EQ(result, S_OK);
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].data.size(), kEscapeDataSize + figures::kRoutingHeaderBytes);
    EXPECT_EQ(sent[0].device, &rd);
    EXPECT_EQ(mine[0], 0xE5);
  }

  // pfnDecodeExecute with an array the driver must only see a copy of.
  void DecodeStep(bool noDuplicate) {
    static DXVADDI_DECODEBUFFERDESC buffers[kDecodeBuffers] = {};
    for (u32 i = 0; i < kDecodeBuffers; ++i) buffers[i].DataSize = 100 + i;
    D3DDDIARG_DECODEEXECUTE decode = {H(0xDEC0), kDecodeBuffers, buffers};
    const D3DDDIARG_DECODEEXECUTE before = decode;
    // Earlier steps may have raised the counter, so only the difference is checked.
    const int calls = VendorState(0)->deviceCalls;
    const HRESULT result = rd.funcs.pfnDecodeExecute(rd.record.hDevice, &decode);
    EXPECT_EQ(std::memcmp(&decode, &before, sizeof decode), 0) << "the caller's record changed";
    if (noDuplicate) {
      EXPECT_EQ(result, E_FAIL);
      EXPECT_EQ(VendorState(0)->deviceCalls, calls) << "the driver was called";
      return;
    }
    EXPECT_EQ(result, S_OK);
    EXPECT_EQ(VendorState(0)->deviceCalls, calls + 1);
    EXPECT_EQ(VendorState(0)->lastCall.slot, 74u);
  }

  // Allocations of the exemption test, observed on the scenario's own
  // adapter just before the primary is created.
  u64 ExemptionAllocations() {
    Prepare();
    EXPECT_EQ(Open(), S_OK);
    EXPECT_EQ(Create(rd), S_OK);
    const u64 before = host::AllocationCount();
    GetExeNameA(&Adapter()->Blacklist);  // all the exemption test allocates
    const u64 count = host::AllocationCount() - before;
    EXPECT_EQ(Destroy(rd), S_OK);
    EXPECT_EQ(Close(), S_OK);
    return count;
  }

  // What each allocation of a clean run serves, in order.
  std::vector<Failing> RecordRoles() {
    // Must come before the clean run: it prepares the machine anew, while the total below is read
    // from what the clean run left behind.
    const u64 exemption = ExemptionAllocations();
    EXPECT_FALSE(Run(0, {Step::kCount, Role::kNone}));
    // Marks from a failed run would give wrong roles; the empty list stops the test at its first
    // assertion.
    if (::testing::Test::HasFailure()) return {};
    const u64 total = host::AllocationCount();
    std::vector<Failing> roles;
    for (int s = 0; s < static_cast<int>(Step::kCount); ++s) {
      const Step step = static_cast<Step>(s);
      const u64 end = s + 1 < static_cast<int>(Step::kCount) ? boundaries_[s + 1] : total;
      for (u64 k = 0; k < end - boundaries_[s]; ++k) {
        Role role = Role::kUnknown;
        switch (step) {
          case Step::kOpen: role = Role::kOpenPath; break;
          case Step::kCreateDevice: role = k == 0 ? Role::kDevice : Role::kUnknown; break;
          case Step::kCreatePrimary:
            // The exemption test comes before the node. If it makes 2 allocations, k of 0 and 1
            // are the image path, 2 is the node and anything from 3 on is unknown.
            role = k < exemption ? Role::kImagePath : k == exemption ? Role::kNode : Role::kUnknown;
            break;
          case Step::kAllocate: role = k == 0 ? Role::kTrailer : Role::kUnknown; break;
          case Step::kEscape: role = k == 0 ? Role::kEscapeBuffer : Role::kUnknown; break;
          case Step::kDecode: role = k == 0 ? Role::kDuplicate : Role::kUnknown; break;
          case Step::kDestroyPrimary: role = k < exemption ? Role::kImagePath : Role::kUnknown; break;
          // Destroying the device and closing are expected to allocate nothing, so an allocation
          // there stays kUnknown and fails the test.
          default: break;
        }
        roles.push_back({step, role});
      }
    }
    return roles;
  }

  FakeRuntimeDevice rd;
  u64 boundaries_[static_cast<int>(Step::kCount)] = {};
};

// Run n fails allocation n, whose entry is roles[n - 1]. With 9 entries, runs 1 to 9 each meet
// their failure, and run 10 finds none, passes as a clean run and ends the loop with n at 10.
TEST_F(DeviceAllocSweep, EveryFailingAllocationHasItsExpectedResult) {
  const std::vector<Failing> roles = RecordRoles();
  ASSERT_FALSE(roles.empty());
  // Every allocation the device path makes has a role, and each role the
  // scenario can reach is reached.
  for (const Failing& f : roles) EXPECT_NE(f.role, Role::kUnknown) << ::testing::PrintToString(f);
  for (Role r : {Role::kDevice, Role::kImagePath, Role::kNode, Role::kTrailer, Role::kEscapeBuffer, Role::kDuplicate})
    EXPECT_TRUE(std::any_of(roles.begin(), roles.end(), [r](const Failing& f) { return f.role == r; }))
        << "no allocation serves " << kRoleNames[static_cast<int>(r)];

  u64 n = 1;
  for (;; ++n) {
    const Failing failing = n <= roles.size() ? roles[n - 1] : Failing{Step::kCount, Role::kNone};
    SCOPED_TRACE("allocation " + std::to_string(n) + " fails: " + ::testing::PrintToString(failing));
    if (!Run(n, failing)) break;
    // Also bounds the loop, should a run keep reaching allocations that the clean run never made.
    ASSERT_LE(n, roles.size()) << "more allocations than the clean run made";
  }
  EXPECT_EQ(n, roles.size() + 1);
}

}  // namespace
}  // namespace umdmux
