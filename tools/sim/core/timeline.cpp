#include "core/timeline.h"

#include <algorithm>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "core/hex.h"

namespace umdmux {
namespace sim {

std::string Result::Text() const {
  std::string text = name;
  for (const auto& o : outputs) text += ", " + o.first + " " + o.second;
  return text;
}

Event& Timeline::Add(EventType type) {
  events_.emplace_back();
  Event& e = events_.back();
  e.type = type;
  e.step = step_;
  e.thread = thread_;
  e.depth = depth_;
  return e;
}

std::size_t Timeline::Call(const std::string& from, const std::string& to, const std::string& text) {
  Event& e = Add(EventType::kCall);
  ++depth_;
  e.from = from;
  e.to = to;
  e.text = text;
  return events_.size() - 1;
}

void Timeline::Return(std::size_t call, const Result& result) {
  --depth_;
  if (call + 1 == events_.size()) {
    events_[call].result = result;
    return;
  }
  const Event callEvent = events_[call];
  Event& e = Add(EventType::kReturn);
  e.depth = callEvent.depth;
  e.from = callEvent.to;
  e.to = callEvent.from;
  e.text = callEvent.text.substr(0, callEvent.text.find('('));
  e.result = result;
}

void Timeline::Message(std::size_t call, const Decoded& decoded, const std::vector<std::uint8_t>& bytes) {
  Event& e = events_[call];
  e.kind = decoded.kind;
  e.bytes = bytes;
  e.fields = decoded.fields;
  e.problems = decoded.problems;
}

void Timeline::RenameLane(const std::string& placeholder, const std::string& lane) {
  for (Event& e : events_) {
    if (e.from == placeholder) e.from = lane;
    if (e.to == placeholder) e.to = lane;
  }
}

void Timeline::Step(int step, const std::string& name, int line, int thread) {
  step_ = step;
  thread_ = thread;
  Event& e = Add(EventType::kStep);
  e.text = name;
  e.line = line;
}

void Timeline::Why(const std::string& text) { Add(EventType::kWhy).text = text; }
void Timeline::Note(const std::string& text) { Add(EventType::kNote).text = text; }
void Timeline::Warning(const std::string& text) { Add(EventType::kWarning).text = text; }

void Timeline::Expectation(const std::string& what, const nlohmann::json& expected, const nlohmann::json& actual,
                           bool ok, const std::string& text) {
  Event& e = Add(EventType::kExpect);
  e.depth = 0;
  e.what = what;
  e.expected = expected;
  e.actual = actual;
  e.ok = ok;
  e.text = text;
}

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

void Timeline::Truncate(std::size_t size) {
  events_.resize(size);
  depth_ = 0;
}

namespace {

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

std::string RenderText(const std::vector<std::string>& header, const Timeline& t, const Summary& s) {
  std::string out;
  for (const std::string& h : header) out += h + "\n";
  for (const Event& e : t.Events()) {
    const std::string indent(2 + 2 * e.depth, ' ');
    switch (e.type) {
      case EventType::kStep:
        out += "\nstep " + std::to_string(e.step) + ": " + e.text + " (line " + std::to_string(e.line) +
               (e.thread != 1 ? ", thread " + std::to_string(e.thread) : "") + ")\n";
        break;
      case EventType::kCall:
        out += indent + Pad(e.from + " -> " + e.to, 20) + e.text + (e.result ? " = " + e.result->Text() : "") + "\n";
        for (const DecodedField& f : e.fields) out += indent + std::string(22, ' ') + f.name + ": " + f.text + "\n";
        for (const std::string& p : e.problems) out += indent + std::string(22, ' ') + "MALFORMED: " + p + "\n";
        break;
      case EventType::kReturn:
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
  for (const DriverRow& d : s.drivers)
    out += "    GPU " + std::to_string(d.gpu) + ": " + (d.file.empty() ? "no driver name" : d.file) +
           (d.path.empty() ? ", not loaded" : " from " + d.path) + ": " + d.why + "\n";
  if (s.drivers.empty()) out += "    none\n";
  out += "  adapters opened:\n";
  for (const AdapterRow& a : s.adapters) {
    char version[16];
    std::snprintf(version, sizeof version, "0x%X", a.driverVersion);
    out += "    " + a.adapter + ": GPU " + std::to_string(a.gpu) + " through " + a.through + ", driver " + a.driver +
           ", DriverVersion " + version +
           (a.closedInStep ? ", closed in step " + std::to_string(*a.closedInStep) : ", never closed") + "\n";
  }
  if (s.adapters.empty()) out += "    none\n";
  out += "  GPU held:\n";
  for (const HoldInterval& h : s.holds)
    out += "    from step " + std::to_string(h.fromStep) +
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

json ResultJson(const Result& r) {
  return {{"code", r.code ? json(*r.code) : json(nullptr)}, {"name", r.name}};
}

json OutputsJson(const Result& r) {
  json o = json::object();
  for (const auto& p : r.outputs) o[p.first] = p.second;
  return o;
}

const char* TypeName(EventType type) {
  static const char* kTypes[] = {"step", "call", "return", "why", "expect", "note", "warning", "not-run"};
  return kTypes[static_cast<int>(type)];
}

json EventJson(const Event& e) {
  json j = {{"type", TypeName(e.type)}, {"step", e.step}, {"thread", e.thread}};
  switch (e.type) {
    case EventType::kStep:
      j["do"] = e.text;
      j["line"] = e.line;
      break;
    case EventType::kCall:
    case EventType::kReturn:
      j["depth"] = e.depth;
      j["from"] = e.from;
      j["to"] = e.to;
      j["function"] = e.text.substr(0, e.text.find('('));
      if (e.type == EventType::kCall) j["call"] = e.text;
      if (e.result) {
        j["result"] = ResultJson(*e.result);
        j["outputs"] = OutputsJson(*e.result);
      }
      if (!e.kind.empty()) j["kind"] = e.kind;
      if (!e.bytes.empty() || !e.kind.empty()) j["bytes"] = ToHex(e.bytes.data(), e.bytes.size());
      if (!e.fields.empty()) {
        json fields = json::object();
        for (const DecodedField& f : e.fields) {
          json field = {{"value", f.value}, {"text", f.text}};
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

json Maybe(const std::string& s) { return s.empty() ? json(nullptr) : json(s); }

}  // namespace

std::string RenderJsonLines(const RunInfo& run, const Timeline& t, const Summary& s) {
  std::string out;
  out += json{{"type", "start"}, {"format", kJsonFormat}, {"dll", run.dll}}.dump() + "\n";
  json machine = run.machine;
  machine["type"] = "machine";
  machine["text"] = run.machineText;
  out += machine.dump() + "\n";
  for (const Event& e : t.Events()) out += EventJson(e).dump() + "\n";
  json drivers = json::array();
  for (const DriverRow& d : s.drivers)
    drivers.push_back({{"gpu", d.gpu}, {"file", Maybe(d.file)}, {"path", Maybe(d.path)}, {"why", d.why}});
  json adapters = json::array();
  for (const AdapterRow& a : s.adapters)
    adapters.push_back({{"adapter", a.adapter},
                        {"gpu", a.gpu},
                        {"through", a.through},
                        {"driver", a.driver},
                        {"driverVersion", a.driverVersion},
                        {"closedInStep", a.closedInStep ? json(*a.closedInStep) : json(nullptr)}});
  json holds = json::array();
  for (const HoldInterval& h : s.holds)
    holds.push_back({{"fromStep", h.fromStep}, {"toStep", h.toStep ? json(*h.toStep) : json(nullptr)}});
  json messages = json::object();
  for (const auto& m : s.messages) messages[m.first] = m.second;
  out += json{{"type", "summary"},         {"drivers", drivers},   {"adapters", adapters},
              {"holds", holds},             {"messages", messages}, {"leftBehind", s.leftBehind},
              {"failures", s.failures},     {"warnings", s.warnings}}
             .dump() +
         "\n";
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

std::string RenderSvg(const std::string& title, const Timeline& t, const Summary& s, const std::vector<std::string>& lanes,
                      const std::vector<std::string>& laneFiles) {
  constexpr int kLaneWidth = 230, kRow = 22, kTop = 96, kLeft = 20, kCharWidth = 7;
  // A label stays between its arrow's first lifeline and the next one.
  constexpr std::size_t kLabelChars = (kLaneWidth - 12) / kCharWidth;
  auto laneX = [&](const std::string& lane) {
    for (std::size_t i = 0; i < lanes.size(); ++i)
      if (lanes[i] == lane) return kLeft + kLaneWidth / 2 + static_cast<int>(i) * kLaneWidth;
    return kLeft + kLaneWidth / 2;
  };
  auto shown = [](const Event& e) {
    return e.type == EventType::kStep || e.type == EventType::kCall || e.type == EventType::kReturn ||
           e.type == EventType::kWhy || e.type == EventType::kWarning || e.type == EventType::kNotRun ||
           (e.type == EventType::kExpect && !e.ok);
  };
  auto fit = [](const std::string& text, std::size_t chars) {
    return text.size() > chars ? text.substr(0, chars - 3) + "..." : text;
  };
  auto n = [](int v) { return std::to_string(v); };
  std::vector<int> rowOf(t.Events().size(), 0);
  int rows = 0;
  for (std::size_t i = 0; i < t.Events().size(); ++i) {
    rowOf[i] = rows;
    const Event& e = t.Events()[i];
    if (shown(e)) rows += e.type == EventType::kStep || e.type == EventType::kNotRun ? 2 : 1;
  }
  const int width = kLeft * 2 + kLaneWidth * static_cast<int>(lanes.size());
  const int height = kTop + (rows + 2) * kRow;
  const int bottom = height - kRow;
  std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + n(width) + "\" height=\"" + n(height) +
                    "\" font-family=\"monospace\" font-size=\"11\">\n";
  out += "<defs><marker id=\"a\" markerWidth=\"8\" markerHeight=\"8\" refX=\"8\" refY=\"4\" orient=\"auto\">"
         "<path d=\"M0,0 L8,4 L0,8 z\" fill=\"context-stroke\"/></marker></defs>\n";
  out += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  out += "<text x=\"" + n(kLeft) + "\" y=\"20\" font-size=\"14\">" + Escape(title) + "</text>\n";
  // The legend, under the title.
  int lx = kLeft;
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
    const int y = kTop + rowOf[i] * kRow + 12;
    if (e.type == EventType::kStep || e.type == EventType::kNotRun) {
      const std::string text = e.type == EventType::kStep
                                   ? "step " + n(e.step) + ": " + e.text + (e.thread != 1 ? " (thread " + n(e.thread) + ")" : "")
                                   : "! " + StepsText(e) + ": not run: " + e.text;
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
      const std::size_t room = static_cast<std::size_t>(width - laneX("umdmux") - 12) / kCharWidth;
      out += "<text x=\"" + n(laneX("umdmux") + 6) + "\" y=\"" + n(y) + "\" " + style + "><title>" + Escape(e.text) +
             "</title>" + Escape(fit(mark + e.text, room)) + "</text>\n";
      continue;
    }
    const int x1 = laneX(e.from), x2 = laneX(e.to);
    const bool back = e.type == EventType::kReturn;
    const bool kernel = !e.kind.empty();
    const bool failed = !e.problems.empty();
    out += "<line x1=\"" + n(x1) + "\" y1=\"" + n(y) + "\" x2=\"" + n(x2) + "\" y2=\"" + n(y) + "\" stroke=\"" +
           (failed ? "#c00000" : kernel ? "#0050b0" : "#333") + "\"" + (back ? " stroke-dasharray=\"3 3\"" : "") +
           " marker-end=\"url(#a)\"/>\n";
    const std::string label = (kernel ? e.kind + ": " : "") + e.text + (e.result ? " = " + e.result->Text() : "");
    out += "<text x=\"" + n(std::min(x1, x2) + 6) + "\" y=\"" + n(y - 4) + "\"" + (kernel ? " fill=\"#0050b0\"" : "") +
           "><title>" + Escape(label) + "</title>" + Escape(fit(label, kLabelChars)) + "</text>\n";
  }
  out += "</svg>\n";
  return out;
}

}  // namespace sim
}  // namespace umdmux
