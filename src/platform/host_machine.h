// Control of the host simulation behind os.h, for tests: a machine made of an
// in-memory registry, a module table, files, an image path with its version
// resource, a system directory and the allocator's fault injection. Misuse
// of a simulated resource (a key closed twice, a module freed more often than
// loaded, ...) is recorded and reported by Misuse().
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/types.h"

namespace umdmux {
namespace host {

// One simulated library: its exports by name.
struct ModuleDef {
  std::map<std::string, void*> exports;
};

enum class Wow64 { kMissing, kNo, kYes };

// Resets the machine: empty registry, no files, no modules, system directory
// "C:\Windows\System32", image "C:\Program Files\App\app.exe" without a
// version resource, no allocation fault, last error 0.
void Reset();

void SetSystemDirectory(const std::string& dir);  // empty: the query fails
void SetImagePath(const std::string& path);
void SetImageVersion(u32 versionMS, u32 versionLS);
// A version resource that reads, but whose root block has no fixed file
// information.
void SetImageVersionWithoutFixedPart();
void ClearImageVersion();
// The last error a successful GetModuleFileName leaves behind (0: it leaves
// the last error as it was).
void SetImagePathLastError(u32 code);
void SetWow64(Wow64 state);

// Registry values under HKEY_LOCAL_MACHINE\<key>. Keys and value names match
// without regard to ASCII case, as on Windows.
void SetRegistryValue(const std::string& key, const std::string& name, u32 type,
                      const std::vector<u8>& data);
void SetMultiString(const std::string& key, const std::string& name,
                    const std::vector<std::string>& elements);
std::vector<std::u16string> OpenedRegistryKeys();  // every successful open, in order

// Files by full path (ASCII case ignored).
void SetFile(const std::string& path, const std::vector<u8>& content);
void SetFile(const std::string& path, const std::string& content);
void SetFileSizeFails(const std::string& path);
void SetFileReadFails(const std::string& path);
// The size the file system reports for a file, whatever its content (a file
// of 4 GiB or more without the bytes); a read still yields the content.
void SetFileReportedSize(const std::string& path, u64 size);
std::vector<std::string> OpenAttempts();  // every path asked of OpenFileForRead

// Modules by full path (ASCII case ignored).
void SetModule(const std::string& path, const ModuleDef* module);
// How a load was asked for: os::LoadModule or os::LoadSystemModule.
enum class LoadSearch { kAsGiven, kSystemDirectory };
struct LoadRequest {
  std::string path;
  LoadSearch search;
};
std::vector<LoadRequest> LoadRequests();  // every load asked, in order
std::vector<std::string> LoadAttempts();  // the path of every load asked
int LoadedModuleCount();                  // loads not yet freed

void SetLastErrorValue(u32 code);

// How many os::Lock the calling thread holds now: the fakes ask it to see
// that no adapter lock is held across a call into a vendor driver.
u32 LocksHeldByThisThread();

// Allocator: fail the Nth allocation from now on (1 = the next); 0 = never.
void FailAllocation(u64 n);
u64 AllocationCount();  // allocations attempted since Reset
u64 LiveAllocations();

// Misuse seen since Reset, plus every resource still held (open keys and
// files, modules loaded and not freed, live allocations when checkLeaks).
std::vector<std::string> Misuse(bool checkLeaks = true);

}  // namespace host
}  // namespace umdmux
