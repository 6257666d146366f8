// Our own definitions of the Direct3D 9 user-mode driver records that the
// proxy exchanges with the runtime and the vendor drivers, for x64 and for
// x86. Every offset the proxy relies on is pinned below with the figures of
// the layout sheets: Abi(x64, x86).
#pragma once

#include "platform/types.h"

namespace umdmux {

struct D3DDDI_ADAPTERFUNCS;
struct D3DDDICB_QUERYADAPTERINFO;
struct D3DDDICB_QUERYADAPTERINFO2;
struct D3DDDICB_GETMULTISAMPLEMETHODLIST;
struct D3DDDIARG_GETCAPS;
struct D3DDDIARG_CREATEDEVICE;

using PFND3DDDI_QUERYADAPTERINFOCB = HRESULT(UMDMUX_APIENTRY*)(HANDLE hAdapter, const D3DDDICB_QUERYADAPTERINFO*);
using PFND3DDDI_QUERYADAPTERINFOCB2 = HRESULT(UMDMUX_APIENTRY*)(HANDLE hAdapter, const D3DDDICB_QUERYADAPTERINFO2*);
using PFND3DDDI_GETMULTISAMPLEMETHODLISTCB = HRESULT(UMDMUX_APIENTRY*)(HANDLE hAdapter,
                                                                      D3DDDICB_GETMULTISAMPLEMETHODLIST*);
using PFND3DDDI_GETCAPS = HRESULT(UMDMUX_APIENTRY*)(HANDLE hAdapter, const D3DDDIARG_GETCAPS*);
using PFND3DDDI_CREATEDEVICE = HRESULT(UMDMUX_APIENTRY*)(HANDLE hAdapter, D3DDDIARG_CREATEDEVICE*);
using PFND3DDDI_CLOSEADAPTER = HRESULT(UMDMUX_APIENTRY*)(HANDLE hAdapter);

// Every table of the interface is an array of function pointers.
constexpr std::size_t kTableEntrySize = Abi(8, 4);
static_assert(sizeof(PFND3DDDI_GETCAPS) == kTableEntrySize, "");

// The adapter callbacks of the newest level; a runtime before WDDM 2.4 has
// only the first two (ddi_levels.h).
struct D3DDDI_ADAPTERCALLBACKS {
  PFND3DDDI_QUERYADAPTERINFOCB pfnQueryAdapterInfoCb;
  PFND3DDDI_GETMULTISAMPLEMETHODLISTCB pfnGetMultisampleMethodListCb;
  PFND3DDDI_QUERYADAPTERINFOCB2 pfnQueryAdapterInfoCb2;
};
constexpr u32 kAdapterCallbackCount = 3;
static_assert(offsetof(D3DDDI_ADAPTERCALLBACKS, pfnQueryAdapterInfoCb) == 0, "");
static_assert(offsetof(D3DDDI_ADAPTERCALLBACKS, pfnGetMultisampleMethodListCb) == Abi(8, 4), "");
static_assert(offsetof(D3DDDI_ADAPTERCALLBACKS, pfnQueryAdapterInfoCb2) == Abi(16, 8), "");
static_assert(sizeof(D3DDDI_ADAPTERCALLBACKS) == Abi(24, 12) && alignof(D3DDDI_ADAPTERCALLBACKS) == Abi(8, 4), "");
static_assert(sizeof(D3DDDI_ADAPTERCALLBACKS) == kAdapterCallbackCount * kTableEntrySize, "");

// The adapter callback table a driver receives holds one null entry beyond
// the widest the interface has published.
struct DriverAdapterCallbacks {
  D3DDDI_ADAPTERCALLBACKS Entries;
  void* End;
};
constexpr u32 kDriverAdapterCallbackEntries = 4;
static_assert(sizeof(DriverAdapterCallbacks) == kDriverAdapterCallbackEntries * kTableEntrySize, "");
static_assert(sizeof(DriverAdapterCallbacks) == Abi(32, 16), "");

struct D3DDDI_ADAPTERFUNCS {
  PFND3DDDI_GETCAPS pfnGetCaps;
  PFND3DDDI_CREATEDEVICE pfnCreateDevice;
  PFND3DDDI_CLOSEADAPTER pfnCloseAdapter;
};
static_assert(offsetof(D3DDDI_ADAPTERFUNCS, pfnGetCaps) == 0, "");
static_assert(offsetof(D3DDDI_ADAPTERFUNCS, pfnCreateDevice) == Abi(8, 4), "");
static_assert(offsetof(D3DDDI_ADAPTERFUNCS, pfnCloseAdapter) == Abi(16, 8), "");
static_assert(sizeof(D3DDDI_ADAPTERFUNCS) == Abi(24, 12) && alignof(D3DDDI_ADAPTERFUNCS) == Abi(8, 4), "");

}  // namespace umdmux

