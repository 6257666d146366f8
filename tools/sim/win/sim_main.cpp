// umdmux-sim under Windows: lays out the described machine (registry values
// under a key of its own, driver files and the blacklist file in the system
// directory), runs itself again as an image of the described name and file
// version, drives the real umdmux DLL through the steps as the runtime, the
// kernel companion and the vendor drivers, writes the timeline and the
// summary, and removes what it laid out.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "core/cli.h"
#include "adapter/adapter_info.h"
#include "core/levels.h"
#include "core/timeline.h"
#include "win/sim_internal.h"
#include "win/simulation.h"
#include "win/win_machine.h"

namespace umdmux {
namespace sim {
namespace {

// The root is deleted whole before and after a run, so kDeviceKey has to stay below it and nothing
// else may live there.
constexpr char kKeyRoot[] = "SOFTWARE\\umdmux-sim";
constexpr char kDeviceKey[] = "SOFTWARE\\umdmux-sim\\Device0000";
constexpr const char* kProxyFile = sizeof(void*) == 8 ? "umdmux64.dll" : "umdmux32.dll";
// What a run made, one path a line, so that the next run removes what a
// crashed one left.
constexpr char kMadeList[] = "C:\\umdmux-sim-made.txt";

// noEntry is tested first: a file without OpenAdapter gets that build whatever its xop says.
std::string DriverSource(const DriverFile& f) {
  return f.noEntry ? "sim_driver_noentry.dll" : f.xop ? "sim_driver.dll" : "sim_driver_noxop.dll";
}

// File text on one line: control characters and bytes beyond ASCII escaped.
std::string Printable(const std::string& text) {
  // A line feed comes out as \n and the byte 0xE9 as \xE9. A backslash passes unchanged, so the
  // text is for reading and cannot be turned back with certainty.
  std::string out;
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (u < 0x20 || u >= 0x7F) {
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02X", u);
      out += code;
    } else out += c;
  }
  return out;
}

std::string Strings(const std::vector<std::string>& list) {
  std::string out;
  for (const std::string& s : list) out += (out.empty() ? "\"" : ", \"") + s + "\"";
  return "[" + out + "]";
}

std::string InSystem(const std::string& systemDir, const std::string& file) {
  return file.find('\\') == std::string::npos ? systemDir + "\\" + file : file;
}

// Where a file of the system directory lies on disk: under WOW64 the 32-bit
// process's system directory is SysWOW64.
std::string OnDisk(const std::string& path, const std::string& systemDir, const std::string& wowDir) {
  // wowDir is empty outside WOW64, where paths stay as they are. The length is checked first so
  // that the prefix compared is a full one, without regard to case. With C:\Windows\System32 as
  // systemDir and C:\Windows\SysWOW64 as wowDir, C:\Windows\System32\a.dll becomes
  // C:\Windows\SysWOW64\a.dll.
  if (wowDir.empty() || path.size() < systemDir.size() || !SameFile(path.substr(0, systemDir.size()), systemDir))
    return path;
  return wowDir + path.substr(systemDir.size());
}

// Puts the description in reading order for the text report. Plain cases mostly stay silent: a
// remark appears where something is set, differs from the default or is missing.
std::vector<std::string> MachineLines(const Description& d, const std::string& systemDir, const std::string& wowDir) {
  char hex[16];
  std::vector<std::string> lines;
  lines.push_back("umdmux-sim: " + d.name + (d.summary.empty() ? "" : ": " + d.summary));
  lines.push_back("machine: topology mode " + std::to_string(d.topologyMode) + ", " + std::to_string(d.gpus.size()) +
                  " GPU(s)");
  for (const Gpu& g : d.gpus) {
    std::snprintf(hex, sizeof hex, "0x%04X", g.vendor);
    lines.push_back("  GPU " + std::to_string(g.index) + ": role " + std::to_string(g.role) + ", vendor " + hex +
                    (g.xopRequired ? ", cross-adapter services required" : "") + ", \"" + g.name + "\"" +
                    (g.index >= kHeaderGpuSlots ? " (beyond the reply's per-GPU arrays: its role, vendor and flag are not sent)"
                                                : ""));
  }
  const Reply& reply = d.reply;
  if (reply.hybridFlags || reply.switchMode || reply.hybridParam || reply.paramA || reply.paramB)
    lines.push_back("reply: HybridFlags " + Hex(reply.hybridFlags) + ", SwitchMode " + std::to_string(reply.switchMode) +
                    ", HybridParam " + Hex(reply.hybridParam) + ", ParamA " + Hex(reply.paramA) + ", ParamB " +
                    Hex(reply.paramB));
  if (reply.deviceKeyPath) lines.push_back("reply: DeviceKeyPath \"" + *reply.deviceKeyPath + "\"");
  for (const auto& r : d.results)
    lines.push_back("kernel companion: answers " + r.first + " with " + HresultName(r.second));
  const Registry& r = d.registry;
  if (r.vendorNames) lines.push_back("registry: \"D3DVendorName\" = " + Strings(*r.vendorNames));
  if (r.vendorNamesWow) lines.push_back("registry: \"D3DVendorNameWoW\" = " + Strings(*r.vendorNamesWow));
  if (r.blacklist) lines.push_back("registry: \"Blacklist\" = " + Strings(*r.blacklist));
  if (!r.vendorNames && !r.vendorNamesWow && !r.blacklist) lines.push_back("registry: no values");
  for (const DriverFile& f : d.drivers) {
    const std::string at = InSystem(systemDir, f.file), disk = OnDisk(at, systemDir, wowDir);
    // The path on disk is added where it differs. A file without OpenAdapter is not also reported
    // as lacking XdxInitXopServices, since the first remark already covers it.
    lines.push_back("driver file: " + at + (disk != at ? " (on disk " + disk + ")" : "") +
                    (f.noEntry ? " (no OpenAdapter export)" : "") +
                    (f.xop || f.noEntry ? "" : " (no XdxInitXopServices)") +
                    (f.openResult ? " (its OpenAdapter fails)" : "") + (f.createResult ? " (its pfnCreateDevice fails)" : "") +
                    (f.driverVersion != D3D_UMD_INTERFACE_VERSION_WIN7 ? " (DriverVersion " + Hex(f.driverVersion) + ")" : ""));
  }
  if (d.blacklistFile) {
    const std::string at = InSystem(systemDir, d.blacklistFile->file), disk = OnDisk(at, systemDir, wowDir);
    lines.push_back("blacklist file: " + at + (disk != at ? " (on disk " + disk + ")" : "") + ": \"" +
                    Printable(d.blacklistFile->text) + "\"");
  }
  for (std::size_t k = 0; k < d.processes.size(); ++k)
    lines.push_back((d.processes.size() > 1 ? "process " + std::to_string(k + 1) + ": " : std::string("process: ")) +
                    d.processes[k].image + ", file version " +
                    (d.processes[k].version ? *d.processes[k].version : "none"));
  const TableWidths w = WidthsOf(d.runtimeVersion);
  lines.push_back("runtime: " + d.runtimeName + " interface (Version " + Hex(d.runtimeVersion) + "): tables of " +
                  std::to_string(w.deviceFuncs) + " device functions, " + std::to_string(w.deviceCallbacks) +
                  " device callbacks, " + std::to_string(w.adapterCallbacks) + " adapter callbacks");
  if (!wowDir.empty())
    lines.push_back("process: 32-bit, under WOW64: its system directory " + systemDir + " is " + wowDir + " on disk");
  return lines;
}

// An absent value becomes null and an empty list [], so a tool can tell the two apart.
nlohmann::json StringsJson(const std::optional<std::vector<std::string>>& list) {
  return list ? nlohmann::json(*list) : nlohmann::json(nullptr);
}

// The description as it was laid out, for tools.
nlohmann::json MachineJson(const Description& d, const std::string& systemDir, const std::string& wowDir) {
  using nlohmann::json;
  json gpus = json::array();
  for (const Gpu& g : d.gpus)
    gpus.push_back({{"index", g.index}, {"role", g.role}, {"vendor", g.vendor}, {"xopRequired", g.xopRequired},
                    {"name", g.name}, {"gpuId16", g.gpuId16}, {"gpuByte", g.gpuByte}, {"gpuWordB", g.gpuWordB},
                    {"gpuWordC", g.gpuWordC}, {"inReplyArrays", g.index < kHeaderGpuSlots}});
  json drivers = json::array();
  for (const DriverFile& f : d.drivers) {
    const std::string at = InSystem(systemDir, f.file);
    drivers.push_back({{"file", f.file}, {"path", at}, {"onDisk", OnDisk(at, systemDir, wowDir)}, {"xop", f.xop},
                       {"noEntry", f.noEntry}, {"openResult", f.openResult}, {"createResult", f.createResult},
                       {"driverVersion", f.driverVersion}});
  }
  json blacklist = nullptr;
  if (d.blacklistFile) {
    const std::string at = InSystem(systemDir, d.blacklistFile->file);
    blacklist = {{"file", d.blacklistFile->file}, {"path", at}, {"onDisk", OnDisk(at, systemDir, wowDir)},
                 {"text", d.blacklistFile->text}};
  }
  json results = json::object();
  for (const auto& r : d.results) results[r.first] = r.second;
  const TableWidths w = WidthsOf(d.runtimeVersion);
  json processes = json::array();
  for (const Process& p : d.processes)
    processes.push_back({{"image", p.image}, {"version", p.version ? json(*p.version) : json(nullptr)}});
  // "process" is the one in d.process, while "processes" lists them all. A version, key path or
  // end state the description leaves open is written as null, not left out.
  return {{"name", d.name},
          {"summary", d.summary},
          {"runtime", {{"interface", d.runtimeName}, {"version", d.runtimeVersion}, {"deviceFuncs", w.deviceFuncs},
                       {"deviceCallbacks", w.deviceCallbacks}, {"adapterCallbacks", w.adapterCallbacks}}},
          {"topology", d.topologyMode},
          {"gpus", gpus},
          {"reply", {{"hybridFlags", d.reply.hybridFlags}, {"switchMode", d.reply.switchMode},
                     {"hybridParam", d.reply.hybridParam}, {"paramA", d.reply.paramA}, {"paramB", d.reply.paramB},
                     {"deviceKeyPath", d.reply.deviceKeyPath ? json(*d.reply.deviceKeyPath) : json(nullptr)}}},
          {"results", results},
          {"registry", {{"D3DVendorName", StringsJson(d.registry.vendorNames)},
                        {"D3DVendorNameWoW", StringsJson(d.registry.vendorNamesWow)},
                        {"Blacklist", StringsJson(d.registry.blacklist)}}},
          {"drivers", drivers},
          {"blacklistFile", blacklist},
          {"process", {{"image", d.process.image}, {"version", d.process.version ? json(*d.process.version) : json(nullptr)},
                       {"wow64", !wowDir.empty()}}},
          {"processes", processes},
          {"systemDirectory", systemDir},
          {"atEnd", {{"held", d.atEnd.held ? json(*d.atEnd.held) : json(nullptr)}}}};
}

// The machine's files and registry values, laid out and taken away again.
class Layout {
 public:
  // Keeps a reference to the description, which must outlive the layout. There is no destructor to
  // tidy up: whoever calls Make must call Remove, after a failed Make too.
  Layout(const Description& d, const std::string& exeDir, const std::string& systemDir)
      : d_(d), exeDir_(exeDir), systemDir_(systemDir) {}

