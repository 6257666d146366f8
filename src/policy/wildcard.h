#pragma once

namespace umdmux {

// One forward pass without backtracking: '*' runs to the first occurrence of
// the byte after it, '?' is one byte. False when either string is null.
bool WildcardMatch(const char* pattern, const char* name);

}  // namespace umdmux
