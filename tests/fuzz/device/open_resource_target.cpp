// pfnOpenResource with any private data size and pointer, on a policy state
// with or without a tracked primary and a pending release, with a driver
// that succeeds or fails and may scribble over the record it is given.
//
// Input: a kind byte (bit 0 Fullscreen; bit 1 a null data pointer; bit 2 the
// driver fails; bit 3 the slot; bits 4-5 the size: the data's length, any
// 32-bit value, exactly 64, or the length cut below 64; bit 6 a primary is
// tracked before; bit 7 a release is pending before), a byte of driver
// behaviour (bit 0 it overwrites the size and pointer it sees; bit 1 it
// overwrites other fields), the size word, more Flags bits, the handle the
// driver hands back, its failure code, the value it scribbles with, and last
// the private data.
#include <cstring>
#include <set>

#include "fuzz/device/device_rig.h"
#include "fuzz_targets.h"
#include "peers/wire_figures.h"
#include "platform/host_machine.h"
#include "policy/escapes.h"

namespace umdmux {
namespace fuzz_device_open {
namespace {

namespace figures = peers::figures;

using fuzz_device::DeviceRig;
using fuzz_device::Input;
using fuzz_device::Verdict;

constexpr std::uintptr_t kTracked = 0x4000;
constexpr std::uintptr_t kReleased = 0x8020;

// What the driver does with the record it is given, and what it saw.
struct DriverPlan {
  HRESULT result;
  HANDLE handle;
  bool scribbleView;
  bool scribbleOther;
  u32 scribble;
  UINT seenSize;
  void* seenData;
  int calls;
};
DriverPlan plan;

HRESULT OpenInDriver(peers::FakeVendorState* s, const peers::FakeDeviceCall& call) {
  if (call.slot != 93) return s->deviceResult;
  auto* open = reinterpret_cast<D3DDDIARG_OPENRESOURCE*>(static_cast<std::uintptr_t>(call.args[0]));
  ++plan.calls;
  plan.seenSize = open->PrivateDriverDataSize;
  plan.seenData = open->pPrivateDriverData;
  if (plan.scribbleView) {
    open->PrivateDriverDataSize = plan.scribble;
    open->pPrivateDriverData = reinterpret_cast<void*>(static_cast<std::uintptr_t>(plan.scribble));
  }
  if (plan.scribbleOther) {
    open->NumAllocations = plan.scribble;
    open->hKMResource = plan.scribble;
    open->Rotation = plan.scribble;
  }
  open->hResource = plan.handle;
  return plan.result;
}

// The adapter's primary-tracking state.
struct PolicyState {
  std::set<std::uintptr_t> table;
  bool hasPrimary;
  bool pending;
  HoldRequest holdState;
  bool operator==(const PolicyState& o) const {
    return table == o.table && hasPrimary == o.hasPrimary && pending == o.pending && holdState == o.holdState;
  }
};

PolicyState Snapshot(const ProxyAdapter* adapter) {
  PolicyState s = {{}, (adapter->Identity.Record.Flags & figures::kHasPrimary) != 0,
                   adapter->PrimaryReleasePending != 0, adapter->Link.HoldState};
  for (const PrimaryNode& head : adapter->Primaries.Buckets)
    for (const PrimaryNode* n = head.Next; n; n = n->Next) s.table.insert(reinterpret_cast<std::uintptr_t>(n->Key));
  return s;
}

// The messages the kernel companion received: command, and the hold bit of
// a hold message.
std::vector<std::pair<u32, u32>> Received() {
  std::vector<std::pair<u32, u32>> out;
  for (const auto& c : peers::RuntimeDevices().Escapes()) {
    const u32 at = figures::kCommandAt;
    const u32 command = c.data.size() >= at + 4 ? ReadU32(c.data.data(), at) : 0;
    const bool holds = command == figures::kHoldCommand && c.data.size() >= figures::kHoldExaminedBytes;
    const u32 flags = holds ? ReadU32(c.data.data(), figures::kHoldFlagsAt) : 0;
    out.push_back({command, flags & figures::kHoldBit});
  }
  return out;
}

HRESULT CreatePrimary(DeviceRig& rig, std::uintptr_t handle) {
  D3DDDIARG_CREATERESOURCE create = {};
  create.Flags = figures::kPrimary;
  create.hResource = reinterpret_cast<HANDLE>(handle);
  return rig.device.funcs.pfnCreateResource(rig.device.record.hDevice, &create);
}

}  // namespace

std::string RunOne(const uint8_t* bytes, std::size_t length) {
  Input in(bytes, length);
  const u8 kind = in.U8();
  const u8 behaviour = in.U8();
  const u32 sizeWord = in.U32();
  const u32 moreFlags = in.U32();
  const u64 handle = in.U64();
  const u32 failure = in.U32();
  const u32 scribble = in.U32();
  std::vector<u8> data = in.Rest();
  const std::vector<u8> original = data;

  const bool fullscreen = kind & 1;
  const bool nullData = kind & 2;
  const bool driverFails = kind & 4;
  const u32 slot = (kind >> 3) & 1;
  const u32 length32 = static_cast<u32>(data.size());
  const u32 trailerSize = figures::kTrailerBytes;
  const u32 sizes[4] = {length32, sizeWord, trailerSize, length32 % trailerSize};
  const u32 size = sizes[(kind >> 4) & 3];

  Verdict v;
  DeviceRig rig;
  if (!v.Check(rig.Start(slot), "the machine did not come up")) {
    rig.Stop(v);
    return v.Result();
  }
  if (kind & 64) v.Check(CreatePrimary(rig, kTracked) == S_OK, "the tracked primary was not created");
  if (kind & 128) {
    v.Check(CreatePrimary(rig, kReleased) == S_OK, "the released primary was not created");
    v.Check(rig.device.funcs.pfnDestroyResource(rig.device.record.hDevice, reinterpret_cast<HANDLE>(kReleased)) == S_OK,
            "the released primary was not destroyed");
  }
  peers::RuntimeDevices().calls.clear();
  const PolicyState before = Snapshot(rig.Adapter());

  plan = DriverPlan{driverFails ? (failure ? static_cast<HRESULT>(failure) : E_FAIL) : S_OK,
                    reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(handle)),
                    (behaviour & 1) != 0,
                    (behaviour & 2) != 0,
                    scribble,
                    0,
                    nullptr,
                    0};
  rig.Vendor()->onDeviceCall = &OpenInDriver;

