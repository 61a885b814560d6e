#include "app/download_folder.h"

#include <cwchar>
#include <functional>

#include "platform/os/os.h"

namespace {

wchar_t FoldCase(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c; }

// The patterns callers pass: '*' any run, '?' one character, letters without regard to
// case, and "*.*" meaning every name, with or without a dot (template names need not
// have one).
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

bool EndsWith(const std::wstring& s, const std::wstring& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// What earlier versions left of an interrupted download: "<id>@<name>_temp".
bool IsOldTemporaryName(const std::wstring& name) { return EndsWith(name, L"_temp"); }

size_t SingleAt(const std::wstring& name) {
  const size_t at = name.find(L'@');
  return at != std::wstring::npos && name.find(L'@', at + 1) == std::wstring::npos
             ? at
             : std::wstring::npos;
}

// Calls `fn` with each downloaded template of `dir` and the position of its "@", in one
// pass over the folder. Only regular files count: a link may lead anywhere and a folder
// is not a template. Sizes are looked up only when asked for.
void ForEachDownload(const std::wstring& dir, bool withSizes,
                     const std::function<void(const os::DirEntry&, size_t at)>& fn) {
  os::ForEachRegularFile(dir, withSizes, [&](const os::DirEntry& e) {
    if (e.name.empty() || e.name[0] == L'.' || IsOldTemporaryName(e.name)) return true;
    const size_t at = SingleAt(e.name);
    if (at != std::wstring::npos) fn(e, at);
    return true;
  });
}

}  // namespace

void CDownloadFolder::FindFiles(std::vector<DownloadFileInfo>& list, const std::wstring& pattern) const {
  ForEachDownload(m_Dir, false, [&](const os::DirEntry& e, size_t at) {
    if (!MatchesPattern(e.name, pattern)) return;
    list.push_back({e.name.substr(0, at), e.name.substr(at + 1), m_Dir + os::kSep + e.name});
  });
}

int64_t CDownloadFolder::GetSize() const {
  uint64_t total = 0;
  ForEachDownload(m_Dir, true, [&](const os::DirEntry& e, size_t) { total += e.size; });
  return static_cast<int64_t>(total);
}

void CDownloadFolder::Clean() const {
  const std::wstring& dir = m_Dir;
  std::vector<std::wstring> doomed, validators;
  os::ForEachRegularFile(dir, false, [&](const os::DirEntry& e) {
    const std::wstring& n = e.name;
    if (EndsWith(n, kPartialSuffix))
      doomed.push_back(n);
    else if (EndsWith(n, kValidatorSuffix))
      validators.push_back(n);
    else if (!n.empty() && n[0] != L'.' && SingleAt(n) != std::wstring::npos)
      doomed.push_back(n);  // templates, and old leftovers of interrupted downloads
    return true;
  });
  // A download that is running keeps its partial data locked, and so it stays. A
  // validator goes only with its data.
  for (const std::wstring& n : doomed) os::DeleteUnlockedFile(dir + os::kSep + n);
  for (const std::wstring& v : validators) {
    const std::wstring data = v.substr(0, v.size() - std::wcslen(kValidatorSuffix)) + kPartialSuffix;
    if (!os::PathExists(dir + os::kSep + data)) os::DeleteUnlockedFile(dir + os::kSep + v);
  }
}

void CDownloadFolder::Open() const { os::ShellOpen(m_Dir); }

bool CDownloadFolder::OpenFile(const std::wstring& id) const {
  std::vector<DownloadFileInfo> list;
  FindFiles(list, L"*.*");
  for (const DownloadFileInfo& f : list) {
    if (f.id == id) {
      os::ShellOpen(f.path);
      return true;
    }
  }
  return false;
}

std::wstring PartialDownloadPath(const std::wstring& dir, const std::wstring& name) {
  return dir + os::kSep + L"." + name + kPartialSuffix;
}

std::wstring ValidatorPath(const std::wstring& dir, const std::wstring& name) {
  return dir + os::kSep + L"." + name + kValidatorSuffix;
}
