// Our own definitions of the Direct3D 9 user-mode driver records that the
// proxy exchanges with the runtime and the vendor drivers (x64 layouts of the
// Windows 7 interface). Every offset the proxy relies on is pinned below.
#pragma once

#include "platform/types.h"

namespace umdmux {

struct D3DDDI_ADAPTERFUNCS;
struct D3DDDICB_QUERYADAPTERINFO;
struct D3DDDICB_GETMULTISAMPLEMETHODLIST;
struct D3DDDIARG_GETCAPS;
struct D3DDDIARG_CREATEDEVICE;

using PFND3DDDI_QUERYADAPTERINFOCB = HRESULT (*)(HANDLE hAdapter, const D3DDDICB_QUERYADAPTERINFO*);
using PFND3DDDI_GETMULTISAMPLEMETHODLISTCB = HRESULT (*)(HANDLE hAdapter,
                                                         D3DDDICB_GETMULTISAMPLEMETHODLIST*);
using PFND3DDDI_GETCAPS = HRESULT (*)(HANDLE hAdapter, const D3DDDIARG_GETCAPS*);
using PFND3DDDI_CREATEDEVICE = HRESULT (*)(HANDLE hAdapter, D3DDDIARG_CREATEDEVICE*);
using PFND3DDDI_CLOSEADAPTER = HRESULT (*)(HANDLE hAdapter);

struct D3DDDI_ADAPTERCALLBACKS {
  PFND3DDDI_QUERYADAPTERINFOCB pfnQueryAdapterInfoCb;
  PFND3DDDI_GETMULTISAMPLEMETHODLISTCB pfnGetMultisampleMethodListCb;
};
static_assert(offsetof(D3DDDI_ADAPTERCALLBACKS, pfnQueryAdapterInfoCb) == 0, "");
static_assert(offsetof(D3DDDI_ADAPTERCALLBACKS, pfnGetMultisampleMethodListCb) == 8, "");
static_assert(sizeof(D3DDDI_ADAPTERCALLBACKS) == 16 && alignof(D3DDDI_ADAPTERCALLBACKS) == 8, "");

struct D3DDDI_ADAPTERFUNCS {
  PFND3DDDI_GETCAPS pfnGetCaps;
  PFND3DDDI_CREATEDEVICE pfnCreateDevice;
  PFND3DDDI_CLOSEADAPTER pfnCloseAdapter;
};
static_assert(offsetof(D3DDDI_ADAPTERFUNCS, pfnGetCaps) == 0, "");
static_assert(offsetof(D3DDDI_ADAPTERFUNCS, pfnCreateDevice) == 8, "");
static_assert(offsetof(D3DDDI_ADAPTERFUNCS, pfnCloseAdapter) == 16, "");
static_assert(sizeof(D3DDDI_ADAPTERFUNCS) == 24 && alignof(D3DDDI_ADAPTERFUNCS) == 8, "");

struct D3DDDIARG_OPENADAPTER {
  HANDLE hAdapter;
  UINT Interface;
  UINT Version;
  const D3DDDI_ADAPTERCALLBACKS* pAdapterCallbacks;
  D3DDDI_ADAPTERFUNCS* pAdapterFuncs;
  UINT DriverVersion;
};
static_assert(offsetof(D3DDDIARG_OPENADAPTER, hAdapter) == 0, "");
static_assert(offsetof(D3DDDIARG_OPENADAPTER, Interface) == 8, "");
static_assert(offsetof(D3DDDIARG_OPENADAPTER, Version) == 12, "");
static_assert(offsetof(D3DDDIARG_OPENADAPTER, pAdapterCallbacks) == 16, "");
static_assert(offsetof(D3DDDIARG_OPENADAPTER, pAdapterFuncs) == 24, "");
static_assert(offsetof(D3DDDIARG_OPENADAPTER, DriverVersion) == 32, "");
static_assert(sizeof(D3DDDIARG_OPENADAPTER) == 40 && alignof(D3DDDIARG_OPENADAPTER) == 8, "");

using PFND3DDDI_OPENADAPTER = HRESULT (*)(D3DDDIARG_OPENADAPTER*);

struct D3DDDIARG_GETCAPS {
  UINT Type;  // D3DDDICAPS_TYPE
  void* pInfo;
  void* pData;
  UINT DataSize;
};
static_assert(offsetof(D3DDDIARG_GETCAPS, Type) == 0, "");
static_assert(offsetof(D3DDDIARG_GETCAPS, pInfo) == 8, "");
static_assert(offsetof(D3DDDIARG_GETCAPS, pData) == 16, "");
static_assert(offsetof(D3DDDIARG_GETCAPS, DataSize) == 24, "");
static_assert(sizeof(D3DDDIARG_GETCAPS) == 32 && alignof(D3DDDIARG_GETCAPS) == 8, "");

struct D3DDDICB_QUERYADAPTERINFO {
  void* pPrivateDriverData;
  UINT PrivateDriverDataSize;
};
static_assert(offsetof(D3DDDICB_QUERYADAPTERINFO, pPrivateDriverData) == 0, "");
static_assert(offsetof(D3DDDICB_QUERYADAPTERINFO, PrivateDriverDataSize) == 8, "");
static_assert(sizeof(D3DDDICB_QUERYADAPTERINFO) == 16 && alignof(D3DDDICB_QUERYADAPTERINFO) == 8, "");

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
static_assert(offsetof(D3DDDICB_GETMULTISAMPLEMETHODLIST, MethodCount) == 24, "");
static_assert(sizeof(D3DDDICB_GETMULTISAMPLEMETHODLIST) == 32, "");

// Device creation. The device callback and function tables are declared by
// the device layer; here they are opaque.
struct D3DDDI_DEVICECALLBACKS;
struct D3DDDI_DEVICEFUNCS;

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
  u64 CommandBuffer;  // D3DGPU_VIRTUAL_ADDRESS, Windows 7 interface only
};
static_assert(offsetof(D3DDDIARG_CREATEDEVICE, hDevice) == 0, "");
static_assert(offsetof(D3DDDIARG_CREATEDEVICE, Interface) == 8, "");
static_assert(offsetof(D3DDDIARG_CREATEDEVICE, Version) == 12, "");
static_assert(offsetof(D3DDDIARG_CREATEDEVICE, pCallbacks) == 16, "");
static_assert(offsetof(D3DDDIARG_CREATEDEVICE, pCommandBuffer) == 24, "");
static_assert(offsetof(D3DDDIARG_CREATEDEVICE, CommandBufferSize) == 32, "");
static_assert(offsetof(D3DDDIARG_CREATEDEVICE, pAllocationList) == 40, "");
static_assert(offsetof(D3DDDIARG_CREATEDEVICE, AllocationListSize) == 48, "");
static_assert(offsetof(D3DDDIARG_CREATEDEVICE, pPatchLocationList) == 56, "");
static_assert(offsetof(D3DDDIARG_CREATEDEVICE, PatchLocationListSize) == 64, "");
static_assert(offsetof(D3DDDIARG_CREATEDEVICE, pDeviceFuncs) == 72, "");
static_assert(offsetof(D3DDDIARG_CREATEDEVICE, Flags) == 80, "");
static_assert(offsetof(D3DDDIARG_CREATEDEVICE, CommandBuffer) == 88, "");
static_assert(sizeof(D3DDDIARG_CREATEDEVICE) == 96 && alignof(D3DDDIARG_CREATEDEVICE) == 8, "");
// A Vista-interface runtime's record ends before CommandBuffer.
constexpr std::size_t kVistaCreateDeviceSize = offsetof(D3DDDIARG_CREATEDEVICE, CommandBuffer);
static_assert(kVistaCreateDeviceSize == 88, "");

// The escape record is also what the proxy's own messages travel in.
struct D3DDDICB_ESCAPE {
  HANDLE hDevice;
  UINT Flags;  // D3DDDI_ESCAPEFLAGS, bit 0 HardwareAccess
  void* pPrivateDriverData;
  UINT PrivateDriverDataSize;
  HANDLE hContext;
};
static_assert(offsetof(D3DDDICB_ESCAPE, hDevice) == 0, "");
static_assert(offsetof(D3DDDICB_ESCAPE, Flags) == 8, "");
static_assert(offsetof(D3DDDICB_ESCAPE, pPrivateDriverData) == 16, "");
static_assert(offsetof(D3DDDICB_ESCAPE, PrivateDriverDataSize) == 24, "");
static_assert(offsetof(D3DDDICB_ESCAPE, hContext) == 32, "");
static_assert(sizeof(D3DDDICB_ESCAPE) == 40 && alignof(D3DDDICB_ESCAPE) == 8, "");

using PFND3DDDI_ESCAPECB = HRESULT (*)(HANDLE hAdapter, const D3DDDICB_ESCAPE*);

}  // namespace umdmux
