// A browser as the command dispatcher sees it, recording what is asked of it. Its
// messages would go to a renderer process; here they are kept for the test to read.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/engine/browser_host.h"
#include "platform/engine/client.h"

namespace browsertest {

// A main frame with a fixed URL and owning browser; load requests are ignored.
class MainFrame : public engine::Frame {
 public:
  MainFrame(std::wstring url, std::shared_ptr<engine::Browser> browser)
      : url_(std::move(url)), browser_(std::move(browser)) {}
  bool IsMain() const override { return true; }
  std::wstring GetURL() const override { return url_; }
  std::shared_ptr<engine::Browser> GetBrowser() override { return browser_; }
  void LoadURL(const std::wstring&) override {}
  void LoadString(const std::wstring&, const std::wstring&) override {}

 private:
  std::wstring url_;
  std::shared_ptr<engine::Browser> browser_;
};

// One object acts as both browser and host and hands itself out through shared_from_this, so it
// must already be owned by a shared_ptr before GetHost, GetBrowser or GetMainFrame is called.
class RecordingBrowser : public engine::Browser,
                         public engine::BrowserHost,
                         public std::enable_shared_from_this<RecordingBrowser> {
 public:
  explicit RecordingBrowser(void* parentWindow) : parentWindow_(parentWindow) {}

  int GetIdentifier() const override { return 7; }
  // Stores the target and message in sent and always reports success.
  bool SendProcessMessage(engine::ProcessId target, std::shared_ptr<engine::ProcessMessage> msg) override {
    sent.emplace_back(target, std::move(msg));
    return true;
  }
  std::shared_ptr<engine::BrowserHost> GetHost() override { return shared_from_this(); }

  std::shared_ptr<engine::Browser> GetBrowser() override { return shared_from_this(); }
  std::shared_ptr<engine::Client> GetClient() override { return nullptr; }
  engine::WindowHandle GetWindowHandle() override { return nullptr; }
  void* GetParentWindow() override { return parentWindow_; }
  // Builds a new frame on each call from the current mainFrameUrl, so a test can change the URL
  // between calls.
  std::shared_ptr<engine::Frame> GetMainFrame() override {
    return std::make_shared<MainFrame>(mainFrameUrl, shared_from_this());
  }
  // Reloads and stops are only counted, letting a test check how many were asked for.
  void Reload() override { ++reloads; }
  void StopLoad() override { ++stops; }
  // A test sets certificateErrors to choose the answer returned here.
  bool HasCertificateErrors() override { return certificateErrors; }
  void SetWindowBounds(int, int, int, int) override {}
  void ShowWindow(bool) override {}
  void DestroyWindow() override {}

  // Messages in the order they were sent, each with the process it was addressed to.
  std::vector<std::pair<engine::ProcessId, std::shared_ptr<engine::ProcessMessage>>> sent;
  // The page the browser shows: the bridge acts only for trusted ones.
  std::wstring mainFrameUrl = L"http://127.0.0.1:18080/mini/1-0-0-0-0-0-0.html";
  bool certificateErrors = false;
  int reloads = 0;
  int stops = 0;

 private:
  // Given at construction and returned as-is by GetParentWindow.
  void* parentWindow_;
};

}  // namespace browsertest
