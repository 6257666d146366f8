// The proxy's own messages to the kernel companion, the send path, and the
// hold rules that primaries and the blacklist drive.
#include "device_machine.h"
#include "peers/call_timeline.h"
#include "peers/wire_figures.h"

namespace umdmux {
namespace {

namespace figures = peers::figures;

using peers::FakeDeviceCall;
using peers::FakeRuntimeDevice;
using peers::FakeVendor;
using peers::FakeVendorState;
using peers::RuntimeDevices;
using peers::VendorState;
using testing_machine::DeviceMachine;
using testing_machine::MachineSpec;
using testing_machine::SentMessage;

// Turns a plain number into a handle, so that a test can choose the value and with it the bucket a
// resource falls into.
HANDLE H(std::uintptr_t v) { return reinterpret_cast<HANDLE>(v); }

// Two devices, a and b, live on one adapter and so share its Link, Identity and Primaries, which
// is where the hold rules keep their state. Tests act through the published device functions or
// call the send functions directly, then read what the kernel companion received with Sent() or
// Trace().
class PolicyTest : public DeviceMachine {
 protected:
  // The image path has to be in place before Open and the device creations, as the process name
  // decides the identity and the exemptions. Fatal assertions in here return from Start alone, not
  // from the calling test.
  void Start(const char* image = "C:\\Games\\game.exe") {
    host::SetImagePath(image);
    ASSERT_EQ(Open(), S_OK);
    ASSERT_EQ(Create(a), S_OK);
    ASSERT_EQ(Create(b), S_OK);
    // Creating a device sends an AppInfoEscape, and in a listed process a hold as well; dropping
    // them lets each test count from an empty trace.
    ClearSent();
  }
  void TearDown() override {
    RestoreVendors();
    for (FakeRuntimeDevice* d : {&a, &b}) {
      // A successful creation replaces the runtime's handle, the address of the fake device
      // itself, with the proxy's. A null handle or one still equal to d therefore means there is
      // no proxy device to destroy.
      if (d->record.hDevice && d->record.hDevice != d) {
        EXPECT_EQ(Destroy(*d), S_OK);
      }
    }
    // Comes last because it closes the adapter, which the devices above still need while they are
    // destroyed.
    DeviceMachine::TearDown();
  }
  // The driver hands out the handle it is asked to, so that tests choose buckets.
  HRESULT CreatePrimary(FakeRuntimeDevice& d, HANDLE handle, UINT flags = figures::kPrimary) {
    D3DDDIARG_CREATERESOURCE create = {};
    create.Flags = flags;
    create.hResource = handle;
    return d.funcs.pfnCreateResource(d.record.hDevice, &create);
  }
  HRESULT DestroyResource(FakeRuntimeDevice& d, HANDLE handle) {
    return d.funcs.pfnDestroyResource(d.record.hDevice, handle);
  }
  HRESULT OpenResource(FakeRuntimeDevice& d, HANDLE handle, bool fullscreen) {
    D3DDDIARG_OPENRESOURCE open = {};
    open.hResource = handle;
    open.Flags = fullscreen ? figures::kFullscreen : 0;
    return d.funcs.pfnOpenResource(d.record.hDevice, &open);
  }
  // Sent messages as (command, hold bit) pairs; 2 stands for an AppInfoEscape.
  static std::vector<int> Trace() {
    std::vector<int> out;
    // Sent() leaves holdFlags at 0 for a message that is not a hold command, so an unrelated
    // escape would also show up here as 0, the value of a release.
    for (const SentMessage& m : Sent()) out.push_back(m.command == figures::kAppInfoCommand ? 2 : int(m.holdFlags & 1));
    return out;
  }
  // Reads the bit in the identity record, not the table of primaries. The two differ on purpose:
  // the bit outlives the last primary until a later open clears it.
  bool HasPrimary() const { return Adapter()->Identity.Record.Flags & figures::kHasPrimary; }

