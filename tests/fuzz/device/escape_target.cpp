// Driver escapes of any size and content through the interposed pfnEscapeCb
// of a device on either GPU slot.
//
// Input: a kind byte (bit 0 the slot; bit 1 the escape names the device;
// bit 2 a null data pointer; bit 3 no memory for the widened buffer; bit 4 a
// size so large that S + 76 overflows 32 bits; bit 5 the adapter has no
// escape callback; bit 6 the adapter's HoldState; bit 7 its PeerFlag1), a
// byte whose bit 0 is PeerFlag3, the runtime's result, the escape's Flags
// and hContext, a byte choosing the oversized S, the byte the runtime XORs
// into everything it received, and last the driver's private data.
#include <algorithm>
#include <cstring>

#include "fuzz/device/device_rig.h"
#include "fuzz_targets.h"
#include "peers/wire_figures.h"
#include "platform/host_machine.h"
#include "platform/memory.h"
#include "policy/escapes.h"

namespace umdmux {
namespace fuzz_device_escape {
namespace {

namespace figures = peers::figures;

using fuzz_device::DeviceRig;
using fuzz_device::Input;
using fuzz_device::Verdict;

u8 runtimeKey;

// The runtime's part: it writes into the whole private data it received.
void RuntimeWrites(u32 index, void* record, u8* data) {
  if (index != 9 || !data) return;
  const u32 size = static_cast<const D3DDDICB_ESCAPE*>(record)->PrivateDriverDataSize;
  for (u32 i = 0; i < size; ++i) data[i] ^= runtimeKey;
}

void CheckHeader(Verdict& v, const std::vector<u8>& sent, u32 slot, u32 size) {
  v.Check(ReadU32(sent.data(), figures::kTargetAt) == fuzz_device::kPrimaryRole, "Target is not the primary role");
  v.Check(ReadU32(sent.data(), figures::kRoutingVersionAt) == figures::kRoutingVersion, "routing word at 4");
  v.Check(ReadU32(sent.data(), 8) == 0, "routing word at 8");
  v.Check(ReadU32(sent.data(), figures::kGpuIndexAt) == slot, "GpuIndex is not the slot's");
  for (u32 i = 16; i < figures::kDataSizeAt; ++i)
    v.Check(sent[i] == 0, [&] { return "routing header byte " + std::to_string(i); });
  v.Check(ReadU32(sent.data(), figures::kDataSizeAt) == size, "DataSize is not the driver's size");
}

}  // namespace

std::string RunOne(const uint8_t* bytes, std::size_t length) {
  Input in(bytes, length);
  const u8 kind = in.U8();
  const u8 more = in.U8();
  const HRESULT runtimeResult = static_cast<HRESULT>(in.U32());
  const u32 flags = in.U32();
  const HANDLE context = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(in.U64()));
  const u8 oversize = in.U8();
  runtimeKey = in.U8();
  std::vector<u8> mine = in.Rest();

  const u32 slot = kind & 1;
  const bool withDevice = kind & 2;
  const bool nullData = kind & 4;
  const bool noMemory = kind & 8;
  const bool huge = kind & 16;
  const bool noCallback = kind & 32;

  Verdict v;
  DeviceRig rig;
  if (!v.Check(rig.Start(slot), "the machine did not come up")) {
    rig.Stop(v);
    return v.Result();
  }
  KernelLink& link = rig.Adapter()->Link;
  link.HoldState = (kind >> 6) & 1 ? HoldRequest::kHold : HoldRequest::kRelease;
  link.PeerFlag1 = (kind >> 7) & 1;
  link.PeerFlag3 = more & 1;
  if (noCallback) link.RuntimeEscapeCb = nullptr;
  const KernelLink before = link;

  // An oversized S never fits, so only a few canary bytes stand behind it.
  const u32 size = huge ? 0xFFFFFFFFu - oversize % figures::kRoutingHeaderBytes : static_cast<u32>(mine.size());
  if (huge) mine.assign(8, 0xCA);
  const std::vector<u8> original = mine;
  D3DDDICB_ESCAPE escape = {withDevice ? rig.DriverSideDevice() : nullptr, flags, nullData ? nullptr : mine.data(),
                            size, context};
  const D3DDDICB_ESCAPE recordBefore = escape;

