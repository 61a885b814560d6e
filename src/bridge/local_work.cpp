/*
 * Runs the file-based bridge functions and answers the page with JSON text. A renderer either runs
 * them itself through CFileWork or, once SetLocalWorkAddress has set an address, asks the browser
 * process over a channel. ServeLocalWork then runs the same DoLocalWork there. Both sides find the
 * work through the fileWork member pointers of kBridgeFunctions, so each name runs the same code
 * in either process.
 */
#include "bridge/local_work.h"

#include <cstdint>
#include <mutex>
#include <vector>

#include "app/config_mgr.h"
#include "app/shortcut.h"
#include "platform/os/os.h"
#include "protocol/bridge_protocol.h"

namespace {

// Guards g_address, which SetLocalWorkAddress writes and RunLocalWork reads, possibly from
// different threads.
std::mutex g_addressLock;
std::wstring g_address;

std::wstring SizeText(int64_t size) { return L"{\"size\":" + std::to_wstring(size) + L"}"; }

std::wstring ResultText(bool result) { return PageJsonText(L"result", engine::Value::CreateBool(result)); }

// The work is the same in either process: on this process's own settings object.
class CFileWork final : public IBridgeFileWork {
 public:
  std::wstring CreateLnk() override {
    // The shortcut's result code is not looked at; the page is always told true.
    CreateDesktopShortcut(os::GetExecutablePath().c_str(), kProductTitle, 0);
    return L"true";
  }
  std::wstring IsLnkExists() override {
    return ResultText(IsDesktopShortcutExists(os::GetExecutablePath().c_str(), kProductTitle));
  }
  std::wstring IsShowLnkDlg() override {
    // v starts at 0, so the dialog is offered unless the setting reads nonzero.
    int v = 0;
    m_Config.GetConfigInt(kKeyNoShowLnk, v);
    return ResultText(v == 0);
  }
  std::wstring SetNoShowLnkDlg() override {
    m_Config.SetConfigInt(kKeyNoShowLnk, 1);
    return L"true";
  }
  std::wstring CleanCache() override {
    m_Config.CleanCache();
    // The answer is the size left after cleaning, in the same {"size":N} form as GetCacheSize.
    return GetCacheSize();
  }
  std::wstring GetCacheSize() override { return SizeText(m_Config.GetCacheSize()); }
  std::wstring GetDownloadDir() override {
    return PageJsonText(L"path", engine::Value::CreateString(m_Config.GetDownloadDir()));
  }
  std::wstring GetDownloadList() override {
    std::vector<DownloadFileInfo> list;
    m_Config.FindDownloadFiles(list, L"*.*");
    std::wstring ids;
    for (size_t i = 0; i < list.size(); ++i) {
      // Ids are joined with commas, e.g. "a,b,c"; no files give an empty string.
      if (i > 0) ids += L',';
      ids += list[i].id;
    }
    return PageJsonText(L"id_list", engine::Value::CreateString(ids));
  }

 private:
  CConfigMgr& m_Config = CConfigMgr::Instance();
};

// The channel names the work by its function's name alone. Empty, changing nothing, for
// a name that has no work on files.
std::wstring DoLocalWork(const std::wstring& fnName) {
  for (const BridgeFunction& fn : kBridgeFunctions) {
    if (fn.fileWork && fnName == fn.fnName) {
      // A fresh worker for each call; it holds only a reference to the shared settings object.
      CFileWork work;
      return (work.*fn.fileWork)();
    }
  }
  return {};
}

}  // namespace

std::wstring PageJsonText(const wchar_t* key, std::shared_ptr<engine::Value> value) {
  auto dict = engine::DictionaryValue::Create();
  dict->SetValue(key, std::move(value));
  return engine::WriteJSON(*dict);
}

void SetLocalWorkAddress(const std::wstring& address) {
  std::lock_guard<std::mutex> g(g_addressLock);
  g_address = address;
}

bool RunLocalWork(const std::wstring& fnName, std::wstring& answer) {
  std::wstring address;
  {
    std::lock_guard<std::mutex> g(g_addressLock);
    // The address is copied, so the channel call below does not hold the lock.
    address = g_address;
  }
  if (address.empty()) {
    // An unknown name gives an empty answer but still counts as success here, whereas through the
    // channel an empty reply counts as failure.
    answer = DoLocalWork(fnName);
    return true;
  }
  std::string reply;
  if (!os::CallChannel(address, os::ToUtf8(fnName), reply) || reply.empty()) {
    os::DebugOutput(L"the browser process did not answer " + fnName);
    return false;
  }
  answer = os::FromUtf8(reply);
  return true;
}

std::string ServeLocalWork(const std::string& request) {
  const std::wstring fnName = os::FromUtf8(request);
  return os::ToUtf8(DoLocalWork(fnName));
}
