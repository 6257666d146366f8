#include "policy/hold_policy.h"

#include "policy/wildcard.h"

namespace umdmux {
namespace {

constexpr char kDwmPattern[] = "dwm.exe";

// The rules below run with PolicyLock held.

void SendIdentity(AdapterPolicy* policy, HANDLE runtimeDevice) {
  // The message goes out on the device that caused it, so the target is replaced each time.
  policy->Identity.NotifyDevice = runtimeDevice;
  SendAppInfo(&policy->Identity);
}

// The desktop window manager and a listed process take no hold for their
// primaries; the name is looked at first.
bool IsHoldExempt(AdapterPolicy* policy) {
  if (WildcardMatch(kDwmPattern, GetExeNameA(&policy->Blacklist))) return true;
  return policy->Blacklist.Listed;
}

HRESULT TrackPrimary(AdapterPolicy* policy, HANDLE runtimeDevice, HANDLE resource) {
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
  const HRESULT result = SendGpuHold(&policy->Link, runtimeDevice, HoldRequest::kHold);
  // Only a hold that plainly failed gives the handle up; the next primary
  // added to the empty table tries again.
  if (result == E_FAIL) RemovePrimary(&policy->Primaries, resource);
  return result;
}

void HoldForListed(AdapterPolicy* policy, HANDLE runtimeDevice, HoldRequest request) {
  if (policy->Blacklist.Listed) SendGpuHold(&policy->Link, runtimeDevice, request);
}

}  // namespace

HRESULT AddPrimary(AdapterPolicy* policy, HANDLE runtimeDevice, HANDLE resource) {
  const os::LockHeld held(policy->PolicyLock);
  return TrackPrimary(policy, runtimeDevice, resource);
}

void RemovePrimaryResource(AdapterPolicy* policy, HANDLE runtimeDevice, HANDLE resource) {
  const os::LockHeld held(policy->PolicyLock);
  if (RemovePrimary(&policy->Primaries, resource) != S_OK) return;
  policy->PrimaryReleasePending = 1;
  if (IsPrimaryTableEmpty(&policy->Primaries) && !IsHoldExempt(policy))
    SendGpuHold(&policy->Link, runtimeDevice, HoldRequest::kRelease);
}

void ResourceOpened(AdapterPolicy* policy, HANDLE runtimeDevice, HANDLE resource, bool fullscreen) {
  const os::LockHeld held(policy->PolicyLock);
  if (fullscreen) {
    TrackPrimary(policy, runtimeDevice, resource);
    return;
  }
  // Add A, remove A, then open a resource that is not full-screen: that open clears the primary
  // flag and sends the identity. Without a removal before it, such an open does nothing.
  if (!policy->PrimaryReleasePending) return;
  u32& flags = policy->Identity.Record.Flags;
  if (IsPrimaryTableEmpty(&policy->Primaries) && (flags & kIdentityHasPrimary)) {
    flags &= ~kIdentityHasPrimary;
    SendIdentity(policy, runtimeDevice);
  }
  policy->PrimaryReleasePending = 0;
}

void ListedDeviceHold(AdapterPolicy* policy, HANDLE runtimeDevice, HoldRequest request) {
  const os::LockHeld held(policy->PolicyLock);
  HoldForListed(policy, runtimeDevice, request);
}

void NotifyDeviceGone(AdapterPolicy* policy, HANDLE runtimeDevice) {
  const os::LockHeld held(policy->PolicyLock);
  u32& flags = policy->Identity.Record.Flags;
  // Nothing here clears this bit, so later devices that go away send no message.
  if (flags & kIdentityDeviceGone) return;
  flags |= kIdentityDeviceGone;
  SendIdentity(policy, runtimeDevice);
}

void SaveEscapeCallback(AdapterPolicy* policy, PFND3DDDI_ESCAPECB escapeCb) {
  const os::LockHeld held(policy->PolicyLock);
  policy->Link.RuntimeEscapeCb = escapeCb;
}

void DeviceCreated(AdapterPolicy* policy, HANDLE runtimeDevice) {
  const os::LockHeld held(policy->PolicyLock);
  AppIdentity& identity = policy->Identity;
  identity.NotifyEscapeCb = policy->Link.RuntimeEscapeCb;
  identity.NotifyAdapter = policy->Link.RuntimeAdapter;
  SendIdentity(policy, runtimeDevice);
  HoldForListed(policy, runtimeDevice, HoldRequest::kHold);
}

HRESULT SendDriverEscape(AdapterPolicy* policy, const D3DDDICB_ESCAPE* escape) {
  const os::LockHeld held(policy->PolicyLock);
  return SendEscape(&policy->Link, escape);
}

}  // namespace umdmux
