// The fake runtime's device side: the 22 device callbacks, each recording
// what it received (for the tagged callbacks, the private data bytes too).
// The runtime's device handle is a FakeRuntimeDevice's address; pfnEscapeCb
// receives the runtime's adapter handle, the FakeRuntime.
#pragma once

#include <cstring>
#include <functional>
#include <utility>
#include <type_traits>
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

// A record the interface defines (the proxy copies or reads it), or a trait
// that exists: the others are only ever declared.
template <typename T, typename = void>
struct Defined : std::false_type {};
template <typename T>
struct Defined<T, std::void_t<decltype(sizeof(T))>> : std::true_type {};

template <u32 Index, auto Member>
struct FakeRuntimeCallback;

template <u32 Index, typename Arg, HRESULT (UMDMUX_APIENTRY* D3DDDI_DEVICECALLBACKS::*Member)(HANDLE, Arg)>
struct FakeRuntimeCallback<Index, Member> {
  static HRESULT UMDMUX_APIENTRY Fn(HANDLE handle, Arg arg) {
    FakeRuntimeDevices& r = RuntimeDevices();
    CallbackCall call = {Index, handle, nullptr, {}, {}, 0};
    u8* data = nullptr;
    void* record = nullptr;
    if constexpr (std::is_pointer_v<Arg>) {
      using Record = std::remove_const_t<std::remove_pointer_t<Arg>>;
      record = const_cast<void*>(static_cast<const void*>(arg));
      call.record = record;
      const u8* bytes = static_cast<const u8*>(record);
      if constexpr (Defined<Record>::value) {
        if (bytes) call.bytes.assign(bytes, bytes + sizeof(Record));
      }
      if constexpr (Defined<PrivateDataOf<Record>>::value) {
        if (bytes) {
          std::memcpy(&data, bytes + PrivateDataOf<Record>::kPointer, sizeof data);
          const u32 size = ReadU32(bytes, PrivateDataOf<Record>::kSize);
          if (data) call.data.assign(data, data + size);
        }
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
#define UMDMUX_FAKE_CALLBACK(index, member, prototype) &FakeRuntimeCallback<index, &D3DDDI_DEVICECALLBACKS::member>::Fn,
      UMDMUX_DEVICE_CALLBACKS(UMDMUX_FAKE_CALLBACK)
#undef UMDMUX_FAKE_CALLBACK
  };
  D3DDDI_DEVICEFUNCS funcs = {};
  D3DDDIARG_CREATEDEVICE record = {};

  // What a function table holds that the runtime did not clear: no function
  // at all, so that every entry creation writes shows.
  using Entry = void (*)();
  static Entry Junk() { return reinterpret_cast<Entry>(static_cast<std::uintptr_t>(0x5A5A5A5A)); }
  void FillFuncsWithJunk() {
    const Entry junk = Junk();
    for (std::size_t at = 0; at < sizeof funcs; at += sizeof junk)
      std::memcpy(reinterpret_cast<u8*>(&funcs) + at, &junk, sizeof junk);
  }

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
