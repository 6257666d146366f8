/*
 * Sets up a simulated machine with one blacklist file and one process image, lets LoadBlacklist
 * decide, then repeats the match to find which pattern was the first to hit. The machine must be
 * complete before LoadBlacklist runs.
 */
#include "native/listed.h"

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
  if (blacklist.Listed) {
    const char* name = GetExeNameA(&blacklist);
    for (u32 i = 0; i < blacklist.PatternCount; ++i) {
      if (!WildcardMatch(blacklist.Patterns[i], name)) continue;
      const std::size_t at = static_cast<std::size_t>(blacklist.Patterns[i] - blacklist.FileText);
      v.pattern = i + 1;
      v.text = blacklist.Patterns[i];
      v.line = 1;
      for (std::size_t k = 0; k < at && k < fileBytes.size(); ++k) v.line += fileBytes[k] == '\n';
      break;
    }
  }
  // Comes last, since name and the patterns are read from the blacklist until here; v.text holds
  // its own copy.
  ClearBlacklist(&blacklist);
  return v;
}

}  // namespace sim
}  // namespace umdmux
