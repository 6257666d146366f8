// What the peer library testpeer.dll keeps besides the fake vendor drivers'
// state (peers/fake_vendor.h): the loads and unloads of the library that has
// no OpenAdapter export. It lives outside every driver module, so it is still
// there after the proxy has freed them.
#pragma once

namespace umdmux {
namespace peers {

struct ModuleEvents {
  int attaches;
  int detaches;
};

ModuleEvents* NoEntryEvents();

}  // namespace peers
}  // namespace umdmux
