/*
 * Keeps ready-made machine descriptions as JSON text inside the program and finds them by name.
 * Each text is a raw string constant that Builtins pairs with its key, and FindBuiltin searches
 * that table. Nothing is parsed here, so a slip in a text shows only once the description is read.
 * Steps run against state left by earlier ones, so moving a step can change what later steps must
 * expect. In an "expect", an empty "kernel" list says that the step sends no message, while a
 * missing key sets no expectation at all.
 */
#include "core/scenarios.h"

namespace umdmux {
namespace sim {

namespace {

// The baseline the other cases vary. The hold follows the primary, not the device: "held" is false
// after create-device, true after create-resource, and false again once destroy-resource sends
// "release". The open expects two adapter-info messages, with two GPUs described. The kernel lists
// are ordered, so "app-info" must come before "hold" when the primary is created. Steps that give
// no device or resource number act on the latest one.
constexpr char kHybridLaptop[] = R"({
  "name": "hybrid-laptop",
  "summary": "an integrated and a discrete GPU, one registry name; a game opens, creates a device and a primary, allocates, escapes, presents, destroys and closes",
  "runtime": "win7",
  "topology": 2,
  "gpus": [
    { "index": 0, "role": 0, "vendor": "0x8086", "name": "Integrated GPU" },
    { "index": 1, "role": 1, "vendor": "0x10DE", "name": "Discrete GPU" }
  ],
  "registry": { "D3DVendorName": ["simigpu64.dll"], "D3DVendorNameWoW": ["simigpu32.dll"] },
  "drivers": [ { "file": "simigpu64.dll" }, { "file": "simigpu32.dll" }, { "file": "igdumd64.dll" }, { "file": "igdumd32.dll" } ],
  "process": { "image": "game.exe", "version": "1.2.3.4" },
  "steps": [
    { "do": "open-adapter", "expect": { "result": "S_OK", "kernel": ["adapter-info", "adapter-info"] } },
    { "do": "get-caps", "type": 1, "expect": { "result": "S_OK", "kernel": [] } },
    { "do": "create-device", "expect": { "result": "S_OK", "kernel": ["app-info"], "held": false } },
    { "do": "create-resource", "primary": true,
      "expect": { "result": "S_OK", "kernel": ["app-info", "hold"], "held": true } },
    { "do": "allocate", "data": "01 02 03 04 05 06 07 08", "expect": { "result": "S_OK", "kernel": ["allocate"] } },
    { "do": "escape", "data": "10 11 12 13 14 15 16 17 18 19 1a 1b 1c 1d 1e 1f",
      "expect": { "result": "S_OK", "kernel": ["driver-escape"] } },
    { "do": "present", "expect": { "result": "S_OK", "kernel": [] } },
    { "do": "destroy-resource", "expect": { "result": "S_OK", "kernel": ["release"], "held": false } },
    { "do": "destroy-device", "expect": { "result": "S_OK", "kernel": ["app-info"] } },
    { "do": "close-adapter", "expect": { "result": "S_OK", "kernel": [] } }
  ]
}
)";

// The process racer2.exe has to match the file's second line, Racer*.EXE, so the case depends on
// the wildcard, on ignoring letter case and on reading past the first line. The \r\n stays as
// typed in the raw string and becomes a line end only when the JSON is read. The hold moves to
// create-device: the primary then sends only app-info, its destruction sends nothing, and
// "release" comes before app-info when the device goes. Without a "runtime" key the Windows 7
// default, 0x2003, applies.
constexpr char kListedProgram[] = R"({
  "name": "listed-program",
  "summary": "a program that the blacklist names holds the GPU for each device's life, not for its primaries",
  "topology": 2,
  "gpus": [
    { "index": 0, "role": 0, "vendor": "0x8086", "name": "Integrated GPU" },
    { "index": 1, "role": 1, "vendor": "0x1002", "name": "Discrete GPU" }
  ],
  "registry": { "D3DVendorName": ["simigpu64.dll", "simdgpu64.dll"], "D3DVendorNameWoW": ["simigpu32.dll", "simdgpu32.dll"] },
  "drivers": [ { "file": "simigpu64.dll" }, { "file": "simdgpu64.dll" }, { "file": "simigpu32.dll" }, { "file": "simdgpu32.dll" } ],
  "blacklistFile": { "file": "qorxclud.dat", "text": "benchmark.exe\r\nRacer*.EXE\r\n" },
  "process": { "image": "racer2.exe", "version": "2.0.0.17" },
  "steps": [
    { "do": "open-adapter", "expect": { "result": "S_OK" } },
    { "do": "create-device", "expect": { "result": "S_OK", "kernel": ["app-info", "hold"], "held": true } },
    { "do": "create-resource", "primary": true, "expect": { "result": "S_OK", "kernel": ["app-info"], "held": true } },
    { "do": "destroy-resource", "expect": { "result": "S_OK", "kernel": [], "held": true } },
    { "do": "destroy-device", "expect": { "result": "S_OK", "kernel": ["release", "app-info"], "held": false } },
    { "do": "close-adapter", "expect": { "result": "S_OK" } }
  ]
}
)";

