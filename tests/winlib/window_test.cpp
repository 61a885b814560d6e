// Real windows of the window library under a private X server with openbox: the layout
// of the main window's skin, clicks by the real pointer, messages from other threads,
// timers, the window manager's maximise and restore, the caption band, the folder chooser.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "display.h"
#include "platform/os/os.h"
#include "platform/winlib/resource_manager.h"
#include "platform/winlib/skin.h"
#include "platform/winlib/window.h"
#include "support/temp_dir.h"

// Last: Xlib's macros must not reach the headers above.
#include <gdk/x11/gdkx.h>

namespace {

using namespace winlib;
using winlibtest::RunUntil;

const bool kDisplay = winlibtest::RegisterDisplayEnvironment();
const std::thread::id kMainThread = std::this_thread::get_id();
constexpr uint32_t kMainStyle = 0x828B0000;  // popup, border, system menu, min and max boxes

struct Seen {
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
  bool onMainThread;
};

// What a window saw. Shared, so it can be read after the window has deleted itself.
struct Log {
  std::vector<Seen> messages;
  std::vector<std::string> events;
  std::vector<TNotifyUI> clicks;

  size_t Count(UINT msg, WPARAM wParam) const {
    size_t n = 0;
    for (const Seen& s : messages) n += s.msg == msg && s.wParam == wParam;
    return n;
  }
  // The last WM_SIZE, or null.
  const Seen* LastSize() const {
    for (auto it = messages.rbegin(); it != messages.rend(); ++it)
      if (it->msg == WM_SIZE) return &*it;
    return nullptr;
  }
  bool SizeIs(WPARAM type, unsigned w, unsigned h) const {
    const Seen* s = LastSize();
    return s && s->wParam == type && LoWord(s->lParam) == w && HiWord(s->lParam) == h;
  }
};

// A value posted with a message: counts its live copies, so a test sees it freed.
struct Tagged {
  Tagged(LPARAM t, std::shared_ptr<std::atomic<int>> l) : tag(t), live(std::move(l)) { ++*live; }
  Tagged(const Tagged& o) : tag(o.tag), live(o.live) { ++*live; }
  Tagged& operator=(const Tagged&) = delete;
  ~Tagged() { --*live; }
  LPARAM tag;
  std::shared_ptr<std::atomic<int>> live;
};

class TestWindow : public WindowImplBase {
 public:
  TestWindow(std::shared_ptr<Log> log, std::wstring skin) : m_log(std::move(log)), m_skin(std::move(skin)) {}

  std::function<Control*(const std::wstring&)> factory;
  std::function<void(UINT, WPARAM, LPARAM)> onMessage;
  std::function<bool(UINT, WPARAM, LPARAM)> swallow;  // the hook handles these itself

  PaintManager& Manager() { return m_PaintManager; }
  Control* Find(const wchar_t* name) { return m_PaintManager.FindControl(name); }

 protected:
  std::wstring GetWindowClassName() const override { return L"WinlibTestWnd"; }
  std::wstring GetSkinFile() override { return m_skin; }
  void InitWindow() override {
    m_log->events.push_back(m_PaintManager.FindControl(L"webpanel") ? "init with webpanel" : "init");
  }
  void OnClick(TNotifyUI& msg) override { m_log->clicks.push_back(msg); }
  Control* CreateControl(const std::wstring& className) override {
    return factory ? factory(className) : nullptr;
  }
  LRESULT HandleCustomMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool& bHandled) override {
    m_log->messages.push_back({msg, wParam, lParam, std::this_thread::get_id() == kMainThread});
    if (onMessage) onMessage(msg, wParam, lParam);
    bHandled = swallow && swallow(msg, wParam, lParam);
    return 0;
  }
  // Logged as a message whose lParam is the value's tag, or -1 for a value of another type.
  void HandleValue(UINT msg, WPARAM wParam, MessageValue value) override {
    const auto* tagged = value.Get<Tagged>();
    m_log->messages.push_back(
        {msg, wParam, tagged ? tagged->tag : -1, std::this_thread::get_id() == kMainThread});
  }
  void OnFinalMessage(HWND hwnd) override {
    m_log->events.push_back("final");
    WindowImplBase::OnFinalMessage(hwnd);
    delete this;
  }

 private:
  std::shared_ptr<Log> m_log;
  std::wstring m_skin;
};

// A custom control as a browser control would be: made by the window's factory or by
// hand, hosting native content.
class ProbeControl : public Control {
 public:
  std::wstring GetClass() const override { return L"Probe"; }
  void* GetInterface(const std::wstring& name) override {
    return name == L"Probe" ? this : Control::GetInterface(name);
  }
  void SetPos(const Rect& rc, bool needInvalidate) override {
    Control::SetPos(rc, needInvalidate);
    lastPos = rc;
    ++positions;
  }
  void KeepDrawingWhileHidden() { SetDrawnWhileHidden(true); }
  Rect lastPos;
  int positions = 0;
  int inits = 0;

 protected:
  void DoInit() override { ++inits; }
};

// Sees the button events a window gets, after the library's own press handler.
class ButtonProbe {
 public:
  explicit ButtonProbe(TestWindow* w) : m_window(GTK_WIDGET(w->GetNativeWindow())) {
    m_controller = gtk_event_controller_legacy_new();
    gtk_event_controller_set_propagation_phase(m_controller, GTK_PHASE_CAPTURE);
    g_signal_connect(m_controller, "event",
                     G_CALLBACK(+[](GtkEventControllerLegacy*, GdkEvent* e, ButtonProbe* p) -> gboolean {
                       if (gdk_event_get_event_type(e) == GDK_BUTTON_PRESS) ++p->presses;
                       if (gdk_event_get_event_type(e) == GDK_BUTTON_RELEASE) ++p->releases;
                       return FALSE;
                     }),
                     this);
    gtk_widget_add_controller(m_window, m_controller);
  }
  ~ButtonProbe() { gtk_widget_remove_controller(m_window, m_controller); }
  int presses = 0;
  int releases = 0;

