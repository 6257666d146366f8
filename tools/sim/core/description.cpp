#include "core/description.h"

#include <cstdio>
#include <iterator>
#include <cmath>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "core/hex.h"

namespace umdmux {
namespace sim {

namespace {

using nlohmann::json;

// The parser reads the text through this iterator, which counts the line
// ends it has passed, so that the parse callback knows the line of each key.
class LineCountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  // The counter belongs to the caller, and each copy points to the same one, so a count made by
  // the parser's own copy is seen outside. It must outlive the iterators.
  LineCountingIterator(const char* p, int* line) : p_(p), line_(line) {}
  reference operator*() const { return *p_; }
  // The count goes up when a line end is passed, not when it is read, so the line end still
  // belongs to the line it closes. Two copies walking over the same text would count its lines
  // twice; the input iterator tag promises a single pass.
  LineCountingIterator& operator++() {
    if (*p_ == '\n') ++*line_;
    ++p_;
    return *this;
  }
  LineCountingIterator operator++(int) {
    LineCountingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const LineCountingIterator& o) const { return p_ == o.p_; }
  bool operator!=(const LineCountingIterator& o) const { return p_ != o.p_; }

 private:
  const char* p_;
  int* line_;
};

// A key given twice in one object: the parser would keep the last silently.
struct DuplicateKey {
  std::string pointer;
  std::string shown;
};

// Line of every member and array element, by JSON pointer.
class LineMap {
 public:
  // Keeps the pointer and reads through it at each event, so the counter has to stay alive and be
  // the one the iterators advance.
  explicit LineMap(const int* line) : line_(line) {}

  void Event(json::parse_event_t event, const json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start:
        if (!frames_.empty() && frames_.back().array) lines_[Pointer()] = *line_;
        frames_.push_back({event == json::parse_event_t::array_start, 0, std::string(), {}});
        break;
      case json::parse_event_t::key:
        frames_.back().key = parsed.get<std::string>();
        if (!frames_.back().keys.insert(frames_.back().key).second) throw DuplicateKey{Pointer(), Shown()};
        lines_[Pointer()] = *line_;
        break;
      case json::parse_event_t::value:
        if (!frames_.empty() && frames_.back().array) {
          lines_[Pointer()] = *line_;
          ++frames_.back().index;
        }
        break;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        frames_.pop_back();
        if (!frames_.empty() && frames_.back().array) ++frames_.back().index;
        break;
    }
  }

  // A missing member is reported on the line of the object that lacks it.
  int Line(std::string pointer) const {
    for (;;) {
      const auto it = lines_.find(pointer);
      if (it != lines_.end()) return it->second;
      const std::size_t slash = pointer.rfind('/');
      if (slash == std::string::npos) return 1;
      pointer.resize(slash);
    }
  }

 private:
  struct Frame {
    bool array;
    std::size_t index;
    std::string key;
    std::set<std::string> keys;
  };
  std::string Pointer() const {
    std::string p;
    for (const Frame& f : frames_) p += "/" + (f.array ? std::to_string(f.index) : f.key);
    return p;
  }
  std::string Shown() const {
    std::string p;
    for (const Frame& f : frames_)
      p += f.array ? "[" + std::to_string(f.index) + "]" : (p.empty() ? "" : ".") + f.key;
    return p;
  }

  const int* line_;
  std::vector<Frame> frames_;
  std::map<std::string, int> lines_;
};

// Where a value sits: its JSON pointer (for the line) and its name as the
// message shows it, "gpus[1].role".
struct Path {
  std::string pointer;
  std::string shown;

