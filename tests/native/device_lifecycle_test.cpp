// Device creation and destruction through the proxy's adapter functions.
#include "device_machine.h"
#include "peers/call_timeline.h"
#include "peers/device_slots.h"
#include "peers/guarded_buffer.h"
#include "peers/wire_figures.h"

namespace umdmux {
namespace {

namespace figures = peers::figures;

using peers::FakeRuntimeDevice;
using peers::FakeVendor;
using peers::VendorState;
using testing_machine::DeviceMachine;
using testing_machine::MachineSpec;
using testing_machine::VendorSpec;

using DeviceFunc = void (*)();
DeviceFunc SlotOf(const D3DDDI_DEVICEFUNCS& t, u32 k) {
  DeviceFunc f;
  std::memcpy(&f, reinterpret_cast<const u8*>(&t) + sizeof f * k, sizeof f);
  return f;
}

// Slots and callbacks of the Windows 7 level and of the newest, from the
// layout sheets.
constexpr u32 kWin7Slots = 121;
constexpr u32 kNewestSlots = 143;
constexpr u32 kWin7Callbacks = 22;
constexpr u32 kNewestCallbacks = 65;


// Works like SlotOf for the callback table, with i below kDeviceCallbackCount. The result is a
// plain pointer meant for comparing, not for calling.
const void* CallbackOf(const D3DDDI_DEVICECALLBACKS& t, u32 i) {
  const void* f;
  std::memcpy(&f, reinterpret_cast<const u8*>(&t) + sizeof f * i, sizeof f);
  return f;
}

// Tests start with two GPUs but no open adapter, since many of them must prepare the process
// image, the blacklist file or the interface version before opening.
class DeviceLifecycleTest : public DeviceMachine {};

// A process that the default blacklist file lists.
MachineSpec ListedGame() {
  return MachineSpec::TwoGpus().Image("C:\\Games\\game.exe").BlacklistFile(kDefaultBlacklistFile, "game.exe");
}

TEST_F(DeviceLifecycleTest, CreationPublishesForwardingEntriesWhereTheDriverHasFunctions) {
  Build(MachineSpec::TwoGpus().Vendor(0, VendorSpec().OmitSlots({5, 120})));
  ASSERT_EQ(Open(), S_OK);
  FakeRuntimeDevice rd;
  ASSERT_EQ(Create(rd), S_OK);
  auto* device = DeviceFromHandle(rd.record.hDevice);
  ASSERT_NE(device, nullptr);
  EXPECT_NE(rd.record.hDevice, static_cast<HANDLE>(&rd));
  EXPECT_EQ(device->RuntimeDevice, &rd);
  EXPECT_EQ(device->DriverDevice, VendorState(0)->driverDevice);
  EXPECT_EQ(device->GpuIndex, 0u);
  EXPECT_EQ(device->Adapter, Adapter());
  EXPECT_EQ(device->Interface, 9u);
  EXPECT_EQ(device->Version, D3D_UMD_INTERFACE_VERSION_WIN7);

  // The driver saw the proxy's device, the proxy's callbacks and its own adapter handle.
  EXPECT_EQ(VendorState(0)->createAdapter, VendorState(0)->driverAdapter);
  EXPECT_EQ(VendorState(0)->createSeen.hDevice, device);
  EXPECT_EQ(VendorState(0)->createSeen.pCallbacks, &device->DriverCallbacks.Entries);
  // Those of the Windows 7 level it was told, then nulls.
  for (u32 i = 0; i < kNewestCallbacks; ++i)
    EXPECT_EQ(CallbackOf(VendorState(0)->callbacksAtCreate, i), i < kWin7Callbacks ? CallbackOf(ProxyDeviceCallbacks, i)
                                                                                   : nullptr)
        << i;
  // It filled a table of the proxy's own, never the runtime's.
  EXPECT_EQ(VendorState(0)->createSeen.pDeviceFuncs, &device->DriverFuncs);

  for (u32 k = 0; k < kWin7Slots; ++k) {
    const bool supplied = k != 5 && k != 120;
    const bool published = supplied && (k < 96 || k > 98);
    EXPECT_EQ(SlotOf(rd.funcs, k), published ? SlotOf(DeviceForwardTable, k) : nullptr) << k;
    EXPECT_EQ(SlotOf(device->DriverFuncs, k) != nullptr, supplied) << k;
  }
  EXPECT_EQ(Destroy(rd), S_OK);
}

TEST_F(DeviceLifecycleTest, RuntimeTableIsWrittenToTheNarrowerLevelOnly) {
  // Widths from the layout sheets: Vista 99, Windows 7 121, Windows 8 131,
  // WDDM 2.1 and later 143. The runtime's table is written up to the
  // narrower of its own level and the level it is told, and the entries
  // after that keep what the runtime put there, as a driver of the told
  // level would leave them.
  const struct {
    u32 runtimeVersion;
    u32 driverVersion;
    u32 written;  // slots read from the driver, forwarded or null; nothing beyond
  } cases[] = {{0, 0x2003, 99},          {12, 0x2003, 99},     {13, 0x2003, 121},     {0x2003, 0x2003, 121},
               {0x3004, 0x2003, 121},    {0x3004, 0x10000, 131}, {0x11000, 0x2003, 121}, {0x11000, 0x3004, 131},
               {0x11000, 0x10000, 143},  {0xFFFFFFFFu, 0xFFFFFFFFu, 143}, {0x2003, 0x10000, 121}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "runtime " << c.runtimeVersion << ", driver " << c.driverVersion);
    Build(MachineSpec::TwoGpus().Vendor(0, VendorSpec().DriverVersion(c.driverVersion)));
    ASSERT_EQ(Open(0, c.runtimeVersion), S_OK);
    FakeRuntimeDevice rd;
    rd.FillFuncsWithJunk();
    D3DDDIARG_CREATEDEVICE& r = rd.Record(c.runtimeVersion);
    // The driver fills every entry of the newest level's table.
    ASSERT_EQ(runtime.adapterFuncs.pfnCreateDevice(record.hAdapter, &r), S_OK);
    auto* device = DeviceFromHandle(r.hDevice);
    for (u32 k = 0; k < kNewestSlots; ++k) {
      EXPECT_EQ(SlotOf(device->DriverFuncs, k) != nullptr, k < c.written) << k;
      const bool published = k < c.written && (k < 96 || k > 98) && k != 131;
      const DeviceFunc expected = published       ? SlotOf(DeviceForwardTable, k)
                                  : k < c.written ? nullptr
                                                  : FakeRuntimeDevice::Junk();
      EXPECT_EQ(SlotOf(rd.funcs, k), expected) << k;
    }
    EXPECT_EQ(Destroy(rd), S_OK);
    EXPECT_EQ(Close(), S_OK);
  }
}

TEST_F(DeviceLifecycleTest, WidthIsTheAdaptersNotTheCreationRecords) {
  for (const peers::slots::WidthCase& c : peers::slots::kWidthCases) {
    SCOPED_TRACE(testing::Message() << "open " << c.openVersion << ", record " << c.recordVersion);
    Build(Description());
    ASSERT_EQ(Open(0, c.openVersion), S_OK);
    FakeRuntimeDevice rd;
    rd.FillFuncsWithJunk();
    ASSERT_EQ(Create(rd, c.recordVersion), S_OK);
    auto* device = DeviceFromHandle(rd.record.hDevice);
    for (u32 k = peers::slots::kVistaSlotCount; k < peers::slots::kSlotCount; ++k) {
      const bool used = k < c.count;
      EXPECT_EQ(SlotOf(device->DriverFuncs, k) != nullptr, used) << k;
      // A Vista runtime's table ends before slot 99: nothing there is written.
      EXPECT_EQ(SlotOf(rd.funcs, k), used ? SlotOf(DeviceForwardTable, k) : FakeRuntimeDevice::Junk()) << k;
    }
    EXPECT_EQ(Destroy(rd), S_OK);
    EXPECT_EQ(Close(), S_OK);
  }
}

TEST_F(DeviceLifecycleTest, DriverFindsNullCallbacksExactlyWhereTheRuntimeHasNone) {
  const struct {
    const char* what;
    std::vector<u32> missing;  // entries the runtime leaves null
  } cases[] = {
      {"a full runtime", {}},
      {"no pfnSetAsyncCallbacksCb", {20}},
      {"no allocation, escape or context callbacks", {0, 9, 14}},
      {"no first and no last entry", {0, 21}},
      {"plain callbacks missing", {3, 7, 8, 13, 15, 16, 17, 18, 19}},
  };
  ASSERT_EQ(Open(), S_OK);
  for (const auto& c : cases) {
    FakeRuntimeDevice rd;
    for (u32 i : c.missing) std::memset(reinterpret_cast<u8*>(&rd.callbacks) + kTableEntrySize * i, 0, kTableEntrySize);
    ASSERT_EQ(Create(rd), S_OK) << c.what;
    const D3DDDI_DEVICECALLBACKS& seen = FakeVendor<0>::Callbacks();
    for (u32 i = 0; i < kNewestCallbacks; ++i) {
      bool missing = i >= kWin7Callbacks;
      for (u32 m : c.missing) missing = missing || m == i;
      EXPECT_EQ(CallbackOf(seen, i), missing ? nullptr : CallbackOf(ProxyDeviceCallbacks, i)) << c.what << ": " << i;
    }
    // A callback the runtime has still reaches it.
    D3DDDICB_LOCK* lock = reinterpret_cast<D3DDDICB_LOCK*>(&rd);
    if (seen.pfnLockCb) {
      ClearSent();
      EXPECT_EQ(seen.pfnLockCb(VendorState(0)->createSeen.hDevice, lock), S_OK) << c.what;
      ASSERT_EQ(peers::RuntimeDevices().calls.size(), 1u) << c.what;
      EXPECT_EQ(peers::RuntimeDevices().calls[0].handle, &rd) << c.what;
    }
    EXPECT_EQ(Destroy(rd), S_OK) << c.what;
  }
}

TEST_F(DeviceLifecycleTest, VistaRuntimeRecordIsReadOnlyToItsEnd) {
  // D3DDDIARG_CREATEDEVICE of the two interfaces, from the layout sheets.
  constexpr std::size_t kVistaRecord = Abi(88, 48), kWin7Record = Abi(96, 56);
  const struct {
    u32 version;
    std::size_t recordSize;   // what the runtime's record holds
    u64 driverCommandBuffer;  // what the driver finds in its copy
  } cases[] = {
      {D3D_UMD_INTERFACE_VERSION_VISTA, kVistaRecord, 0},
      {D3D_UMD_INTERFACE_VERSION_VISTA, kWin7Record, 0},  // bytes after the record are not the runtime's
      {D3D_UMD_INTERFACE_VERSION_VISTA + 1, kWin7Record, 0x1122334455667788},
      {D3D_UMD_INTERFACE_VERSION_WIN7, kWin7Record, 0x1122334455667788},
  };
  for (const auto& c : cases) {
    Build(Description());
    ASSERT_EQ(Open(0, c.version), S_OK);
    FakeRuntimeDevice rd;
    D3DDDIARG_CREATEDEVICE full = rd.Record(c.version);
    full.CommandBuffer = 0x1122334455667788;
    // The record ends right before a page nobody may touch.
    peers::GuardedBuffer guarded(c.recordSize);
    std::memcpy(guarded.data(), &full, c.recordSize);
    auto* r = reinterpret_cast<D3DDDIARG_CREATEDEVICE*>(guarded.data());
    ASSERT_EQ(runtime.adapterFuncs.pfnCreateDevice(record.hAdapter, r), S_OK) << c.version;
    EXPECT_EQ(VendorState(0)->createSeen.CommandBuffer, c.driverCommandBuffer) << c.version << "/" << c.recordSize;
    EXPECT_EQ(VendorState(0)->createSeen.pDeviceFuncs, &DeviceFromHandle(r->hDevice)->DriverFuncs);
    EXPECT_EQ(DeviceFromHandle(r->hDevice)->RuntimeDevice, &rd);
    EXPECT_EQ(rd.funcs.pfnDestroyDevice(r->hDevice), S_OK);
    EXPECT_EQ(Close(), S_OK);
  }
}

TEST_F(DeviceLifecycleTest, DriverWithoutAFunctionTableCreatesNoDevice) {
  ASSERT_EQ(Open(), S_OK);
  VendorState(0)->onCreateDevice = [](peers::FakeVendorState*, D3DDDIARG_CREATEDEVICE* c) {
    c->pDeviceFuncs = nullptr;
    c->pAllocationList = reinterpret_cast<void*>(0xA110C);
  };
  FakeRuntimeDevice rd;
  D3DDDIARG_CREATEDEVICE& r = rd.Record();
  u8 before[sizeof r];
  std::memcpy(before, &r, sizeof r);
  EXPECT_EQ(Create(rd), E_FAIL);
  EXPECT_EQ(std::memcmp(&r, before, sizeof r), 0);
  const D3DDDI_DEVICEFUNCS untouched = {};
  EXPECT_EQ(std::memcmp(&rd.funcs, &untouched, sizeof rd.funcs), 0);
  EXPECT_EQ(host::LiveAllocations(), 1u);  // the adapter only
  // Gone as a device whose creation failed: the first on the adapter is noted.
  EXPECT_TRUE(Adapter()->Identity.Record.Flags & figures::kDeviceGone);

  VendorState(0)->onCreateDevice = nullptr;
  ASSERT_EQ(Create(rd), S_OK);
  EXPECT_EQ(Destroy(rd), S_OK);
}

// The hook changes five fields of the driver's copy. The allocation list pointer and its size
// return to the runtime's record; the patch list, the command buffer size and the flags keep what
// the runtime had.
TEST_F(DeviceLifecycleTest, OnlyAllocationListComesBackFromTheDriversCopy) {
  ASSERT_EQ(Open(), S_OK);
  VendorState(0)->onCreateDevice = [](peers::FakeVendorState*, D3DDDIARG_CREATEDEVICE* c) {
    c->pAllocationList = reinterpret_cast<void*>(0xA110C);
    c->AllocationListSize = 77;
    c->pPatchLocationList = reinterpret_cast<void*>(0xBAD);
    c->CommandBufferSize = 99;
    c->Flags = 0xFF;
  };
  FakeRuntimeDevice rd;
  D3DDDIARG_CREATEDEVICE& r = rd.Record();
  r.CommandBuffer = 0x1122334455667788;
  r.Flags = 3;
  // The call is made directly because Create asks rd for its record again, and this test has put
  // its own values into it.
  ASSERT_EQ(runtime.adapterFuncs.pfnCreateDevice(record.hAdapter, &r), S_OK);
  EXPECT_EQ(VendorState(0)->createSeen.CommandBuffer, 0x1122334455667788u);
  EXPECT_EQ(VendorState(0)->createSeen.Flags, 3u);
  EXPECT_EQ(r.pAllocationList, reinterpret_cast<void*>(0xA110C));
  EXPECT_EQ(r.AllocationListSize, 77u);
  EXPECT_EQ(r.pPatchLocationList, nullptr);
  EXPECT_EQ(r.CommandBufferSize, 0u);
  EXPECT_EQ(r.Flags, 3u);
  EXPECT_EQ(r.pCallbacks, &rd.callbacks);
  EXPECT_EQ(Destroy(rd), S_OK);
}

TEST_F(DeviceLifecycleTest, FailedCreationLeavesTheRecordAndMarksTheDeviceGone) {
  ASSERT_EQ(Open(), S_OK);
  for (HRESULT code : {E_FAIL, static_cast<HRESULT>(1)}) {
    VendorState(0)->createResult = code;
    FakeRuntimeDevice rd;
    rd.callbacks.pfnEscapeCb = nullptr;
    EXPECT_EQ(Create(rd), code);
    EXPECT_EQ(rd.record.hDevice, &rd);
    EXPECT_EQ(Adapter()->Link.RuntimeEscapeCb, nullptr);  // replaced even though the driver failed
  }
  // The first failure set DeviceGone without sending: no escape callback was known.
  EXPECT_TRUE(Adapter()->Identity.Record.Flags & figures::kDeviceGone);
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(host::LiveAllocations(), 1u);  // the adapter only

  // Later creations carry the bit; no second device-gone message is sent.
  VendorState(0)->createResult = S_OK;
  FakeRuntimeDevice rd;
  ASSERT_EQ(Create(rd), S_OK);
  ASSERT_EQ(Destroy(rd), S_OK);
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].command, figures::kAppInfoCommand);
  EXPECT_TRUE(ReadU32(sent[0].data.data(), figures::kIdentityAt + 116) & figures::kDeviceGone);
}

