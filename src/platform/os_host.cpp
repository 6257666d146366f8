// Host simulation of the OS services, for the native build and its tests.
// Threads may use it at once: one mutex guards the whole machine, and the
// last error is per thread, as on Windows.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <thread>

#include "platform/host_machine.h"
#include "platform/memory.h"
#include "platform/os.h"

namespace umdmux {
namespace {

// Registry keys, value names, file paths and module paths are folded both when a test stores them
// and when a service looks them up, so the two must use the same function. Only A to Z change:
// "C:\A.DLL" finds "c:\a.dll", but a forward slash does not match a backslash.
std::string Fold(const std::string& s) {
  std::string out(s);
  for (char& c : out) c = LowerAscii(c);
  return out;
}

// The string must end in a zero unit. A unit from 0x80 up becomes one '?', so distinct names
// outside ASCII can narrow to the same key.
std::string Narrow(const char16_t* s) {
  std::string out;
  for (; *s; ++s) out.push_back(*s < 0x80 ? static_cast<char>(*s) : '?');
  return out;
}

struct Value {
  u32 type;
  std::vector<u8> data;
};

struct OpenKey {
  std::string path;
};

struct OpenFile {
  std::string path;
};

// Everything a test sets up or inspects sits here, apart from the per-thread last error and lock
// count, so that Reset can replace it in one assignment. Access goes through M() with a Held in
// scope.
struct Machine {
  std::map<std::string, std::map<std::string, Value>> registry;
  // The set owns its OpenKey objects. A handle counts as open only while its pointer is in the
  // set, which lets a stale handle be recognised without dereferencing it.
  std::set<OpenKey*> keys;
  // Names as the caller spelled them, for successful opens only; openAttempts also holds the
  // failed ones.
  std::vector<std::u16string> openedKeys;

  std::map<std::string, std::vector<u8>> files;
  std::set<std::string> sizeFails, readFails;
  // Overrides what GetFileSize answers without touching the content, so a test can claim a huge
  // file without storing one.
  std::map<std::string, u64> reportedSizes;
  std::set<OpenFile*> openFiles;
  std::vector<std::string> openAttempts;

  std::map<std::string, const host::ModuleDef*> modules;
  // Loads minus releases per module. An entry may stay at zero, so readers test the count and not
  // mere presence.
  std::map<const host::ModuleDef*, int> moduleRefs;
  std::vector<host::LoadRequest> loads;

  std::string systemDirectory;
  std::string imagePath;
  bool hasVersion = false;
  bool versionHasFixedPart = true;
  u32 versionMS = 0, versionLS = 0;
  // Zero means a successful image path query leaves the last error alone.
  u32 imagePathError = 0;
  host::Wow64 wow64 = host::Wow64::kNo;

  u64 failAt = 0;  // absolute allocation number that fails
  u64 allocations = 0;
  // Blocks handed out and not yet freed, with the size requested. Free accepts an address only if
  // it is a key here.
  std::map<void*, std::size_t> live;

  std::vector<std::string> misuse;
};

Machine& M() {
  static Machine machine;
  return machine;
}

// Recursive, since one simulated service may use another.
std::recursive_mutex& MachineMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

// Declare one before touching M(). Setters and services may nest, as the mutex is recursive, but
// it stays held until the outermost one leaves scope.
class Held {
 public:
  Held() : hold_(MachineMutex()) {}

