// What the parts of the simulation share: the objects behind the handles it
// gives out (the runtime's adapters and devices, the drivers' adapters and
// devices), the runtime's callback tables, and small text and record helpers.
#pragma once

#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/hex.h"
#include "win/simulation.h"
#include "win/win_machine.h"

namespace umdmux {
namespace sim {

// The simulation the driver DLLs and the runtime's callbacks report to: the
// callbacks carry no context of their own but the handles.
Simulation*& Active();

// Memory the runtime hands over, exactly as long as its level makes it,
// before a guard page: a fault just past it is umdmux's touching what the
// runtime never gave.
class RuntimeBlock {
 public:
  RuntimeBlock(std::string what, std::size_t bytes) : what_(std::move(what)), bytes_(bytes), block_(bytes) {}
  void* Data() const { return block_.Data(); }
  // What a fault at `address` touched when it lies just past the block; empty otherwise.
  std::string Overrun(const void* address) const;

 private:
  std::string what_;
  std::size_t bytes_;
  win::GuardedBlock block_;
};

// A table the runtime hands over: `entries` function pointers, the first of
// `from` (or nulls).
class RuntimeTable {
 public:
  RuntimeTable(const char* what, u32 version, u32 entries, const void* from);
  void* Data() const { return block_.Data(); }
  u32 Entries() const { return entries_; }
  // Entry k as the function type it is; null beyond the table.
  template <typename Fn>
  Fn At(u32 k) const {
    Fn fn = nullptr;
    if (k < entries_) std::memcpy(&fn, static_cast<const u8*>(Data()) + k * kTableEntrySize, sizeof fn);
    return fn;
  }
  u32 Count() const;  // entries that are not null
  u32 End() const;    // one past the last of them; 0: none
  std::string Overrun(const void* address) const { return block_.Overrun(address); }

 private:
  u32 entries_;
  RuntimeBlock block_;
};

// A device function's slot, from the one list of them.
template <auto Member>
struct SlotOf;
#define SIM_SLOT_OF(slot, member, returns, prototype)     \
  template <>                                            \
  struct SlotOf<&D3DDDI_DEVICEFUNCS::member> {           \
    static constexpr u32 value = slot;                   \
  };
UMDMUX_DEVICE_FUNCS(SIM_SLOT_OF)
#undef SIM_SLOT_OF

struct RuntimeAdapter {
  explicit RuntimeAdapter(u32 version);
  int number = 0;
  u32 gpu = 0;
  bool xop = false;
  bool open = false;
  int closedAt = 0;
  RuntimeTable callbacks;  // D3DDDI_ADAPTERCALLBACKS of the runtime's level
  D3DDDIARG_OPENADAPTER record = {};
  D3DDDI_ADAPTERFUNCS funcs = {};
  DriverAdapter* driver = nullptr;
};

struct RuntimeDevice {
  explicit RuntimeDevice(u32 version);
  RuntimeTable callbacks;  // D3DDDI_DEVICECALLBACKS of the runtime's level
  RuntimeTable funcs;      // D3DDDI_DEVICEFUNCS of the runtime's level, for umdmux to fill
  D3DDDIARG_CREATEDEVICE record = {};
  RuntimeAdapter* adapter = nullptr;
  DriverDevice* driver = nullptr;
  bool created = false, live = false;
  int destroyedAt = 0;
  // The runtime's entry of a device function: null where umdmux put none,
  // and beyond the runtime's table.
  template <auto Member>
  auto Func() const {
    using Fn = std::remove_reference_t<decltype(D3DDDI_DEVICEFUNCS{}.*Member)>;
    return funcs.At<Fn>(SlotOf<Member>::value);
  }
};

struct DriverAdapter {
  void* module = nullptr;
  int gpu = -1;
  std::string lane;
  HANDLE proxyAdapter = nullptr;
  D3DDDI_ADAPTERCALLBACKS callbacks = {};
  const DriverFile* file = nullptr;
  int openStep = 0;  // the step in which umdmux called its OpenAdapter
  u32 openResult = 0;
  u32 toldVersion = 0;      // the Version its OpenAdapter received
  u32 answeredVersion = 0;  // the DriverVersion it answered: the level it was built for
};

struct DriverDevice {
  DriverAdapter* adapter = nullptr;
  HANDLE proxyDevice = nullptr;
  D3DDDI_DEVICECALLBACKS callbacks = {};  // those of its level it found; null beyond
};

// A source of pfnPresent1, which the interface hands over only by pointer.
struct D3DDDIARG_PRESENTSURFACE {
  HANDLE hResource;
  UINT SubResourceIndex;
};
static_assert(offsetof(D3DDDIARG_PRESENTSURFACE, SubResourceIndex) == Abi(8, 4), "");
static_assert(sizeof(D3DDDIARG_PRESENTSURFACE) == Abi(16, 8), "");
constexpr UINT kPresentFlagFlip = 1u << 2;  // D3DDDI_PRESENTFLAGS

constexpr u32 kInterface = 9;
constexpr UINT kSimBackBuffers = 2;  // the BackBufferMultiplicity a driver of WDDM 2.1.2 or later answers
constexpr u32 kSimGpuTag = 16;          // a word of the vendor's own part of each GpuInfoBlock: GPU index + 1
constexpr u32 kSimChecksumLength = 232;  // the blocks' checksum covers everything before GpuName
constexpr u32 kNotRun = 0xFFFFFFFFu;     // the result of a step the simulator could not make

extern const D3DDDI_ADAPTERCALLBACKS kRuntimeAdapterCallbacks;
extern const D3DDDI_DEVICECALLBACKS kRuntimeDeviceCallbacks;

inline std::string Hex(u32 v) { return HexNumber(v); }
// An HRESULT by its name where it has one the descriptions use.
std::string HresultName(u32 result);
using Outputs = std::vector<std::pair<std::string, std::string>>;
inline Result Hr(u32 code, Outputs outputs = {}) { return {code, HresultName(code), std::move(outputs)}; }
// The cross-adapter services answer small codes, not HRESULTs.
inline Result ServiceCode(u32 code, Outputs outputs = {}) { return {code, std::to_string(code), std::move(outputs)}; }
inline Result Done() { return {std::nullopt, "done", {}}; }
inline std::string Quoted(const std::string& s) { return "\"" + s + "\""; }
std::string List(const std::vector<std::string>& items);
inline bool SameFile(const std::string& a, const std::string& b) { return win::Lower(a) == win::Lower(b); }

template <typename T>
T Field(const void* record, u32 offset) {
  T v;
  std::memcpy(&v, static_cast<const u8*>(record) + offset, sizeof v);
  return v;
}
template <typename T>
void SetField(void* record, u32 offset, T v) {
  std::memcpy(static_cast<u8*>(record) + offset, &v, sizeof v);
}

}  // namespace sim
}  // namespace umdmux