  D3DDDIARG_OPENRESOURCE open = {};
  open.NumAllocations = 3;
  open.hKMResource = 0x77;
  open.pPrivateDriverData = nullData ? nullptr : data.data();
  open.PrivateDriverDataSize = size;
  open.Rotation = 1;
  open.Flags = (moreFlags & ~figures::kFullscreen) | (fullscreen ? figures::kFullscreen : 0);
  const D3DDDIARG_OPENRESOURCE given = open;
  const HRESULT result = rig.device.funcs.pfnOpenResource(rig.device.record.hDevice, &open);
  rig.Vendor()->onDeviceCall = nullptr;

  v.Check(result == plan.result, "the driver's result did not come back");
  if (v.Check(plan.calls == 1, "the driver was not called once")) {
    const UINT seenSize = size >= figures::kTrailerBytes ? size - figures::kTrailerBytes : size;
    v.Check(plan.seenSize == seenSize, "the driver did not see the size without the trailer");
    void* seenData = size == figures::kTrailerBytes ? nullptr : given.pPrivateDriverData;
    v.Check(plan.seenData == seenData, "the driver did not see the expected pointer");
  }
  v.Check(open.PrivateDriverDataSize == given.PrivateDriverDataSize &&
              open.pPrivateDriverData == given.pPrivateDriverData,
          "the caller's size and pointer were not restored");
  v.Check(open.hResource == plan.handle, "the driver's handle did not reach the caller");
  const bool other = plan.scribbleOther;
  v.Check(open.NumAllocations == (other ? scribble : given.NumAllocations) &&
              open.hKMResource == (other ? scribble : given.hKMResource) &&
              open.Rotation == (other ? scribble : given.Rotation) && open.Flags == given.Flags,
          "the driver's writes to the caller's record did not stand");
  v.Check(data == original, "the private data was written");

  // The policy, from the rules: nothing after a failure; a full-screen open
  // adds a primary; another open after the last primary went clears
  // HasPrimary once.
  PolicyState expected = before;
  std::vector<std::pair<u32, u32>> messages;
  const auto h = static_cast<std::uintptr_t>(handle);
  if (result == S_OK && fullscreen) {
    const bool wasEmpty = expected.table.empty();
    expected.pending = false;
    expected.table.insert(h);
    if (wasEmpty && !expected.hasPrimary) {
      expected.hasPrimary = true;
      messages.push_back({figures::kAppInfoCommand, 0});
    }
    if (wasEmpty) {
      expected.holdState = HoldRequest::kHold;
      messages.push_back({figures::kHoldCommand, 1});
    }
  } else if (result == S_OK && expected.pending) {
    if (expected.table.empty() && expected.hasPrimary) {
      expected.hasPrimary = false;
      messages.push_back({figures::kAppInfoCommand, 0});
    }
    expected.pending = false;
  }
  v.Check(Snapshot(rig.Adapter()) == expected, "the policy state is not as the rules say");
  v.Check(Received() == messages, "the messages are not as the rules say");
  rig.Stop(v);
  return v.Result();
}

}  // namespace fuzz_device_open
}  // namespace umdmux
