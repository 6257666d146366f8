// The levels as the simulator's runtime plays them and as its explanations
// word them: the widths of each level's tables, written here from the
// interface's description, and the explanations of what crossed, also where
// what crossed is not what umdmux should have told.
#include <gtest/gtest.h>

#include "core/levels.h"

namespace umdmux {
namespace sim {
namespace {

// Three tables of cases drive the tests: one pins the widths that WidthsOf gives for each listed
// level, the others the sentences built by ToldWhy and PublishedWhy, along with the level
// PublishedLevel picks. The sentences are compared whole, so a changed word, level name or width
// shows up as a failure. The tables depend on each other: widths such as 121 for 0x2003 and 143
// for 0xC001 appear again inside the published sentences, so a change to one must be carried to
// the other.
struct WidthRow {
  std::uint32_t version, deviceFuncs, deviceCallbacks, adapterCallbacks;
};
// Rows rise by version, and no width ever shrinks from one row to the next, though neighbours may
// be equal, as 0x7000 and 0x9000 are.
constexpr WidthRow kWidths[] = {
    {0x000C, 99, 22, 2},  {0x2003, 121, 22, 2}, {0x3004, 131, 28, 2},  {0x4002, 140, 29, 2},
    {0x5002, 141, 50, 2}, {0x6000, 141, 52, 2}, {0x6001, 143, 54, 2},  {0x7000, 143, 62, 2},
    {0x9000, 143, 62, 2}, {0x9001, 143, 63, 3}, {0xA001, 143, 64, 3},  {0xB003, 143, 65, 3},
    {0xC001, 143, 65, 3}, {0x10000, 143, 65, 3}, {0x11000, 143, 65, 3}, {0x20000, 143, 65, 3},
};

TEST(Levels, EachRuntimeLevelsTablesAreAsWideAsTheInterfaceSays) {
  for (const WidthRow& row : kWidths) {
    const TableWidths w = WidthsOf(row.version);
    // std::hex makes a failure name its row much as the table writes it: 2003 rather than 8195.
    EXPECT_EQ(w.deviceFuncs, row.deviceFuncs) << std::hex << row.version;
    EXPECT_EQ(w.deviceCallbacks, row.deviceCallbacks) << std::hex << row.version;
    EXPECT_EQ(w.adapterCallbacks, row.adapterCallbacks) << std::hex << row.version;
  }
}

// told is the level that was passed on, own the level of the side it came from; the sentence
// depends on how the two compare with each other and with kNewest.
struct ToldCase {
  std::uint32_t told, own;
  const char* text;
};
// The cap given to ToldWhy. The level expected to be told is the smaller of own and this: 0x11000
// gives 0x10000, and 0x2003 stays 0x2003.
constexpr std::uint32_t kNewest = 0x10000;
// The smaller-of rule decides before equality does: 0x11000 told for 0x11000 is the runtime's own
// level, yet the text says it is not the smaller, since that would be 0x10000. A level without a
// name is still explained by its number, as 0x6001 shows.
constexpr ToldCase kToldCases[] = {
    {0x2003, 0x2003,
     "gpu0's driver was told Version 0x2003 (Windows 7), the runtime's own: the smaller of the runtime's Version and "
     "0x10000 (WDDM 3.1), the newest level umdmux forwards in full"},
    {0x10000, 0x11000,
     "gpu0's driver was told Version 0x10000 (WDDM 3.1), not the runtime's 0x11000 (WDDM 3.2): the smaller of the "
     "runtime's Version and 0x10000 (WDDM 3.1), the newest level umdmux forwards in full"},
    {0x10000, 0x10000,
     "gpu0's driver was told Version 0x10000 (WDDM 3.1), the runtime's own: the smaller of the runtime's Version and "
     "0x10000 (WDDM 3.1), the newest level umdmux forwards in full"},
    // What umdmux must not do: pass a newer level on, or tell another one.
    {0x11000, 0x11000,
     "gpu0's driver was told Version 0x11000 (WDDM 3.2), not the smaller of the runtime's Version and 0x10000 "
     "(WDDM 3.1), the newest level umdmux forwards in full"},
    {0x5002, 0x11000,
     "gpu0's driver was told Version 0x5002 (WDDM 2.0), not the smaller of the runtime's Version and 0x10000 "
     "(WDDM 3.1), the newest level umdmux forwards in full"},
    {0x6001, 0x6001,
     "gpu0's driver was told Version 0x6001 (an unnamed level), the runtime's own: the smaller of the runtime's "
     "Version and 0x10000 (WDDM 3.1), the newest level umdmux forwards in full"},
};

TEST(Levels, ToldLevelIsExplainedFromWhatCrossed) {
  for (const ToldCase& c : kToldCases)
    EXPECT_EQ(ToldWhy("gpu0's driver", "Version", c.told, "the runtime", c.own, kNewest), c.text);
  // The other direction, from the driver to the runtime. It shows that the parties and the field's
  // name in the sentence come from the arguments.
  EXPECT_EQ(ToldWhy("the runtime", "DriverVersion", 0x2003, "the driver", 0x2003, kNewest),
            "the runtime was told DriverVersion 0x2003 (Windows 7), the driver's own: the smaller of the driver's "
            "DriverVersion and 0x10000 (WDDM 3.1), the newest level umdmux forwards in full");
}

// The table's four values, as the texts use them: the number of forwarding entries found, one past
// the last slot that holds one, the runtime's Version and the DriverVersion it was told. In the
// last case 129 therefore reads as "up to slot 128".
struct PublishedCase {
  PublishedTable table;
  std::uint32_t level;
  const char* text;
};
// The limit is the narrower of two widths: 143 at 0x11000 against 121 at 0x2003 gives 121. Either
// side can be the narrower; at 0x000C it is the runtime's own 99. The expected level follows from
// the two versions and not from the entries found, so the last case, which reaches past 121, still
// expects 0x2003.
const PublishedCase kPublishedCases[] = {
    {{118, 121, 0x2003, 0x2003},
     0x2003,
     "the runtime's table holds 118 of umdmux's forwarding entries, none beyond the first 121: the narrower of its "
     "own table, 121 entries at Version 0x2003 (Windows 7), and the 121 entries at DriverVersion 0x2003 (Windows 7), "
     "which it was told of the driver"},
    {{118, 121, 0x11000, 0x2003},
     0x2003,
     "the runtime's table holds 118 of umdmux's forwarding entries, none beyond the first 121: the narrower of its "
     "own table, 143 entries at Version 0x11000 (WDDM 3.2), and the 121 entries at DriverVersion 0x2003 (Windows 7), "
     "which it was told of the driver"},
    {{139, 143, 0xC001, 0xC001},
     0xC001,
     "the runtime's table holds 139 of umdmux's forwarding entries, none beyond the first 143: the narrower of its "
     "own table, 143 entries at Version 0xC001 (WDDM 2.7), and the 143 entries at DriverVersion 0xC001 (WDDM 2.7), "
     "which it was told of the driver"},
    {{96, 99, 0x000C, 0x2003},
     0x000C,
     "the runtime's table holds 96 of umdmux's forwarding entries, none beyond the first 99: the narrower of its "
     "own table, 99 entries at Version 0xC (Vista), and the 121 entries at DriverVersion 0x2003 (Windows 7), which "
     "it was told of the driver"},
    // An entry of a level the driver was not told of is one the runtime must not find.
    {{119, 129, 0x11000, 0x2003},
     0x2003,
     "the runtime's table holds 119 of umdmux's forwarding entries, up to slot 128: beyond the first 121, the "
     "narrower of its own table, 143 entries at Version 0x11000 (WDDM 3.2), and the 121 entries at DriverVersion "
     "0x2003 (Windows 7), which it was told of the driver"},
};

TEST(Levels, PublishedTableIsExplainedFromWhatItHolds) {
  for (const PublishedCase& c : kPublishedCases) {
    // The text is streamed because the level alone would not say which case failed.
    EXPECT_EQ(PublishedLevel(c.table), c.level) << c.text;
    EXPECT_EQ(PublishedWhy(c.table), c.text);
  }
}

}  // namespace
}  // namespace sim
}  // namespace umdmux
