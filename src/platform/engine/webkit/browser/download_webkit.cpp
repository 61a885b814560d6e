// Downloads the page starts: the browser's download handler decides where they go.
#include <glib/gstdio.h>
#include <webkit/webkit.h>

#include <atomic>

#include "platform/engine/client.h"
#include "platform/engine/engine.h"
#include "platform/engine/webkit/browser/browser_webkit.h"
#include "platform/engine/webkit/browser/webkit_engine.h"
#include "platform/os/os.h"

namespace engine::webkit {
namespace {

class DownloadItemImpl : public DownloadItem {
 public:
  DownloadItemImpl(WebKitDownload* d, std::wstring suggested)
      : download_(GObjectPtr<WebKitDownload>::Ref(d)), suggested_(std::move(suggested)) {
    static std::atomic<uint32_t> next{1};
    id_ = next++;
  }
  uint32_t GetId() const override { return id_; }
  std::wstring GetURL() const override {
    WebKitURIRequest* r = webkit_download_get_request(download_.get());
    return W(r ? webkit_uri_request_get_uri(r) : nullptr);
  }
  std::wstring GetSuggestedFileName() const override { return suggested_; }
  std::wstring GetFullPath() const override { return W(webkit_download_get_destination(download_.get())); }
  int64_t GetReceivedBytes() const override {
    return static_cast<int64_t>(webkit_download_get_received_data_length(download_.get()));
  }
  int64_t GetTotalBytes() const override {
    WebKitURIResponse* r = webkit_download_get_response(download_.get());
    guint64 n = r ? webkit_uri_response_get_content_length(r) : 0;
    return n ? static_cast<int64_t>(n) : -1;
  }
  bool IsInProgress() const override { return !complete_ && !canceled_ && !failed_; }
  bool IsComplete() const override { return complete_; }
  bool IsCanceled() const override { return canceled_; }

  WebKitDownload* download() const { return download_.get(); }
  bool complete_ = false, canceled_ = false, failed_ = false;

 private:
  GObjectPtr<WebKitDownload> download_;
  std::wstring suggested_;
  uint32_t id_;
};

// Where the download goes. Released without an answer, the download is cancelled: the
// engine never writes a file nobody asked for.
class BeforeDownloadCallbackImpl : public BeforeDownloadCallback {
 public:
  BeforeDownloadCallbackImpl(std::shared_ptr<DownloadItemImpl> item, WebKitWebView* view)
      : item_(std::move(item)), view_(GObjectPtr<WebKitWebView>::Ref(view)) {}
  ~BeforeDownloadCallbackImpl() override {
    if (!answered_) webkit_download_cancel(item_->download());
  }
  void Continue(const std::wstring& downloadPath, bool showDialog) override {
    if (answered_) return;
    answered_ = true;
    std::wstring path = downloadPath;
    if (path.empty()) {
      const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
      std::wstring folder = dir ? W(dir) : W(g_get_home_dir());
      path = folder + os::kSep + item_->GetSuggestedFileName();
    }
    if (!showDialog) {
      webkit_download_set_destination(item_->download(), os::ToUtf8(path).c_str());
      return;
    }
    size_t slash = path.find_last_of(os::kSep);
    std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    auto item = item_;
    GetSaveDialog()->Run(view_.get(), name, [item](std::optional<std::wstring> chosen) {
      if (chosen)
        webkit_download_set_destination(item->download(), os::ToUtf8(*chosen).c_str());
      else
        webkit_download_cancel(item->download());
    });
  }

 private:
  std::shared_ptr<DownloadItemImpl> item_;
  GObjectPtr<WebKitWebView> view_;
  bool answered_ = false;
};

// Lives as long as the download (attached to it as object data).
struct Tracked {
  std::shared_ptr<DownloadItemImpl> item;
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
  t->item = std::make_shared<DownloadItemImpl>(download, W(suggested));
  auto callback = std::make_shared<BeforeDownloadCallbackImpl>(t->item, b->view());
  dh->OnBeforeDownload(b, t->item, W(suggested), callback);
  return TRUE;  // answered now or later through the callback
}

}  // namespace

void AttachDownload(WebKitDownload* download) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  auto browser = view ? BrowserImpl::FromView(view) : nullptr;
  if (!browser) return;
  auto* t = new Tracked{nullptr, browser};
  g_object_set_data_full(G_OBJECT(download), "quenda-download", t,
                         [](gpointer p) { delete static_cast<Tracked*>(p); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(OnDecideDestination), t);
  g_signal_connect(download, "finished", G_CALLBACK((+[](WebKitDownload*, Tracked* t) {
                     if (!t->item) return;
                     if (t->item->IsInProgress()) t->item->complete_ = true;
                   })),
                   t);
  g_signal_connect(download, "failed", G_CALLBACK((+[](WebKitDownload*, GError* error, Tracked* t) {
                     if (!t->item) return;
                     if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER))
                       t->item->canceled_ = true;
                     else
                       t->item->failed_ = true;
                   })),
                   t);
}

}  // namespace engine::webkit
