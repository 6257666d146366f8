// `listed`: the product's reader and matcher on a blacklist file, held
// against the worked cases of the pattern format.
#include <gtest/gtest.h>

#include "native/listed.h"

namespace umdmux {
namespace sim {
namespace {

struct ListedCase {
  const char* file;
  const char* image;
  bool listed;
  unsigned pattern, line;
};

TEST(Listed, PatternAndLineOfTheFirstMatch) {
  const ListedCase cases[] = {
      {"game.exe", "game.exe", true, 1, 1},
      {"game.exe", "game.exe2", false, 0, 0},
      {"g?me.exe", "game.exe", true, 1, 1},
      {"*.exe", "my.game.exe", false, 0, 0},
      {"my.*", "my.game.exe", true, 1, 1},
      {"*a*", "banana", true, 1, 1},
      {"*b", "abcb", false, 0, 0},
      {"Game.EXE\r\n", "GAME.exe", true, 1, 1},
      {"game.exe, other.exe", "other.exe", false, 0, 0},
      {"x.exe\n\ny.exe\n", "y.exe", true, 2, 3},
      {"a,b,c,d,e,f,g,h,i,j", "d", true, 4, 1},
      {"a,b,c,d,e,f,g,h,i,j", "c", true, 3, 1},
      {"", "a.exe", false, 0, 0},
      {",;:\t\r\n", "a.exe", false, 0, 0},
  };
  for (const ListedCase& c : cases) {
    const ListedVerdict v = Listed(c.file, c.image);
    EXPECT_EQ(v.listed, c.listed) << c.file << " / " << c.image;
    EXPECT_EQ(v.pattern, c.pattern) << c.file << " / " << c.image;
    EXPECT_EQ(v.line, c.line) << c.file << " / " << c.image;
  }
}

TEST(Listed, AFileOf102400BytesIsNotRead) {
  std::string file = "game.exe\n";
  file.resize(102399, ' ');
  EXPECT_TRUE(Listed(file, "game.exe").listed);
  file.push_back(' ');
  const ListedVerdict v = Listed(file, "game.exe");
  EXPECT_FALSE(v.listed);
  EXPECT_TRUE(v.tooLarge);
}

}  // namespace
}  // namespace sim
}  // namespace umdmux
