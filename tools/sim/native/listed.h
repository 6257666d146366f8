// Whether umdmux lists an image, and by which patterns: the product's own
// blacklist reader and matcher, run on the host simulation with the file's
// bytes as the blacklist in the system directory and the name as the
// process's image.
#pragma once

#include <string>
#include <vector>

namespace umdmux {
namespace sim {

struct KeptPattern {
  std::string text;    // as umdmux keeps it: lower case
  std::size_t offset;  // of its first byte in the file
  unsigned line;       // of the file, from 1
  bool matches;        // the image name matches it
};

struct ListedVerdict {
  bool listed = false;
  unsigned pattern = 0;  // the first that matches, 1-based, in file order
  unsigned line = 0;     // of the file
  std::string text;      // that pattern as umdmux keeps it
  unsigned patterns = 0;  // how many umdmux kept
  bool tooLarge = false;  // umdmux does not read the file at all
  std::vector<KeptPattern> kept;
};

ListedVerdict Listed(const std::string& fileBytes, const std::string& imageName);

// A pattern quoted on one line: control bytes and bytes beyond ASCII as \xNN.
std::string Shown(const std::string& pattern);

// Where a kept pattern likely does not mean what the file's author meant:
// one line per doubt, naming the pattern by its number.
std::vector<std::string> PatternWarnings(const std::string& fileBytes, const ListedVerdict& verdict);

}  // namespace sim
}  // namespace umdmux