// Here "held" is a plain state, not a count: two holds followed by one release already give false,
// while device 2 is still alive and its present is still expected to succeed. The destroy steps
// name devices 1 and 2 because the default, the latest, would pick device 2 first. The two
// destructions expect different lists: the first sends release and app-info, the second release
// alone.
constexpr char kTwoListedDevices[] = R"({
  "name": "two-listed-devices",
  "summary": "a listed program with two devices at once: each device holds at its creation and releases at its destruction, so the first one destroyed releases the GPU while the other lives; the kernel companion must count holds per device",
  "topology": 2,
  "gpus": [
    { "index": 0, "role": 0, "vendor": "0x8086", "name": "Integrated GPU" },
    { "index": 1, "role": 1, "vendor": "0x1002", "name": "Discrete GPU" }
  ],
  "registry": { "D3DVendorName": ["simigpu64.dll", "simdgpu64.dll"], "D3DVendorNameWoW": ["simigpu32.dll", "simdgpu32.dll"] },
  "drivers": [ { "file": "simigpu64.dll" }, { "file": "simdgpu64.dll" }, { "file": "simigpu32.dll" }, { "file": "simdgpu32.dll" } ],
  "blacklistFile": { "file": "qorxclud.dat", "text": "racer*.exe\r\n" },
  "process": { "image": "racer2.exe", "version": "2.0.0.17" },
  "steps": [
    { "do": "open-adapter", "expect": { "result": "S_OK" } },
    { "do": "create-device", "expect": { "result": "S_OK", "kernel": ["app-info", "hold"], "held": true } },
    { "do": "create-device", "expect": { "result": "S_OK", "kernel": ["app-info", "hold"], "held": true } },
    { "do": "destroy-device", "device": 1, "expect": { "result": "S_OK", "kernel": ["release", "app-info"], "held": false } },
    { "do": "present", "device": 2, "expect": { "result": "S_OK", "kernel": [] } },
    { "do": "destroy-device", "device": 2, "expect": { "result": "S_OK", "kernel": ["release"], "held": false } },
    { "do": "close-adapter", "expect": { "result": "S_OK" } }
  ]
}
)";

// The image name alone sets this case apart, as there is no blacklist file. Since the primary
// takes no hold, destroying it must send no "release", hence the empty list. The open-resource
// step, given a size but no fullscreen flag, is expected to send app-info and again no hold.
constexpr char kDesktopWindowManager[] = R"({
  "name": "desktop-window-manager",
  "summary": "dwm.exe: its primaries are reported to the kernel companion but never hold the GPU",
  "topology": 2,
  "gpus": [
    { "index": 0, "role": 0, "vendor": "0x8086", "name": "Integrated GPU" },
    { "index": 1, "role": 1, "vendor": "0x10DE", "name": "Discrete GPU" }
  ],
  "registry": { "D3DVendorName": ["simigpu64.dll", "simdgpu64.dll"], "D3DVendorNameWoW": ["simigpu32.dll", "simdgpu32.dll"] },
  "drivers": [ { "file": "simigpu64.dll" }, { "file": "simdgpu64.dll" }, { "file": "simigpu32.dll" }, { "file": "simdgpu32.dll" } ],
  "process": { "image": "dwm.exe", "version": "6.1.7601.17514" },
  "steps": [
    { "do": "open-adapter", "expect": { "result": "S_OK" } },
    { "do": "create-device", "expect": { "result": "S_OK", "kernel": ["app-info"] } },
    { "do": "create-resource", "primary": true, "expect": { "result": "S_OK", "kernel": ["app-info"], "held": false } },
    { "do": "destroy-resource", "expect": { "result": "S_OK", "kernel": [], "held": false } },
    { "do": "open-resource", "size": 80, "expect": { "result": "S_OK", "kernel": ["app-info"] } },
    { "do": "destroy-device", "expect": { "result": "S_OK", "kernel": ["app-info"] } },
    { "do": "close-adapter", "expect": { "result": "S_OK" } }
  ]
}
)";