  // The top path has an empty shown name, so its members appear without a leading dot: "gpus",
  // then "gpus[1]", then "gpus[1].role".
  Path Member(const std::string& key) const { return {pointer + "/" + key, shown.empty() ? key : shown + "." + key}; }
  Path Element(std::size_t i) const {
    return {pointer + "/" + std::to_string(i), shown + "[" + std::to_string(i) + "]"};
  }
};

// Thrown by Fail and caught only in ReadDescription. It is not derived from std::exception, so a
// handler for that type would not see it.
struct Bad {
  Path path;
  std::string what;
};

// The wording completes the sentence that Want builds, as in "must be a list, not a string".
const char* TypeName(const json& j) {
  switch (j.type()) {
    case json::value_t::object: return "an object";
    case json::value_t::array: return "a list";
    case json::value_t::string: return "a string";
    case json::value_t::boolean: return "true or false";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float: return "a number";
    default: return "null";
  }
}

[[noreturn]] void Fail(const Path& p, const std::string& what) { throw Bad{p, what}; }

// Returns only if ok holds, so the code after a call may rely on the type it asked for.
void Want(const json& j, const Path& p, bool ok, const char* wanted) {
  if (!ok) Fail(p, std::string("must be ") + wanted + ", not " + TypeName(j));
}

// An object whose keys are all known.
const json& Object(const json& j, const Path& p, std::initializer_list<const char*> known) {
  Want(j, p, j.is_object(), "an object");
  for (auto it = j.begin(); it != j.end(); ++it) {
    bool found = false;
    for (const char* k : known) found = found || it.key() == k;
    if (!found) Fail(p.Member(it.key()), "unknown key");
  }
  return j;
}

// The pointer leads into the parsed tree and is good only as long as the root lives unchanged.
const json* Find(const json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The error carries the path of the absent member, so the message names the key while LineMap
// falls back to the line of what encloses it.
const json& Required(const json& object, const Path& p, const char* key) {
  const json* v = Find(object, key);
  if (!v) Fail(p.Member(key), "missing");
  return *v;
}

// Matches the exact spelling, and leaves *out alone when the name is not in the table.
bool NamedResult(const std::string& s, std::uint32_t* out) {
  static const std::pair<const char*, std::uint32_t> kNames[] = {
      {"S_OK", 0}, {"E_FAIL", 0x80004005u}, {"E_OUTOFMEMORY", 0x8007000Eu}, {"E_INVALIDARG", 0x80070057u}};
  for (const auto& n : kNames)
    if (s == n.first) {
      *out = n.second;
      return true;
    }
  return false;
}

// A u32 as a number or as "0x..." text; results may also be named.
std::uint32_t U32(const json& j, const Path& p, std::uint32_t max = 0xFFFFFFFFu, bool result = false) {
  std::uint64_t v = 0;
  if (j.is_number_unsigned()) {
    v = j.get<std::uint64_t>();
  } else if (j.is_number_integer()) {
    Fail(p, std::to_string(j.get<std::int64_t>()) + " is negative");
  } else if (j.is_number_float()) {
    // JSON has one kind of number: a whole one written with a point or an
    // exponent counts, any other is refused by its own text.
    const double f = j.get<double>();
    if (f < 0) Fail(p, j.dump() + " is negative");
    if (f != std::floor(f)) Fail(p, j.dump() + " is not a whole number");
    if (f > max) Fail(p, j.dump() + " is above " + std::to_string(max));
    v = static_cast<std::uint64_t>(f);
  } else if (j.is_string()) {
    const std::string s = j.get<std::string>();
    std::uint32_t named = 0;
    if (result && NamedResult(s, &named)) return named;
    std::vector<std::uint8_t> bytes;
    if (s.size() < 3 || s.size() > 10 || s.compare(0, 2, "0x") != 0 || !ParseHex(std::string(s.size() % 2, '0') + s.substr(2), &bytes))
      Fail(p, "\"" + s + "\" is not a number (write 12 or \"0xC\"" + (result ? ", or S_OK, E_FAIL" : "") + ")");
    for (std::uint8_t b : bytes) v = v << 8 | b;
  } else {
    Want(j, p, false, result ? "a number or a result name" : "a number");
  }
  if (v > max) Fail(p, std::to_string(v) + " is above " + std::to_string(max));
  return static_cast<std::uint32_t>(v);
}

bool Bool(const json& j, const Path& p) {
  Want(j, p, j.is_boolean(), "true or false");
  return j.get<bool>();
}

std::string String(const json& j, const Path& p) {
  Want(j, p, j.is_string(), "a string");
  return j.get<std::string>();
}

// A string that names something, shown on one line: no control character,
// which a file name, a registry string or a line of output cannot carry.
std::string Name(const json& j, const Path& p) {
  const std::string s = String(j, p);
  for (char c : s) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      char code[8];
      std::snprintf(code, sizeof code, "0x%02X", u);
      Fail(p, std::string("holds the control character ") + code);
    }
  }
  return s;
}