TEST_F(DeviceLifecycleTest, AppInfoAfterCreationAndOneDeviceGonePerAdapter) {
  Build(MachineSpec::TwoGpus().Image("C:\\Games\\Game.exe").ImageVersion(0x00020001, 0x00040003));
  ASSERT_EQ(Open(), S_OK);
  FakeRuntimeDevice a, b;
  ASSERT_EQ(Create(a), S_OK);
  ASSERT_EQ(Create(b), S_OK);
  ASSERT_EQ(Destroy(a), S_OK);
  ASSERT_EQ(Destroy(b), S_OK);
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 3u);
  const HANDLE devices[] = {&a, &b, &a};
  const u32 flags[] = {0, 0, figures::kDeviceGone};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(sent[i].command, figures::kAppInfoCommand);
    EXPECT_EQ(sent[i].device, devices[i]) << i;
    EXPECT_EQ(ReadU32(sent[i].data.data(), figures::kIdentityAt + 116), flags[i]) << i;
  }
  const u8* identity = sent[0].data.data() + figures::kIdentityAt;
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(identity + 4)), u"game.exe");
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(identity + 68)), u"2.1.4.3");
  EXPECT_EQ(Adapter()->Identity.NotifyAdapter, &runtime);
}

// The driver's error goes back to the runtime, but the proxy's device is freed all the same. One
// live allocation, the adapter, remains.
TEST_F(DeviceLifecycleTest, DestroyForwardsAndFreesWhateverTheDriverSays) {
  ASSERT_EQ(Open(), S_OK);
  FakeRuntimeDevice rd;
  ASSERT_EQ(Create(rd), S_OK);
  VendorState(0)->deviceResult = static_cast<HRESULT>(0x88760870);
  EXPECT_EQ(Destroy(rd), static_cast<HRESULT>(0x88760870));
  EXPECT_EQ(VendorState(0)->lastCall.slot, 91u);
  // The driver gets the handle it returned at creation, not the proxy's device.
  EXPECT_EQ(VendorState(0)->lastCall.device, VendorState(0)->driverDevice);
  EXPECT_EQ(host::LiveAllocations(), 1u);
}