// The dwm.exe primary stays alive through the whole of the game's run, so "held" follows the game
// alone: false after the first primary, true after the second, false once the game destroys its
// own. The game creates its primary and presents on thread 2, but its destroy-resource names no
// thread and so runs on thread 1; the release must not depend on the thread that took the hold.
// The last destroy-resource expects no message, as that primary never held anything.
constexpr char kDwmAndGame[] = R"({
  "name": "dwm-and-game",
  "summary": "two processes on one machine: dwm.exe's primary is reported but holds nothing, a game's holds the GPU; the kernel companion hears both",
  "topology": 2,
  "gpus": [
    { "index": 0, "role": 0, "vendor": "0x8086", "name": "Integrated GPU" },
    { "index": 1, "role": 1, "vendor": "0x10DE", "name": "Discrete GPU" }
  ],
  "registry": { "D3DVendorName": ["simigpu64.dll", "simdgpu64.dll"], "D3DVendorNameWoW": ["simigpu32.dll", "simdgpu32.dll"] },
  "drivers": [ { "file": "simigpu64.dll" }, { "file": "simdgpu64.dll" }, { "file": "simigpu32.dll" }, { "file": "simdgpu32.dll" } ],
  "processes": [ { "image": "dwm.exe", "version": "6.1.7601.17514" }, { "image": "game.exe", "version": "1.2.3.4" } ],
  "steps": [
    { "process": 1, "do": "open-adapter", "expect": { "result": "S_OK" } },
    { "process": 1, "do": "create-device", "expect": { "result": "S_OK", "kernel": ["app-info"] } },
    { "process": 1, "do": "create-resource", "primary": true, "expect": { "result": "S_OK", "kernel": ["app-info"], "held": false } },
    { "process": 2, "do": "open-adapter", "expect": { "result": "S_OK" } },
    { "process": 2, "do": "create-device", "expect": { "result": "S_OK", "kernel": ["app-info"] } },
    { "process": 2, "do": "create-resource", "primary": true, "thread": 2, "expect": { "result": "S_OK", "kernel": ["app-info", "hold"], "held": true } },
    { "process": 2, "do": "present", "thread": 2, "expect": { "result": "S_OK", "kernel": [] } },
    { "process": 2, "do": "destroy-resource", "expect": { "result": "S_OK", "kernel": ["release"], "held": false } },
    { "process": 2, "do": "destroy-device", "expect": { "result": "S_OK" } },
    { "process": 2, "do": "close-adapter", "expect": { "result": "S_OK" } },
    { "process": 1, "do": "destroy-resource", "expect": { "result": "S_OK", "kernel": [] } },
    { "process": 1, "do": "destroy-device", "expect": { "result": "S_OK" } },
    { "process": 1, "do": "close-adapter", "expect": { "result": "S_OK" } }
  ]
}
)";

// There is no "registry" section, so the vendor names stay unset and the defaults have to choose;
// adding one would take that case away. The hold comes from opening a resource with the fullscreen
// flag instead of creating a primary, and destroying that opened resource releases it. The process
// has no version, which the description allows. The 99 functions of the summary are not checked,
// since no step has a "published" expectation.
constexpr char kVistaRuntime[] = R"({
  "name": "vista-runtime",
  "summary": "a runtime of the Vista interface: 99 device functions; the defaults pick the drivers",
  "runtime": "vista",
  "topology": 3,
  "gpus": [
    { "index": 0, "role": 0, "vendor": "0x1002", "name": "Discrete GPU" },
    { "index": 1, "role": 2, "vendor": "0x8086", "name": "Integrated GPU" }
  ],
  "drivers": [ { "file": "qorumd64.dll" }, { "file": "qorumd32.dll" } ],
  "process": { "image": "oldgame.exe" },
  "steps": [
    { "do": "open-adapter", "expect": { "result": "S_OK" } },
    { "do": "create-device", "expect": { "result": "S_OK", "kernel": ["app-info"] } },
    { "do": "open-resource", "fullscreen": true, "data": "aa bb cc dd", "expect": { "result": "S_OK", "kernel": ["app-info", "hold"], "held": true } },
    { "do": "destroy-resource", "expect": { "result": "S_OK", "kernel": ["release"], "held": false } },
    { "do": "destroy-device", "expect": { "result": "S_OK", "kernel": ["app-info"] } },
    { "do": "close-adapter", "expect": { "result": "S_OK" } }
  ]
}
)";

