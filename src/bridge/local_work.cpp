#include "bridge/local_work.h"

#include <cstdint>
#include <mutex>
#include <vector>

#include "app/config_mgr.h"
#include "app/shortcut.h"
#include "bridge/process_messages.h"
#include "platform/os/os.h"

namespace {

std::mutex g_addressLock;
std::wstring g_address;

std::wstring SizeText(int64_t size) { return L"{\"size\":" + std::to_wstring(size) + L"}"; }

std::wstring ResultText(bool result) { return PageJsonText(L"result", engine::Value::CreateBool(result)); }

}  // namespace

std::wstring PageJsonText(const wchar_t* key, std::shared_ptr<engine::Value> value) {
  auto dict = engine::DictionaryValue::Create();
  dict->SetValue(key, std::move(value));
  return engine::WriteJSON(*dict);
}

bool IsLocalWork(const std::wstring& fnName) {
  for (const wchar_t* fn : {kFnCreateLnk, kFnIsLnkExists, kFnIsShowLnkDlg, kFnSetNoShowLnkDlg, kFnCleanCache,
                            kFnGetCacheSize, kFnGetDownloadDir, kFnGetDownloadList})
    if (fnName == fn) return true;
  return false;
}

std::wstring DoLocalWork(const std::wstring& fnName) {
  auto& config = CConfigMgr::Instance();
  if (fnName == kFnCreateLnk) {
    CreateDesktopShortcut(os::GetExecutablePath().c_str(), kProductTitle, 0);
    return L"true";
  }
  if (fnName == kFnIsLnkExists)
    return ResultText(IsDesktopShortcutExists(os::GetExecutablePath().c_str(), kProductTitle));
  if (fnName == kFnIsShowLnkDlg) {
    int v = 0;
    config.GetConfigInt(kKeyNoShowLnk, v);
    return ResultText(v == 0);
  }
  if (fnName == kFnSetNoShowLnkDlg) {
    config.SetConfigInt(kKeyNoShowLnk, 1);
    return L"true";
  }
  if (fnName == kFnCleanCache) {
    config.CleanCache();
    return SizeText(config.GetCacheSize());
  }
  if (fnName == kFnGetCacheSize) return SizeText(config.GetCacheSize());
  if (fnName == kFnGetDownloadDir) return PageJsonText(L"path", engine::Value::CreateString(config.GetDownloadDir()));
  if (fnName == kFnGetDownloadList) {
    std::vector<DownloadFileInfo> list;
    config.FindDownloadFiles(list, L"*.*");
    std::wstring ids;
    for (size_t i = 0; i < list.size(); ++i) {
      if (i > 0) ids += L',';
      ids += list[i].id;
    }
    return PageJsonText(L"id_list", engine::Value::CreateString(ids));
  }
  return {};
}

void SetLocalWorkAddress(const std::wstring& address) {
  std::lock_guard<std::mutex> g(g_addressLock);
  g_address = address;
}

bool RunLocalWork(const std::wstring& fnName, std::wstring& answer) {
  std::wstring address;
  {
    std::lock_guard<std::mutex> g(g_addressLock);
    address = g_address;
  }
  if (address.empty()) {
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
  return IsLocalWork(fnName) ? os::ToUtf8(DoLocalWork(fnName)) : std::string();
}
