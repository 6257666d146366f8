// Device creation and destruction through the real DLL: what the vendor
// driver receives, the function table the runtime gets back across the DLL
// boundary, and the application information the kernel companion receives
// about this very process.
#include "machine/win_system.h"
#include "peers/guarded_buffer.h"
#include "peers/slot_walk.h"
#include "suite/device_fixture.h"

namespace umdmux {
namespace wine {
namespace {

using peers::FakeVendorState;
using peers::slots::Expected;
using peers::slots::kExpectedSlots;
using peers::slots::Passing;
using peers::slots::WalkSlot;
using DeviceFunc = void (*)();

bool NeverPublished(u32 k) { return Expected(k).passing == Passing::kNeverPublished; }

// Reads entry k as if the table were a plain array of pointers, which holds because its members
// are function pointers of one size. In a 64-bit process slot 91 therefore lies at byte 728. The
// copy avoids reading a member through a pointer of another function type. Nothing checks k, so
// callers must stay below the table's slot count.
DeviceFunc SlotOf(const D3DDDI_DEVICEFUNCS& table, u32 k) {
  DeviceFunc f;
  std::memcpy(&f, reinterpret_cast<const u8*>(&table) + sizeof f * k, sizeof f);
  return f;
}
const void* Address(DeviceFunc f) { return reinterpret_cast<const void*>(f); }

// Slots and callbacks of the Windows 7 level and of the newest, from the
// layout sheets.
constexpr u32 kWin7Callbacks = 22;
constexpr u32 kNewestSlots = 143;


// Counterpart of SlotOf for the callback table. It returns a data pointer, so that the result can
// go straight to InProxy and be compared with nullptr.
const void* CallbackOf(const D3DDDI_DEVICECALLBACKS& table, u32 i) {
  const void* f;
  std::memcpy(&f, reinterpret_cast<const u8*>(&table) + sizeof f * i, sizeof f);
  return f;
}

class DeviceLifecycle : public DeviceMachine {};

TEST_F(DeviceLifecycle, DriverCreatesItsDeviceBehindTheProxysHandleAndCallbacks) {
  ASSERT_EQ(Open(), S_OK);
  b.callbacks.pfnSetAsyncCallbacksCb = nullptr;  // a runtime without asynchronous callbacks
  FakeVendorState* v = VendorState(0);
  struct Seen {
    D3DDDIARG_CREATEDEVICE record;
    D3DDDI_DEVICECALLBACKS callbacks;
  } seen[2];
  FakeRuntimeDevice* devices[] = {&a, &b};
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(Create(*devices[i]), S_OK) << i;
    seen[i] = {v->createSeen, v->callbacksAtCreate};
  }
  EXPECT_EQ(v->createDevices, 2);
  EXPECT_EQ(VendorState(1)->createDevices, 0);
  for (int i = 0; i < 2; ++i) {
    const FakeRuntimeDevice& d = *devices[i];
    const Seen& s = seen[i];
    EXPECT_NE(d.record.hDevice, static_cast<const void*>(&d)) << i;
    EXPECT_EQ(s.record.hDevice, d.record.hDevice) << i;  // the driver and the runtime hold the same proxy handle
    EXPECT_EQ(s.record.Interface, 9u);
    EXPECT_EQ(s.record.Version, D3D_UMD_INTERFACE_VERSION_WIN7);
    // The driver fills a table of the proxy's, never the runtime's.
    EXPECT_NE(s.record.pDeviceFuncs, &d.funcs) << i;
    EXPECT_EQ(win::ModuleOf(s.record.pDeviceFuncs), nullptr) << i;
    // The device's own table, kept by the proxy: not the runtime's, in no image.
    EXPECT_NE(s.record.pCallbacks, &d.callbacks) << i;
    EXPECT_EQ(win::ModuleOf(s.record.pCallbacks), nullptr) << i;
    for (u32 k = 0; k < kDeviceCallbackCount; ++k) {
      if (k >= kWin7Callbacks) {
        EXPECT_EQ(CallbackOf(s.callbacks, k), nullptr) << i << " callback " << k << ": not of the level told";
      } else if (i == 1 && k == 20) {
        EXPECT_EQ(CallbackOf(s.callbacks, k), nullptr) << "pfnSetAsyncCallbacksCb";
      } else {
        EXPECT_TRUE(InProxy(CallbackOf(s.callbacks, k))) << i << " callback " << k;
        EXPECT_EQ(CallbackOf(s.callbacks, k), CallbackOf(seen[0].callbacks, k)) << i << " callback " << k;
      }
    }
  }
  EXPECT_NE(seen[0].record.pCallbacks, seen[1].record.pCallbacks);
  EXPECT_NE(seen[0].record.hDevice, seen[1].record.hDevice);
  EXPECT_EQ(v->createAdapter, v->driverAdapter);
}

TEST_F(DeviceLifecycle, VistaRuntimeRecordEndsBeforeANoAccessPage) {
  ASSERT_EQ(Open(D3D_UMD_INTERFACE_VERSION_VISTA), S_OK);
  // The Vista-interface record ends before CommandBuffer, and so does the
  // memory the runtime gave.
  const std::size_t size = offsetof(D3DDDIARG_CREATEDEVICE, CommandBuffer);
  peers::GuardedBuffer guarded(size);
  std::memcpy(guarded.data(), &a.Record(D3D_UMD_INTERFACE_VERSION_VISTA), size);
  auto* r = reinterpret_cast<D3DDDIARG_CREATEDEVICE*>(guarded.data());
  FakeVendorState* v = VendorState(0);
  EXPECT_EQ(runtime.adapterFuncs.pfnCreateDevice(record.hAdapter, r), S_OK);
  EXPECT_EQ(v->createDevices, 1);
  EXPECT_EQ(v->createSeen.CommandBuffer, 0u);
  EXPECT_NE(v->createSeen.pDeviceFuncs, &a.funcs);
  EXPECT_EQ(r->hDevice, v->createSeen.hDevice);
  ASSERT_NE(a.funcs.pfnDestroyDevice, nullptr);
  EXPECT_EQ(a.funcs.pfnDestroyDevice(r->hDevice), S_OK);
}

TEST_F(DeviceLifecycle, DestroyForwardsWithTheDriversHandleAndReturnsItsResult) {
  ASSERT_EQ(Open(), S_OK);
  ASSERT_EQ(Create(a), S_OK);
  FakeVendorState* v = VendorState(0);
  // A failure code is used because S_OK would not show whether the result came from the driver or
  // from the proxy.
  v->deviceResult = static_cast<HRESULT>(0x88760870);
  EXPECT_EQ(Destroy(a), static_cast<HRESULT>(0x88760870));
  EXPECT_EQ(v->destroyDevices, 1);
  EXPECT_EQ(v->deviceCalls, 1);
  // Slot 91 is pfnDestroyDevice. The handle is recorded apart from the arguments, hence the
  // argument count of zero.
  EXPECT_EQ(v->lastCall.slot, 91u);
  EXPECT_EQ(v->lastCall.device, v->driverDevice);
  EXPECT_EQ(v->lastCall.argc, 0u);
  // The device is gone all the same, and the kernel companion learns it.
  EXPECT_EQ(Messages(), (std::vector<Message>{AppInfo(&a, 0), AppInfo(&a, kDeviceGone)}));
}

TEST_F(DeviceLifecycle, FunctionTableHoldsTheProxysEntriesWhereTheDriverSuppliedOne) {
  const std::vector<u32> omitted = {5, 37, 100, 120};
  // Widths from the layout sheets: Vista 99, Windows 7 121, Windows 8 131,
  // WDDM 2.1 and later 143. The runtime's table is written to the narrower
  // of its own level and the level it is told, nothing beyond.
  const struct {
    u32 version;        // the runtime's interface version at OpenAdapter
    u32 driverVersion;  // what the driver answers
    u32 count;          // slots the proxy reads and publishes, and writes
  } cases[] = {{D3D_UMD_INTERFACE_VERSION_VISTA, 0x2003, 99},
               {D3D_UMD_INTERFACE_VERSION_VISTA + 1, 0x2003, 121},
               {D3D_UMD_INTERFACE_VERSION_WIN7, 0x2003, 121},
               {0x3004, 0x2003, 121},
               {0x3004, 0x11000, 131},
               {0x11000, 0x2003, 121},
               {0x11000, 0x11000, 143}};
  for (const auto& c : cases) {
    Build(MachineSpec::TwoGpus().Vendor(0, VendorSpec().OmitSlots(omitted).DriverVersion(c.driverVersion)));
    ASSERT_EQ(Open(c.version), S_OK) << c.version;
    a.FillFuncsWithJunk();
    ASSERT_EQ(Create(a, c.version), S_OK) << c.version;
    for (u32 k = 0; k < kNewestSlots; ++k) {
      bool supplied = true;
      for (u32 o : omitted) supplied = supplied && k != o;
      const void* entry = Address(SlotOf(a.funcs, k));
      if (k >= c.count) {
        EXPECT_EQ(SlotOf(a.funcs, k), FakeRuntimeDevice::Junk())
            << "version " << c.version << " slot " << k << ": the runtime's own";
      } else if (!supplied || NeverPublished(k)) {
        EXPECT_EQ(entry, nullptr) << "version " << c.version << " slot " << k;
      } else {
        EXPECT_TRUE(InProxy(entry)) << "version " << c.version << " slot " << k;
      }
    }
    CloseAll();
  }
}

TEST_F(DeviceLifecycle, WidthIsTheAdaptersNotTheCreationRecords) {
  for (const peers::slots::WidthCase& c : peers::slots::kWidthCases) {
    SCOPED_TRACE(testing::Message() << "open " << c.openVersion << ", record " << c.recordVersion);
    Build(Description());
    ASSERT_EQ(Open(c.openVersion), S_OK);
    a.FillFuncsWithJunk();
    ASSERT_EQ(Create(a, c.recordVersion), S_OK);
    for (u32 k = peers::slots::kVistaSlotCount; k < peers::slots::kSlotCount; ++k) {
      const void* entry = Address(SlotOf(a.funcs, k));
      if (k < c.count)
        EXPECT_TRUE(InProxy(entry)) << k;
      else  // a Vista runtime's table ends before slot 99
        EXPECT_EQ(SlotOf(a.funcs, k), FakeRuntimeDevice::Junk()) << k;
    }
    CloseAll();
  }
}

TEST_F(DeviceLifecycle, EveryPublishedEntryReachesTheDriversOwnSlotAsItsRowSays) {
  // A runtime and a driver of the newest level: every slot of the newest
  // level forwarded.
  Build(MachineSpec::TwoGpus().Vendor(0, VendorSpec().DriverVersion(0x11000)));
  ASSERT_EQ(Open(0x11000), S_OK);
  ASSERT_EQ(Create(a, 0x11000), S_OK);
  for (const auto& row : kExpectedSlots) {
    if (row.passing == Passing::kNeverPublished || row.slot == 91) continue;  // 91 destroys the device
    ASSERT_NE(SlotOf(a.funcs, row.slot), nullptr) << row.name;
    WalkSlot(a.funcs, a.record.hDevice, VendorState(0), row.slot);
  }
  for (const auto& array : peers::slots::kArrayDuplicates) {
    for (u32 count : {2u, 3u, 17u}) {
      SCOPED_TRACE(count);
      WalkSlot(a.funcs, a.record.hDevice, VendorState(0), array.slot, count);
    }
  }
  EXPECT_EQ(Messages(), std::vector<Message>{AppInfo(&a, 0)}) << "no call of a resource entry may send anything";
}

TEST_F(DeviceLifecycle, AppInfoCarriesTheRealImageNameAndVersionResource) {
  // With an empty expected name, a proxy that failed to find its image name could still match.
  ASSERT_FALSE(ExpectedExeName().empty());
  ASSERT_EQ(Open(), S_OK);
  ASSERT_EQ(Create(a), S_OK);
  EXPECT_EQ(Messages(), std::vector<Message>{AppInfo(&a, 0)});
}

TEST_F(DeviceLifecycle, DeviceGoneIsSentOncePerAdapter) {
  ASSERT_EQ(Open(), S_OK);
  ASSERT_EQ(Create(a), S_OK);
  ASSERT_EQ(Create(b), S_OK);
  ASSERT_EQ(Destroy(a), S_OK);
  ASSERT_EQ(Destroy(b), S_OK);
  ASSERT_EQ(Create(a), S_OK);  // later creations carry the bit
  ASSERT_EQ(Destroy(a), S_OK);
  // Six device calls give four messages: two creations without the bit, the first destruction,
  // which sets it, and the last creation, which carries it. Destroying b and then a again sends
  // nothing, since the bit is already set.
  EXPECT_EQ(Messages(),
            (std::vector<Message>{AppInfo(&a, 0), AppInfo(&b, 0), AppInfo(&a, kDeviceGone), AppInfo(&a, kDeviceGone)}));
  ASSERT_EQ(Close(), S_OK);

  // A new adapter object starts afresh.
  ClearSent();
  ASSERT_EQ(Open(), S_OK);
  ASSERT_EQ(Create(b), S_OK);
  ASSERT_EQ(Destroy(b), S_OK);
  EXPECT_EQ(Messages(), (std::vector<Message>{AppInfo(&b, 0), AppInfo(&b, kDeviceGone)}));
}

TEST_F(DeviceLifecycle, CreationThatFailsLeavesTheRuntimesRecordAlone) {
  ASSERT_EQ(Open(), S_OK);
  FakeVendorState* v = VendorState(0);
  // The last row shows that only S_OK counts as a created device: 1 is a success code by the usual
  // HRESULT test, yet the record must stay untouched and the 1 is returned as it is.
  const struct {
    const char* what;
    bool callbacks, funcs;
    HRESULT driverResult;
    HRESULT result;
    int driverCalls;
  } cases[] = {
      {"no callbacks", false, true, S_OK, E_FAIL, 0},  // refused before any driver is called
      {"no function table", true, false, S_OK, E_FAIL, 0},
      {"driver fails", true, true, static_cast<HRESULT>(0x8876086C), static_cast<HRESULT>(0x8876086C), 1},
      {"driver says 1", true, true, static_cast<HRESULT>(1), static_cast<HRESULT>(1), 1},
  };
  for (const auto& c : cases) {
    v->createResult = c.driverResult;
    const int before = v->createDevices;
    // Rows clear pointers in this record, and later rows rely on Record() to set them again.
    D3DDDIARG_CREATEDEVICE& r = a.Record();
    if (!c.callbacks) r.pCallbacks = nullptr;
    if (!c.funcs) r.pDeviceFuncs = nullptr;
    EXPECT_EQ(runtime.adapterFuncs.pfnCreateDevice(record.hAdapter, &r), c.result) << c.what;
    EXPECT_EQ(v->createDevices - before, c.driverCalls) << c.what;
    EXPECT_EQ(r.hDevice, static_cast<HANDLE>(&a)) << c.what;
    EXPECT_EQ(r.pAllocationList, nullptr) << c.what;
  }
  // The first failure in the driver marked the adapter's devices gone, but
  // nothing could be sent yet: no device had been created.
  EXPECT_TRUE(Escapes().empty());
  v->createResult = S_OK;
  ASSERT_EQ(Create(a), S_OK);
  EXPECT_EQ(Messages(), std::vector<Message>{AppInfo(&a, kDeviceGone)});
}

}  // namespace
}  // namespace wine
}  // namespace umdmux
