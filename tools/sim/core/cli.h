// The command line that both builds of umdmux-sim share, and the reading of
// the description it names: a built-in scenario or a file.
#pragma once

#include <string>
#include <vector>

#include "core/description.h"

namespace umdmux {
namespace sim {

// Exit codes: 0 every expectation held (decode: well-formed; listed: listed),
// 1 the opposite, 2 bad input, with nothing run.
constexpr int kExitYes = 0;
constexpr int kExitNo = 1;
constexpr int kExitBadInput = 2;

struct Options {
  bool json = false;
  std::string svg;
  bool list = false;
  bool help = false;
  bool version = false;
  std::string writeExample;
  bool asImage = false;  // this process is the copy under the described image name
  std::string home;      // of a copy: the folder of the simulator and its DLLs
  unsigned process = 0;  // of several: which one this copy is, from 1
  bool serve = false;    // of several: run the steps it is told, and hand back what crossed
  std::string target;    // a built-in name or a description file; empty: the default
};

// Empty on success, else what is wrong with the arguments.
std::string ParseOptions(const std::vector<std::string>& args, Options* out);
// The description the options name; empty on success, else the message.
std::string LoadDescription(const Options& options, Description* out);
std::string Usage();
std::string VersionText();
// --list: one line per built-in scenario, its name and summary.
std::string ListText();

// What both builds do with their arguments before a description runs: a bad
// argument or description is reported, --list and --write-example are
// answered. True when the description in *out is to run; otherwise *exitCode
// is the program's exit code.
bool PrepareRun(const std::vector<std::string>& args, Options* options, Description* out, int* exitCode);

}  // namespace sim
}  // namespace umdmux