 private:
  GtkWidget* m_window;
  GtkEventController* m_controller;
};

// Everything posted before it has been handled once a marker posted to `w` arrives.
void Settle(TestWindow* w, Log& log) {
  static LPARAM next = 0;
  LPARAM marker = ++next;
  auto seen = [&] {
    for (const Seen& s : log.messages)
      if (s.msg == WM_USER + 99 && s.lParam == marker) return true;
    return false;
  };
  ASSERT_TRUE(w->PostMessage(WM_USER + 99, 0, marker));
  ASSERT_TRUE(RunUntil(seen));
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kDisplay);
    EmbeddedSkin skin = GetEmbeddedSkin();
    ResourceManager* rm = ResourceManager::GetInstance();
    ASSERT_TRUE(rm->SetResourceZip(skin.data, skin.size, "739214"));
    ASSERT_TRUE(rm->LoadResource(L"res.xml"));
  }

  void TearDown() override {
    for (HWND h : m_open)
      if (IsWindow(h)) static_cast<TestWindow*>(h)->DestroyWindow();
    ResourceManager::GetInstance()->Release();
  }

  TestWindow* Open(std::shared_ptr<Log> log, const std::wstring& skin = L"main.xml", int cx = 800,
                   int cy = 572, std::function<void(TestWindow&)> prepare = {}) {
    auto* w = new TestWindow(std::move(log), skin);
    if (prepare) prepare(*w);
    HWND h = w->Create(nullptr, L"winlib test", kMainStyle, 0, 0, 0, cx, cy);
    if (h) m_open.push_back(h);
    return h ? w : nullptr;
  }

  // Shows the window and waits for its first layout, reported as WM_SIZE.
  static bool ShowAndWait(TestWindow* w, const Log& log) {
    w->ShowWindow(true);
    return RunUntil([&] { return log.LastSize() != nullptr; });
  }

  static bool ScreenOrigin(TestWindow* w, int& x, int& y) { return ScreenOriginOf(w, x, y); }

 public:
  // Top left corner of the window's client area on the screen.
  static bool ScreenOriginOf(TestWindow* w, int& x, int& y) {
    GdkSurface* s = gtk_native_get_surface(GTK_NATIVE(w->GetNativeWindow()));
    if (!s) return false;
    Display* xd = gdk_x11_display_get_xdisplay(gdk_surface_get_display(s));
    ::Window child;
    return XTranslateCoordinates(xd, gdk_x11_surface_get_xid(s), DefaultRootWindow(xd), 0, 0, &x,
                                 &y, &child);
  }

  // The colour the screen shows at (x, y) of the client area, as "#RRGGBB".
  static std::string PixelAt(TestWindow* w, int x, int y) {
    int ox = 0, oy = 0;
    if (!ScreenOriginOf(w, ox, oy)) return {};
    gdk_display_flush(gdk_display_get_default());
    std::string grab = winlibtest::RunProgram("import -window root -crop 1x1+" + std::to_string(ox + x) + "+" +
                                              std::to_string(oy + y) + " -depth 8 txt:- 2>/dev/null");
    size_t colour = grab.find('#', grab.find('\n'));
    return colour == std::string::npos ? grab : grab.substr(colour, 7);
  }

  // Drives the real pointer.
  static void Pointer(const std::string& xdotoolArgs) {
    gdk_display_flush(gdk_display_get_default());
    winlibtest::RunProgram("xdotool " + xdotoolArgs);
  }

 protected:
  std::vector<HWND> m_open;
};

