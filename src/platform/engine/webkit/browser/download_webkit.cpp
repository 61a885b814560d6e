// Downloads the page starts: the browser's download handler decides where they go.
#include <glib/gstdio.h>
#include <webkit/webkit.h>

#include <memory>

#include "platform/engine/client.h"
#include "platform/engine/engine.h"
#include "platform/engine/webkit/browser/browser_webkit.h"
#include "platform/engine/webkit/browser/webkit_engine.h"
#include "platform/os/os.h"

namespace engine::webkit {
namespace {

// A download waiting for its destination.
struct PendingDownload {
  GObjectPtr<WebKitDownload> download;
  std::wstring suggested;
  WebKitDownload* get() const { return download.get(); }
};

// Where the download goes. Released without an answer, the download is cancelled: the
// engine never writes a file nobody asked for.
class BeforeDownloadCallbackImpl : public BeforeDownloadCallback {
 public:
  BeforeDownloadCallbackImpl(std::shared_ptr<PendingDownload> item, WebKitWebView* view)
      : item_(std::move(item)), view_(GObjectPtr<WebKitWebView>::Ref(view)) {}
  ~BeforeDownloadCallbackImpl() override {
    if (!answered_) webkit_download_cancel(item_->get());
  }
  void Continue(const std::wstring& downloadPath, bool showDialog) override {
    if (answered_) return;
    answered_ = true;
    std::wstring path = downloadPath;
    if (path.empty()) {
      const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
      std::wstring folder = dir ? W(dir) : W(g_get_home_dir());
      path = folder + os::kSep + item_->suggested;
    }
    if (!showDialog) {
      webkit_download_set_destination(item_->get(), os::ToUtf8(path).c_str());
      return;
    }
    size_t slash = path.find_last_of(os::kSep);
    std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    auto item = item_;
    GetSaveDialog()->Run(view_.get(), name, [item](std::optional<std::wstring> chosen) {
      if (chosen)
        webkit_download_set_destination(item->get(), os::ToUtf8(*chosen).c_str());
      else
        webkit_download_cancel(item->get());
    });
  }

 private:
  std::shared_ptr<PendingDownload> item_;
  GObjectPtr<WebKitWebView> view_;
  bool answered_ = false;
};

// Lives as long as the download (attached to it as object data).
struct Tracked {
  std::weak_ptr<BrowserImpl> browser;
};

std::shared_ptr<DownloadHandler> HandlerOf(const std::shared_ptr<BrowserImpl>& b) {
  auto client = b ? b->GetClient() : nullptr;
  return client ? client->GetDownloadHandler() : nullptr;
}

gboolean OnDecideDestination(WebKitDownload* download, const char* suggested, Tracked* t) {
  auto b = t->browser.lock();
  auto dh = HandlerOf(b);
  if (!dh) return FALSE;  // the engine's default: the user's download folder
  auto item = std::make_shared<PendingDownload>(
      PendingDownload{GObjectPtr<WebKitDownload>::Ref(download), W(suggested)});
  dh->OnBeforeDownload(b, item->suggested, std::make_shared<BeforeDownloadCallbackImpl>(item, b->view()));
  return TRUE;  // answered now or later through the callback
}

}  // namespace

void AttachDownload(WebKitDownload* download) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  auto browser = view ? BrowserImpl::FromView(view) : nullptr;
  if (!browser) return;
  // The download owns its record from here on.
  auto t = std::make_unique<Tracked>(Tracked{browser});
  g_signal_connect(download, "decide-destination", G_CALLBACK(OnDecideDestination), t.get());
  g_object_set_data_full(G_OBJECT(download), "quenda-download", t.release(),
                         [](gpointer p) { delete static_cast<Tracked*>(p); });
}

}  // namespace engine::webkit
