// The device callbacks the real driver makes, as the runtime receives them.
#include "device_machine.h"
#include "peers/slot_walk.h"
#include "peers/wire_figures.h"

namespace umdmux {
namespace {

namespace figures = peers::figures;

using peers::FakeRuntimeDevice;
using peers::FakeVendor;
using peers::RuntimeDevices;
using peers::VendorState;
using testing_machine::DeviceMachine;
using testing_machine::MachineSpec;
using testing_machine::kAltName;
using testing_machine::kDefaultName;

class CallbackTest : public DeviceMachine {
 protected:
  // A device on the given GPU slot; vendor 0 drives slot 0, vendor 1 slot 1.
  void Start(u32 slot, u32 level = D3D_UMD_INTERFACE_VERSION_WIN7) {
    VendorState(slot ? 1 : 0)->driverVersion = level;
    ASSERT_EQ(Open(slot, level), S_OK);
    ASSERT_EQ(Create(rd, level), S_OK);
    ClearSent();
  }
  void TearDown() override {
    EXPECT_EQ(Destroy(rd), S_OK);
    DeviceMachine::TearDown();
  }
  const D3DDDI_DEVICECALLBACKS& Cb(u32 slot) const {
    return slot ? FakeVendor<1>::Callbacks() : FakeVendor<0>::Callbacks();
  }
  HANDLE Dev(u32 slot) const { return slot ? FakeVendor<1>::ProxyDeviceHandle() : FakeVendor<0>::ProxyDeviceHandle(); }
  HANDLE Adp(u32 slot) const { return slot ? FakeVendor<1>::ProxyAdapterHandle() : FakeVendor<0>::ProxyAdapterHandle(); }
  const peers::CallbackCall& Last() const { return RuntimeDevices().calls.back(); }