  // Returns an empty string, or a message at the first failure, leaving what was made so far in
  // made_ for Remove.
  std::string Make() {
    // Comes first because it fills and empties made_, which must start clean for this run's
    // entries.
    RemoveLeftovers();
    if (!win::RegistryDeleteTree(kKeyRoot)) return "cannot clear the registry key HKLM\\" + std::string(kKeyRoot);
    const Registry& r = d_.registry;
    // Written whatever the description holds, so that the device key exists even without other
    // values.
    bool ok = win::RegistrySetMultiString(kDeviceKey, "UmdmuxSim", {"device key of the simulated GPUs"});
    if (r.vendorNames) ok = ok && win::RegistrySetMultiString(kDeviceKey, "D3DVendorName", *r.vendorNames);
    if (r.vendorNamesWow) ok = ok && win::RegistrySetMultiString(kDeviceKey, "D3DVendorNameWoW", *r.vendorNamesWow);
    if (r.blacklist) ok = ok && win::RegistrySetMultiString(kDeviceKey, "Blacklist", *r.blacklist);
    if (!ok) return "cannot write the registry values";
    for (const DriverFile& f : d_.drivers) {
      const std::string to = InSystem(systemDir_, f.file);
      // The directories are remembered before the file, and the file before it is copied. Removal
      // in reverse then meets the file first, and a crash during the copy still leaves its path on
      // the list.
      Directories(to);
      Remember(to);
      if (!win::CopyOver(exeDir_ + "\\" + DriverSource(f), to)) return "cannot install the driver file " + to;
    }
    if (d_.blacklistFile) {
      const std::string to = InSystem(systemDir_, d_.blacklistFile->file);
      Directories(to);
      Remember(to);
      if (!win::WriteWholeFile(to, d_.blacklistFile->text)) return "cannot write the blacklist file " + to;
    }
    return std::string();
  }

