#include "win/win_machine.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace umdmux {
namespace sim {
namespace win {

std::string ExePath() {
  char buffer[MAX_PATH + 1] = {};
  const DWORD n = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
  // A path that does not fit makes the call return at least the buffer size, so the test gives an
  // empty string and not a cut path.
  return n > 0 && n < sizeof buffer ? std::string(buffer, n) : std::string();
}

std::string SystemDirectory() {
  char buffer[MAX_PATH + 1] = {};
  const UINT n = GetSystemDirectoryA(buffer, sizeof buffer);
  return n > 0 && n < sizeof buffer ? std::string(buffer, n) : std::string();
}

std::string Wow64DiskDirectory() {
  BOOL wow64 = FALSE;
  if (!IsWow64Process(GetCurrentProcess(), &wow64) || !wow64) return std::string();
  char buffer[MAX_PATH + 1] = {};
  const UINT n = GetSystemWow64DirectoryA(buffer, sizeof buffer);
  return n > 0 && n < sizeof buffer ? std::string(buffer, n) : std::string();
}

std::string FileVersion(const std::string& path) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
  if (!size) return std::string();
  std::vector<char> data(size);
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (!GetFileVersionInfoA(path.c_str(), 0, size, data.data()) ||
      !VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&info), &length) || length < sizeof *info)
    return std::string();
  char text[48];
  std::snprintf(text, sizeof text, "%lu.%lu.%lu.%lu", static_cast<unsigned long>(HIWORD(info->dwFileVersionMS)),
                static_cast<unsigned long>(LOWORD(info->dwFileVersionMS)),
                static_cast<unsigned long>(HIWORD(info->dwFileVersionLS)),
                static_cast<unsigned long>(LOWORD(info->dwFileVersionLS)));
  return text;
}

// "C:\a\b.txt" gives "C:\a". A path without a slash gives an empty string, which also ends the
// recursion in MakeDirectories.
std::string Directory(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Changes just A to Z, so the result does not depend on the locale and other bytes pass through.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// If the file cannot be opened, bytes is left as it was. If a read fails halfway, the result is
// false and bytes holds the part read so far. A successful read of 0 bytes marks the end of the
// file.
bool ReadWholeFile(const std::string& path, std::string* bytes) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bytes->clear();
  char chunk[4096];
  DWORD n = 0;
  bool ok = true;
  while ((ok = ReadFile(file, chunk, sizeof chunk, &n, nullptr) != FALSE) && n > 0) bytes->append(chunk, n);
  CloseHandle(file);
  return ok;
}

bool WriteWholeFile(const std::string& path, const std::string& bytes) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
  // A short write counts as a failure. The old content is gone by then, since CREATE_ALWAYS
  // empties the file on opening.
  return ok && written == bytes.size();
}

bool CopyOver(const std::string& from, const std::string& to) { return CopyFileA(from.c_str(), to.c_str(), FALSE); }

// True for directories as well, which MakeDirectories depends on.
bool FileExists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// A file that was already absent counts as removed.
bool RemoveFile(const std::string& path) { return DeleteFileA(path.c_str()) || !FileExists(path); }

// Creates missing parents first and returns just the directories it made, outermost first. If C:\a
// exists, asking for C:\a\b\c returns C:\a\b and C:\a\b\c, so a caller can undo it by removing
// them in reverse.
std::vector<std::string> MakeDirectories(const std::string& directory) {
  std::vector<std::string> made;
  if (directory.empty() || FileExists(directory)) return made;
  made = MakeDirectories(Directory(directory));
  if (CreateDirectoryA(directory.c_str(), nullptr)) made.push_back(directory);
  return made;
}

// Windows refuses to remove a directory that still has content, so one in use by others stays; the
// result is ignored.
void RemoveEmptyDirectory(const std::string& path) { RemoveDirectoryA(path.c_str()); }

bool RegistrySetMultiString(const std::string& subkey, const std::string& name, const std::vector<std::string>& strings) {
  std::string data;
  for (const std::string& s : strings) data += s + '\0';
  // The list ends with an extra null after the last string's own: {"ab", "c"} becomes 6 bytes.
  data += '\0';
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, subkey.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return false;
  const LONG rc = RegSetValueExA(key, name.c_str(), 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(data.data()),
                                 static_cast<DWORD>(data.size()));
  RegCloseKey(key);
  return rc == ERROR_SUCCESS;
}

