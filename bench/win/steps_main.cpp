// Counts, under Wine, the instructions the shipped code adds on the escape
// callback, and those of the adapter's lock alone: the product's sources as
// the DLL builds them (os_win32.cpp's critical section included), each call
// single-stepped with the trap flag and counted by a vectored exception
// handler. A path's count is the traced call less the trace of an empty
// call. callgrind cannot run a PE image; this is its stand-in for the DLL.
//
//   steps_main.exe   prints "<what> <instructions>" lines
#include <cstdio>

#include "adapter/proxy_adapter.h"
#include "device/proxy_device.h"
#include "platform/memory.h"

// Last: its S_OK and E_FAIL macros would hide the product's.
#include <windows.h>

namespace {

namespace u = umdmux;

volatile LONG64 steps = 0;
volatile LONG tracing = 0;

LONG CALLBACK CountStep(EXCEPTION_POINTERS* e) {
  if (e->ExceptionRecord->ExceptionCode != EXCEPTION_SINGLE_STEP) return EXCEPTION_CONTINUE_SEARCH;
  if (tracing) {
    ++steps;
    e->ContextRecord->EFlags |= 0x100;  // step the next instruction too
  }
  return EXCEPTION_CONTINUE_EXECUTION;
}

// The trap flag is set on return from here and cleared by the handler's
// last step once tracing ends.
__attribute__((noinline)) void StartTrace() {
  tracing = 1;
#ifdef _WIN64
  __asm__ volatile("pushfq; orq $0x100, (%%rsp); popfq" ::: "memory", "cc");
#else
  __asm__ volatile("pushfl; orl $0x100, (%%esp); popfl" ::: "memory", "cc");
#endif
}
__attribute__((noinline)) void StopTrace() { tracing = 0; }

template <typename F>
LONG64 Trace(F f) {
  steps = 0;
  StartTrace();
  f();
  StopTrace();
  return steps;
}

u::HRESULT UMDMUX_APIENTRY LeanEscape(u::HANDLE, const u::D3DDDICB_ESCAPE*) { return 0; }
u::HRESULT UMDMUX_APIENTRY LeanQuery(u::HANDLE, const u::D3DDDICB_QUERYADAPTERINFO*) { return 0; }

// The lean callback, reached through a pointer as the driver reaches it.
u::PFND3DDDI_ESCAPECB volatile leanEscape = &LeanEscape;

}  // namespace

int main() {
  if (!AddVectoredExceptionHandler(1, CountStep)) return 1;
  u::D3DDDI_ADAPTERCALLBACKS callbacks = {};
  callbacks.pfnQueryAdapterInfoCb = &LeanQuery;
  u::ProxyAdapter* adapter = u::mem::New<u::ProxyAdapter>(reinterpret_cast<u::HANDLE>(0xAD0),
                                                          u::D3D_UMD_INTERFACE_VERSION_WIN7, &callbacks);
  if (!adapter) return 1;
  u::SaveEscapeCallback(adapter, leanEscape);
  u::HANDLE const slot = &adapter->Slots[0];
  static u::u8 data[32];
  static const u::D3DDDICB_ESCAPE escape = {nullptr, 0, data, sizeof data, nullptr};
  const u::PFND3DDDI_ESCAPECB interposed = u::ProxyDeviceCallbacks.pfnEscapeCb;

  const auto best = [](auto f) {
    LONG64 least = -1;
    for (int round = 0; round < 5; ++round) {
      const LONG64 n = Trace(f);
      if (least < 0 || n < least) least = n;
    }
    return least;
  };
  const LONG64 empty = best([] {});
  const LONG64 lock = best([adapter] {
    adapter->PolicyLock.Enter();
    adapter->PolicyLock.Leave();
  });
  const LONG64 direct = best([] { leanEscape(reinterpret_cast<u::HANDLE>(0xAD0), &escape); });
  const LONG64 forwarded = best([interposed, slot] { interposed(slot, &escape); });
  std::printf("lock %lld\n", lock - empty);
  std::printf("EscapeCb-direct %lld\n", direct - empty);
  std::printf("EscapeCb-forwarded %lld\n", forwarded - empty);
  std::printf("EscapeCb-extra %lld\n", forwarded - direct);
  u::mem::Delete(adapter);
  return 0;
}
