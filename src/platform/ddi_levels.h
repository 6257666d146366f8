// The interface levels of the runtime interface and how wide each of its
// tables is at each: every count of entries read from the runtime, handed to
// a driver or published comes from this one table. A component's tables
// follow the level it was built for: the runtime's Version for the callback
// tables and the function table it owns, the driver's DriverVersion for the
// driver's.
#pragma once

#include <cstring>

#include "platform/types.h"

namespace umdmux {

struct InterfaceLevel {
  u32 version;           // the level's D3D_UMD_INTERFACE_VERSION value
  u32 from;              // the lowest Version that counts as this level
  u32 deviceFuncs;       // entries of D3DDDI_DEVICEFUNCS
  u32 deviceCallbacks;   // entries of D3DDDI_DEVICECALLBACKS
  u32 adapterCallbacks;  // entries of D3DDDI_ADAPTERCALLBACKS
};

// Every released level, in order. Any Version above Vista's counts as
// Windows 7 at least (the oldest level beyond 99 device functions). A
// pre-release level between two rows (Windows 8 M3 to RC, WDDM 2.0 M1) has
// no published widths and counts as the row below it, so that no table is
// taken to be wider than it surely is.
constexpr InterfaceLevel kInterfaceLevels[] = {
    {0x000C, 0x0000, 99, 22, 2},     // Vista
    {0x2003, 0x000D, 121, 22, 2},    // Windows 7
    {0x3004, 0x3004, 131, 28, 2},    // Windows 8 (WDDM 1.2)
    {0x4002, 0x4002, 140, 29, 2},    // Windows 8.1 (WDDM 1.3)
    {0x5002, 0x5002, 141, 50, 2},    // WDDM 2.0
    {0x6000, 0x6000, 141, 52, 2},    // WDDM 2.1.1
    {0x6001, 0x6001, 143, 54, 2},    // WDDM 2.1.2
    {0x6002, 0x6002, 143, 55, 2},    // WDDM 2.1.3
    {0x6003, 0x6003, 143, 55, 2},    // WDDM 2.1
    {0x7000, 0x7000, 143, 62, 2},    // WDDM 2.2.1
    {0x7001, 0x7001, 143, 62, 2},    // WDDM 2.2
    {0x8000, 0x8000, 143, 62, 2},    // WDDM 2.3.1
    {0x8001, 0x8001, 143, 62, 2},    // WDDM 2.3
    {0x9000, 0x9000, 143, 62, 2},    // WDDM 2.4.1
    {0x9001, 0x9001, 143, 63, 3},    // WDDM 2.4
    {0xA000, 0xA000, 143, 63, 3},    // WDDM 2.5.1
    {0xA001, 0xA001, 143, 64, 3},    // WDDM 2.5.2
    {0xA002, 0xA002, 143, 64, 3},    // WDDM 2.5
    {0xB000, 0xB000, 143, 64, 3},    // WDDM 2.6.1
    {0xB001, 0xB001, 143, 64, 3},    // WDDM 2.6.2
    {0xB002, 0xB002, 143, 64, 3},    // WDDM 2.6.3
    {0xB003, 0xB003, 143, 65, 3},    // WDDM 2.6
    {0xC000, 0xC000, 143, 65, 3},    // WDDM 2.7.1
    {0xC001, 0xC001, 143, 65, 3},    // WDDM 2.7
    {0xD000, 0xD000, 143, 65, 3},    // WDDM 2.8
    {0xE000, 0xE000, 143, 65, 3},    // WDDM 2.9
    {0xF000, 0xF000, 143, 65, 3},    // WDDM 3.0
    {0x10000, 0x10000, 143, 65, 3},  // WDDM 3.1
    {0x11000, 0x11000, 143, 65, 3},  // WDDM 3.2, the newest published
};
constexpr u32 kInterfaceLevelCount = sizeof kInterfaceLevels / sizeof kInterfaceLevels[0];

// The level a Version belongs to; a Version above the newest counts as the
// newest, whose tables are the widest there are.
constexpr const InterfaceLevel& LevelOf(u32 version) {
  u32 k = kInterfaceLevelCount - 1;
  while (k > 0 && version < kInterfaceLevels[k].from) --k;
  return kInterfaceLevels[k];
}

// The newest level umdmux forwards in full. A newer runtime and a newer
// driver are each told no more than this, so that neither relies on an entry
// the proxy does not pass on. WDDM 3.1 is the newest level whose tables are
// published whole; WDDM 3.2 may add a 66th device callback.
constexpr u32 kNewestForwardedVersion = D3D_UMD_INTERFACE_VERSION_WDDM3_1;

// The Version a vendor driver is told, and the DriverVersion the runtime is
// told.
constexpr u32 VersionForDriver(u32 runtimeVersion) {
  return runtimeVersion < kNewestForwardedVersion ? runtimeVersion : kNewestForwardedVersion;
}
constexpr u32 VersionForRuntime(u32 driverVersion) {
  return driverVersion < kNewestForwardedVersion ? driverVersion : kNewestForwardedVersion;
}

// The first `entries` entries of a function table, as the array of pointers
// it is.
inline void CopyTableEntries(void* to, const void* from, u32 entries) {
  std::memcpy(to, from, std::size_t{entries} * Abi(8, 4));
}

}  // namespace umdmux