std::vector<std::string> Strings(const json& j, const Path& p) {
  Want(j, p, j.is_array(), "a list of strings");
  std::vector<std::string> out;
  for (std::size_t i = 0; i < j.size(); ++i) out.push_back(Name(j[i], p.Element(i)));
  return out;
}

// An absent key leaves *out as it was, so the caller sets the default beforehand. A key that is
// present with null is still handed to read, which refuses it if it wants another type.
template <typename T, typename F>
void Optional(const json& object, const Path& p, const char* key, T* out, F read) {
  if (const json* v = Find(object, key)) *out = read(*v, p.Member(key));
}

Gpu ReadGpu(const json& j, const Path& p, std::size_t position) {
  Object(j, p, {"index", "role", "vendor", "xopRequired", "name", "gpuId16", "gpuByte", "gpuWordB", "gpuWordC"});
  Gpu g;
  g.index = U32(Required(j, p, "index"), p.Member("index"), kMaxDescribedGpus - 1);
  if (g.index != position)
    Fail(p.Member("index"), std::to_string(g.index) + " where " + std::to_string(position) +
                                " is due (list the GPUs in index order, from 0)");
  g.role = U32(Required(j, p, "role"), p.Member("role"), kMaxRole);
  g.vendor = U32(Required(j, p, "vendor"), p.Member("vendor"), 0xFFFF);
  Optional(j, p, "xopRequired", &g.xopRequired, Bool);
  g.name = "GPU " + std::to_string(g.index);
  Optional(j, p, "name", &g.name, Name);
  if (g.name.size() > 255) Fail(p.Member("name"), "longer than 255 characters");
  g.gpuId16 = 0x1000 + g.index;
  auto bounded = [](std::uint32_t max) { return [max](const json& v, const Path& q) { return U32(v, q, max); }; };
  Optional(j, p, "gpuId16", &g.gpuId16, bounded(0xFFFF));
  Optional(j, p, "gpuByte", &g.gpuByte, bounded(0xFF));
  Optional(j, p, "gpuWordB", &g.gpuWordB, bounded(0xFFFFFFFFu));
  Optional(j, p, "gpuWordC", &g.gpuWordC, bounded(0xFFFFFFFFu));
  return g;
}

DriverFile ReadDriver(const json& j, const Path& p) {
  Object(j, p, {"file", "xop", "openResult", "createResult", "noEntry", "driverVersion"});
  DriverFile d;
  d.file = Name(Required(j, p, "file"), p.Member("file"));
  if (d.file.empty() || d.file.find('/') != std::string::npos)
    Fail(p.Member("file"), "must be a file name or a full Windows path");
  Optional(j, p, "xop", &d.xop, Bool);
  Optional(j, p, "noEntry", &d.noEntry, Bool);
  auto result = [](const json& v, const Path& q) { return U32(v, q, 0xFFFFFFFFu, true); };
  Optional(j, p, "openResult", &d.openResult, result);
  Optional(j, p, "createResult", &d.createResult, result);
  Optional(j, p, "driverVersion", &d.driverVersion, [](const json& v, const Path& q) { return U32(v, q); });
  return d;
}

// A step's fields beyond "do" and "expect", by kind.
enum Field : unsigned {
  kFieldAdapter = 1,
  kFieldDevice = 2,
  kFieldResource = 4,
  kFieldGpu = 8,
  kFieldType = 16,
  kFieldSize = 32,
  kFieldData = 64,
  kFieldPrimary = 128,
  kFieldFullscreen = 256,
  kFieldVersion = 512,
  kFieldCount = 1024,
  kFieldSignaled = 2048,
};

// One row per kind of step: the text after "do", the set of Field bits it accepts, and what
// Step::value holds when no key sets it.
struct StepDef {
  const char* name;
  StepKind kind;
  unsigned fields;
  std::uint32_t defaultValue;
};