TEST_F(WindowTest, MainLayoutBuildsItsControlsAndPlacesThem) {
  auto log = std::make_shared<Log>();
  TestWindow* w = Open(log);
  ASSERT_NE(w, nullptr);
  // The controls existed when InitWindow ran, inside Create.
  ASSERT_EQ(log->events, std::vector<std::string>{"init with webpanel"});
  EXPECT_FALSE(gtk_window_get_decorated(GTK_WINDOW(w->GetNativeWindow())));

  struct Expect {
    const wchar_t* name;
    const wchar_t* cls;
    bool visible;
  };
  for (const Expect& e : std::vector<Expect>{{L"top", L"HorizontalLayout", true},
                                             {L"loading", L"GifAnim", true},
                                             {L"webpanel", L"Container", true},
                                             {L"appbar", L"HorizontalLayout", true},
                                             {L"minbtn", L"Button", true},
                                             {L"maxbtn", L"Button", true},
                                             {L"restorebtn", L"Button", false},
                                             {L"closebtn", L"Button", true}}) {
    Control* c = w->Find(e.name);
    ASSERT_NE(c, nullptr) << os::ToUtf8(e.name);
    EXPECT_EQ(c->GetClass(), e.cls) << os::ToUtf8(e.name);
    EXPECT_EQ(c->IsVisible(), e.visible) << os::ToUtf8(e.name);
    EXPECT_EQ(c->GetManager(), &w->Manager());
  }
  EXPECT_EQ(w->Find(L"nosuchcontrol"), nullptr);
  EXPECT_TRUE(static_cast<Animation*>(w->Find(L"loading"))->IsAnimated());
  EXPECT_NE(w->Find(L"webpanel")->GetInterface(L"CONTAINER"), nullptr);

  w->CenterWindow();
  ASSERT_TRUE(ShowAndWait(w, *log));
  ASSERT_TRUE(RunUntil([&] { return log->SizeIs(SIZE_RESTORED, 800, 572); }));
  auto pos = [&](const wchar_t* name) { return w->Find(name)->GetPos(); };
  EXPECT_EQ(pos(L"top"), (Rect{0, 0, 800, 50}));
  EXPECT_EQ(pos(L"webpanel"), (Rect{0, 50, 800, 572}));
  EXPECT_EQ(pos(L"loading"), (Rect{380, 5, 420, 45}));
  // The caption buttons float at the top right corner, over the page.
  EXPECT_EQ(pos(L"appbar"), (Rect{710, 0, 800, 30}));
  EXPECT_EQ(pos(L"minbtn"), (Rect{710, 0, 740, 30}));
  EXPECT_EQ(pos(L"maxbtn"), (Rect{740, 0, 770, 30}));
  EXPECT_EQ(pos(L"closebtn"), (Rect{770, 0, 800, 30}));

  // Centred on the 1280x1024 screen, once the window manager has placed it.
  int x = 0, y = 0;
  EXPECT_TRUE(RunUntil([&] { return ScreenOrigin(w, x, y) && x == 240 && y == 226; }))
      << "at " << x << "," << y;

  // Hidden controls give their room to the others; the layout follows at once.
  w->Find(L"top")->SetVisible(false);
  w->Find(L"maxbtn")->SetVisible(false);
  w->Find(L"restorebtn")->SetVisible(true);
  ASSERT_TRUE(RunUntil([&] { return pos(L"webpanel") == Rect{0, 0, 800, 572}; }));
  EXPECT_EQ(pos(L"restorebtn"), (Rect{740, 0, 770, 30}));
  // A maximised window hides "appbar"; its buttons must stay within reach.
  w->Find(L"appbar")->SetVisible(false);
  for (const wchar_t* name : {L"minbtn", L"restorebtn", L"closebtn"}) {
    EXPECT_TRUE(w->Find(name)->IsVisible()) << os::ToUtf8(name);
    EXPECT_TRUE(gtk_widget_get_mapped(static_cast<GtkWidget*>(w->Find(name)->GetNativeWidget())));
  }

  // A control made by hand joins the tree through a container, and its native content
  // follows the control's rectangle and visibility.
  auto* probe = new ProbeControl;
  probe->SetName(L"webbrowser");
  auto* panel = static_cast<Container*>(w->Find(L"webpanel"));
  ASSERT_TRUE(panel->Add(probe));
  EXPECT_EQ(probe->GetParent(), panel);
  EXPECT_EQ(probe->GetManager(), &w->Manager());
  EXPECT_EQ(probe->inits, 1);
  EXPECT_EQ(w->Find(L"webbrowser"), probe);
  auto* box = static_cast<GtkWidget*>(probe->GetNativeContainer());
  ASSERT_TRUE(GTK_IS_BOX(box));
  GtkWidget* content = gtk_drawing_area_new();
  gtk_widget_set_hexpand(content, TRUE);
  gtk_widget_set_vexpand(content, TRUE);
  gtk_box_append(GTK_BOX(box), content);
  ASSERT_TRUE(RunUntil([&] {
    return probe->lastPos == Rect{0, 0, 800, 572} && gtk_widget_get_width(content) == 800 &&
           gtk_widget_get_height(content) == 572 && gtk_widget_get_mapped(content);
  }));
  panel->SetVisible(false);
  EXPECT_FALSE(probe->IsVisible());
  ASSERT_TRUE(RunUntil([&] { return !gtk_widget_get_mapped(content); }));
  panel->SetVisible(true);
  ASSERT_TRUE(RunUntil([&] { return gtk_widget_get_mapped(content); }));
  EXPECT_TRUE(probe->IsVisible());

  // Content that draws while hidden stays at its place and goes on drawing when its
  // control hides, but cannot be seen, pointed at or focused; hidden with its parent,
  // it leaves.
  int draws = 0;
  gtk_drawing_area_set_draw_func(
      GTK_DRAWING_AREA(content),
      +[](GtkDrawingArea*, cairo_t* cr, int, int, gpointer count) {
        ++*static_cast<int*>(count);
        cairo_set_source_rgb(cr, 1, 0, 1);
        cairo_paint(cr);
      },
      &draws, nullptr);
  const std::string kContentColour = "#FF00FF";
  ASSERT_TRUE(RunUntil([&] { return PixelAt(w, 400, 300) == kContentColour; }));
  auto* node = static_cast<GtkWidget*>(probe->GetNativeWidget());
  gtk_widget_set_focusable(content, TRUE);
  ASSERT_TRUE(gtk_widget_grab_focus(content));
  probe->KeepDrawingWhileHidden();
  probe->SetVisible(false);
  EXPECT_FALSE(probe->IsVisible());
  EXPECT_TRUE(gtk_widget_get_mapped(content));
  EXPECT_NE(gtk_root_get_focus(gtk_widget_get_root(content)), content);
  EXPECT_FALSE(gtk_widget_grab_focus(content));
  EXPECT_TRUE(RunUntil([&] { return PixelAt(w, 400, 300) != kContentColour; }));
  int drawn = draws;
  gtk_widget_queue_draw(content);
  EXPECT_TRUE(RunUntil([&] { return draws > drawn; })) << "hidden content no longer draws";
  GtkWidget* window = GTK_WIDGET(w->GetNativeWindow());
  GtkWidget* picked = gtk_widget_pick(window, 400, 300, GTK_PICK_DEFAULT);
  EXPECT_TRUE(picked != content && !gtk_widget_is_ancestor(picked, node));
  picked = gtk_widget_pick(window, 785, 15, GTK_PICK_DEFAULT);
  EXPECT_TRUE(picked && gtk_widget_is_ancestor(picked, static_cast<GtkWidget*>(w->Find(L"closebtn")->GetNativeWidget())));
  int positions = probe->positions;
  panel->NeedUpdate();
  ASSERT_TRUE(RunUntil([&] { return probe->positions > positions; }));
  EXPECT_EQ(probe->lastPos, (Rect{0, 0, 800, 572}));
  EXPECT_EQ(gtk_widget_get_width(content), 800);
  panel->SetVisible(false);
  ASSERT_TRUE(RunUntil([&] { return !gtk_widget_get_mapped(content); }));
  panel->SetVisible(true);
  ASSERT_TRUE(RunUntil([&] { return gtk_widget_get_mapped(content); }));
  EXPECT_FALSE(gtk_widget_get_can_target(node));
  probe->SetVisible(true);
  EXPECT_TRUE(probe->IsVisible());
  EXPECT_TRUE(RunUntil([&] { return PixelAt(w, 400, 300) == kContentColour; }));
  EXPECT_TRUE(gtk_widget_get_can_target(node));
  EXPECT_TRUE(gtk_widget_grab_focus(content));
}

