#include "download/download_pptx_task.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>

#include "app/config_mgr.h"
#include "app/download_folder.h"
#include "net/file_transfer.h"
#include "platform/os/os.h"

namespace {

// Final paths being worked on by some task. A second task for the same template (queued
// through another manager, or after the folder changed) waits for the first, so two
// transfers never write one file at once; it then finds the file in place and opens it.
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

CDownloadPPTXTask::~CDownloadPPTXTask() {
  if (m_onDone) m_onDone();
}

void CDownloadPPTXTask::PostEvent(winlib::UINT msg, DownloadEvent event) {
  winlib::PostValue(m_hNotifyWnd, msg, 0, std::move(event));
}

void CDownloadPPTXTask::Fail(const std::wstring& reason) {
  DownloadEvent e;
  e.id = m_sId;
  e.reason = reason;
  PostEvent(WM_DOWNLOAD_FAILED, std::move(e));
}

void CDownloadPPTXTask::Progress(uint64_t received, int64_t total, bool last) {
  // About four a second are enough for a progress bar and cheap for the page.
  constexpr auto kInterval = std::chrono::milliseconds(250);
  const auto now = std::chrono::steady_clock::now();
  if (!last && (received == m_lastReceived || now - m_lastProgress < kInterval)) return;
  m_lastProgress = now;
  m_lastReceived = received;
  DownloadEvent e;
  e.id = m_sId;
  e.received = static_cast<int64_t>(received);
  e.total = total;
  PostEvent(WM_DOWNLOAD_PROGRESS, std::move(e));
}

int CDownloadPPTXTask::Run() {
  // The page names the file; it must not be able to name one outside the folder.
  if (!IsSafeNamePart(m_sId) || !IsSafeNamePart(m_sFileName)) {
    Fail(L"bad name");
    return 0;
  }

  const std::wstring address = RequestAddress(m_sUrl);
  const std::wstring folder = CConfigMgr::Instance().GetDownloadDir();
  const std::wstring name = m_sId + L"@" + m_sFileName;
  const std::wstring finalPath = folder + os::kSep + name;

  CScopedClaim claim(finalPath);
  if (m_nCancel.load()) return 0;
  // Only a regular file is a template that is there; a link under its name leads who
  // knows where and is replaced by the download.
  if (os::IsRegularFile(finalPath)) {
    os::ShellOpen(finalPath);
    return 0;
  }

  // A configured folder may have gone since it was chosen: made again, parents and all.
  if (!os::IsDirectory(folder)) CreateDirectories((folder + os::kSep).c_str());
  if (!os::IsDirectory(folder)) {
    Fail(L"folder unusable");
    return 0;
  }

  const std::wstring partial = PartialDownloadPath(folder, name);
  const std::wstring validatorPath = ValidatorPath(folder, name);
  auto discard = [&] {
    os::DeleteFile(partial);
    os::DeleteFile(validatorPath);
  };

  // Data of an interrupted attempt is continued, if it is ours and its validator kept.
  net::FetchOptions options;
  bool busy = false;
  os::File file = os::OpenOwnFile(partial, &busy);
  if (busy) {
    Fail(L"busy");  // another process of the client is writing it
    return 0;
  }
  if (file.IsOpen()) {
    if (!os::ReadOwnFile(validatorPath, options.validator, kMaxValidatorBytes))
      options.validator.clear();
  } else {
    // Whatever else stands under the name is not reused: a link or a file that is not
    // ours goes (the entry itself), and the data starts in a file made afresh.
    os::DeleteFile(partial);
    file = os::CreateNewFile(partial);
    if (!file.IsOpen()) {
      Fail(L"folder unusable");
      return 0;
    }
  }

  int maxMiB = kDefaultMaxDownloadMiB;
  CConfigMgr::Instance().GetConfigInt(kKeyMaxDownloadMiB, maxMiB);
  if (maxMiB <= 0) maxMiB = kDefaultMaxDownloadMiB;
  options.maxBytes = static_cast<uint64_t>(maxMiB) << 20;
  options.cancel = &m_nCancel;
  options.onNewBody = [&](const std::string& validator) {
    // Written before the first byte: data on disk always has its validator beside it.
    os::DeleteFile(validatorPath);
    if (validator.empty() || validator.size() > kMaxValidatorBytes) return;
    os::File v = os::CreateNewFile(validatorPath);
    if (!(v.Write(validator.data(), validator.size()) && v.Close())) os::DeleteFile(validatorPath);
  };
  options.onProgress = [&](uint64_t received, int64_t total) { Progress(received, total, false); };

  net::FetchResult result = net::FetchToFile(os::ToUtf8(address), file, options);
  if (result.status == net::FetchStatus::StartOver) {
    // The server would not continue this data: once more from the start.
    options.validator.clear();
    result = net::FetchToFile(os::ToUtf8(address), file, options);
  }

  const uint64_t size = file.Size();
  const bool flushed = file.Close();
  if (result.status == net::FetchStatus::Complete && !flushed)
    result = {net::FetchStatus::Failed, file.NoSpace() ? "disk full" : "write error"};

  switch (result.status) {
    case net::FetchStatus::Complete:
      break;
    case net::FetchStatus::Interrupted:
    case net::FetchStatus::Cancelled:
      // Good data with its validator is kept for the next attempt to continue.
      if (size == 0 || !os::IsRegularFile(validatorPath)) discard();
      if (result.status == net::FetchStatus::Interrupted) Fail(os::FromUtf8(result.reason));
      return 0;
    default:
      discard();
      Fail(os::FromUtf8(result.reason));
      return 0;
  }

  // Takes the final name only where nothing stands or a link does (the link itself goes).
  if (!os::MoveFileOver(partial, finalPath, false)) {
    const bool taken = os::PathExists(finalPath);
    discard();
    Fail(taken ? L"name taken" : L"folder unusable");
    return 0;
  }
  os::DeleteFile(validatorPath);
  Progress(size, static_cast<int64_t>(size), true);
  winlib::PostValue(m_hNotifyWnd, WM_DOWNLOAD_FINISHED, 1, std::wstring(m_sId));
  return 0;
}

int CDownloadPPTXTask::Stop() {
  m_nCancel.store(1);
  return 0;
}

void CDownloadPPTXTask::Dispose() { delete this; }