  // Carries on after a failure and collects messages, so a stuck registry key does not keep the
  // files in place. The result of removing a directory is not looked at.
  std::vector<std::string> Remove() {
    std::vector<std::string> problems;
    if (!win::RegistryDeleteTree(kKeyRoot)) problems.push_back("the registry key HKLM\\" + std::string(kKeyRoot) + " stayed");
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
      // A trailing backslash marks a directory; Directories puts it there and it is taken off
      // again here. Files are listed without one.
      if (it->back() == '\\') {
        win::RemoveEmptyDirectory(it->substr(0, it->size() - 1));
      } else if (!win::RemoveFile(*it)) {
        problems.push_back("the file " + *it + " stayed");
      }
    }
    made_.clear();
    win::RemoveFile(kMadeList);
    return problems;
  }

 private:
  void Directories(const std::string& file) {
    for (const std::string& dir : win::MakeDirectories(win::Directory(file))) Remember(dir + "\\");
  }
  void Remember(const std::string& path) {
    // The whole list is written anew at each entry, so the list on disk names a file before Make
    // writes that file.
    made_.push_back(path);
    std::string list;
    for (const std::string& m : made_) list += m + "\n";
    win::WriteWholeFile(kMadeList, list);
  }
  // Loads the list into made_ and lets Remove do the work, in the same reverse order as at a
  // normal end. Without a list there is nothing to do; messages about what stayed are dropped.
  void RemoveLeftovers() {
    std::string list;
    if (!win::ReadWholeFile(kMadeList, &list)) return;
    std::size_t start = 0;
    while (start < list.size()) {
      const std::size_t end = list.find('\n', start);
      // Without a final newline end is npos, and substr then takes the rest of the text.
      made_.push_back(list.substr(start, end - start));
      start = end == std::string::npos ? list.size() : end + 1;
    }
    Remove();
  }

