// When the process holds the GPU: while it owns a primary (unless it is the
// desktop window manager or listed), or, when listed, for the life of each
// device. The records here are the adapter's own process policy.
#pragma once

#include "policy/blacklist.h"
#include "policy/escapes.h"
#include "policy/identity.h"
#include "policy/primary_table.h"

namespace umdmux {

struct AdapterPolicy {
  KernelLink Link;
  AppBlacklist Blacklist;
  AppIdentity Identity;
  u32 PrimaryReleasePending;  // the last tracked primary went and nothing has been added or opened since
  PrimaryTable Primaries;
};

bool IsHoldExempt(AdapterPolicy* policy);

// A primary was created, or a resource opened full-screen, on behalf of the
// given runtime device.
HRESULT AddPrimary(AdapterPolicy* policy, HANDLE runtimeDevice, HANDLE resource);

// A resource is about to be destroyed: untrack it, release when it was the last.
void RemovePrimaryResource(AdapterPolicy* policy, HANDLE runtimeDevice, HANDLE resource);

// A resource was opened successfully.
void ResourceOpened(AdapterPolicy* policy, HANDLE runtimeDevice, HANDLE resource, bool fullscreen);

// The listed-process rule: hold at device creation (release 0), release at
// device destruction (release 1).
void ListedDeviceHold(AdapterPolicy* policy, HANDLE runtimeDevice, u32 release);

// The first device that goes away on an adapter tells the kernel companion.
void NotifyDeviceGone(AdapterPolicy* policy, HANDLE runtimeDevice);

}  // namespace umdmux
