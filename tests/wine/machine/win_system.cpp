/*
 * Wraps Win32 file, registry, module and version calls behind standard strings, bools and untyped
 * pointers, so that callers need no Windows types. A failed query comes back as an empty, null or
 * false result. No state is kept here, but the current directory and module reference counts
 * belong to the whole process, so a successful LoadModule is to be paired with UnloadModule.
 */
#include "machine/win_system.h"

#include <windows.h>

#include <cstring>

namespace umdmux {
namespace win {

namespace {

// These APIs return the length without the terminator on success, but the needed size with it when
// the buffer is too small. Any n of 261 or more therefore means nothing usable was written, and
// gives an empty string as a failure (0) does.
std::string Fetched(DWORD (*fetch)(char*, DWORD)) {
  char buffer[MAX_PATH + 1] = {};
  const DWORD n = fetch(buffer, sizeof buffer);
  return n > 0 && n < sizeof buffer ? std::string(buffer, n) : std::string();
}

DWORD SystemDirectoryA(char* buffer, DWORD size) { return ::GetSystemDirectoryA(buffer, size); }
// GetCurrentDirectoryA takes the size first; the swap gives both fetchers the one signature
// Fetched expects.
DWORD CurrentDirectoryA(char* buffer, DWORD size) { return ::GetCurrentDirectoryA(size, buffer); }

}  // namespace

std::string ExeDirectory() {
  char buffer[MAX_PATH + 1] = {};
  const DWORD n = ::GetModuleFileNameA(nullptr, buffer, sizeof buffer);
  // A path that does not fit is cut short and reported with n equal to the buffer size, so it is
  // refused rather than used truncated.
  if (n == 0 || n >= sizeof buffer) return std::string();
  std::string path(buffer, n);
  const std::size_t slash = path.find_last_of('\\');
  // The backslash is dropped: C:\a\b.exe gives C:\a.
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::u16string ImagePathW() {
  wchar_t buffer[MAX_PATH + 1] = {};
  const DWORD n = ::GetModuleFileNameW(nullptr, buffer, MAX_PATH + 1);
  if (n == 0 || n > MAX_PATH) return std::u16string();
  // wchar_t is 16 bits wide on Windows, so the units carry over unchanged; n counts characters,
  // not bytes.
  return std::u16string(reinterpret_cast<const char16_t*>(buffer), n);
}

std::string SystemDirectory() { return Fetched(SystemDirectoryA); }
std::string CurrentDirectory() { return Fetched(CurrentDirectoryA); }
bool ChangeDirectory(const std::string& path) { return ::SetCurrentDirectoryA(path.c_str()) != FALSE; }

bool CopyFileOver(const std::string& from, const std::string& to) {
  return ::CopyFileA(from.c_str(), to.c_str(), FALSE) != FALSE;
}

bool WriteFileBytes(const std::string& path, const std::string& bytes) {
  HANDLE file = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL ok = ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  ::CloseHandle(file);
  // A short write counts as failure too.
  return ok && written == bytes.size();
}

std::string ReadFileBytes(const std::string& path) {
  HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  // A file that cannot be opened looks the same as an empty one; use FileExists to tell a missing
  // file apart.
  if (file == INVALID_HANDLE_VALUE) return std::string();
  std::string bytes;
  char chunk[4096];
  DWORD n = 0;
  while (::ReadFile(file, chunk, sizeof chunk, &n, nullptr) && n > 0) bytes.append(chunk, n);
  ::CloseHandle(file);
  return bytes;
}

bool FileExists(const std::string& path) { return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// True means the path is gone afterwards, so deleting a file that was never there succeeds.
bool RemoveFile(const std::string& path) { return ::DeleteFileA(path.c_str()) || !FileExists(path); }

bool MakeDirectory(const std::string& path) {
  // Only the last component is created; its parent has to exist already.
  return ::CreateDirectoryA(path.c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS;
}

bool RemoveEmptyDirectory(const std::string& path) { return ::RemoveDirectoryA(path.c_str()) || !FileExists(path); }

bool RegistrySetValue(const std::string& subkey, const std::string& name, unsigned type, const std::string& data) {
  HKEY key = nullptr;
  // Opens the key if it exists and otherwise creates it, along with missing keys on the way.
  if (::RegCreateKeyExA(HKEY_LOCAL_MACHINE, subkey.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return false;
  // The bytes go in as given and the size leaves out the string's own terminator, so a REG_DWORD
  // needs its four raw bytes in data.
  const LONG rc = ::RegSetValueExA(key, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(data.data()),
                                   static_cast<DWORD>(data.size()));
  ::RegCloseKey(key);
  return rc == ERROR_SUCCESS;
}

bool RegistryDeleteTree(const std::string& subkey) {
  const LONG rc = ::RegDeleteTreeA(HKEY_LOCAL_MACHINE, subkey.c_str());
  if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return false;
  // Some versions empty the key but leave it standing.
  HKEY key = nullptr;
  // A key that no longer opens is taken as deleted.
  if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, subkey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return true;
  ::RegCloseKey(key);
  return ::RegDeleteKeyA(HKEY_LOCAL_MACHINE, subkey.c_str()) == ERROR_SUCCESS;
}

void* LoadModule(const std::string& path) { return ::LoadLibraryA(path.c_str()); }

void* ExportByName(void* module, const char* name) {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(module), name));
}

void* ExportByOrdinal(void* module, unsigned ordinal) {
  // The ordinal travels in the low 16 bits of the name pointer, so it must fit in them.
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(module), MAKEINTRESOURCEA(ordinal)));
}

void UnloadModule(void* module) { ::FreeLibrary(static_cast<HMODULE>(module)); }

std::string ModulePath(void* module) {
  char buffer[MAX_PATH + 1] = {};
  const DWORD n = ::GetModuleFileNameA(static_cast<HMODULE>(module), buffer, sizeof buffer);
  return n > 0 && n < sizeof buffer ? std::string(buffer, n) : std::string();
}

void* LoadedModule(const std::string& baseName) { return ::GetModuleHandleA(baseName.c_str()); }

void* ModuleOf(const void* address) {
  HMODULE module = nullptr;
  // The address may lie anywhere inside the module. The reference count is left alone, so the
  // result must not be passed to UnloadModule.
  const DWORD flags = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
  return ::GetModuleHandleExA(flags, static_cast<const char*>(address), &module) ? module : nullptr;
}

std::vector<unsigned> FileVersion(const std::string& path) {
  const DWORD size = ::GetFileVersionInfoSizeA(path.c_str(), nullptr);
  if (!size) return {};
  std::vector<char> block(size);
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (!::GetFileVersionInfoA(path.c_str(), 0, size, block.data()) ||
      !::VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&info), &length) || !info)
    return {};
  // Each 32-bit half holds two parts: 0x000A0001 in the upper half gives 10 and 1. info points
  // into block, so the parts are copied out before it goes.
  return {HIWORD(info->dwFileVersionMS), LOWORD(info->dwFileVersionMS), HIWORD(info->dwFileVersionLS),
          LOWORD(info->dwFileVersionLS)};
}

std::string VersionString(const std::string& path, const std::string& name) {
  const DWORD size = ::GetFileVersionInfoSizeA(path.c_str(), nullptr);
  if (!size) return {};
  std::vector<char> block(size);
  char* text = nullptr;
  UINT length = 0;
  // Only the 040904B0 string table is searched; a value stored under another language and code
  // page gives an empty string.
  const std::string query = "\\StringFileInfo\\040904B0\\" + name;
  if (!::GetFileVersionInfoA(path.c_str(), 0, size, block.data()) ||
      !::VerQueryValueA(block.data(), query.c_str(), reinterpret_cast<void**>(&text), &length) || !text || !length)
    return {};
  // length may count the terminator, so the text ends at the first null, or at length if there is
  // none.
  return std::string(text, ::strnlen(text, length));
}

bool IsWow64() {
  BOOL wow64 = FALSE;
  return ::IsWow64Process(::GetCurrentProcess(), &wow64) && wow64;
}

// Call it straight after the failure, since a later API call may overwrite the code. The registry
// functions return their error instead of setting it here.
unsigned LastError() { return ::GetLastError(); }

}  // namespace win
}  // namespace umdmux
