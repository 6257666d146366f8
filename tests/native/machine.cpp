#include "machine.h"

#include "peers/fake_xop_driver.h"

namespace umdmux {
namespace testing_machine {
namespace {

template <int N>
host::ModuleDef FakeVendorModule(bool xop) {
  host::ModuleDef m;
  m.exports["OpenAdapter"] = reinterpret_cast<void*>(&peers::FakeVendor<N>::OpenAdapter);
  if (xop) m.exports["XdxInitXopServices"] = reinterpret_cast<void*>(&peers::FakeXopDriver<N>::XdxInitXopServices);
  return m;
}

// The module of a driver file; a library without OpenAdapter has no export.
host::ModuleDef ModuleOf(const peers::DriverSpec& driver) {
  switch (driver.vendor) {
    case 0: return FakeVendorModule<0>(driver.xop);
    case 1: return FakeVendorModule<1>(driver.xop);
    case 2: return FakeVendorModule<2>(driver.xop);
    default: return host::ModuleDef();
  }
}

}  // namespace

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

void Machine::Build(const MachineSpec& description) {
  // What the rows before did is checked before the host forgets it.
  if (built_) ExpectClean();
  built_ = true;
  host::Reset();
  for (const std::string& p : peers::FreshFakes(description)) ADD_FAILURE() << p;
  description_ = description;
  runtime = peers::FakeRuntime();
  runtime.kernel = description.reply;
  record = {};

  const std::string systemDir = description.systemDirectory.value_or(kSystemDir);
  if (description.systemDirectory) host::SetSystemDirectory(systemDir);
  auto place = [&](const std::string& name, bool inSystemDirectory) {
    return inSystemDirectory ? systemDir + "\\" + name : name;
  };
  if (description.image) host::SetImagePath(*description.image);
  if (description.imageVersion) host::SetImageVersion(description.imageVersion->first, description.imageVersion->second);
  // The host's process is no WOW64 one until a case makes it one.
  for (const peers::RegistryEntry& v : description.values)
    host::SetRegistryValue(kDeviceKey, v.NameFor(false), v.type, v.data);
  for (const peers::FileSpec& f : description.files) host::SetFile(place(f.path, peers::IsBareName(f.path)), f.text);

  modules_.clear();
  modules_.reserve(description.drivers.size());  // the host keeps pointers to them
  for (const peers::DriverSpec& d : description.drivers) {
    if (d.vendor == peers::kImportingDriver) ADD_FAILURE() << d.file << ": a driver with imports is a DLL of the Windows suite";
    modules_.push_back(ModuleOf(d));
    host::SetModule(place(d.file, d.inSystemDirectory), &modules_.back());
  }
}

void Machine::TearDown() { ExpectClean(); }

void Machine::ExpectClean() const {
  EXPECT_THAT(host::Misuse(), ::testing::IsEmpty());
  for (int i = 0; i < peers::kVendorCount; ++i)
    EXPECT_EQ(peers::VendorState(i)->callsUnderAdapterLock, 0) << "fake driver " << i << " was called under an adapter lock";
}

}  // namespace testing_machine
}  // namespace umdmux
