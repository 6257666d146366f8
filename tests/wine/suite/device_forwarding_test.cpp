// The forwarding entries of the function table the runtime got from the
// real DLL, one case per passing rule: pass-through, record copy, copy-back,
// array duplicate, and the four arguments of pfnDrawIndexedPrimitive2.
#include "suite/device_fixture.h"

namespace umdmux {
namespace wine {
namespace {

using peers::FakeDeviceCall;
using peers::FakeVendorState;

// Each case runs on GPU 0 with device a already created, so fake vendor 0 is the driver that
// receives the calls.
class DeviceForwarding : public DeviceMachine {
 protected:
  void SetUp() override {
    DeviceMachine::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it has to be
    // tested here before anything is opened.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(Open(), S_OK);
    ASSERT_EQ(Create(a), S_OK);
  }
  HANDLE Dev() const { return a.record.hDevice; }
  // Refers to the driver's latest call, so a further call into the driver changes what an earlier
  // reference shows.
  const FakeDeviceCall& Seen() const { return VendorState(0)->lastCall; }
};

// What the driver found behind its first argument, and where; the driver
// then writes over it.
std::vector<u8> g_seen;
u64 g_seenAt;

// The pointer carries no length, so Size must not exceed the memory behind it: that many bytes are
// read and then overwritten. The bytes are saved before the overwrite, and the address tells the
// caller's own record from a copy.
template <u32 Size>
HRESULT SeeAndScribble(FakeVendorState* s, const FakeDeviceCall& call) {
  auto* p = reinterpret_cast<u8*>(static_cast<std::uintptr_t>(call.args[0]));
  g_seenAt = call.args[0];
  g_seen.assign(p, p + Size);
  std::memset(p, 0x5C, Size);
  return s->deviceResult;
}

// Gives a pointer the integer form in which the fake driver records its arguments, so the two can
// be compared.
template <typename T>
u64 Bits(T* pointer) {
  return reinterpret_cast<std::uintptr_t>(pointer);
}

TEST_F(DeviceForwarding, PassThroughGivesTheDriverTheCallersOwnRecord) {
  VendorState(0)->onDeviceCall = &SeeAndScribble<8>;
  // An unusual failure code shows that the driver's result comes back as it is, not replaced by a
  // general one.
  VendorState(0)->deviceResult = static_cast<HRESULT>(0x88760001);
  alignas(8) u8 state[8] = {7, 0, 0, 0, 1, 0, 0, 0};
  EXPECT_EQ(a.funcs.pfnSetRenderState(Dev(), reinterpret_cast<const D3DDDIARG_RENDERSTATE*>(state)),
            static_cast<HRESULT>(0x88760001));
  EXPECT_EQ(Seen().slot, 0u);
  EXPECT_EQ(Seen().device, VendorState(0)->driverDevice);
  EXPECT_EQ(g_seenAt, Bits(state));
  EXPECT_EQ(g_seen, (std::vector<u8>{7, 0, 0, 0, 1, 0, 0, 0}));
  EXPECT_EQ(std::vector<u8>(state, state + 8), std::vector<u8>(8, 0x5C));  // the driver wrote the caller's memory
}

// The two made-up addresses are never read, since no hook is set here; only their values matter.
// The all-ones count must arrive as 0xFFFFFFFF, so widening it to 64 bits with its sign would fail
// the case.
TEST_F(DeviceForwarding, DrawIndexedPrimitive2PassesAllFourArguments) {
  const UINT flags = 0;
  EXPECT_EQ(a.funcs.pfnDrawIndexedPrimitive2(Dev(), reinterpret_cast<const D3DDDIARG_DRAWINDEXEDPRIMITIVE2*>(0x10),
                                              0xFFFFFFFFu, reinterpret_cast<const void*>(0x30), &flags),
            S_OK);
  EXPECT_EQ(Seen().slot, 15u);
  EXPECT_EQ(Seen().device, VendorState(0)->driverDevice);
  ASSERT_EQ(Seen().argc, 4u);
  EXPECT_EQ(Seen().args[0], 0x10u);
  EXPECT_EQ(Seen().args[1], 0xFFFFFFFFu);
  EXPECT_EQ(Seen().args[2], 0x30u);
  EXPECT_EQ(Seen().args[3], Bits(&flags));
}

// D3DDDIARG_BLT, from the layout sheets.
constexpr u32 kBltBytes = Abi(72, 56);

TEST_F(DeviceForwarding, BltGivesTheDriverAPrivateCopy) {
  VendorState(0)->onDeviceCall = &SeeAndScribble<kBltBytes>;
  VendorState(0)->deviceResult = static_cast<HRESULT>(0x8876017C);
  // The buffer is larger than the record, by 8 bytes where kBltBytes is 72 and by 24 where it is
  // 56. The final comparison therefore also covers the bytes behind the record.
  alignas(8) u8 blt[80];
  for (u32 i = 0; i < sizeof blt; ++i) blt[i] = static_cast<u8>(0x80 + i);
  const std::vector<u8> before(blt, blt + sizeof blt);
  EXPECT_EQ(a.funcs.pfnBlt(Dev(), reinterpret_cast<const D3DDDIARG_BLT*>(blt)), static_cast<HRESULT>(0x8876017C));
  EXPECT_EQ(Seen().slot, 55u);
  EXPECT_NE(g_seenAt, Bits(blt));
  EXPECT_EQ(g_seen, std::vector<u8>(before.begin(), before.begin() + kBltBytes));
  EXPECT_EQ(std::vector<u8>(blt, blt + sizeof blt), before);  // the driver's writes stayed in its copy
}

// Only pSurfData, Pitch and SlicePitch return to the caller, even though the driver reports
// failure. Pitch goes from 0 to 256, while Flags stays 1 although the driver wrote 0xFFFF into its
// copy.
TEST_F(DeviceForwarding, LockCopiesItsOutputsBackWhateverTheResult) {
  VendorState(0)->onDeviceCall = [](FakeVendorState*, const FakeDeviceCall& call) {
    auto* l = reinterpret_cast<D3DDDIARG_LOCK*>(static_cast<std::uintptr_t>(call.args[0]));
    l->pSurfData = reinterpret_cast<void*>(0x5AFE);
    l->Pitch = 256;
    l->SlicePitch = 4096;
    // These are inputs, overwritten so that copying the whole record back would be noticed.
    l->hResource = nullptr;
    l->Region[0] = 99;
    l->Flags = 0xFFFF;
    return static_cast<HRESULT>(0x8876021C);
  };
  D3DDDIARG_LOCK lock = {};
  lock.hResource = H(0x77);
  lock.SubResourceIndex = 3;
  lock.Region[0] = 5;
  lock.Flags = 1;
  EXPECT_EQ(a.funcs.pfnLock(Dev(), &lock), static_cast<HRESULT>(0x8876021C));
  EXPECT_EQ(Seen().slot, 35u);
  EXPECT_NE(Seen().args[0], Bits(&lock));
  EXPECT_EQ(lock.pSurfData, reinterpret_cast<void*>(0x5AFE));
  EXPECT_EQ(lock.Pitch, 256u);
  EXPECT_EQ(lock.SlicePitch, 4096u);
  EXPECT_EQ(lock.hResource, H(0x77));
  EXPECT_EQ(lock.SubResourceIndex, 3u);
  EXPECT_EQ(lock.Region[0], 5u);
  EXPECT_EQ(lock.Flags, 1u);
}

// The array the driver found in its record, and where.
std::vector<u8> g_array;
u64 g_arrayAt;

// Works like SeeAndScribble, but one pointer further: it follows pBuffers in the record and takes
// the length from NumBuffers, so 3 buffers give three times the element size. Clearing the array
// afterwards shows whether the driver was given the caller's memory.
HRESULT SeeAndScribbleBuffers(FakeVendorState* s, const FakeDeviceCall& call) {
  const auto* r = reinterpret_cast<const D3DDDIARG_DECODEEXTENSIONEXECUTE*>(static_cast<std::uintptr_t>(call.args[0]));
  g_arrayAt = Bits(r->pBuffers);
  const std::size_t bytes = std::size_t{r->NumBuffers} * sizeof(DXVADDI_PRIVATEBUFFER);
  const u8* p = reinterpret_cast<const u8*>(r->pBuffers);
  g_array.assign(p, p + bytes);
  std::memset(r->pBuffers, 0, bytes);
  return s->deviceResult;
}

TEST_F(DeviceForwarding, DecodeExtensionExecuteGivesTheDriverACopyOfTheArray) {
  VendorState(0)->onDeviceCall = &SeeAndScribbleBuffers;
  DXVADDI_PRIVATEBUFFER buffers[3];
  // Every entry differs, the last being 0x102, 3, 4, 5, so a repeated, swapped or missing element
  // would show.
  for (u32 i = 0; i < 3; ++i) buffers[i] = {H(0x100 + i), 1 + i, 2 + i, 3 + i};
  // The array is compared as raw bytes, any padding included.
  const std::vector<u8> before(reinterpret_cast<const u8*>(buffers), reinterpret_cast<const u8*>(buffers) + sizeof buffers);
  D3DDDIARG_DECODEEXTENSIONEXECUTE ext = {};
  ext.hDecode = H(0xDEC);
  ext.NumBuffers = 3;
  ext.pBuffers = buffers;
  EXPECT_EQ(a.funcs.pfnDecodeExtensionExecute(Dev(), &ext), S_OK);
  EXPECT_EQ(Seen().slot, 75u);
  // Both levels must be copies: a copied record that still pointed at the caller's array would
  // pass here and fail on the next check.
  EXPECT_NE(Seen().args[0], Bits(&ext));
  EXPECT_NE(g_arrayAt, Bits(buffers));
  EXPECT_EQ(g_array, before);
  EXPECT_EQ(std::vector<u8>(reinterpret_cast<const u8*>(buffers), reinterpret_cast<const u8*>(buffers) + sizeof buffers), before);
  // The pointer to the driver's array must not find its way back into the caller's record.
  EXPECT_EQ(ext.pBuffers, buffers);
  EXPECT_EQ(ext.NumBuffers, 3u);
}

}  // namespace
}  // namespace wine
}  // namespace umdmux
