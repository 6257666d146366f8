/*
 * Finds the process image path and takes the name after its last backslash in two forms: a wide
 * one for the identity record, joined by the file version, and an ANSI one cached in the blacklist
 * for pattern matching. Both are lower-cased. When no path can be had, the record stays as it was
 * and the cache keeps its former name.
 */
#include "policy/identity.h"

#include "platform/memory.h"
#include "platform/os.h"
#include "policy/blacklist.h"

namespace umdmux {
namespace {

constexpr u32 kFirstPathUnits = 256;
constexpr u32 kPathUnitsLimit = 4096;

u32 QueryImagePath(char* buffer, u32 size) { return os::GetImagePathA(buffer, size); }
u32 QueryImagePath(char16_t* buffer, u32 size) { return os::GetImagePathW(buffer, size); }

// The process image path in a growing buffer (256 to 2048 units); the last
// error alone tells whether it was cut. The caller frees the result.
template <typename Char>
Char* GetImagePath() {
  // Tries 256, 512, 1024 and 2048 units; the limit itself is not tried.
  for (u32 units = kFirstPathUnits; units < kPathUnitsLimit; units *= 2) {
    auto* buffer = static_cast<Char*>(mem::Alloc(units * sizeof(Char)));
    if (!buffer) return nullptr;
    // A stale ERROR_INSUFFICIENT_BUFFER must not lose a path that fitted.
    os::SetLastError(0);
    QueryImagePath(buffer, units - 1);
    if (os::GetLastError() != os::kErrorInsufficientBuffer) return buffer;
    mem::Free(buffer);
  }
  return nullptr;
}

// Null for a path without a backslash, an empty string for one that ends in it.
template <typename Char>
const Char* BaseName(const Char* path) {
  const Char* last = nullptr;
  for (const Char* p = path; *p; ++p)
    if (*p == Char('\\')) last = p;
  return last ? last + 1 : nullptr;
}

// "%d.%d.%d.%d" of four unsigned 16-bit parts; at most 23 units and a NUL.
void FormatVersion(char16_t* out, u32 versionMS, u32 versionLS) {
  const u32 parts[4] = {versionMS >> 16, versionMS & 0xFFFF, versionLS >> 16, versionLS & 0xFFFF};
  u32 n = 0;
  for (u32 i = 0; i < 4; ++i) {
    if (i) out[n++] = u'.';
    char16_t digits[5];
    u32 count = 0;
    u32 v = parts[i];
    // Digits come out lowest first and are copied back reversed; the do loop gives zero its one
    // digit. 0x000A0001 and 0x4A610003 become 10.1.19041.3.
    do {
      digits[count++] = static_cast<char16_t>(u'0' + v % 10);
      v /= 10;
    } while (v);
    while (count) out[n++] = digits[--count];
  }
  out[n] = 0;
}

// The eight units include the terminator, so a longer name such as dwm.exe2 differs in the last
// one.
constexpr char16_t kDwmName[8] = u"dwm.exe";

}  // namespace

void InitIdentity(AppIdentity* identity) {
  AppIdentityRecord& record = identity->Record;
  char16_t* path = GetImagePath<char16_t>();
  if (!path) return;

  if (const char16_t* base = BaseName(path)) {
    u32 n = 0;
    for (; base[n] && n < kExeNameUnits - 1; ++n) record.ExeName[n] = LowerAscii(base[n]);
    record.ExeName[n] = 0;
    bool dwm = true;
    for (u32 i = 0; i < 8; ++i) dwm = dwm && record.ExeName[i] == kDwmName[i];
    if (dwm) record.Flags |= kIdentityIsDwm;
  }

  if (u32 size = os::VersionInfoSize(path)) {
    mem::Buffer block(size);
    u32 ms = 0, ls = 0;
    if (block && os::ReadVersionInfo(path, size, block.get()) && os::QueryFixedFileVersion(block.get(), &ms, &ls))
      FormatVersion(record.FileVersion, ms, ls);
  }
  mem::Free(path);
}

// The path is queried on every call. The returned pointer belongs to the blacklist, and a later
// call may overwrite or free what it points at.
const char* GetExeNameA(AppBlacklist* blacklist) {
  char* path = GetImagePath<char>();
  if (!path) return blacklist->ExeNameBuf;
  char* base = const_cast<char*>(BaseName(path));
  if (base) {
    u64 n = std::strlen(base) + 1;
    if (blacklist->ExeNameCapacity < n) {
      mem::Free(blacklist->ExeNameBuf);
      blacklist->ExeNameBuf = static_cast<char*>(mem::Alloc(n));
      // Zero after a failed allocation, so the next call tries again.
      blacklist->ExeNameCapacity = blacklist->ExeNameBuf ? n : 0;
    }
    if (blacklist->ExeNameBuf) {
      for (char* p = base; *p; ++p) *p = LowerAscii(*p);
      std::memcpy(blacklist->ExeNameBuf, base, n);
    }
  }
  mem::Free(path);
  return blacklist->ExeNameBuf;
}

}  // namespace umdmux
