// Command-line syntax, the browser switches, and the browser handler's rules that need
// no browser: external schemes and the "openUrl" rule.
#include <gtest/gtest.h>

#include "browser/browser_app.h"
#include "browser/browser_command.h"
#include "browser/browser_handler.h"
#include "platform/engine/command_line.h"
#include "platform/engine/engine.h"
#include "recording_browser.h"

namespace {

using Switches = std::vector<std::pair<std::wstring, std::wstring>>;

// The expected values below trace each piece of the input: the quoted program path keeps its
// space, a single dash still marks a switch, a quoted "--name=a b" keeps its space in the value,
// and "--" ends switch parsing so anything after it is an argument.
TEST(CommandLine, ReadsSwitchSyntaxQuotesAndArguments) {
  auto cl = engine::CommandLine::Create();
  // The string is split across two raw literals that the compiler joins, so the space ending the
  // first half is what separates "file.txt" from "--empty=".
  cl->InitFromString(LR"("/opt/my app/quenda" --desktopicon=2 -single --type=renderer "--name=a b" file.txt )"
                     LR"(--empty= --dup=1 --dup=2 "say \"hi\"" C:\dir\ -- --not-a-switch)");
  EXPECT_EQ(cl->GetProgram(), L"/opt/my app/quenda");
  EXPECT_EQ(cl->GetSwitchValue(L"desktopicon"), L"2");
  EXPECT_EQ(cl->GetSwitchValue(L"type"), L"renderer");
  EXPECT_EQ(cl->GetSwitchValue(L"name"), L"a b");
  EXPECT_TRUE(cl->HasSwitch(L"single"));
  // A switch given without "=" is present but reads as an empty value, the same as an absent one,
  // so HasSwitch is the only way to tell them apart.
  EXPECT_EQ(cl->GetSwitchValue(L"single"), L"");
  EXPECT_TRUE(cl->HasSwitch(L"empty"));
  EXPECT_EQ(cl->GetSwitchValue(L"dup"), L"2");  // the last one counts
  EXPECT_FALSE(cl->HasSwitch(L"absent"));
  EXPECT_EQ(cl->GetSwitchValue(L"absent"), L"");
  EXPECT_FALSE(cl->HasSwitch(L"Type"));  // names are case-sensitive
  // Arguments keep their order; escaped quotes become plain quotes, and the trailing backslash
  // before the space stays as part of C:\dir\.
  EXPECT_EQ(cl->GetArguments(), (std::vector<std::wstring>{L"file.txt", L"say \"hi\"", L"C:\\dir\\", L"--not-a-switch"}));
}

// Each argv entry is taken as one whole token, so quotes, ampersands, spaces and backslashes pass
// through unchanged rather than being parsed as they are by InitFromString.
TEST(CommandLine, ArgvRoundTripsEveryCharacter) {
  const char* argv[] = {"/bin/quenda", "--url=http://h/?a=1&b=\"2\"", "tail\\", "with space", "--x=back\\\\slash"};
  auto cl = engine::CommandLine::Create();
  cl->InitFromArgv(5, argv);
  EXPECT_EQ(cl->GetProgram(), L"/bin/quenda");
  EXPECT_EQ(cl->GetSwitchValue(L"url"), L"http://h/?a=1&b=\"2\"");
  // The C++ literal holds two backslashes, and both are still there in the value.
  EXPECT_EQ(cl->GetSwitchValue(L"x"), L"back\\\\slash");
  EXPECT_EQ(cl->GetArguments(), (std::vector<std::wstring>{L"tail\\", L"with space"}));
}

// A switch appended with or without its "--" prefix is stored under the bare name, and lookups
// accept either form.
TEST(CommandLine, AppendedSwitchesDropTheirPrefix) {
  auto cl = engine::CommandLine::Create();
  cl->AppendSwitch(L"--disable-web-security");
  cl->AppendSwitchWithValue(L"enable-webgl", L"1");
  EXPECT_TRUE(cl->HasSwitch(L"disable-web-security"));
  EXPECT_TRUE(cl->HasSwitch(L"--disable-web-security"));
  EXPECT_EQ(cl->GetSwitchValue(L"enable-webgl"), L"1");
}

// Web security stays on, so frames of other origins cannot reach the page's bridge.
const Switches kBrowserSwitches = {
    {L"ppapi-flash-path", L"PepperFlash/pepflashplayer.dll"},
    {L"enable-media-stream", L"1"},
    {L"enable-webgl", L"1"},
    {L"ignore-gpu-blacklist", L"1"},
    {L"allow-file-access-from-files", L"1"},
};

// An empty process type stands for the browser process: its five switches go after the switches
// already present, in list order.
TEST(BrowserApp, AddsTheFiveSwitchesInOrderOnlyInTheBrowserProcess) {
  CBrowserApp app;
  auto cl = engine::CommandLine::Create();
  cl->InitFromString(L"quenda --keep=1");
  app.OnBeforeCommandLineProcessing(L"", cl);
  Switches expected = {{L"keep", L"1"}};
  expected.insert(expected.end(), kBrowserSwitches.begin(), kBrowserSwitches.end());
  // GetSwitches yields ordered pairs, so this comparison checks both that "keep" stays first and
  // the order of the five added switches.
  EXPECT_EQ(cl->GetSwitches(), expected);

  // Sub-process types get nothing added and are left with only their own "type" switch.
  for (const wchar_t* type : {L"gpu-process", L"utility", L"renderer"}) {
    auto sub = engine::CommandLine::Create();
    sub->InitFromString(std::wstring(L"quenda --type=") + type);
    app.OnBeforeCommandLineProcessing(type, sub);
    EXPECT_EQ(sub->GetSwitches(), (Switches{{L"type", type}})) << type;
  }
}

// A sub-process started with a "type" switch passes its command line through the
// application object and ends; the browser process is told to go on.
TEST(BrowserApp, EngineProcessEntryHandsTheRightProcessType) {
  // Records the type and switches that the engine passes in, after the base class has applied its
  // rules, and counts calls.
  struct Watching : CBrowserApp {
    void OnBeforeCommandLineProcessing(const std::wstring& type, std::shared_ptr<engine::CommandLine> cl) override {
      CBrowserApp::OnBeforeCommandLineProcessing(type, cl);
      seenType = type;
      seen = cl->GetSwitches();
      ++calls;
    }
    std::wstring seenType;
    Switches seen;
    int calls = 0;
  };
  auto app = std::make_shared<Watching>();
  const char* sub[] = {"quenda", "--type=gpu-process"};
  // A sub-process entry returns 0 and calls the app exactly once, with the type read from
  // "--type=".
  EXPECT_EQ(engine::ExecuteProcess({2, sub}, app), 0);
  EXPECT_EQ(app->calls, 1);
  EXPECT_EQ(app->seenType, L"gpu-process");
  EXPECT_EQ(app->seen, (Switches{{L"type", L"gpu-process"}}));

  const char* browser[] = {"quenda", "--desktopicon=2"};
  // A command line with no "type" switch returns -1.
  EXPECT_EQ(engine::ExecuteProcess({2, browser}, app), -1);
  EXPECT_EQ(app->calls, 1);  // the browser process meets its app in Initialize
}

// Matching is case-sensitive and anchored at the start of the URL, so a leading space, an extra
// prefix letter or a missing colon all refuse.
TEST(BrowserHandler, ExternalSchemesFollowTheirPrefixesExactly) {
  // Two of the three also stop the browser's current load; spotify lets it go on.
  struct Case {
    const wchar_t* url;
    bool allowed;
    int stops;
  } cases[] = {
      {L"spotify:track:1", true, 0},  {L"tencent://message/?uin=1", true, 1}, {L"aliim:sendmsg?uid=1", true, 1},
      {L"Spotify:track:1", false, 0}, {L"TENCENT://message", false, 0},       {L"ALIIM:x", false, 0},
      {L"steam://run/1", false, 0},   {L"xspotify:1", false, 0},              {L" spotify:1", false, 0},
      {L"spotify", false, 0},         {L"mailto:a@example.com", false, 0},    {L"", false, 0},
  };
  // One handler serves every case, while each case gets a fresh browser, so the stop count belongs
  // to that URL alone.
  auto handler = std::make_shared<CBrowserHandler>();
  for (const Case& c : cases) {
    auto browser = std::make_shared<browsertest::RecordingBrowser>(nullptr);
    // Starts false so that a handler leaving the flag untouched counts as a refusal.
    bool allow = false;
    handler->OnProtocolExecution(browser, c.url, allow);
    // The wide URL is narrowed one character at a time only for the failure message; that is
    // enough for these ASCII URLs.
    EXPECT_EQ(allow, c.allowed) << std::string(c.url, c.url + wcslen(c.url));
    EXPECT_EQ(browser->stops, c.stops) << std::string(c.url, c.url + wcslen(c.url));
  }
}

// Only http, https and mailto pass, with the scheme matched in any case; http needs a host and
// mailto needs an address, while file URLs, bare paths and drive letters are refused.
TEST(BrowserCommand, OpenUrlTakesWebAndMailAddressesOnly) {
  struct Case {
    const wchar_t* url;
    bool open;
  } cases[] = {
      {L"https://example.com/a?b=1", true},
      {L"http://127.0.0.1:8080/", true},
      {L"HTTPS://EXAMPLE.COM/", true},
      {L"mailto:someone@example.com", true},
      {L"MailTo:someone@example.com", true},
      {L"mailto:", false},
      {L"tencent://message/?uin=1", false},
      {L"web+app:thing", false},
      {L"smb://server/share", false},
      {L"ssh://host", false},
      {L"quenda-madeup:run", false},
      {L"javascript:alert(1)", false},
      {L"data:text/html,x", false},
      {L"http:", false},
      {L"https:///nohost", false},
      {L"file:///etc/passwd", false},
      {L"FILE:///etc/passwd", false},
      {L"File://localhost/home", false},
      {L"/usr/bin/xterm", false},
      {L"./run.sh", false},
      {L"C:\\Windows\\notepad.exe", false},
      {L"c:/x", false},
      {L"relative/path:with-colon", false},
      {L"1http://x", false},
      {L" https://example.com", false},
      {L":nothing", false},
      {L"no-colon-at-all", false},
  };
  // IsShellOpenableUrl is a free function, so no browser or handler is needed here.
  for (const Case& c : cases)
    EXPECT_EQ(IsShellOpenableUrl(c.url), c.open) << std::string(c.url, c.url + wcslen(c.url));
}


}  // namespace
