// What a run saw, in order: every crossing between the runtime, umdmux, the
// GPUs' drivers and the kernel companion, with its decoded data and its
// result; the simulator's own explanations and warnings; each step's
// expectations. Kept whole until the run ends, then written as text, JSON
// Lines or SVG.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/decode.h"

namespace umdmux {
namespace sim {

// The version of the JSON Lines records; raised when a record changes shape.
constexpr int kJsonFormat = 2;

enum class EventType { kStep, kCall, kReturn, kWhy, kExpect, kNote, kWarning, kNotRun };

// What a crossing answered: an HRESULT or a service's small code, or
// nothing for a call that returns nothing; and the handles it gave out.
struct Result {
  std::optional<std::uint32_t> code;
  std::string name;  // "S_OK", "E_FAIL", "0x887A0002", a service's "0", or "done"
  std::vector<std::pair<std::string, std::string>> outputs;  // "hAdapter", "adapter#1"

  std::string Text() const;
};

struct Event {
  EventType type = EventType::kCall;
  int step = 0;    // 1-based; 0 before the first step
  int depth = 0;   // nesting of the crossing
  int thread = 1;   // the runtime's thread that made the step's call
  int process = 1;  // the process, of several, that made it
  std::string from, to;  // lanes: "runtime", "umdmux", "gpu0".., "kernel"
  std::string text;      // a call as "pfnCreateResource(device#1, primary)"; a step's name; an explanation
  std::optional<Result> result;  // of a call without nested crossings, or of a return
  std::string kind;              // message kind of a kernel-bound message
  std::vector<std::uint8_t> bytes;  // the kernel-bound message, as sent
  std::vector<DecodedField> fields;
  std::vector<std::string> problems;
  // A step: its line. Steps not run: the first and last step and their lines.
  int line = 0, lastStep = 0, lastLine = 0;
  // An expectation: what it checks, what was expected and what came.
  bool ok = true;
  std::string what;
  nlohmann::json expected, actual;
};

struct HoldInterval {
  std::string process;  // the image whose adapter holds
  int fromStep = 0;
  std::optional<int> toStep;  // none: still held at the end
  std::size_t fromEvent = 0, toEvent = 0;
};

// One row per GPU: the driver umdmux named for it and why, and where the
// file was loaded from.
struct DriverRow {
  std::uint32_t gpu = 0;
  std::string process;  // the image that loaded it
  std::string file;  // as umdmux named it; empty: no name
  std::string path;  // loaded from; empty: not loaded
  std::string why;
};

struct AdapterRow {
  std::string process;
  std::string adapter;
  std::uint32_t gpu = 0;
  std::string through;  // "OpenAdapter" or "XopOpenAdapter9"
  std::string driver;
  std::uint32_t driverVersion = 0;
  std::optional<int> closedInStep;
};

// One row per device the runtime created: how many device functions its
// table came to hold, and the level whose table bounds them.
struct DeviceRow {
  std::string process;
  std::string device;
  std::string adapter;
  std::uint32_t published = 0;
  std::uint32_t level = 0;           // the narrower of the runtime's Version and the DriverVersion it was told
  std::uint32_t levelEntries = 0;    // that level's device functions
  std::uint32_t runtimeEntries = 0;  // the runtime's own table
  std::optional<int> destroyedInStep;
};

struct Summary {
  std::vector<DriverRow> drivers;
  std::vector<AdapterRow> adapters;
  std::vector<DeviceRow> devices;
  std::vector<HoldInterval> holds;
  std::vector<std::pair<std::string, int>> messages;  // by kind
  std::vector<std::string> leftBehind;
  std::vector<std::string> failures;  // expectations that did not hold
  std::vector<std::string> warnings;  // what may surprise although nothing failed
  std::vector<std::string> processes;  // the images, when more than one ran

  // Another process's summary, its hold intervals' events moved to where
  // its events stand in the merged timeline.
  void Merge(const Summary& other, const std::vector<std::size_t>& eventAt);
};

// What the JSON Lines add around the timeline: the first record (the DLL
// that ran), the machine record, and the exit code of the last.
struct RunInfo {
  std::vector<std::string> machineText;
  nlohmann::json dll;      // path, fileVersion, architecture
  nlohmann::json machine;  // the description, structured
  int exitCode = 0;
};

class Timeline {
 public:
  // A crossing; returns its position, for Return().
  std::size_t Call(const std::string& from, const std::string& to, const std::string& text);
  // The result of a crossing; a separate return line when others nested in it.
  void Return(std::size_t call, const Result& result);
  void Message(std::size_t call, const Decoded& decoded, const std::vector<std::uint8_t>& bytes);
  void Step(int step, const std::string& name, int line, int thread);
  void Why(const std::string& text);
  void Note(const std::string& text);
  void Warning(const std::string& text);
  void Expectation(const std::string& what, const nlohmann::json& expected, const nlohmann::json& actual, bool ok,
                   const std::string& text);
  // Steps that could not run, for one reason, as one record.
  void NotRun(int first, int firstLine, int last, int lastLine, const std::string& reason);
  // Takes back every event from `size` on: a step that could not run.
  void Truncate(std::size_t size);
  // Events of another process's timeline, in the order they happened.
  void Append(const Event& e) { events_.push_back(e); }
  void SetProcess(int process, const std::string& image) {
    process_ = process;
    image_ = image;
  }
  // A driver's lane is known only once its adapter-information query has
  // told it its GPU: every crossing so far under the placeholder moves.
  void RenameLane(const std::string& placeholder, const std::string& lane);

  const std::vector<Event>& Events() const { return events_; }
  Event& At(std::size_t i) { return events_[i]; }
  int CurrentStep() const { return step_; }

 private:
  Event& Add(EventType type);

  std::vector<Event> events_;
  int step_ = 0;
  int thread_ = 1;
  int depth_ = 0;
  int process_ = 1;
  std::string image_;  // of the process, when more than one runs
};

// An event and a summary as one process of several hands them to the
// program that merges them: the JSON Lines records, and their inverse.
nlohmann::ordered_json EventJson(const Event& e);
Event EventFromJson(const nlohmann::json& j);
nlohmann::json SummaryJson(const Summary& s, bool withEvents);
Summary SummaryFromJson(const nlohmann::json& j);

std::string RenderText(const std::vector<std::string>& header, const Timeline& t, const Summary& s);
// One JSON object a line: "start", "machine", the events, "summary", "end".
std::string RenderJsonLines(const RunInfo& run, const Timeline& t, const Summary& s);
std::string RenderSvg(const std::string& title, const Timeline& t, const Summary& s, const std::vector<std::string>& lanes,
                      const std::vector<std::string>& laneFiles);

}  // namespace sim
}  // namespace umdmux
