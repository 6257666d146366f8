// The Windows services the simulator uses to lay out the described machine
// and to find its way around: files, registry values under
// HKEY_LOCAL_MACHINE, modules, its own image and a copy of it under another
// name and version. Kept apart so that the simulation never sees windows.h.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace umdmux {
namespace sim {
namespace win {

std::string ExePath();
std::string SystemDirectory();
// Where a 32-bit process's system directory lies on disk under WOW64
// (SysWOW64); empty in a 64-bit process or on a 32-bit system.
std::string Wow64DiskDirectory();
// "a.b.c.d" of a file's version resource, or empty.
std::string FileVersion(const std::string& path);
std::string Directory(const std::string& path);
std::string BaseName(const std::string& path);
std::string Lower(std::string s);

bool ReadWholeFile(const std::string& path, std::string* bytes);
bool WriteWholeFile(const std::string& path, const std::string& bytes);
bool CopyOver(const std::string& from, const std::string& to);
bool RemoveFile(const std::string& path);  // true also when it never existed
bool FileExists(const std::string& path);
// Makes every missing directory of the path; returns those it made, outermost first.
std::vector<std::string> MakeDirectories(const std::string& directory);
void RemoveEmptyDirectory(const std::string& path);

bool RegistrySetMultiString(const std::string& subkey, const std::string& name, const std::vector<std::string>& strings);
bool RegistryDeleteTree(const std::string& subkey);

void* LoadModule(const std::string& path);
void* Export(void* module, const char* name);
void UnloadModule(void* module);
std::string ModulePath(void* module);

// A copy of the program under another file name, with the file version
// "a.b.c.d" in its version resource, or with none.
bool CopyImage(const std::string& to, const std::optional<std::string>& version);
// Starts the program at `image` with the arguments, its output on ours;
// returns its exit code, or -1 when it could not be started.
int RunAndWait(const std::string& image, const std::vector<std::string>& args);

// Memory that ends right before a page no one may touch: a table handed
// over in it is exactly as wide as it says, and a read or write past its end
// faults at once.
class GuardedBlock {
 public:
  explicit GuardedBlock(std::size_t bytes);
  GuardedBlock(const GuardedBlock&) = delete;
  GuardedBlock& operator=(const GuardedBlock&) = delete;
  ~GuardedBlock();
  void* Data() const { return data_; }
  // Whether an address lies in the page right after the block.
  bool Beyond(const void* address) const;

 private:
  void* base_ = nullptr;
  std::size_t size_ = 0;
  void* data_ = nullptr;
};

// Called with the address of a fault on memory the process may not touch;
// true when it reported the fault, and the process ends with `exitCode`.
using FaultReport = bool (*)(const void* address);
void OnAccessFault(FaultReport report, int exitCode);

// A program started with its standard input and output on pipes of ours,
// spoken to a line at a time; its errors go to ours.
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();
  bool Start(const std::string& image, const std::vector<std::string>& args);
  bool WriteLine(const std::string& line);
  // A line without its end (and without a carriage return); false at the end.
  bool ReadLine(std::string* line);
  // Its exit code once it ends, or -1.
  int Wait();

 private:
  void* process_ = nullptr;
  void* input_ = nullptr;   // our end of its standard input
  void* output_ = nullptr;  // our end of its standard output
  std::string buffered_;
};

}  // namespace win
}  // namespace sim
}  // namespace umdmux
