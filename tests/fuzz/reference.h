// Test oracles: small, deliberately plain restatements of the proxy's rules
// for pattern matching, blacklist text, registry string lists, blacklist
// paths and the GpuInfoBlock checksum. Written from the rules, not from the
// product's code, so that a fuzz body can compare the two.
#pragma once

#include <string>
#include <vector>

#include "platform/types.h"

namespace umdmux {
namespace reference {

std::string Lower(std::string s);  // A-Z only, as the default C locale does

// The single forward pass: equal bytes first, then '?', then '*' seeking the
// first occurrence of the literal byte after the star run.
bool WildcardMatch(const char* pattern, const char* name);

// Patterns of a blacklist file: the text up to its first zero byte, cut at
// runs of ",;:\t\n\r", lower-cased, every one of them.
std::vector<std::string> BlacklistPatterns(const std::vector<u8>& file);

// The primary and fallback path of a blacklist; empty when the composed
// path does not fit in its 260-byte buffer.
struct BlacklistPaths {
  std::string primary, fallback;
};
BlacklistPaths ComposeBlacklistPaths(const char* configuredName, const std::string& systemDirectory);

// The registry value as ReadMultiStringElement must see it; stored is false
// when no element may be stored.
struct MultiStringRead {
  bool stored;
  std::string element;  // already cut to capacity - 1 characters
};
MultiStringRead ReadMultiStringElement(bool present, u32 type, const std::vector<u8>& data, u32 capacity,
                                       u32 index);

// Sum of (word k XOR k) over the covered words, the covered length bounded
// to the 608-byte block and the checksum word read as zero.
u32 GpuInfoChecksum(const u8* block);

}  // namespace reference
}  // namespace umdmux
