// The decoder, on messages laid out byte by byte from the kernel
// companion's formats, and on malformed ones.
#include <gtest/gtest.h>

#include <cstring>

#include "core/decode.h"

namespace umdmux {
namespace sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies the value in the machine's own byte order and checks no bounds: the buffer must already
// reach to at + 4.
void Put(Bytes* b, std::size_t at, std::uint32_t v) { std::memcpy(b->data() + at, &v, 4); }
// Writes only the low byte of each 16-bit unit, and no terminator. Both the high bytes and the end
// of the text rely on the buffer being zero there, and the text has to be ASCII.
void PutText16(Bytes* b, std::size_t at, const char* text) {
  for (std::size_t i = 0; text[i]; ++i) (*b)[at + 2 * i] = static_cast<std::uint8_t>(text[i]);
}

// An own message: routing header with Target 2 and the whole size, then the
// body with its command.
Bytes Own(std::size_t size, std::uint32_t command) {
  // Offset 72 gets the size of the whole message, header included, unlike in DriverEscape below,
  // where it counts only the data behind the header.
  Bytes b(size, 0);
  Put(&b, 0, 2);
  Put(&b, 4, 0x10002);
  Put(&b, 72, static_cast<std::uint32_t>(size));
  Put(&b, 76, 128);
  Put(&b, 80, 0x10000);
  Put(&b, 84, command);
  return b;
}

// A well-formed hold or release message for valid flags: bit 0 of the flags decides which of the
// two it is.
Bytes Hold(std::uint32_t flags) {
  Bytes b = Own(264, 0x1001403);
  Put(&b, 204, flags);
  return b;
}

// The image starts at 228 and the version at 292, which leaves 64 bytes or 32 units. An image name
// of more than 31 characters would lose its terminator to the version; the version in turn must
// end before the flags at 340.
Bytes AppInfo(const char* image, const char* version, std::uint32_t flags) {
  Bytes b = Own(396, 0x3000000);
  Put(&b, 204, 148);
  Put(&b, 208, 16);
  Put(&b, 212, 0x22000D);
  Put(&b, 224, 132);
  PutText16(&b, 228, image);
  PutText16(&b, 292, version);
  Put(&b, 340, flags);
  Put(&b, 356, 36);
  Put(&b, 360, 36);
  return b;
}

// The data is filled with 0xEE and only the 76 header bytes are cleared, so a decoder that starts
// the data at the wrong offset shows zeros or drops bytes.
Bytes DriverEscape(std::uint32_t role, std::uint32_t gpu, std::size_t dataSize) {
  Bytes b(76 + dataSize, 0xEE);
  std::memset(b.data(), 0, 76);
  Put(&b, 0, role);
  Put(&b, 4, 0x10002);
  Put(&b, 12, gpu);
  Put(&b, 72, static_cast<std::uint32_t>(dataSize));
  return b;
}

// The marker keeps a field that is missing apart from one whose text is empty.
std::string Field(const Decoded& d, const std::string& name) {
  for (const DecodedField& f : d.fields)
    if (f.name == name) return f.text;
  return "(absent)";
}

TEST(Decode, HoldAndReleaseNameTheirFlags) {
  // The temporary message is gone after this statement, so the checks below rest on what the
  // decoder returned. 0x0B is 1 + 2 + 8, bits 0, 1 and 3; 0x02 further down has bit 0 clear and is
  // a release.
  const Decoded hold = DecodeEscape(Hold(0x0B).data(), 264);
  // The text behind << is evaluated only when the check fails, so problems[0] is not touched for a
  // message without problems.
  EXPECT_TRUE(hold.WellFormed()) << hold.problems[0];
  EXPECT_EQ(hold.what, "GpuHoldEscape");
  EXPECT_EQ(hold.kind, "hold");
  EXPECT_EQ(Field(hold, "HoldFlags"), "0xB (hold|PeerFlag1|PeerFlag3)");
  const Decoded release = DecodeEscape(Hold(0x02).data(), 264);
  EXPECT_EQ(release.kind, "release");
  EXPECT_EQ(Field(release, "HoldFlags"), "0x2 (release|PeerFlag1)");
}

TEST(Decode, AnOwnMessageCutShortIsNoDriverEscape) {
  // 100 bytes hold the command at 84 but not the flags at 204, while 230 bytes hold both. Either
  // way the message must keep its name and be reported as cut short.
  for (std::size_t size : {std::size_t{100}, std::size_t{230}}) {
    const Bytes whole = Hold(0x1);
    const Decoded d = DecodeEscape(whole.data(), size);
    EXPECT_EQ(d.what, "GpuHoldEscape") << size;
    EXPECT_EQ(d.kind, "hold") << size;
    ASSERT_FALSE(d.WellFormed());
    EXPECT_EQ(d.problems[0], "cut short: DataSize says 264 bytes, " + std::to_string(size) + " are here");
  }
  const Bytes whole = Hold(0x1);
  // 80 bytes end before the command at 84, so the decoder can tell that the message is an own one
  // but not which.
  const Decoded early = DecodeEscape(whole.data(), 80);
  EXPECT_EQ(early.what, "own message");
  EXPECT_NE(early.kind, "driver-escape");
}

TEST(Decode, FieldsCarryTheirRawValues) {
  const Decoded hold = DecodeEscape(Hold(0x0B).data(), 264);
  // Returns the whole field, not just its text, so that the raw value and the flag names can be
  // compared.
  auto field = [](const Decoded& d, const std::string& name) {
    for (const DecodedField& f : d.fields)
      if (f.name == name) return f;
    return DecodedField{};
  };
  EXPECT_EQ(field(hold, "HoldFlags").value, 11);
  EXPECT_EQ(field(hold, "HoldFlags").names, (std::vector<std::string>{"hold", "PeerFlag1", "PeerFlag3"}));
  const Bytes b = AppInfo("game.exe", "1.2.3.4", 0x2);
  const Decoded info = DecodeEscape(b.data(), b.size());
  EXPECT_EQ(field(info, "ExeName").value, "game.exe");
  EXPECT_EQ(field(info, "Target").value, 2);
  EXPECT_EQ(field(info, "Flags").names, std::vector<std::string>{"HasPrimary"});
}

TEST(Decode, ApplicationInformationAsText) {
  // Flags 0x9 are bits 0 and 3, hence the two names expected below.
  const Bytes b = AppInfo("dwm.exe", "6.1.7601.17514", 0x9);
  const Decoded d = DecodeEscape(b.data(), b.size());
  EXPECT_TRUE(d.WellFormed()) << d.problems[0];
  EXPECT_EQ(d.kind, "app-info");
  EXPECT_EQ(Field(d, "ExeName"), "\"dwm.exe\"");
  EXPECT_EQ(Field(d, "FileVersion"), "\"6.1.7601.17514\"");
  EXPECT_EQ(Field(d, "Flags"), "0x9 (IsDwm|DeviceGone)");
  // An empty version leaves only zeros at 292, which has to read as no version and not as an empty
  // quoted string.
  const Bytes none = AppInfo("a.exe", "", 0);
  EXPECT_EQ(Field(DecodeEscape(none.data(), none.size()), "FileVersion"), "none");
}

TEST(Decode, DriverEscapeBehindItsRoutingHeader) {
  const Bytes b = DriverEscape(1, 1, 16);
  const Decoded d = DecodeEscape(b.data(), b.size());
  EXPECT_TRUE(d.WellFormed()) << d.problems[0];
  EXPECT_EQ(d.kind, "driver-escape");
  EXPECT_EQ(Field(d, "GpuIndex"), "1");
  // Sixteen bytes of 0xEE give 32 hex digits, with no header byte among them.
  EXPECT_EQ(Field(d, "driver data"), "eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee");
}

TEST(Decode, TrailerBehindTheDriversData) {
  // The trailer is the last 64 bytes, so it begins at 8, and its final word at 68 counts the 8
  // data bytes before it.
  Bytes b(8 + 64, 0);
  b[0] = 0x42;
  Put(&b, 8, 1);
  Put(&b, 8 + 60, 8);
  const Decoded d = DecodeTrailer(b.data(), b.size());
  EXPECT_TRUE(d.WellFormed()) << d.problems[0];
  EXPECT_EQ(Field(d, "trailer GpuIndex"), "1");
  EXPECT_EQ(Field(d, "driver data"), "4200000000000000");
  EXPECT_EQ(DecodeAny(b.data(), b.size()).what, "allocation data");
}

TEST(Decode, ReplyWithBlocksAndChecksums) {
  // A 2400-byte header and two 608-byte records, 3616 bytes in all.
  Bytes b(2400 + 2 * 608, 0);
  Put(&b, 4, 2);
  Put(&b, 8, 2);
  // The roles start at 44 with four bytes each, so this gives GPU 1 role 1.
  Put(&b, 44 + 4, 1);
  PutText16(&b, 60, "\\REGISTRY\\MACHINE\\K");
  for (int i = 0; i < 2; ++i) {
    const std::size_t at = 2400 + 608 * static_cast<std::size_t>(i);
    Put(&b, at, 16);  // the worked example: bytes 4 to 11 zero give 22
    Put(&b, at + 12, 22);
    std::memcpy(&b[at + 232], "GPU", 3);
  }
  const Decoded d = DecodeAdapterInfo(b.data(), b.size());
  EXPECT_TRUE(d.WellFormed()) << d.problems[0];
  EXPECT_EQ(Field(d, "DeviceKeyPath"), "\"\\REGISTRY\\MACHINE\\K\"");
  EXPECT_EQ(Field(d, "records"), "2 of 608 bytes");
  EXPECT_EQ(Field(d, "block 1"), "GpuName \"GPU\", ChecksumLength 16, Checksum 0x16");
  // Spoils only the second record's checksum: 23 is 0x17, against the 0x16 that its bytes give.
  // Comparing the whole problem list also shows that block 0 stays without complaint.
  Put(&b, 2400 + 608 + 12, 23);
  EXPECT_EQ(DecodeAdapterInfo(b.data(), b.size()).problems,
            std::vector<std::string>{"block 1: Checksum 0x17 where its bytes give 0x16"});
}

struct Malformed {
  const char* label;
  Bytes bytes;
  // A pointer to the decoder lets one table serve three message formats.
  Decoded (*decode)(const std::uint8_t*, std::size_t);
  const char* problem;
};

// Works on a copy, so the cases built from the same reply do not carry each other's damage.
Bytes With(Bytes b, std::size_t at, std::uint32_t v) {
  Put(&b, at, v);
  return b;
}

TEST(Decode, MalformedMessagesSayWhatIsWrong) {
  Bytes reply(2400, 0);
  Put(&reply, 4, 2);
  Put(&reply, 8, 2);
  // Put writes four bytes, which makes this the one-character path K and its terminator.
  Put(&reply, 60, 'K');
  Bytes unterminated(2400, 0);
  // Fills every unit from 60 up to 2140, 1040 characters, so no zero unit is left in the path's
  // space.
  for (std::size_t i = 60; i < 2140; i += 2) unterminated[i] = 'A';
  const Malformed cases[] = {
      {"short escape", Bytes(10, 0), &DecodeEscape, "shorter (10 bytes) than the 76-byte routing header"},
      {"wrong fixed word", With(DriverEscape(0, 0, 4), 4, 0x10001), &DecodeEscape,
       "the routing header's fixed word at offset 4 is 0x10001, not 0x10002"},
      {"size mismatch", With(DriverEscape(0, 0, 16), 72, 20), &DecodeEscape,
       "DataSize 20 but 16 bytes follow the header"},
      {"GPU index above 7", DriverEscape(0, 9, 4), &DecodeEscape, "GpuIndex 9 is above 7"},
      {"hold flag bit 2", Hold(0x5), &DecodeEscape, "HoldFlags has bits beyond 0, 1 and 3: 0x5"},
      {"unknown command", Own(264, 0x1234), &DecodeEscape,
       "command 0x1234 is neither the hold (0x1001403) nor the application information (0x3000000)"},
      {"trailer size mismatch", With(Bytes(72, 0), 68, 7), &DecodeTrailer,
       "trailer DataSize 7 but 8 bytes stand before the trailer"},
      {"short trailer", Bytes(63, 0), &DecodeTrailer, "shorter (63 bytes) than the 64-byte allocation trailer"},
      {"topology mode 5", With(reply, 4, 5), &DecodeAdapterInfo, "TopologyMode 5 is above 4"},
      {"GPU count 9", With(reply, 8, 9), &DecodeAdapterInfo, "GpuCount 9 is above 8"},
      {"role 3", With(reply, 48, 3), &DecodeAdapterInfo, "GPU 1 has role 3, above 2"},
      {"key path without terminator", unterminated, &DecodeAdapterInfo,
       "DeviceKeyPath has no terminator before offset 2140"},
      {"short reply", Bytes(100, 0), &DecodeAdapterInfo, "shorter (100 bytes) than the 2400-byte AdapterInfoHeader"},
  };
  for (const Malformed& c : cases) {
    const Decoded d = c.decode(c.bytes.data(), c.bytes.size());
    // Must stop the test on failure, because the next line indexes the first problem. Only that
    // first one is compared; a message may have more.
    ASSERT_FALSE(d.WellFormed()) << c.label;
    EXPECT_EQ(d.problems[0], c.problem) << c.label;
  }
}

}  // namespace
}  // namespace sim
}  // namespace umdmux