TEST_F(DeviceLifecycleTest, ListedProcessHoldsForEachDeviceLife) {
  Build(ListedGame());
  ASSERT_EQ(Open(), S_OK);
  ASSERT_TRUE(Adapter()->Blacklist.Listed);
  FakeRuntimeDevice a, b;
  ASSERT_EQ(Create(a), S_OK);
  ASSERT_EQ(Create(b), S_OK);
  EXPECT_EQ(Adapter()->Link.HoldState, HoldRequest::kHold);
  ASSERT_EQ(Destroy(a), S_OK);
  EXPECT_EQ(Adapter()->Link.HoldState, HoldRequest::kRelease);  // one adapter-wide value, though b lives
  const auto sent = Sent();
  const u32 app = figures::kAppInfoCommand, hold = figures::kHoldCommand;
  const std::vector<u32> expected = {app, hold, app, hold, hold, app};
  EXPECT_EQ(Commands(), expected);
  EXPECT_EQ(sent[1].holdFlags, figures::kHoldBit);
  EXPECT_EQ(sent[4].holdFlags, 0u);
  EXPECT_EQ(sent[4].device, &a);
  // The release leaves before the driver destroys its device, the device-gone
  // message after it.
  peers::CallTimeline timeline(0);
  ASSERT_EQ(Destroy(b), S_OK);
  EXPECT_THAT(timeline.Events(), ::testing::ElementsAre("release", "driver 91"));
}

