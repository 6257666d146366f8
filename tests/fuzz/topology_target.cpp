// The kernel's topology reply (any 2400 bytes and any result code) and the
// registry values under the key it names, first through QueryTopology alone,
// then through the whole OpenProxyAdapter and close with the fake vendor
// drivers installed.
//
// Input: control byte (bits 0-1 the query's result: S_OK, E_FAIL, another
// failure, S_OK; bit 2 a failing query still fills the buffer; bit 3 WOW64;
// bit 4 the default blacklist file exists; bit 5 vendor 0's OpenAdapter
// fails; bit 6 vendor 2's fails), a key-path byte (0 or above 4: the
// header's own path, else one of four spellings of the fuzz key), then the
// values "D3DVendorName", "D3DVendorNameWoW" and "Blacklist", each a type
// byte (absent, REG_MULTI_SZ, REG_SZ, or a u32 type that follows), a u16
// length and its bytes, and last the 2400-byte header.
#include <cstring>

#include "adapter/proxy_adapter.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/reference.h"
#include "fuzz_targets.h"
#include "peers/fake_vendor.h"
#include "platform/memory.h"
#include "platform/os.h"

namespace umdmux {
namespace fuzz_topology {
namespace {

using Header = std::vector<u8>;

constexpr char kKey[] = "Gpu\\0000";
constexpr std::size_t kMaxValue = 1100;  // a little beyond the longest value read
constexpr u32 kKeyPathUnits = (kHdrDeviceKeyPathEnd - kHdrDeviceKeyPath) / 2;
const char16_t* const kKeySpellings[] = {u"\\REGISTRY\\MACHINE\\Gpu\\0000", u"\\Registry\\Machine\\gpu\\0000",
                                         u"Gpu\\0000", u"\\registry\\MACHINE\\GPU\\0000"};

struct Value {
  bool present = false;
  u32 type = 0;
  std::vector<u8> data;
};

// The fake kernel companion: one fixed reply, every query recorded.
struct Kernel {
  Header header;
  HRESULT result = S_OK;
  bool writeOnFailure = true;
  std::vector<u32> sizes;
  bool zeroFilled = true;

