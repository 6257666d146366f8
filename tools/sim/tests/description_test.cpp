// The description reader: every built-in scenario reads, and each kind of
// bad description gets one message that names the field and its line.
#include <gtest/gtest.h>

#include "core/description.h"
#include "core/scenarios.h"

namespace umdmux {
namespace sim {
namespace {

// A description of one GPU and one step, with `gpu` as its GPU and `step`
// as its step; the GPU is on line 4, the step on line 7.
std::string With(const std::string& gpu, const std::string& step, const std::string& extra = "") {
  return "{\n"
         "  \"name\": \"t\",\n"
         "  \"gpus\": [\n"
         "    " + gpu + "\n"
         "  ],\n" + extra +
         "  \"steps\": [\n"
         "    " + step + "\n"
         "  ]\n"
         "}\n";
}
// The smallest GPU the reader takes: index, role and vendor are all given, and the case below
// without a role is refused as missing.
const char kGpu[] = R"({ "index": 0, "role": 0, "vendor": "0x8086" })";
const char kStep[] = R"({ "do": "open-adapter" })";

TEST(Description, EveryBuiltinScenarioReads) {
  for (const Builtin& b : Builtins()) {
    Description d;
    // ReadDescription returns the error message, so an empty string means that the text was read.
    // The checks in this loop do not stop the test, so one run reports all scenarios that fail.
    EXPECT_EQ(ReadDescription(b.text, b.name, &d), "") << b.name;
    // The name inside the text and the name it is listed under are written separately and have to
    // agree.
    EXPECT_EQ(d.name, b.name);
    EXPECT_FALSE(d.steps.empty()) << b.name;
  }
}

TEST(Description, NestingIsBoundedBeforeParsing) {
  // Deep enough to take minutes and the stack with it, were it parsed.
  const std::string deep = "{\"name\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  Description d;
  EXPECT_EQ(ReadDescription(deep, "d.json", &d), "d.json:1: nested more than 16 levels deep: not a description");
  // Brackets inside strings do not count.
  EXPECT_EQ(ReadDescription(With(R"({ "index": 0, "role": 0, "vendor": 1, "name": "[[[[[[[[[[[[[[[[[[[[" })", kStep), "d.json", &d), "");
}

TEST(Description, TheRestOfTheReplyAndTheCompanionsResults) {
  // Numbers are given here as plain numbers, as hex text and, for the role, as 0.0, to show that
  // each form reaches the model as the same kind of value.
  Description d;
  const std::string text = With(R"({ "index": 0, "role": 0.0, "vendor": "0x8086", "gpuId16": "0x1234", "gpuByte": 7, "gpuWordB": 8, "gpuWordC": 9 })",
                                R"({ "do": "present", "thread": 2 })",
                                "  \"reply\": { \"hybridFlags\": 9, \"switchMode\": 3, \"hybridParam\": 4, \"paramA\": 5, \"paramB\": 6,\n"
                                "             \"deviceKeyPath\": \"\\\\Registry\\\\Machine\\\\K\" },\n"
                                "  \"results\": { \"hold\": \"E_FAIL\", \"adapter-info\": 1 },\n"
                                "  \"atEnd\": { \"held\": false },\n");
  // Has to stop the test on failure, since the lines below index the first GPU and the first step.
  ASSERT_EQ(ReadDescription(text, "d.json", &d), "");
  // 0.0 is accepted because it has no fraction; 1.5 is refused in the table of bad descriptions.
  EXPECT_EQ(d.gpus[0].role, 0u);
  EXPECT_EQ(d.gpus[0].gpuId16, 0x1234u);
  EXPECT_EQ(d.gpus[0].gpuByte, 7u);
  EXPECT_EQ(d.gpus[0].gpuWordB, 8u);
  EXPECT_EQ(d.gpus[0].gpuWordC, 9u);
  EXPECT_EQ(d.reply.hybridFlags, 9u);
  EXPECT_EQ(d.reply.switchMode, 3u);
  EXPECT_EQ(d.reply.hybridParam, 4u);
  EXPECT_EQ(d.reply.paramA, 5u);
  EXPECT_EQ(d.reply.paramB, 6u);
  // The path passes two layers of escapes: four backslashes in the source are two in the JSON text
  // and one in the value.
  EXPECT_EQ(d.reply.deviceKeyPath, std::optional<std::string>("\\Registry\\Machine\\K"));
  // A result may be a name or a number: E_FAIL becomes 0x80004005, and 1 is kept as it is.
  EXPECT_EQ(d.results, (std::map<std::string, std::uint32_t>{{"hold", 0x80004005u}, {"adapter-info", 1}}));
  // An expectation of false is not the same as none: here held has a value, while in the plain
  // description below it has none and there is nothing to check.
  EXPECT_EQ(d.atEnd.held, false);
  EXPECT_EQ(d.steps[0].thread, 2u);
  // The same fields left out, to pin down the defaults. The key path and the end expectation stay
  // without a value, while GpuId16 and the thread get one.
  Description plain;
  ASSERT_EQ(ReadDescription(With(kGpu, kStep), "d.json", &plain), "");
  EXPECT_EQ(plain.gpus[0].gpuId16, 0x1000u) << "GPU i's GpuId16 is 0x1000 + i unless given";
  EXPECT_FALSE(plain.reply.deviceKeyPath);
  EXPECT_FALSE(plain.atEnd.held);
  EXPECT_EQ(plain.steps[0].thread, 1u);
}

// The Version each name announces, as the interface publishes it.
TEST(Description, TheRuntimeByNameOrByVersion) {
  // The first member is JSON as it stands in the description, quotes included, so names, hex text
  // and a bare number go through the same line. 20482 is 0x5002, the same Version that wddm-2.0
  // gives, and 0x6001 shows that hex text is taken as a number and not looked up as a name.
  const std::pair<const char*, std::uint32_t> cases[] = {
      {"\"vista\"", 0xC},      {"\"win7\"", 0x2003},       {"\"windows-8\"", 0x3004}, {"\"windows-8.1\"", 0x4002},
      {"\"wddm-2.0\"", 0x5002}, {"\"wddm-3.2\"", 0x11000},   {"20482", 0x5002},         {"\"0x6001\"", 0x6001},
  };
  for (const auto& c : cases) {
    Description d;
    ASSERT_EQ(ReadDescription(With(kGpu, kStep, std::string("  \"runtime\": ") + c.first + ",\n"), "d.json", &d), "") << c.first;
    EXPECT_EQ(d.runtimeVersion, c.second) << c.first;
    // The vista flag has to follow from the Version: it is set for 0xC and clear for the other
    // Versions in the table.
    EXPECT_EQ(d.vista, c.second == 0xC) << c.first;
  }
  Description d;
  ASSERT_EQ(ReadDescription(With(kGpu, kStep, "  \"drivers\": [ { \"file\": \"a.dll\", \"driverVersion\": \"0x4002\" } ],\n"), "d.json", &d), "");
  EXPECT_EQ(d.drivers[0].driverVersion, 0x4002u);
  EXPECT_EQ(RuntimeNameOf(0x3004), "Windows 8");
  // Only an exact Version has a name. 0x3003 is one below Windows 8 and must not be rounded to a
  // neighbour.
  EXPECT_EQ(RuntimeNameOf(0x3003), "an unnamed level");
}

TEST(Description, SeveralProcessesAndTheStepsOfEach) {
  Description d;
  ASSERT_EQ(ReadDescription(With(kGpu, R"({ "do": "present", "process": 2 })",
                                 "  \"processes\": [ { \"image\": \"dwm.exe\" }, { \"image\": \"game.exe\", \"version\": \"1.2.3.4\" } ],\n"),
                            "d.json", &d),
            "");
  // Stops here on failure, as the next lines index the second process.
  ASSERT_EQ(d.processes.size(), 2u);
  EXPECT_EQ(d.processes[1].image, "game.exe");
  EXPECT_EQ(d.processes[1].version, std::optional<std::string>("1.2.3.4"));
  // The single process field is filled from the list as well, so code that looks only at it still
  // finds an image.
  EXPECT_EQ(d.process.image, "dwm.exe") << "the first runs unless told otherwise";
  // Steps count processes from 1, so process 2 is processes[1], the game.
  EXPECT_EQ(d.steps[0].process, 2u);
}

TEST(Description, FieldsReachTheModel) {
  Description d;
  // The data and its size are both given and agree, three bytes each; a size that differs from the
  // data is refused in the table below.
  const std::string text = With(R"({ "index": 0, "role": 1, "vendor": "0x10DE", "xopRequired": true, "name": "dGPU" })",
                                R"({ "do": "escape", "data": "0a 0b 0c", "size": 3, "expect": { "result": "E_FAIL", "kernel": ["driver-escape"], "held": true } })",
                                "  \"runtime\": \"vista\",\n  \"topology\": 3,\n  \"process\": { \"image\": \"Game.exe\", \"version\": null },\n");
  ASSERT_EQ(ReadDescription(text, "d.json", &d), "");
  EXPECT_TRUE(d.vista);
  EXPECT_EQ(d.topologyMode, 3u);
  ASSERT_EQ(d.gpus.size(), 1u);
  EXPECT_EQ(d.gpus[0].role, 1u);
  EXPECT_EQ(d.gpus[0].vendor, 0x10DEu);
  EXPECT_TRUE(d.gpus[0].xopRequired);
  EXPECT_EQ(d.gpus[0].name, "dGPU");
  EXPECT_EQ(d.process.image, "Game.exe");
  // A version of null is accepted and leaves the field without a value.
  EXPECT_FALSE(d.process.version.has_value());
  ASSERT_EQ(d.steps.size(), 1u);
  const Step& s = d.steps[0];
  EXPECT_EQ(s.kind, StepKind::kEscape);
  EXPECT_EQ(s.line, 10);
  EXPECT_EQ(s.data, (std::vector<std::uint8_t>{0x0a, 0x0b, 0x0c}));
  // The name is turned into its code on reading, so the expectation is compared as a number.
  EXPECT_EQ(s.expect.result, 0x80004005u);
  EXPECT_EQ(s.expect.kernel, (std::vector<std::string>{"driver-escape"}));
  EXPECT_EQ(s.expect.held, true);
}

TEST(Description, LevelExpectationsWhereTheLevelsCross) {
  // The three steps are joined by commas and go into With as one piece, since it puts its argument
  // between the brackets of the list unchanged. They take up three lines in the text.
  Description d;
  const std::string steps = R"({ "do": "open-adapter", "expect": { "version": "0x10000", "driverVersion": 8195 } },
    { "do": "create-device", "expect": { "version": "0x10000", "published": 118 } },
    { "do": "present1" })";
  ASSERT_EQ(ReadDescription(With(kGpu, steps), "d.json", &d), "");
  ASSERT_EQ(d.steps.size(), 3u);
  EXPECT_EQ(d.steps[0].expect.version, 0x10000u);
  // 8195 in the description is 0x2003; the Version beside it is given as hex text, so both
  // spellings are covered in one step.
  EXPECT_EQ(d.steps[0].expect.driverVersion, 0x2003u);
  // An expectation that was not written stays empty instead of becoming 0, which would otherwise
  // be checked as a real count.
  EXPECT_FALSE(d.steps[0].expect.published.has_value());
  EXPECT_EQ(d.steps[1].expect.version, 0x10000u);
  EXPECT_EQ(d.steps[1].expect.published, 118u);
  EXPECT_EQ(d.steps[2].kind, StepKind::kPresent1);
}

struct BadCase {
  const char* label;
  // Owns its text because most rows build it with With; the message is a literal.
  std::string text;
  const char* message;
};

// The reader gives one message for each description, so a row should have a single mistake, or the
// message depends on which check comes first. The nine GPUs show such an order: the ninth also has
// index 8, above the limit of 7, but the message is about the count.
TEST(Description, EachBadDescriptionNamesItsFieldAndLine) {
  const BadCase cases[] = {
      {"unknown key", With(R"({ "index": 0, "role": 0, "vendor": 1, "colour": "red" })", kStep),
       "d.json:4: gpus[0].colour: unknown key"},
      {"unknown top-level key", With(kGpu, kStep, "  \"machine\": 1,\n"), "d.json:6: machine: unknown key"},
      {"wrong type", With(R"({ "index": 0, "role": "zero", "vendor": 1 })", kStep),
       "d.json:4: gpus[0].role: \"zero\" is not a number (write 12 or \"0xC\")"},
      {"wrong type of a list", With(kGpu, kStep, "  \"registry\": { \"D3DVendorName\": \"a.dll\" },\n"),
       "d.json:6: registry.D3DVendorName: must be a list of strings, not a string"},
      {"missing field", With(R"({ "index": 0, "vendor": 1 })", kStep), "d.json:4: gpus[0].role: missing"},
      {"missing steps", "{\n  \"name\": \"t\",\n  \"gpus\": [ { \"index\": 0, \"role\": 0, \"vendor\": 1 } ]\n}\n",
       "d.json:1: steps: missing"},
      {"GPU index above 7", With(R"({ "index": 8, "role": 0, "vendor": 1 })", kStep),
       "d.json:4: gpus[0].index: 8 is above 7"},
      {"GPU index out of order", With(R"({ "index": 1, "role": 0, "vendor": 1 })", kStep),
       "d.json:4: gpus[0].index: 1 where 0 is due (list the GPUs in index order, from 0)"},
      {"role outside 0 to 2", With(R"({ "index": 0, "role": 3, "vendor": 1 })", kStep),
       "d.json:4: gpus[0].role: 3 is above 2"},
      {"negative role", With(R"({ "index": 0, "role": -1, "vendor": 1 })", kStep),
       "d.json:4: gpus[0].role: -1 is negative"},
      {"topology above 4", With(kGpu, kStep, "  \"topology\": 5,\n"), "d.json:6: topology: 5 is above 4"},
      {"size that does not match the data", With(kGpu, R"({ "do": "allocate", "data": "01 02 03", "size": 4 })"),
       "d.json:7: steps[0].size: 4 does not match the 3 bytes of data"},
      {"data that is not hex", With(kGpu, R"({ "do": "escape", "data": "0g" })"),
       "d.json:7: steps[0].data: is not hex text (pairs of digits, spaces allowed)"},
      {"unknown step", With(kGpu, R"({ "do": "render" })"), "d.json:7: steps[0].do: \"render\" is no step"},
      {"key of another step", With(kGpu, R"({ "do": "present", "primary": true })"),
       "d.json:7: steps[0].primary: unknown key for a step \"present\""},
      {"unknown message kind", With(kGpu, R"({ "do": "present", "expect": { "kernel": ["hold", "flush"] } })"),
       "d.json:7: steps[0].expect.kernel[1]: \"flush\" is no message kind (adapter-info, app-info, hold, release, "
       "driver-escape, allocate, create-overlay, update-overlay, flip-overlay)"},
      {"bad file version", With(kGpu, kStep, "  \"process\": { \"image\": \"a.exe\", \"version\": \"1.2.3\" },\n"),
       "d.json:6: process.version: \"1.2.3\" is not four numbers of 0 to 65535, as \"1.2.3.4\""},
      {"image with a path", With(kGpu, kStep, "  \"process\": { \"image\": \"C:\\\\a.exe\" },\n"),
       "d.json:6: process.image: \"C:\\a.exe\" is not a plain file name"},
      {"nine GPUs", "{ \"name\": \"t\", \"steps\": [],\n \"gpus\": [" + std::string(
                        R"({"index":0,"role":0,"vendor":1},{"index":1,"role":0,"vendor":1},{"index":2,"role":0,"vendor":1},)"
                        R"({"index":3,"role":0,"vendor":1},{"index":4,"role":0,"vendor":1},{"index":5,"role":0,"vendor":1},)"
                        R"({"index":6,"role":0,"vendor":1},{"index":7,"role":0,"vendor":1},{"index":8,"role":0,"vendor":1}]})"),
       "d.json:2: gpus[8]: a ninth GPU: at most 8"},
      {"not JSON", "{\n  \"name\": \"t\",\n  \"gpus\": [ }\n",
       "d.json:3: not JSON: column 13: unexpected '}'; expected '[', '{', or a literal"},
      {"a word, not JSON", "this is no description", "d.json:1: not JSON: column 2: invalid literal; last read: 'th'"},
      {"a key given twice", With(R"({ "index": 0, "role": 0, "role": 1, "vendor": 1 })", kStep),
       "d.json:4: gpus[0].role: given twice"},
      {"a number too large for JSON", "1e400", "d.json:1: not JSON: the number '1e400' is too large"},
      {"a number too large for a double's whole part", With(R"({ "index": 0, "role": 0, "vendor": 99999999999999999999 })", kStep),
       "d.json:4: gpus[0].vendor: 1e+20 is above 65535"},
      {"a fraction", With(R"({ "index": 0, "role": 1.5, "vendor": 1 })", kStep), "d.json:4: gpus[0].role: 1.5 is not a whole number"},
      {"a negative fraction", With(R"({ "index": 0, "role": -0.5, "vendor": 1 })", kStep), "d.json:4: gpus[0].role: -0.5 is negative"},
      {"a NUL in a name", With(R"({ "index": 0, "role": 0, "vendor": 1, "name": "a\u0000b" })", kStep),
       "d.json:4: gpus[0].name: holds the control character 0x00"},
      {"a line end in an image name", With(kGpu, kStep, "  \"process\": { \"image\": \"a\\n.exe\" },\n"),
       "d.json:6: process.image: holds the control character 0x0A"},
      {"a reply key that is not one", With(kGpu, kStep, "  \"reply\": { \"HybridFlag\": 1 },\n"),
       "d.json:6: reply.HybridFlag: unknown key"},
      {"a GpuId16 above 16 bits", With(R"({ "index": 0, "role": 0, "vendor": 1, "gpuId16": 65536 })", kStep),
       "d.json:4: gpus[0].gpuId16: 65536 is above 65535"},
      {"a result for no message kind", With(kGpu, kStep, "  \"results\": { \"flush\": \"E_FAIL\" },\n"),
       "d.json:6: results.flush: \"flush\" is no message kind (adapter-info, app-info, hold, release, "
       "driver-escape, allocate, create-overlay, update-overlay, flip-overlay)"},
      {"a thread 0", With(kGpu, R"({ "do": "present", "thread": 0 })"), "d.json:7: steps[0].thread: 0: threads are numbered from 1"},
      {"a step of a process not named", With(kGpu, R"({ "do": "present", "process": 2 })"),
       "d.json:7: steps[0].process: 2: the description names 1 process(es)"},
      {"two processes of one image",
       With(kGpu, kStep, "  \"processes\": [ { \"image\": \"a.exe\" }, { \"image\": \"A.EXE\" } ],\n"),
       "d.json:6: processes[1].image: \"A.EXE\" is process 1's image too: each process runs as an image of its own"},
      {"a process and a list of them",
       With(kGpu, kStep, "  \"process\": { \"image\": \"a.exe\" },\n  \"processes\": [ { \"image\": \"b.exe\" } ],\n"),
       "d.json:7: processes: given with \"process\": name one process, or list them"},
      {"a runtime of no interface", With(kGpu, kStep, "  \"runtime\": \"windows-9\",\n"),
       "d.json:6: runtime: \"windows-9\" is no runtime interface (\"vista\", \"win7\", \"windows-7\", \"windows-8\", "
       "\"windows-8.1\", \"wddm-2.0\", \"wddm-2.1\", \"wddm-2.2\", \"wddm-2.3\", \"wddm-2.4\", \"wddm-2.5\", \"wddm-2.6\", "
       "\"wddm-2.7\", \"wddm-2.8\", \"wddm-2.9\", \"wddm-3.0\", \"wddm-3.1\", \"wddm-3.2\", or its Version as a number)"},
      {"a runtime Version 0", With(kGpu, kStep, "  \"runtime\": 0,\n"), "d.json:6: runtime: 0 is no interface Version"},
      {"an end expectation of a result", With(kGpu, kStep, "  \"atEnd\": { \"result\": 0 },\n"),
       "d.json:6: atEnd.result: unknown key"},
      {"a Version where no level crosses", With(kGpu, R"({ "do": "present", "expect": { "version": "0x2003" } })"),
       "d.json:7: steps[0].expect.version: only an open-adapter, xop-open or create-device step tells a driver its Version"},
      {"a DriverVersion at device creation", With(kGpu, R"({ "do": "create-device", "expect": { "driverVersion": 1 } })"),
       "d.json:7: steps[0].expect.driverVersion: only an open-adapter or xop-open step tells the runtime a DriverVersion"},
      {"functions published at an open", With(kGpu, R"({ "do": "open-adapter", "expect": { "published": 118 } })"),
       "d.json:7: steps[0].expect.published: only a create-device step publishes device functions"},
      {"a Version that is no number", With(kGpu, R"({ "do": "open-adapter", "expect": { "version": "win7" } })"),
       "d.json:7: steps[0].expect.version: \"win7\" is not a number (write 12 or \"0xC\")"},
  };
  for (const BadCase& c : cases) {
    // A new model for each row, so that nothing read from one description can reach the next.
    Description d;
    // Compares the whole message, file name and line included, so a change of wording in the
    // reader has to be made here too. The label tells which row failed, and the loop goes on to
    // the rest.
    EXPECT_EQ(ReadDescription(c.text, "d.json", &d), c.message) << c.label;
  }
}

}  // namespace
}  // namespace sim
}  // namespace umdmux
