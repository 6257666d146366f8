#include "suite/device_fixture.h"

#include <cstdio>

#include "machine/win_system.h"
#include "peers/wire_figures.h"

namespace umdmux {
namespace wine {

namespace {

namespace figures = peers::figures;

constexpr u32 kEscapeCallback = 9;
constexpr u32 kHoldMessageSize = 264;
constexpr u32 kAppInfoMessageSize = 396;
constexpr u32 kHoldCommandValue = 0x1001403;
constexpr u32 kAppInfoCommandValue = 0x3000000;

// Routing header and body shared by both own messages, with the offsets and
// values the kernel companion expects.
std::vector<u8> OwnMessage(u32 size, u32 command) {
  // Messages are compared whole, so every word not written here or by the caller is expected to be
  // zero.
  std::vector<u8> m(size, 0);
  WriteU32(m.data(), 0, 2);         // Target
  WriteU32(m.data(), 4, 0x10002);
  WriteU32(m.data(), 72, size);     // DataSize, the header included
  WriteU32(m.data(), 76, 128);
  WriteU32(m.data(), 80, 0x10000);
  WriteU32(m.data(), 84, command);
  return m;
}

std::string Hex(u64 value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

// UTF-16 text of at most `units` units at `at`, shown as ASCII.
std::string Text(const std::vector<u8>& data, std::size_t at, std::size_t units) {
  std::string text;
  for (std::size_t i = 0; i < units; ++i) {
    const unsigned c = data[at + 2 * i] | data[at + 2 * i + 1] << 8;
    if (!c) break;
    text += c < 0x80 ? static_cast<char>(c) : '?';
  }
  return text;
}

}  // namespace

std::u16string ExpectedExeName() {
  const std::u16string path = win::ImagePathW();
  const std::size_t slash = path.find_last_of(u'\\');
  // 31 units leave room for a terminator in the 32-unit field. A path without a backslash gives an
  // empty name.
  std::u16string name = slash == std::u16string::npos ? std::u16string() : path.substr(slash + 1, 31);
  for (char16_t& c : name)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return name;
}

bool RunsAsDwm() { return ExpectedExeName() == u"dwm.exe"; }

std::vector<u8> HoldBytes(u32 holdFlags) {
  std::vector<u8> m = OwnMessage(kHoldMessageSize, kHoldCommandValue);
  WriteU32(m.data(), 204, holdFlags);
  return m;
}

std::vector<u8> AppInfoBytes(u32 identityFlags) {
  std::vector<u8> m = OwnMessage(kAppInfoMessageSize, kAppInfoCommandValue);
  WriteU32(m.data(), 204, 148);
  WriteU32(m.data(), 208, 16);
  WriteU32(m.data(), 212, 0x22000D);
  // The identity record at 224: Size, ExeName, FileVersion, Flags.
  WriteU32(m.data(), 224, 132);
  const std::u16string name = ExpectedExeName();
  // No terminator is copied, the zero fill supplies it: 31 units are 62 bytes and end at 290,
  // before the version at 292. The version likewise drops its last two bytes.
  std::memcpy(m.data() + 228, name.data(), 2 * name.size());
  std::memcpy(m.data() + 292, kImageVersion, sizeof kImageVersion - 2);
  WriteU32(m.data(), 340, identityFlags);
  // The identity record ends here: 224 plus its Size of 132 is 356.
  WriteU32(m.data(), 356, 36);
  WriteU32(m.data(), 360, 36);
  return m;
}

void PrintTo(const Message& m, std::ostream* os) {
  *os << "{device " << Hex(reinterpret_cast<std::uintptr_t>(m.device)) << ", " << m.data.size() << " bytes";
  // The identity's texts are shown as texts, every other non-zero word by
  // its offset, so that a difference shows where it is.
  std::vector<std::pair<std::size_t, std::size_t>> texts;  // byte ranges shown as text
  // The command word at 84 needs 88 bytes; shorter data is shown by its words alone.
  if (m.data.size() >= 88) {
    const u32 command = ReadU32(m.data.data(), 84);
    if (command == kHoldCommandValue && m.data.size() >= 208) {
      *os << ", hold flags " << Hex(ReadU32(m.data.data(), 204));
    } else if (command == kAppInfoCommandValue && m.data.size() >= 344) {
      const std::string name = Text(m.data, 228, 32), version = Text(m.data, 292, 24);
      *os << ", application information, flags " << Hex(ReadU32(m.data.data(), 340)) << ", name \"" << name
          << "\", version \"" << version << "\"";
      // Two bytes per character: a name of 9 characters covers 228 to 246. The word at 244 reaches
      // past that end, so it is still listed as a word.
      texts = {{228, 228 + 2 * name.size()}, {292, 292 + 2 * version.size()}};
    } else {
      *os << ", command " << Hex(command);
    }
  }
  *os << ", words";
  for (std::size_t at = 0; at + 4 <= m.data.size(); at += 4) {
    bool shown = false;
    for (const auto& t : texts) shown = shown || (at >= t.first && at + 4 <= t.second);
    const u32 w = ReadU32(m.data.data(), at);
    if (w && !shown) *os << " " << at << ":" << Hex(w);
  }
  *os << "}";
}

void DeviceMachine::SetUp() {
  // The skip returns before the base SetUp has run, which is why TearDown must leave early too.
  if (RunsAsDwm() != ForDwm()) {
    GTEST_SKIP() << (ForDwm() ? "meant for a process named dwm.exe (run.sh starts one)"
                              : "meant for a process not named dwm.exe");
  }
  TwoGpuMachine::SetUp();
}

void DeviceMachine::TearDown() {
  if (IsSkipped()) return;
  CloseAll();
  TwoGpuMachine::TearDown();
}

void DeviceMachine::CloseAll() {
  // A case's driver hooks look at the records of its own calls only.
  RestoreVendors();
  for (FakeRuntimeDevice* d : {&a, &b}) {
    if (Live(*d)) {
      EXPECT_EQ(Destroy(*d), S_OK);
    }
  }
  if (machine.IsOpen()) {
    EXPECT_EQ(Close(), S_OK);
  }
}

HRESULT DeviceMachine::CreatePrimary(FakeRuntimeDevice& d, HANDLE resource, u32 flags) {
  D3DDDIARG_CREATERESOURCE create = {};
  create.Flags = flags;
  create.hResource = resource;
  return d.funcs.pfnCreateResource(d.record.hDevice, &create);
}

HRESULT DeviceMachine::DestroyResource(FakeRuntimeDevice& d, HANDLE resource) {
  return d.funcs.pfnDestroyResource(d.record.hDevice, resource);
}

HRESULT DeviceMachine::OpenResource(FakeRuntimeDevice& d, HANDLE resource, bool fullscreen) {
  D3DDDIARG_OPENRESOURCE open = {};
  open.hResource = resource;
  open.Flags = fullscreen ? figures::kFullscreen : 0;
  return d.funcs.pfnOpenResource(d.record.hDevice, &open);
}

std::vector<Escape> DeviceMachine::Escapes() {
  std::vector<Escape> out;
  for (const peers::CallbackCall& c : RuntimeDevices().calls) {
    if (c.index != kEscapeCallback) continue;
    Escape e = {c.handle, {}, c.data};
    // The record is copied out of the raw bytes, so these must hold at least a whole
    // D3DDDICB_ESCAPE.
    std::memcpy(&e.record, c.bytes.data(), sizeof e.record);
    out.push_back(e);
  }
  return out;
}

std::vector<Message> DeviceMachine::Messages() const {
  std::vector<Message> out;
  for (const Escape& e : Escapes()) {
    // These checks do not stop the loop: a wrong envelope fails the case, yet its message is still
    // returned for comparison.
    EXPECT_EQ(e.adapter, static_cast<HANDLE>(&runtime)) << "an escape reached another adapter";
    EXPECT_EQ(e.record.Flags, 1u) << "own messages ask for hardware access";
    EXPECT_EQ(e.record.hContext, nullptr);
    out.push_back({e.record.hDevice, e.data});
  }
  return out;
}

bool DeviceMachine::InProxy(const void* address) const {
  // A null address counts as outside the proxy and is not looked up.
  return address && win::ModuleOf(address) == machine.proxy.module;
}

}  // namespace wine
}  // namespace umdmux
