// The interface levels as the simulator words them: a Version with its
// name, how wide a level's tables are (umdmux's own table of levels, which
// holds the figures of the interface's description), and, from the values
// that crossed, why each side heard the level it did and what the runtime's
// function table came to hold.
#pragma once

#include <cstdint>
#include <string>

namespace umdmux {
namespace sim {

struct TableWidths {
  std::uint32_t deviceFuncs = 0;
  std::uint32_t deviceCallbacks = 0;
  std::uint32_t adapterCallbacks = 0;
};
TableWidths WidthsOf(std::uint32_t version);

// "0x2003 (Windows 7)"; "0x6001 (an unnamed level)".
std::string VersionText(std::uint32_t version);

// Why `who` heard `told` in its `field` ("Version", "DriverVersion"):
// `peer` ("the runtime") announced `own`, and `newest` is the newest level
// umdmux forwards in full.
std::string ToldWhy(const std::string& who, const std::string& field, std::uint32_t told, const std::string& peer,
                    std::uint32_t own, std::uint32_t newest);

// The runtime's function table once umdmux has filled it.
struct PublishedTable {
  std::uint32_t count = 0;           // entries that are not null
  std::uint32_t end = 0;             // one past the last of them; 0: none
  std::uint32_t runtimeVersion = 0;  // the runtime's own level, which its table is as wide as
  std::uint32_t toldVersion = 0;     // the DriverVersion the runtime was told
};
// The level whose table is the narrower of the runtime's own and that of
// the DriverVersion it was told: no entry beyond it belongs to both sides.
std::uint32_t PublishedLevel(const PublishedTable& t);
std::string PublishedWhy(const PublishedTable& t);

}  // namespace sim
}  // namespace umdmux
