#include "app/config_mgr.h"

#include <optional>
#include <utility>

#include "platform/os/os.h"

namespace {

constexpr wchar_t kConfigFileName[] = L"config.ini";
constexpr wchar_t kChooserTitle[] = L"请选择下载目录";

// An installed client's folder belongs to the system, not to the user running it: each
// user's settings and downloads then live in the user's own data folder, and a
// config.ini that the installer or an administrator put beside the executable only
// supplies defaults. A folder the user can write to (a copied or built client) keeps
// everything beside the executable.
std::wstring UserDataDir() {
  const std::wstring moduleDir = GetModuleDir();
  if (!os::IsDirectory(moduleDir) || os::IsFolderWritable(moduleDir)) return {};
  const std::wstring user = os::GetUserDataFolder();
  return user.empty() ? std::wstring() : user + os::kSep;
}

std::wstring DataDir() {
  std::wstring user = UserDataDir();
  return user.empty() ? GetModuleDir() : user;
}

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
  const std::wstring user = UserDataDir();
  const std::wstring appFile = GetModuleDir() + kConfigFileName;
  value = os::GetProfileInt(kConfigSection, key, value, appFile);
  if (!user.empty()) value = os::GetProfileInt(kConfigSection, key, value, user + kConfigFileName);
}

void CConfigMgr::GetConfigString(const std::wstring& key, std::wstring& value) {
  const std::wstring user = UserDataDir();
  const std::wstring appFile = GetModuleDir() + kConfigFileName;
  value = os::GetProfileString(kConfigSection, key, value, appFile, kMaxConfigChars + 1);
  if (!user.empty())
    value = os::GetProfileString(kConfigSection, key, value, user + kConfigFileName, kMaxConfigChars + 1);
}

bool CConfigMgr::SetConfigInt(const std::wstring& key, int value) {
  return SetConfigString(key, std::to_wstring(value));
}

bool CConfigMgr::SetConfigString(const std::wstring& key, const std::wstring& value) {
  const std::wstring user = UserDataDir();
  if (!user.empty()) CreateDirectories(user.c_str());
  return os::WriteProfileString(kConfigSection, key, value, DataDir() + kConfigFileName);
}

std::wstring CConfigMgr::GetDownloadDir() {
  std::wstring dir;
  GetConfigString(kKeyDownloadDir, dir);
  if (!dir.empty()) return dir;
  dir = DataDir() + L"Downloads" + os::kSep;
  CreateDirectories(dir.c_str());
  return dir;
}

void CConfigMgr::SetDownloadDir(const std::wstring& dir) { SetConfigString(kKeyDownloadDir, dir); }

void CConfigMgr::FindDownloadFiles(std::vector<DownloadFileInfo>& list, const std::wstring& pattern) {
  CDownloadFolder(GetDownloadDir()).FindFiles(list, pattern);
}

int64_t CConfigMgr::GetCacheSize() { return CDownloadFolder(GetDownloadDir()).GetSize(); }

void CConfigMgr::CleanCache() { CDownloadFolder(GetDownloadDir()).Clean(); }

void CConfigMgr::OpenDownloadDir() { CDownloadFolder(GetDownloadDir()).Open(); }

bool CConfigMgr::OpenDownloadFile(const std::wstring& id) { return CDownloadFolder(GetDownloadDir()).OpenFile(id); }

void CConfigMgr::BrowseDownloadDir(std::function<void()> answered) {
  os::BrowseForFolder(m_hMainWnd, kChooserTitle, GetDownloadDir(),
                      [this, answered = std::move(answered)](std::optional<std::wstring> chosen) {
                        // A longer path would be read back cut short, naming some other
                        // folder: such a choice changes nothing, as a chooser limited to
                        // that length could not have made it.
                        if (chosen && chosen->size() <= kMaxConfigChars) SetDownloadDir(*chosen);
                        if (answered) answered();
                      });
}