bool RegistryDeleteTree(const std::string& subkey) {
  const LONG rc = RegDeleteTreeA(HKEY_LOCAL_MACHINE, subkey.c_str());
  // A key that does not exist is a success, since the aim is that it is gone. The steps below
  // check that, and delete the key itself if it still opens.
  if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return false;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, subkey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return true;
  RegCloseKey(key);
  return RegDeleteKeyA(HKEY_LOCAL_MACHINE, subkey.c_str()) == ERROR_SUCCESS;
}

void* LoadModule(const std::string& path) { return LoadLibraryA(path.c_str()); }

void* Export(void* module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void UnloadModule(void* module) { FreeLibrary(static_cast<HMODULE>(module)); }

std::string ModulePath(void* module) {
  char buffer[MAX_PATH + 1] = {};
  const DWORD n = GetModuleFileNameA(static_cast<HMODULE>(module), buffer, sizeof buffer);
  return n > 0 && n < sizeof buffer ? std::string(buffer, n) : std::string();
}

namespace {

// VS_VERSIONINFO with its fixed file information and no string tables.
std::string VersionResource(unsigned a, unsigned b, unsigned c, unsigned d) {
  VS_FIXEDFILEINFO info = {};
  info.dwSignature = 0xFEEF04BD;
  info.dwStrucVersion = 0x10000;
  // Packs two parts into each 32-bit field, so a part must fit in 16 bits: 6.1 becomes 0x00060001.
  info.dwFileVersionMS = info.dwProductVersionMS = a << 16 | b;
  info.dwFileVersionLS = info.dwProductVersionLS = c << 16 | d;
  info.dwFileFlagsMask = VS_FFI_FILEFLAGSMASK;
  info.dwFileOS = VOS_NT_WINDOWS32;
  info.dwFileType = VFT_APP;
  const wchar_t key[] = L"VS_VERSION_INFO";
  std::string block(6, '\0');
  block.append(reinterpret_cast<const char*>(key), sizeof key);
  // Pads to a multiple of 4, where the fixed information must start: 6 header bytes and 32 key
  // bytes make 38, padded to 40. With the 52 bytes of info the block is 92 long, which is why the
  // length is filled in last.
  block.resize((block.size() + 3) & ~std::size_t{3}, '\0');
  block.append(reinterpret_cast<const char*>(&info), sizeof info);
  const WORD length = static_cast<WORD>(block.size()), valueLength = sizeof info, type = 0;
  std::memcpy(&block[0], &length, 2);
  std::memcpy(&block[2], &valueLength, 2);
  std::memcpy(&block[4], &type, 2);
  return block;
}

}  // namespace

bool CopyImage(const std::string& to, const std::optional<std::string>& version) {
  if (!CopyOver(ExePath(), to)) return false;
  if (!version) return true;
  unsigned a = 0, b = 0, c = 0, d = 0;
  // Needs all four numbers, as in "6.1.7601.5". On failure the copy already made stays in place.
  if (std::sscanf(version->c_str(), "%u.%u.%u.%u", &a, &b, &c, &d) != 4) return false;
  const std::string block = VersionResource(a, b, c, d);
  HANDLE update = BeginUpdateResourceA(to.c_str(), FALSE);
  if (!update) return false;
  const BOOL put = UpdateResourceA(update, MAKEINTRESOURCEA(16), MAKEINTRESOURCEA(1),
                                   MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL), const_cast<char*>(block.data()),
                                   static_cast<DWORD>(block.size()));
  // Called even when the update failed, because it also frees the handle; its second argument then
  // discards the changes.
  return EndUpdateResourceA(update, !put) && put;
}

namespace {

std::string CommandLine(const std::string& image, const std::vector<std::string>& args) {
  std::string line = "\"" + image + "\"";
  for (const std::string& a : args) line += " \"" + a + "\"";
  return line;
}

void CloseIfOpen(void** handle) {
  if (*handle) CloseHandle(*handle);
  *handle = nullptr;
}

}  // namespace

