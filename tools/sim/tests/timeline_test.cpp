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

// Fills the timeline and the summary separately, so the renderers are tested without a simulation.
// The two must be kept in agreement by hand.
struct HandLaidRun {
  Timeline t;
  Summary s;
  HandLaidRun() {
    t.Step(1, "create-resource (line 7)");
    // Call returns the index that Return and Message need later. The inner call starts before the
    // outer one returns, and that order makes it nested.
    const std::size_t outer = t.Call("runtime", "umdmux", "pfnCreateResource(device#1, primary)");
    const std::size_t inner = t.Call("umdmux", "kernel", "pfnEscapeCb(runtime-adapter#1, runtime-device#1, 264 bytes)");
    Decoded hold;
    hold.kind = "hold";
    hold.fields = {{"HoldFlags", "0x1 (hold)"}};
    // Attaches the decoded message to the inner call; its kind and fields then appear with that
    // call in the text and JSON forms.
    t.Message(inner, hold);
    t.Return(inner, "S_OK");
    // Recorded while the outer call is still open, so the text form indents it inside that call.
    t.Why("hold: the first primary");
    t.Return(outer, "S_OK, hResource resource#1");
    t.Expectation("GPU not held, but it was held", false);
    // The leading 1 is the step where the hold starts and the 0 after it means that no step ended
    // it, shown as "never released".
    s.holds.push_back({1, 0, inner, 0});
    s.messages.push_back({"hold", 1});
    s.failures.push_back("step 1 (create-resource, line 7): GPU not held, but it was held");
  }
};

TEST(Timeline, TextNestsCallsAndReturns) {
  HandLaidRun r;
  // A call with nothing nested in it ends on its own line with "= S_OK", while the outer call gets
  // a separate "<-" line after its contents. Summary lists left empty print as none or nothing.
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
            "summary\n"
            "  drivers loaded:\n"
            "    none\n"
            "  adapters opened:\n"
            "    none\n"
            "  GPU held:\n"
            "    from step 1 to the end (never released)\n"
            "  kernel-bound messages: hold 1;\n"
            "  left behind: nothing\n"
            "result: 1 expectation(s) did not hold:\n"
            "  step 1 (create-resource, line 7): GPU not held, but it was held\n");
}

TEST(Timeline, JsonLinesOneRecordPerLine) {
  HandLaidRun r;
  std::istringstream lines(RenderJsonLines({"machine: one GPU"}, r.t, r.s));
  std::vector<std::string> types;
  std::string line;
  while (std::getline(lines, line)) {
    // A line that is not a complete JSON value makes parse throw, which fails the test.
    const nlohmann::json j = nlohmann::json::parse(line);
    types.push_back(j.at("type").get<std::string>());
    // Only the call that carries a message has a kind; the outer call is passed over here.
    if (j.at("type") == "call" && j.contains("kind")) {
      EXPECT_EQ(j.at("kind"), "hold");
      EXPECT_EQ(j.at("fields").at(0).at("value"), "0x1 (hold)");
      EXPECT_EQ(j.at("depth"), 1);
    }
    if (j.at("type") == "summary") {
      // JSON keeps the 0 for a hold without an end, where the text form spells it out.
      EXPECT_EQ(j.at("holds").at(0).at("to_step"), 0);
    }
  }
  // Two calls but one return: the inner call, with nothing nested in it, gets no return record of
  // its own.
  EXPECT_EQ(types, (std::vector<std::string>{"machine", "step", "call", "call", "why", "return", "expect", "summary"}));
}

TEST(Timeline, SvgHasALanePerSideAndShadesTheHold) {
  HandLaidRun r;
  // The caller chooses the lanes, and gpu0 must get its label although no call in this run touches
  // it.
  const std::string svg = RenderSvg("t", r.t, r.s, {"runtime", "umdmux", "gpu0", "kernel"});
  for (const char* lane : {">runtime<", ">umdmux<", ">gpu0<", ">kernel<"}) {
    EXPECT_NE(svg.find(lane), std::string::npos) << lane;
  }
  EXPECT_NE(svg.find("GPU held"), std::string::npos);
  EXPECT_NE(svg.find("stroke-dasharray=\"3 3\""), std::string::npos) << "the return is dashed";
  // "</svg>\n" is seven characters long, so its last occurrence must start seven from the end,
  // with nothing after it.
  EXPECT_EQ(svg.rfind("</svg>\n"), svg.size() - 7);
}

}  // namespace
}  // namespace sim
}  // namespace umdmux
