/*
 * Computes expected results from plain strings and bytes, for the fuzz bodies to hold against what
 * the proxy did. No function keeps state between calls, so they may run in any order. Patterns
 * leave BlacklistPatterns lower-cased, while WildcardMatch compares bytes exactly, so the name
 * must be lowered before the two are combined.
 */
#include "fuzz/reference.h"

#include <cstring>

namespace umdmux {
namespace reference {

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  return s;
}

bool WildcardMatch(const char* pattern, const char* name) {
  if (!pattern || !name) return false;
  const std::string p(pattern), s(name);
  std::size_t i = 0, j = 0;
  while (i < p.size()) {
    if (j < s.size() && p[i] == s[j]) {  // a '*' facing a '*' is a plain byte
      ++i, ++j;
    } else if (p[i] == '?' && j < s.size()) {
      ++i, ++j;
    } else if (p[i] == '*') {
      // No backtracking: "*ab" fails on "aab", because the star settles on the first 'a' and 'b'
      // then faces the second. A '?' after the star is sought as a literal question mark.
      const std::size_t literal = p.find_first_not_of('*', i);
      if (literal == std::string::npos) return true;
      const std::size_t hit = s.find(p[literal], j);
      if (hit == std::string::npos) return false;
      i = literal + 1;
      j = hit + 1;
    } else {
      return false;
    }
  }
  return j == s.size();
}

std::vector<std::string> BlacklistPatterns(const std::vector<u8>& file) {
  std::vector<std::string> out;
  std::string current;
  for (u8 b : file) {
    // Must precede strchr, which would also find the terminator of its set for a zero byte.
    if (b == 0) break;
    if (std::strchr(",;:\t\n\r", b)) {
      if (!current.empty()) out.push_back(Lower(current));
      current.clear();
    } else {
      current.push_back(static_cast<char>(b));
    }
  }
  if (!current.empty()) out.push_back(Lower(current));
  return out;
}

BlacklistPaths ComposeBlacklistPaths(const char* configuredName, const std::string& systemDirectory) {
  // 259 characters at most, leaving one byte for the NUL.
  auto fit = [](const std::string& path) { return path.size() < 260 ? path : std::string(); };
  BlacklistPaths out;
  out.fallback = fit(systemDirectory + "\\qorxclud.dat");
  const std::string name = configuredName ? configuredName : "";
  if (name.empty())
    out.primary = out.fallback;
  else if (name.find('\\') != std::string::npos)
    out.primary = fit(name);
  else
    out.primary = fit(systemDirectory + "\\" + name);
  return out;
}

MultiStringRead ReadMultiStringElement(bool present, u32 type, const std::vector<u8>& data, u32 capacity,
                                       u32 index) {
  const std::size_t room = 4 * std::size_t{capacity};
  // Refusing capacity 0 first also keeps room - 1 below from wrapping.
  if (capacity == 0 || !present || type != 7 || data.size() > room) return {false, ""};
  std::vector<u8> list(data);
  list.resize(room, 0);
  list[room - 1] = 0;  // the list always ends inside what was read
  std::vector<std::string> elements;
  std::size_t at = 0;
  // An empty string ends the list, so elements behind it are never counted.
  while (at < room && list[at]) {
    const std::string e(reinterpret_cast<const char*>(&list[at]));
    elements.push_back(e);
    at += e.size() + 1;
  }
  if (index >= elements.size()) return {false, ""};
  return {true, elements[index].substr(0, capacity - 1)};
}

u32 GpuInfoChecksum(const u8* block) {
  u32 covered = ReadU32(block, 0);
  if (covered > 608) covered = 608;
  u32 sum = 0;
  // A length that is no multiple of 4 loses its tail: 10 covers words 0 and 1. Word 3 still adds 0
  // ^ 3 = 3 when covered.
  for (u32 k = 0; k < covered / 4; ++k) {
    const u32 word = k == 3 ? 0 : ReadU32(block, 4 * k);
    sum += word ^ k;
  }
  return sum;
}

}  // namespace reference
}  // namespace umdmux
