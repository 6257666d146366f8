// Which process the proxy runs in: the 132-byte record that the kernel
// companion receives inside every application-information message, and the
// context through which that message is sent.
#pragma once

#include "platform/ddi.h"

namespace umdmux {

struct AppBlacklist;

constexpr u32 kAppIdentitySize = 132;
constexpr u32 kExeNameUnits = 32;
constexpr u32 kFileVersionUnits = 24;

// Flags bits.
constexpr u32 kIdentityIsDwm = 1u << 0;
constexpr u32 kIdentityHasPrimary = 1u << 1;
constexpr u32 kIdentityDeviceGone = 1u << 3;

struct AppIdentityRecord {
  u32 Size;
  char16_t ExeName[kExeNameUnits];
  char16_t FileVersion[kFileVersionUnits];
  u32 Flags;
  u8 Reserved[12];
};
static_assert(offsetof(AppIdentityRecord, Size) == 0, "");
static_assert(offsetof(AppIdentityRecord, ExeName) == 4, "");
static_assert(offsetof(AppIdentityRecord, FileVersion) == 68, "");
static_assert(offsetof(AppIdentityRecord, Flags) == 116, "");
static_assert(sizeof(AppIdentityRecord) == kAppIdentitySize, "");

struct AppIdentity {
  AppIdentityRecord Record;
  // Notification context; never sent.
  HANDLE NotifyDevice;
  HANDLE NotifyAdapter;
  PFND3DDDI_ESCAPECB NotifyEscapeCb;
};

// Fills ExeName, IsDwm and FileVersion from the process image. The record
// must be zero apart from Size.
void InitIdentity(AppIdentity* identity);

// Lower-case ANSI base name of the process image, cached in the blacklist's
// name buffer; null when no name could ever be obtained.
const char* GetExeNameA(AppBlacklist* blacklist);

}  // namespace umdmux
