// When the process holds the GPU: while it owns a primary (unless it is the
// desktop window manager or listed), or, when listed, for the life of each
// device. The records here are the adapter's own process policy.
#pragma once

#include "platform/os.h"
#include "policy/blacklist.h"
#include "policy/escapes.h"
#include "policy/identity.h"
#include "policy/primary_table.h"

namespace umdmux {

// Shared by every device of the adapter, which may run on threads of their
// own. PolicyLock guards all of it from a decision to the message that the
// decision sends, so that the kernel companion learns of the table's changes
// in their order. It is never taken on a forwarding path without policy.
struct AdapterPolicy {
  KernelLink Link;
  AppBlacklist Blacklist;
  AppIdentity Identity;
  u32 PrimaryReleasePending;  // the last tracked primary went and nothing has been added or opened since
  PrimaryTable Primaries;
  os::Lock PolicyLock;
};

// A primary was created, or a resource opened full-screen, on behalf of the
// given runtime device.
HRESULT AddPrimary(AdapterPolicy* policy, HANDLE runtimeDevice, HANDLE resource);

// A resource is about to be destroyed: untrack it, release when it was the last.
void RemovePrimaryResource(AdapterPolicy* policy, HANDLE runtimeDevice, HANDLE resource);

// A resource was opened successfully.
void ResourceOpened(AdapterPolicy* policy, HANDLE runtimeDevice, HANDLE resource, bool fullscreen);

// The listed-process rule: hold at device creation, release at device
// destruction.
void ListedDeviceHold(AdapterPolicy* policy, HANDLE runtimeDevice, HoldRequest request);

// The first device that goes away on an adapter tells the kernel companion.
void NotifyDeviceGone(AdapterPolicy* policy, HANDLE runtimeDevice);

// A device is being created: its escape callback becomes the adapter's.
void SaveEscapeCallback(AdapterPolicy* policy, PFND3DDDI_ESCAPECB escapeCb);

// A device was created: the kernel companion learns of the process on its
// behalf, and a listed process holds the GPU.
void DeviceCreated(AdapterPolicy* policy, HANDLE runtimeDevice);

// A driver's escape, sent in turn with the proxy's own messages.
HRESULT SendDriverEscape(AdapterPolicy* policy, const D3DDDICB_ESCAPE* escape);

}  // namespace umdmux