TEST_F(WindowTest, LayoutElementsOfItsOwnComeFromTheWindowsFactory) {
  auto log = std::make_shared<Log>();
  ProbeControl* probe = nullptr;
  std::vector<std::wstring> asked;
  const std::wstring layout =
      L"<Window size=\"300,200\"><VerticalLayout>"
      L"<Probe name=\"probe\" /><Mystery name=\"mystery\" /><Button name=\"b\" height=\"30\" />"
      L"</VerticalLayout></Window>";
  TestWindow* w = Open(log, layout, 0, 0, [&](TestWindow& t) {
    t.factory = [&](const std::wstring& cls) -> Control* {
      asked.push_back(cls);
      return cls == L"Probe" ? (probe = new ProbeControl) : nullptr;
    };
  });
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(asked, (std::vector<std::wstring>{L"Probe", L"Mystery"}));
  ASSERT_EQ(w->Find(L"probe"), probe);
  EXPECT_EQ(w->Find(L"mystery"), nullptr);  // nobody knew it: left out
  EXPECT_EQ(probe->inits, 1);
  ASSERT_TRUE(ShowAndWait(w, *log));
  // The window took the layout's size, having been given none.
  ASSERT_TRUE(RunUntil([&] { return log->SizeIs(SIZE_RESTORED, 300, 200); }));
  EXPECT_EQ(probe->lastPos, (Rect{0, 0, 300, 170}));
  EXPECT_EQ(w->Find(L"b")->GetPos(), (Rect{0, 170, 300, 200}));
}

TEST_F(WindowTest, WindowWhoseLayoutCannotBeBuiltIsNotCreated) {
  auto log = std::make_shared<Log>();
  for (const wchar_t* skin : {L"nosuch.xml", L"<Window><Unknown/></Window>", L"<Window><Broken"}) {
    log->events.clear();
    EXPECT_EQ(Open(log, skin), nullptr) << os::ToUtf8(skin);
    // Destroyed down to its final message, which deleted it.
    EXPECT_EQ(log->events, std::vector<std::string>{"final"}) << os::ToUtf8(skin);
  }
}

TEST_F(WindowTest, RealPointerClicksReachOnClickWithTheirButton) {
  auto log = std::make_shared<Log>();
  TestWindow* w = Open(log);
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(ShowAndWait(w, *log));
  ASSERT_TRUE(RunUntil([&] { return log->SizeIs(SIZE_RESTORED, 800, 572); }));
  int ox = 0, oy = 0;
  for (const wchar_t* name : {L"minbtn", L"maxbtn", L"closebtn"}) {
    ASSERT_TRUE(ScreenOrigin(w, ox, oy));
    Control* button = w->Find(name);
    Rect r = button->GetPos();
    size_t before = log->clicks.size();
    Pointer("mousemove --sync " + std::to_string(ox + (r.left + r.right) / 2) + " " +
            std::to_string(oy + (r.top + r.bottom) / 2) + " click 1");
    ASSERT_TRUE(RunUntil([&] { return log->clicks.size() == before + 1; })) << os::ToUtf8(name);
    EXPECT_EQ(log->clicks.back().sType, L"click");
    EXPECT_EQ(log->clicks.back().pSender, button) << os::ToUtf8(name);
  }
  // A click where no button is: nothing.
  ButtonProbe probe(w);
  Pointer("mousemove --sync " + std::to_string(ox + 400) + " " + std::to_string(oy + 300) + " click 1");
  ASSERT_TRUE(RunUntil([&] { return probe.releases == 1; }));
  Settle(w, *log);
  EXPECT_EQ(log->clicks.size(), 3u);
  EXPECT_EQ(log->events.back(), "init with webpanel");  // the clicks did not close it
}

TEST_F(WindowTest, PostedMessagesArriveInOrderOnTheMainThreadAndTheHookSeesThemFirst) {
  auto log = std::make_shared<Log>();
  TestWindow* w = Open(log);
  ASSERT_NE(w, nullptr);
  HWND hwnd = w->GetHWND();
  auto otherLog = std::make_shared<Log>();
  TestWindow* other = Open(otherLog);
  ASSERT_NE(other, nullptr);
  // The hook keeps the first WM_CLOSE to itself: the library must then do nothing.
  w->swallow = [](UINT msg, WPARAM wParam, LPARAM) { return msg == WM_CLOSE && wParam == 42; };

  constexpr UINT kMsg = WM_USER + 7;
  constexpr int kPerThread = 500;
  std::vector<std::thread> threads;
  for (WPARAM t = 0; t < 2; ++t)
    threads.emplace_back([=] {
      for (int i = 0; i < kPerThread; ++i) ASSERT_TRUE(PostMessage(hwnd, kMsg, t, i));
      ASSERT_TRUE(PostMessage(hwnd, WM_CLOSE, 42, 0));
    });
  for (auto& t : threads) t.join();
  ASSERT_TRUE(RunUntil([&] { return log->Count(WM_CLOSE, 42) == 2; }));

  LPARAM next[2] = {0, 0};
  for (const Seen& s : log->messages) {
    EXPECT_TRUE(s.onMainThread);
    if (s.msg != kMsg) continue;
    ASSERT_LT(s.wParam, 2u);
    EXPECT_EQ(s.lParam, next[s.wParam]++) << "out of order from thread " << s.wParam;
  }
  EXPECT_EQ(next[0], kPerThread);
  EXPECT_EQ(next[1], kPerThread);
  ASSERT_TRUE(IsWindow(hwnd)) << "a WM_CLOSE the hook handled must not close the window";

  // Unhandled, WM_CLOSE closes: the hook sees it, then the destruction, then the final
  // message comes last. Whatever was still queued for the window is dropped.
  ASSERT_TRUE(PostMessage(hwnd, WM_CLOSE, 0, 0));
  ASSERT_TRUE(PostMessage(hwnd, kMsg, 9, 9));
  size_t seen = log->messages.size();
  ASSERT_TRUE(RunUntil([&] { return !log->events.empty() && log->events.back() == "final"; }));
  std::vector<UINT> tail;
  for (size_t i = seen; i < log->messages.size(); ++i) tail.push_back(log->messages[i].msg);
  EXPECT_EQ(tail, (std::vector<UINT>{WM_CLOSE, WM_DESTROY, WM_NCDESTROY}));
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_FALSE(PostMessage(hwnd, kMsg, 0, 0));
  Settle(other, *otherLog);  // one queue: anything still due for the closed window came first
  EXPECT_EQ(log->Count(kMsg, 9), 0u);
}

