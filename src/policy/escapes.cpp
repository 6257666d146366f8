#include "policy/escapes.h"

#include <cstring>

namespace umdmux {
namespace {

void WriteOwnMessageHead(u8* message, u32 size, u32 command) {
  WriteRoutingHeader(message, kOwnMessageTarget, 0, size);
  WriteU32(message, kBodyHeaderSize, kBodyHeaderSizeValue);
  WriteU32(message, kBodyVersion, kBodyVersionValue);
  WriteU32(message, kBodyCommand, command);
}

D3DDDICB_ESCAPE OwnEscape(HANDLE runtimeDevice, u8* message, u32 size) {
  D3DDDICB_ESCAPE escape = {};
  escape.hDevice = runtimeDevice;
  escape.Flags = kEscapeFlagHardwareAccess;
  escape.pPrivateDriverData = message;
  escape.PrivateDriverDataSize = size;
  return escape;
}

}  // namespace

HRESULT SendEscape(KernelLink* link, const D3DDDICB_ESCAPE* escape) {
  if (!link->RuntimeEscapeCb) return E_FAIL;
  // Data too short to hold the hold flags is neither examined nor changed.
  u8* data = static_cast<u8*>(escape->pPrivateDriverData);
  if (data && escape->PrivateDriverDataSize >= kHoldFlags + 4 && ReadU32(data, kBodyCommand) == kHoldCommand) {
    const u32 flags = (ReadU32(data, kHoldFlags) & ~kHoldFlagHold) | (link->HoldState ? kHoldFlagHold : 0);
    WriteU32(data, kHoldFlags, flags);
    link->PeerFlag1 = (flags & kHoldFlagPeer1) ? 1 : 0;
    link->PeerFlag3 = (flags & kHoldFlagPeer3) ? 1 : 0;
  }
  return link->RuntimeEscapeCb(link->RuntimeAdapter, escape);
}

HRESULT SendGpuHold(KernelLink* link, HANDLE runtimeDevice, u32 release) {
  link->HoldState = release ? 0 : 1;
  u8 message[kGpuHoldEscapeSize] = {};
  WriteOwnMessageHead(message, kGpuHoldEscapeSize, kHoldCommand);
  WriteU32(message, kHoldFlags, (link->PeerFlag1 ? kHoldFlagPeer1 : 0) | (link->PeerFlag3 ? kHoldFlagPeer3 : 0));
  const D3DDDICB_ESCAPE escape = OwnEscape(runtimeDevice, message, kGpuHoldEscapeSize);
  return SendEscape(link, &escape);
}

void SendAppInfo(const AppIdentity* identity) {
  if (!identity->NotifyEscapeCb || !identity->NotifyAdapter || !identity->NotifyDevice) return;
  u8 message[kAppInfoEscapeSize] = {};
  WriteOwnMessageHead(message, kAppInfoEscapeSize, kAppInfoCommand);
  WriteU32(message, kAppInfoRecordOffset, kAppInfoRecordOffsetValue);
  WriteU32(message, kAppInfoWordA, kAppInfoWordAValue);
  WriteU32(message, kAppInfoWordB, kAppInfoWordBValue);
  std::memcpy(message + kAppInfoIdentity, &identity->Record, kAppIdentitySize);
  WriteU32(message, kAppInfoTailA, kAppInfoTailValue);
  WriteU32(message, kAppInfoTailB, kAppInfoTailValue);
  const D3DDDICB_ESCAPE escape = OwnEscape(identity->NotifyDevice, message, kAppInfoEscapeSize);
  identity->NotifyEscapeCb(identity->NotifyAdapter, &escape);
}

}  // namespace umdmux
