// Process identity, the blacklist with its pattern matcher, and the primary
// table.
#include <vector>

#include "machine.h"
#include "peers/wire_figures.h"
#include "platform/os.h"
#include "policy/wildcard.h"

namespace umdmux {
namespace {

namespace figures = peers::figures;

using testing_machine::Machine;
using testing_machine::SystemPath;

// One row of the matcher's table: whether name as a whole is expected to match pattern.
struct WildcardCase {
  const char* pattern;
  const char* name;
  bool match;
};

TEST(WildcardMatch, FollowsTheSinglePassRules) {
  // A star skips to the first place where the character after it occurs and never tries a later
  // one. So "*b" fails on "abcb": the star stops at the first b and "cb" is left over. Likewise
  // "*ab" fails on "aab". Directly after a star, '?' is an ordinary character, so "*?" needs a
  // real question mark in the name.
  const WildcardCase cases[] = {
      {"game.exe", "game.exe", true},  {"game.exe", "game.exe2", false}, {"g?me.exe", "game.exe", true},
      {"?", "", false},                {"*", "anything", true},          {"*", "", true},
      {"a*", "a", true},               {"**x", "abx", true},             {"**x", "ab", false},
      {"*.exe", "game.exe", true},     {"*.exe", "my.game.exe", false},  {"*b", "abcb", false},
      {"*ab", "aab", false},           {"*a*", "banana", true},          {"*?", "ab", false},
      {"*?", "a?", true},              {"my.*", "my.game.exe", true},    {"", "", true},
      {"", "a", false},                {"abc", "ab", false},
  };
  for (const auto& c : cases) EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " / " << c.name;
  // A null on either side is no match, even for "*", which matches the empty name.
  EXPECT_FALSE(WildcardMatch(nullptr, "a"));
  EXPECT_FALSE(WildcardMatch("*", nullptr));
}

class PrimaryTableTest : public Machine {
 protected:
  // The base runs first because it resets the host, whose allocation count the tests below read.
  void SetUp() override {
    Machine::SetUp();
    InitPrimaryTable(&table);
  }
  // The nodes must go before the base check, which would otherwise see them as still allocated.
  void TearDown() override {
    ClearPrimaries(&table);
    Machine::TearDown();
  }
  static HANDLE H(std::uintptr_t v) { return reinterpret_cast<HANDLE>(v); }
  PrimaryTable table;
};

TEST_F(PrimaryTableTest, HoldsEachHandleOnce) {
  EXPECT_TRUE(IsPrimaryTableEmpty(&table));
  EXPECT_EQ(InsertPrimary(&table, H(0x1000)), S_OK);
  // Inserting a handle that is already present succeeds without a second node, as the single live
  // allocation shows. One removal is therefore enough, and the next one fails.
  EXPECT_EQ(InsertPrimary(&table, H(0x1000)), S_OK);
  EXPECT_EQ(host::LiveAllocations(), 1u);
  EXPECT_EQ(RemovePrimary(&table, H(0x1000)), S_OK);
  EXPECT_TRUE(IsPrimaryTableEmpty(&table));
  EXPECT_EQ(RemovePrimary(&table, H(0x1000)), E_FAIL);
}

TEST_F(PrimaryTableTest, HandlesSharingABucketStaySeparate) {
  // Bits 5 to 10 pick the bucket; these differ only above bit 10.
  const HANDLE a = H(0x20), b = H(0x20 | (1u << 11)), c = H(0x20 | (1u << 20));
  for (HANDLE h : {a, b, c}) ASSERT_EQ(InsertPrimary(&table, h), S_OK);
  EXPECT_EQ(table.Buckets[1].Next->Key, c);  // newest first
  // The chain is c, b, a, so this unlinks a middle node; a then goes from the tail and c last.
  EXPECT_EQ(RemovePrimary(&table, b), S_OK);
  // 0x40 belongs to bucket 2, which is empty, so nothing is found and bucket 1 is untouched.
  EXPECT_EQ(RemovePrimary(&table, H(0x40)), E_FAIL);
  EXPECT_FALSE(IsPrimaryTableEmpty(&table));
  EXPECT_EQ(RemovePrimary(&table, a), S_OK);
  EXPECT_EQ(RemovePrimary(&table, c), S_OK);
  EXPECT_TRUE(IsPrimaryTableEmpty(&table));
}

TEST_F(PrimaryTableTest, ClearKeepsTaggedHeadsAndFailedInsertChangesNothing) {
  // Steps of 0x20 move one bucket at a time, so 200 handles go round the 64 buckets three times
  // and put a fourth node in the first eight. The first handle is null, which is accepted as a key
  // although the heads carry a null key too.
  for (std::uintptr_t v = 0; v < 200; ++v) ASSERT_EQ(InsertPrimary(&table, H(v * 0x20)), S_OK);
  // Makes the next allocation fail, which is the new node's. The failed removal afterwards shows
  // that no half-made entry was linked.
  host::FailAllocation(1);
  EXPECT_EQ(InsertPrimary(&table, H(0x123456)), E_FAIL);
  EXPECT_EQ(RemovePrimary(&table, H(0x123456)), E_FAIL);
  ClearPrimaries(&table);
  EXPECT_TRUE(IsPrimaryTableEmpty(&table));
  // The heads are part of the table itself, so clearing frees only the nodes behind them and must
  // leave each head's tag in place.
  for (const PrimaryNode& head : table.Buckets) {
    EXPECT_EQ(head.Tag, kPrimaryHeadTag);
    EXPECT_EQ(head.Key, nullptr);
  }
  EXPECT_EQ(host::LiveAllocations(), 0u);
}

class IdentityTest : public Machine {
 protected:
  // The caller fills in Size before InitIdentity; later tests check that it survives both a cut
  // name and a failed path.
  AppIdentity Make() {
    AppIdentity id = {};
    id.Record.Size = kAppIdentitySize;
    InitIdentity(&id);
    return id;
  }
  static std::u16string ExeName(const AppIdentity& id) { return id.Record.ExeName; }
  static std::u16string Version(const AppIdentity& id) { return id.Record.FileVersion; }
  // Counts bytes, not characters, so callers double a length given in UTF-16 units.
  static bool AllZero(const void* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
      if (static_cast<const u8*>(p)[i]) return false;
    return true;
  }
};

TEST_F(IdentityTest, NamesAndDwmFlag) {
  const struct {
    const char* path;
    const char16_t* name;
    bool dwm;
  } cases[] = {
      {"C:\\Windows\\System32\\DWM.EXE", u"dwm.exe", true},
      {"C:\\x\\dwm.exe.bak", u"dwm.exe.bak", false},
      {"C:\\x\\xdwm.exe", u"xdwm.exe", false},
      {"C:\\x\\Game.Exe", u"game.exe", false},
  };
  for (const auto& c : cases) {
    host::SetImagePath(c.path);
    AppIdentity id = Make();
    EXPECT_EQ(ExeName(id), c.name) << c.path;
    EXPECT_EQ((id.Record.Flags & figures::kIsDwm) != 0, c.dwm) << c.path;
    AppBlacklist bl = {};
    std::u16string wide(c.name);
    EXPECT_EQ(std::string(GetExeNameA(&bl)), std::string(wide.begin(), wide.end()));
    ClearBlacklist(&bl);
  }
}

TEST_F(IdentityTest, LongBaseNameIsCutTo31Units) {
  host::SetImagePath("C:\\dir\\ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.exe");
  AppIdentity id = Make();
  // The field holds 31 units and a terminator: 26 letters and the digits 0 to 4 fill it, so the
  // extension is lost. The next check looks at the terminator, unit 31.
  EXPECT_EQ(ExeName(id), u"abcdefghijklmnopqrstuvwxyz01234");
  EXPECT_TRUE(AllZero(id.Record.ExeName + 31, 2));
  EXPECT_EQ(id.Record.Size, kAppIdentitySize);
}

TEST_F(IdentityTest, FileVersionText) {
  // Each word is split into high and low halves, high first: 0x00010002 and 0x00030004 give
  // 1.2.3.4. The all-ones row gives the longest text, 23 characters.
  const struct {
    u32 ms, ls;
    const char16_t* text;
  } cases[] = {
      {0x00010002, 0x00030004, u"1.2.3.4"},
      {0xFFFFFFFF, 0xFFFFFFFF, u"65535.65535.65535.65535"},
      {0, 0, u"0.0.0.0"},
  };
  for (const auto& c : cases) {
    host::SetImageVersion(c.ms, c.ls);
    AppIdentity id = Make();
    EXPECT_EQ(Version(id), c.text);
    const std::size_t len = std::u16string(c.text).size();
    // The rest of the field must be zero as well, not just the unit after the text.
    EXPECT_TRUE(AllZero(id.Record.FileVersion + len, (kFileVersionUnits - len) * 2));
  }
}

TEST_F(IdentityTest, NoVersionResourceLeavesZeros) {
  for (const bool fixedPartMissing : {false, true}) {
    host::Reset();
    host::SetImagePath("C:\\x\\app.exe");
    if (fixedPartMissing) host::SetImageVersionWithoutFixedPart();
    AppIdentity id = Make();
    EXPECT_TRUE(AllZero(id.Record.FileVersion, sizeof id.Record.FileVersion)) << fixedPartMissing;
    EXPECT_EQ(ExeName(id), u"app.exe") << fixedPartMissing;
  }
}

TEST_F(IdentityTest, PathOf2047CharactersIsNotObtained) {
  for (std::size_t length : {2046u, 2047u}) {
    // The drive prefix is 3 characters and "\dwm.exe" is 8, hence the 11 taken off the filler.
    host::SetImagePath("C:\\" + std::string(length - 11, 'a') + "\\dwm.exe");
    ASSERT_EQ(std::string("C:\\" + std::string(length - 11, 'a') + "\\dwm.exe").size(), length);
    host::SetImageVersion(0x10002, 0x30004);
    AppIdentity id = Make();
    AppBlacklist bl = {};
    if (length == 2046) {
      EXPECT_EQ(ExeName(id), u"dwm.exe");
      EXPECT_STREQ(GetExeNameA(&bl), "dwm.exe");
    } else {
      // A path that is not obtained leaves everything after the 4-byte Size at zero: no name, no
      // dwm flag, and no version although the host has one.
      EXPECT_TRUE(AllZero(&id.Record.ExeName, kAppIdentitySize - 4));
      EXPECT_EQ(id.Record.Size, kAppIdentitySize);
      EXPECT_EQ(GetExeNameA(&bl), nullptr);
    }
    ClearBlacklist(&bl);
  }
}

// Only ERROR_INSUFFICIENT_BUFFER (122) from the call itself means the path
// was cut: neither a stale one from before the call nor another error that a
// successful call leaves behind loses the path.
TEST_F(IdentityTest, OnlyACutPathIsLost) {
  const struct {
    u32 before;  // the thread's last error before the call
    u32 left;    // what a successful call leaves behind (0: nothing)
  } cases[] = {{122, 0}, {0, 2}, {0, 203}, {122, 87}};
  for (const auto& c : cases) {
    host::Reset();
    host::SetImagePath("C:\\x\\game.exe");
    host::SetImagePathLastError(c.left);
    host::SetLastErrorValue(c.before);
    AppIdentity id = Make();
    EXPECT_EQ(ExeName(id), u"game.exe") << c.before << "/" << c.left;
    host::SetLastErrorValue(c.before);
    AppBlacklist bl = {};
    EXPECT_STREQ(GetExeNameA(&bl), "game.exe") << c.before << "/" << c.left;
    ClearBlacklist(&bl);
  }
}

// A name buffer that could not be had is asked for again by the next call.
TEST_F(IdentityTest, ExeNameBufferIsAskedForAgainAfterAFailure) {
  host::SetImagePath("C:\\x\\Game.exe");
  AppBlacklist bl = {};
  host::FailAllocation(2);  // the path is the first allocation, the name buffer the second
  EXPECT_EQ(GetExeNameA(&bl), nullptr);
  EXPECT_EQ(bl.ExeNameCapacity, 0u);
  EXPECT_STREQ(GetExeNameA(&bl), "game.exe");
  EXPECT_EQ(bl.ExeNameCapacity, 9u);
  ClearBlacklist(&bl);
}

TEST_F(IdentityTest, ExeNameCacheIsReusedAndKeptWhenAPathFails) {
  host::SetImagePath("C:\\x\\Game.exe");
  AppBlacklist bl = {};
  const char* first = GetExeNameA(&bl);
  const char* second = GetExeNameA(&bl);
  EXPECT_EQ(first, second);
  EXPECT_STREQ(second, "game.exe");
  // Eight characters and the terminator.
  EXPECT_EQ(bl.ExeNameCapacity, 9u);
  host::SetImagePath("noslash.exe");
  // A path without a backslash yields no name, so the cached one is returned, at the same address.
  // The pointer belongs to bl and ends with ClearBlacklist.
  EXPECT_EQ(GetExeNameA(&bl), first);
  host::FailAllocation(1);
  EXPECT_EQ(GetExeNameA(&bl), first);
  EXPECT_STREQ(first, "game.exe");
  ClearBlacklist(&bl);
  EXPECT_EQ(bl.ExeNameBuf, nullptr);
  EXPECT_EQ(bl.ExeNameCapacity, 0u);
}

// Name and version are independent once the path is obtained: the missing backslash costs only the
// name.
TEST_F(IdentityTest, PathWithoutBackslashStillTakesTheVersion) {
  host::SetImagePath("game.exe");
  host::SetImageVersion(0x00050006, 0x00070008);
  AppIdentity id = Make();
  EXPECT_TRUE(AllZero(id.Record.ExeName, sizeof id.Record.ExeName));
  EXPECT_EQ(Version(id), u"5.6.7.8");
}

class BlacklistTest : public Machine {
 protected:
  // The file text and pattern array must be released before the base checks the host.
  void TearDown() override {
    ClearBlacklist(&bl);
    Machine::TearDown();
  }
  void Load(const char* name) { LoadBlacklist(&bl, name, testing_machine::kSystemDir); }
  std::vector<std::string> Patterns() const {
    return std::vector<std::string>(bl.Patterns, bl.Patterns + bl.PatternCount);
  }
  AppBlacklist bl = {};
  const std::string defaultFile = SystemPath(kDefaultBlacklistFile);
};

TEST_F(BlacklistTest, DefaultFileListsTheProcess) {
  host::SetImagePath("C:\\Games\\game.exe");
  host::SetFile(defaultFile, "Game.EXE\r\n");
  Load(nullptr);
  EXPECT_TRUE(bl.Listed);
  EXPECT_EQ(Patterns(), std::vector<std::string>{"game.exe"});
}

TEST_F(BlacklistTest, FileChoiceAndFallback) {
  const std::string tooLong(255, 'n');  // does not fit beside the directory
  // Paths of exactly 259 characters fit the 260-byte buffer with their
  // terminator; 260 do not. Beside the 19-character directory and a
  // backslash: names of 239 and 240.
  const std::string fits = "D:\\" + std::string(256, 'f'), overlong = fits + "g";
  const std::string fitsBeside(239, 'b'), overlongBeside(240, 'b');
  ASSERT_EQ(fits.size(), 259u);
  ASSERT_EQ(SystemPath(fitsBeside).size(), 259u);
  const struct {
    const char* name;
    std::vector<std::string> files;
    std::vector<std::string> attempts;
  } cases[] = {
      {"mylist.txt", {SystemPath("mylist.txt")}, {SystemPath("mylist.txt")}},
      {"mylist.txt", {defaultFile}, {SystemPath("mylist.txt"), defaultFile}},
      {"D:\\cfg\\list.txt", {"D:\\cfg\\list.txt"}, {"D:\\cfg\\list.txt"}},
      {"D:\\cfg\\missing.txt", {defaultFile}, {"D:\\cfg\\missing.txt", defaultFile}},
      {"", {}, {defaultFile, defaultFile}},
      {tooLong.c_str(), {defaultFile}, {defaultFile}},
      {fits.c_str(), {fits}, {fits}},
      {overlong.c_str(), {overlong, overlong.substr(0, 259), defaultFile}, {defaultFile}},
      {fitsBeside.c_str(), {SystemPath(fitsBeside)}, {SystemPath(fitsBeside)}},
      {overlongBeside.c_str(), {SystemPath(overlongBeside), defaultFile}, {defaultFile}},
  };
  host::SetImagePath("C:\\x\\game.exe");
  for (const auto& c : cases) {
    host::Reset();
    host::SetImagePath("C:\\x\\game.exe");
    for (const auto& f : c.files) host::SetFile(f, "game.exe");
    AppBlacklist b = {};
    LoadBlacklist(&b, c.name, testing_machine::kSystemDir);
    EXPECT_EQ(b.Listed, !c.files.empty()) << c.name;
    EXPECT_EQ(host::OpenAttempts(), c.attempts) << c.name;
    ClearBlacklist(&b);
    EXPECT_THAT(host::Misuse(), ::testing::IsEmpty());
  }
}

// One-letter patterns, a to z in turn, each but the last followed by a line
// feed: the most patterns a file of `bytes` bytes can hold.
std::string OneLetterPatterns(std::size_t bytes, std::vector<std::string>* patterns) {
  std::string text;
  for (std::size_t i = 0; text.size() < bytes; ++i) {
    if (i) text += '\n';
    text += static_cast<char>('a' + i % 26);
    patterns->push_back(text.substr(text.size() - 1));
  }
  return text;
}

TEST_F(BlacklistTest, PatternCutting) {
  std::vector<std::string> largest;
  const std::string largestText = OneLetterPatterns(kBlacklistFileLimit - 1, &largest);
  ASSERT_EQ(largestText.size(), 102399u);
  ASSERT_EQ(largest.size(), 51200u);
  const struct {
    std::string text;
    std::vector<std::string> patterns;
  } cases[] = {
      {"game.exe, other.exe", {"game.exe", " other.exe"}},
      {"a,b,c,d,e,f,g,h,i,j", {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}},  // 19 bytes, ten patterns
      {largestText, largest},  // the largest file read, as full of patterns as a file can be
      {"", {}},
      {",;:\t\r\n,,", {}},
      {std::string("first\0second,third", 18), {"first"}},
      {";;One;;TWO:three\tfour\n", {"one", "two", "three", "four"}},
  };
  host::SetImagePath("C:\\x\\other.exe");
  for (const auto& c : cases) {
    ClearBlacklist(&bl);
    bl = {};
    host::SetFile(defaultFile, c.text);
    Load(nullptr);
    EXPECT_EQ(Patterns(), c.patterns) << c.text.substr(0, 40);
    EXPECT_FALSE(bl.Listed) << c.text.substr(0, 40);
  }
}

TEST_F(BlacklistTest, SizeLimit) {
  constexpr u64 k4GiB = u64{1} << 32;
  const struct {
    u32 bytes;     // the file's content: "game.exe," and commas
    u64 reported;  // the size the file system reports; 0: the content's
    bool read;
  } cases[] = {
      {102399, 0, true},
      {102400, 0, false},
      {9, k4GiB + 9, false},  // the size's high word alone keeps the file unread
      {9, k4GiB, false},
      {102399, k4GiB + 102399, false},
  };
  for (const auto& c : cases) {
    ClearBlacklist(&bl);
    bl = {};
    host::Reset();
    host::SetImagePath("C:\\x\\game.exe");
    host::SetFile(defaultFile, "game.exe," + std::string(c.bytes - 9, ','));
    if (c.reported) host::SetFileReportedSize(defaultFile, c.reported);
    Load(nullptr);
    EXPECT_EQ(bl.Listed, c.read) << c.bytes << "/" << c.reported;
    EXPECT_EQ(bl.FileText != nullptr, c.read) << c.bytes << "/" << c.reported;
  }
}

TEST_F(BlacklistTest, MatchingUsesTheFirstOccurrenceRule) {
  std::string alphabet;  // a.exe to z.exe, one a line: 156 bytes
  for (char c = 'a'; c <= 'z'; ++c) alphabet += std::string(1, c) + ".exe\n";
  ASSERT_EQ(alphabet.size(), 156u);
  const struct {
    std::string patterns;
    const char* image;
    bool listed;
  } cases[] = {
      {"*.exe", "C:\\x\\my.game.exe", false},
      {"my.*", "C:\\x\\my.game.exe", true},
      {"nomatch;G?ME.exe", "C:\\x\\GAME.EXE", true},
      {alphabet, "C:\\x\\z.exe", true},  // the last of many short patterns
  };
  for (const auto& c : cases) {
    ClearBlacklist(&bl);
    bl = {};
    host::SetImagePath(c.image);
    host::SetFile(defaultFile, c.patterns);
    Load(nullptr);
    EXPECT_EQ(bl.Listed, c.listed) << c.patterns;
  }
}

TEST_F(BlacklistTest, ReadTroubleLeavesTheProcessUnlisted) {
  host::SetImagePath("C:\\x\\game.exe");
  host::SetFile(defaultFile, "game.exe");
  host::SetFileSizeFails(defaultFile);
  Load(nullptr);
  EXPECT_FALSE(bl.Listed);
  // Without a size there is no buffer to read into, so none is allocated.
  EXPECT_EQ(bl.FileText, nullptr);

  ClearBlacklist(&bl);
  bl = {};
  host::Reset();
  host::SetImagePath("C:\\x\\game.exe");
  host::SetFile(defaultFile, "game.exe");
  host::SetFileReadFails(defaultFile);
  Load(nullptr);
  EXPECT_FALSE(bl.Listed);
  EXPECT_NE(bl.FileText, nullptr);  // kept until the blacklist is cleared
  EXPECT_EQ(bl.Patterns, nullptr);

  ClearBlacklist(&bl);
  bl = {};
  // Clears the read failure along with the image path and the file, which are therefore set again.
  host::Reset();
  host::SetImagePath("C:\\x\\game.exe");
  host::SetFile(defaultFile, "game.exe");
  // The first allocation is the file's text, so the second is the one to fail.
  host::FailAllocation(2);  // the pattern array
  Load(nullptr);
  EXPECT_FALSE(bl.Listed);
  EXPECT_EQ(bl.Patterns, nullptr);
}

}  // namespace
}  // namespace umdmux
