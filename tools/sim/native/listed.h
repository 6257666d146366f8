// Whether umdmux lists an image, and by which pattern: the product's own
// blacklist reader and matcher, run on the host simulation with the file's
// bytes as the blacklist in the system directory and the name as the
// process's image.
#pragma once

#include <string>

namespace umdmux {
namespace sim {

struct ListedVerdict {
  bool listed = false;
  unsigned pattern = 0;  // 1-based, in file order
  unsigned line = 0;     // of the file
  std::string text;      // the pattern as umdmux keeps it: lower case
  unsigned patterns = 0;  // how many umdmux kept
  bool tooLarge = false;  // umdmux does not read the file at all
};

ListedVerdict Listed(const std::string& fileBytes, const std::string& imageName);

}  // namespace sim
}  // namespace umdmux
