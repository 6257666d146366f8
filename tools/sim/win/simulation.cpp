/*
 * Plays the steps of a description against umdmux, acting as the Direct3D runtime that calls its
 * entry points and as the GPU drivers that call back into it. Run takes the steps in order; each
 * goes through RunStepAt and RunStep to StepCall, on the thread the step names, and then to Check,
 * which compares the outcome with the step's expectations. The timeline records the calls in both
 * directions, while the lists of adapters, devices and resources carry state from step to step. A
 * step that lacks what it needs sets notRun_, and its records are replaced by a not-run record.
 * The constructor must have set Active() before umdmux is called, because the runtime callbacks
 * reach the simulation through it.
 */
#include "win/simulation.h"

#include <algorithm>
#include <cstdio>

#include "adapter/adapter_info.h"
#include "core/levels.h"
#include "policy/blacklist.h"
#include "policy/identity.h"
#include "policy/wildcard.h"
#include "win/sim_internal.h"

namespace umdmux {
namespace sim {

// Returning a reference to the pointer lets the constructor and destructor assign it. There is one
// slot, so two simulations in the same program cannot be alive together.
Simulation*& Active() {
  static Simulation* active = nullptr;
  return active;
}

// Two items give "[a, b]" and an empty list gives "[]".
std::string List(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& i : items) out += (out.empty() ? "" : ", ") + i;
  return "[" + out + "]";
}

Simulation::Simulation(const Description& d, const Proxy& proxy, const std::string& systemDirectory,
                       const std::string& deviceKey, int process)
    : d_(d),
      proxy_(proxy),
      process_(process),
      several_(d.processes.size() > 1),
      systemDirectory_(systemDirectory),
      deviceKey_(deviceKey) {
  Active() = this;
  timeline_.SetProcess(process, several_ ? d.process.image : std::string());
  DecideAsUmdmux();
}

// The stop flag is set under the worker's mutex, so a worker cannot test its condition, miss the
// change and then sleep through the notification. The lock is released before the join, since the
// worker needs it to wake up and return.
Simulation::~Simulation() {
  for (auto& w : workers_) {
    {
      std::lock_guard<std::mutex> lock(w.second->mutex);
      w.second->stop = true;
    }
    w.second->wake.notify_all();
    w.second->thread.join();
  }
  Active() = nullptr;
}

std::string HresultName(u32 result) {
  if (result == 0) return "S_OK";
  if (result == static_cast<u32>(E_FAIL)) return "E_FAIL";
  if (result == static_cast<u32>(E_OUTOFMEMORY)) return "E_OUTOFMEMORY";
  if (result == static_cast<u32>(E_INVALIDARG)) return "E_INVALIDARG";
  return Hex(result);
}

std::vector<std::string> Lanes(const Description& d) {
  std::vector<std::string> lanes = {"runtime", "umdmux"};
  for (const Gpu& g : d.gpus) lanes.push_back("gpu" + std::to_string(g.index));
  lanes.push_back("kernel");
  return lanes;
}

// The entries follow the order of Lanes: runtime, umdmux, the GPUs, kernel. With two GPUs there
// are five, the GPUs at 2 and 3 and the kernel companion at 4. The first driver row with a path
// decides a GPU's file; a GPU without one keeps an empty text.
std::vector<std::string> LaneFiles(const Description& d, const Summary& s) {
  std::vector<std::string> files(2 + d.gpus.size() + 1);
  for (const DriverRow& r : s.drivers)
    if (2 + r.gpu < files.size() && !r.path.empty() && files[2 + r.gpu].empty()) files[2 + r.gpu] = win::BaseName(r.path);
  files.back() = "the kernel companion";
  files[0] = "Direct3D runtime";
  return files;
}

// The first call for a handle fixes its name and later calls ignore the kind, so whoever names a
// handle first must pass the right one. The first device is "device#1", or "p2:device#1" in
// process 2 when the description has several processes.
std::string Simulation::Name(const void* handle, const std::string& kind) {
  if (!handle) return "null";
  const auto it = names_.find(handle);
  if (it != names_.end()) return it->second;
  const std::string name =
      (several_ ? "p" + std::to_string(process_) + ":" : std::string()) + kind + "#" + std::to_string(++counters_[kind]);
  names_[handle] = name;
  return name;
}

std::string Simulation::DriverLane(const DriverAdapter* a) const { return a ? a->lane : "gpu?"; }

// ---- the steps ----

bool Simulation::Run() {
  // A step that fails or cannot run does not end the loop; the later steps still run, and Finish
  // reports on all of them together.
  for (std::size_t i = 0; i < d_.steps.size(); ++i) RunStepAt(i);
  return Finish();
}

// CheckEnd comes before the verdict because it can still add a failure. The result is true only
// when no failure was recorded; warnings do not count.
bool Simulation::Finish() {
  CheckEnd();
  Summarise();
  summary_.processes = {d_.process.image};
  return summary_.failures.empty();
}

// The step's heading is recorded before it is known whether the step can run. The event count
// taken beforehand lets Truncate remove that heading and whatever followed it, so that
// RecordNotRun starts from the timeline as the previous step left it.
void Simulation::RunStepAt(std::size_t i) {
  const Step& s = d_.steps[i];
  const int number = static_cast<int>(i + 1);
  const std::size_t before = timeline_.Events().size();
  timeline_.Step(number, StepName(s.kind), s.line, static_cast<int>(s.thread));
  notRun_.clear();
  RunStep(s);
  if (notRun_.empty()) return;
  timeline_.Truncate(before);
  RecordNotRun(s, number, before);
}

std::string Simulation::RangeText() const {
  const NotRunRange& r = notRunRange_;
  if (r.first == r.last) return "step " + std::to_string(r.first) + " (line " + std::to_string(r.firstLine) + ")";
  return "steps " + std::to_string(r.first) + " to " + std::to_string(r.last) + " (lines " + std::to_string(r.firstLine) +
         " to " + std::to_string(r.lastLine) + ")";
}

// Steps in a row that could not run are one record, and their unchecked
// expectations one failure: a step that follows the range's last record
// directly widens it.
void Simulation::RecordNotRun(const Step& s, int number, std::size_t at) {
  NotRunRange& r = notRunRange_;
  // Steps count from 1, so first == 0 means that there is no range yet. If steps 3 and 4 both
  // cannot run, step 3 opens a range whose end is the current event count; step 4 finds last == 3
  // and the same count, and widens it. Any event recorded in between starts a new range.
  const bool widen = r.first && r.last == number - 1 && r.end == at;
  if (!widen) {
    r = NotRunRange();
    r.first = number;
    r.firstLine = s.line;
    r.record = at;
    timeline_.NotRun(number, s.line, number, s.line, notRun_);
  }
  // A reason already contained in the text is not added again, so two steps without an adapter and
  // one without a device give "no open adapter; no live device".
  if (r.reason.find(notRun_) == std::string::npos) r.reason += (r.reason.empty() ? "" : "; ") + notRun_;
  r.last = number;
  r.lastLine = s.line;
  Event& record = timeline_.At(r.record);
  record.lastStep = number;
  record.lastLine = s.line;
  record.text = r.reason;
  const Expect& e = s.expect;
  const bool expected = e.result || e.kernel || e.held || e.version || e.driverVersion || e.published;
  const std::string text = "their expectations could not be checked: not run (" + r.reason + ")";
  // failure is a position in summary_.failures plus one, with 0 meaning none yet. Widening adds no
  // events of its own, so the range's expectation, once recorded, is directly behind its record at
  // r.record + 1. Both texts are rewritten in place, which requires that nothing is removed from
  // or inserted into either list before them.
  if (r.failure) {
    timeline_.At(r.record + 1).text = text;
    summary_.failures[r.failure - 1] = RangeText() + ": " + text;
  } else if (expected) {
    timeline_.Expectation("run", true, false, false, text);
    summary_.failures.push_back(RangeText() + ": " + text);
    r.failure = summary_.failures.size();
  }
  // Taken last so that the expectation just recorded is counted; otherwise the next step would see
  // a different event count and could not widen the range.
  r.end = timeline_.Events().size();
}

// The kernel companion's view once the steps are done: a hold never
// released is worth a word even when nothing expected otherwise.
void Simulation::CheckEnd() {
  if (held_)
    summary_.warnings.push_back((several_ ? d_.process.image + ": " : std::string()) +
                                "the GPU is still held when the steps end (held since step " + std::to_string(holdFrom_) +
                                "): nothing released it");
  // The warning above is given regardless, but only a description that states atEnd.held gets a
  // check, and a mismatch then fails the run.
  if (!d_.atEnd.held) return;
  const bool ok = *d_.atEnd.held == held_;
  const std::string text = std::string(*d_.atEnd.held ? "GPU held" : "GPU released") + " at the end" +
                           (ok ? "" : held_ ? ", but it was still held" : ", but it was released");
  timeline_.Expectation("held at the end", *d_.atEnd.held, held_, ok, text);
  if (!ok) summary_.failures.push_back("at the end (atEnd): " + text);
}

// Each thread number gets one worker on first use and keeps it, so steps with the same number run
// on the same real thread. The caller waits until the work is done: steps never overlap, and work
// may refer to the caller's locals. Work must not call RunOnThread for its own thread number,
// because the worker holds its mutex while the work runs.
void Simulation::RunOnThread(u32 thread, const std::function<void()>& work) {
  std::unique_ptr<Worker>& slot = workers_[thread];
  if (!slot) {
    slot = std::make_unique<Worker>();
    Worker* w = slot.get();
    w->thread = std::thread([w] {
      std::unique_lock<std::mutex> lock(w->mutex);
      for (;;) {
        // One condition variable serves both directions, the worker waiting for busy to be set and
        // the caller for it to be cleared. Both therefore wait on a condition, and a wake-up meant
        // for the other side does no harm.
        w->wake.wait(lock, [w] { return w->stop || w->busy; });
        if (w->stop) return;
        w->work();
        w->busy = false;
        w->wake.notify_all();
      }
    });
  }
  Worker* w = slot.get();
  std::unique_lock<std::mutex> lock(w->mutex);
  w->work = work;
  w->busy = true;
  w->wake.notify_all();
  w->wake.wait(lock, [w] { return !w->busy; });
}

// A step's adapter number counts from 1 over the attempts to open one, failed ones included; 0
// means the newest adapter still open. An explicit number can return a closed adapter, so callers
// must test open themselves.
RuntimeAdapter* Simulation::AdapterOf(const Step& s) {
  if (s.adapter) return s.adapter <= adapters_.size() ? adapters_[s.adapter - 1].get() : nullptr;
  for (auto it = adapters_.rbegin(); it != adapters_.rend(); ++it)
    if ((*it)->open) return it->get();
  return nullptr;
}

// A runtime destroys its devices before it closes their adapter, and umdmux
// relies on it: a device whose adapter is closed is never called again.
RuntimeDevice* Simulation::DeviceOf(const Step& s) {
  // As with adapters, an explicit number may name a device that is no longer live, and callers
  // test for that. The reason set below survives the caller's own check, because need keeps the
  // first one.
  RuntimeDevice* d = nullptr;
  if (s.device) {
    d = s.device <= devices_.size() ? devices_[s.device - 1].get() : nullptr;
  } else {
    for (auto it = devices_.rbegin(); it != devices_.rend() && !d; ++it)
      if ((*it)->live) d = it->get();
  }
  if (d && d->live && !d->adapter->open) {
    notRun_ = Name(d->record.hDevice, "device") + "'s adapter is closed: a runtime calls it no more";
    return nullptr;
  }
  return d;
}

DriverDevice* Simulation::DriverDeviceOf(const Step& s) {
  RuntimeDevice* d = DeviceOf(s);
  return d && d->live ? d->driver : nullptr;
}

void Simulation::RunStep(const Step& s) {
  // Whatever the callbacks and the step record from here on belongs to this step alone. Without
  // the reset, Check would compare its expectations with messages or versions of an earlier step.
  stepKinds_.clear();
  stepVersion_ = stepDriverVersion_ = stepPublished_ = std::nullopt;
  u32 result = kNotRun;
  // Thread 1 is the thread that runs the simulation. For any other number the lambda writes to
  // result by reference, which works because RunOnThread returns only after the call has finished.
  if (s.thread != 1) {
    RunOnThread(s.thread, [&] { result = StepCall(s); });
  } else {
    result = StepCall(s);
  }
  if (notRun_.empty()) Check(s, result, stepKinds_);
}

u32 Simulation::StepCall(const Step& s) {
  u32 result = kNotRun;
  // Returns its condition so that it can guard a branch, and keeps the first reason given.
  // DeviceOf's more exact text about a closed adapter is thus not replaced by "no live device".
  auto need = [&](bool ok, const char* what) {
    if (!ok && notRun_.empty()) notRun_ = what;
    return ok;
  };
  switch (s.kind) {
    case StepKind::kOpenAdapter:
      result = OpenAdapter(s, false);
      break;
    case StepKind::kXopOpen:
      result = OpenAdapter(s, true);
      break;
    case StepKind::kGetCaps:
      if (RuntimeAdapter* a = AdapterOf(s); need(a && a->open, "no open adapter")) {
        u32 data = 0;
        D3DDDIARG_GETCAPS caps = {s.value, nullptr, &data, sizeof data};
        const std::size_t call = timeline_.Call("runtime", "umdmux",
                                                "pfnGetCaps(" + Name(a->record.hAdapter, "adapter") + ", Type " + std::to_string(s.value) + ")");
        result = static_cast<u32>(a->funcs.pfnGetCaps(a->record.hAdapter, &caps));
        timeline_.Return(call, Hr(result));
      }
      break;
    case StepKind::kCreateDevice:
      if (RuntimeAdapter* a = AdapterOf(s); need(a && a->open, "no open adapter")) {
        // The runtime's tables are as wide as its own level.
        auto owned = std::make_unique<RuntimeDevice>(a->record.Version);
        RuntimeDevice* d = owned.get();
        // The device joins the list before the call, so ReportOverrun can find its tables if
        // umdmux runs past one during creation. A failed creation therefore still takes a device
        // number. The raw pointer stays valid when the vector grows, since the vector holds only
        // owning pointers.
        devices_.push_back(std::move(owned));
        d->adapter = a;
        // On the way in, hDevice is the runtime's own handle; after a successful call it is read
        // as umdmux's handle and used for later calls. That is why the code names d and the
        // returned handle separately.
        d->record.hDevice = d;
        d->record.Interface = kInterface;
        d->record.Version = a->record.Version;
        d->record.pCallbacks = static_cast<D3DDDI_DEVICECALLBACKS*>(d->callbacks.Data());
        d->record.pDeviceFuncs = static_cast<D3DDDI_DEVICEFUNCS*>(d->funcs.Data());
        const std::size_t call =
            timeline_.Call("runtime", "umdmux",
                           "pfnCreateDevice(" + Name(a->record.hAdapter, "adapter") + ", " + Name(d, "runtime-device") +
                               ", Version " + Hex(d->record.Version) + ")");
        result = static_cast<u32>(a->funcs.pfnCreateDevice(a->record.hAdapter, &d->record));
        d->created = d->live = result == 0;
        if (d->live) stepPublished_ = d->funcs.Count();
        // The loop does not stop at the first match, so if several driver devices carry the same
        // proxy handle, the last one in the list is taken.
        for (const auto& dd : driverDevices_)
          if (dd->proxyDevice == d->record.hDevice) d->driver = dd.get();
        timeline_.Return(call, Hr(result, result ? Outputs()
                                                  : Outputs{{"hDevice", Name(d->record.hDevice, "device")},
                                                            {"published", std::to_string(d->funcs.Count()) + " of " +
                                                                              std::to_string(d->funcs.Entries()) +
                                                                              " device functions"}}));
        if (d->live) ExplainPublished(*d);
      }
      break;
    case StepKind::kCreateResource:
      if (RuntimeDevice* d = DeviceOf(s); need(d && d->live, "no live device")) {
        result = CreateResource(s, d);
        // DeviceCallback adds to stepKinds_ while the create call runs, so a hold sent for this
        // resource is already there. The explanation is given only for a primary that was created
        // without one.
        const bool held = std::find(stepKinds_.begin(), stepKinds_.end(), "hold") != stepKinds_.end();
        if (s.flag && result == 0 && !held) {
          if (dwm_)
            timeline_.Why("no hold for the primary: the image is \"dwm.exe\", whose primaries never hold the GPU");
          else if (listed_)
            timeline_.Why("no hold for the primary: a listed process holds by device, not by primary");
          else
            timeline_.Why("no hold for the primary: the adapter already tracks a primary, and so already holds");
        }
      }
      break;
    case StepKind::kDestroyResource:
      if (RuntimeDevice* d = DeviceOf(s); need(d && d->live, "no live device")) {
        HANDLE r = nullptr;
        // An explicit number must name a resource that still exists; without a number the newest
        // one left is taken. Destroyed resources leave a null in their place, so the numbers of
        // the others do not shift.
        if (s.resource && s.resource <= resources_.size()) r = resources_[s.resource - 1];
        for (auto it = resources_.rbegin(); !s.resource && it != resources_.rend() && !r; ++it) r = *it;
        if (!need(r != nullptr, "no such resource")) break;
        const std::size_t call = timeline_.Call("runtime", "umdmux",
                                                "pfnDestroyResource(" + Name(d->record.hDevice, "device") + ", " + Name(r, "resource") + ")");
        result = static_cast<u32>(d->Func<&D3DDDI_DEVICEFUNCS::pfnDestroyResource>()(d->record.hDevice, r));
        for (HANDLE& h : resources_)
          if (h == r) h = nullptr;
        timeline_.Return(call, Hr(result));
      }
      break;
    case StepKind::kOpenResource:
      if (RuntimeDevice* d = DeviceOf(s); need(d && d->live, "no live device")) {
        // A working copy, because the record takes a writable pointer and the step's data is
        // const. Empty data is passed as a null pointer with size 0.
        std::vector<u8> data = s.data;
        D3DDDIARG_OPENRESOURCE o = {};
        o.NumAllocations = 1;
        o.pPrivateDriverData = data.empty() ? nullptr : data.data();
        o.PrivateDriverDataSize = static_cast<UINT>(data.size());
        if (s.flag) o.Flags = kOpenResourceFlagFullscreen;
        const std::size_t call = timeline_.Call(
            "runtime", "umdmux",
            "pfnOpenResource(" + Name(d->record.hDevice, "device") + ", " + std::to_string(data.size()) + " bytes of private data" +
                (s.flag ? ", fullscreen)" : ")"));
        result = static_cast<u32>(d->Func<&D3DDDI_DEVICEFUNCS::pfnOpenResource>()(d->record.hDevice, &o));
        // Only a resource that was opened or created takes a number, unlike adapters and devices,
        // whose failed attempts are counted too.
        if (result == 0) resources_.push_back(o.hResource);
        timeline_.Return(call, Hr(result, result ? Outputs() : Outputs{{"hResource", Name(o.hResource, "resource")}}));
      }
      break;
    case StepKind::kPresent:
      if (RuntimeDevice* d = DeviceOf(s); need(d && d->live, "no live device")) {
        D3DDDIARG_PRESENT record = {};
        const std::size_t call = timeline_.Call("runtime", "umdmux", "pfnPresent(" + Name(d->record.hDevice, "device") + ")");
        result = static_cast<u32>(d->Func<&D3DDDI_DEVICEFUNCS::pfnPresent>()(d->record.hDevice, &record));
        timeline_.Return(call, Hr(result));
      }
      break;
    case StepKind::kPresent1:
      // The second test reads through d and is reached only when the first one holds. A table
      // without this entry makes the step not run instead of calling a null pointer.
      if (RuntimeDevice* d = DeviceOf(s); need(d && d->live, "no live device") &&
                                          need(d->Func<&D3DDDI_DEVICEFUNCS::pfnPresent1>() != nullptr,
                                               "the runtime's table holds no pfnPresent1")) {
        result = Present1(d);
      }
      break;
    case StepKind::kDestroyDevice:
      if (RuntimeDevice* d = DeviceOf(s); need(d && d->live, "no live device")) {
        const std::size_t call = timeline_.Call("runtime", "umdmux", "pfnDestroyDevice(" + Name(d->record.hDevice, "device") + ")");
        result = static_cast<u32>(d->Func<&D3DDDI_DEVICEFUNCS::pfnDestroyDevice>()(d->record.hDevice));
        // The device counts as gone whatever the call returned, so no later step or Tidy calls it
        // again.
        d->live = false;
        d->destroyedAt = timeline_.CurrentStep();
        timeline_.Return(call, Hr(result));
      }
      break;
    case StepKind::kCloseAdapter:
      if (RuntimeAdapter* a = AdapterOf(s); need(a && a->open, "no open adapter")) {
        const std::size_t call = timeline_.Call("runtime", "umdmux", "pfnCloseAdapter(" + Name(a->record.hAdapter, "adapter") + ")");
        result = static_cast<u32>(a->funcs.pfnCloseAdapter(a->record.hAdapter));
        // Closed regardless of the result. Devices still live on this adapter stay in the list,
        // but DeviceOf refuses them from now on.
        a->open = false;
        a->closedAt = timeline_.CurrentStep();
        timeline_.Return(call, Hr(result));
      }
      break;
    case StepKind::kDriverQuery:
      if (RuntimeAdapter* a = AdapterOf(s); need(a && a->open && a->driver, "no open adapter")) {
        DriverAdapter* da = a->driver;
        std::vector<u8> share(s.value, 0);
        D3DDDICB_QUERYADAPTERINFO q = {share.data(), s.value};
        const std::size_t call = timeline_.Call(da->lane, "umdmux",
                                                "pfnQueryAdapterInfoCb(" + Name(da->proxyAdapter, "adapter") + ", " + std::to_string(s.value) + " bytes)");
        // The query starts on the driver's side, with the callbacks and the handle that the driver
        // adapter holds. If umdmux passes it on, it comes back through QueryAdapterInfo or
        // QueryAdapterInfo2 as a nested call on the timeline.
        result = static_cast<u32>(da->callbacks.pfnQueryAdapterInfoCb(da->proxyAdapter, &q));
        timeline_.Return(call, Hr(result));
        // Only a share of exactly one full record has a name at this offset. The length is capped
        // at kGpuNameSize - 1, so a name without a terminator is not read past its field.
        if (s.value == kGpuInfoBlockSize)
          timeline_.Note(da->lane + "'s driver received GpuName " +
                         Quoted(std::string(reinterpret_cast<const char*>(&share[kBlkGpuName]),
                                            strnlen(reinterpret_cast<const char*>(&share[kBlkGpuName]), kGpuNameSize - 1))));
      }
      break;
    case StepKind::kAllocate:
    case StepKind::kEscape:
    case StepKind::kCreateOverlay:
    case StepKind::kUpdateOverlay:
    case StepKind::kFlipOverlay:
      // DriverCallback uses the driver device without testing it, so this check has to come first.
      if (need(DriverDeviceOf(s) != nullptr, "no live device")) result = DriverCallback(s);
      break;
    default:
      result = XopService(s);
      break;
  }
  return result;
}

u32 Simulation::OpenAdapter(const Step& s, bool xop) {
  auto owned = std::make_unique<RuntimeAdapter>(d_.runtimeVersion);
  RuntimeAdapter* a = owned.get();
  // The adapter is listed before umdmux is called, which lets ReportOverrun check its callback
  // table during the call. A failed open keeps its place and number but is never marked open.
  adapters_.push_back(std::move(owned));
  a->number = static_cast<int>(adapters_.size());
  // The GPU matters later: the context step looks for one live device per GPU by this number. An
  // ordinary open counts as GPU 0.
  a->gpu = xop ? s.gpu : 0;
  a->xop = xop;
  a->record.hAdapter = a;
  a->record.Interface = kInterface;
  a->record.Version = d_.runtimeVersion;
  a->record.pAdapterCallbacks = static_cast<const D3DDDI_ADAPTERCALLBACKS*>(a->callbacks.Data());
  a->record.pAdapterFuncs = &a->funcs;
  const std::string runtimeName = Name(a, "runtime-adapter");
  // Driver adapters created by this call are those from this position on. The search below starts
  // there, so an older entry with the same proxy handle cannot be taken for the new one.
  const std::size_t before = driverAdapters_.size();
  const std::size_t loadsBefore = loads_.size();
  u32 result;
  if (xop) {
    // The service takes the record under the global type name, so the cast relies on both types
    // having the same layout.
    XopOpenAdapterArgs args = {s.gpu, reinterpret_cast<::D3DDDIARG_OPENADAPTER*>(&a->record)};
    const std::size_t call = timeline_.Call("runtime", "umdmux",
                                            "XopOpenAdapter9(GpuIndex " + std::to_string(s.gpu) + ", " + runtimeName + ")");
    result = static_cast<u32>(proxy_.xopOpenAdapter(&args));
    timeline_.Return(call, Hr(result, result ? Outputs()
                                              : Outputs{{"hAdapter", Name(a->record.hAdapter, "adapter")},
                                                        {"DriverVersion", Hex(a->record.DriverVersion)}}));
  } else {
    const std::size_t call = timeline_.Call("runtime", "umdmux",
                                            "OpenAdapter(" + runtimeName + ", Interface " + std::to_string(kInterface) +
                                                ", Version " + Hex(a->record.Version) + ")");
    result = static_cast<u32>(proxy_.openAdapter(&a->record));
    timeline_.Return(call, Hr(result, result ? Outputs()
                                              : Outputs{{"hAdapter", Name(a->record.hAdapter, "adapter")},
                                                        {"DriverVersion", Hex(a->record.DriverVersion)}}));
  }
  a->open = result == 0;
  if (a->open) stepDriverVersion_ = a->record.DriverVersion;
  for (std::size_t i = before; i < driverAdapters_.size(); ++i)
    if (driverAdapters_[i]->proxyAdapter == a->record.hAdapter) a->driver = driverAdapters_[i].get();
  ExplainOpen(*a, result, loadsBefore);
  return result;
}

// A runtime of Windows 8 or later creates its resources through
// pfnCreateResource2 where its table holds it, an older one through
// pfnCreateResource; either record ends before a guard page.
u32 Simulation::CreateResource(const Step& s, RuntimeDevice* d) {
  const auto create2 =
      d->record.Version >= D3D_UMD_INTERFACE_VERSION_WIN8 ? d->Func<&D3DDDI_DEVICEFUNCS::pfnCreateResource2>() : nullptr;
  const std::string args = "(" + Name(d->record.hDevice, "device") + (s.flag ? ", primary)" : ")");
  // The blank record's type fixes the size of the block and the cast, so one body serves both
  // create functions. The handle is stored only on success.
  auto create = [&](auto* fn, auto blank, const char* entry, const char* record) {
    RuntimeBlock block(std::string(record) + ", " + std::to_string(sizeof blank) + " bytes", sizeof blank);
    auto* r = static_cast<decltype(blank)*>(block.Data());
    *r = blank;
    r->SurfCount = 1;
    if (s.flag) r->Flags = kResourceFlagPrimary;
    const std::size_t call = timeline_.Call("runtime", "umdmux", entry + args);
    // While the call runs, ReportOverrun can name this record. The pointer must be cleared before
    // the lambda returns, since the block is local to it.
    callRecord_ = &block;
    const u32 result = static_cast<u32>(fn(d->record.hDevice, r));
    callRecord_ = nullptr;
    if (result == 0) resources_.push_back(r->hResource);
    timeline_.Return(call, Hr(result, result ? Outputs() : Outputs{{"hResource", Name(r->hResource, "resource")}}));
    return result;
  };
  if (create2) return create(create2, D3DDDIARG_CREATERESOURCE2{}, "pfnCreateResource2", "D3DDDIARG_CREATERESOURCE2");
  const u32 result = create(d->Func<&D3DDDI_DEVICEFUNCS::pfnCreateResource>(), D3DDDIARG_CREATERESOURCE{},
                            "pfnCreateResource", "D3DDDIARG_CREATERESOURCE");
  if (d->record.Version >= D3D_UMD_INTERFACE_VERSION_WIN8)
    timeline_.Why("the runtime created it through pfnCreateResource: its table holds no pfnCreateResource2 (slot 128), "
                  "which a runtime of Windows 8 or later takes where it has one");
  return result;
}

// pfnPresent1 of the latest resource, with a record as long as the
// runtime's level makes it.
u32 Simulation::Present1(RuntimeDevice* d) {
  // The newest resource not yet destroyed is the source; if there is none, the surface carries a
  // null handle.
  HANDLE source = nullptr;
  for (auto it = resources_.rbegin(); it != resources_.rend() && !source; ++it) source = *it;
  const D3DDDIARG_PRESENTSURFACE surface = {source, 0};
  // The full record is filled locally and only its first size bytes are copied into the block, so
  // umdmux sees what a runtime of that level passes. The size must not exceed that of
  // D3DDDIARG_PRESENT1, or the copy would read past the local record.
  const std::size_t size = RecordAtLevel<D3DDDIARG_PRESENT1>::Size(d->record.Version);
  RuntimeBlock block("D3DDDIARG_PRESENT1, " + std::to_string(size) + " bytes at Version " + VersionText(d->record.Version),
                     size);
  D3DDDIARG_PRESENT1 present = {};
  present.phSrcResources = &surface;
  present.SrcResources = 1;
  present.Flags = kPresentFlagFlip;
  std::memcpy(block.Data(), &present, size);
  const std::size_t call = timeline_.Call(
      "runtime", "umdmux", "pfnPresent1(" + Name(d->record.hDevice, "device") + ", 1 source " + Name(source, "resource") + ", Flip)");
  callRecord_ = &block;
  const u32 result = static_cast<u32>(
      d->Func<&D3DDDI_DEVICEFUNCS::pfnPresent1>()(d->record.hDevice, static_cast<D3DDDIARG_PRESENT1*>(block.Data())));
  callRecord_ = nullptr;
  // BackBufferMultiplicity, the driver's answer, is part of the record from
  // WDDM 2.1.2 on; before, its place is the x64 record's padding.
  const bool answered = d->record.Version >= D3D_UMD_INTERFACE_VERSION_WDDM2_1_2;
  timeline_.Return(call, Hr(result, answered ? Outputs{{"BackBufferMultiplicity",
                                                         std::to_string(Field<UINT>(block.Data(),
                                                                                    offsetof(D3DDDIARG_PRESENT1,
                                                                                             BackBufferMultiplicity)))}}
                                             : Outputs()));
  return result;
}

// The record of the running call is asked first, then the tables of the adapters and devices; the
// first block that reports the address gives the message. False means that the address belongs to
// none of them, and nothing is printed.
bool Simulation::ReportOverrun(const void* address) {
  std::string what = callRecord_ ? callRecord_->Overrun(address) : std::string();
  for (const auto& a : adapters_)
    if (what.empty()) what = a->callbacks.Overrun(address);
  for (const auto& d : devices_) {
    if (what.empty()) what = d->callbacks.Overrun(address);
    if (what.empty()) what = d->funcs.Overrun(address);
  }
  if (what.empty()) return false;
  const int step = timeline_.CurrentStep();
  const Step* s = step >= 1 ? &d_.steps[static_cast<std::size_t>(step - 1)] : nullptr;
  // Step 0 means that no step has begun, and the message then has no prefix. The temporary string
  // behind c_str() lives until the whole fprintf call is finished.
  std::fprintf(stderr, "umdmux-sim: %s%s; the run stops\n",
               s ? ("step " + std::to_string(step) + " (" + StepName(s->kind) + ", line " + std::to_string(s->line) + "): ").c_str()
                 : "",
               what.c_str());
  return true;
}

// Makes the call a GPU driver would make, through its own callback table and with the proxy handle
// as its device. The allocate and create-overlay cases return early because they also report an
// output handle; the others share the return at the end.
u32 Simulation::DriverCallback(const Step& s) {
  DriverDevice* d = DriverDeviceOf(s);
  std::vector<u8> data = s.data;
  void* p = data.empty() ? nullptr : data.data();
  const UINT size = static_cast<UINT>(data.size());
  const std::string device = Name(d->proxyDevice, "device");
  const std::string bytes = std::to_string(size) + " bytes";
  std::size_t call = 0;
  HRESULT result = E_FAIL;
  switch (s.kind) {
    case StepKind::kAllocate: {
      D3DDDICB_ALLOCATE a = {p, size, nullptr, 0, 1, nullptr};
      call = timeline_.Call(d->adapter->lane, "umdmux", "pfnAllocateCb(" + device + ", " + bytes + ")");
      result = d->callbacks.pfnAllocateCb(d->proxyDevice, &a);
      timeline_.Return(call, Hr(static_cast<u32>(result), {{"hKMResource", Hex(a.hKMResource)}}));
      return static_cast<u32>(result);
    }
    case StepKind::kEscape: {
      D3DDDICB_ESCAPE e = {d->proxyDevice, 0, p, size, nullptr};
      call = timeline_.Call(d->adapter->lane, "umdmux",
                            "pfnEscapeCb(" + Name(d->adapter->proxyAdapter, "adapter") + ", " + device + ", " + bytes + ")");
      result = d->callbacks.pfnEscapeCb(d->adapter->proxyAdapter, &e);
      break;
    }
    case StepKind::kCreateOverlay: {
      D3DDDICB_CREATEOVERLAY o = {};
      o.OverlayInfo.pPrivateDriverData = p;
      o.OverlayInfo.PrivateDriverDataSize = size;
      call = timeline_.Call(d->adapter->lane, "umdmux", "pfnCreateOverlayCb(" + device + ", " + bytes + ")");
      result = d->callbacks.pfnCreateOverlayCb(d->proxyDevice, &o);
      timeline_.Return(call, Hr(static_cast<u32>(result), {{"hKernelOverlay", Hex(o.hKernelOverlay)}}));
      return static_cast<u32>(result);
    }
    case StepKind::kUpdateOverlay: {
      D3DDDICB_UPDATEOVERLAY o = {};
      // The fixed handle equals the one DeviceCallback gives out for a created overlay, so an
      // update or flip step needs no create step before it.
      o.hKernelOverlay = 0x5001;
      o.OverlayInfo.pPrivateDriverData = p;
      o.OverlayInfo.PrivateDriverDataSize = size;
      call = timeline_.Call(d->adapter->lane, "umdmux", "pfnUpdateOverlayCb(" + device + ", " + bytes + ")");
      result = d->callbacks.pfnUpdateOverlayCb(d->proxyDevice, &o);
      break;
    }
    default: {
      D3DDDICB_FLIPOVERLAY o = {0x5001, 0, p, size};
      call = timeline_.Call(d->adapter->lane, "umdmux", "pfnFlipOverlayCb(" + device + ", " + bytes + ")");
      result = d->callbacks.pfnFlipOverlayCb(d->proxyDevice, &o);
      break;
    }
  }
  timeline_.Return(call, Hr(static_cast<u32>(result)));
  return static_cast<u32>(result);
}

u32 Simulation::XopService(const Step& s) {
  if (s.kind == StepKind::kXopQuery) {
    RuntimeAdapter* a = AdapterOf(s);
    // The query needs a handle but no open adapter: the newest adapter is used even if it is
    // closed, and with none at all the table's address serves as a handle that is not null.
    if (!a && !adapters_.empty()) a = adapters_.back().get();
    XopQueryAdaptersArgs args = {};
    D3DDDIARG_OPENADAPTER record = {};
    record.hAdapter = a ? static_cast<HANDLE>(a) : static_cast<HANDLE>(&table_);
    record.pAdapterCallbacks = &kRuntimeAdapterCallbacks;
    args.Version = s.value;
    args.pOpenAdapter = reinterpret_cast<::D3DDDIARG_OPENADAPTER*>(&record);
    args.pServiceTable = &table_;
    const std::size_t call = timeline_.Call(
        "runtime", "umdmux",
        "XopQueryAdapters9(Version " + Hex(s.value) + ", " + Name(record.hAdapter, "runtime-adapter") + ")");
    const u32 result = static_cast<u32>(proxy_.xopQueryAdapters(&args));
    timeline_.Return(call, Hr(result));
    // The version is read back from the arguments, not taken from the result. Unless it is
    // kXopVersion, the table counts as not filled and the other service steps are not run.
    tableFilled_ = args.Version == kXopVersion;
    // Ends the fixed-size name before it is read as a text, in case it fills the whole array.
    args.AdapterName[kXopAdapterNameSize - 1] = 0;
    timeline_.Note("report: Version " + Hex(args.Version) + ", GpuCount " + std::to_string(args.GpuCount) +
                   ", HybridMode " + std::to_string(args.HybridMode) + ", AdapterName " + Quoted(args.AdapterName) +
                   ", service table " + (tableFilled_ ? "filled" : "not filled"));
    std::string gpus;
    for (u32 i = 0; i < args.GpuCount && i < kXopMaxGpus; ++i)
      gpus += "; GPU " + std::to_string(i) + ": GpuId " + Hex(args.Gpus[i].GpuId) + ", XopRequired " +
              std::to_string(args.Gpus[i].XopRequired) + ", WordB " + Hex(args.Gpus[i].WordB) + ", WordC " +
              Hex(args.Gpus[i].WordC) + ", GpuByte " + Hex(args.GpuByte[i]);
    timeline_.Note("report: HybridFlagsLow " + Hex(args.HybridFlagsLow) + ", HybridFlagsHigh " + Hex(args.HybridFlagsHigh) +
                   ", HybridParam " + Hex(args.HybridParam) + ", SwitchMode " + std::to_string(args.SwitchMode) +
                   ", ParamA " + Hex(args.ParamA) + ", ParamB " + Hex(args.ParamB) + gpus);
    return result;
  }
  if (!tableFilled_) {
    notRun_ = "no service table yet (an xop-query step gives it)";
    return kNotRun;
  }
  // The context's devices must outlive it and everything made through it.
  for (const RuntimeDevice* d : contextDevices_) {
    // Destroying the context is exempt, so that it can still be removed when one of its devices is
    // already gone. Without a context the list is empty and the loop passes.
    if (s.kind != StepKind::kXopDestroyContext && (!d->live || !d->adapter->open)) {
      notRun_ = "a device of " + Name(context_, "context") + " is gone";
      return kNotRun;
    }
  }
  const std::string ctx = Name(context_, "context");
  switch (s.kind) {
    case StepKind::kXopContext: {
      std::vector<void*> devices;
      std::vector<const RuntimeDevice*> owners;
      std::string names;
      // Devices are gathered in GPU order up to the first GPU without a live one: with devices on
      // GPUs 0 and 2 only, the context is asked for GPU 0 alone. Where a GPU has several, the
      // newest is taken.
      for (u32 g = 0; g < d_.gpus.size(); ++g) {
        const RuntimeDevice* found = nullptr;
        for (const auto& d : devices_)
          if (d->live && d->adapter->open && d->adapter->gpu == g) found = d.get();
        if (!found) break;
        owners.push_back(found);
        devices.push_back(found->record.hDevice);
        names += (names.empty() ? "" : ", ") + Name(found->record.hDevice, "device");
      }
      XopCreateContextArgs args = {};
      args.GpuCount = static_cast<u32>(devices.size());
      args.pDevices = devices.data();
      const std::size_t call = timeline_.Call("runtime", "umdmux", "XopCreateContext(" + names + ")");
      const u32 result = table_.pfnXopCreateContext(&args);
      // A failed call leaves a null context, and the device list is then emptied with it. The
      // check at the top would otherwise refuse later steps over devices that no context uses.
      context_ = args.Context;
      contextDevices_ = context_ ? owners : std::vector<const RuntimeDevice*>();
      timeline_.Return(call, ServiceCode(result, context_ ? Outputs{{"Context", Name(context_, "context")}} : Outputs()));
      return result;
    }
    case StepKind::kXopDestroyContext: {
      const std::size_t call = timeline_.Call("runtime", "umdmux", "XopDestroyContext(" + ctx + ")");
      table_.pfnXopDestroyContext(context_);
      // Cleared at once, so that Tidy does not destroy the same context a second time.
      context_ = nullptr;
      contextDevices_.clear();
      timeline_.Return(call, Done());
      return 0;
    }
    case StepKind::kXopCreateObject: {
      XopCreateObjectArgs args = {};
      args.Gpu = s.gpu;
      const std::size_t call = timeline_.Call("runtime", "umdmux", "XopCreateObject(" + ctx + ", GPU " + std::to_string(s.gpu) + ")");
      const u32 result = table_.pfnXopCreateObject(context_, &args);
      if (args.Object) objects_.push_back(args.Object);
      timeline_.Return(call, ServiceCode(result, args.Object ? Outputs{{"Object", Name(args.Object, "object")}} : Outputs()));
      return result;
    }
    case StepKind::kXopReleaseObject: {
      // Objects are released newest first. With none left, the service is still called with a null
      // object, which lets a description try that case.
      XopReleaseObjectArgs args = {objects_.empty() ? nullptr : objects_.back()};
      if (args.Object) objects_.pop_back();
      const std::size_t call =
          timeline_.Call("runtime", "umdmux", "XopDestroyCreatedObject(" + ctx + ", " + Name(args.Object, "object") + ")");
      table_.pfnXopDestroyCreatedObject(context_, &args);
      timeline_.Return(call, Done());
      return 0;
    }
    case StepKind::kXopCreateSync: {
      XopCreateSyncObjectArgs args = {};
      args.Count = s.value;
      args.Signaled = s.flag ? 1 : 0;
      const std::size_t call = timeline_.Call("runtime", "umdmux",
                                              "XopCreateSyncObject(" + ctx + ", Count " + std::to_string(s.value) + ")");
      const u32 result = table_.pfnXopCreateSyncObject(context_, &args);
      if (args.SyncObject) syncObjects_.push_back(args.SyncObject);
      timeline_.Return(call, ServiceCode(result, args.SyncObject ? Outputs{{"SyncObject", Name(args.SyncObject, "sync")}} : Outputs()));
      return result;
    }
    // Only the step that destroys a sync object is left for this branch. It works like the release
    // of an object, newest first and null when there is none.
    default: {
      XopDestroySyncObjectArgs args = {syncObjects_.empty() ? nullptr : syncObjects_.back()};
      if (args.SyncObject) syncObjects_.pop_back();
      const std::size_t call =
          timeline_.Call("runtime", "umdmux", "XopDestroySyncObject(" + ctx + ", " + Name(args.SyncObject, "sync") + ")");
      table_.pfnXopDestroySyncObject(context_, &args);
      timeline_.Return(call, Done());
      return 0;
    }
  }
}

void Simulation::Check(const Step& s, u32 result, const std::vector<std::string>& kinds) {
  const std::string where = "step " + std::to_string(timeline_.CurrentStep()) + " (" + StepName(s.kind) + ", line " +
                            std::to_string(s.line) + "): ";
  auto check = [&](const char* what, const nlohmann::json& expected, const nlohmann::json& actual, bool ok,
                   const std::string& text) {
    timeline_.Expectation(what, expected, actual, ok, text);
    if (!ok) summary_.failures.push_back(where + text);
  };
  // The cross-adapter services answer small codes, not HRESULTs.
  const bool code = s.kind >= StepKind::kXopContext;
  auto text = [&](u32 r) { return code ? std::to_string(r) : HresultName(r); };
  if (s.expect.result) {
    const bool ok = *s.expect.result == result;
    check("result", *s.expect.result, result, ok, "result " + text(*s.expect.result) + (ok ? "" : ", but it was " + text(result)));
  }
  if (s.expect.kernel) {
    // The lists must match in order and number: an expected [hold] fails when the step sent [hold,
    // driver-escape].
    const bool ok = *s.expect.kernel == kinds;
    check("kernel", *s.expect.kernel, kinds, ok,
          "kernel messages " + List(*s.expect.kernel) + (ok ? "" : ", but they were " + List(kinds)));
  }
  if (s.expect.held) {
    // The state after the step is compared, not a change made by it, so a step that sends nothing
    // can still expect the GPU to be held.
    const bool ok = *s.expect.held == held_;
    check("held", *s.expect.held, held_, ok,
          std::string(*s.expect.held ? "GPU held" : "GPU not held") +
              (ok ? "" : held_ ? ", but it was held" : ", but it was not held"));
  }
  // A level that did not cross at all is null.
  auto level = [&](const char* what, const std::optional<u32>& expected, const std::optional<u32>& actual,
                   const std::string& said, const std::string& none, auto word) {
    if (!expected) return;
    // Comparing the optionals also covers a missing value: an expected level never equals one that
    // was not seen, and the text then says that none was given. word turns the number into
    // hexadecimal or decimal text.
    const bool ok = expected == actual;
    check(what, *expected, actual ? nlohmann::json(*actual) : nlohmann::json(nullptr), ok,
          said + word(*expected) + (ok ? "" : actual ? ", but it was " + word(*actual) : ", but " + none));
  };
  level("version", s.expect.version, stepVersion_, "driver told Version ", "no driver was told one", Hex);
  level("driverVersion", s.expect.driverVersion, stepDriverVersion_, "runtime told DriverVersion ",
        "the runtime was told none", Hex);
  level("published", s.expect.published, stepPublished_, "device functions published: ", "no table was filled",
        [](u32 n) { return std::to_string(n); });
}

// Takes down what the steps left behind, in dependency order: the context before the devices it
// uses, the devices before their adapters. Devices of a closed adapter are skipped, as DeviceOf
// does. Nothing is added to the timeline here, and the live and open flags stay set, so a second
// call would destroy the same handles again.
void Simulation::Tidy() {
  if (context_) table_.pfnXopDestroyContext(context_);
  context_ = nullptr;
  for (auto& d : devices_)
    if (d->live && d->adapter->open) d->Func<&D3DDDI_DEVICEFUNCS::pfnDestroyDevice>()(d->record.hDevice);
  for (auto& a : adapters_)
    if (a->open) a->funcs.pfnCloseAdapter(a->record.hAdapter);
}

}  // namespace sim
}  // namespace umdmux