TEST_F(WindowTest, PostedValuesAndTasksReachTheWindowInOrderOrAreFreedWithIt) {
  auto log = std::make_shared<Log>();
  TestWindow* w = Open(log);
  ASSERT_NE(w, nullptr);
  HWND hwnd = w->GetHWND();
  auto live = std::make_shared<std::atomic<int>>(0);

  // From another thread, plain messages, values and tasks interleaved: all arrive on the
  // window's thread in the order posted, and each value is freed once handled.
  constexpr UINT kMsg = WM_USER + 8;
  auto ranOnMain = std::make_shared<std::atomic<int>>(0);
  std::thread poster([=] {
    for (LPARAM i = 0; i < 30; i += 3) {
      ASSERT_TRUE(PostMessage(hwnd, kMsg, 0, i));
      ASSERT_TRUE(PostValue(hwnd, kMsg, 1, Tagged(i + 1, live)));
      ASSERT_TRUE(PostTask(hwnd, [=] {
        if (std::this_thread::get_id() == kMainThread) ++*ranOnMain;
        PostMessage(hwnd, kMsg, 2, i + 2);  // lands behind what is queued already
      }));
    }
  });
  poster.join();
  ASSERT_TRUE(RunUntil([&] { return log->Count(kMsg, 2) == 10; }));
  std::vector<LPARAM> direct, tags, fromTasks;
  for (const Seen& s : log->messages) {
    if (s.msg != kMsg) continue;
    EXPECT_TRUE(s.onMainThread);
    (s.wParam == 0 ? direct : s.wParam == 1 ? tags : fromTasks).push_back(s.lParam);
  }
  EXPECT_EQ(direct, (std::vector<LPARAM>{0, 3, 6, 9, 12, 15, 18, 21, 24, 27}));
  EXPECT_EQ(tags, (std::vector<LPARAM>{1, 4, 7, 10, 13, 16, 19, 22, 25, 28}));
  EXPECT_EQ(fromTasks, (std::vector<LPARAM>{2, 5, 8, 11, 14, 17, 20, 23, 26, 29}));
  EXPECT_EQ(*ranOnMain, 10);
  EXPECT_EQ(*live, 0) << "a handled value was kept";

  // A value of a type the window does not expect still arrives, and is freed.
  ASSERT_TRUE(PostValue(hwnd, kMsg, 3, std::wstring(L"42")));
  Settle(w, *log);
  EXPECT_EQ(log->Count(kMsg, 3), 1u);

  // Queued when the window goes: dropped unhandled and unrun, and freed all the same. A
  // second window tells when the queue has moved past them.
  auto otherLog = std::make_shared<Log>();
  TestWindow* other = Open(otherLog);
  ASSERT_NE(other, nullptr);
  auto ran = std::make_shared<std::atomic<bool>>(false);
  ASSERT_TRUE(PostValue(hwnd, kMsg, 4, Tagged(99, live)));
  ASSERT_TRUE(PostTask(hwnd, [ran, keep = Tagged(98, live)] {
    (void)keep;
    *ran = true;
  }));
  EXPECT_EQ(*live, 2);
  w->DestroyWindow();
  EXPECT_FALSE(IsWindow(hwnd));
  Settle(other, *otherLog);  // one queue: what was due for the closed window came first
  EXPECT_EQ(log->Count(kMsg, 4), 0u);
  EXPECT_FALSE(*ran);
  EXPECT_EQ(*live, 0) << "a value queued for a closed window leaked";

  // Posted to a closed window: refused at once, and freed.
  EXPECT_FALSE(PostValue(hwnd, kMsg, 5, Tagged(7, live)));
  EXPECT_FALSE(PostTask(hwnd, [keep = Tagged(6, live)] { (void)keep; }));
  EXPECT_EQ(*live, 0);
}

TEST_F(WindowTest, MessageLoopEndsWithTheQuitMessageAfterWhatWasPostedBefore) {
  auto log = std::make_shared<Log>();
  TestWindow* w = Open(log);
  ASSERT_NE(w, nullptr);
  HWND hwnd = w->GetHWND();
  std::thread poster([=] {
    for (int i = 0; i < 3; ++i) PostMessage(hwnd, WM_USER + 1, 0, i);
    PostQuitMessage(7);
    PostMessage(hwnd, WM_USER + 2, 0, 0);
  });
  EXPECT_EQ(MessageLoop(), 7);
  poster.join();
  EXPECT_EQ(log->Count(WM_USER + 1, 0), 3u);
  // A quit posted before the loop ends it at once.
  PostQuitMessage(3);
  RunUntil([&] { return log->Count(WM_USER + 2, 0) == 1; });
  EXPECT_EQ(MessageLoop(), 3);
}

