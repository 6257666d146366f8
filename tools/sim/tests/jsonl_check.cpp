// Checks a stream of umdmux-sim's JSON Lines (one run or several, as
// scripts/run.sh writes them) against the format as docs/simulator.md
// describes it, record by record, and replays the bytes of every
// kernel-bound message through the decoder. Prints each fault with its line
// and exits 1 when there is one.
//   umdmux_sim_jsonl_check < run.jsonl
#include <cstdio>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/decode.h"
#include "core/hex.h"

namespace {

using nlohmann::json;

// Reads standard input line by line, parses each line as JSON and hands it to Check, which moves a
// Run through start, machine, events, summary and end, and back to start for the next run. While
// events pass, Run gathers message counts and device handles, and the summary is compared with
// them; the end record is in turn compared with the summary. Fault counts and prints but neither
// throws nor stops, so one pass can report many faults, and main turns the count into the exit
// status. The small shape helpers report a wrong or missing key themselves, and those that return
// a bool tell the caller whether the key may be read.
int faults = 0;
// Raised by main before the line is parsed, so that a line that is not JSON is named too. After
// the loop it keeps the last line's number, which is what faults about the whole stream carry; for
// an empty stream that is 0.
int lineNo = 0;

void Fault(const std::string& what) {
  ++faults;
  std::printf("line %d: %s\n", lineNo, what.c_str());
}

// The type test comes in as a pointer to a json member function, so one body serves each kind of
// value. contains must be asked first because at throws on a missing key; on a value that is no
// object, contains is false, and that too ends as a fault here. True means the key is present and
// of the right type.
bool Has(const json& j, const char* key, bool (json::*is)() const, const char* what) {
  if (!j.contains(key) || !(j.at(key).*is)()) {
    Fault(std::string("\"") + key + "\" must be " + what);
    return false;
  }
  return true;
}
bool Int(const json& j, const char* key) { return Has(j, key, &json::is_number_integer, "a whole number"); }
bool Str(const json& j, const char* key) { return Has(j, key, &json::is_string, "a string"); }
bool Bool(const json& j, const char* key) { return Has(j, key, &json::is_boolean, "true or false"); }
bool Obj(const json& j, const char* key) { return Has(j, key, &json::is_object, "an object"); }
bool Arr(const json& j, const char* key) { return Has(j, key, &json::is_array, "a list"); }
// Null is accepted but absence is not: the key must be there even when it has no number to give.
void IntOrNull(const json& j, const char* key) {
  if (!j.contains(key) || !(j.at(key).is_null() || j.at(key).is_number_integer()))
    Fault(std::string("\"") + key + "\" must be a whole number or null");
}
void StrOrNull(const json& j, const char* key) {
  if (!j.contains(key) || !(j.at(key).is_null() || j.at(key).is_string()))
    Fault(std::string("\"") + key + "\" must be a string or null");
}
// An empty list passes. Each element that is no string gives its own fault.
void Strings(const json& j, const char* key) {
  if (!Arr(j, key)) return;
  for (const json& s : j.at(key))
    if (!s.is_string()) Fault(std::string("\"") + key + "\" must hold strings only");
}

// Used twice: for the kind of each kernel-bound call and for the keys of the summary's message
// counts. A new kind has to be added here or both places report it.
const std::set<std::string> kKinds = {"adapter-info", "app-info", "hold", "release", "driver-escape",
                                      "allocate", "create-overlay", "update-overlay", "flip-overlay"};

// The length is tested first, which keeps lane[3] in range and limits the number to one digit:
// "gpu7" passes, "gpu8" and "gpu10" do not.
bool Lane(const std::string& lane) {
  if (lane == "runtime" || lane == "umdmux" || lane == "kernel") return true;
  return lane.size() == 4 && lane.compare(0, 3, "gpu") == 0 && lane[3] >= '0' && lane[3] <= '7';
}

void Result(const json& j) {
  if (!Obj(j, "result")) return;
  IntOrNull(j.at("result"), "code");
  Str(j.at("result"), "name");
  if (Obj(j, "outputs"))
    for (const auto& o : j.at("outputs").items())
      if (!o.value().is_string()) Fault("every output is a string");
}

// The recorded bytes are the message: decoded again, they give the
// recorded kind and the recorded value of every field.
void Replay(const json& j) {
  std::vector<std::uint8_t> bytes;
  // Check calls this only once "kind" is a known kind and "bytes" a string, so both can be read
  // here without another test.
  if (!umdmux::sim::ParseHex(j.at("bytes").get<std::string>(), &bytes)) {
    Fault("\"bytes\" is not hex");
    return;
  }
  const std::string kind = j.at("kind");
  // The kind is asked before the function, so an adapter-info message goes to its own decoder
  // whatever function carried it. Of the rest, pfnEscapeCb selects the escape decoder and every
  // other function the trailer decoder.
  const umdmux::sim::Decoded d = kind == "adapter-info" ? umdmux::sim::DecodeAdapterInfo(bytes.data(), bytes.size())
                                 : j.at("function") == "pfnEscapeCb" ? umdmux::sim::DecodeEscape(bytes.data(), bytes.size())
                                                                      : umdmux::sim::DecodeTrailer(bytes.data(), bytes.size());
  // An empty kind from the decoder is not held against the record; only a different name is.
  if (!d.kind.empty() && d.kind != kind) Fault("the bytes decode as " + d.kind + ", the record says " + kind);
  // A record without "malformed" counts as one with an empty list, so problems the record leaves
  // out are a fault, and so are recorded problems the decoder does not find.
  if (j.value("malformed", json::array()) != json(d.problems)) Fault("the bytes are malformed otherwise than the record says");
  if (!j.contains("fields")) return;
  for (const umdmux::sim::DecodedField& f : d.fields) {
    if (!j.at("fields").contains(f.name)) {
      Fault("field " + f.name + " of the bytes is not in the record");
    } else if (j.at("fields").at(f.name).at("value") != f.value) {
      Fault("field " + f.name + " of the bytes is " + f.value.dump() + ", the record says " +
            j.at("fields").at(f.name).at("value").dump());
    }
  }
}

// What must be remembered from one record to the next. Check replaces the whole object at each
// start record, so nothing gathered in one run reaches the next.
struct Run {
  std::string state = "none";  // none, start, machine, events, summary, end
  std::map<std::string, int> kinds;
  int failedExpectations = 0;
  std::size_t gpus = 0;
  bool expectingEnd = false;
  int summaryFailures = 0;
  std::set<std::string> devices;  // every device the runtime's pfnCreateDevice gave out
};

void Check(const json& j, Run* run) {
  if (!j.is_object() || !j.contains("type") || !j.at("type").is_string()) {
    Fault("a record is an object with a string \"type\"");
    return;
  }
  const std::string type = j.at("type");
  if (type == "start") {
    // Runs may follow one another in the stream, hence "end" as well as "none". The reset below
    // happens even after this fault, so a run that was cut short does not spoil the counts of the
    // one after it.
    if (run->state != "none" && run->state != "end") Fault("a start record before the last run ended");
    *run = Run();
    run->state = "start";
    if (Int(j, "format") && j.at("format") != 2) Fault("format must be 2");
    if (Obj(j, "dll")) {
      const json& dll = j.at("dll");
      Str(dll, "path");
      StrOrNull(dll, "fileVersion");
      if (Str(dll, "architecture") && dll.at("architecture") != "x64" && dll.at("architecture") != "x86")
        Fault("architecture must be x64 or x86");
    }
    return;
  }
  if (type == "machine") {
    if (run->state != "start") Fault("the machine record follows the start record");
    // The state moves on even after an order fault, so the records that follow are judged from
    // here and one misplaced record is not reported again and again.
    run->state = "machine";
    Str(j, "name");
    Int(j, "topology");
    Strings(j, "text");
    Obj(j, "registry");
    Obj(j, "reply");
    Obj(j, "results");
    if (Obj(j, "runtime")) {
      Str(j.at("runtime"), "interface");
      for (const char* key : {"version", "deviceFuncs", "deviceCallbacks", "adapterCallbacks"}) Int(j.at("runtime"), key);
    }
    if (Obj(j, "process")) Str(j.at("process"), "image");
    if (Arr(j, "gpus")) {
      run->gpus = j.at("gpus").size();
      for (const json& g : j.at("gpus")) {
        for (const char* key : {"index", "role", "vendor", "gpuId16"}) Int(g, key);
        Str(g, "name");
        Bool(g, "inReplyArrays");
      }
    }
    return;
  }
  if (type == "summary") {
    // "machine" is allowed too: a run may have no events at all.
    if (run->state != "events" && run->state != "machine") Fault("the summary follows the events");
    run->state = "summary";
    if (Arr(j, "drivers")) {
      std::set<std::pair<std::string, int>> seen;
      for (const json& d : j.at("drivers")) {
        // The type tests must come first because get throws on another type. insert tells through
        // second whether the pair was new: GPU 0 in two processes is fine, GPU 0 twice in one
        // process is a fault.
        if (Int(d, "gpu") && Str(d, "process") &&
            !seen.insert({d.at("process").get<std::string>(), d.at("gpu").get<int>()}).second)
          Fault("two driver rows for one GPU of one process");
        StrOrNull(d, "file");
        StrOrNull(d, "path");
        Str(d, "why");
      }
    }
    if (Arr(j, "adapters"))
      for (const json& a : j.at("adapters")) {
        Str(a, "process");
        Str(a, "adapter");
        Int(a, "gpu");
        Str(a, "through");
        Str(a, "driver");
        Int(a, "driverVersion");
        IntOrNull(a, "closedInStep");
      }
    if (Arr(j, "devices")) {
      std::set<std::string> rows;
      for (const json& d : j.at("devices")) {
        Str(d, "process");
        Str(d, "adapter");
        if (Str(d, "device")) rows.insert(d.at("device").get<std::string>());
        IntOrNull(d, "destroyedInStep");
        // Equal values pass: 118 published, 121 for the level and 143 for the runtime hold, while
        // 122, 121, 143 is a fault. The comparison is reached only when all four are whole
        // numbers.
        if (Int(d, "published") && Int(d, "level") && Int(d, "levelEntries") && Int(d, "runtimeEntries") &&
            !(d.at("published") <= d.at("levelEntries") && d.at("levelEntries") <= d.at("runtimeEntries")))
          Fault("a device's published functions exceed its level's table, or that the runtime's");
      }
      // Both sides are sets, so the order of the rows does not matter.
      if (rows != run->devices) Fault("the summary's devices differ from those pfnCreateDevice gave the runtime");
    }
    Strings(j, "processes");
    if (Arr(j, "holds"))
      for (const json& h : j.at("holds")) {
        Str(h, "process");
        Int(h, "fromStep");
        IntOrNull(h, "toStep");
      }
    if (Obj(j, "messages")) {
      std::map<std::string, int> counted;
      for (const auto& m : j.at("messages").items()) {
        if (!kKinds.count(m.key())) Fault("message kind " + m.key() + " is none");
        if (!m.value().is_number_integer()) Fault("a message count is a whole number");
        else counted[m.key()] = m.value().get<int>();
      }
      // The maps must match entry for entry, so a kind that was never sent has to be absent from
      // the summary; listing it with 0 makes them differ.
      if (counted != run->kinds) Fault("the summary's message counts differ from the kernel-bound calls");
    }
    Strings(j, "leftBehind");
    Strings(j, "failures");
    Strings(j, "warnings");
    if (j.contains("failures") && j.at("failures").is_array())
      run->summaryFailures = static_cast<int>(j.at("failures").size());
    return;
  }
  if (type == "end") {
    if (run->state != "summary") Fault("the end record follows the summary");
    run->state = "end";
    // With two entries in the summary's "failures", the end must say failures 2, ok false and
    // exitCode 1; with none, 0, true and 0. The warnings are only checked to be a whole number.
    if (Bool(j, "ok") && Int(j, "failures") && Int(j, "exitCode") && Int(j, "warnings")) {
      if (j.at("failures") != run->summaryFailures) Fault("the end counts other failures than the summary");
      if (j.at("ok") != (run->summaryFailures == 0)) Fault("ok must say whether nothing failed");
      if (j.at("exitCode") != (run->summaryFailures == 0 ? 0 : 1)) Fault("the exit code must be 0 when ok, else 1");
    }
    return;
  }
  // Every type not handled above arrives here, an unknown one included; that is reported only in
  // the last branch.
  if (run->state != "machine" && run->state != "events") Fault("an event outside a run's events");
  run->state = "events";
  // Common to all events. Returning here lets the branches below read "step" without testing it
  // again.
  if (!Int(j, "step") || !Int(j, "thread") || !Int(j, "process") || !Int(j, "depth")) return;
  if (type == "step") {
    Str(j, "do");
    Int(j, "line");
  } else if (type == "call" || type == "return") {
    Int(j, "depth");
    Str(j, "function");
    if (Str(j, "from") && !Lane(j.at("from"))) Fault("lane " + j.at("from").get<std::string>() + " is none");
    if (Str(j, "to") && !Lane(j.at("to"))) Fault("lane " + j.at("to").get<std::string>() + " is none");
    // A return must carry a result; a call may, and is then held to the same form.
    if (type == "return" || j.contains("result")) Result(j);
    // The runtime's device: the one whose table umdmux published into.
    if (j.value("function", "") == "pfnCreateDevice" && j.contains("outputs") && j.at("outputs").contains("published"))
      run->devices.insert(j.at("outputs").at("hDevice").get<std::string>());
    if (type == "call") Str(j, "call");
    if (type == "call" && j.value("to", "") == "kernel") {
      if (!Str(j, "kind") || !kKinds.count(j.at("kind"))) {
        Fault("a kernel-bound call must have a message kind");
        return;
      }
      // Counted before the bytes are looked at, so a call with faulty bytes still matches the
      // summary's count.
      ++run->kinds[j.at("kind")];
      if (!Str(j, "bytes")) return;
      if (j.contains("fields")) {
        if (!j.at("fields").is_object()) Fault("\"fields\" must be an object");
        else
          for (const auto& f : j.at("fields").items()) {
            if (!f.value().is_object() || !f.value().contains("value") || !f.value().contains("text"))
              Fault("field " + f.key() + " must have a value and a text");
            else if (f.value().contains("names")) Strings(f.value(), "names");
          }
      }
      Replay(j);
    }
  } else if (type == "expect") {
    Bool(j, "ok");
    Str(j, "what");
    Str(j, "text");
    if (!j.contains("expected") || !j.contains("actual")) Fault("an expectation has what was expected and what came");
  } else if (type == "not-run") {
    Int(j, "toStep");
    Int(j, "fromLine");
    Int(j, "toLine");
    Str(j, "reason");
    // A single step is a valid range: from 5 to 5 passes, from 5 to 4 does not.
    if (j.contains("toStep") && j.at("toStep").is_number_integer() && j.at("toStep") < j.at("step"))
      Fault("not-run steps end before they begin");
  } else if (type == "why" || type == "note" || type == "warning") {
    Str(j, "text");
  } else {
    Fault("type " + type + " is none");
  }
}

}  // namespace

int main() {
  Run run;
  std::string line;
  int runs = 0;
  while (std::getline(std::cin, line)) {
    ++lineNo;
    json j;
    try {
      j = json::parse(line);
    } catch (const json::exception& e) {
      // A line that does not parse, an empty one included, leaves the run as it was, and checking
      // goes on with the next line.
      Fault(std::string("not JSON: ") + e.what());
      continue;
    }
    Check(j, &run);
    if (run.state == "end") ++runs;
  }
  // Catches a stream cut off in the middle of its last run, which no later record would reveal. An
  // empty stream fails both this test and the next.
  if (run.state != "end") Fault("the stream does not close with an end record");
  if (lineNo == 0) Fault("no record");
  // Nothing is printed when there is no fault; the exit status alone tells.
  if (faults) std::printf("jsonl: %d line(s), %d run(s), %d fault(s)\n", lineNo, runs, faults);
  return faults ? 1 : 0;
}
