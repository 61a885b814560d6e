// Operations on the download folder. A downloaded template is known by its name alone:
// exactly one "@", the template id before it and the file name after it. Everything
// else in the folder belongs to the user and is never touched.
#include <functional>

#include "app/config_mgr.h"
#include "platform/os/os.h"

namespace {

constexpr wchar_t kChooserTitle[] = L"请选择下载目录";

wchar_t FoldCase(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c; }

// Wildcards as the directory search knew them: '*' any run, '?' one character, letters
// without regard to case, and "*.*" meaning every name, with or without a dot.
bool MatchesPattern(const std::wstring& name, const std::wstring& pattern) {
  if (pattern.empty() || pattern == L"*" || pattern == L"*.*") return true;
  size_t n = 0, p = 0, starP = std::wstring::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == L'?' || FoldCase(pattern[p]) == FoldCase(name[n]))) {
      ++n, ++p;
    } else if (p < pattern.size() && pattern[p] == L'*') {
      starP = p++, starN = n;
    } else if (starP != std::wstring::npos) {
      p = starP + 1, n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == L'*') ++p;
  return p == pattern.size();
}

// Calls `fn` with each downloaded entry of `dir` and the position of its "@", in one
// pass over the folder. Sizes are looked up only when asked for.
void ForEachDownload(const std::wstring& dir, bool withSizes,
                     const std::function<void(const os::DirEntry&, size_t at)>& fn) {
  auto visit = [&](const os::DirEntry& e) {
    if (e.name.empty() || e.name[0] == L'.') return true;
    const size_t at = e.name.find(L'@');
    if (at != std::wstring::npos && e.name.find(L'@', at + 1) == std::wstring::npos) fn(e, at);
    return true;
  };
  if (withSizes)
    os::ForEachDirEntry(dir, visit);
  else
    os::ForEachDirName(dir, visit);
}

}  // namespace

void CConfigMgr::FindDownloadFiles(std::vector<DownloadFileInfo>& list,
                                   const std::wstring& pattern) {
  const std::wstring dir = GetDownloadDir();
  ForEachDownload(dir, false, [&](const os::DirEntry& e, size_t at) {
    if (!MatchesPattern(e.name, pattern)) return;
    list.push_back({e.name.substr(0, at), e.name.substr(at + 1), dir + os::kSep + e.name});
  });
}

int32_t CConfigMgr::GetCacheSize() {
  uint32_t total = 0;  // unsigned, so the wrap is defined
  ForEachDownload(GetDownloadDir(), true, [&](const os::DirEntry& e, size_t) {
    total += static_cast<uint32_t>(e.size);
  });
  return static_cast<int32_t>(total);
}

void CConfigMgr::CleanCache() {
  std::vector<DownloadFileInfo> list;
  FindDownloadFiles(list, L"*.*");
  for (const DownloadFileInfo& f : list)
    if (os::PathExists(f.path)) os::DeleteFile(f.path);
}

void CConfigMgr::OpenDownloadDir() { os::ShellOpen(GetDownloadDir()); }

bool CConfigMgr::OpenDownloadFile(const std::wstring& id) {
  std::vector<DownloadFileInfo> list;
  FindDownloadFiles(list, L"*.*");
  for (const DownloadFileInfo& f : list) {
    if (f.id == id) {
      os::ShellOpen(f.path);
      return true;
    }
  }
  return false;
}

void CConfigMgr::BrowseDownloadDir() {
  const std::wstring current = GetDownloadDir();
  std::wstring chosen;
  if (!os::BrowseForFolder(m_hMainWnd, kChooserTitle, current, chosen) || chosen.empty())
    return;
  // A longer path would be read back cut short, naming some other folder: such a choice
  // changes nothing, as a chooser limited to that length could not have made it.
  if (chosen.size() > kMaxConfigChars) return;
  SetDownloadDir(chosen);
}