  FakeRuntimeDevice rd;
};

TEST_F(CallbackTest, EveryCallbackReachesTheRuntimeAsItsRowSays) {
  // A runtime and a driver of the Windows 7 level, and of the newest, which
  // are told the newest level forwarded.
  const struct {
    u32 level, told;
  } levels[] = {{0x2003, 0x2003}, {0x11000, 0x10000}};
  bool started = false;
  for (const auto& l : levels) {
    for (u32 slot : {0u, 1u}) {
      SCOPED_TRACE(testing::Message() << "level " << l.level << ", slot " << slot);
      if (started) {
        EXPECT_EQ(Destroy(rd), S_OK);
        EXPECT_EQ(Close(), S_OK);
      }
      Start(slot, l.level);
      started = true;
      const peers::slots::CallbackSides sides = {&Cb(slot), Dev(slot), Adp(slot), slot, &rd, &runtime};
      for (const auto& row : peers::slots::kExpectedCallbacks) peers::slots::WalkCallback(sides, row.entry, l.told);
    }
  }
}

// The runtime gets 20 bytes of data and a 64-byte trailer, 84 in all: the GPU index at 20, zeros
// from 24 to 79 and the original size at 80. Outputs return to the driver's record, but its data
// pointer and size stay its own.
TEST_F(CallbackTest, AllocateCarriesTheTrailerAndCopiesBack) {
  Start(1);
  std::vector<u8> mine(20);
  for (u32 i = 0; i < 20; ++i) mine[i] = static_cast<u8>(i + 1);
  D3DDDICB_ALLOCATE alloc = {};
  alloc.pPrivateDriverData = mine.data();
  alloc.PrivateDriverDataSize = 20;
  alloc.hResource = reinterpret_cast<HANDLE>(0x5000);
  alloc.NumAllocations = 1;
  RuntimeDevices().onCall = [](u32, void* record, u8* data) {
    auto* a = static_cast<D3DDDICB_ALLOCATE*>(record);
    a->hKMResource = 0x4321;
    a->hResource = reinterpret_cast<HANDLE>(0x6000);
    a->PrivateDriverDataSize = 1;  // not the driver's business
    data[0] = 0xAA;                // the kernel side writes into the driver's part
    data[20] = 0xBB;               // and into the trailer
  };
  // A code with the failure bit set shows that the result passes through unchanged and that
  // outputs are copied back even then.
  RuntimeDevices().results[0] = static_cast<HRESULT>(0x8876017C);
  EXPECT_EQ(Cb(1).pfnAllocateCb(Dev(1), &alloc), static_cast<HRESULT>(0x8876017C));

  const peers::CallbackCall& call = Last();
  EXPECT_EQ(call.handle, &rd);
  EXPECT_NE(call.record, &alloc);
  ASSERT_EQ(call.data.size(), 84u);
  // The size follows one pointer in the record, so its offset is 8 or 4 depending on the pointer
  // width.
  EXPECT_EQ(ReadU32(call.bytes.data(), Abi(8, 4)), 84u);  // PrivateDriverDataSize
  // Starts at 1 because the hook has already overwritten byte 0 of the recorded data.
  EXPECT_TRUE(std::equal(mine.begin() + 1, mine.end(), call.data.begin() + 1));
  EXPECT_EQ(ReadU32(call.data.data(), 20), 1u);  // GpuIndex
  EXPECT_EQ(ReadU32(call.data.data(), 80), 20u);  // DataSize
  EXPECT_TRUE(std::all_of(call.data.begin() + 24, call.data.begin() + 80, [](u8 b) { return b == 0; }));

  EXPECT_EQ(alloc.hKMResource, 0x4321u);
  EXPECT_EQ(alloc.hResource, reinterpret_cast<HANDLE>(0x6000));
  EXPECT_EQ(alloc.PrivateDriverDataSize, 20u);
  EXPECT_EQ(alloc.pPrivateDriverData, mine.data());
  EXPECT_EQ(mine[0], 0xAA);
  EXPECT_EQ(host::LiveAllocations(), 2u);  // adapter and device: the buffer is gone
}

// With no data the trailer starts at offset 0, so its GPU index is at 0 and its size field at 60,
// both zero here.
TEST_F(CallbackTest, AllocateWithoutPrivateDataSendsTheTrailerAlone) {
  Start(0);
  D3DDDICB_ALLOCATE alloc = {};
  EXPECT_EQ(Cb(0).pfnAllocateCb(Dev(0), &alloc), S_OK);
  ASSERT_EQ(Last().data.size(), 64u);
  EXPECT_EQ(ReadU32(Last().data.data(), 0), 0u);
  EXPECT_EQ(ReadU32(Last().data.data(), 60), 0u);
}

// All three records get 8 + 64 = 72 bytes: the GPU index at 8 and the original size at 8 + 60 =
// 68. The size field sits at a different offset in the flip record, which has no nested overlay
// information.
TEST_F(CallbackTest, OverlayCallbacksCountTheTrailer) {
  Start(1);
  u8 mine[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  D3DDDICB_CREATEOVERLAY create = {};
  create.OverlayInfo.pPrivateDriverData = mine;
  create.OverlayInfo.PrivateDriverDataSize = 8;
  D3DDDICB_UPDATEOVERLAY update = {};
  update.OverlayInfo = create.OverlayInfo;
  D3DDDICB_FLIPOVERLAY flip = {};
  flip.pPrivateDriverData = mine;
  flip.PrivateDriverDataSize = 8;
  RuntimeDevices().onCall = [](u32 index, void* record, u8*) {
    // The hook sees all three calls; the index must be checked before the cast, because the other
    // records have other types.
    if (index != 10) return;
    auto* c = static_cast<D3DDDICB_CREATEOVERLAY*>(record);
    c->VidPnSourceId = 3;
    c->OverlayInfo.hAllocation = 0x77;
    c->OverlayInfo.DstRect = {1, 2, 3, 4};
    c->OverlayInfo.SrcRect = {5, 6, 7, 8};
    c->hKernelOverlay = 0x99;
  };
  EXPECT_EQ(Cb(1).pfnCreateOverlayCb(Dev(1), &create), S_OK);
  EXPECT_EQ(Cb(1).pfnUpdateOverlayCb(Dev(1), &update), S_OK);
  EXPECT_EQ(Cb(1).pfnFlipOverlayCb(Dev(1), &flip), S_OK);
  const auto& calls = RuntimeDevices().calls;
  ASSERT_EQ(calls.size(), 3u);
  const std::size_t sizeOffsets[] = {Abi(56, 44), Abi(56, 44), Abi(16, 12)};  // from the layout sheets
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ReadU32(calls[i].bytes.data(), sizeOffsets[i]), 72u) << i;
    ASSERT_EQ(calls[i].data.size(), 72u);
    EXPECT_EQ(std::memcmp(calls[i].data.data(), mine, 8), 0);
    EXPECT_EQ(ReadU32(calls[i].data.data(), 8), 1u);
    EXPECT_EQ(ReadU32(calls[i].data.data(), 68), 8u);
  }
  EXPECT_EQ(create.VidPnSourceId, 3u);
  EXPECT_EQ(create.OverlayInfo.hAllocation, 0x77u);
  EXPECT_EQ(create.OverlayInfo.SrcRect.bottom, 8);
  EXPECT_EQ(create.hKernelOverlay, 0x99u);
  // Although the overlay information around them is copied back, these two keep the driver's
  // values and not the widened size and buffer.
  EXPECT_EQ(create.OverlayInfo.PrivateDriverDataSize, 8u);
  EXPECT_EQ(create.OverlayInfo.pPrivateDriverData, mine);
}

TEST_F(CallbackTest, WideningThatCannotFitOrGetMemoryForwardsNothing) {
  Start(0);
  // Large enough that the widened data no longer fits on the call's stack.
  std::vector<u8> mine(mem::CallBuffer::kInlineBytes, 9);
  D3DDDICB_ALLOCATE alloc = {};
  alloc.pPrivateDriverData = mine.data();
  // The smallest size that overflows 32 bits: 0xFFFFFFC0 + 64 wraps to 0, while one less still
  // fits. The call must be refused before the data is read, as mine is far shorter than this.
  alloc.PrivateDriverDataSize = 0xFFFFFFC0u;  // + 64 overflows
  D3DDDICB_ESCAPE escape = {};
  escape.pPrivateDriverData = mine.data();
  escape.PrivateDriverDataSize = 0xFFFFFFB4u;  // + 76 overflows
  EXPECT_EQ(Cb(0).pfnAllocateCb(Dev(0), &alloc), E_FAIL);
  EXPECT_EQ(Cb(0).pfnEscapeCb(Adp(0), &escape), E_FAIL);
  const u32 size = static_cast<u32>(mine.size());
  alloc.PrivateDriverDataSize = size;
  escape.PrivateDriverDataSize = size;
  host::FailAllocation(1);
  EXPECT_EQ(Cb(0).pfnAllocateCb(Dev(0), &alloc), E_FAIL);
  // Armed again so that the next allocation, the one for the escape, fails as well.
  host::FailAllocation(1);
  EXPECT_EQ(Cb(0).pfnEscapeCb(Adp(0), &escape), E_FAIL);
  EXPECT_TRUE(RuntimeDevices().calls.empty());
  EXPECT_EQ(alloc.PrivateDriverDataSize, size);
  EXPECT_EQ(mine, std::vector<u8>(size, 9));
}

// 3.5 KiB of a driver's private data stays on the call's stack under either
// tag, whatever the allocator would answer; beyond, the buffer takes one heap
// block. The stack has room for the larger tag, the escape's routing header.
constexpr u32 kStackDriverData = 3584;

TEST_F(CallbackTest, OrdinaryPrivateDataNeedsNoHeap) {
  Start(0);
  const struct {
    u32 size;
    bool trailerOnHeap, headerOnHeap;
  } cases[] = {
      {32, false, false},
      {kStackDriverData, false, false},
      {kStackDriverData + 1, false, true},
      {kStackDriverData + 13, true, true},  // beyond 3584 + 76 with the 64-byte trailer
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    std::vector<u8> mine(c.size, 0x21);
    D3DDDICB_ALLOCATE alloc = {};
    alloc.pPrivateDriverData = mine.data();
    alloc.PrivateDriverDataSize = c.size;
    D3DDDICB_ESCAPE escape = {};
    escape.pPrivateDriverData = mine.data();
    escape.PrivateDriverDataSize = c.size;
    RuntimeDevices().calls.clear();
    u64 before = host::AllocationCount();
    if (!c.trailerOnHeap) host::FailAllocation(1);
    EXPECT_EQ(Cb(0).pfnAllocateCb(Dev(0), &alloc), S_OK);
    host::FailAllocation(0);
    EXPECT_EQ(host::AllocationCount(), before + (c.trailerOnHeap ? 1 : 0));
    before = host::AllocationCount();
    if (!c.headerOnHeap) host::FailAllocation(1);
    EXPECT_EQ(Cb(0).pfnEscapeCb(Adp(0), &escape), S_OK);
    host::FailAllocation(0);
    EXPECT_EQ(host::AllocationCount(), before + (c.headerOnHeap ? 1 : 0));
    ASSERT_EQ(RuntimeDevices().calls.size(), 2u);
    EXPECT_EQ(RuntimeDevices().calls[0].data.size(), c.size + figures::kTrailerBytes);
    EXPECT_EQ(ReadU32(RuntimeDevices().calls[0].data.data(), c.size + 60), c.size);
    EXPECT_EQ(RuntimeDevices().calls[1].data.size(), c.size + figures::kRoutingHeaderBytes);
  }
}

// The copy of a driver's bytes, in place for short runs: every length lands
// exactly, nothing beside it is touched.
TEST(CopyBytes, EveryLengthLandsExactlyAndNowhereElse) {
  constexpr std::size_t kGuard = 8;
  std::vector<u8> from(100);
  for (std::size_t i = 0; i < from.size(); ++i) from[i] = static_cast<u8>(i + 1);
  for (std::size_t n = 0; n <= 80; ++n) {
    SCOPED_TRACE(n);
    std::vector<u8> to(n + 2 * kGuard, 0xEE);
    mem::CopyBytes(to.data() + kGuard, from.data() + 3, n);
    std::vector<u8> expected(n + 2 * kGuard, 0xEE);
    std::copy(from.begin() + 3, from.begin() + 3 + n, expected.begin() + kGuard);
    EXPECT_EQ(to, expected);
  }
}

// The widened buffer holds the driver's bytes, the tag's words and zeros
// everywhere else, also where an earlier call left its bytes on the stack
// (the runtime writes over all of the first call's buffer) and in a heap
// block, which comes unfilled.
TEST_F(CallbackTest, EveryByteBesideTheDriversDataAndTheTagIsZero) {
  Start(1);
  for (const u32 size : {32u, kStackDriverData + 13}) {
    for (const bool withData : {true, false}) {
      SCOPED_TRACE(std::to_string(size) + (withData ? " bytes" : " bytes, no data"));
      std::vector<u8> pattern(size);
      for (u32 i = 0; i < size; ++i) pattern[i] = static_cast<u8>(0x80 | i);
      std::vector<u8> mine;
      D3DDDICB_ALLOCATE alloc = {};
      alloc.PrivateDriverDataSize = size;
      D3DDDICB_ESCAPE escape = {};
      escape.PrivateDriverDataSize = size;
      const u32 headerSize = figures::kRoutingHeaderBytes, trailerSize = figures::kTrailerBytes;
      RuntimeDevices().onCall = [&](u32 index, void*, u8* data) {
        std::memset(data, 0xEE, size + (index == 9 ? headerSize : trailerSize));
      };
      std::vector<u8> trailed(size + trailerSize, 0), headed(headerSize + size, 0);
      if (withData) std::copy(pattern.begin(), pattern.end(), trailed.begin());
      WriteU32(trailed.data(), size, 1);  // GpuIndex
      WriteU32(trailed.data(), size + 60, size);  // DataSize
      WriteU32(headed.data(), 0, 0);  // Target: GPU 0's role
      WriteU32(headed.data(), 4, 0x10002);
      WriteU32(headed.data(), 12, 1);  // GpuIndex
      WriteU32(headed.data(), 72, size);
      if (withData) std::copy(pattern.begin(), pattern.end(), headed.begin() + headerSize);

      for (int round = 0; round < 2; ++round) {
        RuntimeDevices().calls.clear();
        mine = pattern;
        alloc.pPrivateDriverData = withData ? mine.data() : nullptr;
        EXPECT_EQ(Cb(1).pfnAllocateCb(Dev(1), &alloc), S_OK);
        if (withData) {
          EXPECT_EQ(mine, std::vector<u8>(size, 0xEE)) << "the runtime's bytes come back";
        }
        mine = pattern;
        escape.pPrivateDriverData = withData ? mine.data() : nullptr;
        EXPECT_EQ(Cb(1).pfnEscapeCb(Adp(1), &escape), S_OK);
        ASSERT_EQ(RuntimeDevices().calls.size(), 2u);
        EXPECT_EQ(RuntimeDevices().calls[0].data, trailed) << "round " << round;
        EXPECT_EQ(RuntimeDevices().calls[1].data, headed) << "round " << round;
      }
      RuntimeDevices().onCall = nullptr;
    }
  }
}

TEST_F(CallbackTest, EscapeGetsTheRoutingHeaderAndLeavesThroughTheSendPath) {
  Build(MachineSpec::TwoGpus().Gpus({{1, 0x1002}, {1, 0x8086}}));  // GPU 0 has role 1
  Start(1);
  u8 mine[16];
  for (u8 i = 0; i < 16; ++i) mine[i] = static_cast<u8>(0x40 + i);
  D3DDDICB_ESCAPE escape = {};
  escape.hDevice = Dev(1);
  escape.Flags = 0x5;
  escape.hContext = reinterpret_cast<HANDLE>(0xC0);
  escape.pPrivateDriverData = mine;
  escape.PrivateDriverDataSize = 16;
  RuntimeDevices().onCall = [](u32, void*, u8* data) { data[76 + 15] = 0xEE; };
  RuntimeDevices().results[9] = static_cast<HRESULT>(0x80000008);
  EXPECT_EQ(Cb(1).pfnEscapeCb(Adp(1), &escape), static_cast<HRESULT>(0x80000008));

  const peers::CallbackCall& call = Last();
  EXPECT_EQ(call.handle, &runtime);  // the runtime's adapter handle
  ASSERT_EQ(call.data.size(), 92u);
  const u8* d = call.data.data();
  EXPECT_EQ(ReadU32(d, figures::kTargetAt), 1u);  // the role of GPU 0
  EXPECT_EQ(ReadU32(d, figures::kRoutingVersionAt), figures::kRoutingVersion);
  EXPECT_EQ(ReadU32(d, 8), 0u);
  EXPECT_EQ(ReadU32(d, figures::kGpuIndexAt), 1u);
  EXPECT_EQ(ReadU32(d, figures::kDataSizeAt), 16u);
  EXPECT_TRUE(std::all_of(d + 16, d + 72, [](u8 b) { return b == 0; }));
  EXPECT_EQ(std::memcmp(d + 76, mine, 15), 0);
  D3DDDICB_ESCAPE sent;
  std::memcpy(&sent, call.bytes.data(), sizeof sent);
  EXPECT_EQ(sent.hDevice, &rd);
  EXPECT_EQ(sent.Flags, 0x5u);
  EXPECT_EQ(sent.hContext, reinterpret_cast<HANDLE>(0xC0));
  EXPECT_EQ(sent.PrivateDriverDataSize, 92u);
  EXPECT_EQ(mine[15], 0xEE);  // what the kernel side changed comes back
  EXPECT_EQ(escape.PrivateDriverDataSize, 16u);

  escape.hDevice = nullptr;
  EXPECT_EQ(Cb(1).pfnEscapeCb(Adp(1), &escape), static_cast<HRESULT>(0x80000008));
  std::memcpy(&sent, Last().bytes.data(), sizeof sent);
  EXPECT_EQ(sent.hDevice, nullptr);
}

TEST_F(CallbackTest, EscapeWithoutARuntimeEscapeCallbackSendsNothing) {
  Start(0);
  // Removed after Start, because creating the device is what sets it.
  Adapter()->Link.RuntimeEscapeCb = nullptr;
  u8 mine[4] = {1, 2, 3, 4};
  D3DDDICB_ESCAPE escape = {nullptr, 0, mine, 4, nullptr};
  EXPECT_EQ(Cb(0).pfnEscapeCb(Adp(0), &escape), E_FAIL);
  EXPECT_TRUE(RuntimeDevices().calls.empty());
  EXPECT_EQ(mine[3], 4);
  // Put back so that TearDown destroys the device with its link as the create left it.
  Adapter()->Link.RuntimeEscapeCb = rd.callbacks.pfnEscapeCb;
}

// GPU 0 keeps the driver's 0x10, while GPU 1 gets 1 << 1 = 2 in its place. The driver's own record
// is passed on, so the context handle written by the runtime needs no copying back.
TEST_F(CallbackTest, CreateContextSetsTheEngineAffinityOfOtherGpus) {
  for (u32 slot : {0u, 1u}) {
    if (slot) {
      EXPECT_EQ(Destroy(rd), S_OK);
      EXPECT_EQ(Close(), S_OK);
    }
    Start(slot);
    D3DDDICB_CREATECONTEXT create = {};
    create.EngineAffinity = 0x10;
    RuntimeDevices().onCall = [](u32 index, void* record, u8*) {
      if (index == 14) static_cast<D3DDDICB_CREATECONTEXT*>(record)->hContext = reinterpret_cast<HANDLE>(0xC1);
    };
    EXPECT_EQ(Cb(slot).pfnCreateContextCb(Dev(slot), &create), S_OK);
    EXPECT_EQ(Last().record, &create);
    EXPECT_EQ(create.EngineAffinity, slot ? 2u : 0x10u);
    EXPECT_EQ(create.hContext, reinterpret_cast<HANDLE>(0xC1));
  }
}

TEST_F(CallbackTest, EngineAffinityOfGpuThree) {
  Build(MachineSpec::TwoGpus().Gpus({{0, 0x8086}, {1, 0x1002}, {1, 0x1002}, {1, 0x8086}}));
  ASSERT_EQ(Open(3), S_OK);
  // Vendor 1 drives GPU 3 (kAltName); GPUs 1 and 2 load kDefaultName.
  ASSERT_EQ(Create(rd), S_OK);
  D3DDDICB_CREATECONTEXT create = {};
  EXPECT_EQ(Cb(1).pfnCreateContextCb(Dev(1), &create), S_OK);
  EXPECT_EQ(create.EngineAffinity, 8u);
}

TEST_F(CallbackTest, PlainAndCopiedCallbacks) {
  Start(0);
  // Only the address of this variable counts, since the lock record must be forwarded as the same
  // pointer.
  int lockRecord = 0;
  EXPECT_EQ(Cb(0).pfnLockCb(Dev(0), reinterpret_cast<D3DDDICB_LOCK*>(&lockRecord)), S_OK);
  EXPECT_EQ(Last().index, 7u);
  EXPECT_EQ(Last().handle, &rd);
  EXPECT_EQ(Last().record, &lockRecord);

  RuntimeDevices().results[20] = static_cast<HRESULT>(3);
  EXPECT_EQ(Cb(0).pfnSetAsyncCallbacksCb(Dev(0), 1), static_cast<HRESULT>(3));
  EXPECT_EQ(Last().value, 1u);

  const D3DKMT_HANDLE handles[2] = {5, 6};
  D3DDDICB_DEALLOCATE dealloc = {nullptr, 2, handles};
  EXPECT_EQ(Cb(0).pfnDeallocateCb(Dev(0), &dealloc), S_OK);
  // The record is a copy with equal bytes, including the pointer to the handle array.
  EXPECT_NE(Last().record, &dealloc);
  EXPECT_EQ(std::memcmp(Last().bytes.data(), &dealloc, sizeof dealloc), 0);

  D3DDDICB_SETPRIORITY priority = {};
  // Unlike allocate, nothing is copied back here: the runtime writes 9 into its copy and the
  // driver's field stays 0.
  RuntimeDevices().onCall = [](u32, void* record, u8*) { static_cast<D3DDDICB_SETPRIORITY*>(record)->NumAllocations = 9; };
  EXPECT_EQ(Cb(0).pfnSetPriorityCb(Dev(0), &priority), S_OK);
  EXPECT_EQ(priority.NumAllocations, 0u);
}

}  // namespace
}  // namespace umdmux
