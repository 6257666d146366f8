// The timeline as text, JSON Lines and SVG, on a short run laid out by hand:
// a step, a call with a nested kernel-bound message, an explanation, an
// expectation that failed.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "core/timeline.h"

namespace umdmux {
namespace sim {
namespace {

// Lays out one short run by hand, as a timeline of events and the summary that goes with it, and
// checks what each renderer makes of them. The tests build a fresh copy each and pass both halves
// to the text, JSON Lines or SVG renderer, or through JSON and back. Nothing derives the summary
// from the timeline here, so a change to one half usually needs the matching change in the other,
// and in the expected outputs below.
struct HandLaidRun {
  Timeline t;
  Summary s;
  HandLaidRun() {
    t.Step(1, "create-resource", 7, 1);
    // The value returned by Call is what Message and Return need to find that call again. The
    // outer call stays open while the inner one is made, which puts the inner one at depth 1.
    const std::size_t outer = t.Call("runtime", "umdmux", "pfnCreateResource(device#1, primary)");
    const std::size_t inner = t.Call("umdmux", "kernel", "pfnEscapeCb(runtime-adapter#1, runtime-device#1, 264 bytes)");
    Decoded hold;
    hold.kind = "hold";
    // In order: the field's name, its text, its raw value and the names of the flags set in it.
    // The JSON test expects the last three under "text", "value" and "names".
    hold.fields = {{"HoldFlags", "0x1 (hold)", 1, {"hold"}}};
    // The decoded form and the raw bytes are attached to the inner call, and come out in its JSON
    // record as "kind", "fields" and "bytes".
    t.Message(inner, hold, {0x02, 0x00});
    t.Return(inner, {0, "S_OK", {}});
    // Placed between the inner return and the outer one, so the outer return is shown on a line of
    // its own after it, while the inner result joins the line of its call.
    t.Why("hold: the first primary");
    t.Return(outer, {0, "S_OK", {{"hResource", "resource#1"}}});
    t.Expectation("held", false, true, false, "GPU not held, but it was held");
    t.NotRun(2, 8, 4, 10, "no live device");
    s.drivers.push_back({0, "game.exe", "a.dll", "C:\\a.dll", "element 0"});
    // An empty path stands for a driver that was not loaded; the text says so and the JSON writes
    // null.
    s.drivers.push_back({1, "game.exe", "b.dll", "", "no element 1"});
    // The numbers are the functions published, the interface level, the entries of that level and
    // the entries of the runtime's table. The empty optional means the device was never destroyed.
    s.devices.push_back({"game.exe", "device#1", "adapter#1", 118, 0x2003, 121, 143, std::nullopt});
    // The hold starts in step 1 and has no end step. It also keeps the event that began it, which
    // a merge has to translate.
    s.holds.push_back({"game.exe", 1, std::nullopt, inner, 0});
    s.warnings.push_back("the GPU is still held when the steps end");
    s.messages.push_back({"hold", 1});
    s.failures.push_back("step 1 (create-resource, line 7): GPU not held, but it was held");
  }
};

TEST(Timeline, TextNestsCallsAndReturns) {
  HandLaidRun r;
  EXPECT_EQ(RenderText({"machine: one GPU"}, r.t, r.s),
            "machine: one GPU\n"
            "\n"
            "step 1: create-resource (line 7)\n"
            "  runtime -> umdmux   pfnCreateResource(device#1, primary)\n"
            "    umdmux -> kernel    pfnEscapeCb(runtime-adapter#1, runtime-device#1, 264 bytes) = S_OK\n"
            "                          HoldFlags: 0x1 (hold)\n"
            "    why (simulator): hold: the first primary\n"
            "  runtime <- umdmux   pfnCreateResource = S_OK, hResource resource#1\n"
            "  EXPECTATION FAILED: GPU not held, but it was held\n"
            "\n"
            "steps 2 to 4 (lines 8 to 10): not run: no live device\n"
            "\n"
            "summary\n"
            "  drivers loaded:\n"
            "    GPU 0: a.dll from C:\\a.dll: element 0\n"
            "    GPU 1: b.dll, not loaded: no element 1\n"
            "  adapters opened:\n"
            "    none\n"
            "  devices created:\n"
            "    device#1 (adapter#1): 118 device functions published, of the 121 at 0x2003 (Windows 7), in a runtime "
            "table of 143; never destroyed\n"
            "  GPU held:\n"
            "    from step 1 to the end (never released)\n"
            "  kernel-bound messages: hold 1;\n"
            "  left behind: nothing\n"
            "  warnings:\n"
            "    the GPU is still held when the steps end\n"
            "result: 1 expectation(s) did not hold, with 1 warning(s):\n"
            "  step 1 (create-resource, line 7): GPU not held, but it was held\n");
}

TEST(Timeline, JsonLinesOneRecordPerLine) {
  HandLaidRun r;
  RunInfo run;
  run.machineText = {"machine: one GPU"};
  run.dll = {{"path", "C:\\umdmux64.dll"}, {"fileVersion", "1.0.0.0"}, {"architecture", "x64"}};
  run.machine = {{"name", "t"}};
  run.exitCode = 1;
  std::istringstream lines(RenderJsonLines(run, r.t, r.s));
  std::vector<nlohmann::json> records;
  std::string line;
  while (std::getline(lines, line)) records.push_back(nlohmann::json::parse(line));
  std::vector<std::string> types;
  for (const nlohmann::json& j : records) types.push_back(j.at("type").get<std::string>());
  // Eleven records for the whole run: the inner return has none, since its result is folded into
  // the kernel call's record, and the outer return has its own.
  EXPECT_EQ(types, (std::vector<std::string>{"start", "machine", "step", "call", "call", "why", "return", "expect",
                                             "not-run", "summary", "end"}));
  EXPECT_EQ(records[0].at("format"), 2);
  EXPECT_EQ(records[0].at("dll").at("architecture"), "x64");
  EXPECT_EQ(records[1].at("name"), "t");
  EXPECT_EQ(records[1].at("text").at(0), "machine: one GPU");
  const nlohmann::json& kernel = records[4];
  EXPECT_EQ(kernel.at("kind"), "hold");
  EXPECT_EQ(kernel.at("depth"), 1);
  // Two hexadecimal digits a byte, in memory order: 0x02, 0x00 gives "0200".
  EXPECT_EQ(kernel.at("bytes"), "0200");
  EXPECT_EQ(kernel.at("result"), (nlohmann::json{{"code", 0}, {"name", "S_OK"}}));
  EXPECT_EQ(kernel.at("fields").at("HoldFlags"),
            (nlohmann::json{{"value", 1}, {"text", "0x1 (hold)"}, {"names", {"hold"}}}));
  const nlohmann::json& back = records[6];
  EXPECT_EQ(back.at("function"), "pfnCreateResource");
  EXPECT_EQ(back.at("outputs"), (nlohmann::json{{"hResource", "resource#1"}}));
  // Compared as a whole object, so a key added to or dropped from the record fails here too.
  EXPECT_EQ(records[7], (nlohmann::json{{"type", "expect"}, {"step", 1}, {"thread", 1}, {"process", 1}, {"depth", 0},
                                        {"ok", false}, {"what", "held"},
                                        {"expected", false}, {"actual", true}, {"text", "GPU not held, but it was held"}}));
  EXPECT_EQ(records[8].at("toStep"), 4);
  const nlohmann::json& summary = records[9];
  EXPECT_EQ(summary.at("holds").at(0).at("toStep"), nullptr) << "never released is null";
  EXPECT_EQ(summary.at("drivers").at(1).at("path"), nullptr) << "not loaded is null";
  EXPECT_EQ(summary.at("drivers").at(1).at("gpu"), 1);
  EXPECT_EQ(summary.at("devices").at(0),
            (nlohmann::json{{"device", "device#1"}, {"process", "game.exe"}, {"adapter", "adapter#1"}, {"published", 118},
                            {"level", 0x2003}, {"levelEntries", 121}, {"runtimeEntries", 143},
                            {"destroyedInStep", nullptr}}));
  // The two counts follow the summary's lists, one failure and one warning, while the exit code is
  // the one set in RunInfo.
  EXPECT_EQ(records[10], (nlohmann::json{{"type", "end"}, {"ok", false}, {"failures", 1}, {"warnings", 1}, {"exitCode", 1}}));
}

// What one process of several hands over comes back whole: the merged
// timeline writes what the process's own would.
TEST(Timeline, EventsAndSummaryRoundTripAsAProcessHandsThemOver) {
  HandLaidRun r;
  Timeline merged;
  // Each event is dumped to text and parsed again, so that whatever the JSON text cannot carry is
  // lost here as it would be between processes.
  for (const Event& e : r.t.Events()) merged.Append(EventFromJson(nlohmann::json::parse(EventJson(e).dump())));
  const Summary back = SummaryFromJson(nlohmann::json::parse(SummaryJson(r.s, true).dump()));
  EXPECT_EQ(RenderText({"h"}, merged, back), RenderText({"h"}, r.t, r.s));
  // The rendered text does not show this index, so the comparison above would not notice its loss.
  EXPECT_EQ(back.holds.at(0).fromEvent, r.s.holds.at(0).fromEvent);
  Summary two;
  two.processes = {"dwm.exe"};
  // The vector gives the merged index for each old event index. All ten entries are 7, so the hold
  // must come out at 7 whichever of them it pointed to.
  two.Merge(back, std::vector<std::size_t>(10, 7));
  EXPECT_EQ(two.holds.at(0).fromEvent, 7u) << "a merged hold points into the merged timeline";
  EXPECT_EQ(two.processes, (std::vector<std::string>{"dwm.exe"}));
}

TEST(Timeline, SvgHasALanePerSideAndShadesTheHold) {
  HandLaidRun r;
  const std::string svg =
      RenderSvg("t", r.t, r.s, {"runtime", "umdmux", "gpu0", "kernel"}, {"", "", "simigpu64.dll", ""});
  for (const char* lane : {">runtime<", ">umdmux<", ">gpu0<", ">kernel<", ">simigpu64.dll<"}) {
    EXPECT_NE(svg.find(lane), std::string::npos) << lane;
  }
  EXPECT_NE(svg.find("GPU held"), std::string::npos);
  EXPECT_NE(svg.find("stroke-dasharray=\"3 3\""), std::string::npos) << "the return is dashed";
  EXPECT_NE(svg.find(">kernel-bound message<"), std::string::npos) << "the legend";
  EXPECT_NE(svg.find(">hold, 2 bytes = S_OK<"), std::string::npos) << "the kind in the kernel label";
  EXPECT_NE(svg.find("<title>hold: pfnEscapeCb(runtime-adapter#1"), std::string::npos) << "the whole call in its title";
  EXPECT_NE(svg.find(">why: hold: the first primary<"), std::string::npos);
  EXPECT_NE(svg.find(">! GPU not held, but it was held<"), std::string::npos) << "a failure is marked";
  EXPECT_NE(svg.find("not run: no live device"), std::string::npos);
  // No label runs past the next lifeline: 230 pixels a lane, 7 a character.
  std::size_t at = 0;
  // A shortened label follows its title element, so the visible text is what lies between
  // "</title>", 8 characters long, and the next "</text>".
  while ((at = svg.find("</title>", at)) != std::string::npos) {
    const std::size_t end = svg.find("</text>", at);
    std::string label = svg.substr(at + 8, end - at - 8);
    // An escaped character takes several bytes in the file but one place on screen, so each entity
    // counts as one character.
    for (const char* entity : {"&lt;", "&gt;", "&amp;", "&quot;"})
      for (std::size_t e; (e = label.find(entity)) != std::string::npos;) label.replace(e, std::string(entity).size(), "x");
    // 31 characters at 7 pixels are 217, which stays within the 230 of a lane.
    EXPECT_LE(label.size(), 31u) << label;
    at = end;
  }
  // The closing tag and its newline are 7 characters, so nothing may follow them.
  EXPECT_EQ(svg.rfind("</svg>\n"), svg.size() - 7);
}

}  // namespace
}  // namespace sim
}  // namespace umdmux
