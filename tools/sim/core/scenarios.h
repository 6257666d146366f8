// The built-in scenarios: descriptions that need no file. Each is kept as
// the very JSON text that --write-example writes, so that it reads like a
// description of one's own and is read by the same reader.
#pragma once

#include <string>
#include <vector>

namespace umdmux {
namespace sim {

struct Builtin {
  const char* name;
  const char* text;
};

const std::vector<Builtin>& Builtins();
const Builtin* FindBuiltin(const std::string& name);
constexpr char kDefaultScenario[] = "hybrid-laptop";

}  // namespace sim
}  // namespace umdmux
