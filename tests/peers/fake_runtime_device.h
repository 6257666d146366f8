// The fake runtime's device side: the 22 device callbacks, each recording
// what it received (for the tagged callbacks, the private data bytes too).
// The runtime's device handle is a FakeRuntimeDevice's address; pfnEscapeCb
// receives the runtime's adapter handle, the FakeRuntime.
#pragma once

#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "peers/fake_runtime.h"
#include "peers/peer_lock.h"
#include "platform/ddi_device.h"
#include "platform/ddi_device_funcs.h"

namespace umdmux {
namespace peers {

struct CallbackCall {
  u32 index;
  HANDLE handle;
  const void* record;      // the record pointer received
  std::vector<u8> bytes;   // the record as received
  std::vector<u8> data;    // private data as received (tagged callbacks)
  u32 value;               // pfnSetAsyncCallbacksCb's BOOL
};

struct FakeRuntimeDevice;

struct FakeRuntimeDevices {
  std::vector<CallbackCall> calls;
  HRESULT results[kDeviceCallbackCount] = {};
  // Lets a test play the runtime's part: write outputs into the record or
  // into the private data before the callback returns.
  std::function<void(u32 index, void* record, u8* data)> onCall;

  std::vector<CallbackCall> Escapes() const {
    std::vector<CallbackCall> out;
    for (const auto& c : calls)
      if (c.index == 9) out.push_back(c);
    return out;
  }
};

FakeRuntimeDevices& RuntimeDevices();

// Where a callback record keeps its private data: offset of the pointer and
// of the size, or none.
struct DataField {
  int pointer, size;
};
constexpr DataField kCallbackData[kDeviceCallbackCount] = {
    {0, 8}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {16, 24}, {48, 56},
    {48, 56}, {8, 16}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}};
constexpr u32 kCallbackRecordSize[kDeviceCallbackCount] = {40, 24, 32, 0, 0, 0, 0, 0, 0, 40, 72,
                                                           64, 24, 0, 96, 0, 72, 4, 0, 0, 0, 0};

template <u32 Index, auto Member>
struct FakeRuntimeCallback;

template <u32 Index, typename Arg, HRESULT (*D3DDDI_DEVICECALLBACKS::*Member)(HANDLE, Arg)>
struct FakeRuntimeCallback<Index, Member> {
  static HRESULT Fn(HANDLE handle, Arg arg) {
    FakeRuntimeDevices& r = RuntimeDevices();
    CallbackCall call = {Index, handle, nullptr, {}, {}, 0};
    u8* data = nullptr;
    void* record = nullptr;
    if constexpr (std::is_pointer_v<Arg>) {
      record = const_cast<void*>(static_cast<const void*>(arg));
      call.record = record;
      const u8* bytes = static_cast<const u8*>(record);
      if (bytes && kCallbackRecordSize[Index]) call.bytes.assign(bytes, bytes + kCallbackRecordSize[Index]);
      if (bytes && kCallbackData[Index].pointer >= 0) {
        std::memcpy(&data, bytes + kCallbackData[Index].pointer, sizeof data);
        const u32 size = ReadU32(bytes, kCallbackData[Index].size);
        if (data) call.data.assign(data, data + size);
      }
    } else {
      call.value = static_cast<u32>(arg);
    }
    std::function<void(u32, void*, u8*)> onCall;
    HRESULT result;
    {
      const PeersHeld held;
      r.calls.push_back(std::move(call));
      onCall = r.onCall;
      result = r.results[Index];
    }
    if (onCall) onCall(Index, record, data);
    return result;
  }
};

// A runtime device: what the runtime passes to pfnCreateDevice.
struct FakeRuntimeDevice {
  D3DDDI_DEVICECALLBACKS callbacks = {
#define UMDMUX_FAKE_CALLBACK(index, member, prototype, rule) &FakeRuntimeCallback<index, &D3DDDI_DEVICECALLBACKS::member>::Fn,
      UMDMUX_DEVICE_CALLBACKS(UMDMUX_FAKE_CALLBACK)
#undef UMDMUX_FAKE_CALLBACK
  };
  D3DDDI_DEVICEFUNCS funcs = {};
  D3DDDIARG_CREATEDEVICE record = {};

  D3DDDIARG_CREATEDEVICE& Record(u32 version = D3D_UMD_INTERFACE_VERSION_WIN7) {
    record = D3DDDIARG_CREATEDEVICE{};
    record.hDevice = this;
    record.Interface = 9;
    record.Version = version;
    record.pCallbacks = &callbacks;
    record.pDeviceFuncs = &funcs;
    return record;
  }
};

}  // namespace peers
}  // namespace umdmux
