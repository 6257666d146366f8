// The Windows services that the test programs use to set up and inspect the
// machine: files, directories, registry values under HKEY_LOCAL_MACHINE,
// modules. A thin translation of the Windows API, kept apart so that no test
// source sees windows.h and its S_OK and E_FAIL macros.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace umdmux {
namespace win {

// Paths, without a trailing backslash.
std::string ExeDirectory();
// The full path of the process image, as GetModuleFileNameW gives it.
std::u16string ImagePathW();
std::string SystemDirectory();
std::string CurrentDirectory();
bool ChangeDirectory(const std::string& path);

bool CopyFileOver(const std::string& from, const std::string& to);
bool WriteFileBytes(const std::string& path, const std::string& bytes);
std::string ReadFileBytes(const std::string& path);  // empty when it cannot be read
bool FileExists(const std::string& path);
// True when the file is gone afterwards (also when it never existed).
bool RemoveFile(const std::string& path);
bool MakeDirectory(const std::string& path);  // true also when it exists
bool RemoveEmptyDirectory(const std::string& path);

// Registry, under HKEY_LOCAL_MACHINE.
bool RegistrySetValue(const std::string& subkey, const std::string& name, unsigned type, const std::string& data);
// Deletes the key with everything below it; true also when it did not exist.
bool RegistryDeleteTree(const std::string& subkey);

// Modules.
void* LoadModule(const std::string& path);
void* ExportByName(void* module, const char* name);
void* ExportByOrdinal(void* module, unsigned ordinal);
void UnloadModule(void* module);
// The file a loaded module came from.
std::string ModulePath(void* module);
// The module loaded under this base name, or null.
void* LoadedModule(const std::string& baseName);
// The module whose image holds the address, or null.
void* ModuleOf(const void* address);

// The four parts of a file's version resource (FILEVERSION), empty when none.
std::vector<unsigned> FileVersion(const std::string& path);
// A string of the version resource's US English, Unicode table (040904B0),
// empty when there is none.
std::string VersionString(const std::string& path, const std::string& name);

// A 32-bit process on 64-bit Windows.
bool IsWow64();

unsigned LastError();

}  // namespace win
}  // namespace umdmux
