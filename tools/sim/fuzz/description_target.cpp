/*
 * Feeds raw bytes to ReadDescription and returns the first broken promise as text, or nothing: a
 * refused input is judged by the form and line number of its message, an accepted one by the
 * ranges of its fields.
 */
#include <cstring>

#include "core/description.h"
#include "fuzz/targets.h"

namespace umdmux {
namespace sim {
namespace fuzz_description {

// Any text is either a description that keeps every stated limit, or one
// message "fuzz.json:LINE: ..." with a line inside the text.
std::string RunOne(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Description d;
  const std::string error = ReadDescription(text, "fuzz.json", &d);
  if (!error.empty()) {
    const std::string prefix = "fuzz.json:";
    if (error.compare(0, prefix.size(), prefix) != 0) return "message without the source: " + error;
    std::size_t digits = prefix.size();
    while (digits < error.size() && error[digits] >= '0' && error[digits] <= '9') ++digits;
    if (digits == prefix.size() || digits >= error.size() || error[digits] != ':')
      return "message without a line: " + error;
    const long line = std::strtol(error.c_str() + prefix.size(), nullptr, 10);
    // Newlines plus one: empty text has 1 line and "a\n" has 2, so a message about the very end
    // may name the line after the last newline.
    long lines = 1;
    for (char c : text) lines += c == '\n';
    if (line < 1 || line > lines) return "line " + std::to_string(line) + " outside the text: " + error;
    return std::string();
  }
  if (d.gpus.empty() || d.gpus.size() > kMaxDescribedGpus) return "a GPU count outside 1 to 8 was accepted";
  if (d.topologyMode > kMaxTopologyMode) return "a topology mode above 4 was accepted";
  for (std::size_t i = 0; i < d.gpus.size(); ++i) {
    // Index must equal position, which rules out gaps and duplicates as well as disorder.
    if (d.gpus[i].index != i) return "a GPU out of index order was accepted";
    if (d.gpus[i].role > kMaxRole) return "a role above 2 was accepted";
    if (d.gpus[i].vendor > 0xFFFF) return "a vendor id above 0xFFFF was accepted";
  }
  for (const Step& s : d.steps)
    if (s.gpu >= kMaxDescribedGpus) return "a step's GPU above 7 was accepted";
  return std::string();
}

}  // namespace fuzz_description
}  // namespace sim
}  // namespace umdmux