// A runtime that creates a device without a handle of its own: the device is
// made, and every message on its behalf that can name no device is left
// unsent (the application information, the device-gone notification, whose
// bit is set all the same); a listed process's hold and release go out with
// a null hDevice, as a driver's escape without a device does.
TEST_F(DeviceLifecycleTest, DeviceWithoutARuntimeHandle) {
  Build(ListedGame());
  ASSERT_EQ(Open(), S_OK);
  FakeRuntimeDevice anonymous;
  anonymous.Record();
  anonymous.record.hDevice = nullptr;
  ASSERT_EQ(runtime.adapterFuncs.pfnCreateDevice(record.hAdapter, &anonymous.record), S_OK);
  ASSERT_NE(anonymous.record.hDevice, nullptr);
  EXPECT_EQ(VendorState(0)->createSeen.hDevice, anonymous.record.hDevice);
  ASSERT_EQ(Destroy(anonymous), S_OK);
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].command, peers::figures::kHoldCommand);
  EXPECT_EQ(sent[0].holdFlags, peers::figures::kHoldBit);
  EXPECT_EQ(sent[0].device, nullptr);
  EXPECT_EQ(sent[1].command, peers::figures::kHoldCommand);
  EXPECT_EQ(sent[1].holdFlags, 0u);
  EXPECT_EQ(sent[1].device, nullptr);

  // The next device's message carries the device-gone bit; none is sent for it.
  FakeRuntimeDevice named;
  ASSERT_EQ(Create(named), S_OK);
  ASSERT_EQ(Destroy(named), S_OK);
  sent = Sent();
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[2].command, peers::figures::kAppInfoCommand);
  EXPECT_EQ(sent[2].device, &named);
  EXPECT_EQ(ReadU32(sent[2].data.data(), peers::figures::kIdentityFlagsAt), peers::figures::kDeviceGone);
  EXPECT_EQ(sent[3].command, peers::figures::kHoldCommand);
  EXPECT_EQ(sent[4].command, peers::figures::kHoldCommand);
}

