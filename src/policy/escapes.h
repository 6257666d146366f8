// What travels to the kernel companion through the runtime's escape
// callback: the routing header in front of every escape, the trailer behind
// allocation and overlay data, and the proxy's own hold and
// application-information messages. Offsets count from the first byte of the
// private data.
#pragma once

#include "platform/ddi.h"
#include "policy/identity.h"

namespace umdmux {

// EscapeRoutingHeader.
constexpr u32 kRoutingHeaderSize = 76;
constexpr u32 kRoutingTarget = 0;
constexpr u32 kRoutingVersion = 4;
constexpr u32 kRoutingGpuIndex = 12;
constexpr u32 kRoutingDataSize = 72;
constexpr u32 kRoutingVersionValue = 0x10002;
constexpr u32 kOwnMessageTarget = 2;

// AllocationTrailer, always the last 64 bytes of the private data.
constexpr u32 kAllocationTrailerSize = 64;
constexpr u32 kTrailerGpuIndex = 0;
constexpr u32 kTrailerDataSize = 60;

// Body shared by the proxy's own messages.
constexpr u32 kBodyHeaderSize = 76;    // 128
constexpr u32 kBodyVersion = 80;       // 0x10000
constexpr u32 kBodyCommand = 84;
constexpr u32 kBodyHeaderSizeValue = 128;
constexpr u32 kBodyVersionValue = 0x10000;
constexpr u32 kHoldCommand = 0x1001403;
constexpr u32 kAppInfoCommand = 0x3000000;

// GpuHoldEscape.
constexpr u32 kGpuHoldEscapeSize = 264;
constexpr u32 kHoldFlags = 204;
constexpr u32 kHoldFlagHold = 1u << 0;
constexpr u32 kHoldFlagPeer1 = 1u << 1;
constexpr u32 kHoldFlagPeer3 = 1u << 3;

// AppInfoEscape.
constexpr u32 kAppInfoEscapeSize = 396;
constexpr u32 kAppInfoRecordOffset = 204;  // 148: the record's offset after the body header
constexpr u32 kAppInfoWordA = 208;         // 16
constexpr u32 kAppInfoWordB = 212;         // 0x22000D
constexpr u32 kAppInfoIdentity = 224;
constexpr u32 kAppInfoTailA = 356;  // 36
constexpr u32 kAppInfoTailB = 360;  // 36
constexpr u32 kAppInfoRecordOffsetValue = 148;
constexpr u32 kAppInfoWordAValue = 16;
constexpr u32 kAppInfoWordBValue = 0x22000D;
constexpr u32 kAppInfoTailValue = 36;

constexpr u32 kEscapeFlagHardwareAccess = 1;

// The adapter's link to the kernel companion.
struct KernelLink {
  HANDLE RuntimeAdapter;
  PFND3DDDI_ESCAPECB RuntimeEscapeCb;  // saved at every device creation
  u32 HoldState;  // the hold value last asked for
  u32 PeerFlag1;  // bits 1 and 3 of the last hold-command escape sent
  u32 PeerFlag3;
};

// A few stores each, on every tagged callback: inline.
inline void WriteRoutingHeader(u8* data, u32 target, u32 gpuIndex, u32 dataSize) {
  WriteU32(data, kRoutingTarget, target);
  WriteU32(data, kRoutingVersion, kRoutingVersionValue);
  WriteU32(data, kRoutingGpuIndex, gpuIndex);
  WriteU32(data, kRoutingDataSize, dataSize);
}

inline void WriteAllocationTrailer(u8* trailer, u32 gpuIndex, u32 dataSize) {
  WriteU32(trailer, kTrailerGpuIndex, gpuIndex);
  WriteU32(trailer, kTrailerDataSize, dataSize);
}

// The one send path of every escape but the application information: merges
// the hold state into hold-command escapes and learns the peer flags.
HRESULT SendEscape(KernelLink* link, const D3DDDICB_ESCAPE* escape);
HRESULT SendGpuHold(KernelLink* link, HANDLE runtimeDevice, u32 release);
void SendAppInfo(const AppIdentity* identity);

}  // namespace umdmux
