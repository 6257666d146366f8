// The few operating-system services the logic needs. Two backends implement
// them: os_win32.cpp (what ships) and os_host.cpp (a simulation that tests set
// up through host_machine.h). The logic never calls the OS any other way.
#pragma once

#include "platform/types.h"

namespace umdmux {
namespace os {

using ModuleHandle = void*;
using RegKey = void*;
using FileHandle = void*;

constexpr u32 kErrorInsufficientBuffer = 122;
constexpr u32 kRegMultiSz = 7;

// Modules. LoadModule takes the path as given and leaves the library's own
// imports to the default search order; LoadSystemModule takes the full path of
// a library in the system directory and resolves its imports from that
// directory only, never from beside the executable or the current directory.
ModuleHandle LoadModule(const char* path);
ModuleHandle LoadSystemModule(const char* path);
void* FindExport(ModuleHandle module, const char* name);
void ReleaseModule(ModuleHandle module);

// True when the process runs under WOW64. IsWow64Process is looked up in
// "kernel32" at run time; a system without it counts as not WOW64.
bool IsWow64();

// Registry, under HKEY_LOCAL_MACHINE, opened for KEY_QUERY_VALUE only.
bool RegOpenMachineKey(const char16_t* subkey, RegKey* key);
// RegQueryValueExA: *size is the capacity on entry and the value size on
// return; a value longer than the capacity fails.
bool RegReadValue(RegKey key, const char* name, u32* type, u8* data, u32* size);
void RegClose(RegKey key);

// Files: opened for FILE_READ_DATA with FILE_SHARE_READ, OPEN_EXISTING.
FileHandle OpenFileForRead(const char* path);  // null on failure
bool GetFileSize(FileHandle file, u32* high, u32* low);
bool ReadFile(FileHandle file, void* buffer, u32 size, u32* read);
void CloseFile(FileHandle file);

// Version resources.
u32 VersionInfoSize(const char16_t* path);
bool ReadVersionInfo(const char16_t* path, u32 size, void* block);
bool QueryFixedFileVersion(const void* block, u32* versionMS, u32* versionLS);

// Process image and thread state.
u32 GetImagePathA(char* buffer, u32 size);
u32 GetImagePathW(char16_t* buffer, u32 size);
u32 GetLastError();
void SetLastError(u32 code);

// GetSystemDirectoryA: the length without terminator when it fits, else the
// size needed; 0 on failure. The proxy asks with kSystemDirectorySize bytes
// and uses a directory of 1 to kSystemDirectorySize - 1 characters.
constexpr u32 kSystemDirectorySize = 247;
u32 SystemDirectory(char* buffer, u32 size);

// A lock that one thread holds at a time, never taken again by the thread
// that holds it (nothing the proxy calls while holding it calls back into
// it). The uncontended enter and leave are one interlocked operation each on
// Windows. It lives inside its owner and its creation cannot fail.
class Lock {
 public:
  Lock();
  ~Lock();
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  void Enter();
  void Leave();

  static constexpr std::size_t kStorageSize = 64;  // the host simulation's checked mutex, the largest backend

 private:
  alignas(8) u8 storage_[kStorageSize];
};

// Holds a lock until the end of the scope.
class LockHeld {
 public:
  explicit LockHeld(Lock& lock) : lock_(lock) { lock_.Enter(); }
  ~LockHeld() { lock_.Leave(); }
  LockHeld(const LockHeld&) = delete;
  LockHeld& operator=(const LockHeld&) = delete;

 private:
  Lock& lock_;
};

}  // namespace os
}  // namespace umdmux