// Both sides announce 0xC001, below the newest level forwarded in full, 0x10000, so the smaller-of
// rule passes each one through unchanged: min(0xC001, 0x10000) = 0xC001. Every driver entry has to
// set driverVersion, because the default is 0x2003 and the runtime would then be told that level.
// The "published" figure, 139, counts the functions placed in the runtime's table, not the table's
// width. "atEnd" checks the hold once more after the last step.
constexpr char kWindows10Laptop[] = R"({
  "name": "windows-10-laptop",
  "summary": "a Windows 10 runtime (WDDM 2.7) with WDDM 2.7 drivers: each side is told the other's level; a game opens, creates a device and a primary through pfnCreateResource2, presents through pfnPresent1, destroys and closes",
  "runtime": "wddm-2.7",
  "topology": 2,
  "gpus": [
    { "index": 0, "role": 0, "vendor": "0x8086", "name": "Integrated GPU" },
    { "index": 1, "role": 1, "vendor": "0x10DE", "name": "Discrete GPU" }
  ],
  "registry": { "D3DVendorName": ["simigpu64.dll", "simdgpu64.dll"], "D3DVendorNameWoW": ["simigpu32.dll", "simdgpu32.dll"] },
  "drivers": [
    { "file": "simigpu64.dll", "driverVersion": "0xC001" }, { "file": "simdgpu64.dll", "driverVersion": "0xC001" },
    { "file": "simigpu32.dll", "driverVersion": "0xC001" }, { "file": "simdgpu32.dll", "driverVersion": "0xC001" }
  ],
  "process": { "image": "game.exe", "version": "10.0.19041.1" },
  "steps": [
    { "do": "open-adapter",
      "expect": { "result": "S_OK", "kernel": ["adapter-info", "adapter-info"], "version": "0xC001", "driverVersion": "0xC001" } },
    { "do": "create-device", "expect": { "result": "S_OK", "kernel": ["app-info"], "version": "0xC001", "published": 139, "held": false } },
    { "do": "create-resource", "primary": true, "expect": { "result": "S_OK", "kernel": ["app-info", "hold"], "held": true } },
    { "do": "present1", "expect": { "result": "S_OK", "kernel": [] } },
    { "do": "destroy-resource", "expect": { "result": "S_OK", "kernel": ["release"], "held": false } },
    { "do": "destroy-device", "expect": { "result": "S_OK", "kernel": ["app-info"] } },
    { "do": "close-adapter", "expect": { "result": "S_OK", "kernel": [] } }
  ],
  "atEnd": { "held": false }
}
)";

// The two directions give different levels. The runtime's own level lies above 0x10000, so the
// driver is told 0x10000, both at the open and at device creation. The drivers leave driverVersion
// at its default, so the runtime is told min(0x2003, 0x10000) = 0x2003. That narrows the table to
// 121 slots, of which 118 are expected to be filled; three stay null. A change to the newest level
// forwarded in full changes both "version" values here.
constexpr char kWindows11Windows7Driver[] = R"({
  "name": "windows-11-windows-7-driver",
  "summary": "a Windows 11 runtime (WDDM 3.2) with Windows 7 drivers: the driver is told WDDM 3.1, the runtime Windows 7, whose 121 entries are all its table gets; so it creates its primary through pfnCreateResource",
  "runtime": "wddm-3.2",
  "topology": 2,
  "gpus": [
    { "index": 0, "role": 0, "vendor": "0x8086", "name": "Integrated GPU" },
    { "index": 1, "role": 1, "vendor": "0x10DE", "name": "Discrete GPU" }
  ],
  "registry": { "D3DVendorName": ["simigpu64.dll", "simdgpu64.dll"], "D3DVendorNameWoW": ["simigpu32.dll", "simdgpu32.dll"] },
  "drivers": [ { "file": "simigpu64.dll" }, { "file": "simdgpu64.dll" }, { "file": "simigpu32.dll" }, { "file": "simdgpu32.dll" } ],
  "process": { "image": "game.exe", "version": "1.2.3.4" },
  "steps": [
    { "do": "open-adapter",
      "expect": { "result": "S_OK", "kernel": ["adapter-info", "adapter-info"], "version": "0x10000", "driverVersion": "0x2003" } },
    { "do": "create-device", "expect": { "result": "S_OK", "kernel": ["app-info"], "version": "0x10000", "published": 118 } },
    { "do": "create-resource", "primary": true, "expect": { "result": "S_OK", "kernel": ["app-info", "hold"], "held": true } },
    { "do": "present", "expect": { "result": "S_OK", "kernel": [] } },
    { "do": "destroy-resource", "expect": { "result": "S_OK", "kernel": ["release"], "held": false } },
    { "do": "destroy-device", "expect": { "result": "S_OK", "kernel": ["app-info"] } },
    { "do": "close-adapter", "expect": { "result": "S_OK", "kernel": [] } }
  ],
  "atEnd": { "held": false }
}
)";