 private:
  std::lock_guard<std::recursive_mutex> hold_;
};

u32& LastError() {
  thread_local u32 error = 0;
  return error;
}

// Lets a test, or a callback it supplies, ask whether its own thread is inside a Lock; other
// threads' locks do not show.
u32& LocksHeld() {
  thread_local u32 held = 0;
  return held;
}

constexpr u32 kVersionBlockSize = 64;
constexpr u32 kVersionMagic = 0xFEEF04BD;  // VS_FIXEDFILEINFO signature

}  // namespace

namespace host {

// Frees what the sets own before the assignment drops the pointers. Blocks still live are released
// too, so their owners must be gone: a later Free of one would be recorded as misuse or hit a
// reused address. The last error is cleared for the calling thread only, and modules are left to
// the test that defined them.
void Reset() {
  const Held held;
  Machine& m = M();
  for (auto* k : m.keys) delete k;
  for (auto* f : m.openFiles) delete f;
  for (auto& block : m.live) std::free(block.first);
  m = Machine();
  LastError() = 0;
  m.systemDirectory = "C:\\Windows\\System32";
  m.imagePath = "C:\\Program Files\\App\\app.exe";
}

void SetSystemDirectory(const std::string& dir) {
  const Held held;
  M().systemDirectory = dir;
}
void SetImagePath(const std::string& path) {
  const Held held;
  M().imagePath = path;
}
void SetImageVersion(u32 versionMS, u32 versionLS) {
  const Held held;
  M().hasVersion = true;
  M().versionHasFixedPart = true;
  M().versionMS = versionMS;
  M().versionLS = versionLS;
}
// The version block still has a size and can be read; QueryFixedFileVersion is the step that then
// fails.
void SetImageVersionWithoutFixedPart() {
  const Held held;
  M().hasVersion = true;
  M().versionHasFixedPart = false;
}
void ClearImageVersion() {
  const Held held;
  M().hasVersion = false;
}
void SetImagePathLastError(u32 code) {
  const Held held;
  M().imagePathError = code;
}
void SetWow64(Wow64 state) {
  const Held held;
  M().wow64 = state;
}

// Storing a value also creates its key, which is what makes RegOpenMachineKey succeed. Parent keys
// are not created: a value under "a\b" does not make "a" openable.
void SetRegistryValue(const std::string& key, const std::string& name, u32 type,
                      const std::vector<u8>& data) {
  const Held held;
  M().registry[Fold(key)][Fold(name)] = Value{type, data};
}

// Elements end in a zero and one more zero ends the list: {"ab", "c"} becomes the six bytes 'a'
// 'b' 0 'c' 0 0. An empty list is a single zero.
void SetMultiString(const std::string& key, const std::string& name,
                    const std::vector<std::string>& elements) {
  std::vector<u8> data;
  for (const auto& e : elements) {
    data.insert(data.end(), e.begin(), e.end());
    data.push_back(0);
  }
  data.push_back(0);
  SetRegistryValue(key, name, os::kRegMultiSz, data);
}

std::vector<std::u16string> OpenedRegistryKeys() {
  const Held held;
  return M().openedKeys;
}

void SetFile(const std::string& path, const std::vector<u8>& content) {
  const Held held;
  M().files[Fold(path)] = content;
}
void SetFile(const std::string& path, const std::string& content) {
  SetFile(path, std::vector<u8>(content.begin(), content.end()));
}
void SetFileSizeFails(const std::string& path) {
  const Held held;
  M().sizeFails.insert(Fold(path));
}
void SetFileReadFails(const std::string& path) {
  const Held held;
  M().readFails.insert(Fold(path));
}
void SetFileReportedSize(const std::string& path, u64 size) {
  const Held held;
  M().reportedSizes[Fold(path)] = size;
}
std::vector<std::string> OpenAttempts() {
  const Held held;
  return M().openAttempts;
}

// The pointer is kept, not the definition, so the module must outlive its use here. A null module
// makes loads of that path fail as not found.
void SetModule(const std::string& path, const ModuleDef* module) {
  const Held held;
  M().modules[Fold(path)] = module;
}
std::vector<LoadRequest> LoadRequests() {
  const Held held;
  return M().loads;
}
std::vector<std::string> LoadAttempts() {
  const Held held;
  std::vector<std::string> paths;
  for (const LoadRequest& r : M().loads) paths.push_back(r.path);
  return paths;
}
int LoadedModuleCount() {
  const Held held;
  int n = 0;
  for (auto& r : M().moduleRefs) n += r.second;
  return n;
}

void SetLastErrorValue(u32 code) { LastError() = code; }

u32 LocksHeldByThisThread() { return LocksHeld(); }

// Counts from now: with 5 allocations made, n = 2 sets failAt to 7, so the next one succeeds and
// the one after fails. Later ones succeed again, and 0 disarms it.
void FailAllocation(u64 n) {
  const Held held;
  M().failAt = n ? M().allocations + n : 0;
}
u64 AllocationCount() {
  const Held held;
  return M().allocations;
}
u64 LiveAllocations() {
  const Held held;
  return M().live.size();
}

// Works on a copy of the recorded list, so leaks found here are not stored and a second call does
// not repeat them. checkLeaks governs memory blocks only; open keys, open files and loaded modules
// are reported regardless.
std::vector<std::string> Misuse(bool checkLeaks) {
  const Held held;
  Machine& m = M();
  std::vector<std::string> out = m.misuse;
  for (auto* k : m.keys) out.push_back("registry key never closed: " + k->path);
  for (auto* f : m.openFiles) out.push_back("file never closed: " + f->path);
  for (auto& r : m.moduleRefs)
    if (r.second > 0) out.push_back("module never freed (" + std::to_string(r.second) + " loads)");
  if (checkLeaks && !m.live.empty())
    out.push_back(std::to_string(m.live.size()) + " allocations never freed");
  return out;
}

}  // namespace host

namespace mem {

// An unfilled block comes with a byte of its own in every place, so that a
// test sees each byte its owner failed to write.
constexpr unsigned char kUnfilledByte = 0xCD;

// The count rises before the failure test, so a failed request uses up its number too. Size 0
// still gets a distinct block of one byte, since null has to mean no memory.
static void* Allocate(std::size_t size, bool zeroed) {
  const Held held;
  Machine& m = M();
  ++m.allocations;
  if (m.failAt && m.allocations == m.failAt) return nullptr;
  void* block = std::malloc(size ? size : 1);
  if (!block) return nullptr;
  std::memset(block, zeroed ? 0 : kUnfilledByte, size);
  m.live[block] = size;
  return block;
}

void* Alloc(std::size_t size) { return Allocate(size, true); }
void* AllocUnfilled(std::size_t size) { return Allocate(size, false); }

// The address is looked up before anything is released, so a double free becomes a misuse entry
// and does not corrupt the test's own heap.
void Free(void* block) {
  if (!block) return;
  const Held held;
  Machine& m = M();
  auto it = m.live.find(block);
  if (it == m.live.end()) {
    m.misuse.push_back("free of a block not allocated");
    return;
  }
  m.live.erase(it);
  std::free(block);
}

}  // namespace mem

namespace os {

static ModuleHandle Load(const char* path, host::LoadSearch search) {
  const Held held;
  Machine& m = M();
  // Recorded before the lookup, so a test sees failed loads and their order as well.
  m.loads.push_back({path ? path : "(null)", search});
  if (!path) return nullptr;
  auto it = m.modules.find(Fold(path));
  if (it == m.modules.end() || !it->second) {
    LastError() = 126;  // ERROR_MOD_NOT_FOUND
    return nullptr;
  }
  // Loading the same module again returns the same handle with a higher count; each load needs its
  // own ReleaseModule.
  ++m.moduleRefs[it->second];
  return const_cast<host::ModuleDef*>(it->second);
}

ModuleHandle LoadModule(const char* path) { return Load(path, host::LoadSearch::kAsGiven); }
ModuleHandle LoadSystemModule(const char* path) { return Load(path, host::LoadSearch::kSystemDirectory); }

void* FindExport(ModuleHandle module, const char* name) {
  const Held held;
  Machine& m = M();
  auto* def = static_cast<const host::ModuleDef*>(module);
  // Indexing adds a zero entry for an unknown module, which the leak report skips because it asks
  // for a count above zero.
  if (!def || m.moduleRefs[def] <= 0) {
    m.misuse.push_back("export looked up in a module not loaded");
    return nullptr;
  }
  // The export name is looked up as given, without folding.
  auto it = def->exports.find(name);
  return it == def->exports.end() ? nullptr : it->second;
}

void ReleaseModule(ModuleHandle module) {
  const Held held;
  Machine& m = M();
  auto* def = static_cast<const host::ModuleDef*>(module);
  auto it = m.moduleRefs.find(def);
  if (!def || it == m.moduleRefs.end() || it->second <= 0) {
    m.misuse.push_back("module freed more often than loaded");
    return;
  }
  --it->second;
}

bool IsWow64() {
  const Held held;
  return M().wow64 == host::Wow64::kYes;
}

bool RegOpenMachineKey(const char16_t* subkey, RegKey* key) {
  const Held held;
  Machine& m = M();
  std::string path = Fold(Narrow(subkey));
  if (!m.registry.count(path)) return false;
  auto* k = new OpenKey{path};
  m.keys.insert(k);
  m.openedKeys.push_back(subkey);
  *key = k;
  return true;
}

// The type is set even when the value is too long. A 10-byte value read with a capacity of 4
// returns false, sets the size to 10 and leaves the data buffer untouched.
bool RegReadValue(RegKey key, const char* name, u32* type, u8* data, u32* size) {
  const Held held;
  Machine& m = M();
  auto* k = static_cast<OpenKey*>(key);
  // Membership is tested on the pointer value alone, so a closed key is reported before its freed
  // memory could be read.
  if (!m.keys.count(k)) {
    m.misuse.push_back("query on a registry key not open");
    return false;
  }
  auto& values = m.registry[k->path];
  auto it = values.find(Fold(name));
  if (it == values.end()) return false;
  const Value& v = it->second;
  *type = v.type;
  if (v.data.size() > *size) {
    *size = static_cast<u32>(v.data.size());
    return false;  // ERROR_MORE_DATA
  }
  if (!v.data.empty()) std::memcpy(data, v.data.data(), v.data.size());
  *size = static_cast<u32>(v.data.size());
  return true;
}

void RegClose(RegKey key) {
  const Held held;
  Machine& m = M();
  auto* k = static_cast<OpenKey*>(key);
  if (!m.keys.erase(k)) {
    m.misuse.push_back("registry key closed twice or never opened");
    return;
  }
  delete k;
}

FileHandle OpenFileForRead(const char* path) {
  const Held held;
  Machine& m = M();
  m.openAttempts.push_back(path);
  std::string folded = Fold(path);
  if (!m.files.count(folded)) return nullptr;
  auto* f = new OpenFile{folded};
  m.openFiles.insert(f);
  return f;
}

// Takes no lock itself: callers hold the machine mutex, and must keep it while they use the
// returned pointer. Null means the misuse is already recorded.
static OpenFile* CheckFile(FileHandle file, const char* what) {
  Machine& m = M();
  auto* f = static_cast<OpenFile*>(file);
  if (!m.openFiles.count(f)) {
    m.misuse.push_back(std::string(what) + " on a file not open");
    return nullptr;
  }
  return f;
}

bool GetFileSize(FileHandle file, u32* high, u32* low) {
  const Held held;
  OpenFile* f = CheckFile(file, "size query");
  if (!f || M().sizeFails.count(f->path)) return false;
  const auto reported = M().reportedSizes.find(f->path);
  // A size set by the test wins over the content's length. It is split into halves: 0x100000005
  // gives high 1 and low 5.
  const u64 size = reported != M().reportedSizes.end() ? reported->second : M().files[f->path].size();
  *high = static_cast<u32>(size >> 32);
  *low = static_cast<u32>(size);
  return true;
}

bool ReadFile(FileHandle file, void* buffer, u32 size, u32* read) {
  const Held held;
  OpenFile* f = CheckFile(file, "read");
  if (!f || M().readFails.count(f->path)) return false;
  const auto& content = M().files[f->path];
  // There is no file position: a read starts at the first byte, and a request beyond the content
  // is shortened, with the count telling how much came.
  u32 n = size < content.size() ? size : static_cast<u32>(content.size());
  if (n) std::memcpy(buffer, content.data(), n);
  *read = n;
  return true;
}

void CloseFile(FileHandle file) {
  const Held held;
  OpenFile* f = CheckFile(file, "close");
  if (!f) return;
  M().openFiles.erase(f);
  delete f;
}

// Only the process image has a version here; another path gets 0, as does an image without one.
u32 VersionInfoSize(const char16_t* path) {
  const Held held;
  Machine& m = M();
  return (m.hasVersion && Fold(Narrow(path)) == Fold(m.imagePath)) ? kVersionBlockSize : 0;
}

// Fills the first 12 bytes of the block, signature, MS and LS, which QueryFixedFileVersion reads
// back at the same offsets.
bool ReadVersionInfo(const char16_t* path, u32 size, void* block) {
  const Held held;
  Machine& m = M();
  if (!m.hasVersion || Fold(Narrow(path)) != Fold(m.imagePath) || size < kVersionBlockSize) return false;
  // Without its fixed part the root block carries no signature.
  WriteU32(block, 0, m.versionHasFixedPart ? kVersionMagic : 0);
  WriteU32(block, 4, m.versionMS);
  WriteU32(block, 8, m.versionLS);
  return true;
}

bool QueryFixedFileVersion(const void* block, u32* versionMS, u32* versionLS) {
  if (ReadU32(block, 0) != kVersionMagic) return false;
  *versionMS = ReadU32(block, 4);
  *versionLS = ReadU32(block, 8);
  return true;
}

// GetModuleFileName as Windows does it: a path that does not fit is cut, the
// result is the full size and the last error becomes 122; success leaves the
// last error as it was, or sets the one the test asked for.
template <typename Char>
static u32 CopyImagePath(Char* buffer, u32 size) {
  const Held held;
  Machine& m = M();
  const std::string& p = m.imagePath;
  if (size == 0) {
    LastError() = os::kErrorInsufficientBuffer;
    return 0;
  }
  // The terminator must fit too. The default path has 28 characters: size 29 returns 28, while
  // size 10 stores 9 characters and a zero, and returns 10 with error 122.
  if (p.size() + 1 > size) {
    // Going through unsigned char keeps a byte from 0x80 up from being sign-extended in the
    // char16_t version.
    for (u32 i = 0; i + 1 < size; ++i) buffer[i] = static_cast<Char>(static_cast<unsigned char>(p[i]));
    buffer[size - 1] = 0;
    LastError() = os::kErrorInsufficientBuffer;
    return size;
  }
  for (std::size_t i = 0; i < p.size(); ++i) buffer[i] = static_cast<Char>(static_cast<unsigned char>(p[i]));
  buffer[p.size()] = 0;
  if (m.imagePathError) LastError() = m.imagePathError;
  return static_cast<u32>(p.size());
}

u32 GetImagePathA(char* buffer, u32 size) { return CopyImagePath(buffer, size); }
u32 GetImagePathW(char16_t* buffer, u32 size) { return CopyImagePath(buffer, size); }
u32 GetLastError() { return LastError(); }
void SetLastError(u32 code) { LastError() = code; }

// For the default directory of 19 characters, size 20 copies it and returns 19; size 19 writes
// nothing and returns 20. A result not below the size passed thus means it did not fit.
u32 SystemDirectory(char* buffer, u32 size) {
  const Held held;
  const std::string& d = M().systemDirectory;
  if (d.empty()) return 0;
  if (d.size() + 1 > size) return static_cast<u32>(d.size() + 1);
  std::memcpy(buffer, d.c_str(), d.size() + 1);
  return static_cast<u32>(d.size());
}

// Not recursive, as the DLL's lock is not: a second Enter by the thread that
// holds it is misuse, recorded instead of the deadlock it would be there.
struct HostLock {
  std::mutex mutex;
  // Atomic because Enter reads it before holding the mutex. Another thread may change it
  // meanwhile, but only this thread can store its own id, so the comparison is reliable.
  std::atomic<std::thread::id> owner;
  // Enters that were recorded as misuse and took no mutex. Only the holding thread touches it.
  u32 reentries;
};
static_assert(sizeof(HostLock) <= Lock::kStorageSize && alignof(HostLock) <= 8, "the mutex fits the lock's storage");

static HostLock* Host(u8* storage) { return std::launder(reinterpret_cast<HostLock*>(storage)); }

// The parentheses after HostLock zero reentries, which has no initializer of its own.
Lock::Lock() : storage_() { new (storage_) HostLock(); }
Lock::~Lock() { Host(storage_)->~HostLock(); }
void Lock::Enter() {
  HostLock* lock = Host(storage_);
  if (lock->owner.load() == std::this_thread::get_id()) {
    ++lock->reentries;
    const Held held;
    M().misuse.push_back("lock taken again by the thread that holds it");
    return;
  }
  // The machine mutex is not held while waiting here. The thread that has this lock may need a
  // simulated service before it leaves, and the two would otherwise block each other.
  lock->mutex.lock();
  lock->owner.store(std::this_thread::get_id());
  ++LocksHeld();
}
void Lock::Leave() {
  HostLock* lock = Host(storage_);
  // Pairs with a repeated Enter: the inner Leave only lowers the count, so the mutex stays held
  // until the outermost one.
  if (lock->reentries) {
    --lock->reentries;
    return;
  }
  --LocksHeld();
  // The owner is cleared while the mutex is still held; after the unlock, the store could wipe out
  // the id of the next holder.
  lock->owner.store(std::thread::id());
  lock->mutex.unlock();
}

}  // namespace os
}  // namespace umdmux
