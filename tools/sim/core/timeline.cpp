/*
 * Records a run as one growing list of events and renders that list as text, JSON Lines or SVG.
 * Call opens a crossing and deepens the nesting; Return closes it with the position Call gave, and
 * Message attaches decoded data to the same entry. Step sets the step number that later events
 * carry, so it must come before the crossings of its step. The renderers read the events and a
 * separately built Summary, and change neither.
 */
#include "core/timeline.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace umdmux {
namespace sim {

// Hands back a position rather than a pointer, because events_ may reallocate as it grows; entries
// are never removed or reordered, so the position stays good. The call takes the current depth,
// and what follows sits one deeper until Return.
std::size_t Timeline::Call(const std::string& from, const std::string& to, const std::string& text) {
  Event e;
  e.type = EventType::kCall;
  e.step = step_;
  e.depth = depth_++;
  e.from = from;
  e.to = to;
  e.text = text;
  events_.push_back(e);
  return events_.size() - 1;
}

// Each Call needs one matching Return, innermost first, or the depth drifts. When the call is
// still the last event, its result goes on the call itself. Anything recorded since, even a Why or
// Note, leads to a separate event: for a call at position 3 of 5 events, 3 + 1 is not 5, so a
// return is appended.
void Timeline::Return(std::size_t call, const std::string& result) {
  --depth_;
  if (call + 1 == events_.size()) {
    events_[call].result = result;
    return;
  }
  Event e;
  e.type = EventType::kReturn;
  e.step = step_;
  e.depth = events_[call].depth;
  // The return runs from callee to caller, hence the swapped lanes, and keeps the call's text up
  // to the first '(': "Open(1)" becomes "Open". Without a '(' find gives npos and the whole text
  // stays.
  e.from = events_[call].to;
  e.to = events_[call].from;
  e.text = events_[call].text.substr(0, events_[call].text.find('('));
  e.result = result;
  events_.push_back(e);
}

void Timeline::Message(std::size_t call, const Decoded& decoded) {
  Event& e = events_[call];
  e.kind = decoded.kind;
  e.fields = decoded.fields;
  e.problems = decoded.problems;
}

void Timeline::RenameLane(const std::string& placeholder, const std::string& lane) {
  for (Event& e : events_) {
    if (e.from == placeholder) e.from = lane;
    if (e.to == placeholder) e.to = lane;
  }
}

void Timeline::Step(int step, const std::string& text) {
  step_ = step;
  Event e;
  e.type = EventType::kStep;
  e.step = step;
  e.text = text;
  events_.push_back(e);
}

// Takes depth_ as it stands, so a reason given inside an open call at depth 0 is printed at depth
// 1, in line with the crossings nested there.
void Timeline::Why(const std::string& text) {
  Event e;
  e.type = EventType::kWhy;
  e.step = step_;
  e.depth = depth_;
  e.text = text;
  events_.push_back(e);
}

void Timeline::Note(const std::string& text) {
  Event e;
  e.type = EventType::kNote;
  e.step = step_;
  e.depth = depth_;
  e.text = text;
  events_.push_back(e);
}

void Timeline::Expectation(const std::string& text, bool held) {
  Event e;
  e.type = EventType::kExpect;
  e.step = step_;
  e.text = text;
  e.failed = !held;
  events_.push_back(e);
}

namespace {

// Text that reaches the width still gets one space, so columns do not run together: "runtime ->
// umdmux" is 17 characters and gets 3 spaces at width 20, while 20 characters get 1.
std::string Pad(const std::string& s, std::size_t width) {
  return s.size() >= width ? s + " " : s + std::string(width - s.size(), ' ');
}

}  // namespace

std::string RenderText(const std::vector<std::string>& header, const Timeline& t, const Summary& s) {
  std::string out;
  for (const std::string& h : header) out += h + "\n";
  for (const Event& e : t.Events()) {
    const std::string indent(2 + 2 * e.depth, ' ');
    switch (e.type) {
      case EventType::kStep:
        out += "\nstep " + std::to_string(e.step) + ": " + e.text + "\n";
        break;
      case EventType::kCall:
        out += indent + Pad(e.from + " -> " + e.to, 20) + e.text + (e.result.empty() ? "" : " = " + e.result) + "\n";
        for (const DecodedField& f : e.fields) out += indent + std::string(22, ' ') + f.name + ": " + f.value + "\n";
        for (const std::string& p : e.problems) out += indent + std::string(22, ' ') + "MALFORMED: " + p + "\n";
        break;
      case EventType::kReturn:
        // Caller first and arrow turned, so the lanes keep the same columns as in the line of the
        // call.
        out += indent + Pad(e.to + " <- " + e.from, 20) + e.text + " = " + e.result + "\n";
        break;
      case EventType::kWhy:
        out += indent + "why (simulator): " + e.text + "\n";
        break;
      case EventType::kNote:
        out += indent + "note: " + e.text + "\n";
        break;
      case EventType::kExpect:
        out += std::string(e.failed ? "  EXPECTATION FAILED: " : "  expected: ") + e.text + "\n";
        break;
    }
  }
  out += "\nsummary\n";
  out += "  drivers loaded:\n";
  for (const std::string& d : s.drivers) out += "    " + d + "\n";
  if (s.drivers.empty()) out += "    none\n";
  out += "  adapters opened:\n";
  for (const std::string& a : s.adapters) out += "    " + a + "\n";
  if (s.adapters.empty()) out += "    none\n";
  out += "  GPU held:\n";
  for (const HoldInterval& h : s.holds)
    out += "    from step " + std::to_string(h.fromStep) +
           (h.toStep ? " to step " + std::to_string(h.toStep) : " to the end (never released)") + "\n";
  if (s.holds.empty()) out += "    never\n";
  out += "  kernel-bound messages:";
  for (const auto& m : s.messages) out += " " + m.first + " " + std::to_string(m.second) + ";";
  if (s.messages.empty()) out += " none";
  out += "\n  left behind:";
  for (const std::string& l : s.leftBehind) out += "\n    " + l;
  if (s.leftBehind.empty()) out += " nothing";
  out += "\n";
  // The verdict rests on s.failures alone; the failed flags of the events are not consulted, so
  // the two must be filled in step.
  if (s.failures.empty()) {
    out += "result: every expectation held\n";
  } else {
    out += "result: " + std::to_string(s.failures.size()) + " expectation(s) did not hold:\n";
    for (const std::string& f : s.failures) out += "  " + f + "\n";
  }
  return out;
}

std::string RenderJsonLines(const std::vector<std::string>& header, const Timeline& t, const Summary& s) {
  using nlohmann::json;
  // Indexed by the value of EventType, so the names must keep the order of its enumerators, and a
  // new enumerator needs an entry here too.
  static const char* kTypes[] = {"step", "call", "return", "why", "expect", "note"};
  std::string out;
  out += json{{"type", "machine"}, {"lines", header}}.dump() + "\n";
  for (const Event& e : t.Events()) {
    json j = {{"type", kTypes[static_cast<int>(e.type)]}, {"step", e.step}};
    if (e.type == EventType::kCall || e.type == EventType::kReturn) {
      j["depth"] = e.depth;
      j["from"] = e.from;
      j["to"] = e.to;
      j["call"] = e.text;
      if (!e.result.empty()) j["result"] = e.result;
      if (!e.kind.empty()) j["kind"] = e.kind;
      if (!e.fields.empty()) {
        json fields = json::array();
        for (const DecodedField& f : e.fields) fields.push_back({{"name", f.name}, {"value", f.value}});
        j["fields"] = fields;
      }
      if (!e.problems.empty()) j["malformed"] = e.problems;
    } else {
      j["text"] = e.text;
      if (e.type == EventType::kExpect) j["held"] = !e.failed;
    }
    out += j.dump() + "\n";
  }
  json holds = json::array();
  for (const HoldInterval& h : s.holds) holds.push_back({{"from_step", h.fromStep}, {"to_step", h.toStep}});
  // An object keyed by kind: the library sorts its keys, so the order of s.messages is lost here,
  // and a kind listed twice would keep the last count.
  json messages = json::object();
  for (const auto& m : s.messages) messages[m.first] = m.second;
  out += json{{"type", "summary"},      {"drivers", s.drivers},         {"adapters", s.adapters},
              {"holds", holds},         {"messages", messages},         {"left_behind", s.leftBehind},
              {"failures", s.failures}}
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

std::string RenderSvg(const std::string& title, const Timeline& t, const Summary& s,
                      const std::vector<std::string>& lanes) {
  constexpr int kLaneWidth = 230, kRow = 22, kTop = 70, kLeft = 20;
  // Centre of a lane's column: 20 + 115 = 135 for the first, 365 for the second. A lane that is
  // not in the list falls back to the first column.
  auto laneX = [&](const std::string& lane) {
    for (std::size_t i = 0; i < lanes.size(); ++i)
      if (lanes[i] == lane) return kLeft + kLaneWidth / 2 + static_cast<int>(i) * kLaneWidth;
    return kLeft + kLaneWidth / 2;
  };
  // Rows give the drawing its vertical scale: a step takes two, a call or return one, and the rest
  // none. For step, call, note, return the entries are 0, 2, 3, 3 and rows ends at 4. A hold that
  // starts at an undrawn event thus lands on the row of the next drawn one.
  std::vector<int> rowOf(t.Events().size(), 0);
  int rows = 0;
  for (std::size_t i = 0; i < t.Events().size(); ++i) {
    const EventType type = t.Events()[i].type;
    rowOf[i] = rows;
    rows += type == EventType::kStep ? 2 : (type == EventType::kCall || type == EventType::kReturn) ? 1 : 0;
  }
  const int width = kLeft * 2 + kLaneWidth * static_cast<int>(lanes.size());
  const int height = kTop + (rows + 2) * kRow;
  std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) + "\" height=\"" +
                    std::to_string(height) + "\" font-family=\"monospace\" font-size=\"11\">\n";
  out += "<defs><marker id=\"a\" markerWidth=\"8\" markerHeight=\"8\" refX=\"8\" refY=\"4\" orient=\"auto\">"
         "<path d=\"M0,0 L8,4 L0,8 z\"/></marker></defs>\n";
  out += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  out += "<text x=\"" + std::to_string(kLeft) + "\" y=\"20\" font-size=\"14\">" + Escape(title) + "</text>\n";
  const int kernelX = laneX("kernel");
  // Drawn before lanes and arrows, since SVG paints later elements over earlier ones. toEvent is
  // read just when toStep is set; otherwise the band runs to the foot of the lanes at height -
  // kRow.
  for (const HoldInterval& h : s.holds) {
    const int y0 = kTop + rowOf[h.fromEvent] * kRow;
    const int y1 = h.toStep ? kTop + rowOf[h.toEvent] * kRow : height - kRow;
    out += "<rect x=\"" + std::to_string(kLeft) + "\" y=\"" + std::to_string(y0) + "\" width=\"" +
           std::to_string(width - 2 * kLeft) + "\" height=\"" + std::to_string(y1 - y0) +
           "\" fill=\"#ffe9b0\" opacity=\"0.6\"/>\n";
    out += "<text x=\"" + std::to_string(kernelX + 6) + "\" y=\"" + std::to_string(y0 + 12) +
           "\" fill=\"#a06000\">GPU held</text>\n";
  }
  for (const std::string& lane : lanes) {
    const int x = laneX(lane);
    out += "<text x=\"" + std::to_string(x) + "\" y=\"50\" text-anchor=\"middle\" font-weight=\"bold\">" +
           Escape(lane) + "</text>\n";
    out += "<line x1=\"" + std::to_string(x) + "\" y1=\"58\" x2=\"" + std::to_string(x) + "\" y2=\"" +
           std::to_string(height - kRow) + "\" stroke=\"#999\" stroke-dasharray=\"4 3\"/>\n";
  }
  for (std::size_t i = 0; i < t.Events().size(); ++i) {
    const Event& e = t.Events()[i];
    const int y = kTop + rowOf[i] * kRow + 12;
    if (e.type == EventType::kStep) {
      out += "<text x=\"" + std::to_string(kLeft) + "\" y=\"" + std::to_string(y + kRow / 2) +
             "\" font-weight=\"bold\">step " + std::to_string(e.step) + ": " + Escape(e.text) + "</text>\n";
      continue;
    }
    if (e.type != EventType::kCall && e.type != EventType::kReturn) continue;
    const int x1 = laneX(e.from), x2 = laneX(e.to);
    const bool back = e.type == EventType::kReturn;
    out += "<line x1=\"" + std::to_string(x1) + "\" y1=\"" + std::to_string(y) + "\" x2=\"" + std::to_string(x2) +
           "\" y2=\"" + std::to_string(y) + "\" stroke=\"" + (e.kind.empty() ? "#333" : "#0050b0") + "\"" +
           (back ? " stroke-dasharray=\"3 3\"" : "") + " marker-end=\"url(#a)\"/>\n";
    const std::string label = e.text + (e.result.empty() ? "" : " = " + e.result);
    // Cut before escaping, so that an escaped character is not split and the limit counts the
    // label's own characters: 61 become 57 plus three dots, 60 in all.
    out += "<text x=\"" + std::to_string(std::min(x1, x2) + 4) + "\" y=\"" + std::to_string(y - 3) + "\">" +
           Escape(label.size() > 60 ? label.substr(0, 57) + "..." : label) + "</text>\n";
  }
  out += "</svg>\n";
  return out;
}

}  // namespace sim
}  // namespace umdmux
