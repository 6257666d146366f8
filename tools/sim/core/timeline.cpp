/*
 * Records a simulated run as one flat, ordered list of events and turns that list, with its
 * summary, into plain text, JSON lines or an SVG sequence diagram. Every new event is stamped with
 * the current step, thread, depth and process, so Step has to come before the events that belong
 * to it, and Call and Return have to be paired for the nesting to come out right. Positions in the
 * list serve as handles: Call hands one out, Message and Return take it back, and hold intervals
 * point at events the same way. The JSON readers rebuild events and summaries from the keys the
 * writers use, so both sides have to change together.
 */
#include "core/timeline.h"

#include <algorithm>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "core/hex.h"
#include "core/levels.h"

namespace umdmux {
namespace sim {

// The numeric code is left out. A result named "ok" with the output pair "handle", "0x1" reads
// "ok, handle 0x1".
std::string Result::Text() const {
  std::string text = name;
  for (const auto& o : outputs) text += ", " + o.first + " " + o.second;
  return text;
}

// Finish with the returned reference before the next Add, because growing the list may move the
// events.
Event& Timeline::Add(EventType type) {
  events_.emplace_back();
  Event& e = events_.back();
  e.type = type;
  e.step = step_;
  e.thread = thread_;
  e.depth = depth_;
  e.process = process_;
  return e;
}

// The call event is stamped before the depth goes up, so the call keeps its caller's level and
// everything recorded until Return sits one level deeper. The result is an index and not a
// reference because it has to outlive later additions to the list.
std::size_t Timeline::Call(const std::string& from, const std::string& to, const std::string& text) {
  Event& e = Add(EventType::kCall);
  ++depth_;
  e.from = from;
  e.to = to;
  e.text = text;
  return events_.size() - 1;
}

// Closes a call in one of two ways. If the call is still the newest event, nothing happened inside
// it, and the result is stored on the call itself, giving a single line. Otherwise a separate
// return event is added after the nested events. Each Call needs one Return, or the depth drifts
// for everything that follows.
void Timeline::Return(std::size_t call, const Result& result) {
  --depth_;
  if (call + 1 == events_.size()) {
    events_[call].result = result;
    return;
  }
  // A copy, since the Add below may move the list and leave a reference to the old event dangling.
  const Event callEvent = events_[call];
  Event& e = Add(EventType::kReturn);
  e.depth = callEvent.depth;
  // The ends are swapped, because a return runs from the callee back to the caller.
  e.from = callEvent.to;
  e.to = callEvent.from;
  // Keeps the function name alone: "Open(1, 2)" becomes "Open". Without a parenthesis find gives
  // npos, and substr then keeps the whole text.
  e.text = callEvent.text.substr(0, callEvent.text.find('('));
  e.result = result;
}

// Fills in a call that is already recorded and adds no event, so Return can still fold the result
// into that call. A kind that is not empty is what later marks the event as kernel-bound in the
// JSON and the diagram.
void Timeline::Message(std::size_t call, const Decoded& decoded, const std::vector<std::uint8_t>& bytes) {
  Event& e = events_[call];
  e.kind = decoded.kind;
  e.bytes = bytes;
  e.fields = decoded.fields;
  e.problems = decoded.problems;
}

// Rewrites only events recorded so far, and only where the whole lane name matches. Events added
// afterwards under the placeholder keep it.
void Timeline::RenameLane(const std::string& placeholder, const std::string& lane) {
  for (Event& e : events_) {
    if (e.from == placeholder) e.from = lane;
    if (e.to == placeholder) e.to = lane;
  }
}

// Step and thread are set first so that the step event carries the new values too. The depth is
// left as it is, so calls of the previous step should have returned by now. The current image name
// travels in the field "what", and the renderers leave it out when it is empty.
void Timeline::Step(int step, const std::string& name, int line, int thread) {
  step_ = step;
  thread_ = thread;
  Event& e = Add(EventType::kStep);
  e.text = name;
  e.line = line;
  e.what = image_;
}

void Timeline::Why(const std::string& text) { Add(EventType::kWhy).text = text; }
void Timeline::Note(const std::string& text) { Add(EventType::kNote).text = text; }
void Timeline::Warning(const std::string& text) { Add(EventType::kWarning).text = text; }

void Timeline::Expectation(const std::string& what, const nlohmann::json& expected, const nlohmann::json& actual,
                           bool ok, const std::string& text) {
  Event& e = Add(EventType::kExpect);
  // An expectation judges the step as a whole, so it is kept out of any call nesting.
  e.depth = 0;
  e.what = what;
  e.expected = expected;
  e.actual = actual;
  e.ok = ok;
  e.text = text;
}

// One event stands for a whole range of skipped steps. The current step is the first one while the
// event is stamped and the last one afterwards: for steps 3 to 5 the event says step 3 with
// lastStep 5, and whatever is recorded next belongs to step 5.
void Timeline::NotRun(int first, int firstLine, int last, int lastLine, const std::string& reason) {
  step_ = first;
  Event& e = Add(EventType::kNotRun);
  e.depth = 0;
  e.line = firstLine;
  e.lastStep = last;
  e.lastLine = lastLine;
  e.text = reason;
  step_ = last;
}

// Cuts the list back to its first size events. Size must not exceed the present count, since
// resize would then append blank events. The depth restarts at 0 because the dropped calls will
// not return; the cut therefore belongs where no kept call is open, as a later Return for one
// would take the depth to -1.
void Timeline::Truncate(std::size_t size) {
  events_.resize(size);
  depth_ = 0;
}

namespace {

// Text that already fills the column still gets one space, so the next column never touches it.
std::string Pad(const std::string& s, std::size_t width) {
  return s.size() >= width ? s + " " : s + std::string(width - s.size(), ' ');
}

}  // namespace

namespace {

std::string StepsText(const Event& e) {
  if (e.lastStep == e.step) return "step " + std::to_string(e.step) + " (line " + std::to_string(e.line) + ")";
  return "steps " + std::to_string(e.step) + " to " + std::to_string(e.lastStep) + " (lines " + std::to_string(e.line) +
         " to " + std::to_string(e.lastLine) + ")";
}

}  // namespace

// Writes the header, then the events in recorded order, then the summary sections. A section with
// nothing in it says so, except the warnings, which are left out altogether.
std::string RenderText(const std::vector<std::string>& header, const Timeline& t, const Summary& s) {
  std::string out;
  for (const std::string& h : header) out += h + "\n";
  for (const Event& e : t.Events()) {
    // Two spaces plus two per level, so an event at depth 2 starts after six. Depth must not be
    // negative here.
    const std::string indent(2 + 2 * e.depth, ' ');
    switch (e.type) {
      case EventType::kStep:
        out += "\nstep " + std::to_string(e.step) + ": " + e.text + " (line " + std::to_string(e.line) +
               (e.what.empty() ? "" : ", " + e.what) + (e.thread != 1 ? ", thread " + std::to_string(e.thread) : "") +
               ")\n";
        break;
      case EventType::kCall:
        // The result appears on this line only if Return folded it into the call; otherwise it
        // comes on a later return line.
        out += indent + Pad(e.from + " -> " + e.to, 20) + e.text + (e.result ? " = " + e.result->Text() : "") + "\n";
        // Detail lines start past the lane column, which is 20 wide, and two further in.
        for (const DecodedField& f : e.fields) out += indent + std::string(22, ' ') + f.name + ": " + f.text + "\n";
        for (const std::string& p : e.problems) out += indent + std::string(22, ' ') + "MALFORMED: " + p + "\n";
        break;
      case EventType::kReturn:
        // The caller, which is the event's "to", stays on the left so that the line matches its
        // call with the arrow reversed. A return event must carry a result, as Return gives it
        // one.
        out += indent + Pad(e.to + " <- " + e.from, 20) + e.text + " = " + e.result->Text() + "\n";
        break;
      case EventType::kWhy:
        out += indent + "why (simulator): " + e.text + "\n";
        break;
      case EventType::kNote:
        out += indent + "note: " + e.text + "\n";
        break;
      case EventType::kWarning:
        out += indent + "WARNING: " + e.text + "\n";
        break;
      case EventType::kExpect:
        out += std::string(e.ok ? "  expected: " : "  EXPECTATION FAILED: ") + e.text + "\n";
        break;
      case EventType::kNotRun:
        out += "\n" + StepsText(e) + ": not run: " + e.text + "\n";
        break;
    }
  }
  out += "\nsummary\n";
  out += "  drivers loaded:\n";
  // Process names are added to the rows only when there is more than one process to tell apart.
  const bool several = s.processes.size() > 1;
  auto of = [several](const std::string& process) { return several ? " (" + process + ")" : std::string(); };
  for (const DriverRow& d : s.drivers)
    out += "    GPU " + std::to_string(d.gpu) + of(d.process) + ": " + (d.file.empty() ? "no driver name" : d.file) +
           (d.path.empty() ? ", not loaded" : " from " + d.path) + ": " + d.why + "\n";
  if (s.drivers.empty()) out += "    none\n";
  out += "  adapters opened:\n";
  for (const AdapterRow& a : s.adapters) {
    out += "    " + a.adapter + of(a.process) + ": GPU " + std::to_string(a.gpu) + " through " + a.through + ", driver " + a.driver +
           ", DriverVersion " + HexNumber(a.driverVersion) +
           (a.closedInStep ? ", closed in step " + std::to_string(*a.closedInStep) : ", never closed") + "\n";
  }
  if (s.adapters.empty()) out += "    none\n";
  out += "  devices created:\n";
  for (const DeviceRow& d : s.devices)
    out += "    " + d.device + of(d.process) + " (" + d.adapter + "): " + std::to_string(d.published) +
           " device functions published, of the " + std::to_string(d.levelEntries) + " at " + VersionText(d.level) +
           ", in a runtime table of " + std::to_string(d.runtimeEntries) +
           (d.destroyedInStep ? "; destroyed in step " + std::to_string(*d.destroyedInStep) : "; never destroyed") + "\n";
  if (s.devices.empty()) out += "    none\n";
  out += "  GPU held:\n";
  for (const HoldInterval& h : s.holds)
    out += "    " + (several ? h.process + ": " : std::string()) + "from step " + std::to_string(h.fromStep) +
           (h.toStep ? " to step " + std::to_string(*h.toStep) : " to the end (never released)") + "\n";
  if (s.holds.empty()) out += "    never\n";
  out += "  kernel-bound messages:";
  for (const auto& m : s.messages) out += " " + m.first + " " + std::to_string(m.second) + ";";
  if (s.messages.empty()) out += " none";
  out += "\n  left behind:";
  for (const std::string& l : s.leftBehind) out += "\n    " + l;
  if (s.leftBehind.empty()) out += " nothing";
  out += "\n";
  if (!s.warnings.empty()) {
    out += "  warnings:\n";
    for (const std::string& w : s.warnings) out += "    " + w + "\n";
  }
  // Warnings are mentioned in the result line but do not decide it; only failures do.
  const std::string warned =
      s.warnings.empty() ? "" : ", with " + std::to_string(s.warnings.size()) + " warning(s)";
  if (s.failures.empty()) {
    out += "result: every expectation held" + warned + "\n";
  } else {
    out += "result: " + std::to_string(s.failures.size()) + " expectation(s) did not hold" + warned + ":\n";
    for (const std::string& f : s.failures) out += "  " + f + "\n";
  }
  return out;
}

namespace {

using nlohmann::json;
using ordered = nlohmann::ordered_json;

ordered ResultJson(const Result& r) {
  ordered j;
  // A result without a numeric code is written as null rather than dropped, because EventFromJson
  // requires the key.
  j["code"] = r.code ? json(*r.code) : json(nullptr);
  j["name"] = r.name;
  return j;
}

ordered OutputsJson(const Result& r) {
  // Created as an object so that a result without outputs writes {} and not null. Outputs are
  // keyed by name, so of two with the same name the later one remains.
  ordered o = ordered::object();
  for (const auto& p : r.outputs) o[p.first] = p.second;
  return o;
}

// Indexed by the numeric value of EventType: EventJson looks a name up by it and EventFromJson
// casts the position back. A new or moved enumerator needs its name at the matching place.
constexpr const char* kTypes[] = {"step", "call", "return", "why", "expect", "note", "warning", "not-run"};

// Maybe writes an empty string as null, and Unmaybe reads null back as an empty string, so an
// absent file or path survives the round trip.
json Maybe(const std::string& s) { return s.empty() ? json(nullptr) : json(s); }
std::string Unmaybe(const json& j) { return j.is_string() ? j.get<std::string>() : std::string(); }

}  // namespace

// The first five keys are common to all events; the rest depend on the type, and the same field
// may go under another key, as text does under "do", "reason" or "text". The ordered JSON type
// keeps the keys in the order they are set here.
ordered EventJson(const Event& e) {
  ordered j;
  j["type"] = kTypes[static_cast<int>(e.type)];
  j["step"] = e.step;
  j["thread"] = e.thread;
  j["process"] = e.process;
  j["depth"] = e.depth;
  switch (e.type) {
    case EventType::kStep:
      j["do"] = e.text;
      j["line"] = e.line;
      if (!e.what.empty()) j["image"] = e.what;
      break;
    case EventType::kCall:
    case EventType::kReturn:
      j["from"] = e.from;
      j["to"] = e.to;
      // Both calls and returns give the bare function name. Only a call has the full text with its
      // arguments, since Return has already cut it down.
      j["function"] = e.text.substr(0, e.text.find('('));
      if (e.type == EventType::kCall) j["call"] = e.text;
      if (e.result) {
        j["result"] = ResultJson(*e.result);
        j["outputs"] = OutputsJson(*e.result);
      }
      if (!e.kind.empty()) j["kind"] = e.kind;
      // A kernel-bound message of zero bytes still gets its key, because the kind alone is enough.
      if (!e.bytes.empty() || !e.kind.empty()) j["bytes"] = ToHex(e.bytes.data(), e.bytes.size());
      if (!e.fields.empty()) {
        ordered fields = ordered::object();
        for (const DecodedField& f : e.fields) {
          ordered field;
          field["value"] = f.value;
          field["text"] = f.text;
          if (!f.names.empty()) field["names"] = f.names;
          fields[f.name] = field;
        }
        j["fields"] = fields;
      }
      if (!e.problems.empty()) j["malformed"] = e.problems;
      break;
    case EventType::kExpect:
      j["ok"] = e.ok;
      j["what"] = e.what;
      j["expected"] = e.expected;
      j["actual"] = e.actual;
      j["text"] = e.text;
      break;
    case EventType::kNotRun:
      j["toStep"] = e.lastStep;
      j["fromLine"] = e.line;
      j["toLine"] = e.lastLine;
      j["reason"] = e.text;
      break;
    default:
      j["text"] = e.text;
      break;
  }
  return j;
}

// The inverse of EventJson. Keys that are always written are read with at, which throws if one is
// missing; keys that EventJson omits when empty are read with a default.
Event EventFromJson(const json& j) {
  Event e;
  const std::string type = j.at("type");
  for (int t = 0; t < static_cast<int>(sizeof kTypes / sizeof kTypes[0]); ++t)
    if (type == kTypes[t]) e.type = static_cast<EventType>(t);
  e.step = j.at("step");
  e.thread = j.at("thread");
  e.process = j.at("process");
  e.depth = j.at("depth");
  switch (e.type) {
    case EventType::kStep:
      e.text = j.at("do");
      e.line = j.at("line");
      e.what = j.value("image", "");
      break;
    case EventType::kCall:
    case EventType::kReturn:
      e.from = j.at("from");
      e.to = j.at("to");
      e.text = e.type == EventType::kCall ? j.at("call") : j.at("function");
      if (j.contains("result")) {
        Result r;
        if (!j.at("result").at("code").is_null()) r.code = j.at("result").at("code").get<std::uint32_t>();
        r.name = j.at("result").at("name");
        // Plain json keeps object keys sorted, so outputs come back in name order and not in the
        // order they were recorded. The same goes for the decoded fields below.
        for (const auto& o : j.at("outputs").items()) r.outputs.push_back({o.key(), o.value().get<std::string>()});
        e.result = r;
      }
      e.kind = j.value("kind", "");
      if (j.contains("bytes")) ParseHex(j.at("bytes").get<std::string>(), &e.bytes);
      if (j.contains("fields"))
        for (const auto& f : j.at("fields").items())
          e.fields.push_back({f.key(), f.value().at("text"), f.value().at("value"),
                              f.value().value("names", std::vector<std::string>())});
      e.problems = j.value("malformed", std::vector<std::string>());
      break;
    case EventType::kExpect:
      e.ok = j.at("ok");
      e.what = j.at("what");
      e.expected = j.at("expected");
      e.actual = j.at("actual");
      e.text = j.at("text");
      break;
    case EventType::kNotRun:
      e.lastStep = j.at("toStep");
      e.line = j.at("fromLine");
      e.lastLine = j.at("toLine");
      e.text = j.at("reason");
      break;
    default:
      e.text = j.at("text");
      break;
  }
  return e;
}

// With withEvents the hold intervals also carry their event indexes, which RenderSvg needs to
// place them. Optional steps become null where the adapter was never closed, the device never
// destroyed or the GPU never released.
json SummaryJson(const Summary& s, bool withEvents) {
  json drivers = json::array();
  for (const DriverRow& d : s.drivers)
    drivers.push_back({{"gpu", d.gpu}, {"process", d.process}, {"file", Maybe(d.file)}, {"path", Maybe(d.path)},
                       {"why", d.why}});
  json adapters = json::array();
  for (const AdapterRow& a : s.adapters)
    adapters.push_back({{"adapter", a.adapter},
                        {"process", a.process},
                        {"gpu", a.gpu},
                        {"through", a.through},
                        {"driver", a.driver},
                        {"driverVersion", a.driverVersion},
                        {"closedInStep", a.closedInStep ? json(*a.closedInStep) : json(nullptr)}});
  json devices = json::array();
  for (const DeviceRow& d : s.devices)
    devices.push_back({{"device", d.device},
                       {"process", d.process},
                       {"adapter", d.adapter},
                       {"published", d.published},
                       {"level", d.level},
                       {"levelEntries", d.levelEntries},
                       {"runtimeEntries", d.runtimeEntries},
                       {"destroyedInStep", d.destroyedInStep ? json(*d.destroyedInStep) : json(nullptr)}});
  json holds = json::array();
  for (const HoldInterval& h : s.holds) {
    json hold = {{"process", h.process}, {"fromStep", h.fromStep}, {"toStep", h.toStep ? json(*h.toStep) : json(nullptr)}};
    if (withEvents) {
      hold["fromEvent"] = h.fromEvent;
      hold["toEvent"] = h.toEvent;
    }
    holds.push_back(hold);
  }
  json messages = json::object();
  for (const auto& m : s.messages) messages[m.first] = m.second;
  return {{"type", "summary"},         {"drivers", drivers},   {"adapters", adapters},
          {"devices", devices},         {"holds", holds},       {"messages", messages},
          {"leftBehind", s.leftBehind}, {"failures", s.failures}, {"warnings", s.warnings},
          {"processes", s.processes}};
}

// The inverse of SummaryJson. Rows are filled by position, so the values follow the member order
// of each struct and not the order of the keys in SummaryJson; a change to a struct's members has
// to be repeated here.
Summary SummaryFromJson(const json& j) {
  Summary s;
  for (const json& d : j.at("drivers"))
    s.drivers.push_back({d.at("gpu"), d.at("process"), Unmaybe(d.at("file")), Unmaybe(d.at("path")), d.at("why")});
  for (const json& a : j.at("adapters")) {
    AdapterRow row{a.at("process"), a.at("adapter"), a.at("gpu"), a.at("through"), a.at("driver"), a.at("driverVersion"),
                   std::nullopt};
    if (!a.at("closedInStep").is_null()) row.closedInStep = a.at("closedInStep").get<int>();
    s.adapters.push_back(row);
  }
  for (const json& d : j.at("devices")) {
    DeviceRow row{d.at("process"), d.at("device"),      d.at("adapter"),        d.at("published"),
                  d.at("level"),   d.at("levelEntries"), d.at("runtimeEntries"), std::nullopt};
    if (!d.at("destroyedInStep").is_null()) row.destroyedInStep = d.at("destroyedInStep").get<int>();
    s.devices.push_back(row);
  }
  for (const json& h : j.at("holds")) {
    HoldInterval hold;
    hold.process = h.at("process");
    hold.fromStep = h.at("fromStep");
    if (!h.at("toStep").is_null()) hold.toStep = h.at("toStep").get<int>();
    // A summary written without event indexes reads as 0 for both ends, so its holds cannot be
    // placed in a diagram.
    hold.fromEvent = h.value("fromEvent", std::size_t{0});
    hold.toEvent = h.value("toEvent", std::size_t{0});
    s.holds.push_back(hold);
  }
  for (const auto& m : j.at("messages").items()) s.messages.push_back({m.key(), m.value().get<int>()});
  s.leftBehind = j.at("leftBehind").get<std::vector<std::string>>();
  s.failures = j.at("failures").get<std::vector<std::string>>();
  s.warnings = j.at("warnings").get<std::vector<std::string>>();
  s.processes = j.at("processes").get<std::vector<std::string>>();
  return s;
}

// Appends another run's summary to this one. eventAt maps the other run's event indexes to those
// in the combined list: with eventAt {0, 3, 4}, a hold from event 1 to event 2 becomes one from 3
// to 4. An index beyond the map becomes 0.
void Summary::Merge(const Summary& other, const std::vector<std::size_t>& eventAt) {
  auto at = [&eventAt](std::size_t i) { return i < eventAt.size() ? eventAt[i] : 0; };
  drivers.insert(drivers.end(), other.drivers.begin(), other.drivers.end());
  adapters.insert(adapters.end(), other.adapters.begin(), other.adapters.end());
  devices.insert(devices.end(), other.devices.begin(), other.devices.end());
  // Taken by value because the indexes are changed on the way in and other has to stay as it is.
  for (HoldInterval h : other.holds) {
    h.fromEvent = at(h.fromEvent);
    h.toEvent = at(h.toEvent);
    holds.push_back(h);
  }
  for (const auto& m : other.messages) {
    // Counts of the same message are added together, so 2 and 1 give one entry of 3. A message not
    // seen before goes to the end, which keeps the existing order.
    auto it = std::find_if(messages.begin(), messages.end(), [&m](const auto& n) { return n.first == m.first; });
    if (it == messages.end()) messages.push_back(m);
    else it->second += m.second;
  }
  leftBehind.insert(leftBehind.end(), other.leftBehind.begin(), other.leftBehind.end());
  failures.insert(failures.end(), other.failures.begin(), other.failures.end());
  warnings.insert(warnings.end(), other.warnings.begin(), other.warnings.end());
  processes.insert(processes.end(), other.processes.begin(), other.processes.end());
}

// One JSON object per line: start, machine, the events, summary, end. A dump without indentation
// puts no line break inside an object and escapes those within strings, so a reader can split on
// newlines.
std::string RenderJsonLines(const RunInfo& run, const Timeline& t, const Summary& s) {
  std::string out;
  out += json{{"type", "start"}, {"format", kJsonFormat}, {"dll", run.dll}}.dump() + "\n";
  // Copied so that the two added keys do not end up in the caller's RunInfo.
  json machine = run.machine;
  machine["type"] = "machine";
  machine["text"] = run.machineText;
  out += machine.dump() + "\n";
  for (const Event& e : t.Events()) out += EventJson(e).dump() + "\n";
  out += SummaryJson(s, false).dump() + "\n";
  // Here "ok" depends on failures alone, while the exit code is passed through as the caller set
  // it.
  out += json{{"type", "end"},
              {"ok", s.failures.empty()},
              {"failures", s.failures.size()},
              {"warnings", s.warnings.size()},
              {"exitCode", run.exitCode}}
             .dump() +
         "\n";
  return out;
}

namespace {

// Works character by character, so the ampersand of an inserted entity is not escaped a second
// time.
std::string Escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '&') out += "&amp;";
    else if (c == '"') out += "&quot;";
    else out += c;
  }
  return out;
}

}  // namespace

