// The simulator's own explanations, worked out from what it set up and
// observed: why umdmux named each driver, what lists the image, why a GPU
// is held, the probable cause of a failure; and the summary of a run.
#include "win/sim_internal.h"

namespace umdmux {
namespace sim {

namespace {

// A 32-bit process on a 64-bit system reads the WOW64 list, and its defaults
// are the 32-bit drivers.
constexpr bool kWow64 = sizeof(void*) == 4;
constexpr const char* kDefaultDriver = kWow64 ? "qorumd32.dll" : "qorumd64.dll";
// Both names follow the width of this build, because the DLL under test runs in the same process:
// a 32-bit build can only be given 32-bit drivers.
constexpr const char* kAltDriver = kWow64 ? "igdumd32.dll" : "igdumd64.dll";

// The element umdmux reads for a GPU of this role, or empty: a list ends at
// its first empty string.
std::string RegistryName(const std::optional<std::vector<std::string>>& names, u32 role) {
  // Role 1 reads the second string of the value; every other role reads the first.
  const std::size_t element = role == 1 ? 1 : 0;
  if (!names) return std::string();
  // The walk starts at element 0 even when element 1 is wanted, so an empty first string hides the
  // second: for {"", "b.dll"} role 1 gets an empty name, not "b.dll".
  for (std::size_t k = 0; k <= element; ++k)
    if (k >= names->size() || (*names)[k].empty()) return std::string();
  return (*names)[element];
}

}  // namespace

// Returns the reason for the choice and writes the chosen driver to *name, which is left empty
// when no name can be found. A registry name wins; otherwise the defaults are worked out afresh
// from GPU 0, so the answer does not depend on earlier calls.
std::string Simulation::DriverChoice(u32 gpu, std::string* name) const {
  const char* value = kWow64 ? "D3DVendorNameWoW" : "D3DVendorName";
  const std::optional<std::vector<std::string>>& names = kWow64 ? d_.registry.vendorNamesWow : d_.registry.vendorNames;
  const u32 role = d_.gpus[gpu].role;
  const std::size_t element = role == 1 ? 1 : 0;
  const std::string own = RegistryName(names, role);
  if (!own.empty()) {
    *name = own.substr(0, 32);
    return "element " + std::to_string(element) + " of " + Quoted(value) + " (role " + std::to_string(role) + ")" +
           (own.size() > 32 ? ", cut to 32 characters" : "");
  }
  // The default is carried from GPU to GPU. With roles 0, 2 and no registry names, GPU 0 sets
  // kDefaultDriver and GPU 1, which sets nothing itself, inherits it.
  std::string current, from;
  for (u32 i = 0; i <= gpu; ++i) {
    const Gpu& g = d_.gpus[i];
    // A GPU named by the registry chooses no default, so it leaves the carried one as it was for
    // the GPUs after it.
    if (!RegistryName(names, g.role).empty()) continue;
    if (g.role == 0) {
      current = kDefaultDriver;
      from = "the default for role 0";
    } else if (g.role == 1) {
      current = g.vendor == 0x1002 || g.vendor == 0x1022 ? kDefaultDriver : kAltDriver;
      from = "the default for role 1 and vendor " + Hex(g.vendor);
    }
  }
  *name = current;
  const std::string missing = !names ? "no " + Quoted(value) + " value"
                                     : "no element " + std::to_string(element) + " in " + Quoted(value);
  // Roles 0 and 1 have just set a default in the last pass of the loop, so only a GPU of another
  // role can arrive here with none.
  if (current.empty()) return missing + ", and role 2 takes only a default chosen for an earlier GPU: none";
  if (role == 2) return missing + "; role 2 takes the default chosen before it, " + from;
  return missing + "; " + from;
}

// Notes why each GPU in use got its driver and collects possible causes of a failure on the way;
// the causes are written only when result is not zero.
void Simulation::ExplainOpen(const RuntimeAdapter& a, u32 result) {
  // Reply in sim_runtime.cpp counts its blocks by the same rule: one for topology mode 0 or 1,
  // else one per GPU.
  const u32 count = d_.topologyMode <= 1 ? 1 : static_cast<u32>(d_.gpus.size());
  if (d_.topologyMode <= 1 && d_.gpus.size() > 1)
    timeline_.Why("topology mode " + std::to_string(d_.topologyMode) + ": umdmux uses one GPU whatever the reply counts");
  std::vector<std::string> causes;
  for (u32 i = 0; i < count; ++i) {
    std::string name;
    const std::string why = DriverChoice(i, &name);
    if (name.empty()) {
      timeline_.Why("GPU " + std::to_string(i) + ": no driver name: " + why);
      causes.push_back("GPU " + std::to_string(i) + " has no driver name");
      continue;
    }
    // umdmux loads a bare name from the system directory, any other as given.
    const bool bare = name.find_first_of("\\/") == std::string::npos;
    const std::string path = bare ? systemDirectory_ + "\\" + name : name;
    std::string where;
    // Paths are compared without regard to case. An empty where after the loop means that no
    // module known to the simulation has this path.
    for (void* m : moduleOrder_)
      if (SameFile(modulePaths_[m], path)) where = modulePaths_[m];
    const DriverFile* file = nullptr;
    for (const DriverFile& f : d_.drivers) {
      const bool placedBare = f.file.find('\\') == std::string::npos;
      if (SameFile(placedBare ? systemDirectory_ + "\\" + f.file : f.file, path)) file = &f;
    }
    // Summarise looks the reason up by the lower-case base name of a loaded module. When two GPUs
    // share one driver file, the later GPU's reason replaces the earlier one.
    choiceOf_[win::Lower(win::BaseName(name))] = "GPU " + std::to_string(i) + ": " + why;
    timeline_.Why("GPU " + std::to_string(i) + ": " + Quoted(name) + ", " + why +
                  (where.empty() ? "; not loaded" : "; loaded from " + where));
    // The tests run from the earliest obstacle to the latest, and a GPU adds at most one cause. A
    // failing openResult counts only for the GPU being opened, since another GPU's driver did not
    // give this answer.
    if (!file && where.empty())
      causes.push_back("no file " + path);
    else if (file && file->noEntry)
      causes.push_back(Quoted(name) + " has no OpenAdapter export");
    else if (file && file->openResult && i == a.gpu)
      causes.push_back("the OpenAdapter of " + Quoted(name) + " answered " + ResultText(file->openResult));
  }
  if (a.gpu >= count) causes.push_back("GPU " + std::to_string(a.gpu) + " is not below the GPU count " + std::to_string(count));
  // What lists the image is a fact of the process, not of an adapter, so it is told once, with
  // adapter number 1.
  if (a.number == 1) {
    if (!listedBy_.empty())
      timeline_.Why("the image " + Quoted(win::Lower(d_.process.image)) + " is listed by " + listedBy_ +
                    ": each device holds the GPU from its creation to its destruction");
    else if (d_.blacklistFile)
      timeline_.Why("the image " + Quoted(win::Lower(d_.process.image)) + " is listed by no pattern of the blacklist");
    if (win::Lower(d_.process.image) == "dwm.exe")
      timeline_.Why("the image is \"dwm.exe\", the desktop window manager: its primaries never hold the GPU");
  }
  // Everything above is told for a successful open too; only the causes depend on failure.
  if (result == 0) return;
  if (causes.empty()) causes.push_back("none found by the simulator");
  for (const std::string& c : causes) timeline_.Why("probable cause of " + ResultText(result) + ": " + c);
}

// DeviceCallback calls this after each escape decoded as a hold or release. It keeps the span of
// the current hold and gives a reason drawn from the kind of step being run.
void Simulation::ExplainHold(bool hold) {
  const int step = timeline_.CurrentStep();
  // Steps count from 1 while d_.steps counts from 0, so step 3 is d_.steps[2]. Before the first
  // step kOpenAdapter stands in, which leads to the plain "hold" or "release" text.
  const StepKind kind = step >= 1 ? d_.steps[static_cast<std::size_t>(step - 1)].kind : StepKind::kOpenAdapter;
  // Only a change of state opens or closes a span. A second hold while held_ is set keeps the
  // first start, so two holds and one release give one entry in summary_.holds.
  if (hold && !held_) {
    holdFrom_ = step;
    // The newest event at this moment marks the start. It must be read before the Why call at the
    // end, and the timeline must not be empty, or the subtraction wraps.
    holdEvent_ = timeline_.Events().size() - 1;
  }
  if (!hold && held_) summary_.holds.push_back({holdFrom_, step, holdEvent_, timeline_.Events().size() - 1});
  held_ = hold;
  std::string why;
  if (kind == StepKind::kCreateDevice || kind == StepKind::kXopOpen)
    why = "hold: a device of a listed process was created (" + listedBy_ + ")";
  else if (kind == StepKind::kDestroyDevice)
    why = "release: a device of the listed process went away; the hold state is one for the whole adapter";
  else if (kind == StepKind::kCreateResource)
    why = "hold: the first primary of the adapter was created; the GPU is held while a primary lives";
  else if (kind == StepKind::kOpenResource)
    why = "hold: a full-screen open counts as a primary";
  else if (kind == StepKind::kDestroyResource)
    why = "release: the adapter's last primary was destroyed";
  else
    why = hold ? "hold" : "release";
  timeline_.Why(why);
}

// Gathers the end state from the simulation's own tables into summary_. It appends without
// clearing, so a second call would double the entries.
void Simulation::Summarise() {
  for (void* m : moduleOrder_) {
    const std::string file = win::BaseName(modulePaths_[m]);
    const auto it = choiceOf_.find(win::Lower(file));
    summary_.drivers.push_back(file + " from " + modulePaths_[m] + (it == choiceOf_.end() ? "" : ": " + it->second));
    // A load count above zero means that loads outnumber unloads, so the module goes under what
    // was left behind.
    if (moduleLoads_[m] > 0) summary_.leftBehind.push_back("module " + modulePaths_[m] + " still loaded");
  }
  for (const auto& a : adapters_) {
    // An adapter that has no driver or got no handle was never usefully opened, so it has no
    // summary line and cannot count as unclosed.
    if (!a->driver || !a->record.hAdapter) continue;
    summary_.adapters.push_back(Name(a->record.hAdapter, "adapter") + ": GPU " + std::to_string(a->gpu) + " through " +
                                (a->xop ? "XopOpenAdapter9" : "OpenAdapter") + ", driver " +
                                win::BaseName(modulePaths_[a->driver->module]) + ", DriverVersion " +
                                Hex(a->record.DriverVersion) +
                                (a->closedAt ? ", closed in step " + std::to_string(a->closedAt) : ", never closed"));
    if (a->open) summary_.leftBehind.push_back(Name(a->record.hAdapter, "adapter") + " never closed");
  }
  for (const auto& d : devices_)
    if (d->live) summary_.leftBehind.push_back(Name(d->record.hDevice, "device") + " never destroyed");
  if (context_) summary_.leftBehind.push_back(Name(context_, "context") + " never destroyed");
  for (void* o : objects_) summary_.leftBehind.push_back(Name(o, "object") + " never released");
  for (void* o : syncObjects_) summary_.leftBehind.push_back(Name(o, "sync") + " never destroyed");
  // A hold still in force has no release to point at, so zeros take the place of its end step and
  // end event.
  if (held_) summary_.holds.push_back({holdFrom_, 0, holdEvent_, 0});
  // The order is that of MessageKinds, not of arrival. Testing with count first keeps operator[]
  // from adding zero entries for kinds that never came.
  for (const std::string& k : MessageKinds())
    if (messageCounts_.count(k)) summary_.messages.push_back({k, messageCounts_[k]});
}

}  // namespace sim
}  // namespace umdmux