// Work that blocks for a while (a question to a slow server) runs off the main thread
// while the main loop goes on: posted messages and timers arrive meanwhile, and a quit
// posted meanwhile neither ends the wait early nor gets lost.
TEST_F(WindowTest, WorkOffTheMainThreadKeepsMessagesAndTimersFlowing) {
  auto log = std::make_shared<Log>();
  TestWindow* w = Open(log);
  ASSERT_NE(w, nullptr);
  HWND hwnd = w->GetHWND();
  std::promise<void> delivered;
  std::atomic<int> ticks{0};
  w->onMessage = [&](UINT msg, WPARAM wParam, LPARAM) {
    if (msg == WM_USER + 5) delivered.set_value();
    if (msg == WM_TIMER && wParam == 3) ++ticks;
  };
  ASSERT_TRUE(w->SetTimer(3, 10));

  bool workOnMainThread = true, sawMessage = false, sawTicks = false;
  RunOffMainThread([&] {
    workOnMainThread = std::this_thread::get_id() == kMainThread;
    PostQuitMessage(5);
    // Bounded, so that a loop that does not turn fails the test instead of hanging it.
    std::future<void> arrived = delivered.get_future();
    sawMessage = PostMessage(hwnd, WM_USER + 5, 0, 0) &&
                 arrived.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ticks < 3 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    sawTicks = ticks >= 3;
  });
  w->onMessage = nullptr;
  EXPECT_FALSE(workOnMainThread);
  EXPECT_TRUE(sawMessage) << "a message posted during the work was not delivered";
  EXPECT_TRUE(sawTicks) << "the window's timer did not tick during the work";
  EXPECT_EQ(log->Count(WM_USER + 5, 0), 1u);
  for (const Seen& s : log->messages) EXPECT_TRUE(s.onMainThread);
  EXPECT_TRUE(IsWindow(hwnd));
  EXPECT_EQ(MessageLoop(), 5) << "the quit posted during the work was lost";

  // Called off the main thread, the work runs where it was called.
  std::thread([] {
    const std::thread::id caller = std::this_thread::get_id();
    std::thread::id ran;
    RunOffMainThread([&] { ran = std::this_thread::get_id(); });
    EXPECT_EQ(ran, caller);
  }).join();
}

TEST_F(WindowTest, TimersFireByIdUntilKilled) {
  auto log = std::make_shared<Log>();
  TestWindow* w = Open(log);
  ASSERT_NE(w, nullptr);
  HWND hwnd = w->GetHWND();
  // Timer 1 stops itself from inside its own third tick.
  w->onMessage = [&](UINT msg, WPARAM id, LPARAM) {
    if (msg == WM_TIMER && id == 1 && log->Count(WM_TIMER, 1) == 3) {
      EXPECT_TRUE(KillTimer(hwnd, 1));
    }
  };
  ASSERT_TRUE(w->SetTimer(1, 10));
  std::thread([=] { EXPECT_TRUE(SetTimer(hwnd, 2, 30)); }).join();  // from another thread
  ASSERT_TRUE(RunUntil([&] { return log->Count(WM_TIMER, 1) == 3 && log->Count(WM_TIMER, 2) >= 1; }));
  size_t twos = log->Count(WM_TIMER, 2);
  ASSERT_TRUE(RunUntil([&] { return log->Count(WM_TIMER, 2) >= twos + 4; }));
  EXPECT_EQ(log->Count(WM_TIMER, 1), 3u) << "timer 1 ticked after KillTimer";
  EXPECT_FALSE(KillTimer(hwnd, 1));
  EXPECT_FALSE(KillTimer(hwnd, 99));

  // A destroyed window's timers stop with it, while another window's go on.
  auto otherLog = std::make_shared<Log>();
  TestWindow* other = Open(otherLog);
  ASSERT_NE(other, nullptr);
  ASSERT_TRUE(other->SetTimer(2, 10));
  w->DestroyWindow();
  size_t total = log->messages.size();
  EXPECT_FALSE(SetTimer(hwnd, 3, 10));
  ASSERT_TRUE(RunUntil([&] { return otherLog->Count(WM_TIMER, 2) >= 5; }));
  EXPECT_EQ(log->messages.size(), total);
}

TEST_F(WindowTest, MaximiseAndRestoreComeBackFromTheWindowManagerAsSizeMessages) {
  auto log = std::make_shared<Log>();
  TestWindow* w = Open(log);
  ASSERT_NE(w, nullptr);
  HWND hwnd = w->GetHWND();
  ASSERT_TRUE(ShowAndWait(w, *log));
  ASSERT_TRUE(RunUntil([&] { return log->SizeIs(SIZE_RESTORED, 800, 572); }));

  // The system command is sent: the hook has seen it when SendMessage returns. The new
  // state comes later, from the window manager.
  w->SendMessage(WM_SYSCOMMAND, SC_MAXIMIZE, 0);
  EXPECT_EQ(log->messages.back().msg, WM_SYSCOMMAND);
  EXPECT_EQ(log->messages.back().wParam, SC_MAXIMIZE);
  ASSERT_TRUE(RunUntil([&] { return log->SizeIs(SIZE_MAXIMIZED, 1280, 1024); }));
  EXPECT_TRUE(w->IsZoomed());
  EXPECT_TRUE(IsZoomed(hwnd));
  EXPECT_EQ(w->Find(L"closebtn")->GetPos(), (Rect{1250, 0, 1280, 30}));

  w->SendMessage(WM_SYSCOMMAND, SC_RESTORE, 0);
  ASSERT_TRUE(RunUntil([&] { return log->SizeIs(SIZE_RESTORED, 800, 572); }));
  EXPECT_FALSE(w->IsZoomed());

  // ShowWindow by handle, from another thread, takes the same road.
  std::thread([=] { EXPECT_TRUE(ShowWindow(hwnd, SW_MAXIMIZE)); }).join();
  ASSERT_TRUE(RunUntil([&] { return log->SizeIs(SIZE_MAXIMIZED, 1280, 1024); }));
  std::thread([=] { EXPECT_TRUE(ShowWindow(hwnd, SW_RESTORE)); }).join();
  ASSERT_TRUE(RunUntil([&] { return log->SizeIs(SIZE_RESTORED, 800, 572); }));

  w->SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
  ASSERT_TRUE(RunUntil([&] { return log->LastSize()->wParam == SIZE_MINIMIZED; }));
  EXPECT_TRUE(w->IsIconic());
  w->SendMessage(WM_SYSCOMMAND, SC_RESTORE, 0);
  ASSERT_TRUE(RunUntil([&] { return log->SizeIs(SIZE_RESTORED, 800, 572); }));
  EXPECT_FALSE(w->IsIconic());

  // The window manager's close is the close system command.
  gtk_window_close(GTK_WINDOW(w->GetNativeWindow()));
  ASSERT_TRUE(RunUntil([&] { return log->events.back() == "final"; }));
  EXPECT_EQ(log->Count(WM_SYSCOMMAND, SC_CLOSE), 1u);
  EXPECT_EQ(log->Count(WM_CLOSE, 0), 1u);
}