  const Description& d_;
  std::string exeDir_, systemDir_;
  std::vector<std::string> made_;
};

// Looks for the DLL beside the running executable, so an image copy has to lie in the same
// directory. The caller unloads the module.
bool LoadProxy(const std::string& exeDir, Proxy* proxy) {
  const std::string proxyPath = exeDir + "\\" + kProxyFile;
  proxy->module = win::LoadModule(proxyPath);
  if (!proxy->module) {
    std::fprintf(stderr, "umdmux-sim: cannot load %s\n", proxyPath.c_str());
    return false;
  }
  proxy->openAdapter = reinterpret_cast<PFND3DDDI_OPENADAPTER>(win::Export(proxy->module, "OpenAdapter"));
  proxy->xopOpenAdapter = reinterpret_cast<decltype(proxy->xopOpenAdapter)>(win::Export(proxy->module, "XopOpenAdapter9"));
  proxy->xopQueryAdapters =
      reinterpret_cast<decltype(proxy->xopQueryAdapters)>(win::Export(proxy->module, "XopQueryAdapters9"));
  return true;
}

// A picture that cannot be written is a bad argument: found before anything runs.
bool OpenSvg(const Options& options, std::ofstream* svg) {
  // Without the option the stream stays closed, which Output takes to mean that no picture is
  // wanted.
  if (options.svg.empty()) return true;
  svg->open(options.svg, std::ios::binary);
  if (*svg) return true;
  std::fprintf(stderr, "umdmux-sim: cannot write %s\n", options.svg.c_str());
  return false;
}

// The run written as text or JSON Lines, and as a picture; the exit code.
int Output(const Options& options, const Description& d, const std::string& systemDir, const Timeline& t,
           const Summary& s, std::ofstream* svg) {
  // The exit code follows the failures in the summary. A picture that fails later changes the
  // returned code alone: by then the report has already gone out.
  int code = s.failures.empty() ? kExitYes : kExitNo;
  const std::string wowDir = win::Wow64DiskDirectory();
  RunInfo run;
  run.machineText = MachineLines(d, systemDir, wowDir);
  const std::string loadedFrom = win::Directory(win::ExePath()) + "\\" + kProxyFile;
  const std::string version = win::FileVersion(loadedFrom);
  run.dll = {{"path", loadedFrom},
             {"fileVersion", version.empty() ? nlohmann::json(nullptr) : nlohmann::json(version)},
             {"architecture", sizeof(void*) == 8 ? "x64" : "x86"}};
  run.machine = MachineJson(d, systemDir, wowDir);
  run.exitCode = code;
  const std::string out = options.json ? RenderJsonLines(run, t, s) : RenderText(run.machineText, t, s);
  std::fwrite(out.data(), 1, out.size(), stdout);
  if (svg->is_open()) {
    *svg << RenderSvg("umdmux-sim: " + d.name + " (" + kProxyFile + ")", t, s, Lanes(d), LaneFiles(d, s));
    svg->close();
    // Buffered bytes may be written as late as close, so the stream is tested after it.
    if (!*svg) {
      std::fprintf(stderr, "umdmux-sim: cannot write %s\n", options.svg.c_str());
      code = kExitBadInput;
    }
  }
  return code;
}

// The picture's file open and the machine laid out, or a message and false.
bool LayOut(const Options& options, Layout* layout, std::ofstream* svg) {
  // The picture's file comes first, so a bad path leaves the machine untouched.
  if (!OpenSvg(options, svg)) return false;
  const std::string made = layout->Make();
  if (made.empty()) return true;
  std::fprintf(stderr, "umdmux-sim: %s\n", made.c_str());
  layout->Remove();
  return false;
}

// umdmux touching memory just past what the runtime handed over stops the
// run with the step that did it: an expectation every run has.
bool ReportOverrun(const void* address) { return Active() && Active()->ReportOverrun(address); }

// The order matters: the layout is made before the DLL is loaded, the report is written before
// Tidy, and the module is unloaded before Remove, because Windows does not delete a driver file
// that is still loaded.
int RunHere(const Options& options, const Description& d) {
  win::OnAccessFault(&ReportOverrun, kExitNo);
  const std::string exeDir = win::Directory(win::ExePath());
  const std::string systemDir = win::SystemDirectory();
  Layout layout(d, exeDir, systemDir);
  std::ofstream svg;
  if (!LayOut(options, &layout, &svg)) return kExitBadInput;
  Proxy proxy;
  if (!LoadProxy(exeDir, &proxy)) {
    layout.Remove();
    return kExitBadInput;
  }
  int code = kExitYes;
  {
    // The block ends the simulation's life before the module it calls into is unloaded.
    Simulation sim(d, proxy, systemDir, kDeviceKey);
    sim.Run();
    code = Output(options, d, systemDir, sim.Events(), sim.Result(), &svg);
    sim.Tidy();
  }
  win::UnloadModule(proxy.module);
  for (const std::string& p : layout.Remove()) std::fprintf(stderr, "umdmux-sim: %s\n", p.c_str());
  return code;
}

// One process of several: the machine is laid out already; it runs the
// steps it is told, one a line ("step INDEX", then "finish"), and answers
// each with what crossed, one event a line, closed by a line ".".
int RunServe(const Options& options, const Description& described) {
  // A copy, because process is set to the one this child plays. Processes are numbered from 1, and
  // Main has checked the range.
  Description d = described;
  d.process = d.processes[options.process - 1];
  win::OnAccessFault(&ReportOverrun, kExitNo);
  Proxy proxy;
  if (!LoadProxy(win::Directory(win::ExePath()), &proxy)) return kExitBadInput;
  {
    Simulation sim(d, proxy, win::SystemDirectory(), kDeviceKey, static_cast<int>(options.process));
    // Counts the events already sent, so each answer starts with the first new one.
    std::size_t sent = 0;
    auto send = [&](const std::string& extra) {
      std::string out;
      for (; sent < sim.Events().Events().size(); ++sent) out += EventJson(sim.Events().Events()[sent]).dump() + "\n";
      out += extra + ".\n";
      std::fwrite(out.data(), 1, out.size(), stdout);
      // The parent reads until the closing "." and sends nothing meanwhile; left in the buffer,
      // the answer would stall both sides.
      std::fflush(stdout);
    };
    std::string line;
    while (std::getline(std::cin, line)) {
      // A line ended with CR LF may reach here with its CR, which would spoil the comparison with
      // "finish".
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.compare(0, 5, "step ") == 0) {
        // The index counts from 0. One past the end runs no step but is still answered, so the
        // parent does not wait in vain.
        const std::size_t index = std::strtoul(line.c_str() + 5, nullptr, 10);
        if (index < d.steps.size()) sim.RunStepAt(index);
        send("");
      } else if (line == "finish") {
        sim.Finish();
        // The events Finish added go out first, then the summary as one JSON line, then the ".".
        send(SummaryJson(sim.Result(), true).dump() + "\n");
        break;
      }
    }
    sim.Tidy();
  }
  win::UnloadModule(proxy.module);
  // Failures do not show in this code; the parent judges them from the summaries.
  return kExitYes;
}