constexpr StepDef kStepDefs[] = {
    {"open-adapter", StepKind::kOpenAdapter, 0, 0},
    {"get-caps", StepKind::kGetCaps, kFieldAdapter | kFieldType, 1},
    {"create-device", StepKind::kCreateDevice, kFieldAdapter, 0},
    {"create-resource", StepKind::kCreateResource, kFieldDevice | kFieldPrimary, 0},
    {"destroy-resource", StepKind::kDestroyResource, kFieldDevice | kFieldResource, 0},
    {"open-resource", StepKind::kOpenResource, kFieldDevice | kFieldFullscreen | kFieldData | kFieldSize, 0},
    {"driver-query", StepKind::kDriverQuery, kFieldAdapter | kFieldSize, 608},
    {"allocate", StepKind::kAllocate, kFieldDevice | kFieldData | kFieldSize, 0},
    {"escape", StepKind::kEscape, kFieldDevice | kFieldData | kFieldSize, 0},
    {"create-overlay", StepKind::kCreateOverlay, kFieldDevice | kFieldData | kFieldSize, 0},
    {"update-overlay", StepKind::kUpdateOverlay, kFieldDevice | kFieldData | kFieldSize, 0},
    {"flip-overlay", StepKind::kFlipOverlay, kFieldDevice | kFieldData | kFieldSize, 0},
    {"present", StepKind::kPresent, kFieldDevice, 0},
    {"present1", StepKind::kPresent1, kFieldDevice, 0},
    {"destroy-device", StepKind::kDestroyDevice, kFieldDevice, 0},
    {"close-adapter", StepKind::kCloseAdapter, kFieldAdapter, 0},
    {"xop-query", StepKind::kXopQuery, kFieldVersion, 0x10003},
    {"xop-open", StepKind::kXopOpen, kFieldGpu, 0},
    {"xop-context", StepKind::kXopContext, 0, 0},
    {"xop-create-object", StepKind::kXopCreateObject, kFieldGpu, 0},
    {"xop-release-object", StepKind::kXopReleaseObject, 0, 0},
    {"xop-create-sync", StepKind::kXopCreateSync, kFieldCount | kFieldSignaled | kFieldType, 1},
    {"xop-destroy-sync", StepKind::kXopDestroySync, 0, 0},
    {"xop-destroy-context", StepKind::kXopDestroyContext, 0, 0},
};

// Ties a Field bit to its JSON key. A new bit needs a row here, or ReadStep refuses its key as
// unknown even for steps that list the bit.
struct FieldName {
  Field field;
  const char* key;
};
constexpr FieldName kFieldNames[] = {
    {kFieldAdapter, "adapter"}, {kFieldDevice, "device"},   {kFieldResource, "resource"},
    {kFieldGpu, "gpu"},         {kFieldType, "type"},       {kFieldSize, "size"},
    {kFieldData, "data"},       {kFieldPrimary, "primary"}, {kFieldFullscreen, "fullscreen"},
    {kFieldVersion, "version"}, {kFieldCount, "count"},     {kFieldSignaled, "signaled"},
};

// A runtime's thread, from 1; a description needs no more than a few.
constexpr std::uint32_t kMaxThreads = 4;

bool IsMessageKind(const std::string& kind) {
  for (const std::string& k : MessageKinds())
    if (k == kind) return true;
  return false;
}

std::string KindList() {
  std::string list;
  for (const std::string& k : MessageKinds()) list += (list.empty() ? "" : ", ") + k;
  return list;
}

Expect ReadExpect(const json& j, const Path& p) {
  Object(j, p, {"result", "kernel", "held", "version", "driverVersion", "published"});
  Expect e;
  if (const json* v = Find(j, "result")) e.result = U32(*v, p.Member("result"), 0xFFFFFFFFu, true);
  if (const json* v = Find(j, "kernel")) {
    const Path q = p.Member("kernel");
    e.kernel = Strings(*v, q);
    for (std::size_t i = 0; i < e.kernel->size(); ++i)
      if (!IsMessageKind((*e.kernel)[i]))
        Fail(q.Element(i), "\"" + (*e.kernel)[i] + "\" is no message kind (" + KindList() + ")");
  }
  if (const json* v = Find(j, "held")) e.held = Bool(*v, p.Member("held"));
  if (const json* v = Find(j, "version")) e.version = U32(*v, p.Member("version"));
  if (const json* v = Find(j, "driverVersion")) e.driverVersion = U32(*v, p.Member("driverVersion"));
  if (const json* v = Find(j, "published")) e.published = U32(*v, p.Member("published"));
  return e;
}

