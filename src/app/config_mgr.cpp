#include "app/config_mgr.h"

#include "platform/os/os.h"

namespace {

std::wstring ConfigFile() { return GetModuleDir() + L"config.ini"; }

}  // namespace

std::wstring GetModuleDir() {
  std::wstring path = os::GetExecutablePath();
  const size_t sep = path.rfind(os::kSep);
  if (sep == std::wstring::npos) return path;
  path.resize(sep + 1);
  return path;
}

int CreateDirectories(const wchar_t* path, const void* /*securityAttributes*/) {
  if (!path || !*path) return 0;
  std::wstring work(path);
  if (work.size() > kMaxConfigChars) work.resize(kMaxConfigChars);
  for (wchar_t& c : work)
    if (c == L'\\') c = L'/';
  for (size_t i = 1; i < work.size(); ++i)
    if (work[i] == L'/') os::CreateDirectory(work.substr(0, i));
  return 1;
}

CConfigMgr& CConfigMgr::Instance() {
  // Initialised once even if two threads race to be first.
  static CConfigMgr instance;
  return instance;
}

void CConfigMgr::GetConfigInt(const std::wstring& key, int& value) {
  value = os::GetProfileInt(kConfigSection, key, value, ConfigFile());
}

void CConfigMgr::GetConfigString(const std::wstring& key, std::wstring& value) {
  value = os::GetProfileString(kConfigSection, key, value, ConfigFile(), kMaxConfigChars + 1);
}

bool CConfigMgr::SetConfigInt(const std::wstring& key, int value) {
  return SetConfigString(key, std::to_wstring(value));
}

bool CConfigMgr::SetConfigString(const std::wstring& key, const std::wstring& value) {
  return os::WriteProfileString(kConfigSection, key, value, ConfigFile());
}

std::wstring CConfigMgr::GetDownloadDir() {
  std::wstring dir;
  GetConfigString(kKeyDownloadDir, dir);
  if (!dir.empty()) return dir;
  dir = GetModuleDir() + L"Downloads" + os::kSep;
  CreateDirectories(dir.c_str());
  return dir;
}

void CConfigMgr::SetDownloadDir(const std::wstring& dir) { SetConfigString(kKeyDownloadDir, dir); }