// The runtime's adapter record, the one that the exports' declarations
// (umdmux/umdmux.h, umdmux/xop.h) name.
struct D3DDDIARG_OPENADAPTER {
  umdmux::HANDLE hAdapter;
  umdmux::UINT Interface;
  umdmux::UINT Version;
  const umdmux::D3DDDI_ADAPTERCALLBACKS* pAdapterCallbacks;
  umdmux::D3DDDI_ADAPTERFUNCS* pAdapterFuncs;
  umdmux::UINT DriverVersion;
};

namespace umdmux {

using ::D3DDDIARG_OPENADAPTER;
static_assert(offsetof(D3DDDIARG_OPENADAPTER, hAdapter) == 0, "");
static_assert(offsetof(D3DDDIARG_OPENADAPTER, Interface) == Abi(8, 4), "");
static_assert(offsetof(D3DDDIARG_OPENADAPTER, Version) == Abi(12, 8), "");
static_assert(offsetof(D3DDDIARG_OPENADAPTER, pAdapterCallbacks) == Abi(16, 12), "");
static_assert(offsetof(D3DDDIARG_OPENADAPTER, pAdapterFuncs) == Abi(24, 16), "");
static_assert(offsetof(D3DDDIARG_OPENADAPTER, DriverVersion) == Abi(32, 20), "");
static_assert(sizeof(D3DDDIARG_OPENADAPTER) == Abi(40, 24) && alignof(D3DDDIARG_OPENADAPTER) == Abi(8, 4), "");

using PFND3DDDI_OPENADAPTER = HRESULT(UMDMUX_APIENTRY*)(D3DDDIARG_OPENADAPTER*);

struct D3DDDIARG_GETCAPS {
  UINT Type;  // D3DDDICAPS_TYPE
  void* pInfo;
  void* pData;
  UINT DataSize;
};
static_assert(offsetof(D3DDDIARG_GETCAPS, Type) == 0, "");
static_assert(offsetof(D3DDDIARG_GETCAPS, pInfo) == Abi(8, 4), "");
static_assert(offsetof(D3DDDIARG_GETCAPS, pData) == Abi(16, 8), "");
static_assert(offsetof(D3DDDIARG_GETCAPS, DataSize) == Abi(24, 12), "");
static_assert(sizeof(D3DDDIARG_GETCAPS) == Abi(32, 16) && alignof(D3DDDIARG_GETCAPS) == Abi(8, 4), "");

struct D3DDDICB_QUERYADAPTERINFO {
  void* pPrivateDriverData;
  UINT PrivateDriverDataSize;
};
static_assert(offsetof(D3DDDICB_QUERYADAPTERINFO, pPrivateDriverData) == 0, "");
static_assert(offsetof(D3DDDICB_QUERYADAPTERINFO, PrivateDriverDataSize) == Abi(8, 4), "");
static_assert(sizeof(D3DDDICB_QUERYADAPTERINFO) == Abi(16, 8) && alignof(D3DDDICB_QUERYADAPTERINFO) == Abi(8, 4),
              "");

// The record of pfnQueryAdapterInfoCb2 (WDDM 2.4); the driver-private type
// asks what pfnQueryAdapterInfoCb asks.
constexpr UINT kQueryAdapterTypeDriverPrivate = 0;  // D3DDDI_QUERYADAPTERTYPE_DRIVERPRIVATE
struct D3DDDICB_QUERYADAPTERINFO2 {
  UINT QueryType;  // D3DDDI_QUERYADAPTERTYPE
  void* pPrivateDriverData;
  UINT PrivateDriverDataSize;
};
static_assert(offsetof(D3DDDICB_QUERYADAPTERINFO2, QueryType) == 0, "");
static_assert(offsetof(D3DDDICB_QUERYADAPTERINFO2, pPrivateDriverData) == Abi(8, 4), "");
static_assert(offsetof(D3DDDICB_QUERYADAPTERINFO2, PrivateDriverDataSize) == Abi(16, 8), "");
static_assert(sizeof(D3DDDICB_QUERYADAPTERINFO2) == Abi(24, 12) && alignof(D3DDDICB_QUERYADAPTERINFO2) == Abi(8, 4),
              "");

struct D3DDDI_MULTISAMPLINGMETHOD {
  UINT NumSamples;
  UINT NumQualityLevels;
};
static_assert(sizeof(D3DDDI_MULTISAMPLINGMETHOD) == 8, "");

struct D3DDDICB_GETMULTISAMPLEMETHODLIST {
  UINT VidPnSourceId;
  UINT Width;
  UINT Height;
  UINT Format;  // D3DDDIFORMAT
  D3DDDI_MULTISAMPLINGMETHOD* pMethodList;
  UINT MethodCount;
};
static_assert(offsetof(D3DDDICB_GETMULTISAMPLEMETHODLIST, VidPnSourceId) == 0, "");
static_assert(offsetof(D3DDDICB_GETMULTISAMPLEMETHODLIST, Width) == 4, "");
static_assert(offsetof(D3DDDICB_GETMULTISAMPLEMETHODLIST, Height) == 8, "");
static_assert(offsetof(D3DDDICB_GETMULTISAMPLEMETHODLIST, Format) == 12, "");
static_assert(offsetof(D3DDDICB_GETMULTISAMPLEMETHODLIST, pMethodList) == 16, "");
static_assert(offsetof(D3DDDICB_GETMULTISAMPLEMETHODLIST, MethodCount) == Abi(24, 20), "");
static_assert(sizeof(D3DDDICB_GETMULTISAMPLEMETHODLIST) == Abi(32, 24), "");

// Device creation. The device callback and function tables are declared by
// the device layer; here they are opaque.
struct D3DDDI_DEVICECALLBACKS;
struct D3DDDI_DEVICEFUNCS;

// A D3DGPU_VIRTUAL_ADDRESS: 8-aligned inside a record on both layouts, as
// the Windows x86 compilers place it (a 32-bit Linux compiler would not).
struct D3DDDIARG_CREATEDEVICE {
  HANDLE hDevice;
  UINT Interface;
  UINT Version;
  const D3DDDI_DEVICECALLBACKS* pCallbacks;
  void* pCommandBuffer;
  UINT CommandBufferSize;
  void* pAllocationList;
  UINT AllocationListSize;
  void* pPatchLocationList;
  UINT PatchLocationListSize;
  D3DDDI_DEVICEFUNCS* pDeviceFuncs;
  UINT Flags;  // D3DDDI_CREATEDEVICEFLAGS
  alignas(8) u64 CommandBuffer;  // Windows 7 interface only: a Vista record ends before it
};
static_assert(offsetof(D3DDDIARG_CREATEDEVICE, hDevice) == 0, "");
static_assert(offsetof(D3DDDIARG_CREATEDEVICE, Interface) == Abi(8, 4), "");
static_assert(offsetof(D3DDDIARG_CREATEDEVICE, Version) == Abi(12, 8), "");
static_assert(offsetof(D3DDDIARG_CREATEDEVICE, pCallbacks) == Abi(16, 12), "");
static_assert(offsetof(D3DDDIARG_CREATEDEVICE, pCommandBuffer) == Abi(24, 16), "");
static_assert(offsetof(D3DDDIARG_CREATEDEVICE, CommandBufferSize) == Abi(32, 20), "");
static_assert(offsetof(D3DDDIARG_CREATEDEVICE, pAllocationList) == Abi(40, 24), "");
static_assert(offsetof(D3DDDIARG_CREATEDEVICE, AllocationListSize) == Abi(48, 28), "");
static_assert(offsetof(D3DDDIARG_CREATEDEVICE, pPatchLocationList) == Abi(56, 32), "");
static_assert(offsetof(D3DDDIARG_CREATEDEVICE, PatchLocationListSize) == Abi(64, 36), "");
static_assert(offsetof(D3DDDIARG_CREATEDEVICE, pDeviceFuncs) == Abi(72, 40), "");
static_assert(offsetof(D3DDDIARG_CREATEDEVICE, Flags) == Abi(80, 44), "");
static_assert(offsetof(D3DDDIARG_CREATEDEVICE, CommandBuffer) == Abi(88, 48), "");
static_assert(sizeof(D3DDDIARG_CREATEDEVICE) == Abi(96, 56) && alignof(D3DDDIARG_CREATEDEVICE) == 8, "");
// A Vista-interface runtime's record ends before CommandBuffer.
constexpr std::size_t kVistaCreateDeviceSize = offsetof(D3DDDIARG_CREATEDEVICE, CommandBuffer);
static_assert(kVistaCreateDeviceSize == Abi(88, 48), "");

// The escape record is also what the proxy's own messages travel in.
struct D3DDDICB_ESCAPE {
  HANDLE hDevice;
  UINT Flags;  // D3DDDI_ESCAPEFLAGS, bit 0 HardwareAccess
  void* pPrivateDriverData;
  UINT PrivateDriverDataSize;
  HANDLE hContext;
};
static_assert(offsetof(D3DDDICB_ESCAPE, hDevice) == 0, "");
static_assert(offsetof(D3DDDICB_ESCAPE, Flags) == Abi(8, 4), "");
static_assert(offsetof(D3DDDICB_ESCAPE, pPrivateDriverData) == Abi(16, 8), "");
static_assert(offsetof(D3DDDICB_ESCAPE, PrivateDriverDataSize) == Abi(24, 12), "");
static_assert(offsetof(D3DDDICB_ESCAPE, hContext) == Abi(32, 16), "");
static_assert(sizeof(D3DDDICB_ESCAPE) == Abi(40, 20) && alignof(D3DDDICB_ESCAPE) == Abi(8, 4), "");

using PFND3DDDI_ESCAPECB = HRESULT(UMDMUX_APIENTRY*)(HANDLE hAdapter, const D3DDDICB_ESCAPE*);

}  // namespace umdmux
