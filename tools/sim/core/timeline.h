// What a run saw, in order: every crossing between the runtime, umdmux, the
// GPUs' drivers and the kernel companion, with its decoded data and its
// result; the simulator's own explanations; each step's expectations. Kept
// whole until the run ends, then written as text, JSON Lines or SVG.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/decode.h"

namespace umdmux {
namespace sim {

enum class EventType { kStep, kCall, kReturn, kWhy, kExpect, kNote };

struct Event {
  EventType type = EventType::kCall;
  int step = 0;   // 1-based; 0 before the first step
  int depth = 0;  // nesting of the crossing
  std::string from, to;  // lanes: "runtime", "umdmux", "gpu0".., "kernel"
  std::string text;
  std::string result;  // of a call without nested crossings, or of a return
  std::string kind;    // message kind of a kernel-bound message
  std::vector<DecodedField> fields;
  std::vector<std::string> problems;
  bool failed = false;  // an expectation that did not hold
};

struct HoldInterval {
  int fromStep, toStep;  // toStep 0: still held at the end
  std::size_t fromEvent, toEvent;
};

struct Summary {
  std::vector<std::string> drivers;   // file, from where, why
  std::vector<std::string> adapters;  // opened
  std::vector<HoldInterval> holds;
  std::vector<std::pair<std::string, int>> messages;  // by kind
  std::vector<std::string> leftBehind;
  std::vector<std::string> failures;  // expectations that did not hold
};

class Timeline {
 public:
  // A crossing; returns its position, for Return().
  std::size_t Call(const std::string& from, const std::string& to, const std::string& text);
  // The result of a crossing; a separate return line when others nested in it.
  void Return(std::size_t call, const std::string& result);
  void Message(std::size_t call, const Decoded& decoded);
  void Step(int step, const std::string& text);
  void Why(const std::string& text);
  void Note(const std::string& text);
  void Expectation(const std::string& text, bool held);
  // A driver's lane is known only once its adapter-information query has
  // told it its GPU: every crossing so far under the placeholder moves.
  void RenameLane(const std::string& placeholder, const std::string& lane);

  const std::vector<Event>& Events() const { return events_; }
  int CurrentStep() const { return step_; }

 private:
  std::vector<Event> events_;
  int step_ = 0;
  int depth_ = 0;
};

std::string RenderText(const std::vector<std::string>& header, const Timeline& t, const Summary& s);
std::string RenderJsonLines(const std::vector<std::string>& header, const Timeline& t, const Summary& s);
std::string RenderSvg(const std::string& title, const Timeline& t, const Summary& s, const std::vector<std::string>& lanes);

}  // namespace sim
}  // namespace umdmux