// Opening GPU 1 must bring in that slot's driver and leave the driver of slot 0 without any
// creation.
TEST_F(DeviceLifecycleTest, DevicesOnAnotherSlotCarryItsIndex) {
  ASSERT_EQ(Open(1), S_OK);
  FakeRuntimeDevice rd;
  ASSERT_EQ(Create(rd), S_OK);
  EXPECT_EQ(DeviceFromHandle(rd.record.hDevice)->GpuIndex, 1u);
  EXPECT_EQ(VendorState(1)->createSeen.hDevice, rd.record.hDevice);
  EXPECT_EQ(VendorState(0)->createDevices, 0);
  EXPECT_EQ(Destroy(rd), S_OK);
}

// The proxy allocates its device before it touches anything else. On failure the escape callback
// is not taken over and the driver is not asked, unlike a failure by the driver itself, which
// comes after the callback has been replaced.
TEST_F(DeviceLifecycleTest, NoMemoryForTheDeviceChangesNothing) {
  ASSERT_EQ(Open(), S_OK);
  FakeRuntimeDevice rd;
  host::FailAllocation(1);
  EXPECT_EQ(Create(rd), E_FAIL);
  EXPECT_EQ(Adapter()->Link.RuntimeEscapeCb, nullptr);
  EXPECT_EQ(VendorState(0)->createDevices, 0);
  EXPECT_EQ(rd.record.hDevice, &rd);
  EXPECT_TRUE(Sent().empty());
}

}  // namespace
}  // namespace umdmux