Child::~Child() {
  CloseIfOpen(&input_);
  CloseIfOpen(&output_);
  if (process_) {
    WaitForSingleObject(process_, INFINITE);
    CloseIfOpen(&process_);
  }
}

bool Child::Start(const std::string& image, const std::vector<std::string>& args) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE childIn = nullptr, childOut = nullptr, ourIn = nullptr, ourOut = nullptr;
  if (!CreatePipe(&childIn, &ourIn, &inherit, 0)) return false;
  if (!CreatePipe(&ourOut, &childOut, &inherit, 0)) {
    CloseHandle(childIn);
    CloseHandle(ourIn);
    return false;
  }
  SetHandleInformation(ourIn, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(ourOut, HANDLE_FLAG_INHERIT, 0);
  std::fflush(stdout);
  std::fflush(stderr);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = childIn;
  startup.hStdOutput = childOut;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process = {};
  std::string line = CommandLine(image, args);
  std::vector<char> command(line.begin(), line.end());
  command.push_back('\0');
  const BOOL started =
      CreateProcessA(image.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
  CloseHandle(childIn);
  CloseHandle(childOut);
  input_ = ourIn;
  output_ = ourOut;
  if (!started) return false;
  CloseHandle(process.hThread);
  process_ = process.hProcess;
  return true;
}

bool Child::WriteLine(const std::string& line) {
  const std::string text = line + "\n";
  DWORD written = 0;
  return input_ && WriteFile(input_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
         written == text.size();
}

bool Child::ReadLine(std::string* line) {
  for (;;) {
    const std::size_t end = buffered_.find('\n');
    if (end != std::string::npos) {
      *line = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      if (!line->empty() && line->back() == '\r') line->pop_back();
      return true;
    }
    char chunk[4096];
    DWORD n = 0;
    if (!output_ || !ReadFile(output_, chunk, sizeof chunk, &n, nullptr) || n == 0) return false;
    buffered_.append(chunk, n);
  }
}

int Child::Wait() {
  CloseIfOpen(&input_);
  if (!process_) return -1;
  WaitForSingleObject(process_, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process_, &code);
  CloseIfOpen(&process_);
  CloseIfOpen(&output_);
  return static_cast<int>(code);
}

int RunAndWait(const std::string& image, const std::vector<std::string>& args) {
  const std::string line = CommandLine(image, args);
  std::fflush(stdout);
  std::fflush(stderr);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  std::vector<char> command(line.begin(), line.end());
  command.push_back('\0');
  if (!CreateProcessA(image.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process))
    return -1;
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}

namespace {

std::size_t PageSize() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwPageSize;
}

FaultReport faultReport = nullptr;
int faultExitCode = 1;

LONG WINAPI ReportFault(EXCEPTION_POINTERS* e) {
  const EXCEPTION_RECORD* r = e->ExceptionRecord;
  if (faultReport && r->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && r->NumberParameters >= 2 &&
      faultReport(reinterpret_cast<const void*>(r->ExceptionInformation[1]))) {
    std::fflush(stdout);
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(faultExitCode));
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

GuardedBlock::GuardedBlock(std::size_t bytes) {
  const std::size_t page = PageSize(), pages = (bytes + page - 1) / page;
  size_ = (pages + 1) * page;
  base_ = VirtualAlloc(nullptr, size_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  DWORD old = 0;
  if (!base_ || !VirtualProtect(static_cast<char*>(base_) + pages * page, page, PAGE_NOACCESS, &old)) {
    std::fprintf(stderr, "umdmux-sim: cannot lay out a table of %u bytes before a guard page\n", static_cast<unsigned>(bytes));
    std::exit(2);
  }
  data_ = static_cast<char*>(base_) + pages * page - bytes;
}

GuardedBlock::~GuardedBlock() {
  if (base_) VirtualFree(base_, 0, MEM_RELEASE);
}

bool GuardedBlock::Beyond(const void* address) const {
  const char* guard = static_cast<const char*>(base_) + size_ - PageSize();
  const char* a = static_cast<const char*>(address);
  return a >= guard && a < guard + PageSize();
}

void OnAccessFault(FaultReport report, int exitCode) {
  faultReport = report;
  faultExitCode = exitCode;
  AddVectoredExceptionHandler(1, &ReportFault);
}

}  // namespace win
}  // namespace sim
}  // namespace umdmux
