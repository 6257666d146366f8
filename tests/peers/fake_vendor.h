// Fake vendor user-mode drivers. Driver N keeps its configuration and what
// it saw in VendorState(N); natively the state lives in the test program, in
// the Windows suite in a peer DLL that the test and every driver DLL share.
#pragma once

#include "platform/ddi.h"

namespace umdmux {
namespace peers {

constexpr int kVendorCount = 3;

struct FakeVendorState {
  // Configuration.
  HRESULT openResult;
  HANDLE driverAdapter;  // handle the driver gives its adapter
  u32 driverVersion;
  HRESULT capsResult;
  HRESULT closeResult;
  bool fillFuncs;  // whether OpenAdapter fills the adapter functions

  // What the driver saw.
  int opens;
  D3DDDIARG_OPENADAPTER openSeen;  // the record as it arrived
  D3DDDI_ADAPTERCALLBACKS callbacksSeen;
  int getCaps;
  HANDLE capsAdapter;
  const D3DDDIARG_GETCAPS* capsRecord;
  int closes;
  HANDLE closedAdapter;
  int createDevices;
  int attaches;  // library loads (Windows suite)
  int detaches;
};

FakeVendorState* VendorState(int index);

inline void ResetVendorState(FakeVendorState* s, int index) {
  const int attaches = s->attaches, detaches = s->detaches;
  *s = FakeVendorState{};
  s->attaches = attaches;
  s->detaches = detaches;
  s->openResult = S_OK;
  s->driverAdapter = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0xD0000 + 0x100 * index));
  s->driverVersion = 0x2003;
  s->fillFuncs = true;
}

template <int N>
struct FakeVendor {
  static FakeVendorState* S() { return VendorState(N); }

  static HRESULT OpenAdapter(D3DDDIARG_OPENADAPTER* record) {
    FakeVendorState* s = S();
    ++s->opens;
    s->openSeen = *record;
    if (record->pAdapterCallbacks) s->callbacksSeen = *record->pAdapterCallbacks;
    if (s->openResult != S_OK) return s->openResult;
    record->hAdapter = s->driverAdapter;
    record->DriverVersion = s->driverVersion;
    if (s->fillFuncs) *record->pAdapterFuncs = D3DDDI_ADAPTERFUNCS{&GetCaps, &CreateDevice, &CloseAdapter};
    return S_OK;
  }

  static HRESULT GetCaps(HANDLE hAdapter, const D3DDDIARG_GETCAPS* caps) {
    FakeVendorState* s = S();
    ++s->getCaps;
    s->capsAdapter = hAdapter;
    s->capsRecord = caps;
    return s->capsResult;
  }

  static HRESULT CreateDevice(HANDLE, D3DDDIARG_CREATEDEVICE*) {
    ++S()->createDevices;
    return E_FAIL;
  }

  static HRESULT CloseAdapter(HANDLE hAdapter) {
    FakeVendorState* s = S();
    ++s->closes;
    s->closedAdapter = hAdapter;
    return s->closeResult;
  }

  // The driver's calls into its adapter callbacks, as a real driver makes them.
  static HRESULT QueryAdapterInfo(void* data, u32 size) {
    D3DDDICB_QUERYADAPTERINFO q = {data, size};
    return S()->callbacksSeen.pfnQueryAdapterInfoCb(S()->openSeen.hAdapter, &q);
  }
};

}  // namespace peers
}  // namespace umdmux
