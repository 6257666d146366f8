// The device callbacks the vendor driver received from the real DLL, called
// as the driver calls them, and what the runtime receives: one case per rule
// (trailer, routing header, engine affinity, plain), on GPU 0 opened through
// OpenAdapter and on GPU 1 opened through XopOpenAdapter9.
#include "peers/slot_walk.h"
#include "suite/device_fixture.h"

namespace umdmux {
namespace wine {
namespace {

using peers::CallbackCall;

// A GPU slot and the fake vendor that drives it under TwoGpuMachine's
// default names (role 0: fake vendor 0, role 1: fake vendor 1).
struct Gpu {
  u32 slot;
  int vendor;
};
constexpr Gpu kGpus[] = {{0, 0}, {1, 1}};

class DeviceCallbacks : public DeviceMachine {
 protected:
  // A runtime device on the GPU, created by its vendor's driver; the
  // application information its creation sent is forgotten.
  void Start(const Gpu& gpu, u32 level = D3D_UMD_INTERFACE_VERSION_WIN7) {
    vendor_ = gpu.vendor;
    VendorState(gpu.vendor)->driverVersion = level;
    ASSERT_EQ(gpu.slot ? OpenGpu(gpu.slot, level) : Open(level), S_OK) << gpu.slot;
    ASSERT_EQ(Create(a, level), S_OK) << gpu.slot;
    ASSERT_EQ(VendorState(gpu.vendor)->createDevices, 1) << gpu.slot;
    ASSERT_EQ(VendorState(1 - gpu.vendor)->createDevices, 0) << gpu.slot;
    ClearSent();
  }
  // Between rows: everything closed, unloaded and forgotten.
  void Restart(const Gpu& gpu, u32 level = D3D_UMD_INTERFACE_VERSION_WIN7) {
    CloseAll();
    Build(Description());
    Start(gpu, level);
  }
  // The driver's view: its callback table, its device and adapter handles.
  const D3DDDI_DEVICECALLBACKS& Cb() const { return VendorState(vendor_)->callbacksAtCreate; }
  HANDLE Dev() const { return VendorState(vendor_)->createSeen.hDevice; }
  HANDLE Adp() const { return VendorState(vendor_)->openSeen.hAdapter; }
  static const CallbackCall& Only() {
    EXPECT_EQ(RuntimeDevices().calls.size(), 1u);
    return RuntimeDevices().calls.back();
  }