  static HRESULT UMDMUX_APIENTRY Query(HANDLE hAdapter, const D3DDDICB_QUERYADAPTERINFO* query) {
    auto* self = static_cast<Kernel*>(hAdapter);
    const u8* buffer = static_cast<const u8*>(query->pPrivateDriverData);
    self->sizes.push_back(query->PrivateDriverDataSize);
    // The query alone is the one whose buffer is looked at.
    static const u8 kZeros[kAdapterInfoHeaderSize] = {};
    if (self->sizes.size() == 1)
      self->zeroFilled = query->PrivateDriverDataSize <= sizeof kZeros &&
                         std::memcmp(buffer, kZeros, query->PrivateDriverDataSize) == 0;
    if (self->result != S_OK && !self->writeOnFailure) return self->result;
    const u32 n =
        query->PrivateDriverDataSize < kAdapterInfoHeaderSize ? query->PrivateDriverDataSize : kAdapterInfoHeaderSize;
    std::memcpy(query->pPrivateDriverData, self->header.data(), n);
    return self->result;
  }
  static HRESULT UMDMUX_APIENTRY Multisample(HANDLE, D3DDDICB_GETMULTISAMPLEMETHODLIST*) { return S_OK; }
};

struct World {
  Kernel kernel;
  bool wow64 = false;
  bool defaultListPresent = false;
  HRESULT vendorOpen[peers::kVendorCount] = {};
  Value vendorName, vendorNameWow, blacklist;
};

Value ReadValue(fuzz::ByteReader& in) {
  Value v;
  const u8 kind = in.U8() % 4;
  v.present = kind != 0;
  v.type = kind == 1 ? os::kRegMultiSz : kind == 2 ? 1 : kind == 3 ? in.U32() : 0;
  v.data = in.Bytes(in.U16() % kMaxValue);
  return v;
}

World ReadWorld(fuzz::ByteReader& in) {
  World w;
  const u8 control = in.U8();
  const HRESULT results[4] = {S_OK, E_FAIL, static_cast<HRESULT>(0x8876086C), S_OK};
  w.kernel.result = results[control & 3];
  w.kernel.writeOnFailure = control & 4;
  w.wow64 = control & 8;
  w.defaultListPresent = control & 16;
  w.vendorOpen[0] = (control & 32) ? E_FAIL : S_OK;
  w.vendorOpen[2] = (control & 64) ? static_cast<HRESULT>(0x8876086A) : S_OK;
  const u8 spelling = in.U8();
  w.vendorName = ReadValue(in);
  w.vendorNameWow = ReadValue(in);
  w.blacklist = ReadValue(in);
  w.kernel.header = in.Bytes(kAdapterInfoHeaderSize);
  if (spelling >= 1 && spelling <= 4) {
    const char16_t* path = kKeySpellings[spelling - 1];
    std::memset(&w.kernel.header[kHdrDeviceKeyPath], 0, 2 * kKeyPathUnits);
    std::memcpy(&w.kernel.header[kHdrDeviceKeyPath], path, 2 * std::char_traits<char16_t>::length(path));
  }
  return w;
}

// The machine the world describes: the fake drivers (vendor 2 as "vend.dll",
// a module without OpenAdapter as "noexp.dll"), the registry key with its
// values and the blacklist files.
void Build(const World& w) {
  fuzz::ResetMachine();
  host::SetModule(fuzz::SystemPath("vend.dll"), &fuzz::VendorModule(2));
  host::SetModule(fuzz::SystemPath("noexp.dll"), &fuzz::NoExportModule());
  for (int i = 0; i < peers::kVendorCount; ++i) peers::VendorState(i)->openResult = w.vendorOpen[i];
  host::SetWow64(w.wow64 ? host::Wow64::kYes : host::Wow64::kNo);
  host::SetRegistryValue(kKey, "Unrelated", os::kRegMultiSz, {0, 0});  // the key exists in every world
  const std::pair<const char*, const Value*> values[] = {
      {"D3DVendorName", &w.vendorName}, {"D3DVendorNameWoW", &w.vendorNameWow}, {"Blacklist", &w.blacklist}};
  for (const auto& [name, value] : values)
    if (value->present) host::SetRegistryValue(kKey, name, value->type, value->data);
  host::SetFile(fuzz::SystemPath("games.lst"), "App.EXE\r\n");  // lists the process
  if (w.defaultListPresent) host::SetFile(fuzz::SystemPath(kDefaultBlacklistFile), "other.exe");
}

// What the header says, read as the rules read it.
struct Expected {
  bool valid = false;  // the checks of mode, count and roles pass
  u32 mode = 0, count = 0;
  std::u16string subkey;
  bool keyOpens = false;
  std::string names[kMaxGpus];
  std::string blacklistName;
  std::vector<std::string> openAttempts;
  bool listed = false;
};

u32 Role(const Header& h, u32 i) { return i < kHeaderGpuSlots ? ReadU32(h.data(), kHdrGpuRole + 4 * i) : 2; }
u16 Vendor(const Header& h, u32 i) { return i < kHeaderGpuSlots ? ReadU16(h.data(), kHdrVendorId + 2 * i) : 0; }

Expected Evaluate(const World& w) {
  Expected e;
  const Header h =
      (w.kernel.result == S_OK || w.kernel.writeOnFailure) ? w.kernel.header : Header(kAdapterInfoHeaderSize, 0);
  e.mode = ReadU32(h.data(), kHdrTopologyMode);
  e.count = e.mode <= 1 ? 1 : ReadU32(h.data(), kHdrGpuCount);
  e.valid = e.mode <= 4 && e.count <= 8;
  for (u32 i = 0; e.valid && i < e.count; ++i) e.valid = Role(h, i) <= 2;
  if (!e.valid) return e;

  std::u16string path;
  for (u32 i = 0; i + 1 < kKeyPathUnits; ++i) {
    char16_t unit;
    std::memcpy(&unit, &h[kHdrDeviceKeyPath + 2 * i], 2);
    if (!unit) break;
    path.push_back(unit);
  }
  const std::u16string prefix = u"\\registry\\machine\\";
  std::size_t skip = 0;
  if (!path.empty() && path[0] == u'\\') {
    auto lower = [](char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; };
    while (skip < prefix.size() && skip < path.size() && lower(path[skip]) == prefix[skip]) ++skip;
  }
  e.subkey = path.substr(skip);
  std::string narrow;  // the simulated registry sees non-ASCII units as '?'
  for (char16_t c : e.subkey) narrow.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  e.keyOpens = e.count > 0 && reference::Lower(narrow) == reference::Lower(kKey);

  const Value& vendorValue = w.wow64 ? w.vendorNameWow : w.vendorName;
  for (u32 i = 0; e.keyOpens && i < e.count; ++i) {
    const auto read = reference::ReadMultiStringElement(vendorValue.present, vendorValue.type, vendorValue.data,
                                                        kDriverNameSize, Role(h, i) == 1 ? 1 : 0);
    e.names[i] = read.element;
  }
  if (e.keyOpens)
    e.blacklistName = reference::ReadMultiStringElement(w.blacklist.present, w.blacklist.type, w.blacklist.data,
                                                        kBlacklistNameSize, 0)
                          .element;

  std::string current;  // the default most recently chosen
  for (u32 i = 0; i < e.count; ++i) {
    if (!e.names[i].empty()) continue;
    const u32 role = Role(h, i);
    if (role == 0) current = kDefaultDriverName;
    if (role == 1) current = (Vendor(h, i) == 0x1002 || Vendor(h, i) == 0x1022) ? kDefaultDriverName : kAltDriverName;
    e.names[i] = current;
  }

  const auto paths = reference::ComposeBlacklistPaths(e.blacklistName.c_str(), fuzz::kSystemDir);
  auto exists = [&](const std::string& p) {
    const std::string f = reference::Lower(p);
    static const std::string games = reference::Lower(fuzz::SystemPath("games.lst"));
    static const std::string defaultList = reference::Lower(fuzz::SystemPath(kDefaultBlacklistFile));
    return f == games || (w.defaultListPresent && f == defaultList);
  };
  std::string opened;
  for (const std::string* p : {&paths.primary, &paths.fallback}) {
    if (!opened.empty() || p->empty()) continue;
    e.openAttempts.push_back(*p);
    if (exists(*p)) opened = *p;
  }
  e.listed = reference::Lower(opened) == reference::Lower(fuzz::SystemPath("games.lst"));
  return e;
}

// Which fake vendor a driver name loads, -1 when it cannot be loaded or
// bound (the module without OpenAdapter included).
int VendorOf(const std::string& name) {
  if (name.empty()) return -1;
  const bool hasPath = name.find('\\') != std::string::npos || name.find('/') != std::string::npos;
  const std::string path = reference::Lower(hasPath ? name : fuzz::SystemPath(name));
  static const std::pair<std::string, int> table[] = {{reference::Lower(fuzz::SystemPath(kDefaultDriverName)), 0},
                                                      {reference::Lower(fuzz::SystemPath(kAltDriverName)), 1},
                                                      {reference::Lower(fuzz::SystemPath("vend.dll")), 2}};
  for (const auto& [installed, vendor] : table)
    if (path == installed) return vendor;
  return -1;
}

void CheckNames(fuzz::Verdict& v, const ProxyAdapter& a, const Expected& e) {
  for (u32 i = 0; i < kMaxGpus; ++i) {
    v.Check(std::memchr(a.DriverNames[i], 0, kDriverNameSize) != nullptr,
            [&] { return "driver name " + std::to_string(i) + " without a NUL"; });
    char expected[kDriverNameSize] = {};
    std::memcpy(expected, e.names[i].data(), e.names[i].size());
    v.Check(std::memcmp(a.DriverNames[i], expected, kDriverNameSize) == 0, [&] {
      return "driver name " + std::to_string(i) + " is '" + fuzz::BoundedString(a.DriverNames[i], kDriverNameSize) +
             "', expected '" + e.names[i] + "'";
    });
  }
}

void QueryAlone(fuzz::Verdict& v, World& w, const Expected& e) {
  const D3DDDI_ADAPTERCALLBACKS callbacks = {&Kernel::Query, &Kernel::Multisample, nullptr};
  auto* adapter = mem::New<ProxyAdapter>(&w.kernel, D3D_UMD_INTERFACE_VERSION_WIN7, &callbacks);
  if (!v.Check(adapter != nullptr, "no adapter object")) return;
  const HRESULT result = adapter->QueryTopology();
  v.Check(w.kernel.sizes == std::vector<u32>{kAdapterInfoHeaderSize}, "the reply was not asked for once, 2400 bytes");
  v.Check(w.kernel.zeroFilled, "the reply buffer was not zero-filled");
  if (!e.valid) {
    v.Check(result == E_FAIL, "a refused reply did not give E_FAIL");
    v.Check(host::OpenedRegistryKeys().empty() && host::OpenAttempts().empty(),
            "a refused reply still read the registry or the blacklist");
  } else {
    const u8* h = w.kernel.header.data();
    v.Check(result == w.kernel.result, "the query's own result was not returned");
    v.Check(adapter->TopologyMode == e.mode && adapter->GpuCount == e.count, "mode or count not taken from the reply");
    const bool written = w.kernel.result == S_OK || w.kernel.writeOnFailure;
    v.Check(adapter->PrimaryRole == (written ? ReadU32(h, kHdrGpuRole) : 0), "PrimaryRole is not GPU 0's role");
    for (u32 i = 0; i < kMaxGpus; ++i)
      v.Check(
          adapter->GpuXopRequired[i] == (written && i < kHeaderGpuSlots ? ReadU32(h, kHdrGpuXopRequired + 4 * i) : 0),
          [&] { return "GpuXopRequired " + std::to_string(i) + " not as in the reply"; });
    const auto keys = host::OpenedRegistryKeys();
    v.Check(keys == std::vector<std::u16string>(e.keyOpens ? e.count : 0, e.subkey),
            "the registry key opened is not the subkey of the reply's path");
    CheckNames(v, *adapter, e);
    v.Check(host::OpenAttempts() == e.openAttempts, "the blacklist paths tried are not the configured ones");
    v.Check(adapter->Blacklist.Listed == e.listed, "Listed does not follow the blacklist file opened");
  }
  mem::Delete(adapter);
  v.CheckHostClean("after the topology query");
}

// On the machine the query alone left: it holds nothing after a clean query.
void OpenAndClose(fuzz::Verdict& v, World& w, const Expected& e) {
  w.kernel.sizes.clear();
  D3DDDI_ADAPTERFUNCS funcs = {};
  const D3DDDI_ADAPTERCALLBACKS callbacks = {&Kernel::Query, &Kernel::Multisample, nullptr};
  D3DDDIARG_OPENADAPTER record = {&w.kernel, 9, D3D_UMD_INTERFACE_VERSION_WIN7, &callbacks, &funcs, 0xDEAD};
  const D3DDDIARG_OPENADAPTER before = record;

  // The real open is reached once the topology holds and every driver is
  // bound; with no GPU at all it fails there, for GPU 0 is not below the count.
  bool loadable = e.valid;
  for (u32 i = 0; loadable && i < e.count; ++i) loadable = VendorOf(e.names[i]) >= 0;
  const bool realOpenTried = loadable && w.kernel.result == S_OK;
  const bool success = realOpenTried && e.count > 0 && w.vendorOpen[VendorOf(e.names[0])] == S_OK;

  const HRESULT result = OpenProxyAdapter(&record, 0);
  v.Check(result == (success ? S_OK : E_FAIL), [&] { return "OpenProxyAdapter gave " + std::to_string(result); });
  if (result == S_OK) {
    GpuSlot* slot = SlotFromHandle(record.hAdapter);
    ProxyAdapter* a = slot ? slot->Owner : nullptr;
    if (!v.Check(a && slot == &a->Slots[0], "the record's hAdapter is not slot 0")) return;
    v.Check(a->GpuCount >= 1 && a->GpuCount <= kMaxGpus, "GpuCount out of range after a successful open");
    v.Check(a->TopologyMode <= kMaxTopologyMode, "TopologyMode out of range after a successful open");
    v.Check(a->PrimaryRole <= kMaxGpuRole, "PrimaryRole out of range after a successful open");
    for (u32 i = 0; i < a->GpuCount; ++i)
      v.Check(Role(w.kernel.header, i) <= kMaxGpuRole, "a role out of range after a successful open");
    CheckNames(v, *a, e);
    v.Check(host::LoadedModuleCount() == static_cast<int>(a->GpuCount), "not one module per GPU");
    v.Check(
        funcs.pfnGetCaps == ProxyAdapterFuncs.pfnGetCaps && funcs.pfnCloseAdapter == ProxyAdapterFuncs.pfnCloseAdapter,
        "the runtime did not get the proxy's adapter functions");
    D3DDDIARG_GETCAPS caps = {};
    v.Check(funcs.pfnGetCaps(record.hAdapter, &caps) == S_OK, "GetCaps did not reach the driver");
    v.Check(funcs.pfnCloseAdapter(record.hAdapter) == S_OK, "close failed");
  } else if (realOpenTried) {
    v.Check(record.hAdapter == nullptr, "a failed real open left hAdapter set");
  } else {
    v.Check(std::memcmp(&record, &before, sizeof record) == 0, "a failed open changed the runtime's record");
  }
  v.Check(host::LoadedModuleCount() == 0, "a driver module stayed loaded");
  v.Check(host::LiveAllocations() == 0, "memory left after the adapter is gone");
  v.CheckHostClean("after the open and close");
}

}  // namespace

std::string RunOne(const uint8_t* data, std::size_t size) {
  fuzz::ByteReader in(data, size);
  fuzz::Verdict v;
  World w = ReadWorld(in);
  const Expected e = Evaluate(w);
  Build(w);
  QueryAlone(v, w, e);
  OpenAndClose(v, w, e);
  return v.Result();
}

}  // namespace fuzz_topology
}  // namespace umdmux