// Several processes in one machine: each runs as an image of its own, its
// steps in the description's order, and the kernel companion hears them all.
int RunProcesses(const std::vector<std::string>& args, const Options& options, const Description& d) {
  const std::string exeDir = win::Directory(win::ExePath());
  const std::string systemDir = win::SystemDirectory();
  // The parent owns the layout for all children and loads no umdmux DLL itself.
  Layout layout(d, exeDir, systemDir);
  std::ofstream svg;
  if (!LayOut(options, &layout, &svg)) return kExitBadInput;
  int code = kExitBadInput;
  std::vector<std::string> images;
  std::vector<std::unique_ptr<win::Child>> children;
  bool started = true;
  for (std::size_t k = 0; started && k < d.processes.size(); ++k) {
    // Noted before the copy is made, so that a partly written image is deleted at the end too.
    images.push_back(exeDir + "\\" + d.processes[k].image);
    children.push_back(std::make_unique<win::Child>());
    std::vector<std::string> again = args;
    // The child gets the parent's arguments too, and so the same description; --serve with its
    // number makes Main choose RunServe.
    for (const char* a : {"--as-image", "--serve", "--process"}) again.push_back(a);
    again.push_back(std::to_string(k + 1));
    started = win::CopyImage(images.back(), d.processes[k].version) && children.back()->Start(images.back(), again);
    if (!started) std::fprintf(stderr, "umdmux-sim: cannot start %s\n", images.back().c_str());
  }
  if (started) {
    Timeline merged;
    Summary summary;
    // Where each child's events landed in the merged timeline, since a child's summary refers to
    // its own numbering. If child 0 sends three events and child 1 then two, eventAt[1] is {3, 4}:
    // child 1's event 0 is number 3 of the whole.
    std::vector<std::vector<std::size_t>> eventAt(children.size());
    // Sends one command and reads up to the closing ".". As the next command waits for that, the
    // merged events keep the order of the steps. False means a failed write, an early end or a
    // line that is not JSON.
    auto exchange = [&](std::size_t k, const std::string& command, Summary* s) {
      if (!children[k]->WriteLine(command)) return false;
      std::string line;
      while (children[k]->ReadLine(&line)) {
        if (line == ".") return true;
        const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_discarded()) return false;
        if (j.value("type", "") == "summary") {
          if (s) *s = SummaryFromJson(j);
          continue;
        }
        // The size before Append is the index the event is about to get.
        eventAt[k].push_back(merged.Events().size());
        merged.Append(EventFromJson(j));
      }
      return false;
    };
    bool ok = true;
    for (std::size_t i = 0; ok && i < d.steps.size(); ++i)
      ok = exchange(d.steps[i].process - 1, "step " + std::to_string(i), nullptr);
    for (std::size_t k = 0; ok && k < children.size(); ++k) {
      Summary s;
      ok = exchange(k, "finish", &s);
      // Merge needs the finished eventAt[k], so it follows the exchange that brings the child's
      // last events.
      summary.Merge(s, eventAt[k]);
    }
    // Waiting comes before the images are deleted, since Windows refuses to delete the file of a
    // running program.
    for (auto& c : children) c->Wait();
    if (ok)
      code = Output(options, d, systemDir, merged, summary, &svg);
    else
      std::fprintf(stderr, "umdmux-sim: a process of the run stopped answering\n");
  }
  children.clear();
  for (const std::string& image : images) win::RemoveFile(image);
  for (const std::string& p : layout.Remove()) std::fprintf(stderr, "umdmux-sim: %s\n", p.c_str());
  return code;
}

