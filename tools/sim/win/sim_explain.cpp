// The simulator's own explanations of what it set up and observed: why
// umdmux named each driver, what lists the image, why a GPU is held, the
// probable cause of a failure; and the summary of a run. umdmux's decisions
// themselves come from its own code, run on a shadow adapter in this
// process against the same reply, registry, files and image; the
// simulator only words them, and claims a rule only where the rule gives
// umdmux's answer.
#include <algorithm>

#include "adapter/adapter_info.h"
#include "adapter/proxy_adapter.h"
#include "core/levels.h"
#include "platform/ddi_levels.h"
#include "policy/blacklist.h"
#include "policy/hold_policy.h"
#include "policy/identity.h"
#include "policy/wildcard.h"
#include "win/sim_internal.h"

namespace umdmux {
namespace sim {

namespace {

// A 32-bit process on a 64-bit system reads the WOW64 list.
constexpr bool kWow64 = sizeof(void*) == 4;
// DriverWhy pairs this name with the list it reads, vendorNamesWow in a 32-bit build and
// vendorNames in a 64-bit one, so the two must go on switching on the same constant.
constexpr const char* kVendorValue = kWow64 ? "D3DVendorNameWoW" : "D3DVendorName";

// The handle is ignored and the answer comes from whichever simulation Active() names, so one must
// be active before a shadow adapter queries through this table.
HRESULT UMDMUX_APIENTRY ShadowQueryAdapterInfo(HANDLE, const D3DDDICB_QUERYADAPTERINFO* query) {
  return Active()->ShadowQuery(query);
}
HRESULT UMDMUX_APIENTRY ShadowMultisample(HANDLE, D3DDDICB_GETMULTISAMPLEMETHODLIST*) { return E_FAIL; }
const D3DDDI_ADAPTERCALLBACKS kShadowCallbacks = {&ShadowQueryAdapterInfo, &ShadowMultisample, nullptr};

std::string Devices(int n) { return std::to_string(n) + (n == 1 ? " device" : " devices"); }

}  // namespace

// The buffer is filled before the result is looked up, so a described failure code still arrives
// together with reply data. Without an "adapter-info" entry the query answers S_OK.
HRESULT Simulation::ShadowQuery(const D3DDDICB_QUERYADAPTERINFO* query) const {
  const std::vector<u8> reply = Reply(query->PrivateDriverDataSize);
  if (query->pPrivateDriverData) std::memcpy(query->pPrivateDriverData, reply.data(), reply.size());
  const auto answer = d_.results.find("adapter-info");
  return answer == d_.results.end() ? S_OK : static_cast<HRESULT>(answer->second);
}

// Runs a throwaway ProxyAdapter through its topology query and copies out what DriverWhy and
// ExplainOpen word later: the names, the GPU count, the listing. chosen_ and registryName_ are
// appended to and later indexed by GPU number, so a second call would put its names behind the
// first ones.
void Simulation::DecideAsUmdmux() {
  // The shadow needs a runtime handle; the address of a local serves, since the shadow callbacks
  // do not look at it.
  int runtimeAdapter = 0;
  ProxyAdapter shadow(&runtimeAdapter, d_.runtimeVersion, &kShadowCallbacks);
  topologyResult_ = shadow.QueryTopology();
  gpuCount_ = std::min(shadow.GpuCount, kMaxGpus);
  const std::string key = KeyPath();
  const std::u16string keyPath(key.begin(), key.end());
  for (u32 i = 0; i < gpuCount_; ++i) {
    chosen_.push_back(shadow.DriverNames[i]);
    // What the registry element alone gives this GPU, by the same reader.
    char name[kDriverNameSize] = {}, blacklist[kBlacklistNameSize] = {};
    // A GPU past the reply's arrays or past the described GPUs gets the carry-over role, which
    // also keeps the index into d_.gpus in range.
    const u32 role = i < kHeaderGpuSlots && i < d_.gpus.size() ? d_.gpus[i].role : kGpuRoleCarryOver;
    keyOpened_ = ReadVendorNames(keyPath.c_str(), role, name, blacklist) != 0;
    registryName_.push_back(name);
  }
  listed_ = shadow.Blacklist.Listed;
  // umdmux's own test of the image's name, as its identity record reports it.
  dwm_ = !listed_ && (shadow.Identity.Record.Flags & kIdentityIsDwm) != 0;
  if (!listed_) return;
  const char* image = GetExeNameA(&shadow.Blacklist);
  std::string configured;
  if (d_.registry.blacklist && !d_.registry.blacklist->empty()) configured = (*d_.registry.blacklist)[0].substr(0, 260);
  // A bare name such as list.txt is taken from the system directory, one with a backslash stands
  // as given, and no name means the default file.
  std::string path = configured.empty() ? systemDirectory_ + "\\" + kDefaultBlacklistFile
                     : configured.find('\\') != std::string::npos ? configured
                                                                  : systemDirectory_ + "\\" + configured;
  if (!win::FileExists(path)) path = systemDirectory_ + "\\" + kDefaultBlacklistFile;
  std::string text;
  win::ReadWholeFile(path, &text);
  for (u32 i = 0; i < shadow.Blacklist.PatternCount; ++i) {
    const char* pattern = shadow.Blacklist.Patterns[i];
    if (!WildcardMatch(pattern, image)) continue;
    const std::size_t at = static_cast<std::size_t>(pattern - shadow.Blacklist.FileText);
    int line = 1;
    for (std::size_t k = 0; k < at && k < text.size(); ++k) line += text[k] == '\n';
    listedBy_.push_back("pattern " + std::to_string(i + 1) + " " + Quoted(pattern) + " on line " +
                        std::to_string(line) + " of " + path);
  }
}

std::string Simulation::ExpectedPath(const std::string& name) const {
  // umdmux loads a bare name from the system directory, any other as given.
  return name.find_first_of("\\/") == std::string::npos ? systemDirectory_ + "\\" + name : name;
}

// The comparison ignores case and the first described file wins. The pointer leads into
// d_.drivers; null means the description has no such file.
const DriverFile* Simulation::FileAt(const std::string& path) const {
  for (const DriverFile& f : d_.drivers)
    if (SameFile(ExpectedPath(f.file), path)) return &f;
  return nullptr;
}

// Words the source of one GPU's name: the registry element if it gives that very name, else what
// was missing there followed by the default's rule. DecideAsUmdmux must have filled chosen_ and
// registryName_ for this GPU.
std::string Simulation::DriverWhy(u32 gpu) const {
  const bool beyond = gpu >= kHeaderGpuSlots;
  const u32 role = beyond ? kGpuRoleCarryOver : d_.gpus[gpu].role;
  const u32 element = role == kGpuRoleByVendor ? 1 : 0;
  const std::string prefix =
      beyond ? "beyond the reply's per-GPU arrays (GPUs 0 to " + std::to_string(kHeaderGpuSlots - 1) +
                   "): umdmux reads no role or vendor id for it and takes it as role " + std::to_string(kGpuRoleCarryOver) +
                   "; "
             : "";
  const std::string& name = chosen_[gpu];
  const std::optional<std::vector<std::string>>& listed = kWow64 ? d_.registry.vendorNamesWow : d_.registry.vendorNames;
  const std::string ofValue = " of " + Quoted(kVendorValue) + " (role " + std::to_string(role) + ")";
  // The registry is credited only when the name read from it alone equals the one the shadow
  // chose; otherwise the text below accounts for a default.
  if (!registryName_[gpu].empty() && registryName_[gpu] == name) {
    const bool cut = listed && element < listed->size() && (*listed)[element].size() > kDriverNameSize - 1;
    return prefix + "element " + std::to_string(element) + ofValue + (cut ? ", cut to 32 characters" : "");
  }
  std::string missing;
  // The tests go from the widest cause to the narrowest: without a key there is no value to speak
  // of, and without a value no element.
  if (!keyOpened_) {
    missing = "the key the reply names cannot be opened";
  } else if (!listed) {
    missing = "no " + Quoted(kVendorValue) + " value";
  } else {
    // The size of a multi-string value: each string with its terminator, and one more to end the
    // list. Two names of five characters make 1 + 6 + 6 = 13 bytes.
    std::size_t bytes = 1;
    for (const std::string& s : *listed) bytes += s.size() + 1;
    // Finds the first empty string, where a reader of the list stops. With an empty element 0 and
    // a name in element 1, a role 1 GPU gets empty = 0 below element = 1, so the gap is given as
    // the cause.
    std::size_t empty = 0;
    while (empty < listed->size() && !(*listed)[empty].empty()) ++empty;
    if (bytes > kMultiStringReadFactor * kDriverNameSize)
      missing = "the " + Quoted(kVendorValue) + " value has " + std::to_string(bytes) + " bytes, more than the " +
                std::to_string(kMultiStringReadFactor * kDriverNameSize) + " umdmux reads, and counts as absent";
    else if (empty < element && empty < listed->size())
      missing = "element " + std::to_string(empty) + " of " + Quoted(kVendorValue) +
                " is empty, and an empty string ends the list: there is no element " + std::to_string(element);
    else if (element < listed->size() && (*listed)[element].empty())
      missing = "element " + std::to_string(element) + ofValue + " is empty";
    else
      missing = "no element " + std::to_string(element) + " in " + Quoted(kVendorValue);
  }
  // The default, worded by its rule only where the rule gives umdmux's name.
  std::string rule;
  // Stays false unless the name the shadow chose is one the rule can yield; the text then says no
  // more than "umdmux's default".
  bool agrees = false;
  if (role == kGpuRoleDefault) {
    rule = "the default for role 0";
    agrees = name == kDefaultDriverName;
  } else if (role == kGpuRoleByVendor) {
    char vendor[16];
    std::snprintf(vendor, sizeof vendor, "0x%04X", d_.gpus[gpu].vendor);
    rule = std::string("the default for role 1 and vendor ") + vendor;
    agrees = name == kDefaultDriverName || name == kAltDriverName;
  } else {
    // The loop overwrites from, so the nearest earlier GPU wins that has no registry name and does
    // not itself carry over. With roles 0, 1, 2 and no registry names, GPU 2 gets from = 1.
    int from = -1;
    for (u32 j = 0; j < gpu; ++j) {
      const u32 r = j < kHeaderGpuSlots ? d_.gpus[j].role : kGpuRoleCarryOver;
      if (registryName_[j].empty() && r != kGpuRoleCarryOver) from = static_cast<int>(j);
    }
    if (from < 0) {
      rule = "role 2 takes only a default chosen for an earlier GPU without a registry name: there is none";
      agrees = name.empty();
    } else {
      rule = "role 2 takes the default chosen before it, for GPU " + std::to_string(from);
      agrees = name == chosen_[static_cast<std::size_t>(from)];
    }
  }
  return prefix + missing + "; " + (agrees ? rule : "umdmux's default");
}

// Runs after an open: loadsBefore is the length loads_ had before it, so the tail holds the loads
// of this open. It writes the reasons for every GPU, the image's listing once, then the levels on
// success or the probable causes on failure, and keeps driverRows_ for Summarise.
void Simulation::ExplainOpen(const RuntimeAdapter& a, u32 result, std::size_t loadsBefore) {
  if (d_.topologyMode <= kLastSingleGpuMode && d_.gpus.size() > 1)
    timeline_.Why("topology mode " + std::to_string(d_.topologyMode) + ": umdmux uses one GPU whatever the reply counts");
  if (gpuCount_ > kHeaderGpuSlots)
    timeline_.Why((gpuCount_ == kHeaderGpuSlots + 1 ? "GPU " + std::to_string(kHeaderGpuSlots) + " lies"
                                                    : "GPUs " + std::to_string(kHeaderGpuSlots) + " to " +
                                                          std::to_string(gpuCount_ - 1) + " lie") +
                  " beyond the reply's per-GPU arrays, which end at GPU " + std::to_string(kHeaderGpuSlots - 1) +
                  ": umdmux reads no role, vendor id or cross-adapter flag of theirs, and takes role " +
                  std::to_string(kGpuRoleCarryOver) + ", vendor 0 and no cross-adapter need");
  // The loads this open made, in GPU order: each GPU takes the next one
  // when it is its file.
  const std::vector<std::string> loads(loads_.begin() + static_cast<std::ptrdiff_t>(loadsBefore), loads_.end());
  std::size_t next = 0;
  std::string stopped;  // the first GPU whose driver did not load, and why
  for (u32 i = 0; i < gpuCount_ && i < chosen_.size(); ++i) {
    const std::string& name = chosen_[i];
    const std::string why = DriverWhy(i);
    DriverRow row{i, d_.process.image, name, std::string(), why};
    if (name.empty()) {
      timeline_.Why("GPU " + std::to_string(i) + ": no driver name: " + why);
      // The first failure alone is kept. Once stopped is set, the tests below count no later GPU
      // as loaded.
      if (stopped.empty()) stopped = "GPU " + std::to_string(i) + " has no driver name";
    } else {
      const std::string path = ExpectedPath(name);
      // A file already loaded for a lower GPU loads again without a new
      // attach of its library.
      std::string again;
      for (const DriverRow& r : driverRows_)
        if (r.gpu < i && !r.path.empty() && SameFile(r.path, path)) again = r.path;
      // Compares with the next unclaimed load alone. With GPUs named a, a, b and loads a, b, GPU 0
      // claims a, GPU 1 finds nothing new and reuses GPU 0's path, and GPU 2 claims b.
      const bool fresh = stopped.empty() && next < loads.size() && SameFile(loads[next], path);
      const bool loaded = fresh || (stopped.empty() && !again.empty());
      if (fresh) row.path = loads[next++];
      else if (loaded) row.path = again;
      timeline_.Why("GPU " + std::to_string(i) + ": " + Quoted(name) + ", " + why +
                    (loaded ? "; loaded from " + row.path : "; not loaded"));
      const DriverFile* file = FileAt(path);
      if (stopped.empty() && !loaded)
        stopped = file ? path + " did not load" : "no file " + path;
      else if (stopped.empty() && file && file->noEntry)
        stopped = path + " has no OpenAdapter export: umdmux unloaded it again";
      if (loaded && file && file->noEntry) row.why += "; unloaded again: it has no OpenAdapter export";
    }
    // A row with a path survives later opens; one without is replaced, so a driver that loads at a
    // later open still reaches the summary.
    auto known = std::find_if(driverRows_.begin(), driverRows_.end(), [i](const DriverRow& r) { return r.gpu == i; });
    if (known == driverRows_.end())
      driverRows_.push_back(row);
    else if (known->path.empty())
      *known = row;
  }
  if (a.number == 1) {
    const std::string image = Quoted(win::Lower(d_.process.image));
    if (!listedBy_.empty()) {
      std::string by;
      for (const std::string& p : listedBy_) by += (by.empty() ? "" : ", and by ") + p;
      timeline_.Why("the image " + image + " is listed by " + by +
                    ": each device holds the GPU from its creation to its destruction");
    } else if (d_.blacklistFile) {
      timeline_.Why("the image " + image + " is listed by no pattern of the blacklist");
    }
    if (dwm_) timeline_.Why("the image is \"dwm.exe\", the desktop window manager: its primaries never hold the GPU");
  }
  // The levels as they crossed, against the newest level umdmux's own code
  // forwards in full: what the driver was told, what the runtime heard back.
  if (result == 0 && a.driver) {
    const DriverAdapter& da = *a.driver;
    timeline_.Why(ToldWhy(da.lane + "'s driver", "Version", da.toldVersion, "the runtime", a.record.Version,
                          kNewestForwardedVersion));
    timeline_.Why(ToldWhy("the runtime", "DriverVersion", a.record.DriverVersion, "the driver", da.answeredVersion,
                          kNewestForwardedVersion));
  }
  if (result == 0) return;
  // Causes only from what crossed: the companion's answer, the driver's
  // OpenAdapter when it was called, else the first driver that did not load.
  std::vector<std::string> causes;
  const auto answered = d_.results.find("adapter-info");
  if (answered != d_.results.end() && answered->second)
    causes.push_back("the kernel companion answered the adapter-information query with " + HresultName(answered->second));
  bool called = false;
  for (const auto& da : driverAdapters_) {
    // driverAdapters_ also holds those of earlier opens; openStep picks the ones of this step.
    if (da->openStep != timeline_.CurrentStep()) continue;
    called = true;
    if (da->openResult)
      causes.push_back("the OpenAdapter of " + Quoted(win::BaseName(modulePaths_[da->module])) + " (" + da->lane +
                       ") answered " + HresultName(da->openResult));
  }
  // A driver that did not load is named as the cause only when no OpenAdapter was called.
  if (!called && !stopped.empty()) causes.push_back(stopped);
  if (!called && stopped.empty() && a.gpu >= gpuCount_)
    causes.push_back("GPU " + std::to_string(a.gpu) + " is not below the GPU count " + std::to_string(gpuCount_));
  if (causes.empty()) causes.push_back("none found by the simulator");
  for (const std::string& c : causes) timeline_.Why("probable cause of " + HresultName(result) + ": " + c);
}

// Call it after the event of the hold or release is in the timeline: the last event's index is
// what is recorded. It closes intervals for the summary and picks the wording from the kind of the
// current step.
void Simulation::ExplainHold(bool hold) {
  const int step = timeline_.CurrentStep();
  // Steps count from 1. Before the first step the kind falls back to kOpenAdapter, which leads to
  // the plain "hold" or "release" wording.
  const StepKind kind = step >= 1 ? d_.steps[static_cast<std::size_t>(step - 1)].kind : StepKind::kOpenAdapter;
  // A repeated hold does not restart the interval, and the first release ends it. Holds in steps 2
  // and 3 with releases in 5 and 6 give one interval, 2 to 5.
  if (hold && !held_) {
    holdFrom_ = step;
    holdEvent_ = timeline_.Events().size() - 1;
  }
  if (!hold && held_)
    summary_.holds.push_back({d_.process.image, holdFrom_, step, holdEvent_, timeline_.Events().size() - 1});
  held_ = hold;
  std::string why;
  // The count goes by the step kind, not by the hold flag, so it follows the devices even where
  // the hold state no longer changes.
  if (listed_ && (kind == StepKind::kCreateDevice || kind == StepKind::kXopOpen)) {
    ++liveListedDevices_;
    why = "hold: a device of a listed process was created (" + (listedBy_.empty() ? std::string("listed") : listedBy_[0]) + ")";
    if (liveListedDevices_ > 1)
      why += "; " + Devices(liveListedDevices_) + " now live, and each sent its own hold: the hold state counts nothing, "
             "so the kernel companion must count holds per device";
  } else if (listed_ && kind == StepKind::kDestroyDevice) {
    if (liveListedDevices_ > 0) --liveListedDevices_;
    why = "release: a device of the listed process went away";
    if (liveListedDevices_ > 0)
      why += ", and it releases the GPU although " + Devices(liveListedDevices_) + " of the process still " +
             (liveListedDevices_ == 1 ? "lives" : "live") + ": each device sends its own release at its destruction, as designed (the "
             "hold state counts nothing); the kernel companion must count holds per device";
  } else if (kind == StepKind::kCreateResource) {
    why = "hold: the first primary of the adapter was created; the GPU is held while a primary lives";
  } else if (kind == StepKind::kOpenResource) {
    why = "hold: a full-screen open counts as a primary";
  } else if (kind == StepKind::kDestroyResource) {
    why = "release: the adapter's last primary was destroyed";
  } else {
    why = hold ? "hold" : "release";
  }
  timeline_.Why(why);
}

namespace {

// What umdmux published into the runtime's function table, and the level
// the runtime was told of the driver.
PublishedTable Published(const RuntimeDevice& d) {
  // Count skips null entries while End is one past the last set one, so a gap shows: entries 0, 1
  // and 3 give 3 and 4.
  return {d.funcs.Count(), d.funcs.End(), d.record.Version, d.adapter->record.DriverVersion};
}

}  // namespace

void Simulation::ExplainPublished(const RuntimeDevice& d) { timeline_.Why(PublishedWhy(Published(d))); }

// Turns the final state of the simulation's objects into rows. Apart from the drivers everything
// is appended to summary_, where ExplainHold has put the closed holds already, so a second call
// would double the rows.
void Simulation::Summarise() {
  summary_.drivers = driverRows_;
  std::sort(summary_.drivers.begin(), summary_.drivers.end(),
            [](const DriverRow& a, const DriverRow& b) { return a.gpu < b.gpu; });
  for (void* m : moduleOrder_)
    if (moduleLoads_[m] > 0) summary_.leftBehind.push_back("module " + modulePaths_[m] + " still loaded");
  for (const auto& a : adapters_) {
    if (!a->driver || !a->record.hAdapter) continue;
    AdapterRow row;
    row.process = d_.process.image;
    row.adapter = Name(a->record.hAdapter, "adapter");
    row.gpu = a->gpu;
    row.through = a->xop ? "XopOpenAdapter9" : "OpenAdapter";
    row.driver = win::BaseName(modulePaths_[a->driver->module]);
    row.driverVersion = a->record.DriverVersion;
    if (a->closedAt) row.closedInStep = a->closedAt;
    summary_.adapters.push_back(row);
    if (a->open) summary_.leftBehind.push_back(row.adapter + " never closed");
  }
  for (const auto& d : devices_) {
    if (!d->created) continue;
    DeviceRow row;
    row.process = d_.process.image;
    row.device = Name(d->record.hDevice, "device");
    row.adapter = Name(d->adapter->record.hAdapter, "adapter");
    const PublishedTable t = Published(*d);
    row.published = t.count;
    row.level = PublishedLevel(t);
    row.levelEntries = WidthsOf(row.level).deviceFuncs;
    row.runtimeEntries = d->funcs.Entries();
    if (d->destroyedAt) row.destroyedInStep = d->destroyedAt;
    summary_.devices.push_back(row);
  }
  for (const auto& d : devices_)
    if (d->live) summary_.leftBehind.push_back(Name(d->record.hDevice, "device") + " never destroyed");
  if (context_) summary_.leftBehind.push_back(Name(context_, "context") + " never destroyed");
  for (void* o : objects_) summary_.leftBehind.push_back(Name(o, "object") + " never released");
  for (void* o : syncObjects_) summary_.leftBehind.push_back(Name(o, "sync") + " never destroyed");
  // A hold that was not released gets no end step, and 0 stands in the place of its end event.
  if (held_) summary_.holds.push_back({d_.process.image, holdFrom_, std::nullopt, holdEvent_, 0});
  // Walking MessageKinds fixes the order; the count test leaves out kinds without an entry, which
  // indexing the map would otherwise add.
  for (const std::string& k : MessageKinds())
    if (messageCounts_.count(k)) summary_.messages.push_back({k, messageCounts_[k]});
}

}  // namespace sim
}  // namespace umdmux
