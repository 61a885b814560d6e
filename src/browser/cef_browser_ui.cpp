#include "browser/cef_browser_ui.h"

#include <cwctype>

#include "app/trusted_origins.h"
#include "browser/browser_handler.h"
#include "platform/engine/engine.h"
#include "platform/winlib/paint_manager.h"

namespace {

bool EqualsNoCase(const std::wstring& a, const wchar_t* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i)
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  return i == a.size() && !b[i];
}

}  // namespace

CCefBrowserUI::CCefBrowserUI() {
  // The page goes on drawing while the control is hidden, so it is on screen the moment
  // the control is shown; hidden, the user can neither see nor reach it.
  SetDrawnWhileHidden(true);
}

CCefBrowserUI::~CCefBrowserUI() {
  if (m_Handler) m_Handler->DetachDelegate();
  m_Browser = nullptr;
  m_Handler = nullptr;
}

std::wstring CCefBrowserUI::GetClass() const { return L"CefBrowserUI"; }

void* CCefBrowserUI::GetInterface(const std::wstring& name) {
  if (EqualsNoCase(name, L"CefBrowser")) return this;
  return winlib::Control::GetInterface(name);
}

void CCefBrowserUI::SetPos(const winlib::Rect& rc, bool needInvalidate) {
  winlib::Control::SetPos(rc, needInvalidate);
  const winlib::Rect& pos = GetPos();
  // Before the first layout the rectangle is null; the browser window stays where it is.
  if (m_Browser && !pos.IsNull())
    if (auto host = m_Browser->GetHost()) host->SetWindowBounds(pos.left, pos.top, pos.GetWidth(), pos.GetHeight());
}

void CCefBrowserUI::SetVisible(bool visible) {
  winlib::Control::SetVisible(visible);
  ShowBrowserWindow(visible);
}

void CCefBrowserUI::SetInternVisible(bool visible) { ShowBrowserWindow(visible && IsVisible()); }

void CCefBrowserUI::ShowBrowserWindow(bool visible) {
  if (!m_Browser) return;
  if (auto host = m_Browser->GetHost()) host->ShowWindow(visible);
}

void CCefBrowserUI::SetUrl(const std::wstring& url) { m_sUrl = url; }

bool CCefBrowserUI::CreateBrowser(ICefBrowserHandler* owner) {
  // A handler from an earlier browser must not call back into this control any more.
  if (m_Handler) m_Handler->DetachDelegate();
  m_Handler = std::make_shared<CBrowserHandler>();
  m_Handler->SetOwner(this, owner);

  engine::WindowInfo info;
  info.window_name = GetName();
  const winlib::Rect& pos = GetPos();
  info.x = pos.left;
  info.y = pos.top;
  info.width = pos.GetWidth();
  info.height = pos.GetHeight();
  info.visible = true;
  // The browser's window lives in this control's native area; its parent window is the
  // window the control is drawn in.
  info.parent_widget = GetNativeContainer();
  winlib::PaintManager* manager = GetManager();
  info.parent_window = manager ? manager->GetPaintWindow() : nullptr;

  engine::BrowserSettings settings;
  settings.universal_access_from_file_urls = engine::State::Enabled;
  for (const std::wstring& origin : CTrustedOrigins::Instance().Get())
    settings.cors_allowlist.push_back(origin + L"/*");
  return engine::BrowserHost::CreateBrowser(info, m_Handler, m_sUrl, settings);
}

void CCefBrowserUI::SetBrowser(std::shared_ptr<engine::Browser> browser) {
  ENGINE_REQUIRE_UI_THREAD();
  m_Browser = std::move(browser);
  // The engine makes the browser's window shown; a hidden control hides it at once.
  if (m_Browser) ShowBrowserWindow(IsVisible());
  NeedParentUpdate();
}

std::shared_ptr<engine::Browser> CCefBrowserUI::GetBrowser() {
  // A browser the handler has seen close is gone for the owner too.
  if (m_Handler && m_Browser && !m_Handler->GetBrowser()) m_Browser = nullptr;
  return m_Browser;
}

void CCefBrowserUI::LoadURL(const std::wstring& url) {
  if (!m_Browser) return;
  auto host = m_Browser->GetHost();
  if (auto frame = host ? host->GetMainFrame() : nullptr) frame->LoadURL(url);
}

void CCefBrowserUI::CloseBrowser() {
  if (m_Handler) m_Handler->CloseBrowser(true);
}
