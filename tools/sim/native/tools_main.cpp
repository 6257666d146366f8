// umdmux-sim on the build machine: the tools that need no Wine (decode,
// listed) and the built-in scenarios as text (--list, --write-example). A
// scenario itself runs under Wine, through scripts/sim.sh.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/cli.h"
#include "core/decode.h"
#include "core/description.h"
#include "core/hex.h"
#include "native/listed.h"

namespace umdmux {
namespace sim {
namespace {

// A regular file only: a directory opens as a stream too, and reads as nothing.
bool ReadFile(const std::string& path, std::string* bytes) {
  // With an error code passed in, a missing path gives false instead of throwing.
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return false;
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::ostringstream text;
  // An empty file puts nothing into the string stream, and the function still succeeds with no
  // bytes; callers that need some must check for that.
  text << file.rdbuf();
  *bytes = text.str();
  return true;
}

constexpr char kDecodeUsage[] = "usage: umdmux-sim decode [--as escape|trailer|reply] HEX|@FILE\n";
constexpr char kListedUsage[] =
    "usage: umdmux-sim listed BLACKLIST-FILE IMAGE-NAME\n"
    "       umdmux-sim listed --patterns BLACKLIST-FILE [IMAGE-NAME]\n";

int Decode(const std::vector<std::string>& args) {
  std::string as;
  std::vector<std::string> rest;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // A repeated --as replaces the earlier one. An --as in last place has no value, so it lands in
    // rest and is then refused, either by the count or as text that is not hex.
    if (args[i] == "--as" && i + 1 < args.size()) {
      as = args[++i];
    } else {
      rest.push_back(args[i]);
    }
  }
  if (rest.size() != 1 || rest[0].empty() || (!as.empty() && as != "escape" && as != "trailer" && as != "reply")) {
    std::fprintf(stderr, "%s", kDecodeUsage);
    return kExitBadInput;
  }
  std::vector<std::uint8_t> bytes;
  if (rest[0][0] == '@') {
    std::string raw;
    if (!ReadFile(rest[0].substr(1), &raw)) {
      std::fprintf(stderr, "umdmux-sim: cannot read %s\n", rest[0].c_str() + 1);
      return kExitBadInput;
    }
    // The file's bytes are taken raw, not as hex text.
    bytes.assign(raw.begin(), raw.end());
  } else if (!ParseHex(rest[0], &bytes)) {
    std::fprintf(stderr, "umdmux-sim: %s is not hex text (pairs of digits)\n", rest[0].c_str());
    return kExitBadInput;
  }
  // An empty @FILE reads without error and ends here, so the decoders below get at least one byte.
  if (bytes.empty()) {
    std::fprintf(stderr, "umdmux-sim: decode: no bytes to decode\n%s", kDecodeUsage);
    return kExitBadInput;
  }
  // The check above left only the three names or nothing, so the last branch means that no format
  // was given and DecodeAny has to find it.
  const Decoded d = as == "escape"    ? DecodeEscape(bytes.data(), bytes.size())
                    : as == "trailer" ? DecodeTrailer(bytes.data(), bytes.size())
                    : as == "reply"   ? DecodeAdapterInfo(bytes.data(), bytes.size())
                                      : DecodeAny(bytes.data(), bytes.size());
  std::printf("%s, %zu bytes\n", d.what.c_str(), bytes.size());
  for (const DecodedField& f : d.fields) std::printf("  %s: %s\n", f.name.c_str(), f.text.c_str());
  for (const std::string& p : d.problems) std::printf("malformed: %s\n", p.c_str());
  if (d.WellFormed()) std::printf("well-formed\n");
  // The exit code tells a malformed message (kExitNo) from a command that could not be carried out
  // (kExitBadInput), so a script need not read the text.
  return d.WellFormed() ? kExitYes : kExitNo;
}

// Takes its arguments by value because it removes the flag, after which the file is at index 0
// with or without --patterns.
int ListedCommand(std::vector<std::string> args) {
  const bool patterns = !args.empty() && args[0] == "--patterns";
  if (patterns) args.erase(args.begin());
  // The image name may be left out only with --patterns, where listing the patterns is an answer
  // in itself.
  if (args.size() != 2 && !(patterns && args.size() == 1)) {
    std::fprintf(stderr, "%s", kListedUsage);
    return kExitBadInput;
  }
  std::string bytes;
  if (!ReadFile(args[0], &bytes)) {
    std::fprintf(stderr, "umdmux-sim: cannot read %s: not a readable file\n", args[0].c_str());
    return kExitBadInput;
  }
  const std::string image = args.size() == 2 ? args[1] : std::string();
  const ListedVerdict v = Listed(bytes, image);
  // Comes before the pattern output, since an empty list here would otherwise look like a file
  // without patterns.
  if (v.tooLarge) {
    std::printf("not listed: the file has 102400 bytes or more, and umdmux does not read it\n");
    return kExitNo;
  }
  if (patterns) {
    std::printf("umdmux keeps %u pattern(s) of %s, in this order:\n", v.patterns, args[0].c_str());
    for (std::size_t i = 0; i < v.kept.size(); ++i)
      std::printf("  %zu (line %u): %s%s\n", i + 1, v.kept[i].line, Shown(v.kept[i].text).c_str(),
                  !image.empty() && v.kept[i].matches ? " matches" : "");
    for (const std::string& w : PatternWarnings(bytes, v)) std::printf("warning: %s\n", w.c_str());
    // Without an image there is no verdict to give, so printing the patterns counts as success
    // even when there were warnings.
    if (image.empty()) return kExitYes;
  }
  if (v.listed) {
    std::string more;
    // The first match is numbered from 1 and kept is indexed from 0, so the same number already
    // points one past it: after a match of pattern 2 the search goes on at kept[2], the third.
    for (std::size_t i = v.pattern; i < v.kept.size(); ++i)
      if (v.kept[i].matches) more += (more.empty() ? "" : ", ") + std::to_string(i + 1);
    // The joined text is a temporary that lives until the end of this statement, long enough for
    // printf to read it.
    std::printf("listed: pattern %u \"%s\" on line %u%s; umdmux keeps %u pattern(s)\n", v.pattern, v.text.c_str(), v.line,
                more.empty() ? "" : (", and also pattern(s) " + more).c_str(), v.patterns);
    return kExitYes;
  }
  std::printf("not listed: none of the %u pattern(s) umdmux keeps matches\n", v.patterns);
  return kExitNo;
}

int Main(const std::vector<std::string>& args) {
  // The command word is dropped, so each command sees its own arguments from index 0.
  if (!args.empty() && args[0] == "decode") return Decode({args.begin() + 1, args.end()});
  if (!args.empty() && args[0] == "listed") return ListedCommand({args.begin() + 1, args.end()});
  // A description is checked here as well, so that a bad one is named
  // before Wine starts; running it needs the Windows build.
  Options options;
  Description d;
  // When PrepareRun returns false, this holds the exit code to end with.
  int refused = kExitYes;
  if (!PrepareRun(args, &options, &d, &refused)) return refused;
  std::printf("%s: a well-formed description of %zu step(s); run it with scripts/sim.sh\n", d.name.c_str(),
              d.steps.size());
  return kExitYes;
}

}  // namespace
}  // namespace sim
}  // namespace umdmux

int main(int argc, char** argv) { return umdmux::sim::Main(std::vector<std::string>(argv + 1, argv + argc)); }
