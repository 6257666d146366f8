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

std::vector<u8> ByteReader::Bytes(std::size_t n) {
  std::vector<u8> out(n, 0);
  for (std::size_t i = 0; i < n && pos_ < size_; ++i) out[i] = data_[pos_++];
  return out;
}

void Verdict::CheckHostClean(const char* when) {
  for (const std::string& m : host::Misuse()) Check(false, std::string(when) + ": " + m);
}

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
  for (int i = 0; i < peers::kVendorCount; ++i) peers::ResetVendorState(peers::VendorState(i), i);
  host::SetModule(SystemPath(kDefaultDriverName), &VendorModule(0));
  host::SetModule(SystemPath(kAltDriverName), &VendorModule(1));
}

}  // namespace fuzz
}  // namespace umdmux
