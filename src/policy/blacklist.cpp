#include "policy/blacklist.h"

#include <cstring>

#include "platform/memory.h"
#include "platform/os.h"
#include "policy/identity.h"
#include "policy/wildcard.h"

namespace umdmux {
namespace {

// Joins the parts into out (kBlacklistPathSize bytes); false when the path
// does not fit, which counts as a file that cannot be opened.
bool ComposePath(char* out, const char* a, const char* b = "", const char* c = "") {
  const std::size_t la = std::strlen(a), lb = std::strlen(b), lc = std::strlen(c);
  // The extra 1 is the terminator: 259 characters fit, 260 do not.
  if (la + lb + lc + 1 > kBlacklistPathSize) return false;
  std::memcpy(out, a, la);
  std::memcpy(out + la, b, lb);
  std::memcpy(out + la + lb, c, lc + 1);
  return true;
}

os::FileHandle OpenIfComposed(bool composed, const char* path) {
  return composed ? os::OpenFileForRead(path) : nullptr;
}

// strchr also finds the terminator, so without the test of c the end of the text would count as a
// delimiter and the skipping loop would run past it.
bool IsDelimiter(char c) { return c && std::strchr(kBlacklistDelimiters, c); }

// The patterns of the text: runs of bytes other than the delimiters, up to
// the first zero byte.
u32 CountPatterns(const char* text) {
  u32 count = 0;
  for (const char* p = text;;) {
    while (IsDelimiter(*p)) ++p;
    if (!*p) return count;
    ++count;
    while (*p && !IsDelimiter(*p)) ++p;
  }
}

// Cuts the text into patterns in place, lower-casing each, up to capacity.
u32 CutPatterns(char* text, char** patterns, u32 capacity) {
  // "A.exe;;B*" gives "a.exe" and "b*": a run of delimiters yields no empty pattern.
  u32 count = 0;
  char* p = text;
  while (count < capacity) {
    while (IsDelimiter(*p)) ++p;
    if (!*p) break;
    patterns[count++] = p;
    while (*p && !IsDelimiter(*p)) {
      *p = LowerAscii(*p);
      ++p;
    }
    if (!*p) break;
    *p++ = 0;
  }
  return count;
}

void ReadPatterns(AppBlacklist* blacklist, os::FileHandle file) {
  u32 high = 0, size = 0;
  if (!os::GetFileSize(file, &high, &size) || high != 0 || size >= kBlacklistFileLimit) return;
  blacklist->FileText = static_cast<char*>(mem::Alloc(size + 1));
  if (!blacklist->FileText) return;
  u32 read = 0;
  if (!os::ReadFile(file, blacklist->FileText, size, &read)) return;
  // Counted first, so that every pattern of the file is kept, however short.
  const u32 capacity = CountPatterns(blacklist->FileText);
  if (capacity == 0) return;
  blacklist->Patterns = static_cast<char**>(mem::Alloc(std::size_t{capacity} * sizeof(char*)));
  if (!blacklist->Patterns) return;
  blacklist->PatternCount = CutPatterns(blacklist->FileText, blacklist->Patterns, capacity);
}

}  // namespace

void LoadBlacklist(AppBlacklist* blacklist, const char* configuredName, const char* systemDirectory) {
  char fallback[kBlacklistPathSize];
  char primary[kBlacklistPathSize];
  const bool fallbackComposed = ComposePath(fallback, systemDirectory, "\\", kDefaultBlacklistFile);
  bool primaryComposed;
  if (!configuredName || !*configuredName)
    primaryComposed = ComposePath(primary, systemDirectory, "\\", kDefaultBlacklistFile);
  else if (std::strchr(configuredName, '\\'))
    primaryComposed = ComposePath(primary, configuredName);
  else
    primaryComposed = ComposePath(primary, systemDirectory, "\\", configuredName);

  os::FileHandle file = OpenIfComposed(primaryComposed, primary);
  if (!file) file = OpenIfComposed(fallbackComposed, fallback);
  if (!file) return;
  ReadPatterns(blacklist, file);
  os::CloseFile(file);

  const char* name = GetExeNameA(blacklist);
  if (!blacklist->Patterns) return;
  for (u32 i = 0; i < blacklist->PatternCount; ++i) {
    // A null name matches nothing, so a process whose name is unknown does not become listed.
    if (WildcardMatch(blacklist->Patterns[i], name)) {
      blacklist->Listed = true;
      return;
    }
  }
}

// Listed keeps its value here; the zero capacity makes the next GetExeNameA allocate afresh.
void ClearBlacklist(AppBlacklist* blacklist) {
  mem::Free(blacklist->Patterns);
  mem::Free(blacklist->FileText);
  mem::Free(blacklist->ExeNameBuf);
  blacklist->Patterns = nullptr;
  blacklist->FileText = nullptr;
  blacklist->ExeNameBuf = nullptr;
  blacklist->ExeNameCapacity = 0;
  blacklist->PatternCount = 0;
}

}  // namespace umdmux