// Draws lanes as columns and events as rows. A first pass gives each event its row, which fixes
// the height and lets holds be placed; then the hold bands are drawn, then the lifelines, then the
// arrows and texts, because in SVG later elements cover earlier ones. laneFiles runs parallel to
// lanes and may be shorter.
std::string RenderSvg(const std::string& title, const Timeline& t, const Summary& s, const std::vector<std::string>& lanes,
                      const std::vector<std::string>& laneFiles) {
  // Text widths are reckoned at 7 per character, which leaves a label (230 - 12) / 7 = 31
  // characters.
  constexpr int kLaneWidth = 230, kRow = 22, kTop = 96, kLeft = 20, kCharWidth = 7;
  // A label stays between its arrow's first lifeline and the next one.
  constexpr std::size_t kLabelChars = (kLaneWidth - 12) / kCharWidth;
  // Gives the middle of a lane's column: 20 + 115 = 135 for the first, 365 for the second. A name
  // not among the lanes falls back to the first column.
  auto laneX = [&](const std::string& lane) {
    for (std::size_t i = 0; i < lanes.size(); ++i)
      if (lanes[i] == lane) return kLeft + kLaneWidth / 2 + static_cast<int>(i) * kLaneWidth;
    return kLeft + kLaneWidth / 2;
  };
  // Notes and expectations that held get no row in the diagram.
  auto shown = [](const Event& e) {
    return e.type == EventType::kStep || e.type == EventType::kCall || e.type == EventType::kReturn ||
           e.type == EventType::kWhy || e.type == EventType::kWarning || e.type == EventType::kNotRun ||
           (e.type == EventType::kExpect && !e.ok);
  };
  // The dots count towards the limit: at 31 characters, longer text keeps its first 28. The limit
  // must be at least 3, since the subtraction is unsigned.
  auto fit = [](const std::string& text, std::size_t chars) {
    return text.size() > chars ? text.substr(0, chars - 3) + "..." : text;
  };
  auto n = [](int v) { return std::to_string(v); };
  // Hidden events get a row number too, that of the next shown event, so a hold that begins or
  // ends at one still has a place. Steps and not-run ranges take two rows: step, call, note, call
  // get rows 0, 2, 3 and 3, four rows in total.
  std::vector<int> rowOf(t.Events().size(), 0);
  int rows = 0;
  for (std::size_t i = 0; i < t.Events().size(); ++i) {
    rowOf[i] = rows;
    const Event& e = t.Events()[i];
    if (shown(e)) rows += e.type == EventType::kStep || e.type == EventType::kNotRun ? 2 : 1;
  }
  const int width = kLeft * 2 + kLaneWidth * static_cast<int>(lanes.size());
  // Two spare rows follow the last event, and the lifelines stop one row above the lower edge.
  // Four rows give a height of 96 + 6 * 22 = 228 and a bottom of 206.
  const int height = kTop + (rows + 2) * kRow;
  const int bottom = height - kRow;
  std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + n(width) + "\" height=\"" + n(height) +
                    "\" font-family=\"monospace\" font-size=\"11\">\n";
  // The arrowhead takes the colour of the line it ends, so one marker serves every kind of arrow;
  // refX puts its tip on the end of the line.
  out += "<defs><marker id=\"a\" markerWidth=\"8\" markerHeight=\"8\" refX=\"8\" refY=\"4\" orient=\"auto\">"
         "<path d=\"M0,0 L8,4 L0,8 z\" fill=\"context-stroke\"/></marker></defs>\n";
  out += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  out += "<text x=\"" + n(kLeft) + "\" y=\"20\" font-size=\"14\">" + Escape(title) + "</text>\n";
  // The legend, under the title.
  int lx = kLeft;
  // Each entry moves lx on for the next one: "call" takes 40 + 4 * 7 = 68. The mark is built from
  // lx before the call, so it still lands at the old position.
  auto legend = [&](const std::string& mark, const std::string& text) {
    out += mark + "<text x=\"" + n(lx + 34) + "\" y=\"40\">" + Escape(text) + "</text>\n";
    lx += 40 + static_cast<int>(text.size()) * kCharWidth;
  };
  legend("<line x1=\"" + n(lx) + "\" y1=\"36\" x2=\"" + n(lx + 28) + "\" y2=\"36\" stroke=\"#333\"/>", "call");
  legend("<line x1=\"" + n(lx) + "\" y1=\"36\" x2=\"" + n(lx + 28) + "\" y2=\"36\" stroke=\"#0050b0\"/>",
         "kernel-bound message");
  legend("<line x1=\"" + n(lx) + "\" y1=\"36\" x2=\"" + n(lx + 28) + "\" y2=\"36\" stroke=\"#333\" stroke-dasharray=\"3 3\"/>",
         "return");
  legend("<rect x=\"" + n(lx) + "\" y=\"30\" width=\"28\" height=\"12\" fill=\"#ffe9b0\"/>", "GPU held");
  legend("<text x=\"" + n(lx) + "\" y=\"40\" fill=\"#2a7a2a\" font-style=\"italic\">why</text>", "the simulator's explanation");
  legend("<text x=\"" + n(lx) + "\" y=\"40\" fill=\"#c00000\" font-weight=\"bold\">!</text>", "failed or warned");
  const int kernelX = laneX("kernel");
  for (const HoldInterval& h : s.holds) {
    // The band runs from the top of the row where the hold starts to the lower edge of the row
    // where it ends: rows 2 to 5 give 140 to 228. A hold never released runs to the bottom. Both
    // event indexes have to refer to this very timeline.
    const int y0 = kTop + rowOf[h.fromEvent] * kRow;
    const int y1 = h.toStep ? kTop + rowOf[h.toEvent] * kRow + kRow : bottom;
    out += "<rect x=\"" + n(kLeft) + "\" y=\"" + n(y0) + "\" width=\"" + n(width - 2 * kLeft) + "\" height=\"" +
           n(y1 - y0) + "\" fill=\"#ffe9b0\" opacity=\"0.6\"/>\n";
    out += "<text x=\"" + n(kernelX + 6) + "\" y=\"" + n(y0 + 12) + "\" fill=\"#a06000\">GPU held</text>\n";
  }
  for (std::size_t i = 0; i < lanes.size(); ++i) {
    const int x = laneX(lanes[i]);
    out += "<text x=\"" + n(x) + "\" y=\"64\" text-anchor=\"middle\" font-weight=\"bold\">" + Escape(lanes[i]) +
           "</text>\n";
    if (i < laneFiles.size() && !laneFiles[i].empty())
      out += "<text x=\"" + n(x) + "\" y=\"78\" text-anchor=\"middle\" fill=\"#555\">" +
             Escape(fit(laneFiles[i], kLabelChars)) + "</text>\n";
    out += "<line x1=\"" + n(x) + "\" y1=\"84\" x2=\"" + n(x) + "\" y2=\"" + n(bottom) +
           "\" stroke=\"#999\" stroke-dasharray=\"4 3\"/>\n";
  }
  for (std::size_t i = 0; i < t.Events().size(); ++i) {
    const Event& e = t.Events()[i];
    if (!shown(e)) continue;
    // The text baseline, 12 below the top of the event's row.
    const int y = kTop + rowOf[i] * kRow + 12;
    if (e.type == EventType::kStep || e.type == EventType::kNotRun) {
      const std::string text = e.type == EventType::kStep
                                   ? "step " + n(e.step) + ": " + e.text + (e.thread != 1 ? " (thread " + n(e.thread) + ")" : "")
                                   : "! " + StepsText(e) + ": not run: " + e.text;
      // Half a row lower, as the heading has two rows to itself.
      out += "<text x=\"" + n(kLeft) + "\" y=\"" + n(y + kRow / 2) + "\" font-weight=\"bold\"" +
             (e.type == EventType::kNotRun ? " fill=\"#c00000\"" : "") + ">" + Escape(text) + "</text>\n";
      continue;
    }
    if (e.type == EventType::kWhy || e.type == EventType::kWarning || e.type == EventType::kExpect) {
      // Beside the umdmux lifeline, across the lanes to its right, where no
      // arrow runs on this row.
      const std::string mark = e.type == EventType::kWhy ? "why: " : e.type == EventType::kWarning ? "! warning: " : "! ";
      const std::string style = e.type == EventType::kWhy ? "fill=\"#2a7a2a\" font-style=\"italic\""
                                                          : "fill=\"#c00000\" font-weight=\"bold\"";
      // Characters left between the umdmux lifeline and the right edge. Even when that is the last
      // lane, (135 - 12) / 7 = 17 remain, enough for fit to shorten to. The uncut text goes into
      // the title element, which browsers show as a tooltip.
      const std::size_t room = static_cast<std::size_t>(width - laneX("umdmux") - 12) / kCharWidth;
      out += "<text x=\"" + n(laneX("umdmux") + 6) + "\" y=\"" + n(y) + "\" " + style + "><title>" + Escape(e.text) +
             "</title>" + Escape(fit(mark + e.text, room)) + "</text>\n";
      continue;
    }
    const int x1 = laneX(e.from), x2 = laneX(e.to);
    const bool back = e.type == EventType::kReturn;
    const bool kernel = !e.kind.empty();
    const bool failed = !e.problems.empty();
    // Malformed content takes precedence over the kernel colour. A return is dashed and points
    // back, since its ends were swapped when it was recorded; a call whose result was folded in
    // has no return arrow and shows the result in its label.
    out += "<line x1=\"" + n(x1) + "\" y1=\"" + n(y) + "\" x2=\"" + n(x2) + "\" y2=\"" + n(y) + "\" stroke=\"" +
           (failed ? "#c00000" : kernel ? "#0050b0" : "#333") + "\"" + (back ? " stroke-dasharray=\"3 3\"" : "") +
           " marker-end=\"url(#a)\"/>\n";
    // A kernel-bound message by its kind and size; the full call is its title.
    const std::string result = e.result ? " = " + e.result->Text() : "";
    const std::string full = (kernel ? e.kind + ": " : "") + e.text + result;
    const std::string label =
        kernel ? e.kind + ", " + std::to_string(e.bytes.size()) + " bytes" + result : full;
    // Starts beside the left of the two lifelines whichever way the arrow points, so a call and
    // its return have their labels in the same column.
    out += "<text x=\"" + n(std::min(x1, x2) + 6) + "\" y=\"" + n(y - 4) + "\"" + (kernel ? " fill=\"#0050b0\"" : "") +
           "><title>" + Escape(full) + "</title>" + Escape(fit(label, kLabelChars)) + "</text>\n";
  }
  out += "</svg>\n";
  return out;
}

}  // namespace sim
}  // namespace umdmux
