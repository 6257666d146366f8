// The forwarding entries of the device function table, each held against
// the row written for its slot.
#include "device_machine.h"
#include "peers/level_walk.h"
#include "peers/slot_walk.h"

namespace umdmux {
namespace {

using peers::FakeDeviceCall;
using peers::FakeRuntimeDevice;
using peers::FakeVendorState;
using peers::VendorState;
using testing_machine::DeviceMachine;

using peers::slots::kArrayDuplicates;
using peers::slots::kExpectedSlots;
using peers::slots::Passing;
using peers::slots::WalkSlot;

class ForwardingTest : public DeviceMachine {
 protected:
  void SetUp() override {
    DeviceMachine::SetUp();
    ASSERT_EQ(Open(), S_OK);
    ASSERT_EQ(Create(rd), S_OK);
  }
  void TearDown() override {
    RestoreVendors();
    EXPECT_EQ(Destroy(rd), S_OK);
    DeviceMachine::TearDown();
  }
  FakeRuntimeDevice rd;
};

TEST_F(ForwardingTest, EverySlotReachesTheDriversOwnSlotAsItsRowSays) {
  // The Windows 7 level: the slots of the newer ones are not published.
  for (const auto& row : kExpectedSlots) {
    if (row.passing == Passing::kNeverPublished || row.slot == 91) continue;  // 91 destroys the device
    if (row.from > D3D_UMD_INTERFACE_VERSION_WIN7) {
      EXPECT_EQ(peers::levels::EntryOf(&rd.funcs, row.slot), nullptr) << row.name;
      continue;
    }
    WalkSlot(rd.funcs, rd.record.hDevice, VendorState(0), row.slot);
  }
  // A runtime and a driver of the newest level: every slot of the newest
  // forwarded one.
  VendorState(0)->deviceResult = S_OK;
  EXPECT_EQ(Destroy(rd), S_OK);
  EXPECT_EQ(Close(), S_OK);
  VendorState(0)->driverVersion = 0x11000;
  ASSERT_EQ(Open(0, 0x11000), S_OK);
  ASSERT_EQ(Create(rd, 0x11000), S_OK);
  for (const auto& row : kExpectedSlots) {
    if (row.passing == Passing::kNeverPublished || row.slot == 91) continue;
    WalkSlot(rd.funcs, rd.record.hDevice, VendorState(0), row.slot);
  }
}

TEST_F(ForwardingTest, ArraysReachTheDriverAsCopiesWhateverTheirLength) {
  for (const auto& array : kArrayDuplicates) {
    for (u32 count : {1u, 2u, 3u, 17u}) {
      SCOPED_TRACE(count);
      WalkSlot(rd.funcs, rd.record.hDevice, VendorState(0), array.slot, count);
    }
  }
  EXPECT_EQ(host::LiveAllocations(), 2u);  // adapter and device: every duplicate is gone
}

// The hook writes through the pointer the driver receives. Had the proxy passed a copy, 0xFEED
// would land in the copy and state[0] would still be 0.
TEST_F(ForwardingTest, PassThroughRecordsAreTheCallersOwn) {
  VendorState(0)->onDeviceCall = [](FakeVendorState* s, const FakeDeviceCall& call) {
    *reinterpret_cast<u32*>(static_cast<std::uintptr_t>(call.args[0])) = 0xFEED;
    return s->deviceResult;
  };
  u32 state[2] = {0, 0};
  EXPECT_EQ(rd.funcs.pfnSetRenderState(rd.record.hDevice, reinterpret_cast<const D3DDDIARG_RENDERSTATE*>(state)), S_OK);
  EXPECT_EQ(state[0], 0xFEEDu);
}

// 0x10 and 0x30 are made-up addresses that are compared as numbers, so the test works as long as
// nothing on the way reads through them.
TEST_F(ForwardingTest, DrawIndexedPrimitive2PassesAllFourArguments) {
  const UINT flags = 0;
  EXPECT_EQ(rd.funcs.pfnDrawIndexedPrimitive2(rd.record.hDevice, reinterpret_cast<const D3DDDIARG_DRAWINDEXEDPRIMITIVE2*>(0x10),
                                              0xFFFFFFFFu, reinterpret_cast<const void*>(0x30), &flags),
            S_OK);
  const FakeDeviceCall& c = VendorState(0)->lastCall;
  // The device handle is not counted among the four. The assertion stops the test before arguments
  // that were not recorded are compared.
  ASSERT_EQ(c.argc, 4u);
  EXPECT_EQ(c.args[0], 0x10u);
  EXPECT_EQ(c.args[1], 0xFFFFFFFFu);
  EXPECT_EQ(c.args[2], 0x30u);
  EXPECT_EQ(c.args[3], reinterpret_cast<std::uintptr_t>(&flags));
}

// The hook overwrites outputs and inputs alike and then fails. The three outputs must reach the
// caller despite the failure, while hResource and Flags keep 0x77 and 1, which shows that the
// driver worked on a copy.
TEST_F(ForwardingTest, LockCopiesItsOutputsBackWhateverTheResult) {
  VendorState(0)->onDeviceCall = [](FakeVendorState*, const FakeDeviceCall& call) {
    auto* l = reinterpret_cast<D3DDDIARG_LOCK*>(static_cast<std::uintptr_t>(call.args[0]));
    l->pSurfData = reinterpret_cast<void*>(0x5AFE);
    l->Pitch = 256;
    l->SlicePitch = 4096;
    l->hResource = nullptr;
    l->Flags = 0xFFFF;
    return static_cast<HRESULT>(0x8876021C);
  };
  D3DDDIARG_LOCK lock = {};
  lock.hResource = reinterpret_cast<HANDLE>(0x77);
  lock.Flags = 1;
  EXPECT_EQ(rd.funcs.pfnLock(rd.record.hDevice, &lock), static_cast<HRESULT>(0x8876021C));
  EXPECT_EQ(lock.pSurfData, reinterpret_cast<void*>(0x5AFE));
  EXPECT_EQ(lock.Pitch, 256u);
  EXPECT_EQ(lock.SlicePitch, 4096u);
  EXPECT_EQ(lock.hResource, reinterpret_cast<HANDLE>(0x77));
  EXPECT_EQ(lock.Flags, 1u);

  // With no hook nothing writes Pitch, so 12 has to travel into the driver's copy and back. A copy
  // whose outputs started at zero would return 0 here.
  VendorState(0)->onDeviceCall = nullptr;
  lock.Pitch = 12;
  EXPECT_EQ(rd.funcs.pfnLock(rd.record.hDevice, &lock), S_OK);
  EXPECT_EQ(lock.Pitch, 12u);  // untouched by the driver: the caller's own value
}

// The array the driver saw, captured during the call.
std::vector<u8> g_array;
// The address is kept for comparison with the caller's array and must not be read through after
// the call, when a duplicate may be gone.
HANDLE g_arrayPointer;

// The two member pointers choose the count and array fields, so one body serves both decode
// records. The bytes are copied out during the call because a duplicate does not outlive it; a
// null array leaves g_array empty.
template <typename Record, typename Element>
HRESULT CaptureArray(FakeVendorState* s, const FakeDeviceCall& call, UINT Record::*count, Element* Record::*array) {
  const auto* r = reinterpret_cast<const Record*>(static_cast<std::uintptr_t>(call.args[0]));
  g_arrayPointer = r->*array;
  g_array.clear();
  if (r->*array) {
    const u8* p = reinterpret_cast<const u8*>(r->*array);
    g_array.assign(p, p + std::size_t{r->*count} * sizeof(Element));
    // Wiping what the driver was given exposes a missing duplicate: the caller's own elements
    // would turn to zero.
    std::memset(r->*array, 0, std::size_t{r->*count} * sizeof(Element));
  }
  return s->deviceResult;
}

// The element records, from the layout sheets.
constexpr std::size_t kPrivateBufferBytes = Abi(24, 16);
// The first number is the 64-bit size, the second the 32-bit one. CaptureArray measures with
// sizeof, so a struct whose layout strays from these numbers fails the size checks.
constexpr std::size_t kDecodeBufferDescBytes = Abi(56, 48);

TEST_F(ForwardingTest, DecodeArraysAreDuplicatedAndFreed) {
  DXVADDI_PRIVATEBUFFER buffers[3] = {};
  for (int i = 0; i < 3; ++i) buffers[i] = {reinterpret_cast<HANDLE>(0x100 + i), 1u + i, 2u + i, 3u + i};
  DXVADDI_PRIVATEBUFFER original[3];
  // The snapshot is taken before the call because the hook wipes the array it receives.
  std::memcpy(original, buffers, sizeof buffers);
  VendorState(0)->onDeviceCall = [](FakeVendorState* s, const FakeDeviceCall& c) {
    return CaptureArray(s, c, &D3DDDIARG_DECODEEXTENSIONEXECUTE::NumBuffers, &D3DDDIARG_DECODEEXTENSIONEXECUTE::pBuffers);
  };
  D3DDDIARG_DECODEEXTENSIONEXECUTE ext = {};
  ext.NumBuffers = 3;
  ext.pBuffers = buffers;
  // An array of ordinary size is duplicated on the call's stack.
  const u64 allocations = host::AllocationCount();
  EXPECT_EQ(rd.funcs.pfnDecodeExtensionExecute(rd.record.hDevice, &ext), S_OK);
  EXPECT_EQ(host::AllocationCount(), allocations);
  EXPECT_NE(g_arrayPointer, static_cast<HANDLE>(buffers));
  ASSERT_EQ(g_array.size(), 3 * kPrivateBufferBytes);
  EXPECT_EQ(std::memcmp(g_array.data(), original, 3 * kPrivateBufferBytes), 0);
  EXPECT_EQ(std::memcmp(buffers, original, 3 * kPrivateBufferBytes), 0);
  EXPECT_EQ(ext.pBuffers, buffers);

  VendorState(0)->onDeviceCall = [](FakeVendorState* s, const FakeDeviceCall& c) {
    return CaptureArray(s, c, &D3DDDIARG_DECODEEXECUTE::NumCompBuffers, &D3DDDIARG_DECODEEXECUTE::pCompressedBuffers);
  };
  // Beyond what a call keeps on its stack, the duplicate is a heap block,
  // freed after the call.
  constexpr UINT kLarge = mem::CallBuffer::kInlineBytes / sizeof(DXVADDI_DECODEBUFFERDESC) + 1;
  // The quotient in kLarge is the largest count that still fits the inline space, so one more is
  // the smallest count that needs the heap.
  static DXVADDI_DECODEBUFFERDESC descs[kLarge] = {};
  // A zero count or a null array leaves nothing to duplicate, so the driver is expected to see the
  // caller's pointer unchanged and no allocation is made.
  const struct {
    UINT count;
    DXVADDI_DECODEBUFFERDESC* array;
    bool duplicated;
    u64 allocations;
  } cases[] = {{1, descs, true, 0}, {2, descs, true, 0}, {kLarge, descs, true, 1}, {0, descs, false, 0},
               {2, nullptr, false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    D3DDDIARG_DECODEEXECUTE exec = {reinterpret_cast<HANDLE>(0xDEC), c.count, c.array};
    const u64 before = host::AllocationCount();
    EXPECT_EQ(rd.funcs.pfnDecodeExecute(rd.record.hDevice, &exec), S_OK);
    EXPECT_EQ(host::AllocationCount(), before + c.allocations);
    EXPECT_EQ(host::LiveAllocations(), 2u) << "a duplicate outlived its call";
    EXPECT_EQ(g_arrayPointer != static_cast<HANDLE>(c.array), c.duplicated);
    EXPECT_EQ(g_array.size(), c.duplicated ? c.count * kDecodeBufferDescBytes : 0u);
  }

  // A count whose array would not fit the address space (only a 32-bit
  // process can be handed one) fails before any allocation or driver call.
  if (kX86) {
    // A wrapped size of 32 bytes would pass for a small array that fits the stack, while the
    // driver would still be told the huge count.
    const int before = VendorState(0)->deviceCalls;
    const u64 allocations = host::AllocationCount();
    D3DDDIARG_DECODEEXECUTE huge = {nullptr, 0x05555556u, descs};  // 0x05555556 * 48 wraps to 32 bytes
    EXPECT_EQ(rd.funcs.pfnDecodeExecute(rd.record.hDevice, &huge), E_FAIL);
    D3DDDIARG_DECODEEXTENSIONEXECUTE hugeExt = {};
    hugeExt.NumBuffers = 0x10000002u;  // * 16 wraps to 32 bytes
    hugeExt.pBuffers = buffers;
    EXPECT_EQ(rd.funcs.pfnDecodeExtensionExecute(rd.record.hDevice, &hugeExt), E_FAIL);
    EXPECT_EQ(VendorState(0)->deviceCalls, before);
    EXPECT_EQ(host::AllocationCount(), allocations);
  }

  const int calls = VendorState(0)->deviceCalls;
  // The failure needs kLarge to show: a small count would use the stack and not allocate at all.
  // The driver must not be called without its duplicate.
  host::FailAllocation(1);
  D3DDDIARG_DECODEEXECUTE exec = {nullptr, kLarge, descs};
  EXPECT_EQ(rd.funcs.pfnDecodeExecute(rd.record.hDevice, &exec), E_FAIL);
  host::FailAllocation(0);
  EXPECT_EQ(VendorState(0)->deviceCalls, calls);
}

}  // namespace
}  // namespace umdmux
