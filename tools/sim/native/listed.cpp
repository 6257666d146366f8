/*
 * Gives a simulated host the file's bytes as its blacklist and the image name as its process, lets
 * umdmux load the list, then walks the kept patterns to find each one's offset, line and match.
 * PatternWarnings works on that verdict and needs the same bytes, because it follows the offsets
 * back into them. The simulated host is shared state, so Listed resets it and sets it up again
 * before each load.
 */
#include "native/listed.h"

#include <cstdio>
#include <vector>

#include "platform/host_machine.h"
#include "policy/blacklist.h"
#include "policy/identity.h"
#include "policy/wildcard.h"

namespace umdmux {
namespace sim {

namespace {
constexpr char kSystemDirectory[] = "C:\\Windows\\System32";
constexpr char kImageDirectory[] = "C:\\Program Files\\App\\";
}  // namespace

ListedVerdict Listed(const std::string& fileBytes, const std::string& imageName) {
  ListedVerdict v;
  // A file of exactly the limit already counts as too large.
  v.tooLarge = fileBytes.size() >= kBlacklistFileLimit;
  host::Reset();
  host::SetSystemDirectory(kSystemDirectory);
  host::SetFile(std::string(kSystemDirectory) + "\\" + kDefaultBlacklistFile,
                std::vector<u8>(fileBytes.begin(), fileBytes.end()));
  host::SetImagePath(kImageDirectory + imageName);
  AppBlacklist blacklist = {};
  LoadBlacklist(&blacklist, "", kSystemDirectory);
  v.listed = blacklist.Listed;
  v.patterns = blacklist.PatternCount;
  const char* name = GetExeNameA(&blacklist);
  for (u32 i = 0; i < blacklist.PatternCount; ++i) {
    // The patterns point into the loaded text, so the difference is the file offset. The verdict
    // gets copies of the text, as ClearBlacklist comes before the return.
    const std::size_t at = static_cast<std::size_t>(blacklist.Patterns[i] - blacklist.FileText);
    unsigned line = 1;
    for (std::size_t k = 0; k < at && k < fileBytes.size(); ++k) line += fileBytes[k] == '\n';
    const bool matches = WildcardMatch(blacklist.Patterns[i], name);
    v.kept.push_back({blacklist.Patterns[i], at, line, matches});
    // Zero means no match yet, so the first match in file order stays while later ones are only
    // marked in kept.
    if (matches && !v.pattern) {
      v.pattern = i + 1;
      v.text = blacklist.Patterns[i];
      v.line = line;
    }
  }
  ClearBlacklist(&blacklist);
  return v;
}

std::string Shown(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    const unsigned char u = static_cast<unsigned char>(c);
    // Through the unsigned copy a byte such as 0xEF prints as \xEF; a signed char would be widened
    // to a negative number and overrun the buffer.
    if (u < 0x20 || u >= 0x7F) {
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02X", u);
      out += code;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::vector<std::string> PatternWarnings(const std::string& fileBytes, const ListedVerdict& verdict) {
  std::vector<std::string> warnings;
  for (std::size_t i = 0; i < verdict.kept.size(); ++i) {
    const KeptPattern& p = verdict.kept[i];
    const std::string which = "pattern " + std::to_string(i + 1) + " " + Shown(p.text) + " (line " + std::to_string(p.line) + ")";
    // Where its line begins, and how the line begins.
    std::size_t lineStart = p.offset;
    while (lineStart > 0 && fileBytes[lineStart - 1] != '\n' && fileBytes[lineStart - 1] != '\r') --lineStart;
    std::size_t first = lineStart;
    while (first < fileBytes.size() && fileBytes[first] == ' ') ++first;
    const bool bom = p.offset == 0 && p.text.compare(0, 3, "\xEF\xBB\xBF") == 0;
    if (bom)
      warnings.push_back(which + ": a UTF-8 byte order mark is glued to its front, so it matches no image name");
    // Only a '#' that opens the line, after spaces at most, is taken for an intended comment.
    if (!p.text.empty() && p.text[0] == '#' && first == p.offset)
      warnings.push_back(which + ": a line that begins with '#' is no comment: umdmux takes it as a pattern");
    if (first < fileBytes.size() && fileBytes[first] == ';' && p.offset > first)
      warnings.push_back(which + ": its line begins with ';', which separates patterns and starts no comment");
    if (!p.text.empty() && p.text[0] == ' ')
      warnings.push_back(which + ": begins with a space, which belongs to the pattern");
    if (!p.text.empty() && p.text.back() == ' ')
      warnings.push_back(which + ": ends with a space, which belongs to the pattern");
    bool beyondAscii = false;
    // Starts behind the byte order mark, which has its own warning.
    for (std::size_t k = bom ? 3 : 0; k < p.text.size(); ++k) beyondAscii = beyondAscii || static_cast<unsigned char>(p.text[k]) >= 0x80;
    if (beyondAscii)
      warnings.push_back(which + ": holds bytes beyond ASCII, whose letters umdmux does not lower-case");
  }
  return warnings;
}

}  // namespace sim
}  // namespace umdmux
