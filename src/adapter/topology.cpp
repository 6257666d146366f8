// The GPU arrangement from the kernel companion, and the choice of every
// GPU's vendor driver from the registry or the defaults.
#include <cstring>

#include "adapter/proxy_adapter.h"
#include "platform/memory.h"
#include "platform/os.h"

namespace umdmux {
namespace {

constexpr char16_t kMachinePrefix[] = u"\\Registry\\Machine\\";
constexpr char kVendorNameValue[] = "D3DVendorName";
constexpr char kVendorNameWowValue[] = "D3DVendorNameWoW";
constexpr char kBlacklistValue[] = "Blacklist";
constexpr u16 kVendorAmd = 0x1002;
constexpr u16 kVendorAmdAlt = 0x1022;

// Registry paths ignore case, so the kernel's "\REGISTRY\MACHINE\" must be
// recognised as well as any other spelling of the prefix.
const char16_t* SubkeyOf(const char16_t* keyPath) {
  if (keyPath[0] != u'\\') return keyPath;
  u32 n = 0;
  while (kMachinePrefix[n] && LowerAscii(keyPath[n]) == LowerAscii(kMachinePrefix[n])) ++n;
  return keyPath + n;
}

}  // namespace

bool ReadMultiStringElement(void* key, const char* valueName, char* destination, u32 capacity, u32 index) {
  const u32 readSize = kMultiStringReadFactor * capacity;
  mem::Buffer scratch(readSize + 1);
  destination[0] = 0;
  if (!scratch) return false;
  u8* list = scratch.get();
  u32 type = 0, size = readSize;
  const bool read = os::RegReadValue(key, valueName, &type, list, &size);
  list[readSize - 1] = 0;
  list[readSize] = 0;
  if (!read || type != os::kRegMultiSz) return false;

  const char* element = reinterpret_cast<const char*>(list);
  for (u32 k = 0; k < index && *element; ++k) element += std::strlen(element) + 1;
  if (!*element) return false;

  u32 n = 0;
  for (; n < capacity - 1 && element[n]; ++n) destination[n] = element[n];
  std::memset(destination + n, 0, capacity - n);
  return true;
}

bool ReadVendorNames(const char16_t* keyPath, u32 role, char* name, char* blacklistName) {
  const bool wow64 = os::IsWow64();
  os::RegKey key = nullptr;
  if (!os::RegOpenMachineKey(SubkeyOf(keyPath), &key)) return false;
  ReadMultiStringElement(key, wow64 ? kVendorNameWowValue : kVendorNameValue, name, kDriverNameSize,
                         role == kGpuRoleByVendor ? 1 : 0);
  ReadMultiStringElement(key, kBlacklistValue, blacklistName, kBlacklistNameSize, 0);
  os::RegClose(key);
  return true;
}

HRESULT ProxyAdapter::QueryTopology() {
  mem::Buffer reply(kAdapterInfoHeaderSize);
  if (!reply) return E_FAIL;
  const AdapterInfoHeader header(reply.get());
  D3DDDICB_QUERYADAPTERINFO query = {reply.get(), kAdapterInfoHeaderSize};
  const HRESULT result = RuntimeAdapterCallbacks.pfnQueryAdapterInfoCb(Link.RuntimeAdapter, &query);

  TopologyMode = header.TopologyMode();
  // Refused before it is kept: the failure path frees modules by GpuCount.
  u32 driven;
  if (!DrivenGpuCount(header, &driven)) return E_FAIL;
  GpuCount = driven;
  PrimaryRole = header.GpuRole(0);

  // A key path that does not end within its field names no key: the
  // registry is not asked and the defaults apply.
  char16_t keyPath[kDeviceKeyPathUnits];
  char blacklistName[kBlacklistNameSize] = {};
  if (header.DeviceKeyPath(keyPath))
    for (u32 i = 0; i < GpuCount; ++i) ReadVendorNames(keyPath, header.GpuRole(i), DriverNames[i], blacklistName);

  const char* currentDefault = nullptr;
  for (u32 i = 0; i < GpuCount; ++i) {
    if (DriverNames[i][0]) continue;
    const u32 role = header.GpuRole(i);
    if (role == kGpuRoleDefault) {
      currentDefault = DefaultDriverName;
    } else if (role == kGpuRoleByVendor) {
      const u16 vendor = header.VendorId(i);
      currentDefault = (vendor == kVendorAmd || vendor == kVendorAmdAlt) ? DefaultDriverName : AltDriverName;
    }
    // A role-2 GPU has no default of its own, on purpose: it runs the default
    // last chosen in this pass for a lower GPU without a registry name (after
    // a role-1 GPU of another vendor, that vendor's driver), never a name
    // from the registry, and none when it comes first, so that its empty name
    // fails the load. Giving it the default driver would put a second GPU of
    // another vendor on the wrong driver.
    if (currentDefault) std::memcpy(DriverNames[i], currentDefault, std::strlen(currentDefault) + 1);
  }

  char systemDirectory[os::kSystemDirectorySize];
  const u32 length = os::SystemDirectory(systemDirectory, os::kSystemDirectorySize);
  if (length >= 1 && length < os::kSystemDirectorySize) LoadBlacklist(&Blacklist, blacklistName, systemDirectory);

  for (u32 i = 0; i < kMaxGpus; ++i) GpuXopRequired[i] = header.GpuXopRequired(i);
  return result;
}

}  // namespace umdmux