// Each create-device must directly follow its xop-open, since it takes the latest adapter: device
// 1 belongs to the adapter on GPU 0, device 2 to the one on GPU 1. The context comes after both
// devices exist. From xop-context until xop-destroy-context the results are plain numbers, as
// those services answer small codes and not S_OK. Teardown runs backwards, object, sync, context,
// devices, adapters, and numbers the devices and adapters because two of each are alive.
constexpr char kCrossAdapterClient[] = R"({
  "name": "cross-adapter-client",
  "summary": "a cross-adapter client queries the GPUs, opens an adapter and a device on each, binds a context and makes objects",
  "topology": 2,
  "gpus": [
    { "index": 0, "role": 0, "vendor": "0x8086", "xopRequired": true, "name": "Integrated GPU" },
    { "index": 1, "role": 1, "vendor": "0x10DE", "xopRequired": true, "name": "Discrete GPU" }
  ],
  "registry": { "D3DVendorName": ["simigpu64.dll", "simdgpu64.dll"], "D3DVendorNameWoW": ["simigpu32.dll", "simdgpu32.dll"] },
  "drivers": [ { "file": "simigpu64.dll" }, { "file": "simdgpu64.dll" }, { "file": "simigpu32.dll" }, { "file": "simdgpu32.dll" } ],
  "process": { "image": "compositor.exe", "version": "3.1.0.0" },
  "steps": [
    { "do": "xop-query", "expect": { "result": "S_OK", "kernel": ["adapter-info", "adapter-info"] } },
    { "do": "xop-open", "gpu": 0, "expect": { "result": "S_OK" } },
    { "do": "create-device", "expect": { "result": "S_OK" } },
    { "do": "xop-open", "gpu": 1, "expect": { "result": "S_OK" } },
    { "do": "create-device", "expect": { "result": "S_OK" } },
    { "do": "xop-context", "expect": { "result": 0 } },
    { "do": "xop-create-sync", "count": 1, "expect": { "result": 0 } },
    { "do": "xop-create-object", "gpu": 1, "expect": { "result": 0 } },
    { "do": "xop-release-object", "expect": { "result": 0 } },
    { "do": "xop-destroy-sync", "expect": { "result": 0 } },
    { "do": "xop-destroy-context", "expect": { "result": 0 } },
    { "do": "destroy-device", "device": 2, "expect": { "result": "S_OK" } },
    { "do": "destroy-device", "device": 1, "expect": { "result": "S_OK" } },
    { "do": "close-adapter", "adapter": 2, "expect": { "result": "S_OK" } },
    { "do": "close-adapter", "adapter": 1, "expect": { "result": "S_OK" } }
  ]
}
)";

}  // namespace

// A new description needs a row here, or FindBuiltin cannot see it. The key repeats the "name"
// inside the JSON, and nothing here checks that the two agree, so rename both together.
const std::vector<Builtin>& Builtins() {
  // Built on the first call and constant from then on, so references and pointers to its rows stay
  // valid until the program's statics are destroyed.
  static const std::vector<Builtin> builtins = {
      {"hybrid-laptop", kHybridLaptop},
      {"listed-program", kListedProgram},
      {"two-listed-devices", kTwoListedDevices},
      {"desktop-window-manager", kDesktopWindowManager},
      {"dwm-and-game", kDwmAndGame},
      {"vista-runtime", kVistaRuntime},
      {"windows-10-laptop", kWindows10Laptop},
      {"windows-11-windows-7-driver", kWindows11Windows7Driver},
      {"cross-adapter-client", kCrossAdapterClient},
  };
  return builtins;
}

// Compares whole names, letter case included, and returns the first match: "vista-runtime" is
// found, "Vista-Runtime" is not. The result points into the static table, so the caller must not
// free it.
const Builtin* FindBuiltin(const std::string& name) {
  for (const Builtin& b : Builtins())
    if (name == b.name) return &b;
  // An unknown or empty name ends here, so callers must test for null before using the result.
  return nullptr;
}

}  // namespace sim
}  // namespace umdmux
