#include "machine.h"

namespace umdmux {
namespace testing_machine {

template <int N>
host::ModuleDef MakeVendorModule() {
  host::ModuleDef m;
  m.exports["OpenAdapter"] = reinterpret_cast<void*>(&peers::FakeVendor<N>::OpenAdapter);
  return m;
}

host::ModuleDef VendorModule(int index) {
  switch (index) {
    case 0: return MakeVendorModule<0>();
    case 1: return MakeVendorModule<1>();
    default: return MakeVendorModule<2>();
  }
}

HRESULT UMDMUX_APIENTRY QueryWithUnreadBytesSet(HANDLE hAdapter, const D3DDDICB_QUERYADAPTERINFO* query) {
  const HRESULT result = peers::FakeRuntime::QueryAdapterInfo(hAdapter, query);
  constexpr u32 kHeaderBytes = 2400;
  constexpr u8 kUnread = 0xA5;
  const struct {
    u32 from, to;
  } unread[] = {{0, 4}, {28, 44}, {2212, kHeaderBytes}};
  if (query->PrivateDriverDataSize >= kHeaderBytes)
    for (const auto& gap : unread)
      std::memset(static_cast<u8*>(query->pPrivateDriverData) + gap.from, kUnread, gap.to - gap.from);
  return result;
}

void Machine::SetUp() {
  host::Reset();
  peers::RuntimeDevices() = peers::FakeRuntimeDevices();
  for (int i = 0; i < peers::kVendorCount; ++i) {
    peers::ResetVendorState(peers::VendorState(i), i);
    modules[i] = VendorModule(i);
  }
  InstallDriver(SystemPath(kDefaultDriverName), 0);
  InstallDriver(SystemPath(kAltDriverName), 1);
}

void Machine::TearDown() {
  EXPECT_THAT(host::Misuse(), ::testing::IsEmpty());
  for (int i = 0; i < peers::kVendorCount; ++i)
    EXPECT_EQ(peers::VendorState(i)->callsUnderAdapterLock, 0) << "fake driver " << i << " was called under an adapter lock";
}

void Machine::InstallDriver(const std::string& path, int vendorIndex) {
  host::SetModule(path, &modules[vendorIndex]);
}

void Machine::TwoGpus() {
  runtime.kernel.topologyMode = 2;
  runtime.kernel.gpuCount = 2;
  runtime.kernel.gpus = {peers::GpuDesc{0, 0x8086}, peers::GpuDesc{1, 0x8086}};
  runtime.kernel.deviceKeyPath = U16(std::string("\\REGISTRY\\MACHINE\\") + kDeviceKey);
}

}  // namespace testing_machine
}  // namespace umdmux
