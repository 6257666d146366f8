// `listed`: the product's reader and matcher on a blacklist file, held
// against the worked cases of the pattern format.
#include <gtest/gtest.h>

#include "native/listed.h"

namespace umdmux {
namespace sim {
namespace {

// Runs Listed on blacklist text held in memory and compares the verdict with results worked out by
// hand. A verdict carries the first matching pattern, its line, and the list of patterns kept from
// the text. One test also hands the verdict, with the same text, to PatternWarnings, and the last
// pins the size limit.
struct ListedCase {
  const char* file;
  const char* image;
  bool listed;
  // Both count from 1, and both are 0 when no pattern matches.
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

TEST(Listed, EveryKeptPatternInOrderAndEveryMatch) {
  const ListedVerdict v = Listed("game.exe\r\nbench.exe\r\n*.exe\r\ng*\r\n", "game.exe");
  // Fatal on failure, because the lines below index kept[0] to kept[3].
  ASSERT_EQ(v.kept.size(), 4u);
  EXPECT_EQ(v.patterns, 4u);
  const std::vector<std::string> texts = {v.kept[0].text, v.kept[1].text, v.kept[2].text, v.kept[3].text};
  EXPECT_EQ(texts, (std::vector<std::string>{"game.exe", "bench.exe", "*.exe", "g*"}));
  const std::vector<bool> matches = {v.kept[0].matches, v.kept[1].matches, v.kept[2].matches, v.kept[3].matches};
  EXPECT_EQ(matches, (std::vector<bool>{true, false, true, true}));
  EXPECT_EQ(v.kept[3].line, 4u);
  EXPECT_EQ(v.pattern, 1u) << "the first match is the one that lists";
}

struct WarningCase {
  const char* file;
  std::vector<std::string> warnings;
};

// Warnings are compared as whole texts and in order, so a pattern with two faults, such as " old",
// must report both in this sequence.
TEST(Listed, PatternsThatLikelyDoNotMeanWhatTheySay) {
  const WarningCase cases[] = {
      {"game.exe\nbench.exe\n", {}},
      {"\xEF\xBB\xBFgame.exe\n",
       {"pattern 1 \"\\xEF\\xBB\\xBFgame.exe\" (line 1): a UTF-8 byte order mark is glued to its front, so it matches no "
        "image name"}},
      {"# racing games\nracer.exe\n",
       {"pattern 1 \"# racing games\" (line 1): a line that begins with '#' is no comment: umdmux takes it as a pattern"}},
      {"racer.exe # the old one\n", {}},
      {"; old\nracer.exe\n",
       {"pattern 1 \" old\" (line 1): its line begins with ';', which separates patterns and starts no comment",
        "pattern 1 \" old\" (line 1): begins with a space, which belongs to the pattern"}},
      {"a.exe,  b.exe\n", {"pattern 2 \"  b.exe\" (line 1): begins with a space, which belongs to the pattern"}},
      {"a.exe \n", {"pattern 1 \"a.exe \" (line 1): ends with a space, which belongs to the pattern"}},
      {"Spi\xC3\x89l.exe\n",
       {"pattern 1 \"spi\\xC3\\x89l.exe\" (line 1): holds bytes beyond ASCII, whose letters umdmux does not lower-case"}},
  };
  for (const WarningCase& c : cases) {
    // None of the files lists x.exe, so the warnings must come without a match.
    const ListedVerdict v = Listed(c.file, "x.exe");
    EXPECT_EQ(PatternWarnings(c.file, v), c.warnings) << c.file;
  }
}

TEST(Listed, AFileOf102400BytesIsNotRead) {
  std::string file = "game.exe\n";
  // The newline ends the pattern before the padding: 9 bytes and 102390 spaces make 102399, the
  // largest size still read.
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
