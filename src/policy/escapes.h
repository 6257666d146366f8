// What travels to the kernel companion through the runtime's escape
// callback: the routing header in front of every escape, the trailer behind
// allocation and overlay data, and the proxy's own hold and
// application-information messages.
#pragma once

#include "platform/ddi.h"
#include "policy/identity.h"

namespace umdmux {

// One namespace per format. `at` holds the positions, counted from the first
// byte of the private data (of the trailer, for the trailer); the names
// beside it are the sizes and the values written there.
namespace kernel_wire {

// EscapeRoutingHeader: first in every escape the proxy sends, its own
// messages and the real driver's escapes passed on.
namespace routing_header {
namespace at {
constexpr u32 kTarget = 0;
constexpr u32 kVersion = 4;
constexpr u32 kGpuIndex = 12;
constexpr u32 kDataSize = 72;  // the message's size, or the driver's data size
}  // namespace at
constexpr u32 kSize = 76;  // the message body or the driver's data follows
constexpr u32 kVersion = 0x10002;
constexpr u32 kOwnMessageTarget = 2;  // a passed-on escape carries the adapter's PrimaryRole
}  // namespace routing_header

// AllocationTrailer: always the last 64 bytes of the private data.
namespace allocation_trailer {
namespace at {
constexpr u32 kGpuIndex = 0;
constexpr u32 kDataSize = 60;  // the driver's data in front of the trailer
}  // namespace at
constexpr u32 kSize = 64;
}  // namespace allocation_trailer

// The body both own messages share, after the routing header.
namespace own_message {
namespace at {
constexpr u32 kFieldsOffset = routing_header::kSize;
constexpr u32 kVersion = 80;
constexpr u32 kCommand = 84;
constexpr u32 kFields = 204;  // the command's own fields
}  // namespace at
constexpr u32 kFieldsOffset = at::kFields - at::kFieldsOffset;  // counted from the body's start
constexpr u32 kVersion = 0x10000;
static_assert(kFieldsOffset == 128, "the command's fields begin 128 bytes into the body");
}  // namespace own_message

// GpuHoldEscape.
namespace gpu_hold {
namespace at {
constexpr u32 kHoldFlags = own_message::at::kFields;
}  // namespace at
constexpr u32 kSize = 264;
constexpr u32 kCommand = 0x1001403;
constexpr u32 kFlagHold = 1u << 0;  // set: hold; clear: release
constexpr u32 kFlagPeer1 = 1u << 1;
constexpr u32 kFlagPeer3 = 1u << 3;
// The send path looks at the command and the hold flags only in data long
// enough to hold both; shorter data passes unexamined.
constexpr u32 kExaminedSize = at::kHoldFlags + 4;
}  // namespace gpu_hold

// AppInfoEscape.
namespace app_info {
namespace at {
constexpr u32 kRecordOffset = own_message::at::kFields;
constexpr u32 kWordA = 208;
constexpr u32 kWordB = 212;
constexpr u32 kIdentity = 224;  // the AppIdentity record, byte for byte
constexpr u32 kTailA = 356;
constexpr u32 kTailB = 360;
}  // namespace at
constexpr u32 kSize = 396;
constexpr u32 kCommand = 0x3000000;
constexpr u32 kRecordOffset = at::kIdentity - own_message::at::kFieldsOffset;  // counted from the body's start
constexpr u32 kWordA = 16;
constexpr u32 kWordB = 0x22000D;
constexpr u32 kTail = 36;  // in both tail words
static_assert(kRecordOffset == 148, "the identity record begins 148 bytes into the body");
static_assert(at::kIdentity + kAppIdentitySize == at::kTailA, "the tail follows the identity record");
}  // namespace app_info

}  // namespace kernel_wire

constexpr u32 kEscapeFlagHardwareAccess = 1;

// What a GpuHoldEscape asks the kernel companion for (bit 0 of its flags).
enum class HoldRequest : u32 { kRelease = 0, kHold = 1 };

// The adapter's link to the kernel companion.
struct KernelLink {
  HANDLE RuntimeAdapter;
  PFND3DDDI_ESCAPECB RuntimeEscapeCb;  // saved at every device creation
  HoldRequest HoldState;               // the hold value last asked for
  u32 PeerFlag1;  // bits 1 and 3 of the last hold-command escape sent
  u32 PeerFlag3;
};

// A few stores each, on every tagged callback: inline.
inline void WriteRoutingHeader(u8* data, u32 target, u32 gpuIndex, u32 dataSize) {
  namespace header = kernel_wire::routing_header;
  WriteU32(data, header::at::kTarget, target);
  WriteU32(data, header::at::kVersion, header::kVersion);
  WriteU32(data, header::at::kGpuIndex, gpuIndex);
  WriteU32(data, header::at::kDataSize, dataSize);
}

inline void WriteAllocationTrailer(u8* trailer, u32 gpuIndex, u32 dataSize) {
  namespace trailer_wire = kernel_wire::allocation_trailer;
  WriteU32(trailer, trailer_wire::at::kGpuIndex, gpuIndex);
  WriteU32(trailer, trailer_wire::at::kDataSize, dataSize);
}

// The one send path of every escape but the application information: merges
// the hold state into hold-command escapes and learns the peer flags.
HRESULT SendEscape(KernelLink* link, const D3DDDICB_ESCAPE* escape);
HRESULT SendGpuHold(KernelLink* link, HANDLE runtimeDevice, HoldRequest request);
void SendAppInfo(const AppIdentity* identity);

}  // namespace umdmux
