#include "core/cli.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/scenarios.h"
#include "core/timeline.h"

namespace umdmux {
namespace sim {

std::string Usage() {
  return "usage: umdmux-sim [--json] [--svg FILE] [NAME | DESCRIPTION.json]\n"
         "       umdmux-sim --list | --write-example NAME | --help | --version\n"
         "       umdmux-sim decode [--as escape|trailer|reply] HEX|@FILE\n"
         "       umdmux-sim listed [--patterns] BLACKLIST-FILE IMAGE-NAME\n";
}

std::string VersionText() {
  return "umdmux-sim, JSON Lines format " + std::to_string(kJsonFormat) + "\n";
}

std::string ParseOptions(const std::vector<std::string>& args, Options* out) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--json") {
      out->json = true;
    } else if (a == "--svg" || a == "--write-example") {
      if (i + 1 >= args.size()) return a + " needs an argument";
      (a == "--svg" ? out->svg : out->writeExample) = args[++i];
    } else if (a == "--list") {
      out->list = true;
    } else if (a == "--help" || a == "-h") {
      out->help = true;
    } else if (a == "--version") {
      out->version = true;
    } else if (a == "--as-image") {
      out->asImage = true;
    } else if (a == "--serve") {
      out->serve = true;
    } else if (a == "--home" && i + 1 < args.size()) {
      out->home = args[++i];
    } else if (a == "--process" && i + 1 < args.size()) {
      out->process = static_cast<unsigned>(std::strtoul(args[++i].c_str(), nullptr, 10));
    } else if (!a.empty() && a[0] == '-') {
      return "unknown option " + a;
    } else if (out->target.empty()) {
      out->target = a;
    } else {
      return "more than one scenario: " + out->target + " and " + a;
    }
  }
  if (!out->writeExample.empty() && !FindBuiltin(out->writeExample))
    return "no built-in scenario " + out->writeExample + " (--list names them)";
  return std::string();
}

std::string LoadDescription(const Options& options, Description* out) {
  const std::string target = options.target.empty() ? kDefaultScenario : options.target;
  // Built-in names come first, so a file of the same name is reached only through a path such as
  // ./NAME.
  if (const Builtin* b = FindBuiltin(target)) return ReadDescription(b->text, b->name, out);
  std::ifstream file(target, std::ios::binary);
  if (!file) return target + ": neither a built-in scenario (--list names them) nor a readable file";
  std::ostringstream text;
  text << file.rdbuf();
  return ReadDescription(text.str(), target, out);
}

std::string ListText() {
  std::string out;
  for (const Builtin& b : Builtins()) {
    Description d;
    ReadDescription(b.text, b.name, &d);
    // One side is made a std::string so that the characters are compared, not two pointers.
    out += std::string(b.name) + (b.name == std::string(kDefaultScenario) ? " (default)" : "") + ": " + d.summary + "\n";
  }
  return out;
}

bool PrepareRun(const std::vector<std::string>& args, Options* options, Description* out, int* exitCode) {
  const std::string bad = ParseOptions(args, options);
  if (!bad.empty()) {
    std::fprintf(stderr, "umdmux-sim: %s\n%s", bad.c_str(), Usage().c_str());
    *exitCode = kExitBadInput;
    return false;
  }
  if (options->help || options->version) {
    std::fputs((options->help ? Usage() : VersionText()).c_str(), stdout);
    *exitCode = kExitYes;
    return false;
  }
  if (options->list) {
    std::fputs(ListText().c_str(), stdout);
    *exitCode = kExitYes;
    return false;
  }
  if (!options->writeExample.empty()) {
    std::fputs(FindBuiltin(options->writeExample)->text, stdout);
    *exitCode = kExitYes;
    return false;
  }
  const std::string error = LoadDescription(*options, out);
  if (!error.empty()) {
    std::fprintf(stderr, "%s\n", error.c_str());
    *exitCode = kExitBadInput;
    return false;
  }
  return true;
}

}  // namespace sim
}  // namespace umdmux