// The order of the tests decides the role. A child of RunProcesses carries both --as-image and
// --serve, so --serve is looked at first; a copy started for a single process has --as-image added
// alone and runs in place. With neither, several processes go to RunProcesses and a single one is
// handled below.
int Main(const std::vector<std::string>& args) {
  Options options;
  Description d;
  int refused = kExitYes;
  if (!PrepareRun(args, &options, &d, &refused)) return refused;
  if (options.serve && options.process >= 1 && options.process <= d.processes.size()) return RunServe(options, d);
  if (options.asImage) return RunHere(options, d);
  if (d.processes.size() > 1) return RunProcesses(args, options, d);
  // umdmux learns the process from its image: run again as a copy of this
  // program under the described name and version.
  const std::string image = win::Directory(win::ExePath()) + "\\" + d.process.image;
  // The program already bears the described name, and copying it over itself while it runs would
  // fail, so it runs the description directly.
  if (win::Lower(image) == win::Lower(win::ExePath())) return RunHere(options, d);
  if (!win::CopyImage(image, d.process.version)) {
    std::fprintf(stderr, "umdmux-sim: cannot make the image %s\n", image.c_str());
    win::RemoveFile(image);
    return kExitBadInput;
  }
  std::vector<std::string> again = args;
  again.push_back("--as-image");
  const int code = win::RunAndWait(image, again);
  win::RemoveFile(image);
  // A negative code means the copy did not start; any other is the copy's own exit code and is
  // passed on.
  if (code < 0) {
    std::fprintf(stderr, "umdmux-sim: cannot start %s\n", image.c_str());
    return kExitBadInput;
  }
  return code;
}

}  // namespace
}  // namespace sim
}  // namespace umdmux

int main(int argc, char** argv) {
  // The program's own name is left out, since the arguments are handed on to copies that have
  // names of their own.
  std::vector<std::string> args(argv + 1, argv + argc);
  return umdmux::sim::Main(args);
}