// Presses at (x, y) of the client area, waits until the window has handled the press,
// drags by (dx, dy) and lets go. Where the window ends up: moved by the drag when
// `expectMove`, else where it was once the window has seen the button come up.
void Drag(TestWindow* w, Log& log, int x, int y, int dx, int dy, bool expectMove, int& endX,
          int& endY) {
  int x0 = 0, y0 = 0;
  ASSERT_TRUE(WindowTest::ScreenOriginOf(w, x0, y0));
  ButtonProbe probe(w);
  int px = x0 + x, py = y0 + y;
  // "--sync" waits for the pointer to move: it must not be standing there already (as it
  // is after a drag that moved the window along with it).
  WindowTest::Pointer("mousemove --sync 1 1");
  WindowTest::Pointer("mousemove --sync " + std::to_string(px) + " " + std::to_string(py) + " mousedown 1");
  ASSERT_TRUE(RunUntil([&] { return probe.presses == 1; }));
  Settle(w, log);  // whatever the press posted has been handled
  for (int step = 1; step <= 4; ++step)
    WindowTest::Pointer("mousemove --sync " + std::to_string(px + dx * step / 4) + " " +
                        std::to_string(py + dy * step / 4));
  WindowTest::Pointer("mouseup 1");
  if (expectMove)
    RunUntil([&] { return WindowTest::ScreenOriginOf(w, endX, endY) && endX == x0 + dx && endY == y0 + dy; });
  else
    EXPECT_TRUE(RunUntil([&] { return probe.releases == 1; })) << "the release went elsewhere: a move began";
  WindowTest::ScreenOriginOf(w, endX, endY);
}

TEST_F(WindowTest, DraggingTheCaptionBandMovesTheWindow) {
  auto log = std::make_shared<Log>();
  TestWindow* w = Open(log);
  ASSERT_NE(w, nullptr);
  w->CenterWindow();
  ASSERT_TRUE(ShowAndWait(w, *log));
  int x = 0, y = 0;
  ASSERT_TRUE(RunUntil([&] { return ScreenOrigin(w, x, y) && x == 240 && y == 226; }));

  // The band of the layout, left of the animation and away from the buttons.
  Drag(w, *log, 100, 25, 120, 80, true, x, y);
  EXPECT_EQ(x, 360);
  EXPECT_EQ(y, 306);

  // Native content over the band takes its own presses; its owner may still start a
  // move, as a press on a caption does, by posting WM_NCLBUTTONDOWN with HTCAPTION.
  w->Find(L"top")->SetVisible(false);
  auto* page = new ProbeControl;
  static_cast<Container*>(w->Find(L"webpanel"))->Add(page);
  GtkWidget* content = gtk_drawing_area_new();
  gtk_widget_set_hexpand(content, TRUE);
  gtk_widget_set_vexpand(content, TRUE);
  gtk_box_append(GTK_BOX(page->GetNativeContainer()), content);
  bool moveByMessage = false;
  std::pair<TestWindow*, bool*> owner{w, &moveByMessage};
  GtkGesture* press = gtk_gesture_click_new();
  g_signal_connect_swapped(press, "pressed", G_CALLBACK(+[](std::pair<TestWindow*, bool*>* p) {
                             if (*p->second) p->first->PostMessage(WM_NCLBUTTONDOWN, HTCAPTION, 0);
                           }),
                           &owner);
  gtk_widget_add_controller(content, GTK_EVENT_CONTROLLER(press));
  ASSERT_TRUE(RunUntil([&] {
    return page->lastPos == Rect{0, 0, 800, 572} && gtk_widget_get_width(content) == 800;
  }));

  Drag(w, *log, 100, 25, -60, 40, false, x, y);
  EXPECT_EQ(x, 360) << "the library moved the window for a press that was not its own";
  EXPECT_EQ(y, 306);

  moveByMessage = true;
  Drag(w, *log, 100, 25, -60, 40, true, x, y);
  EXPECT_EQ(x, 300);
  EXPECT_EQ(y, 346);
  EXPECT_GE(log->Count(WM_NCLBUTTONDOWN, HTCAPTION), 1u);

  // Hidden but still drawing, the content lets the band's presses through to the library.
  page->KeepDrawingWhileHidden();
  page->SetVisible(false);
  size_t byMessage = log->Count(WM_NCLBUTTONDOWN, HTCAPTION);
  Drag(w, *log, 100, 25, 60, -40, true, x, y);
  EXPECT_EQ(x, 360);
  EXPECT_EQ(y, 306);
  EXPECT_EQ(log->Count(WM_NCLBUTTONDOWN, HTCAPTION), byMessage) << "the hidden content took the press";
  EXPECT_TRUE(log->clicks.empty());
  gtk_widget_remove_controller(content, GTK_EVENT_CONTROLLER(press));
}

