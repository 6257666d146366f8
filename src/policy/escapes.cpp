/*
 * Builds the proxy's own messages in zeroed stack buffers and hands them, like the driver's
 * escapes, to the runtime's callback. A hold request first stores the wanted state in the link,
 * and the shared send path then writes that state into any outgoing hold command, the driver's
 * included. Application information goes out through the callback kept in the identity and
 * bypasses the link.
 */
#include "policy/escapes.h"

#include <cstring>

namespace umdmux {
namespace {

namespace wire = kernel_wire;

void WriteOwnMessageHead(u8* message, u32 size, u32 command) {
  WriteRoutingHeader(message, wire::routing_header::kOwnMessageTarget, 0, size);
  WriteU32(message, wire::own_message::at::kFieldsOffset, wire::own_message::kFieldsOffset);
  WriteU32(message, wire::own_message::at::kVersion, wire::own_message::kVersion);
  WriteU32(message, wire::own_message::at::kCommand, command);
}

// The escape only points at the message, which must outlive the call that sends it.
D3DDDICB_ESCAPE OwnEscape(HANDLE runtimeDevice, u8* message, u32 size) {
  D3DDDICB_ESCAPE escape = {};
  escape.hDevice = runtimeDevice;
  escape.Flags = kEscapeFlagHardwareAccess;
  escape.pPrivateDriverData = message;
  escape.PrivateDriverDataSize = size;
  return escape;
}

}  // namespace

// Changes the private data in place, although the escape itself is const.
HRESULT SendEscape(KernelLink* link, const D3DDDICB_ESCAPE* escape) {
  namespace hold = wire::gpu_hold;
  if (!link->RuntimeEscapeCb) return E_FAIL;
  u8* data = static_cast<u8*>(escape->pPrivateDriverData);
  if (data && escape->PrivateDriverDataSize >= hold::kExaminedSize &&
      ReadU32(data, wire::own_message::at::kCommand) == hold::kCommand) {
    const u32 held = link->HoldState == HoldRequest::kHold ? hold::kFlagHold : 0;
    // The sender's bit 0 is replaced and the other bits are kept: flags 0xB under a release go out
    // as 0xA, and both peer flags become 1.
    const u32 flags = (ReadU32(data, hold::at::kHoldFlags) & ~hold::kFlagHold) | held;
    WriteU32(data, hold::at::kHoldFlags, flags);
    link->PeerFlag1 = (flags & hold::kFlagPeer1) ? 1 : 0;
    link->PeerFlag3 = (flags & hold::kFlagPeer3) ? 1 : 0;
  }
  return link->RuntimeEscapeCb(link->RuntimeAdapter, escape);
}

HRESULT SendGpuHold(KernelLink* link, HANDLE runtimeDevice, HoldRequest request) {
  namespace hold = wire::gpu_hold;
  // Stored before the send because SendEscape reads it; it stays stored when the send fails.
  link->HoldState = request;
  u8 message[hold::kSize] = {};
  WriteOwnMessageHead(message, hold::kSize, hold::kCommand);
  // Bit 0 stays clear here: the send path fills it from HoldState.
  WriteU32(message, hold::at::kHoldFlags,
           (link->PeerFlag1 ? hold::kFlagPeer1 : 0) | (link->PeerFlag3 ? hold::kFlagPeer3 : 0));
  const D3DDDICB_ESCAPE escape = OwnEscape(runtimeDevice, message, hold::kSize);
  return SendEscape(link, &escape);
}

void SendAppInfo(const AppIdentity* identity) {
  namespace info = wire::app_info;
  // Without a callback, adapter or device the message is silently dropped.
  if (!identity->NotifyEscapeCb || !identity->NotifyAdapter || !identity->NotifyDevice) return;
  u8 message[info::kSize] = {};
  WriteOwnMessageHead(message, info::kSize, info::kCommand);
  WriteU32(message, info::at::kRecordOffset, info::kRecordOffset);
  WriteU32(message, info::at::kWordA, info::kWordA);
  WriteU32(message, info::at::kWordB, info::kWordB);
  std::memcpy(message + info::at::kIdentity, &identity->Record, kAppIdentitySize);
  WriteU32(message, info::at::kTailA, info::kTail);
  WriteU32(message, info::at::kTailB, info::kTail);
  const D3DDDICB_ESCAPE escape = OwnEscape(identity->NotifyDevice, message, info::kSize);
  identity->NotifyEscapeCb(identity->NotifyAdapter, &escape);
}

}  // namespace umdmux
