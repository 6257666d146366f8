// When the process holds the GPU, through the real DLL: a process that a
// real blacklist file in the system directory names, a plain process with
// primaries, and a process whose image is dwm.exe. Every message the kernel
// companion receives is compared byte for byte.
#include "machine/win_system.h"
#include "peers/call_timeline.h"
#include "suite/device_fixture.h"

namespace umdmux {
namespace wine {
namespace {

using peers::FakeDeviceCall;
using peers::FakeVendorState;

// The real image name as a blacklist pattern, in capitals: patterns are
// lower-cased when the file is read.
std::string ImageNameInCapitals() {
  std::string name;
  for (char16_t c : ExpectedExeName()) name += static_cast<char>(c >= u'a' && c <= u'z' ? c - u'a' + u'A' : c);
  return name;
}

class HoldPolicy : public DeviceMachine {};

TEST_F(HoldPolicy, ListedProcessHoldsForTheLifeOfItsDevice) {
  const std::string me = ImageNameInCapitals();
  ASSERT_FALSE(me.empty());
  const struct {
    const char* what;
    std::vector<std::string> value;                          // "Blacklist"; none when empty
    std::vector<std::pair<std::string, std::string>> files;  // in the system directory
    bool listed;
  } cases[] = {
      {"default file", {}, {{kDefaultList, me + "\r\n"}}, true},
      {"named file", {"umdmux-games.lst"}, {{"umdmux-games.lst", "other.exe;" + me}}, true},
      {"named file missing", {"umdmux-games.lst"}, {{kDefaultList, "other.exe," + me}}, true},
      {"named file lists others", {"umdmux-games.lst"}, {{"umdmux-games.lst", "other.exe"}, {kDefaultList, me}}, false},
      {"default file lists others", {}, {{kDefaultList, "*.dll\r\nother.exe"}}, false},
  };
  for (const auto& c : cases) {
    MachineSpec described = Description();
    if (!c.value.empty()) described.Blacklist(c.value);
    for (const auto& f : c.files) described.BlacklistFile(f.first, f.second);
    Build(described);
    ASSERT_EQ(Open(), S_OK) << c.what;
    std::vector<std::string> events;
    {
      const peers::CallTimeline timeline(0);
      ASSERT_EQ(Create(a), S_OK) << c.what;
      ASSERT_EQ(CreatePrimary(a, H(0x40)), S_OK);
      ASSERT_EQ(DestroyResource(a, H(0x40)), S_OK);
      ASSERT_EQ(Destroy(a), S_OK);
      events = timeline.Events();
    }

    // A listed process holds from creation to destruction and not for its
    // primaries; any other holds while it has a primary.
    const std::vector<Message> expected =
        c.listed ? std::vector<Message>{AppInfo(&a, 0), Hold(&a), AppInfo(&a, kHasPrimary), Release(&a),
                                        AppInfo(&a, kHasPrimary | kDeviceGone)}
                 : std::vector<Message>{AppInfo(&a, 0), AppInfo(&a, kHasPrimary), Hold(&a), Release(&a),
                                        AppInfo(&a, kHasPrimary | kDeviceGone)};
    EXPECT_EQ(Messages(), expected) << c.what;
    // In order with the driver's calls: a listed process's release leaves
    // before the driver destroys its device, a primary's before the driver
    // destroys the primary.
    const std::vector<std::string> order =
        c.listed ? std::vector<std::string>{"app-info", "hold", "driver 37", "app-info", "driver 38", "release",
                                            "driver 91", "app-info"}
                 : std::vector<std::string>{"app-info", "driver 37", "app-info", "hold", "release", "driver 38",
                                            "driver 91", "app-info"};
    EXPECT_EQ(events, order) << c.what;
    CloseAll();
    for (const auto& f : c.files) EXPECT_TRUE(win::RemoveFile(machine.SystemPath(f.first))) << f.first;
  }
}

TEST_F(HoldPolicy, FirstPrimaryHoldsAndTheLastReleases) {
  ASSERT_EQ(Open(), S_OK);
  ASSERT_EQ(Create(a), S_OK);
  ASSERT_EQ(Create(b), S_OK);
  ClearSent();
  VendorState(0)->deviceResult = E_FAIL;
  EXPECT_EQ(CreatePrimary(a, H(0x80)), E_FAIL);  // the driver failed: nothing is tracked
  VendorState(0)->deviceResult = S_OK;
  EXPECT_EQ(CreatePrimary(a, H(0x100)), S_OK);
  EXPECT_EQ(CreatePrimary(b, H(0x200)), S_OK);
  EXPECT_EQ(CreatePrimary(a, H(0x300), 0), S_OK);  // no primary
  EXPECT_EQ(DestroyResource(a, H(0x100)), S_OK);
  EXPECT_EQ(DestroyResource(a, H(0x300)), S_OK);
  EXPECT_EQ(Messages(), (std::vector<Message>{AppInfo(&a, kHasPrimary), Hold(&a)}));

  EXPECT_EQ(DestroyResource(b, H(0x200)), S_OK);
  // The first plain open after the last primary went clears HasPrimary, once.
  EXPECT_EQ(OpenResource(b, H(0x400), false), S_OK);
  EXPECT_EQ(OpenResource(b, H(0x500), false), S_OK);
  EXPECT_EQ(Messages(), (std::vector<Message>{AppInfo(&a, kHasPrimary), Hold(&a), Release(&b), AppInfo(&b, 0)}));
  EXPECT_EQ(VendorState(0)->lastCall.slot, 93u);
}

// What the driver saw of the private data of pfnOpenResource.
UINT g_openSize;
void* g_openData;

HRESULT SeeOpenResource(FakeVendorState* s, const FakeDeviceCall& call) {
  auto* open = reinterpret_cast<D3DDDIARG_OPENRESOURCE*>(static_cast<std::uintptr_t>(call.args[0]));
  g_openSize = open->PrivateDriverDataSize;
  g_openData = open->pPrivateDriverData;
  open->hResource = H(0x500);
  return s->deviceResult;
}

TEST_F(HoldPolicy, OpenResourceHidesTheTrailerFromTheDriver) {
  ASSERT_EQ(Open(), S_OK);
  ASSERT_EQ(Create(a), S_OK);
  VendorState(0)->onDeviceCall = &SeeOpenResource;
  u8 data[128] = {};
  const struct {
    UINT size;
    UINT seenSize;
    bool seenNull;
  } cases[] = {{64, 0, true}, {100, 36, false}, {63, 63, false}};
  for (HRESULT result : {S_OK, static_cast<HRESULT>(0x8876086C)}) {
    VendorState(0)->deviceResult = result;
    for (const auto& c : cases) {
      D3DDDIARG_OPENRESOURCE open = {};
      open.pPrivateDriverData = data;
      open.PrivateDriverDataSize = c.size;
      g_openData = &g_openSize;  // anything but what the driver should see
      EXPECT_EQ(a.funcs.pfnOpenResource(a.record.hDevice, &open), result) << c.size;
      EXPECT_EQ(g_openSize, c.seenSize) << c.size;
      EXPECT_EQ(g_openData, c.seenNull ? nullptr : static_cast<void*>(data)) << c.size;
      EXPECT_EQ(open.PrivateDriverDataSize, c.size) << c.size;
      EXPECT_EQ(open.pPrivateDriverData, static_cast<void*>(data)) << c.size;
      EXPECT_EQ(open.hResource, H(0x500)) << c.size;
    }
  }
  EXPECT_EQ(Messages(), std::vector<Message>{AppInfo(&a, 0)});
}

TEST_F(DwmProcess, PrimariesReportHasPrimaryButNeverHold) {
  ASSERT_EQ(ExpectedExeName(), u"dwm.exe");
  ASSERT_EQ(Open(), S_OK);
  ASSERT_EQ(Create(a), S_OK);
  ASSERT_EQ(CreatePrimary(a, H(0x40)), S_OK);
  ASSERT_EQ(DestroyResource(a, H(0x40)), S_OK);
  ASSERT_EQ(OpenResource(a, H(0x60), true), S_OK);  // a primary again: HasPrimary is still set
  ASSERT_EQ(DestroyResource(a, H(0x60)), S_OK);
  ASSERT_EQ(OpenResource(a, H(0x80), false), S_OK);
  ASSERT_EQ(Destroy(a), S_OK);
  EXPECT_EQ(Messages(), (std::vector<Message>{AppInfo(&a, kIsDwm), AppInfo(&a, kIsDwm | kHasPrimary),
                                              AppInfo(&a, kIsDwm), AppInfo(&a, kIsDwm | kDeviceGone)}));
}

}  // namespace
}  // namespace wine
}  // namespace umdmux
