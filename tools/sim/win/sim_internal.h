// What the parts of the simulation share: the objects behind the handles it
// gives out (the runtime's adapters and devices, the drivers' adapters and
// devices), the runtime's callback tables, and small text and record helpers.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "win/simulation.h"
#include "win/win_machine.h"

namespace umdmux {
namespace sim {

// The simulation the driver DLLs and the runtime's callbacks report to: the
// callbacks carry no context of their own but the handles.
Simulation*& Active();

struct RuntimeAdapter {
  int number = 0;
  u32 gpu = 0;
  bool xop = false;
  bool open = false;
  int closedAt = 0;
  D3DDDIARG_OPENADAPTER record = {};
  D3DDDI_ADAPTERFUNCS funcs = {};
  DriverAdapter* driver = nullptr;
};

struct RuntimeDevice {
  D3DDDI_DEVICECALLBACKS callbacks = {};
  D3DDDI_DEVICEFUNCS funcs = {};
  D3DDDIARG_CREATEDEVICE record = {};
  RuntimeAdapter* adapter = nullptr;
  DriverDevice* driver = nullptr;
  bool live = false;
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
  u32 answeredVersion = 0;  // the DriverVersion it answered
};

struct DriverDevice {
  DriverAdapter* adapter = nullptr;
  HANDLE proxyDevice = nullptr;
  D3DDDI_DEVICECALLBACKS callbacks = {};
};

constexpr u32 kInterface = 9;
constexpr u32 kSimGpuTag = 16;          // a word of the vendor's own part of each GpuInfoBlock: GPU index + 1
constexpr u32 kSimChecksumLength = 232;  // the blocks' checksum covers everything before GpuName
constexpr u32 kNotRun = 0xFFFFFFFFu;     // the result of a step the simulator could not make

extern const D3DDDI_ADAPTERCALLBACKS kRuntimeAdapterCallbacks;
extern const D3DDDI_DEVICECALLBACKS kRuntimeDeviceCallbacks;

std::string Hex(u32 v);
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
