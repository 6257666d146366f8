/*
 * Puts into words the levels that crossed between runtime and driver. The values passed in are
 * held against the smaller-of rule, and a mismatch changes the sentence instead of raising an
 * error; widths come from LevelOf, names from RuntimeNameOf.
 */
#include "core/levels.h"

#include <algorithm>

#include "core/description.h"
#include "core/hex.h"
#include "platform/ddi_levels.h"

namespace umdmux {
namespace sim {

TableWidths WidthsOf(std::uint32_t version) {
  const InterfaceLevel& level = LevelOf(version);
  return {level.deviceFuncs, level.deviceCallbacks, level.adapterCallbacks};
}

std::string VersionText(std::uint32_t version) { return HexNumber(version) + " (" + RuntimeNameOf(version) + ")"; }

std::string ToldWhy(const std::string& who, const std::string& field, std::uint32_t told, const std::string& peer,
                    std::uint32_t own, std::uint32_t newest) {
  const std::string heard = who + " was told " + field + " " + VersionText(told);
  const std::string rule = peer + "'s " + field + " and " + VersionText(newest) + ", the newest level umdmux forwards in full";
  // With own 0x2003 and newest 0x10000, told 0x2003 fits and is the peer's own; with own 0xC001,
  // told 0x2003 does not fit.
  if (told != std::min(own, newest)) return heard + ", not the smaller of " + rule;
  return heard + (told == own ? ", " + peer + "'s own" : ", not " + peer + "'s " + VersionText(own)) +
         ": the smaller of " + rule;
}

// The smaller Version gives the narrower table only while widths never shrink as the Version
// rises.
std::uint32_t PublishedLevel(const PublishedTable& t) { return std::min(t.runtimeVersion, t.toldVersion); }

std::string PublishedWhy(const PublishedTable& t) {
  const std::uint32_t own = WidthsOf(t.runtimeVersion).deviceFuncs, told = WidthsOf(t.toldVersion).deviceFuncs;
  const std::uint32_t bound = WidthsOf(PublishedLevel(t)).deviceFuncs;
  const std::string narrower = "the narrower of its own table, " + std::to_string(own) + " entries at Version " +
                               VersionText(t.runtimeVersion) + ", and the " + std::to_string(told) +
                               " entries at DriverVersion " + VersionText(t.toldVersion) +
                               ", which it was told of the driver";
  const std::string holds = "the runtime's table holds " + std::to_string(t.count) + " of umdmux's forwarding entries";
  // end is one past the last filled slot, so end == bound still fits. An empty table has end 0 and
  // returns here, which keeps end - 1 below from wrapping.
  if (t.end <= bound) return holds + ", none beyond the first " + std::to_string(bound) + ": " + narrower;
  return holds + ", up to slot " + std::to_string(t.end - 1) + ": beyond the first " + std::to_string(bound) + ", " +
         narrower;
}

}  // namespace sim
}  // namespace umdmux
