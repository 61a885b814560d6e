#include "download/download_pptx_task.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>

#include "app/config_mgr.h"
#include "net/file_transfer.h"
#include "platform/os/os.h"

namespace {

// Final paths being worked on by some task. A second task for the same template waits
// for the first, so two transfers never write one temporary file at once; it then finds
// the file in place and opens it.
class CPathClaims {
 public:
  void Claim(const std::wstring& path) {
    std::unique_lock<std::mutex> g(m_lock);
    m_cond.wait(g, [&] { return m_paths.count(path) == 0; });
    m_paths.insert(path);
  }
  void Release(const std::wstring& path) {
    {
      std::lock_guard<std::mutex> g(m_lock);
      m_paths.erase(path);
    }
    m_cond.notify_all();
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_cond;
  std::set<std::wstring> m_paths;
};

// Never destroyed: workers may still hold a claim while the process's statics go away.
CPathClaims& PathClaims() {
  static auto* claims = new CPathClaims;
  return *claims;
}

class CScopedClaim {
 public:
  explicit CScopedClaim(const std::wstring& path) : m_path(path) { PathClaims().Claim(path); }
  ~CScopedClaim() { PathClaims().Release(m_path); }
  CScopedClaim(const CScopedClaim&) = delete;
  CScopedClaim& operator=(const CScopedClaim&) = delete;

 private:
  std::wstring m_path;
};

// "%s?r=%d" with the tick count: the number makes every request distinct for caches and
// is printed signed, as the 32-bit count always was.
std::wstring RequestAddress(const std::wstring& url) {
  return url + L"?r=" + std::to_wstring(static_cast<int32_t>(os::GetTickCount()));
}

}  // namespace

void CDownloadPPTXTask::SetTaskInfo(const std::wstring& id, const std::wstring& fileName,
                                    const std::wstring& url) {
  m_sId = id;
  m_sFileName = fileName;
  m_sUrl = url;
}

bool CDownloadPPTXTask::IsSafeNamePart(const std::wstring& part) {
  if (part == L"." || part == L"..") return false;
  for (wchar_t c : part) {
    if (c == L'/' || c == L'\\') return false;
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) return false;
  }
  return true;
}

int CDownloadPPTXTask::Run() {
  // The page names the file; it must not be able to name one outside the folder.
  if (!IsSafeNamePart(m_sId) || !IsSafeNamePart(m_sFileName)) return 0;

  const std::wstring address = RequestAddress(m_sUrl);
  const std::wstring folder = CConfigMgr::Instance().GetDownloadDir();
  const std::wstring finalPath = folder + os::kSep + m_sId + L"@" + m_sFileName;

  CScopedClaim claim(finalPath);
  if (m_nCancel.load()) return 0;
  if (os::PathExists(finalPath)) {
    os::ShellOpen(finalPath);
    return 0;
  }

  const std::wstring tempPath = finalPath + L"_temp";
  if (!net::FetchToFile(os::ToUtf8(address), tempPath, m_nCancel)) return 0;

  // Posted even when the move fails: the page then still learns that the transfer
  // finished, and the temporary file stays for the next attempt to replace.
  os::MoveFileNoReplace(tempPath, finalPath);
  auto* id = new std::wstring(m_sId);
  if (!winlib::PostMessage(m_hNotifyWnd, WM_DOWNLOAD_FINISHED, 1,
                           reinterpret_cast<winlib::LPARAM>(id)))
    delete id;  // nobody took it
  return 0;
}

int CDownloadPPTXTask::Stop() {
  m_nCancel.store(1);
  return 0;
}

void CDownloadPPTXTask::Dispose() { delete this; }