  int vendor_ = 0;
};

TEST_F(DeviceCallbacks, EveryCallbackReachesTheRuntimeAsItsRowSays) {
  // A runtime and a driver of the Windows 7 level, and of the newest, which
  // are told the newest level forwarded.
  const struct {
    u32 level, told;
  } levels[] = {{0x2003, 0x2003}, {0x11000, 0x10000}};
  for (const auto& l : levels) {
    for (const Gpu& gpu : kGpus) {
      SCOPED_TRACE(testing::Message() << "level " << l.level << ", slot " << gpu.slot);
      ASSERT_NO_FATAL_FAILURE(Restart(gpu, l.level));
      const peers::slots::CallbackSides sides = {&Cb(), Dev(), Adp(), gpu.slot, &a, &runtime};
      for (const auto& row : peers::slots::kExpectedCallbacks)
        peers::slots::WalkCallback(sides, row.entry, l.told);
    }
  }
}

TEST_F(DeviceCallbacks, AllocateCarriesTheTrailerOfItsGpuAndTheRuntimesAnswerComesBack) {
  for (const Gpu& gpu : kGpus) {
    ASSERT_NO_FATAL_FAILURE(Restart(gpu));
    u8 mine[24];
    for (u32 i = 0; i < 24; ++i) mine[i] = static_cast<u8>(i < 20 ? i + 1 : 0xC0 + i);  // 4 bytes beyond the data
    const std::vector<u8> before(mine, mine + 24);
    D3DDDICB_ALLOCATE alloc = {};
    alloc.pPrivateDriverData = mine;
    alloc.PrivateDriverDataSize = 20;
    alloc.hResource = H(0x5000);
    alloc.NumAllocations = 1;
    RuntimeDevices().onCall = [](u32, void* record, u8* data) {
      static_cast<D3DDDICB_ALLOCATE*>(record)->hKMResource = 0x4321;
      data[0] = 0xAA;   // the kernel side writes into the driver's part
      data[20] = 0xBB;  // and into the trailer, which stays with the proxy
    };
    RuntimeDevices().results[0] = static_cast<HRESULT>(0x8876017C);
    EXPECT_EQ(Cb().pfnAllocateCb(Dev(), &alloc), static_cast<HRESULT>(0x8876017C)) << gpu.slot;

    const CallbackCall& call = Only();
    EXPECT_EQ(call.index, 0u);
    EXPECT_EQ(call.handle, static_cast<HANDLE>(&a)) << gpu.slot;
    EXPECT_NE(call.record, static_cast<const void*>(&alloc));
    EXPECT_EQ(ReadU32(call.bytes.data(), Abi(8, 4)), 84u);  // PrivateDriverDataSize, the trailer counted
    std::vector<u8> expected(84, 0);
    std::memcpy(expected.data(), before.data(), 20);
    WriteU32(expected.data(), 20, gpu.slot);  // GpuIndex: the device's GPU
    WriteU32(expected.data(), 80, 20);        // DataSize: the driver's own bytes
    EXPECT_EQ(call.data, expected) << gpu.slot;

    EXPECT_EQ(alloc.hKMResource, 0x4321u) << gpu.slot;
    EXPECT_EQ(alloc.hResource, H(0x5000));
    EXPECT_EQ(alloc.PrivateDriverDataSize, 20u);
    EXPECT_EQ(alloc.pPrivateDriverData, static_cast<const void*>(mine));
    std::vector<u8> after = before;
    after[0] = 0xAA;
    EXPECT_EQ(std::vector<u8>(mine, mine + 24), after) << gpu.slot;
  }
}

TEST_F(DeviceCallbacks, EscapeGetsTheRoutingHeaderOfItsGpu) {
  // The header's target is the role of GPU 0, its GPU index the slot of the
  // driver that escapes.
  const struct {
    Gpu gpu;
    std::vector<peers::GpuDesc> gpus;
    u32 target;
  } cases[] = {{{0, 0}, {{0, 0x8086}, {1, 0x8086}}, 0}, {{1, 0}, {{1, 0x8086}, {0, 0x8086}}, 1}};
  for (const auto& c : cases) {
    CloseAll();
    Build(MachineSpec::TwoGpus().Gpus(c.gpus));
    ASSERT_NO_FATAL_FAILURE(Start(c.gpu));
    u8 mine[16];
    for (u32 i = 0; i < 16; ++i) mine[i] = static_cast<u8>(0x40 + i);
    const std::vector<u8> before(mine, mine + 16);
    D3DDDICB_ESCAPE escape = {Dev(), 0x5, mine, 16, H(0xC0)};
    RuntimeDevices().onCall = [](u32, void*, u8* data) { data[76 + 15] = 0xEE; };
    RuntimeDevices().results[9] = static_cast<HRESULT>(0x80000008);
    EXPECT_EQ(Cb().pfnEscapeCb(Adp(), &escape), static_cast<HRESULT>(0x80000008)) << c.gpu.slot;

    const std::vector<Escape> sent = Escapes();
    ASSERT_EQ(sent.size(), 1u);
    std::vector<u8> expected(92, 0);
    WriteU32(expected.data(), 0, c.target);
    WriteU32(expected.data(), 4, 0x10002);
    WriteU32(expected.data(), 12, c.gpu.slot);  // GpuIndex
    WriteU32(expected.data(), 72, 16);          // DataSize: the driver's own bytes
    std::memcpy(expected.data() + 76, before.data(), 16);
    EXPECT_EQ(sent[0].data, expected) << c.gpu.slot;
    EXPECT_EQ(sent[0].adapter, static_cast<HANDLE>(&runtime));
    EXPECT_EQ(sent[0].record.hDevice, static_cast<HANDLE>(&a));
    EXPECT_EQ(sent[0].record.Flags, 0x5u);
    EXPECT_EQ(sent[0].record.hContext, H(0xC0));
    EXPECT_EQ(sent[0].record.PrivateDriverDataSize, 92u);
    std::vector<u8> after = before;
    after[15] = 0xEE;  // what the kernel side changed comes back
    EXPECT_EQ(std::vector<u8>(mine, mine + 16), after) << c.gpu.slot;
    EXPECT_EQ(escape.PrivateDriverDataSize, 16u);

    escape.hDevice = nullptr;  // an escape of no device stays one
    EXPECT_EQ(Cb().pfnEscapeCb(Adp(), &escape), static_cast<HRESULT>(0x80000008));
    EXPECT_EQ(Escapes().back().record.hDevice, nullptr);
  }
}

TEST_F(DeviceCallbacks, CreateContextRunsOnTheEngineOfItsGpu) {
  const struct {
    Gpu gpu;
    UINT affinity;  // after the call; the driver asked for 0x10
  } cases[] = {{kGpus[0], 0x10}, {kGpus[1], 2}};
  for (const auto& c : cases) {
    ASSERT_NO_FATAL_FAILURE(Restart(c.gpu));
    D3DDDICB_CREATECONTEXT create = {};
    create.NodeOrdinal = 2;
    create.EngineAffinity = 0x10;
    RuntimeDevices().onCall = [](u32, void* record, u8*) {
      static_cast<D3DDDICB_CREATECONTEXT*>(record)->hContext = H(0xC1);
    };
    RuntimeDevices().results[14] = static_cast<HRESULT>(0x8876086A);
    EXPECT_EQ(Cb().pfnCreateContextCb(Dev(), &create), static_cast<HRESULT>(0x8876086A));
    const CallbackCall& call = Only();
    EXPECT_EQ(call.index, 14u);
    EXPECT_EQ(call.handle, static_cast<HANDLE>(&a));
    EXPECT_EQ(call.record, static_cast<const void*>(&create));  // the runtime writes into the driver's own record
    EXPECT_EQ(create.EngineAffinity, c.affinity) << c.gpu.slot;
    EXPECT_EQ(create.NodeOrdinal, 2u);
    EXPECT_EQ(create.hContext, H(0xC1));
  }
}

TEST_F(DeviceCallbacks, PlainCallbackGetsTheRuntimesHandleAndTheSameRecord) {
  ASSERT_NO_FATAL_FAILURE(Start(kGpus[0]));
  alignas(8) u8 lock[64] = {};
  RuntimeDevices().results[7] = static_cast<HRESULT>(0x8876021C);
  EXPECT_EQ(Cb().pfnLockCb(Dev(), reinterpret_cast<D3DDDICB_LOCK*>(lock)), static_cast<HRESULT>(0x8876021C));
  const CallbackCall& call = Only();
  EXPECT_EQ(call.index, 7u);
  EXPECT_EQ(call.handle, static_cast<HANDLE>(&a));
  EXPECT_EQ(call.record, static_cast<const void*>(lock));
}

}  // namespace
}  // namespace wine
}  // namespace umdmux