TEST_F(WindowTest, FolderChooserIsModalToItsOwnerAndAnswersWhenTheUserHas) {
  auto log = std::make_shared<Log>();
  TestWindow* w = Open(log);
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(ShowAndWait(w, *log));
  InstallFolderChooser();
  testsupport::TempDir dir("winlib-chooser");
  std::filesystem::create_directories(dir.file("start"));
  std::filesystem::create_directories(dir.file("picked"));

  // Plays the user: finds the open chooser, checks how it was opened, answers. The
  // chooser changes folders asynchronously, so each step waits for the folder it expects.
  struct User {
    GtkWindow* owner = nullptr;
    std::string start, pick;
    int response = GTK_RESPONSE_ACCEPT;
    bool sawModalOwner = false, sawStart = false, sawTitle = false, answered = false;
    // Messages posted while the chooser is open still arrive.
    TestWindow* window = nullptr;
    Log* log = nullptr;
    bool posted = false, sawPosted = false;
    gint64 postedAt = 0;
  };
  auto play = [](gpointer data) -> gboolean {
    auto* u = static_cast<User*>(data);
    GListModel* tops = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(tops); ++i) {
      GtkWindow* win = GTK_WINDOW(g_list_model_get_item(tops, i));
      g_object_unref(win);
      if (!GTK_IS_FILE_CHOOSER(win) || !gtk_widget_get_mapped(GTK_WIDGET(win))) continue;
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS
      GtkFileChooser* chooser = GTK_FILE_CHOOSER(win);
      GFile* current = gtk_file_chooser_get_current_folder(chooser);
      char* path = current ? g_file_get_path(current) : nullptr;
      std::string folder = path ? path : "";
      g_free(path);
      if (current) g_object_unref(current);
      if (!u->sawStart) {
        if (folder != u->start) return G_SOURCE_CONTINUE;
        u->sawStart = true;
        u->sawModalOwner = gtk_window_get_modal(win) && gtk_window_get_transient_for(win) == u->owner;
        u->sawTitle = std::string(gtk_window_get_title(win)) == "选择下载目录";
        if (!u->pick.empty()) {
          GFile* pick = g_file_new_for_path(u->pick.c_str());
          gtk_file_chooser_set_current_folder(chooser, pick, nullptr);
          g_object_unref(pick);
        }
      }
      if (!u->pick.empty() && folder != u->pick) return G_SOURCE_CONTINUE;
      if (!u->posted) {
        u->posted = u->window->PostMessage(WM_USER + 60, 0, 0);
        u->postedAt = g_get_monotonic_time();
        return G_SOURCE_CONTINUE;
      }
      u->sawPosted = u->log->Count(WM_USER + 60, 0) == 1;
      // Answers in the end even if it never comes, so that a failure cannot hang the test.
      if (!u->sawPosted && g_get_monotonic_time() - u->postedAt < 20 * G_USEC_PER_SEC)
        return G_SOURCE_CONTINUE;
      if (u->response == GTK_RESPONSE_NONE)
        gtk_window_destroy(win);
      else
        gtk_dialog_response(GTK_DIALOG(win), u->response);
      G_GNUC_END_IGNORE_DEPRECATIONS
      u->answered = true;
      return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
  };

  struct Case {
    int response;
    bool pick;
    bool expectOk;
  };
  for (const Case& c : {Case{GTK_RESPONSE_ACCEPT, true, true}, Case{GTK_RESPONSE_CANCEL, true, false},
                        Case{GTK_RESPONSE_NONE, false, false}}) {
    User user;
    user.owner = GTK_WINDOW(w->GetNativeWindow());
    user.start = dir.file("start");
    user.pick = c.pick ? dir.file("picked") : "";
    user.response = c.response;
    user.window = w;
    user.log = log.get();
    log->messages.clear();
    guint source = g_timeout_add(20, play, &user);
    std::wstring chosen = L"unchanged";
    bool ok = false, returned = false, answeredBeforeReturn = false;
    int answers = 0;
    // Opened from inside a posted message, the way a window's own handler would; the
    // owner as the system passes it: the window's handle. The call returns at once.
    w->onMessage = [&](UINT msg, WPARAM, LPARAM) {
      if (msg != WM_USER + 50) return;
      os::BrowseForFolder(w->GetHWND(), L"选择下载目录", dir.wpath() + L"/start",
                          [&](std::optional<std::wstring> answer) {
                            ++answers;
                            ok = answer.has_value();
                            if (answer) chosen = *answer;
                          });
      answeredBeforeReturn = answers != 0 || user.answered;
      returned = true;
    };
    ASSERT_TRUE(w->PostMessage(WM_USER + 50, 0, 0));
    EXPECT_TRUE(RunUntil([&] { return answers != 0; }));
    Settle(w, *log);  // a second answer would have come by now
    w->onMessage = nullptr;
    EXPECT_TRUE(returned);
    EXPECT_FALSE(answeredBeforeReturn) << "the call waited for the user";
    EXPECT_EQ(answers, 1);
    if (!user.answered) g_source_remove(source);
    ASSERT_TRUE(user.answered) << "the chooser never showed";
    EXPECT_TRUE(user.sawModalOwner);
    EXPECT_TRUE(user.sawTitle);
    EXPECT_TRUE(user.sawStart);
    EXPECT_TRUE(user.sawPosted) << "a message posted while the chooser was open did not arrive";
    EXPECT_EQ(ok, c.expectOk) << c.response;
    EXPECT_EQ(chosen, c.expectOk ? dir.wpath() + L"/picked" : L"unchanged") << c.response;
  }
  os::SetFolderChooser(nullptr);
}

}  // namespace
