#include "policy/hold_policy.h"

#include "policy/wildcard.h"

namespace umdmux {
namespace {

constexpr char kDwmPattern[] = "dwm.exe";

void SendIdentity(AdapterPolicy* policy, HANDLE runtimeDevice) {
  policy->Identity.NotifyDevice = runtimeDevice;
  SendAppInfo(&policy->Identity);
}

}  // namespace

bool IsHoldExempt(AdapterPolicy* policy) {
  if (WildcardMatch(kDwmPattern, GetExeNameA(&policy->Blacklist))) return true;
  return policy->Blacklist.Listed;
}

HRESULT AddPrimary(AdapterPolicy* policy, HANDLE runtimeDevice, HANDLE resource) {
  const bool wasEmpty = IsPrimaryTableEmpty(&policy->Primaries);
  policy->PrimaryReleasePending = 0;
  const bool mustHold = wasEmpty && !IsHoldExempt(policy);
  if (InsertPrimary(&policy->Primaries, resource) == E_FAIL) return E_FAIL;
  u32& flags = policy->Identity.Record.Flags;
  if (wasEmpty && !(flags & kIdentityHasPrimary)) {
    flags |= kIdentityHasPrimary;
    SendIdentity(policy, runtimeDevice);
  }
  if (!mustHold) return S_OK;
  const HRESULT result = SendGpuHold(&policy->Link, runtimeDevice, 0);
  // Only a hold that plainly failed gives the handle up; the next primary
  // added to the empty table tries again.
  if (result == E_FAIL) RemovePrimary(&policy->Primaries, resource);
  return result;
}

void RemovePrimaryResource(AdapterPolicy* policy, HANDLE runtimeDevice, HANDLE resource) {
  if (RemovePrimary(&policy->Primaries, resource) != S_OK) return;
  policy->PrimaryReleasePending = 1;
  if (IsPrimaryTableEmpty(&policy->Primaries) && !IsHoldExempt(policy))
    SendGpuHold(&policy->Link, runtimeDevice, 1);
}

void ResourceOpened(AdapterPolicy* policy, HANDLE runtimeDevice, HANDLE resource, bool fullscreen) {
  if (fullscreen) {
    AddPrimary(policy, runtimeDevice, resource);
    return;
  }
  if (!policy->PrimaryReleasePending) return;
  u32& flags = policy->Identity.Record.Flags;
  if (IsPrimaryTableEmpty(&policy->Primaries) && (flags & kIdentityHasPrimary)) {
    flags &= ~kIdentityHasPrimary;
    SendIdentity(policy, runtimeDevice);
  }
  policy->PrimaryReleasePending = 0;
}

void ListedDeviceHold(AdapterPolicy* policy, HANDLE runtimeDevice, u32 release) {
  if (policy->Blacklist.Listed) SendGpuHold(&policy->Link, runtimeDevice, release);
}

void NotifyDeviceGone(AdapterPolicy* policy, HANDLE runtimeDevice) {
  u32& flags = policy->Identity.Record.Flags;
  if (flags & kIdentityDeviceGone) return;
  policy->Identity.NotifyDevice = runtimeDevice;
  flags |= kIdentityDeviceGone;
  SendAppInfo(&policy->Identity);
}

}  // namespace umdmux
