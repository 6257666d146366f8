// The simulation as the Direct3D runtime and the kernel companion: the
// adapter and device callbacks umdmux calls, the adapter-information reply,
// and the decoding of every kernel-bound message.
#include <type_traits>

#include "adapter/adapter_info.h"
#include "core/decode.h"
#include "core/levels.h"
#include "platform/ddi_levels.h"
#include "win/sim_internal.h"

namespace umdmux {
namespace sim {

namespace {

// The callback tables hold plain function pointers with no room for a context, so these functions
// find the simulation through Active(). One must be alive whenever umdmux calls back, since that
// pointer is null before construction and after destruction.
HRESULT UMDMUX_APIENTRY RtQueryAdapterInfo(HANDLE h, const D3DDDICB_QUERYADAPTERINFO* q) {
  return Active()->QueryAdapterInfo(h, q);
}
HRESULT UMDMUX_APIENTRY RtGetMultisampleMethodList(HANDLE h, D3DDDICB_GETMULTISAMPLEMETHODLIST* l) {
  return Active()->GetMultisampleMethodList(h, l);
}
HRESULT UMDMUX_APIENTRY RtQueryAdapterInfo2(HANDLE h, const D3DDDICB_QUERYADAPTERINFO2* q) {
  return Active()->QueryAdapterInfo2(h, q);
}

// RtCallback looks names up by the list's index while the array is filled by position, so the list
// must run in index order from 0 without gaps; otherwise calls are recorded under the wrong names.
constexpr const char* kCallbackNames[] = {
#define SIM_CALLBACK_NAME(index, member, prototype) #member,
    UMDMUX_DEVICE_CALLBACKS(SIM_CALLBACK_NAME)
#undef SIM_CALLBACK_NAME
};

template <u32 Index, auto Member>
struct RtCallback;
// The member pointer alone selects this specialisation, which deduces Arg from the callback's
// prototype. The primary template has no body, so a callback that does not take a handle and one
// argument fails to compile.
template <u32 Index, typename Arg, HRESULT(UMDMUX_APIENTRY* D3DDDI_DEVICECALLBACKS::*Member)(HANDLE, Arg)>
struct RtCallback<Index, Member> {
  static HRESULT UMDMUX_APIENTRY Fn(HANDLE handle, Arg arg) {
    // A pointer argument travels as the record with value 0, a plain one as the value with a null
    // record. The const is cast away because DeviceCallback writes output handles back into some
    // records.
    if constexpr (std::is_pointer_v<Arg>)
      return Active()->DeviceCallback(Index, kCallbackNames[Index], handle,
                                      const_cast<void*>(static_cast<const void*>(arg)), 0);
    else
      return Active()->DeviceCallback(Index, kCallbackNames[Index], handle, nullptr, static_cast<u32>(arg));
  }
};

}  // namespace

const D3DDDI_ADAPTERCALLBACKS kRuntimeAdapterCallbacks = {&RtQueryAdapterInfo, &RtGetMultisampleMethodList,
                                                          &RtQueryAdapterInfo2};

// The initialiser is positional, so the list must follow the order in which D3DDDI_DEVICECALLBACKS
// declares its members.
const D3DDDI_DEVICECALLBACKS kRuntimeDeviceCallbacks = {
#define SIM_RUNTIME_CALLBACK(index, member, prototype) &RtCallback<index, &D3DDDI_DEVICECALLBACKS::member>::Fn,
    UMDMUX_DEVICE_CALLBACKS(SIM_RUNTIME_CALLBACK)
#undef SIM_RUNTIME_CALLBACK
};

// An empty text means that the address is not past this block, and ReportOverrun then asks the
// next one. The offset counts from Data(): in a 64-byte block the first byte past the end is byte
// 64.
std::string RuntimeBlock::Overrun(const void* address) const {
  if (!block_.Beyond(address)) return std::string();
  const std::size_t byte = static_cast<std::size_t>(static_cast<const u8*>(address) - static_cast<const u8*>(Data()));
  return "the runtime's " + what_ + ": umdmux touched byte " + std::to_string(byte) + ", past its " +
         std::to_string(bytes_) + " bytes";
}

// The block gets exactly entries * kTableEntrySize bytes, so its end follows the version's width.
// The source table must hold at least that many entries; without a source the table starts all
// null, and Count later sees only what a call has filled in.
RuntimeTable::RuntimeTable(const char* what, u32 version, u32 entries, const void* from)
    : entries_(entries),
      block_(std::string(what) + ", " + std::to_string(entries) + " entries at Version " + VersionText(version),
             entries * kTableEntrySize) {
  if (from) CopyTableEntries(Data(), from, entries);
  else std::memset(Data(), 0, entries * kTableEntrySize);
}

u32 RuntimeTable::Count() const {
  u32 n = 0;
  for (u32 k = 0; k < entries_; ++k) n += At<void (*)()>(k) != nullptr;
  return n;
}

// Unlike Count, this includes the gaps: for the entries f, null, g, null Count gives 2 and End
// gives 3. An all-null table gives 0.
u32 RuntimeTable::End() const {
  u32 end = 0;
  for (u32 k = 0; k < entries_; ++k)
    if (At<void (*)()>(k)) end = k + 1;
  return end;
}

RuntimeAdapter::RuntimeAdapter(u32 version)
    : callbacks("adapter callback table", version, WidthsOf(version).adapterCallbacks, &kRuntimeAdapterCallbacks) {}

RuntimeDevice::RuntimeDevice(u32 version)
    : callbacks("device callback table", version, WidthsOf(version).deviceCallbacks, &kRuntimeDeviceCallbacks),
      funcs("device function table", version, WidthsOf(version).deviceFuncs, nullptr) {}

std::string Simulation::KeyPath() const {
  return d_.reply.deviceKeyPath ? *d_.reply.deviceKeyPath : "\\REGISTRY\\MACHINE\\" + deviceKey_;
}

// A message kind that the description does not mention is answered with 0, which is S_OK.
u32 Simulation::Answer(const std::string& kind) const {
  const auto it = d_.results.find(kind);
  return it == d_.results.end() ? 0 : it->second;
}

// While it is filled, the buffer is never shorter than the header, so the writes at fixed header
// offsets need no check against the requested size. The final resize cuts it back: a 4-byte
// request gets the first four bytes of a full header.
std::vector<u8> Simulation::Reply(u32 size) const {
  std::vector<u8> r(size < kAdapterInfoHeaderSize ? kAdapterInfoHeaderSize : size, 0);
  const u32 count = static_cast<u32>(d_.gpus.size());
  WriteU32(r.data(), kHdrTopologyMode, d_.topologyMode);
  WriteU32(r.data(), kHdrGpuCount, count);
  // The header has a fixed number of GPU slots. GPUs beyond them still show in the count written
  // above, but have no header fields.
  for (u32 i = 0; i < count && i < kHeaderGpuSlots; ++i) {
    const Gpu& g = d_.gpus[i];
    const u16 vendor = static_cast<u16>(g.vendor), id = static_cast<u16>(g.gpuId16);
    std::memcpy(&r[kHdrVendorId + 2 * i], &vendor, 2);
    std::memcpy(&r[kHdrGpuId16 + 2 * i], &id, 2);
    WriteU32(r.data(), kHdrGpuRole + 4 * i, g.role);
    WriteU32(r.data(), kHdrGpuXopRequired + 4 * i, g.xopRequired ? 1 : 0);
    r[kHdrGpuByte + i] = static_cast<u8>(g.gpuByte);
    WriteU32(r.data(), kHdrGpuWordB + 4 * i, g.gpuWordB);
    WriteU32(r.data(), kHdrGpuWordC + 4 * i, g.gpuWordC);
  }
  WriteU32(r.data(), kHdrHybridFlags, d_.reply.hybridFlags);
  WriteU32(r.data(), kHdrHybridParam, d_.reply.hybridParam);
  WriteU32(r.data(), kHdrSwitchMode, d_.reply.switchMode);
  WriteU32(r.data(), kHdrParamA, d_.reply.paramA);
  WriteU32(r.data(), kHdrParamB, d_.reply.paramB);
  const std::string key = KeyPath();
  // Each character takes two bytes, the upper one left at zero by the initial fill, which makes
  // ASCII text little-endian UTF-16.
  for (std::size_t i = 0; i < key.size(); ++i) r[kHdrDeviceKeyPath + 2 * i] = static_cast<u8>(key[i]);
  // Modes 0 and 1 carry one record, higher modes one per GPU. The space after the header must
  // divide evenly: in mode 2 with two GPUs, 200 extra bytes give s = 100, while 201 leave the body
  // zero. Testing records first also keeps the remainder from dividing by zero.
  const u32 records = d_.topologyMode <= 1 ? 1 : count;
  if (size > kAdapterInfoHeaderSize && records && (size - kAdapterInfoHeaderSize) % records == 0) {
    const u32 s = (size - kAdapterInfoHeaderSize) / records;
    for (u32 i = 0; i < records; ++i) {
      u8* b = &r[kAdapterInfoHeaderSize + i * s];
      // The field offsets below hold only for a record of kGpuInfoBlockSize. Any other size is
      // filled with a byte that tells the records apart: 0xA0 for the first, 0xA1 for the second.
      if (s != kGpuInfoBlockSize) {
        std::memset(b, 0xA0 + static_cast<int>(i), s);
        continue;
      }
      WriteU32(b, kBlkChecksumLength, kSimChecksumLength);
      WriteU32(b, kSimGpuTag, i + 1);
      std::memcpy(b + kBlkGpuName, d_.gpus[i].name.data(), d_.gpus[i].name.size());
      // The sum is taken once the fields above are in place, because a later write within the
      // covered length would make it stale. Each 32-bit word is XORed with its index and the total
      // wraps at 32 bits: words 5 and 7 would give (5 ^ 0) + (7 ^ 1) = 11.
      u32 sum = 0;
      for (u32 k = 0; k < kSimChecksumLength / 4; ++k) sum += ReadU32(b, 4 * k) ^ k;
      WriteU32(b, kBlkChecksum, sum);
    }
  }
  r.resize(size);
  return r;
}

// The text is left open after the comma; AdapterQuery appends the size and the closing bracket.
HRESULT Simulation::QueryAdapterInfo(HANDLE runtimeAdapter, const D3DDDICB_QUERYADAPTERINFO* q) {
  return AdapterQuery("pfnQueryAdapterInfoCb(" + Name(runtimeAdapter, "runtime-adapter") + ", ", q->pPrivateDriverData,
                      q->PrivateDriverDataSize);
}

// The driver-private query of the newer interface reaches the kernel
// companion as the older one does.
HRESULT Simulation::QueryAdapterInfo2(HANDLE runtimeAdapter, const D3DDDICB_QUERYADAPTERINFO2* q) {
  return AdapterQuery("pfnQueryAdapterInfoCb2(" + Name(runtimeAdapter, "runtime-adapter") + ", QueryType " +
                          std::to_string(q->QueryType) + ", ",
                      q->pPrivateDriverData, q->PrivateDriverDataSize);
}

// The reply is copied out even when the description sets a failing answer, and a query with a null
// buffer is still recorded and answered. Reply returns exactly size bytes, so the copy stays
// within the size the caller stated.
HRESULT Simulation::AdapterQuery(const std::string& text, void* data, u32 size) {
  const std::size_t call = timeline_.Call("umdmux", "kernel", text + std::to_string(size) + " bytes)");
  const std::vector<u8> reply = Reply(size);
  if (data) std::memcpy(data, reply.data(), reply.size());
  timeline_.Message(call, DecodeAdapterInfo(reply.data(), reply.size()), reply);
  stepKinds_.push_back("adapter-info");
  ++messageCounts_["adapter-info"];
  const u32 answer = Answer("adapter-info");
  timeline_.Return(call, Hr(answer));
  return static_cast<HRESULT>(answer);
}

HRESULT Simulation::GetMultisampleMethodList(HANDLE runtimeAdapter, D3DDDICB_GETMULTISAMPLEMETHODLIST* list) {
  const std::size_t call =
      timeline_.Call("umdmux", "runtime", "pfnGetMultisampleMethodListCb(" + Name(runtimeAdapter, "runtime-adapter") + ")");
  if (list) list->MethodCount = 0;
  timeline_.Return(call, Hr(0));
  return S_OK;
}

HRESULT Simulation::DeviceCallback(u32 index, const char* name, HANDLE handle, void* record, u32 value) {
  const u8* data = nullptr;
  u32 size = 0;
  std::string kind;
  // The case numbers are positions in the callback list, as RtCallback passes them, and must
  // change with it. An index without a case leaves kind empty, which marks a call that ends at the
  // runtime and succeeds instead of a message to the kernel.
  switch (index) {
    case 0: {
      const auto* a = static_cast<const D3DDDICB_ALLOCATE*>(record);
      data = static_cast<const u8*>(a->pPrivateDriverData), size = a->PrivateDriverDataSize, kind = "allocate";
      break;
    }
    case 9: {
      const auto* e = static_cast<const D3DDDICB_ESCAPE*>(record);
      data = static_cast<const u8*>(e->pPrivateDriverData), size = e->PrivateDriverDataSize, kind = "escape";
      break;
    }
    case 10: {
      const auto* o = static_cast<const D3DDDICB_CREATEOVERLAY*>(record);
      data = static_cast<const u8*>(o->OverlayInfo.pPrivateDriverData), size = o->OverlayInfo.PrivateDriverDataSize;
      kind = "create-overlay";
      break;
    }
    case 11: {
      const auto* o = static_cast<const D3DDDICB_UPDATEOVERLAY*>(record);
      data = static_cast<const u8*>(o->OverlayInfo.pPrivateDriverData), size = o->OverlayInfo.PrivateDriverDataSize;
      kind = "update-overlay";
      break;
    }
    case 12: {
      const auto* o = static_cast<const D3DDDICB_FLIPOVERLAY*>(record);
      data = static_cast<const u8*>(o->pPrivateDriverData), size = o->PrivateDriverDataSize, kind = "flip-overlay";
      break;
    }
    default:
      break;
  }
  if (kind.empty()) {
    std::string text = std::string(name) + "(" + Name(handle, "runtime-device");
    if (!record && index == 20) text += ", " + std::to_string(value);
    const std::size_t call = timeline_.Call("umdmux", "runtime", text + ")");
    if (index == 16) SetField<u32>(record, offsetof(D3DDDICB_CREATESYNCHRONIZATIONOBJECT, hSyncObject), 0x51 + counters_["sync"]);
    timeline_.Return(call, Hr(0));
    return S_OK;
  }
  std::string text = std::string(name) + "(";
  // The escape callback is called on the adapter and names its device inside the record; the other
  // messages get the device as their handle.
  if (index == 9) {
    const auto* e = static_cast<const D3DDDICB_ESCAPE*>(record);
    text += Name(handle, "runtime-adapter") + ", " + Name(e->hDevice, "runtime-device");
  } else {
    text += Name(handle, "runtime-device");
  }
  text += ", " + std::to_string(size) + " bytes)";
  const std::size_t call = timeline_.Call("umdmux", "kernel", text);
  // An escape is classed by its content and becomes "driver-escape" when the decoder finds no
  // kind. The kind decides which configured answer applies and is what a step's kernel expectation
  // is compared with.
  Decoded decoded = index == 9 ? DecodeEscape(data, size) : DecodeTrailer(data, size);
  // Allocation and overlay data are told apart by the callback that carries them.
  if (index != 9 || decoded.kind.empty()) decoded.kind = index == 9 ? "driver-escape" : kind;
  timeline_.Message(call, decoded, data ? std::vector<u8>(data, data + size) : std::vector<u8>());
  const std::string& messageKind = decoded.kind;
  stepKinds_.push_back(messageKind);
  ++messageCounts_[messageKind];
  const u32 answer = Answer(messageKind);
  // The output handles are written whatever the answer is. The overlay handle 0x5001 is the same
  // value that DriverCallback passes when it updates or flips an overlay.
  if (index == 0) SetField<u32>(record, offsetof(D3DDDICB_ALLOCATE, hKMResource), 0x4001);
  if (index == 10) SetField<u32>(record, offsetof(D3DDDICB_CREATEOVERLAY, hKernelOverlay), 0x5001);
  timeline_.Return(call, Hr(answer));
  // The companion's view: a hold or release it refused does not count.
  if (answer == 0 && (messageKind == "hold" || messageKind == "release")) ExplainHold(messageKind == "hold");
  else if (messageKind == "hold" || messageKind == "release")
    timeline_.Why("the kernel companion refused this " + messageKind + " (" + HresultName(answer) + ")");
  return static_cast<HRESULT>(answer);
}

}  // namespace sim
}  // namespace umdmux
