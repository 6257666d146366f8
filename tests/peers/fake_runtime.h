// A fake Direct3D 9 runtime: its adapter callbacks, answered by a fake kernel
// companion, with every call recorded. The runtime's own adapter handle is
// the FakeRuntime's address.
#pragma once

#include <vector>

#include "platform/ddi.h"
#include "peers/fake_kernel.h"
#include "peers/peer_lock.h"

namespace umdmux {
namespace peers {

struct FakeRuntime {
  FakeKernel kernel;
  HRESULT multisampleResult = S_OK;

  std::vector<HANDLE> queryAdapters;  // hAdapter of every query
  std::vector<std::pair<HANDLE, D3DDDICB_GETMULTISAMPLEMETHODLIST*>> multisampleCalls;

  D3DDDI_ADAPTERCALLBACKS callbacks = {&QueryAdapterInfo, &GetMultisampleMethodList, nullptr};
  D3DDDI_ADAPTERFUNCS adapterFuncs = {};

  // A D3DDDIARG_OPENADAPTER as the runtime passes it.
  D3DDDIARG_OPENADAPTER OpenRecord(u32 version = D3D_UMD_INTERFACE_VERSION_WIN7, u32 interface = 9) {
    D3DDDIARG_OPENADAPTER r = {};
    r.hAdapter = this;
    r.Interface = interface;
    r.Version = version;
    r.pAdapterCallbacks = &callbacks;
    r.pAdapterFuncs = &adapterFuncs;
    r.DriverVersion = 0xDEAD;
    return r;
  }

  static HRESULT UMDMUX_APIENTRY QueryAdapterInfo(HANDLE hAdapter, const D3DDDICB_QUERYADAPTERINFO* query) {
    auto* self = static_cast<FakeRuntime*>(hAdapter);
    const PeersHeld held;
    self->queryAdapters.push_back(hAdapter);
    return self->kernel.Answer(query->pPrivateDriverData, query->PrivateDriverDataSize);
  }

  // The runtime's pfnQueryAdapterInfoCb2 (WDDM 2.4 and later): the
  // driver-private query is answered as pfnQueryAdapterInfoCb's, any other
  // only recorded.
  std::vector<std::pair<HANDLE, D3DDDICB_QUERYADAPTERINFO2>> queries2;
  static HRESULT UMDMUX_APIENTRY QueryAdapterInfo2(HANDLE hAdapter, const D3DDDICB_QUERYADAPTERINFO2* query) {
    auto* self = static_cast<FakeRuntime*>(hAdapter);
    const PeersHeld held;
    self->queries2.push_back({hAdapter, *query});
    if (query->QueryType != 0) return S_OK;
    return self->kernel.Answer(query->pPrivateDriverData, query->PrivateDriverDataSize);
  }

  static HRESULT UMDMUX_APIENTRY GetMultisampleMethodList(HANDLE hAdapter, D3DDDICB_GETMULTISAMPLEMETHODLIST* list) {
    auto* self = static_cast<FakeRuntime*>(hAdapter);
    const PeersHeld held;
    self->multisampleCalls.push_back({hAdapter, list});
    return self->multisampleResult;
  }
};

}  // namespace peers
}  // namespace umdmux
