// One run of a described machine against the real umdmux DLL: the
// simulator plays the Direct3D runtime (adapter and device callbacks), the
// kernel companion (the adapter-information reply, the escapes) and every
// GPU's vendor driver (reached through its driver DLLs), and records each
// crossing in a timeline.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "core/description.h"
#include "core/timeline.h"
#include "platform/ddi_device.h"
#include "platform/ddi_device_funcs.h"
#include "umdmux/xop.h"
#include "win/driver_host.h"

namespace umdmux {
namespace sim {

// umdmux as the runtime meets it: the file and its three exports.
struct Proxy {
  void* module = nullptr;
  PFND3DDDI_OPENADAPTER openAdapter = nullptr;
  PFNXOP_OPENADAPTER9 xopOpenAdapter = nullptr;
  PFNXOP_QUERYADAPTERS9 xopQueryAdapters = nullptr;
};

class RuntimeBlock;
struct RuntimeAdapter;
struct RuntimeDevice;
struct DriverAdapter;
struct DriverDevice;

// The lanes of a run's picture, and the driver file each GPU's lane ran.
std::vector<std::string> Lanes(const Description& d);
std::vector<std::string> LaneFiles(const Description& d, const Summary& s);

class Simulation {
 public:
  // `process` is this process's number, from 1, of the description's
  // processes; with several, its handles carry the number.
  Simulation(const Description& d, const Proxy& proxy, const std::string& systemDirectory,
             const std::string& deviceKey, int process = 1);
  ~Simulation();
  Simulation(const Simulation&) = delete;
  Simulation& operator=(const Simulation&) = delete;

  // Runs every step; false when an expectation did not hold.
  bool Run();
  // One step, by its index; then the end of the run, for a process of
  // several that runs only its own steps.
  void RunStepAt(std::size_t index);
  bool Finish();
  // The shadow open's query: the reply, and the companion's answer, unrecorded.
  HRESULT ShadowQuery(const D3DDDICB_QUERYADAPTERINFO* query) const;
  // Releases what the steps left open, after the summary has named it.
  void Tidy();
  // A fault just past one of the runtime's tables, said with the step that
  // made it; false when the fault is elsewhere.
  bool ReportOverrun(const void* address);

  const Timeline& Events() const { return timeline_; }
  const Summary& Result() const { return summary_; }


  // The runtime and the kernel companion.
  HRESULT QueryAdapterInfo(HANDLE runtimeAdapter, const D3DDDICB_QUERYADAPTERINFO* query);
  HRESULT QueryAdapterInfo2(HANDLE runtimeAdapter, const D3DDDICB_QUERYADAPTERINFO2* query);
  HRESULT GetMultisampleMethodList(HANDLE runtimeAdapter, D3DDDICB_GETMULTISAMPLEMETHODLIST* list);
  HRESULT DeviceCallback(u32 index, const char* name, HANDLE handle, void* record, u32 value);
  // The vendor drivers, through their DLLs.
  HRESULT DriverOpenAdapter(void* module, D3DDDIARG_OPENADAPTER* record);
  u32 DriverInitXop(void* module, HANDLE driverDevice, void* request);
  void ModuleEvent(void* module, bool attached);
  HRESULT DriverGetCaps(DriverAdapter* a, const D3DDDIARG_GETCAPS* caps);
  HRESULT DriverCreateDevice(DriverAdapter* a, D3DDDIARG_CREATEDEVICE* create);
  HRESULT DriverCloseAdapter(DriverAdapter* a);
  HRESULT DriverDeviceFunc(u32 slot, const char* name, DriverDevice* d, const u64* args, u32 argc);
  u32 DriverXopEntry(u32 entry, DriverDevice* d, void* request);

 private:
  std::string Name(const void* handle, const std::string& kind);
  std::string DriverLane(const DriverAdapter* a) const;
  std::vector<u8> Reply(u32 size) const;
  // The companion's adapter-information reply to a query of `size` bytes.
  HRESULT AdapterQuery(const std::string& text, void* data, u32 size);
  std::string KeyPath() const;  // the reply's DeviceKeyPath
  u32 Answer(const std::string& kind) const;  // the companion's result for a kind of message

