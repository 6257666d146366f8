#include "policy/wildcard.h"

namespace umdmux {

bool WildcardMatch(const char* pattern, const char* name) {
  if (!pattern || !name) return false;
  const char* p = pattern;
  const char* s = name;
  for (;;) {
    if (!*p && !*s) return true;
    if (*p == *s) {
      ++p;
      ++s;
      continue;
    }
    if (*p == '?' && *s) {
      ++p;
      ++s;
      continue;
    }
    if (*p != '*') return false;
    while (*p == '*') ++p;
    if (!*p) return true;
    // The byte after the stars is literal, '?' included, and its first
    // occurrence is final.
    const char c = *p;
    while (*s && *s != c) ++s;
    if (*s != c) return false;
  }
}

}  // namespace umdmux