// The levels cross where an adapter opens and where a device is created.
void CheckLevelExpectations(const Expect& e, StepKind kind, const Path& p) {
  const bool open = kind == StepKind::kOpenAdapter || kind == StepKind::kXopOpen;
  if (e.version && !open && kind != StepKind::kCreateDevice)
    Fail(p.Member("version"), "only an open-adapter, xop-open or create-device step tells a driver its Version");
  if (e.driverVersion && !open)
    Fail(p.Member("driverVersion"), "only an open-adapter or xop-open step tells the runtime a DriverVersion");
  if (e.published && kind != StepKind::kCreateDevice)
    Fail(p.Member("published"), "only a create-device step publishes device functions");
}

std::string Lowered(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

Process ReadProcess(const json& v, const Path& pp) {
  Object(v, pp, {"image", "version"});
  Process process;
  process.image = Name(Required(v, pp, "image"), pp.Member("image"));
  const std::string& image = process.image;
  if (image.empty() || image.find_first_of("\\/:*?\"<>|") != std::string::npos)
    Fail(pp.Member("image"), "\"" + image + "\" is not a plain file name");
  if (const json* ver = Find(v, "version")) {
    if (!ver->is_null()) {
      const std::string text = String(*ver, pp.Member("version"));
      unsigned a, b, c, e;
      char tail;
      if (std::sscanf(text.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &e, &tail) != 4 || a > 65535 || b > 65535 ||
          c > 65535 || e > 65535)
        Fail(pp.Member("version"), "\"" + text + "\" is not four numbers of 0 to 65535, as \"1.2.3.4\"");
      process.version = text;
    }
  }
  return process;
}

Step ReadStep(const json& j, const Path& p, const LineMap& lines) {
  Want(j, p, j.is_object(), "an object");
  const std::string name = String(Required(j, p, "do"), p.Member("do"));
  const StepDef* def = nullptr;
  for (const StepDef& d : kStepDefs)
    if (name == d.name) def = &d;
  if (!def) Fail(p.Member("do"), "\"" + name + "\" is no step");
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (it.key() == "do" || it.key() == "expect" || it.key() == "thread" || it.key() == "process") continue;
    bool allowed = false;
    for (const FieldName& f : kFieldNames) allowed = allowed || ((def->fields & f.field) && it.key() == f.key);
    if (!allowed) Fail(p.Member(it.key()), std::string("unknown key for a step \"") + def->name + "\"");
  }
  Step s;
  s.kind = def->kind;
  s.line = lines.Line(p.pointer);
  s.value = def->defaultValue;
  auto number = [&](const char* key, std::uint32_t* out, std::uint32_t max) {
    if (const json* v = Find(j, key)) *out = U32(*v, p.Member(key), max);
  };
  auto one = [&](const char* key, std::uint32_t* out) {
    number(key, out, 0xFFFFFFFFu);
    if (Find(j, key) && *out == 0) Fail(p.Member(key), "0: handles are numbered from 1");
  };
  one("adapter", &s.adapter);
  one("device", &s.device);
  one("resource", &s.resource);
  if (const json* v = Find(j, "process")) {
    s.process = U32(*v, p.Member("process"), kMaxProcesses);
    if (s.process == 0) Fail(p.Member("process"), "0: processes are numbered from 1");
  }
  if (const json* v = Find(j, "thread")) {
    s.thread = U32(*v, p.Member("thread"), kMaxThreads);
    if (s.thread == 0) Fail(p.Member("thread"), "0: threads are numbered from 1");
  }
  number("gpu", &s.gpu, kMaxDescribedGpus - 1);
  number("type", &s.value, 0xFFFFFFFFu);
  number("version", &s.value, 0xFFFFFFFFu);
  number("count", &s.value, 0xFFFFFFFFu);
  for (const char* key : {"primary", "fullscreen", "signaled"})
    if (const json* v = Find(j, key)) s.flag = Bool(*v, p.Member(key));
  const json* data = Find(j, "data");
  if (data && !ParseHex(String(*data, p.Member("data")), &s.data))
    Fail(p.Member("data"), "is not hex text (pairs of digits, spaces allowed)");
  if (const json* size = Find(j, "size")) {
    const std::uint32_t n = U32(*size, p.Member("size"), 1u << 20);
    if (s.kind == StepKind::kDriverQuery) {
      s.value = n;
    } else if (!data) {
      s.data.assign(n, 0);
    } else if (n != s.data.size()) {
      Fail(p.Member("size"), std::to_string(n) + " does not match the " + std::to_string(s.data.size()) +
                                 " bytes of data");
    }
  }
  if (const json* e = Find(j, "expect")) {
    s.expect = ReadExpect(*e, p.Member("expect"));
    CheckLevelExpectations(s.expect, s.kind, p.Member("expect"));
  }
  return s;
}

