// A blacklist file's bytes and the process image name through LoadBlacklist,
// and WildcardMatch against the reference matcher.
//
// Input: control byte (bits 0-1 configured name: null, empty, "list.txt" or
// one from the input; bit 2 a long system directory; bits 3-4 where the file
// lies: nowhere, at the primary path, at the fallback, at both; bit 5 its
// size cannot be read; bit 6 it cannot be read; bit 7 one allocation fails),
// system-directory length, allocation number, the size the file system
// reports (below), image base name (u8 length), configured name (u16
// length), a pattern and a name for the matcher (u8 lengths each), then the
// file's bytes.
//
// The reported size: 1 is 102,399 bytes, the largest file read; 2 is 102,400,
// the smallest not read; 3 is 4 GiB more than the file's bytes, whose high
// word alone keeps the file unread; any other value, the file's own size. A
// read delivers the file's bytes, the rest of a larger reported size stays
// zero: the limits are met without 100 KB of bytes in every input.
#include <algorithm>
#include <cstring>
#include <set>

#include "fuzz/fuzz_support.h"
#include "fuzz/reference.h"
#include "fuzz_targets.h"
#include "policy/blacklist.h"
#include "policy/wildcard.h"

namespace umdmux {
namespace fuzz_blacklist {
namespace {

constexpr std::size_t kMaxSystemDirectory = 246;
constexpr std::size_t kMaxConfiguredName = 400;

std::string Text(std::vector<u8> bytes, bool dropNul) {
  std::string s(bytes.begin(), bytes.end());
  if (dropNul) s.erase(std::remove(s.begin(), s.end(), '\0'), s.end());
  return s;
}

bool IsDelimiter(char c) { return c && std::strchr(",;:\t\n\r", c); }

void CheckMatcher(fuzz::Verdict& v, const char* pattern, const char* name) {
  v.Check(WildcardMatch(pattern, name) == reference::WildcardMatch(pattern, name),
          [&] { return "WildcardMatch('" + std::string(pattern) + "', '" + name + "') differs from the reference"; });
}

}  // namespace

std::string RunOne(const uint8_t* data, std::size_t size) {
  fuzz::ByteReader in(data, size);
  fuzz::Verdict v;
  const u8 control = in.U8();
  const u32 nameMode = control & 3;
  const bool longSystemDir = control & 4;
  const bool atPrimary = control & 8;
  const bool atFallback = control & 16;
  const bool sizeFails = control & 32;
  const bool readFails = control & 64;
  const bool allocationFails = control & 128;
  const std::size_t systemDirLength = 1 + in.U8() % kMaxSystemDirectory;
  const u32 failingAllocation = 1 + in.U8() % 4;
  const u8 sizeMode = in.U8();
  const std::string imageName = Text(in.Bytes(in.U8()), true);
  const std::string fuzzedName = Text(in.Bytes(in.U16() % kMaxConfiguredName), true);
  const std::string probePattern = Text(in.Bytes(in.U8()), false);
  const std::string probeName = Text(in.Bytes(in.U8()), false);
  const std::vector<u8> file = in.Rest();
  u64 reported = file.size();
  if (sizeMode == 1) reported = kBlacklistFileLimit - 1;
  if (sizeMode == 2) reported = kBlacklistFileLimit;
  if (sizeMode == 3) reported += u64{1} << 32;
  // What a read of the reported size delivers into the text.
  const std::vector<u8> text(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(std::min<u64>(file.size(), reported)));

  // The matcher on raw bytes; a zero byte ends either string.
  CheckMatcher(v, probePattern.c_str(), probeName.c_str());
  CheckMatcher(v, probeName.c_str(), probePattern.c_str());
  v.Check(!WildcardMatch(nullptr, probeName.c_str()) && !WildcardMatch(probePattern.c_str(), nullptr),
          "a null string matched");

  std::string systemDir = fuzz::kSystemDir;
  if (longSystemDir) {
    systemDir = "C:\\" + std::string(kMaxSystemDirectory, 'd');
    systemDir.resize(systemDirLength);
  }
  const char* configured = nameMode == 0   ? nullptr
                           : nameMode == 1 ? ""
                           : nameMode == 2 ? "list.txt"
                                           : fuzzedName.c_str();
  const reference::BlacklistPaths paths = reference::ComposeBlacklistPaths(configured, systemDir);

  host::Reset();
  host::SetImagePath("C:\\Apps\\" + imageName);
  std::set<std::string> placed;  // ASCII case folded, as the file system sees paths
  auto place = [&](const std::string& path) {
    placed.insert(reference::Lower(path));
    host::SetFile(path, file);
    if (reported != file.size()) host::SetFileReportedSize(path, reported);
    if (sizeFails) host::SetFileSizeFails(path);
    if (readFails) host::SetFileReadFails(path);
  };
  if (atPrimary) {
    // A path too long for its buffer is placed both whole and cut to the
    // buffer, so that neither must be opened.
    std::string whole = configured && *configured ? configured : "";
    if (!whole.empty() && whole.find('\\') == std::string::npos) whole = systemDir + "\\" + whole;
    if (paths.primary.empty() && !whole.empty()) {
      place(whole);
      place(whole.substr(0, 259));
    } else if (!paths.primary.empty()) {
      place(paths.primary);
    }
  }
  if (atFallback && !paths.fallback.empty()) place(paths.fallback);

  // Which path opens: the first one composed that holds a file.
  auto exists = [&](const std::string& path) { return placed.count(reference::Lower(path)) != 0; };
  std::vector<std::string> attempts;
  bool opened = false;
  for (const std::string* path : {&paths.primary, &paths.fallback}) {
    if (opened || path->empty()) continue;
    attempts.push_back(*path);
    opened = exists(*path);
  }

  AppBlacklist blacklist = {};
  if (allocationFails) host::FailAllocation(failingAllocation);
  LoadBlacklist(&blacklist, configured, systemDir.c_str());
  host::FailAllocation(0);

  v.Check(host::OpenAttempts() == attempts, "the paths tried are not the ones composed");
  const std::string expectedName = reference::Lower(imageName.substr(imageName.rfind('\\') + 1));
  if (!opened) {
    v.Check(!blacklist.FileText && !blacklist.Patterns && !blacklist.ExeNameBuf && blacklist.PatternCount == 0 &&
                !blacklist.Listed,
            "state changed although no file opened");
  } else {
    const bool readable = !sizeFails && !readFails && reported < kBlacklistFileLimit;
    const std::vector<std::string> patterns =
        readable ? reference::BlacklistPatterns(text) : std::vector<std::string>();
    std::vector<std::string> stored;
    for (u32 i = 0; blacklist.Patterns && i < blacklist.PatternCount; ++i) {
      const char* p = blacklist.Patterns[i];
      const bool inside = blacklist.FileText && p >= blacklist.FileText && p < blacklist.FileText + text.size();
      if (!v.Check(inside, "a pattern outside the file text")) break;
      const std::string s = fuzz::BoundedString(p, blacklist.FileText + text.size() - p);
      v.Check(!s.empty(), "an empty pattern");
      v.Check(reference::Lower(s) == s, [&] { return "a pattern not lower-cased: " + s; });
      v.Check(std::none_of(s.begin(), s.end(), IsDelimiter), [&] { return "a pattern with a delimiter: " + s; });
      stored.push_back(s);
    }
    v.Check(stored == patterns || (allocationFails && stored.empty()), "the patterns are not the file's");

    const char* name = blacklist.ExeNameBuf;
    v.Check((name && name == expectedName) || (allocationFails && !name), "the image name is not the process's");
    bool matches = false;
    for (const std::string& s : stored) {
      matches = matches || reference::WildcardMatch(s.c_str(), name);
      if (name) CheckMatcher(v, s.c_str(), name);
    }
    v.Check(blacklist.Listed == matches, [&] {
      return blacklist.Listed ? "listed, but no pattern matches the name"
                              : "not listed, although a pattern matches the name";
    });
  }

  ClearBlacklist(&blacklist);
  v.Check(!blacklist.FileText && !blacklist.Patterns && !blacklist.ExeNameBuf && blacklist.PatternCount == 0 &&
              blacklist.ExeNameCapacity == 0,
          "ClearBlacklist left a field set");
  v.CheckHostClean("after ClearBlacklist");
  return v.Result();
}

}  // namespace fuzz_blacklist
}  // namespace umdmux