  // Declared as members so that they outlive the test body and TearDown can still destroy them.
  FakeRuntimeDevice a, b;
};

// The values Trace() yields: 1 and 0 are the hold bit itself, so the application information needs
// a number outside that pair.
constexpr int kApp = 2, kHold = 1, kRelease = 0;

TEST_F(PolicyTest, HoldMessageBytes) {
  Start();
  ASSERT_EQ(SendGpuHold(&Adapter()->Link, &a, HoldRequest::kHold), S_OK);
  // Set between the two sends to show that a learned peer flag travels with the proxy's own
  // messages: the hold goes out as 1, the release as 2, which is bit 0 clear and bit 1 taken from
  // PeerFlag1.
  Adapter()->Link.PeerFlag1 = 1;
  ASSERT_EQ(SendGpuHold(&Adapter()->Link, &b, HoldRequest::kRelease), S_OK);
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    // The buffer starts as zeros and is compared whole, so a stray byte anywhere in the 264 fails
    // the test, not just a wrong field.
    std::vector<u8> expected(264, 0);
    WriteU32(expected.data(), 0, 2);
    WriteU32(expected.data(), 4, 0x10002);
    WriteU32(expected.data(), 72, 264);
    WriteU32(expected.data(), 76, 128);
    WriteU32(expected.data(), 80, 0x10000);
    WriteU32(expected.data(), 84, 0x1001403);
    WriteU32(expected.data(), 204, i == 0 ? 1 : 2);
    EXPECT_EQ(sent[i].data, expected) << i;
    D3DDDICB_ESCAPE escape;
    std::memcpy(&escape, RuntimeDevices().Escapes()[i].bytes.data(), sizeof escape);
    EXPECT_EQ(escape.Flags, 1u);
    EXPECT_EQ(escape.hContext, nullptr);
    EXPECT_EQ(escape.PrivateDriverDataSize, 264u);
    EXPECT_EQ(escape.hDevice, i == 0 ? static_cast<HANDLE>(&a) : static_cast<HANDLE>(&b));
  }
  // The escape is made on the runtime's adapter handle; the device is named inside the escape
  // record, as checked above.
  EXPECT_EQ(RuntimeDevices().Escapes()[0].handle, &runtime);
}

TEST_F(PolicyTest, AppInfoMessageBytes) {
  host::SetImageVersion(0x00010002, 0x00030004);
  Start("C:\\x\\DWM.EXE");
  AppIdentity& id = Adapter()->Identity;
  // SendAppInfo takes its device from the identity, so choosing b here is what makes the message
  // name b below.
  id.NotifyDevice = &b;
  SendAppInfo(&id);
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  std::vector<u8> expected(396, 0);
  WriteU32(expected.data(), 0, 2);
  WriteU32(expected.data(), 4, 0x10002);
  WriteU32(expected.data(), 72, 396);
  WriteU32(expected.data(), 76, 128);
  WriteU32(expected.data(), 80, 0x10000);
  WriteU32(expected.data(), 84, 0x3000000);
  WriteU32(expected.data(), 204, 148);
  WriteU32(expected.data(), 208, 16);
  WriteU32(expected.data(), 212, 0x22000D);
  WriteU32(expected.data(), 224, 132);
  // The identity record starts at 224: the name sits at 224 + 4 = 228, the version text at 224 +
  // 68 = 292 and the flags at 224 + 116 = 340. The name is the last part of the path in lower
  // case, and the version is the four 16-bit halves of the two words, high half first, giving
  // 1.2.3.4.
  const char16_t name[] = u"dwm.exe";
  std::memcpy(expected.data() + 228, name, sizeof name);
  const char16_t version[] = u"1.2.3.4";
  std::memcpy(expected.data() + 292, version, sizeof version);
  WriteU32(expected.data(), 340, figures::kIsDwm);
  WriteU32(expected.data(), 356, 36);
  WriteU32(expected.data(), 360, 36);
  EXPECT_EQ(sent[0].data, expected);
  EXPECT_EQ(sent[0].device, &b);
}

TEST_F(PolicyTest, SendPathMergesTheHoldStateAndLearnsPeerFlags) {
  Start();
  std::vector<u8> driver(208, 0);
  // The driver's data has no routing header yet, so each offset is the one in the sent message
  // less kRoutingHeaderBytes.
  WriteU32(driver.data(), figures::kCommandAt - figures::kRoutingHeaderBytes, figures::kHoldCommand);
  // 0x0B has bits 0, 1 and 3 set. Bit 0 belongs to the proxy and is overwritten with its own hold
  // state, here no hold, which leaves 0x0A; bits 1 and 3 are kept and remembered as PeerFlag1 and
  // PeerFlag3.
  WriteU32(driver.data(), figures::kHoldFlagsAt - figures::kRoutingHeaderBytes, 0x0B);
  D3DDDICB_ESCAPE escape = {nullptr, 0, driver.data(), static_cast<UINT>(driver.size()), nullptr};
  const auto& cb = FakeVendor<0>::Callbacks();
  ASSERT_EQ(cb.pfnEscapeCb(FakeVendor<0>::ProxyAdapterHandle(), &escape), S_OK);
  EXPECT_EQ(Sent().back().holdFlags, 0x0Au);
  EXPECT_EQ(Adapter()->Link.PeerFlag1, 1u);
  EXPECT_EQ(Adapter()->Link.PeerFlag3, 1u);
  // The driver sees what went out.
  EXPECT_EQ(ReadU32(driver.data(), figures::kHoldFlagsAt - figures::kRoutingHeaderBytes), 0x0Au);
  // The proxy's own messages now carry the remembered bits: 0x0A with bit 0 set is 0x0B, and
  // without it 0x0A again.
  ASSERT_EQ(SendGpuHold(&Adapter()->Link, &a, HoldRequest::kHold), S_OK);
  EXPECT_EQ(Sent().back().holdFlags, 0x0Bu);
  ASSERT_EQ(SendGpuHold(&Adapter()->Link, &a, HoldRequest::kRelease), S_OK);
  EXPECT_EQ(Sent().back().holdFlags, 0x0Au);
}

TEST_F(PolicyTest, SendPathLeavesOtherAndShortEscapesAlone) {
  Start();
  Adapter()->Link.HoldState = HoldRequest::kHold;
  // The flags occupy bytes 204 to 207, so a hold command needs 208 bytes before they may be read
  // or merged; 207 is the largest size that must pass through unchanged.
  const struct {
    u32 size;
    u32 command;
  } cases[] = {
      {208 - 76, figures::kAppInfoCommand}, {207, figures::kHoldCommand}, {100, figures::kHoldCommand}, {0, 0}};
  for (const auto& c : cases) {
    std::vector<u8> data(c.size + 4, 0xA5);  // a little room beyond the size, never to be touched
    // SendEscape is called directly here, so the offsets are those of the full message. The
    // command ends at byte 88, and a smaller buffer has no room for it.
    if (c.size >= 88) WriteU32(data.data(), figures::kCommandAt, c.command);
    const std::vector<u8> before = data;
    D3DDDICB_ESCAPE escape = {nullptr, 0, data.data(), c.size, nullptr};
    EXPECT_EQ(SendEscape(&Adapter()->Link, &escape), S_OK);
    EXPECT_EQ(data, before) << c.size;
  }
  // A size large enough for a hold command but no data: the pointer has to be tested as well as
  // the size. The escape is still sent, which makes five with the four cases above.
  D3DDDICB_ESCAPE null = {nullptr, 0, nullptr, 300, nullptr};
  EXPECT_EQ(SendEscape(&Adapter()->Link, &null), S_OK);
  EXPECT_EQ(Adapter()->Link.PeerFlag1 + Adapter()->Link.PeerFlag3, 0u);
  EXPECT_EQ(Sent().size(), 5u);
}

TEST_F(PolicyTest, HoldBeforeAnyDeviceSendsNothingButKeepsTheState) {
  // Opens through the base class, so DeviceMachine does not count the adapter as opened and its
  // TearDown will not close it; the test closes it itself at the end.
  ASSERT_EQ(Machine::Open(), S_OK);
  ProxyAdapter* adapter = Adapter();
  // The runtime's escape callback is learned when a device is created, so there is nothing to send
  // through yet. The state is stored all the same, and the driver's escape further down, written
  // with flags 0, leaves with flags 1.
  EXPECT_EQ(SendGpuHold(&adapter->Link, H(1), HoldRequest::kHold), E_FAIL);
  EXPECT_EQ(adapter->Link.HoldState, HoldRequest::kHold);
  adapter->Identity.NotifyDevice = H(1);
  SendAppInfo(&adapter->Identity);
  EXPECT_TRUE(RuntimeDevices().calls.empty());
  // The first device's driver escape carries the state.
  FakeRuntimeDevice d;
  ASSERT_EQ(runtime.adapterFuncs.pfnCreateDevice(record.hAdapter, &d.Record()), S_OK);
  std::vector<u8> driver(208, 0);
  WriteU32(driver.data(), figures::kCommandAt - figures::kRoutingHeaderBytes, figures::kHoldCommand);
  D3DDDICB_ESCAPE escape = {nullptr, 0, driver.data(), 208, nullptr};
  ASSERT_EQ(FakeVendor<0>::Callbacks().pfnEscapeCb(FakeVendor<0>::ProxyAdapterHandle(), &escape), S_OK);
  EXPECT_EQ(Sent().back().holdFlags, 1u);
  EXPECT_EQ(d.funcs.pfnDestroyDevice(d.record.hDevice), S_OK);
  EXPECT_EQ(Machine::Close(), S_OK);
}

TEST_F(PolicyTest, PrimariesHoldUntilTheLastGoes) {
  Start();
  VendorState(0)->deviceResult = E_FAIL;
  EXPECT_EQ(CreatePrimary(a, H(0x100)), E_FAIL);
  VendorState(0)->deviceResult = S_OK;
  EXPECT_TRUE(Trace().empty());
  EXPECT_EQ(CreatePrimary(a, H(0x200), 0), S_OK);  // not a primary
  EXPECT_TRUE(Trace().empty());

  // The same handle as in the failed creation: the application information and hold that follow
  // show that the failure left nothing tracked.
  EXPECT_EQ(CreatePrimary(a, H(0x100)), S_OK);
  EXPECT_EQ(CreatePrimary(b, H(0x100 | (1u << 12))), S_OK);  // same bucket, other device
  EXPECT_EQ(CreatePrimary(a, H(0x100)), S_OK);                // tracked once
  EXPECT_EQ(Trace(), (std::vector<int>{kApp, kHold}));
  EXPECT_EQ(Sent()[1].device, &a);
  EXPECT_EQ(Adapter()->Link.HoldState, HoldRequest::kHold);

  // One destroy is enough although the handle was created twice. The device b still has a primary,
  // so no release leaves, yet PrimaryReleasePending is already set.
  EXPECT_EQ(DestroyResource(a, H(0x100)), S_OK);
  EXPECT_EQ(DestroyResource(a, H(0x300)), S_OK);  // untracked
  EXPECT_EQ(Trace(), (std::vector<int>{kApp, kHold}));
  EXPECT_EQ(Adapter()->PrimaryReleasePending, 1u);
  // The driver's failure is returned to the runtime but does not keep back the release, since the
  // table is changed before the driver is called.
  VendorState(0)->deviceResult = static_cast<HRESULT>(0x88760001);
  EXPECT_EQ(DestroyResource(b, H(0x100 | (1u << 12))), static_cast<HRESULT>(0x88760001));
  VendorState(0)->deviceResult = S_OK;
  EXPECT_EQ(Trace(), (std::vector<int>{kApp, kHold, kRelease}));
  EXPECT_EQ(Sent()[2].device, &b);
  EXPECT_EQ(Adapter()->Link.HoldState, HoldRequest::kRelease);
  EXPECT_TRUE(HasPrimary());
  // The destroy reached the driver after the table changed, with the driver's handle.
  EXPECT_EQ(VendorState(0)->lastCall.slot, 38u);
  EXPECT_EQ(VendorState(0)->lastCall.args[0], 0x100u | (1u << 12));
}

// The kernel companion learns of the table's change before the driver sees
// the call that causes it: the release of the last primary leaves before the
// driver's pfnDestroyResource, the hold of the first after its
// pfnCreateResource.
TEST_F(PolicyTest, ReleaseLeavesBeforeTheDriverDestroysTheLastPrimary) {
  Start();
  // Made after Start, so the events begin with the first primary and not with the creation of the
  // devices.
  peers::CallTimeline timeline(0);
  ASSERT_EQ(CreatePrimary(a, H(0x40)), S_OK);
  ASSERT_EQ(CreatePrimary(b, H(0x80)), S_OK);
  ASSERT_EQ(DestroyResource(a, H(0x40)), S_OK);
  ASSERT_EQ(DestroyResource(b, H(0x80)), S_OK);
  EXPECT_THAT(timeline.Events(), ::testing::ElementsAre("driver 37", "app-info", "hold", "driver 37", "driver 38",
                                                        "release", "driver 38"));
}

TEST_F(PolicyTest, OpeningAfterTheLastPrimaryClearsHasPrimaryOnce) {
  Start();
  ASSERT_EQ(CreatePrimary(a, H(0x40)), S_OK);
  ASSERT_EQ(DestroyResource(a, H(0x40)), S_OK);
  ClearSent();
  // A failed open must leave the pending state alone; otherwise the successful open after it would
  // find nothing to clear.
  VendorState(0)->deviceResult = E_FAIL;
  EXPECT_EQ(OpenResource(b, H(0x80), false), E_FAIL);
  VendorState(0)->deviceResult = S_OK;
  EXPECT_TRUE(HasPrimary());
  EXPECT_EQ(OpenResource(b, H(0x80), false), S_OK);
  EXPECT_FALSE(HasPrimary());
  EXPECT_EQ(Trace(), (std::vector<int>{kApp}));
  EXPECT_EQ(Sent()[0].device, &b);
  EXPECT_EQ(ReadU32(Sent()[0].data.data(), figures::kIdentityAt + 116) & figures::kHasPrimary, 0u);
  // The first successful open reset PrimaryReleasePending, so a second one finds HasPrimary
  // already settled and sends nothing.
  EXPECT_EQ(OpenResource(b, H(0x80), false), S_OK);
  EXPECT_EQ(Trace().size(), 1u);
  EXPECT_EQ(Adapter()->PrimaryReleasePending, 0u);
}

TEST_F(PolicyTest, FullscreenOpenRightAfterTheLastPrimaryHoldsWithoutAppInfo) {
  Start();
  ASSERT_EQ(CreatePrimary(a, H(0x40)), S_OK);
  ASSERT_EQ(DestroyResource(a, H(0x40)), S_OK);
  ClearSent();
  // A fullscreen open counts as a primary: it is tracked and sends a hold. HasPrimary was still
  // set from the earlier primary, so the identity has not changed and no application information
  // is due.
  EXPECT_EQ(OpenResource(a, H(0x60), true), S_OK);
  EXPECT_EQ(Trace(), (std::vector<int>{kHold}));
  EXPECT_EQ(Adapter()->PrimaryReleasePending, 0u);
  EXPECT_FALSE(IsPrimaryTableEmpty(&Adapter()->Primaries));
}

TEST_F(PolicyTest, ExemptProcessesGetNoPrimaryHolds) {
  const struct {
    const char* image;
    bool listed;
  } cases[] = {{"C:\\Windows\\System32\\Dwm.exe", false}, {"C:\\Games\\game.exe", true}};
  for (const auto& c : cases) {
    MachineSpec described = Description();
    if (c.listed) described.BlacklistFile(kDefaultBlacklistFile, "game.exe");
    Build(described);
    Start(c.image);
    ASSERT_EQ(CreatePrimary(a, H(0x40)), S_OK);
    ASSERT_EQ(DestroyResource(a, H(0x40)), S_OK);
    // The primary is still reported through the application information, but neither a hold nor a
    // release follows. The holds a listed process gets for its devices were dropped by Start and
    // do not appear here.
    EXPECT_EQ(Trace(), (std::vector<int>{kApp})) << c.image;
    ASSERT_EQ(Destroy(a), S_OK);
    ASSERT_EQ(Destroy(b), S_OK);
    // Puts back the runtime's own handles, which TearDown takes to mean that there is no device
    // left; without this it would destroy both a second time.
    a.record.hDevice = &a;
    b.record.hDevice = &b;
    EXPECT_EQ(Close(), S_OK);
  }
}

TEST_F(PolicyTest, HoldFailuresAndNoMemory) {
  Start();
  // A hold answered with exactly E_FAIL gives the handle up; HasPrimary stays.
  RuntimeDevices().results[9] = E_FAIL;
  // Creation returns the driver's S_OK even though the hold was refused; the refusal shows only in
  // the table.
  ASSERT_EQ(CreatePrimary(a, H(0x40)), S_OK);
  EXPECT_TRUE(IsPrimaryTableEmpty(&Adapter()->Primaries));
  EXPECT_TRUE(HasPrimary());
  EXPECT_EQ(Adapter()->Link.HoldState, HoldRequest::kHold);
  // The next primary tries again; another failure code keeps the handle.
  RuntimeDevices().results[9] = static_cast<HRESULT>(0x80000002);
  // The table is empty again, so this counts as a first primary and sends another hold, while
  // HasPrimary is already set and no second application information goes out.
  ASSERT_EQ(CreatePrimary(a, H(0x80)), S_OK);
  EXPECT_FALSE(IsPrimaryTableEmpty(&Adapter()->Primaries));
  EXPECT_EQ(Trace(), (std::vector<int>{kApp, kHold, kHold}));
  RuntimeDevices().results[9] = S_OK;
  ASSERT_EQ(DestroyResource(a, H(0x80)), S_OK);
  ClearSent();
  // No node: untracked, nothing sent.
  Adapter()->PrimaryReleasePending = 1;
  host::FailAllocation(2);  // after the image path fetched for the exemption test
  ASSERT_EQ(CreatePrimary(a, H(0xC0)), S_OK);
  EXPECT_TRUE(IsPrimaryTableEmpty(&Adapter()->Primaries));
  EXPECT_TRUE(Trace().empty());
  EXPECT_EQ(Adapter()->PrimaryReleasePending, 0u);
}

TEST_F(PolicyTest, OpenResourceHidesTheTrailer) {
  Start();
  const struct {
    UINT size;
    bool hasData;
    UINT seenSize;
    bool seenNull;
  } cases[] = {{64, true, 0, true}, {63, true, 63, false}, {100, true, 36, false}, {0, false, 0, true}};
  // Static so that the lambda below can reach them without a capture.
  static UINT seenSize;
  static void* seenData;
  VendorState(0)->onDeviceCall = [](FakeVendorState* s, const FakeDeviceCall& c) {
    // The first argument of the call is the address of the proxy's copy of the open record, which
    // is where the shortened size shows.
    auto* o = reinterpret_cast<D3DDDIARG_OPENRESOURCE*>(static_cast<std::uintptr_t>(c.args[0]));
    seenSize = o->PrivateDriverDataSize;
    seenData = o->pPrivateDriverData;
    o->hResource = H(0x500);
    return s->deviceResult;
  };
  u8 data[128] = {};
  for (HRESULT result : {S_OK, E_FAIL}) {
    VendorState(0)->deviceResult = result;
    // The last 64 bytes are the trailer: a size of 100 reaches the driver as 36, and 64 as 0 with
    // a null pointer. At 63 there is no room for a trailer, so the data passes unchanged.
    for (const auto& c : cases) {
      D3DDDIARG_OPENRESOURCE open = {};
      open.pPrivateDriverData = c.hasData ? data : nullptr;
      open.PrivateDriverDataSize = c.size;
      EXPECT_EQ(a.funcs.pfnOpenResource(a.record.hDevice, &open), result);
      EXPECT_EQ(seenSize, c.seenSize) << c.size;
      EXPECT_EQ(seenData == nullptr, c.seenNull) << c.size;
      // The runtime's record keeps its own size and pointer; the driver's hResource is copied
      // back, even when the driver fails the call.
      EXPECT_EQ(open.PrivateDriverDataSize, c.size);
      EXPECT_EQ(open.pPrivateDriverData, c.hasData ? data : nullptr);
      EXPECT_EQ(open.hResource, H(0x500));
    }
  }
}

}  // namespace
}  // namespace umdmux
