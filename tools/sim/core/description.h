// A machine description: the GPUs and their arrangement as the kernel
// companion reports them, the device key's registry values, the blacklist
// file, the driver files on the disk, the process, the runtime's interface,
// and the steps to run, each with what it expects. Read from JSON; every
// field is checked before anything runs.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace umdmux {
namespace sim {

constexpr std::uint32_t kMaxDescribedGpus = 8;
constexpr std::uint32_t kMaxRole = 2;
constexpr std::uint32_t kMaxTopologyMode = 4;
constexpr std::uint32_t kMaxProcesses = 4;

struct Gpu {
  std::uint32_t index = 0;
  std::uint32_t role = 0;
  std::uint32_t vendor = 0;
  bool xopRequired = false;
  std::string name;  // GpuName of its adapter-information block
  // The rest of its entries in the reply's per-GPU arrays.
  std::uint32_t gpuId16 = 0;
  std::uint32_t gpuByte = 0;
  std::uint32_t gpuWordB = 0;
  std::uint32_t gpuWordC = 0;
};

// The reply's fields that are not per GPU; deviceKeyPath empty: the key the
// simulator lays the registry values out under.
struct Reply {
  std::uint32_t hybridFlags = 0;
  std::uint32_t switchMode = 0;
  std::uint32_t hybridParam = 0;
  std::uint32_t paramA = 0;
  std::uint32_t paramB = 0;
  std::optional<std::string> deviceKeyPath;
};

// A vendor driver file that the machine has: a copy of the simulator's
// driver, in the system directory or at a full path.
struct DriverFile {
  std::string file;
  bool xop = true;                  // exports XdxInitXopServices
  std::uint32_t openResult = 0;     // what its OpenAdapter answers
  std::uint32_t createResult = 0;   // what its pfnCreateDevice answers
  std::uint32_t driverVersion = 0x2003;  // the DriverVersion its OpenAdapter answers
  bool noEntry = false;             // no OpenAdapter export at all
};

struct Registry {
  std::optional<std::vector<std::string>> vendorNames;     // "D3DVendorName"
  std::optional<std::vector<std::string>> vendorNamesWow;  // "D3DVendorNameWoW"
  std::optional<std::vector<std::string>> blacklist;       // "Blacklist"
};

struct BlacklistFile {
  std::string file;  // a name in the system directory or a full path
  std::string text;
};

struct Process {
  std::string image = "app.exe";
  std::optional<std::string> version;  // "a.b.c.d", or none
};

enum class StepKind {
  kOpenAdapter,
  kGetCaps,
  kCreateDevice,
  kCreateResource,
  kDestroyResource,
  kOpenResource,
  kDriverQuery,
  kAllocate,
  kEscape,
  kCreateOverlay,
  kUpdateOverlay,
  kFlipOverlay,
  kPresent,
  kPresent1,
  kDestroyDevice,
  kCloseAdapter,
  kXopQuery,
  kXopOpen,
  kXopContext,  // from here on: services of the table, which answer small codes
  kXopCreateObject,
  kXopReleaseObject,
  kXopCreateSync,
  kXopDestroySync,
  kXopDestroyContext,
};

struct Expect {
  std::optional<std::uint32_t> result;
  std::optional<std::vector<std::string>> kernel;  // kinds of the kernel-bound messages, in order
  std::optional<bool> held;                        // the GPU held after the step
  // The levels as they crossed: the Version the driver received in the
  // step's OpenAdapter or pfnCreateDevice, the DriverVersion the runtime
  // received from its open, and the device functions published into the
  // runtime's table at device creation.
  std::optional<std::uint32_t> version;
  std::optional<std::uint32_t> driverVersion;
  std::optional<std::uint32_t> published;
};

// What must hold once every step has run.
struct EndExpect {
  std::optional<bool> held;
};

struct Step {
  StepKind kind = StepKind::kOpenAdapter;
  int line = 0;
  std::uint32_t adapter = 0;  // 1-based stable number; 0: the latest
  std::uint32_t device = 0;
  std::uint32_t resource = 0;
  std::uint32_t gpu = 0;
  std::uint32_t thread = 1;   // the runtime's thread that makes the call, from 1
  std::uint32_t process = 1;  // the process that makes it, from 1
  std::uint32_t value = 0;  // caps type, query size, sync count, report version
  bool flag = false;        // primary, fullscreen, signalled
  std::vector<std::uint8_t> data;
  Expect expect;
};

struct Description {
  std::string name;
  std::string summary;
  bool vista = false;  // a runtime of the Vista interface
  std::uint32_t runtimeVersion = 0x2003;  // the Version the runtime announces
  std::string runtimeName = "Windows 7";  // its interface, by name
  std::uint32_t topologyMode = 2;
  std::vector<Gpu> gpus;
  Reply reply;
  // What the kernel companion answers, by message kind; S_OK where absent.
  std::map<std::string, std::uint32_t> results;
  Registry registry;
  std::vector<DriverFile> drivers;
  std::optional<BlacklistFile> blacklistFile;
  Process process;                  // the one that runs; processes[0] unless told otherwise
  std::vector<Process> processes = {Process()};  // each an image of its own, in one machine
  std::vector<Step> steps;
  EndExpect atEnd;
};

// A description nested deeper than this is refused before it is parsed.
constexpr int kMaxNesting = 16;

// Empty on success; otherwise one message naming the field and its line,
// "source:line: field: what is wrong".
std::string ReadDescription(const std::string& text, const std::string& source, Description* out);

// The runtime interfaces a description may name, with the Version each
// announces: "win7" and "windows-7" are one.
struct RuntimeInterface {
  const char* key;
  const char* name;
  std::uint32_t version;
};
const std::vector<RuntimeInterface>& RuntimeInterfaces();
// The interface a Version belongs to, by name ("Windows 8"), or "an unnamed level".
std::string RuntimeNameOf(std::uint32_t version);

// The message kinds a step's "kernel" expectation may name.
const std::vector<std::string>& MessageKinds();
const char* StepName(StepKind kind);

}  // namespace sim
}  // namespace umdmux
