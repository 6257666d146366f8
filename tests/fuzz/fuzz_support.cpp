/*
 * Puts the host machine into the known state a fuzz body starts from, and lends out module
 * definitions that are built on first use and then shared by reference.
 */
#include "fuzz/fuzz_support.h"

#include "adapter/proxy_adapter.h"
#include "peers/fake_vendor.h"

namespace umdmux {
namespace fuzz {
namespace {

template <int N>
host::ModuleDef MakeVendorModule() {
  host::ModuleDef m;
  m.exports["OpenAdapter"] = reinterpret_cast<void*>(&peers::FakeVendor<N>::OpenAdapter);
  return m;
}

}  // namespace

const host::ModuleDef& VendorModule(int index) {
  static const host::ModuleDef modules[peers::kVendorCount] = {MakeVendorModule<0>(), MakeVendorModule<1>(),
                                                               MakeVendorModule<2>()};
  return modules[index];
}

const host::ModuleDef& NoExportModule() {
  static const host::ModuleDef module;
  return module;
}

void ResetMachine() {
  host::Reset();
  // Vendor 2 gets a fresh state too, though only 0 and 1 are installed below, so nothing recorded
  // for it leaks from one input into the next.
  for (int i = 0; i < peers::kVendorCount; ++i) peers::ResetVendorState(peers::VendorState(i), i);
  host::SetModule(SystemPath(kDefaultDriverName), &VendorModule(0));
  host::SetModule(SystemPath(kAltDriverName), &VendorModule(1));
}

}  // namespace fuzz
}  // namespace umdmux