void ReadRoot(const json& root, const LineMap& lines, Description* d) {
  const Path top;
  Object(root, top, {"name", "summary", "runtime", "topology", "gpus", "reply", "results", "registry", "drivers",
                     "blacklistFile", "process", "processes", "steps", "atEnd"});
  d->name = Name(Required(root, top, "name"), top.Member("name"));
  Optional(root, top, "summary", &d->summary, Name);
  if (const json* r = Find(root, "runtime")) {
    const Path rp = top.Member("runtime");
    if (r->is_string()) {
      const std::string v = r->get<std::string>();
      const RuntimeInterface* found = nullptr;
      for (const RuntimeInterface& i : RuntimeInterfaces())
        if (v == i.key) found = &i;
      if (!found && (v.compare(0, 2, "0x") == 0 || v.compare(0, 2, "0X") == 0)) {
        d->runtimeVersion = U32(*r, rp);
      } else if (!found) {
        std::string list;
        for (const RuntimeInterface& i : RuntimeInterfaces()) list += (list.empty() ? "\"" : ", \"") + std::string(i.key) + "\"";
        Fail(rp, "\"" + v + "\" is no runtime interface (" + list + ", or its Version as a number)");
      } else {
        d->runtimeVersion = found->version;
      }
    } else {
      d->runtimeVersion = U32(*r, rp);
    }
    if (d->runtimeVersion == 0) Fail(rp, "0 is no interface Version");
    d->vista = d->runtimeVersion <= 0xC;
    d->runtimeName = RuntimeNameOf(d->runtimeVersion);
  }
  if (const json* t = Find(root, "topology"))
    d->topologyMode = U32(*t, top.Member("topology"), kMaxTopologyMode);

  const Path gp = top.Member("gpus");
  const json& gpus = Required(root, top, "gpus");
  Want(gpus, gp, gpus.is_array(), "a list");
  if (gpus.empty()) Fail(gp, "names no GPU");
  if (gpus.size() > kMaxDescribedGpus) Fail(gp.Element(kMaxDescribedGpus), "a ninth GPU: at most 8");
  for (std::size_t i = 0; i < gpus.size(); ++i) d->gpus.push_back(ReadGpu(gpus[i], gp.Element(i), i));

  if (const json* r = Find(root, "reply")) {
    const Path rp = top.Member("reply");
    Object(*r, rp, {"hybridFlags", "switchMode", "hybridParam", "paramA", "paramB", "deviceKeyPath"});
    auto number = [](const json& v, const Path& q) { return U32(v, q); };
    Optional(*r, rp, "hybridFlags", &d->reply.hybridFlags, number);
    Optional(*r, rp, "switchMode", &d->reply.switchMode, number);
    Optional(*r, rp, "hybridParam", &d->reply.hybridParam, number);
    Optional(*r, rp, "paramA", &d->reply.paramA, number);
    Optional(*r, rp, "paramB", &d->reply.paramB, number);
    if (const json* k = Find(*r, "deviceKeyPath")) {
      const Path kp = rp.Member("deviceKeyPath");
      d->reply.deviceKeyPath = Name(*k, kp);
      // UTF-16 units between offsets 60 and 2140, the terminator included.
      if (d->reply.deviceKeyPath->size() > 1039) Fail(kp, "longer than the 1039 characters its field holds");
      for (char c : *d->reply.deviceKeyPath)
        if (static_cast<unsigned char>(c) >= 0x80) Fail(kp, "holds a character beyond ASCII");
    }
  }
  if (const json* r = Find(root, "results")) {
    const Path rp = top.Member("results");
    Want(*r, rp, r->is_object(), "an object");
    for (auto it = r->begin(); it != r->end(); ++it) {
      if (!IsMessageKind(it.key())) Fail(rp.Member(it.key()), "\"" + it.key() + "\" is no message kind (" + KindList() + ")");
      d->results[it.key()] = U32(it.value(), rp.Member(it.key()), 0xFFFFFFFFu, true);
    }
  }

  if (const json* r = Find(root, "registry")) {
    const Path rp = top.Member("registry");
    Object(*r, rp, {"D3DVendorName", "D3DVendorNameWoW", "Blacklist"});
    if (const json* v = Find(*r, "D3DVendorName")) d->registry.vendorNames = Strings(*v, rp.Member("D3DVendorName"));
    if (const json* v = Find(*r, "D3DVendorNameWoW"))
      d->registry.vendorNamesWow = Strings(*v, rp.Member("D3DVendorNameWoW"));
    if (const json* v = Find(*r, "Blacklist")) d->registry.blacklist = Strings(*v, rp.Member("Blacklist"));
  }
  if (const json* v = Find(root, "drivers")) {
    const Path dp = top.Member("drivers");
    Want(*v, dp, v->is_array(), "a list");
    for (std::size_t i = 0; i < v->size(); ++i) d->drivers.push_back(ReadDriver((*v)[i], dp.Element(i)));
  }
  if (const json* v = Find(root, "blacklistFile")) {
    const Path bp = top.Member("blacklistFile");
    Object(*v, bp, {"file", "text"});
    BlacklistFile b;
    b.file = "qorxclud.dat";
    Optional(*v, bp, "file", &b.file, Name);
    b.text = String(Required(*v, bp, "text"), bp.Member("text"));
    if (b.file.empty() || b.file.find('/') != std::string::npos)
      Fail(bp.Member("file"), "must be a file name or a full Windows path");
    d->blacklistFile = b;
  }
  if (Find(root, "process") && Find(root, "processes"))
    Fail(top.Member("processes"), "given with \"process\": name one process, or list them");
  if (const json* v = Find(root, "process")) d->processes = {ReadProcess(*v, top.Member("process"))};
  if (const json* v = Find(root, "processes")) {
    const Path pp = top.Member("processes");
    Want(*v, pp, v->is_array(), "a list");
    if (v->empty()) Fail(pp, "names no process");
    if (v->size() > kMaxProcesses) Fail(pp.Element(kMaxProcesses), "a process beyond " + std::to_string(kMaxProcesses));
    d->processes.clear();
    for (std::size_t i = 0; i < v->size(); ++i) {
      d->processes.push_back(ReadProcess((*v)[i], pp.Element(i)));
      for (std::size_t k = 0; k < i; ++k)
        if (Lowered(d->processes[k].image) == Lowered(d->processes[i].image))
          Fail(pp.Element(i).Member("image"), "\"" + d->processes[i].image + "\" is process " + std::to_string(k + 1) +
                                                 "'s image too: each process runs as an image of its own");
    }
  }
  d->process = d->processes[0];
  const Path sp = top.Member("steps");
  const json& steps = Required(root, top, "steps");
  Want(steps, sp, steps.is_array(), "a list");
  for (std::size_t i = 0; i < steps.size(); ++i) {
    d->steps.push_back(ReadStep(steps[i], sp.Element(i), lines));
    if (d->steps.back().process > d->processes.size())
      Fail(sp.Element(i).Member("process"), std::to_string(d->steps.back().process) + ": the description names " +
                                                std::to_string(d->processes.size()) + " process(es)");
  }
  if (const json* e = Find(root, "atEnd")) {
    const Path ep = top.Member("atEnd");
    Object(*e, ep, {"held"});
    if (const json* h = Find(*e, "held")) d->atEnd.held = Bool(*h, ep.Member("held"));
  }
}

}  // namespace

