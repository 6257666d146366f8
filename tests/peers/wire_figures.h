// Bits and offsets of the interface and of the kernel companion's formats,
// written from the layout sheets and the formats' description, never from
// the product's constants: a bit or an offset moved in the product then shows
// as a failing case instead of moving the cases with it.
#pragma once

#include "platform/types.h"

namespace umdmux {
namespace peers {
namespace figures {

// D3DDDIARG_CREATERESOURCE Flags (D3DDDI_RESOURCEFLAGS) and
// D3DDDIARG_OPENRESOURCE Flags (D3DDDI_OPENRESOURCEFLAGS).
constexpr u32 kPrimary = 0x8000;  // bit 15
constexpr u32 kFullscreen = 0x1;  // bit 0

// D3DDDICB_ESCAPE Flags of the proxy's own messages: HardwareAccess.
constexpr u32 kHardwareAccess = 0x1;

// Every escape: the routing header, offsets from the first byte of the
// private data.
constexpr u32 kTargetAt = 0;
constexpr u32 kRoutingVersionAt = 4;
constexpr u32 kGpuIndexAt = 12;
constexpr u32 kDataSizeAt = 72;
constexpr u32 kRoutingHeaderBytes = 76;
constexpr u32 kRoutingVersion = 0x10002;
constexpr u32 kOwnTarget = 2;

// The proxy's own messages.
constexpr u32 kBodyHeadAt = 76;  // 128: the command's fields begin 128 bytes on
constexpr u32 kBodyVersionAt = 80;
constexpr u32 kCommandAt = 84;
constexpr u32 kHoldFlagsAt = 204;
// Escape data too short to hold both the command and the hold flags passes
// the send path unexamined.
constexpr u32 kHoldExaminedBytes = kHoldFlagsAt + 4;
constexpr u32 kHoldCommand = 0x1001403;
constexpr u32 kHoldMessageBytes = 264;
constexpr u32 kHoldBit = 0x1;
constexpr u32 kPeer1Bit = 0x2;
constexpr u32 kPeer3Bit = 0x8;
constexpr u32 kAppInfoCommand = 0x3000000;
constexpr u32 kAppInfoMessageBytes = 396;
constexpr u32 kIdentityAt = 224;       // the 132-byte identity record
constexpr u32 kIdentityFlagsAt = 340;  // its Flags, 116 bytes in

// Identity Flags.
constexpr u32 kIsDwm = 0x1;
constexpr u32 kHasPrimary = 0x2;
constexpr u32 kDeviceGone = 0x8;

// The allocation trailer, offsets from its first byte.
constexpr u32 kTrailerBytes = 64;
constexpr u32 kTrailerGpuIndexAt = 0;
constexpr u32 kTrailerDataSizeAt = 60;

// The runtime's device callback that carries escapes.
constexpr u32 kEscapeCallbackIndex = 9;

}  // namespace figures
}  // namespace peers
}  // namespace umdmux
