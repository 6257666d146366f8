// The application blacklist: patterns over the process image's base name,
// read once from a plain-text file when the adapter is opened.
#pragma once

#include "platform/types.h"

namespace umdmux {

constexpr char kDefaultBlacklistFile[] = "qorxclud.dat";
constexpr u32 kBlacklistPathSize = 260;     // terminator included
constexpr u32 kBlacklistFileLimit = 102400;  // files this large are not read
constexpr char kBlacklistDelimiters[] = ",;:\t\n\r";

struct AppBlacklist {
  bool Listed;
  char* ExeNameBuf;  // name cache of GetExeNameA
  u64 ExeNameCapacity;
  char* FileText;
  char** Patterns;  // every pattern of the file, in file order
  u32 PatternCount;
};

// Reads the file named by configuredName (null or empty: the default file in
// the system directory; with a '\': as given; else: in the system directory),
// falling back to the default file, and matches the process image name.
void LoadBlacklist(AppBlacklist* blacklist, const char* configuredName, const char* systemDirectory);
void ClearBlacklist(AppBlacklist* blacklist);

}  // namespace umdmux