// The levels' Version values as the interface publishes them.
const std::vector<RuntimeInterface>& RuntimeInterfaces() {
  static const std::vector<RuntimeInterface> interfaces = {
      {"vista", "Vista", 0x000C},          {"win7", "Windows 7", 0x2003},       {"windows-7", "Windows 7", 0x2003},
      {"windows-8", "Windows 8", 0x3004},  {"windows-8.1", "Windows 8.1", 0x4002}, {"wddm-2.0", "WDDM 2.0", 0x5002},
      {"wddm-2.1", "WDDM 2.1", 0x6003},    {"wddm-2.2", "WDDM 2.2", 0x7001},    {"wddm-2.3", "WDDM 2.3", 0x8001},
      {"wddm-2.4", "WDDM 2.4", 0x9001},    {"wddm-2.5", "WDDM 2.5", 0xA002},    {"wddm-2.6", "WDDM 2.6", 0xB003},
      {"wddm-2.7", "WDDM 2.7", 0xC001},    {"wddm-2.8", "WDDM 2.8", 0xD000},    {"wddm-2.9", "WDDM 2.9", 0xE000},
      {"wddm-3.0", "WDDM 3.0", 0xF000},    {"wddm-3.1", "WDDM 3.1", 0x10000},   {"wddm-3.2", "WDDM 3.2", 0x11000},
  };
  return interfaces;
}