  void RunStep(const Step& s);
  u32 StepCall(const Step& s);
  void RunOnThread(u32 thread, const std::function<void()>& work);
  void RecordNotRun(const Step& s, int number, std::size_t at);
  std::string RangeText() const;
  void CheckEnd();
  u32 OpenAdapter(const Step& s, bool xop);
  u32 CreateResource(const Step& s, RuntimeDevice* d);
  u32 Present1(RuntimeDevice* d);
  RuntimeAdapter* AdapterOf(const Step& s);
  RuntimeDevice* DeviceOf(const Step& s);
  DriverDevice* DriverDeviceOf(const Step& s);
  u32 DriverCallback(const Step& s);
  u32 XopService(const Step& s);
  void Check(const Step& s, u32 result, const std::vector<std::string>& kinds);

  void DecideAsUmdmux();
  void ExplainOpen(const RuntimeAdapter& a, u32 result, std::size_t loadsBefore);
  void ExplainHold(bool hold);
  void ExplainPublished(const RuntimeDevice& d);
  std::string DriverWhy(u32 gpu) const;
  std::string ExpectedPath(const std::string& name) const;
  const DriverFile* FileAt(const std::string& path) const;
  void Summarise();

  const Description& d_;
  Proxy proxy_;
  int process_;
  bool several_;
  std::string systemDirectory_, deviceKey_;
  Timeline timeline_;
  Summary summary_;
  std::map<const void*, std::string> names_;
  std::map<std::string, int> counters_;

  std::vector<std::unique_ptr<RuntimeAdapter>> adapters_;
  std::vector<std::unique_ptr<RuntimeDevice>> devices_;
  std::vector<std::unique_ptr<DriverAdapter>> driverAdapters_;
  std::vector<std::unique_ptr<DriverDevice>> driverDevices_;
  std::vector<HANDLE> resources_;  // by stable number - 1; null once destroyed
  const RuntimeBlock* callRecord_ = nullptr;  // the record of the runtime's call in progress, when guarded
  std::map<void*, int> moduleLoads_;
  std::map<void*, std::string> modulePaths_;
  std::vector<void*> moduleOrder_;
  std::vector<std::string> loads_;  // every module load umdmux made, by path, in order
  std::vector<std::string> stepKinds_;  // kernel-bound message kinds of the running step
  // The levels that crossed in the running step: the Version a driver
  // received, the DriverVersion the runtime received, the device functions
  // published into the runtime's table.
  std::optional<u32> stepVersion_, stepDriverVersion_, stepPublished_;
  std::string notRun_;  // why the running step could not be made
  // The steps in a row that could not run, as the last record so far.
  struct NotRunRange {
    int first = 0, firstLine = 0, last = 0, lastLine = 0;
    std::string reason;
    std::size_t record = 0, end = 0;  // its record's position, and where the timeline ended after it
    std::size_t failure = 0;          // its unchecked expectations' failure, 1-based; 0: none yet
  } notRunRange_;
  bool held_ = false;
  int holdFrom_ = 0;
  std::size_t holdEvent_ = 0;
  int liveListedDevices_ = 0;
  std::map<std::string, int> messageCounts_;

  // What umdmux decides on this machine, made by its own code (the topology
  // query, driver choice, blacklist reader and matcher) on a shadow adapter
  // in this process; the simulator only words it.
  HRESULT topologyResult_ = S_OK;
  u32 gpuCount_ = 1;
  std::vector<std::string> chosen_;      // each GPU's driver name
  std::vector<std::string> registryName_;  // what the registry element alone gives it
  bool keyOpened_ = false;
  bool listed_ = false, dwm_ = false;
  std::vector<std::string> listedBy_;  // every pattern that lists the image, described
  std::vector<DriverRow> driverRows_;

  XopServiceTable table_ = {};
  bool tableFilled_ = false;
  XopContextHandle context_ = nullptr;
  std::vector<const RuntimeDevice*> contextDevices_;
  std::vector<XopObjectHandle> objects_;
  std::vector<XopSyncObjectHandle> syncObjects_;

  // The runtime's threads beyond the first: each runs one step at a time
  // while the first waits, so that the run stays deterministic.
  struct Worker {
    std::thread thread;
    std::mutex mutex;
    std::condition_variable wake;
    std::function<void()> work;
    bool busy = false, stop = false;
  };
  std::map<u32, std::unique_ptr<Worker>> workers_;
};

}  // namespace sim
}  // namespace umdmux
