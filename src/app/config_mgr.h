// The settings store. Every setting lives in config.ini beside the executable, section
// "Config". Nothing is cached: both process roles read and write the file directly, so a
// value written by one is seen by the next read in the other. The object also carries
// the download folder's operations on the folder its settings name (download_folder.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/download_folder.h"

// The application folder: the executable's folder, ending with its separator
// ("/opt/quenda/" for "/opt/quenda/quenda"). A path without a separator is returned whole.
std::wstring GetModuleDir();

// Creates every folder along `path` that ends at a separator ('/' or '\\'), so the
// last component is created only when the path ends with one. At most 259 characters
// of the path are walked. Results of the single steps are ignored, as an existing
// folder is fine. `securityAttributes` has no meaning here and is ignored.
// Returns 0 for a null or empty path, else 1.
int CreateDirectories(const wchar_t* path, const void* securityAttributes = nullptr);

class CConfigMgr {
 public:
  static CConfigMgr& Instance();

  // ---- settings (section "Config" of config.ini) ----
  // `value` is the default on the way in and the result on the way out.
  void GetConfigInt(const std::wstring& key, int& value);
  void GetConfigString(const std::wstring& key, std::wstring& value);
  // True when the file now holds the value.
  bool SetConfigInt(const std::wstring& key, int value);
  bool SetConfigString(const std::wstring& key, const std::wstring& value);

  // "DownloadDir" as stored, or the default folder beside the executable (which is
  // created on the way, and ends with a separator).
  std::wstring GetDownloadDir();
  void SetDownloadDir(const std::wstring& dir);

  // ---- the download folder's operations, on the folder GetDownloadDir names ----
  // See CDownloadFolder for what each does.
  void FindDownloadFiles(std::vector<DownloadFileInfo>& list, const std::wstring& pattern);
  int64_t GetCacheSize();
  void CleanCache();
  void OpenDownloadDir();
  bool OpenDownloadFile(const std::wstring& id);
  // Lets the user pick another download folder and returns at once; when the user has
  // answered, a confirmed choice is stored and then `answered` runs (on the main window's
  // thread), whatever the answer was.
  void BrowseDownloadDir(std::function<void()> answered = {});

  // The main window's native handle, the owner of the folder chooser. Null until the
  // main window stores itself here; stays null in the renderer process.
  void* m_hMainWnd = nullptr;

 private:
  CConfigMgr() = default;
  CConfigMgr(const CConfigMgr&) = delete;
  CConfigMgr& operator=(const CConfigMgr&) = delete;
};

// Settings are read back into a buffer of 260 characters, so 259 is the longest text a
// setting can hold whole. CreateDirectories walks at most as many.
inline constexpr size_t kMaxConfigChars = 259;

// Config keys, spelled as the file spells them.
inline constexpr wchar_t kConfigSection[] = L"Config";
inline constexpr wchar_t kKeyDownloadDir[] = L"DownloadDir";
inline constexpr wchar_t kKeyNoShowLnk[] = L"NoShowLnk";
inline constexpr wchar_t kKeyUrl[] = L"Url";
