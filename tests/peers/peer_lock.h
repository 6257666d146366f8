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

#if !defined(_WIN32)
// Whether the calling thread holds a lock of one of the proxy's adapters;
// the host simulation answers. In the Windows suite the adapter is the real
// DLL's and its lock lies inside it, out of the fakes' sight.
bool CallerHoldsAdapterLock();
#endif

class PeersHeld {
 public:
  PeersHeld() { LockPeers(); }
  ~PeersHeld() { UnlockPeers(); }
  PeersHeld(const PeersHeld&) = delete;
  PeersHeld& operator=(const PeersHeld&) = delete;
};

}  // namespace peers
}  // namespace umdmux