std::string RuntimeNameOf(std::uint32_t version) {
  for (const RuntimeInterface& i : RuntimeInterfaces())
    if (i.version == version) return i.name;
  return "an unnamed level";
}

// Built on the first call and shared from then on, so the reference stays valid for callers.
// ReadExpect accepts exactly these names.
const std::vector<std::string>& MessageKinds() {
  static const std::vector<std::string> kinds = {"adapter-info", "app-info",       "hold",           "release",
                                                 "driver-escape", "allocate",      "create-overlay", "update-overlay",
                                                 "flip-overlay"};
  return kinds;
}

const char* StepName(StepKind kind) {
  for (const StepDef& d : kStepDefs)
    if (d.kind == kind) return d.name;
  return "?";
}

namespace {

// The line on which the text opens its (kMaxNesting + 1)th level of objects
// and lists, or 0: counted before parsing, in one pass, so that a text of
// many levels is refused at once.
int TooDeep(const std::string& text) {
  int depth = 0, line = 1;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') ++line;
    if (inString) {
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      if (++depth > kMaxNesting) return line;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return 0;
}

// nlohmann's message without its code and position: "[json.exception.parse_error.101]
// parse error at line 1, column 2: syntax error while parsing value - invalid
// literal; last read: 'th'" becomes "column 2: invalid literal; last read: 'th'".
std::string ParseProblem(const std::string& what) {
  const std::size_t column = what.find("column ");
  const std::size_t colon = column == std::string::npos ? std::string::npos : what.find(": ", column);
  if (colon == std::string::npos) return what;
  std::string problem = what.substr(colon + 2);
  const std::size_t dash = problem.find(" - ");
  if (problem.compare(0, 12, "syntax error") == 0 && dash != std::string::npos) problem = problem.substr(dash + 3);
  return what.substr(column, colon - column) + ": " + problem;
}

}  // namespace

std::string ReadDescription(const std::string& text, const std::string& source, Description* out) {
  if (const int deep = TooDeep(text))
    return source + ":" + std::to_string(deep) + ": nested more than " + std::to_string(kMaxNesting) +
           " levels deep: not a description";
  int line = 1;
  LineMap lines(&line);
  json root;
  try {
    const char* begin = text.data();
    root = json::parse(LineCountingIterator(begin, &line), LineCountingIterator(begin + text.size(), &line),
                       [&lines](int, json::parse_event_t event, json& parsed) {
                         lines.Event(event, parsed);
                         return true;
                       });
  } catch (const DuplicateKey& duplicate) {
    return source + ":" + std::to_string(line) + ": " + duplicate.shown + ": given twice";
  } catch (const json::parse_error& e) {
    return source + ":" + std::to_string(line) + ": not JSON: " + ParseProblem(e.what());
  } catch (const json::exception& e) {
    // A number beyond what a double holds, as "1e400".
    const std::string what = e.what();
    const std::size_t quote = what.find('\'');
    return source + ":" + std::to_string(line) + ": not JSON: " +
           (e.id == 406 && quote != std::string::npos ? "the number " + what.substr(quote) + " is too large"
                                                      : ParseProblem(what));
  }
  Description d;
  try {
    ReadRoot(root, lines, &d);
  } catch (const Bad& bad) {
    return source + ":" + std::to_string(lines.Line(bad.path.pointer)) + ": " +
           (bad.path.shown.empty() ? "the description" : bad.path.shown) + ": " + bad.what;
  }
  *out = std::move(d);
  return std::string();
}

}  // namespace sim
}  // namespace umdmux
