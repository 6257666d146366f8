// The measured paths: each forwarded call through the proxy, side by side
// with the direct call of the same lean function it ends in. Arguments are
// built once; each call passes the same ones.
#pragma once

#include "bench/bench_rig.h"

namespace umdmux {
namespace bench {

template <typename Record, std::size_t Size>
Record* Opaque(u8 (&bytes)[Size]) {
  return reinterpret_cast<Record*>(bytes);
}

// A plain pass-through.
struct SetRenderState {
  static constexpr const char* kName = "SetRenderState";
  static constexpr u64 kAllocations = 0;
  alignas(8) static inline u8 state[8] = {};
  static HRESULT Forward(const Rig& r) {
    return r.forward->pfnSetRenderState(r.proxyDevice, Opaque<const D3DDDIARG_RENDERSTATE>(state));
  }
  static HRESULT Direct(const Rig& r) {
    return r.driver->pfnSetRenderState(r.driverDevice, Opaque<const D3DDDIARG_RENDERSTATE>(state));
  }
};

// A pass-through with four arguments after the device.
struct DrawIndexedPrimitive2 {
  static constexpr const char* kName = "DrawIndexedPrimitive2";
  static constexpr u64 kAllocations = 0;
  alignas(8) static inline u8 draw[24] = {};
  alignas(8) static inline u8 indices[64] = {};
  static inline UINT flags[4] = {};
  static HRESULT Forward(const Rig& r) {
    return r.forward->pfnDrawIndexedPrimitive2(r.proxyDevice, Opaque<const D3DDDIARG_DRAWINDEXEDPRIMITIVE2>(draw), 32,
                                               indices, flags);
  }
  static HRESULT Direct(const Rig& r) {
    return r.driver->pfnDrawIndexedPrimitive2(r.driverDevice, Opaque<const D3DDDIARG_DRAWINDEXEDPRIMITIVE2>(draw), 32,
                                              indices, flags);
  }
};

// Record copies: 72 and 40 bytes.
struct Blt {
  static constexpr const char* kName = "Blt";
  static constexpr u64 kAllocations = 0;
  alignas(8) static inline u8 blt[72] = {};
  static HRESULT Forward(const Rig& r) { return r.forward->pfnBlt(r.proxyDevice, Opaque<const D3DDDIARG_BLT>(blt)); }
  static HRESULT Direct(const Rig& r) { return r.driver->pfnBlt(r.driverDevice, Opaque<const D3DDDIARG_BLT>(blt)); }
};

struct Present {
  static constexpr const char* kName = "Present";
  static constexpr u64 kAllocations = 0;
  alignas(8) static inline u8 present[40] = {};
  static HRESULT Forward(const Rig& r) {
    return r.forward->pfnPresent(r.proxyDevice, Opaque<const D3DDDIARG_PRESENT>(present));
  }
  static HRESULT Direct(const Rig& r) {
    return r.driver->pfnPresent(r.driverDevice, Opaque<const D3DDDIARG_PRESENT>(present));
  }
};

// A 64-byte record copy whose outputs come back.
struct Lock {
  static constexpr const char* kName = "Lock";
  static constexpr u64 kAllocations = 0;
  static inline D3DDDIARG_LOCK lock = {};
  static HRESULT Forward(const Rig& r) { return r.forward->pfnLock(r.proxyDevice, &lock); }
  static HRESULT Direct(const Rig& r) { return r.driver->pfnLock(r.driverDevice, &lock); }
};

// The same over sixteen records in turn: the copy-back of one call no longer
// stalls the record copy of the next, as it does when one record is locked
// back to back.
struct LockRotating {
  static constexpr const char* kName = "LockRotating";
  static constexpr u64 kAllocations = 0;
  static inline D3DDDIARG_LOCK locks[16] = {};
  static inline u32 next = 0;
  static HRESULT Forward(const Rig& r) { return r.forward->pfnLock(r.proxyDevice, &locks[next++ & 15]); }
  static HRESULT Direct(const Rig& r) { return r.driver->pfnLock(r.driverDevice, &locks[next++ & 15]); }
};

// A pass-through of the newer levels with ten arguments, five of them on the
// stack on x64.
struct CheckCounter {
  static constexpr const char* kName = "CheckCounter";
  static constexpr u64 kAllocations = 0;
  static inline UINT type = 0, active = 0, lengths[3] = {};
  static inline char text[3][16] = {};
  static HRESULT Forward(const Rig& r) {
    return r.forward->pfnCheckCounter(r.proxyDevice, 1, &type, &active, text[0], &lengths[0], text[1], &lengths[1],
                                      text[2], &lengths[2]);
  }
  static HRESULT Direct(const Rig& r) {
    return r.driver->pfnCheckCounter(r.driverDevice, 1, &type, &active, text[0], &lengths[0], text[1], &lengths[1],
                                     text[2], &lengths[2]);
  }
};

// The present of the newer levels: a copy of the record at the level both
// sides speak, and its BackBufferMultiplicity back.
struct Present1 {
  static constexpr const char* kName = "Present1";
  static constexpr u64 kAllocations = 0;
  static inline D3DDDIARG_PRESENT1 present = {};
  static HRESULT Forward(const Rig& r) { return r.forward->pfnPresent1(r.proxyDevice, &present); }
  static HRESULT Direct(const Rig& r) { return r.driver->pfnPresent1(r.driverDevice, &present); }
};

// A record copy with its array duplicated: four 56-byte buffer descriptions.
struct DecodeExecute {
  static constexpr const char* kName = "DecodeExecute";
  static constexpr u64 kAllocations = 0;  // the duplicate is on the call's stack
  static inline DXVADDI_DECODEBUFFERDESC buffers[4] = {};
  static inline D3DDDIARG_DECODEEXECUTE decode = {nullptr, 4, buffers};
  static HRESULT Forward(const Rig& r) { return r.forward->pfnDecodeExecute(r.proxyDevice, &decode); }
  static HRESULT Direct(const Rig& r) { return r.driver->pfnDecodeExecute(r.driverDevice, &decode); }
};

// A plain callback from the driver to the runtime.
struct LockCb {
  static constexpr const char* kName = "LockCb";
  static constexpr u64 kAllocations = 0;
  alignas(8) static inline u8 lock[64] = {};
  static HRESULT Forward(const Rig& r) { return r.interposed->pfnLockCb(r.proxyDevice, Opaque<D3DDDICB_LOCK>(lock)); }
  static HRESULT Direct(const Rig& r) { return r.runtime->pfnLockCb(r.runtimeDevice, Opaque<D3DDDICB_LOCK>(lock)); }
};

// An allocation with 32 bytes of private data, widened by the trailer.
struct AllocateCb {
  static constexpr const char* kName = "AllocateCb";
  static constexpr u64 kAllocations = 0;  // the widened data is on the call's stack
  static inline u8 data[32] = {};
  static inline D3DDDICB_ALLOCATE alloc = {data, sizeof data, nullptr, 0, 1, nullptr};
  static HRESULT Forward(const Rig& r) { return r.interposed->pfnAllocateCb(r.proxyDevice, &alloc); }
  static HRESULT Direct(const Rig& r) { return r.runtime->pfnAllocateCb(r.runtimeDevice, &alloc); }
};

// A driver escape with 32 bytes of private data, behind the routing header.
struct EscapeCb {
  static constexpr const char* kName = "EscapeCb";
  static constexpr u64 kAllocations = 0;  // the widened data is on the call's stack
  static inline u8 data[32] = {};
  static inline D3DDDICB_ESCAPE escape = {nullptr, 0, data, sizeof data, nullptr};
  static HRESULT Forward(const Rig& r) { return r.interposed->pfnEscapeCb(r.proxyAdapter, &escape); }
  static HRESULT Direct(const Rig& r) { return r.runtime->pfnEscapeCb(r.runtimeAdapter, &escape); }
};

// A primary created and destroyed: the first primary of an empty table, so
// hold and release go out each time; through pfnCreateResource, or through
// pfnCreateResource2 as a newer runtime creates its primaries.
template <typename Record, HRESULT (UMDMUX_APIENTRY* D3DDDI_DEVICEFUNCS::*Create)(HANDLE, Record*), u32 Handle>
struct PrimaryPairThrough {
  // The node, and the image path fetched by the exemption test of the
  // creation and of the destruction.
  static constexpr u64 kAllocations = 3;
  static inline Record create = {};
  static HRESULT Pair(const D3DDDI_DEVICEFUNCS* funcs, HANDLE device) {
    const HANDLE handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(Handle));
    create.Flags = kResourceFlagPrimary;
    create.hResource = handle;
    const HRESULT created = (funcs->*Create)(device, &create);
    return created | funcs->pfnDestroyResource(device, handle);
  }
  static HRESULT Forward(const Rig& r) { return Pair(r.forward, r.proxyDevice); }
  static HRESULT Direct(const Rig& r) { return Pair(r.driver, r.driverDevice); }
};
struct PrimaryPair
    : PrimaryPairThrough<D3DDDIARG_CREATERESOURCE, &D3DDDI_DEVICEFUNCS::pfnCreateResource, 0x1240> {
  static constexpr const char* kName = "PrimaryPair";
};
struct PrimaryPair2
    : PrimaryPairThrough<D3DDDIARG_CREATERESOURCE2, &D3DDDI_DEVICEFUNCS::pfnCreateResource2, 0x1250> {
  static constexpr const char* kName = "PrimaryPair2";
};

#define UMDMUX_BENCH_PATHS(X) \
  X(SetRenderState)           \
  X(DrawIndexedPrimitive2)    \
  X(Blt)                      \
  X(Present)                  \
  X(Lock)                     \
  X(LockRotating)             \
  X(CheckCounter)             \
  X(Present1)                 \
  X(DecodeExecute)            \
  X(LockCb)                   \
  X(AllocateCb)               \
  X(EscapeCb)                 \
  X(PrimaryPair)              \
  X(PrimaryPair2)

}  // namespace bench
}  // namespace umdmux
