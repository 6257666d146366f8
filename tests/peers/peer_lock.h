// One lock over the fakes' shared state, so that threads may call the fakes
// at once. A fake holds it only while it records or reads its state, never
// while it calls out (into the proxy or into a case's hook): the proxy may
// hold its adapter's lock when it calls a fake.
#pragma once

namespace umdmux {
namespace peers {

// Natively in the test program; in the Windows suite in testpeer.dll, beside
// the state it guards.
void LockPeers();
void UnlockPeers();

class PeersHeld {
 public:
  PeersHeld() { LockPeers(); }
  ~PeersHeld() { UnlockPeers(); }
  PeersHeld(const PeersHeld&) = delete;
  PeersHeld& operator=(const PeersHeld&) = delete;
};

}  // namespace peers
}  // namespace umdmux