  peers::RuntimeDevices().results[9] = runtimeResult;
  peers::RuntimeDevices().onCall = &RuntimeWrites;
  host::FailAllocation(noMemory ? 1 : 0);
  const HRESULT result = rig.DriverCallbacks().pfnEscapeCb(rig.DriverSideAdapter(), &escape);
  host::FailAllocation(0);
  const auto& calls = peers::RuntimeDevices().calls;

  // Field by field: the record's padding was never set.
  v.Check(escape.hDevice == recordBefore.hDevice && escape.Flags == recordBefore.Flags &&
              escape.pPrivateDriverData == recordBefore.pPrivateDriverData &&
              escape.PrivateDriverDataSize == recordBefore.PrivateDriverDataSize &&
              escape.hContext == recordBefore.hContext,
          "the driver's record changed");
  // Only a widened buffer too large for the call's stack needs the heap.
  const bool heapRefused = noMemory && !huge && u64{size} + figures::kRoutingHeaderBytes > mem::CallBuffer::kInlineBytes;
  if (huge || heapRefused || noCallback) {
    v.Check(result == E_FAIL, "a refused escape did not fail with E_FAIL");
    v.Check(calls.empty(), "a refused escape reached the runtime");
    v.Check(mine == original, "a refused escape changed the driver's data");
    v.Check(
        link.HoldState == before.HoldState && link.PeerFlag1 == before.PeerFlag1 && link.PeerFlag3 == before.PeerFlag3,
        "a refused escape changed the hold fields");
  } else if (v.Check(calls.size() == 1 && calls[0].index == 9, "not exactly one escape reached the runtime")) {
    const peers::CallbackCall& call = calls[0];
    v.Check(result == runtimeResult, "the runtime's result did not come back");
    v.Check(call.handle == static_cast<HANDLE>(&rig.runtime), "the escape did not go to the runtime's adapter");
    D3DDDICB_ESCAPE seen;
    std::memcpy(&seen, call.bytes.data(), sizeof seen);
    v.Check(seen.hDevice == (withDevice ? static_cast<HANDLE>(&rig.device) : nullptr), "hDevice");
    v.Check(seen.Flags == flags && seen.hContext == context, "Flags or hContext changed");
    v.Check(seen.PrivateDriverDataSize == size + figures::kRoutingHeaderBytes, "the size does not count the header");
    const std::vector<u8>& sent = call.data;
    if (v.Check(sent.size() == size + figures::kRoutingHeaderBytes, "the runtime did not receive the widened data")) {
      CheckHeader(v, sent, slot, size);
      // What must follow the header: the driver's bytes, with the hold state
      // merged into a hold command that carries its flags word.
      std::vector<u8> expected = nullData ? std::vector<u8>(size, 0) : original;
      u32 peer1 = before.PeerFlag1, peer3 = before.PeerFlag3;
      const bool holdCommand = sent.size() >= figures::kHoldExaminedBytes &&
                               ReadU32(sent.data(), figures::kCommandAt) == figures::kHoldCommand;
      if (holdCommand) {
        const u32 at = figures::kHoldFlagsAt - figures::kRoutingHeaderBytes;
        const u32 held = before.HoldState == HoldRequest::kHold ? figures::kHoldBit : 0;
        const u32 word = (ReadU32(expected.data(), at) & ~figures::kHoldBit) | held;
        WriteU32(expected.data(), at, word);
        peer1 = (word >> 1) & 1;
        peer3 = (word >> 3) & 1;
      }
      v.Check(std::equal(expected.begin(), expected.end(), sent.begin() + figures::kRoutingHeaderBytes),
              "the driver's data did not follow the header as merged");
      v.Check(link.HoldState == before.HoldState, "HoldState changed");
      v.Check(link.PeerFlag1 == peer1 && link.PeerFlag3 == peer3, "the peer flags are not those of the escape");
      if (!nullData) {
        for (u8& b : expected) b ^= runtimeKey;
        v.Check(mine == expected, "the runtime's bytes did not come back to the driver");
      }
    }
  }
  rig.Stop(v);
  return v.Result();
}

}  // namespace fuzz_device_escape
}  // namespace umdmux
