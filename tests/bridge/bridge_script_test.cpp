// The bridge on real JavaScriptCore: standalone contexts play the frames of a page, the
// page's script calls `external.*` as a page would, and the browser side is a browser
// object that records what the renderer sends it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <thread>

#include "app/config_mgr.h"
#include "app/trusted_origins.h"
#include "bridge/renderer_app.h"
#include "platform/engine/webkit/webext/web_process.h"
#include "platform/os/os.h"
#include "protocol/bridge_protocol.h"
#include "support/temp_dir.h"

namespace {

using engine::webkit::GObjectPtr;
namespace fs = std::filesystem;

// The service's page the frames show unless a test says otherwise.
constexpr char kPageOrigin[] = "https://page.example";
// The service's main-frame document: its URL, its origin, and an empty list of enclosing-frame
// origins, which trust checks read alongside the URL and origin.
const engine::DocumentOrigin kPageDocument{L"https://page.example/mini/index.html",
                                           L"https://page.example", {}};

// Keeps every message the renderer sends, in order, so tests can inspect them. A message aimed at
// any process but the browser fails the test, and every send reports success.
class RecordingBrowser : public engine::Browser {
 public:
  explicit RecordingBrowser(int id) : id_(id) {}
  // This identifier becomes the browserId of the callback registry entries, shown as the "#id"
  // suffix by Keys().
  int GetIdentifier() const override { return id_; }
  bool SendProcessMessage(engine::ProcessId target,
                          std::shared_ptr<engine::ProcessMessage> msg) override {
    EXPECT_EQ(target, engine::ProcessId::Browser);
    sent.push_back(msg);
    return true;
  }
  std::vector<std::shared_ptr<engine::ProcessMessage>> sent;

 private:
  int id_;
};

// Every argument of a "msg_from_render", which must all be strings.
std::vector<std::string> StringArgs(const engine::ProcessMessage& msg) {
  // A non-string argument fails the test with its index but is still appended through GetString,
  // so the list keeps its positions.
  std::vector<std::string> out;
  auto args = msg.GetArgumentList();
  for (size_t i = 0; i < args->GetSize(); ++i) {
    EXPECT_EQ(args->GetType(i), engine::ValueType::String) << "argument " << i;
    out.push_back(os::ToUtf8(args->GetString(i)));
  }
  return out;
}

// What every test page starts with: `rec(tag)` makes a page function that logs what it
// received (type, value, its `this`) and returns "ret:<tag>".
constexpr char kPrelude[] = R"JS(
var log = [];
function rec(tag) {
  return function (r) {
    log.push([tag, typeof r, r,
              this === globalThis ? 'global' : this === external ? 'external' : typeof this]);
    return 'ret:' + tag;
  };
}
function req(module, fnName, params, onSuccess) {
  var o = { module: module, fnName: fnName, params: params };
  if (onSuccess) o.onSuccess = onSuccess;
  return o;
}
)JS";

// Each test gets a temporary home and an executable path inside <tmp>/app, so the download folder
// and config.ini land there. All frames share one JavaScriptCore virtual machine, which lets a
// value from one frame's context be handed to another. The WebProcess is built with a single
// trusted entry: the page origin behind kTrustedInfoPrefix.
class BridgeScriptTest : public ::testing::Test {
 protected:
  // One document of one frame: its browser, its frame id and its own script context.
  struct Frame {
    std::shared_ptr<RecordingBrowser> browser;
    int64_t frameId = 0;
    GObjectPtr<JSCContext> js;
  };

  void SetUp() override {
    appDir_ = tmp_.path() + "/app";
    fs::create_directories(appDir_);
    fs::create_directories(tmp_.path() + "/home/Desktop");
    // The executable path is set before the renderer app and WebProcess exist, and TearDown clears
    // it only after the WebProcess is destroyed.
    os::SetExecutablePathForTesting(os::FromUtf8(appDir_ + "/quenda"));
    vm_ = GObjectPtr<JSCVirtualMachine>::Adopt(jsc_virtual_machine_new());
    app_ = std::dynamic_pointer_cast<CRendererApp>(engine::CreateRendererApp());
    ASSERT_TRUE(app_);
    process_ = std::make_unique<engine::webkit::WebProcess>(
        app_, std::vector<std::wstring>{kTrustedInfoPrefix + os::FromUtf8(kPageOrigin)});
    // Keys() reads this handler's registry, so every test depends on it existing once the
    // WebProcess is built.
    ASSERT_TRUE(app_->m_V8Handler);
  }

  void TearDown() override {
    // The WebProcess is destroyed first, while the executable path it was built under is still
    // set.
    process_.reset();
    os::SetExecutablePathForTesting(L"");
  }

  std::shared_ptr<RecordingBrowser> NewBrowser(int id) {
    return std::make_shared<RecordingBrowser>(id);
  }

  // A new document in a frame: a fresh global object, announced as WebKit would.
  Frame Load(std::shared_ptr<RecordingBrowser> browser, int64_t frameId, bool main = true,
             const engine::DocumentOrigin& origin = kPageDocument) {
    // A fresh context is a fresh global object. Announcing it with the same browser and frame id
    // as an earlier Load replaces that document, releasing its subscriptions, as the release tests
    // rely on. The prelude runs after DocumentStarted, so `external` already exists for trusted
    // documents.
    Frame f{browser, frameId,
            GObjectPtr<JSCContext>::Adopt(jsc_context_new_with_virtual_machine(vm_.get()))};
    process_->DocumentStarted(browser, frameId, main, f.js.get(), origin);
    Run(f, kPrelude);
    return f;
  }

  // Runs page script and returns its result as JSON text ("undefined" for undefined).
  // A script exception fails the test: the bridge must never throw into the page.
  std::string Run(const Frame& f, const std::string& code) {
    // Length -1 means the script text is NUL-terminated.
    auto v = GObjectPtr<JSCValue>::Adopt(jsc_context_evaluate(f.js.get(), code.c_str(), -1));
    if (JSCException* e = jsc_context_get_exception(f.js.get())) {
      ADD_FAILURE() << "page script threw: " << jsc_exception_get_message(e) << "\n" << code;
      // The exception is cleared so that the next Run on this context starts clean.
      jsc_context_clear_exception(f.js.get());
      return "<exception>";
    }
    // JSON has no undefined; inside arrays undefined serialises as null, which is why some
    // expected arrays show null for calls that returned undefined.
    if (jsc_value_is_undefined(v.get())) return "undefined";
    std::unique_ptr<char, engine::webkit::GFreeDeleter> json(jsc_value_to_json(v.get(), 0));
    // Values JSON cannot express, such as a bare function, give "<no json>".
    return json ? json.get() : "<no json>";
  }

  // Each log entry is [tag, typeof argument, argument, kind of `this`].
  std::string Log(const Frame& f) { return Run(f, "log"); }

  // Returns MessageReceived's result unchanged; a client message that did reach its function still
  // yields false in these tests, so the result does not mean "delivered".
  bool Deliver(const Frame& f, std::shared_ptr<engine::ProcessMessage> msg) {
    return process_->MessageReceived(f.browser, msg);
  }

  // Lists the registry in its own order, which the expectations treat as sorted by name; a key is
  // "name#browserId".
  std::vector<std::string> Keys() {
    std::vector<std::string> keys;
    for (const auto& [key, cb] : app_->m_V8Handler->GetCallbacks())
      keys.push_back(key.name + "#" + std::to_string(key.browserId));
    return keys;
  }

  // Includes the trailing slash that getDownloadDir reports.
  std::string DownloadDir() { return appDir_ + "/Downloads/"; }
  std::string ConfigIni() { return testsupport::ReadTextFile(appDir_ + "/config.ini"); }
  // With no user-dirs.dirs under XDG_CONFIG_HOME, createLnk writes to HOME/Desktop.
  std::string ShortcutFile() { return tmp_.path() + "/home/Desktop/Corvella模版.desktop"; }

  // Declared before the ScopedEnv members, so the paths exist when they are set and the variables
  // are restored before the folder goes away.
  testsupport::TempDir tmp_{"quenda-bridge"};
  testsupport::ScopedEnv home_{"HOME", tmp_.path() + "/home"};
  testsupport::ScopedEnv config_{"XDG_CONFIG_HOME", tmp_.path() + "/home/.config"};
  std::string appDir_;
  // Declared before process_, so the shared virtual machine outlives the WebProcess.
  GObjectPtr<JSCVirtualMachine> vm_;
  std::shared_ptr<CRendererApp> app_;
  std::unique_ptr<engine::webkit::WebProcess> process_;
};

// ---- CallRequest, module "template" ------------------------------------------------------

struct TemplateRow {
  // A function name of module "template", called with params {"id":"5"} and onSuccess rec('s').
  const char* fnName;
  // What the page's onSuccess received, as `type,value` in JSON; empty when not called.
  const char* answer;
};

TEST_F(BridgeScriptTest, TemplateFunctionsAnswerForwardAndReturnTheSuccessResult) {
  // The rows share state and run in order: isLnkExists follows createLnk, and isShowLnkDlg is
  // asked before and after setNoShowLnkDlg, so its answer changes from true to false.
  const TemplateRow rows[] = {
      {"isVip", R"("boolean",false)"},
      {"createLnk", R"("boolean",true)"},
      {"isLnkExists", R"("string","{\"result\":true}")"},  // after createLnk
      {"isShowLnkDlg", R"("string","{\"result\":true}")"},
      {"setNoShowLnkDlg", R"("boolean",true)"},
      {"isShowLnkDlg", R"("string","{\"result\":false}")"},
      {"downFile", R"("boolean",true)"},
      {"getCacheSize", R"("string","{\"size\":0}")"},
      {"cleanCache", R"("string","{\"size\":0}")"},
      {"getDownloadList", R"("string","{\"id_list\":\"\"}")"},
      {"feedback", R"("string","{\"result\":false}")"},
      {"openFile", ""},
      {"changeDownloadDir", ""},
      {"reportNoFormat", ""},
      {"openDownloadDir", ""},
      {"openUrl", ""},
      {"IsVip", ""},  // names match exactly
      {"noSuchFunction", ""},
  };
  auto browser = NewBrowser(7);
  Frame page = Load(browser, 1);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.fnName);
    Run(page, "log = []");
    // Cleared on every row so that the count below covers only this row's call.
    browser->sent.clear();
    const std::string ret = Run(page, std::string("external.CallRequest(req('template','") +
                                          row.fnName + "','{\"id\":\"5\"}', rec('s')))");
    // A non-empty answer means onSuccess ran synchronously, with `this` bound to external, and its
    // return value became the call's result. Otherwise no callback ran and the call returned
    // undefined.
    if (*row.answer) {
      EXPECT_EQ(Log(page), std::string("[[\"s\",") + row.answer + ",\"external\"]]");
      EXPECT_EQ(ret, "\"ret:s\"");  // onSuccess's result is the call's result
    } else {
      EXPECT_EQ(Log(page), "[]");
      EXPECT_EQ(ret, "undefined");
    }
    // Every row forwards exactly one "msg_from_render" carrying "CallRequest", the module, the
    // function, the params text and the page origin, whether or not it was answered locally.
    ASSERT_EQ(browser->sent.size(), 1u);
    EXPECT_EQ(os::ToUtf8(browser->sent[0]->GetName()), "msg_from_render");
    EXPECT_EQ(StringArgs(*browser->sent[0]),
              (std::vector<std::string>{"CallRequest", "template", row.fnName, "{\"id\":\"5\"}", kPageOrigin}));
  }
}

TEST_F(BridgeScriptTest, DownloadFolderFunctionsWorkOnTheFolderBesideTheExecutable) {
  auto browser = NewBrowser(1);
  Frame page = Load(browser, 1);
  // getDownloadDir creates the default folder, also without a callable onSuccess.
  Run(page, "external.CallRequest(req('template','getDownloadDir',''))");
  ASSERT_TRUE(fs::is_directory(DownloadDir()));

  // Only names shaped id@file count as downloads: the list is 1001,1002 and the size is 5+3=8
  // bytes, while readme.txt is ignored and survives cleanCache.
  testsupport::WriteTextFile(DownloadDir() + "1001@a.pptx", "12345");
  testsupport::WriteTextFile(DownloadDir() + "1002@b.pptx", "123");
  testsupport::WriteTextFile(DownloadDir() + "readme.txt", "ignored");

  Run(page, "external.CallRequest(req('template','getDownloadList','',rec('list')))");
  Run(page, "external.CallRequest(req('template','getCacheSize','',rec('size')))");
  Run(page, "external.CallRequest(req('template','getDownloadDir','',rec('dir')))");
  // The listing order is the folder's; compare the ids as a set.
  std::string list = Run(page, "JSON.parse(log[0][2]).id_list.split(',').sort().join(',')");
  EXPECT_EQ(list, "\"1001,1002\"");
  EXPECT_EQ(Run(page, "log[1][2]"), "\"{\\\"size\\\":8}\"");
  EXPECT_EQ(Run(page, "JSON.parse(log[2][2]).path"), "\"" + DownloadDir() + "\"");
  // Beyond 2 GiB (a sparse file): the whole number, never a wrapped one.
  fs::resize_file(DownloadDir() + "1001@a.pptx", 3ull << 30);
  Run(page, "external.CallRequest(req('template','getCacheSize','',rec('big')))");
  EXPECT_EQ(Run(page, "log[3][2]"), "\"{\\\"size\\\":3221225475}\"");

  // cleanCache without onSuccess deletes nothing; with one it deletes and measures after.
  Run(page, "external.CallRequest(req('template','cleanCache',''))");
  EXPECT_TRUE(fs::exists(DownloadDir() + "1001@a.pptx"));
  // log is reset so that the cleanCache answer sits at index 0.
  Run(page, "log = []; external.CallRequest(req('template','cleanCache','',rec('clean')))");
  EXPECT_EQ(Run(page, "log[0][2]"), "\"{\\\"size\\\":0}\"");
  EXPECT_FALSE(fs::exists(DownloadDir() + "1001@a.pptx"));
  EXPECT_FALSE(fs::exists(DownloadDir() + "1002@b.pptx"));
  EXPECT_TRUE(fs::exists(DownloadDir() + "readme.txt"));
}

TEST_F(BridgeScriptTest, AlwaysWorkHappensWithoutACallableSuccessFunction) {
  auto browser = NewBrowser(1);
  Frame page = Load(browser, 1);
  // onSuccess is missing, a string, and a plain object in turn; none of them is callable.
  for (const char* onSuccess : {"undefined", "'not a function'", "{}"}) {
    SCOPED_TRACE(onSuccess);
    // Removing the shortcut and config.ini each round shows that the work happened again in this
    // round.
    fs::remove(ShortcutFile());
    fs::remove(appDir_ + "/config.ini");
    browser->sent.clear();
    const std::string calls = std::string("[") +
                              "external.CallRequest(req('template','createLnk','',X))," +
                              "external.CallRequest(req('template','setNoShowLnkDlg','',X))," +
                              "external.CallRequest(req('template','isLnkExists','',X))," +
                              "external.CallRequest(req('template','openFile','',X))]";
    std::string code = "var X = " + std::string(onSuccess) + ";" + calls;
    // Each call returns undefined, which JSON shows as null.
    EXPECT_EQ(Run(page, code), "[null,null,null,null]");  // undefined each
    EXPECT_TRUE(fs::exists(ShortcutFile()));
    EXPECT_NE(ConfigIni().find("NoShowLnk=1"), std::string::npos);
    EXPECT_EQ(browser->sent.size(), 4u);
  }
  EXPECT_EQ(Log(page), "[]");
  // Even openFile, which keeps a callable onSuccess for its reply, stores nothing here.
  EXPECT_TRUE(Keys().empty());  // nothing callable, nothing stored
}

// Modules other than "template", including the empty one, are only forwarded: none of their
// onSuccess functions runs.
TEST_F(BridgeScriptTest, OtherModulesAndParamsAreOnlyForwarded) {
  auto browser = NewBrowser(3);
  Frame page = Load(browser, 1);
  Run(page, "external.CallRequest(req('base','closeWindow','{}',rec('base')))");
  Run(page, "external.CallRequest(req('tools','isVip','{}',rec('other')))");
  Run(page, "external.CallRequest(req('','isVip','{}',rec('empty')))");
  // params given as an object (or a number) is not serialised: it goes as empty text.
  Run(page, "external.CallRequest(req('template','downFile',{id:'9'},rec('obj')))");
  // Member order in the request object does not matter: the message always carries module,
  // function, params and origin in that order.
  Run(page, "external.CallRequest({fnName:'isVip', module:'template', params: 12})");
  EXPECT_EQ(Log(page), R"([["obj","boolean",true,"external"]])");
  ASSERT_EQ(browser->sent.size(), 5u);
  EXPECT_EQ(StringArgs(*browser->sent[0]),
            (std::vector<std::string>{"CallRequest", "base", "closeWindow", "{}", kPageOrigin}));
  EXPECT_EQ(StringArgs(*browser->sent[1]),
            (std::vector<std::string>{"CallRequest", "tools", "isVip", "{}", kPageOrigin}));
  EXPECT_EQ(StringArgs(*browser->sent[2]),
            (std::vector<std::string>{"CallRequest", "", "isVip", "{}", kPageOrigin}));
  EXPECT_EQ(StringArgs(*browser->sent[3]),
            (std::vector<std::string>{"CallRequest", "template", "downFile", "", kPageOrigin}));
  EXPECT_EQ(StringArgs(*browser->sent[4]),
            (std::vector<std::string>{"CallRequest", "template", "isVip", "", kPageOrigin}));
}

// A missing or non-object argument sends nothing and returns undefined, shown as null in the
// array; both functions still carry their own names.
TEST_F(BridgeScriptTest, CallsOutsideTheContractDoNothingAndNeverThrow) {
  auto browser = NewBrowser(1);
  Frame page = Load(browser, 1);
  EXPECT_EQ(Run(page, R"([
      external.CallRequest(), external.CallRequest(null), external.CallRequest('x'),
      external.CallRequest(5), external.RegisterRequest(), external.RegisterRequest(true),
      typeof external.CallRequest, typeof external.RegisterRequest,
      external.CallRequest.name, external.RegisterRequest.name])"),
            R"([null,null,null,null,null,null,"function","function","CallRequest","RegisterRequest"])");
  EXPECT_TRUE(browser->sent.empty());

  // A member whose getter throws reads as empty; the exception does not reach the page.
  EXPECT_EQ(Run(page, R"(external.CallRequest({ get module() { throw new Error('m'); },
                                                 fnName: 'isVip', onSuccess: rec('g') }))"),
            "undefined");
  EXPECT_EQ(Log(page), "[]");
  ASSERT_EQ(browser->sent.size(), 1u);
  EXPECT_EQ(StringArgs(*browser->sent[0]),
            (std::vector<std::string>{"CallRequest", "", "isVip", "", kPageOrigin}));
}

// Only https documents of the page's origin on its default port get `external`, and only if the
// URL is a real document of that origin and every enclosing frame is of that origin too.
TEST_F(BridgeScriptTest, OnlyTrustedDocumentsGetTheBridge) {
  struct Case {
    const char* what;
    engine::DocumentOrigin origin;
    bool bridge;
  } cases[] = {
      {"the service's page", kPageDocument, true},
      {"a frame of the page's origin", {L"https://PAGE.example:443/frame?x", L"https://page.example", {kPageDocument.origin}}, true},
      {"another origin", {L"https://ads.example/ad.html", L"https://ads.example", {}}, false},
      {"another port", {L"https://page.example:8443/", L"https://page.example:8443", {}}, false},
      {"plain http", {L"http://page.example/", L"http://page.example", {}}, false},
      {"a sandboxed frame", {L"https://page.example/ad.html", L"null", {kPageDocument.origin}}, false},
      {"a data: frame", {L"data:text/html,<p>", L"null", {kPageDocument.origin}}, false},
      {"a srcdoc frame", {L"about:srcdoc", L"https://page.example", {kPageDocument.origin}}, false},
      {"about:blank", {L"about:blank", L"https://page.example", {}}, false},
      {"inside another origin's frame",
       {L"https://page.example/inner.html", L"https://page.example", {L"https://ads.example", kPageDocument.origin}},
       false},
      {"nothing known", {}, false},
  };
  // Each case uses a new frame id so that no case replaces the document of an earlier one.
  int frameId = 1;
  for (const Case& c : cases) {
    auto browser = NewBrowser(1);
    Frame f = Load(browser, frameId++, true, c.origin);
    EXPECT_EQ(Run(f, "typeof external"), c.bridge ? "\"object\"" : "\"undefined\"") << c.what;
    // Even a bridge function handed to such a document does nothing for it.
    EXPECT_EQ(browser->sent.size(), 0u) << c.what;
  }
}

TEST_F(BridgeScriptTest, AWithdrawnBridgeIsGoneFromEveryDocumentOfThatPageOnly) {
  auto shown = NewBrowser(1), other = NewBrowser(2);
  // Browser 1 shows a main frame and a sub-frame; browser 2 is another page with its own
  // subscription.
  Frame main = Load(shown, 1, true), sub = Load(shown, 2, false), elsewhere = Load(other, 3);
  Run(main, "var kept = external; external.RegisterRequest({fnName: 'notifyDownloadFinish', registerFunc: rec('m')});");
  Run(elsewhere, "external.RegisterRequest({fnName: 'notifyDownloadFinish', registerFunc: rec('e')});");
  shown->sent.clear();
  other->sent.clear();

  // The withdrawal arrives through one frame but removes `external` from every frame of that
  // browser.
  Deliver(main, engine::ProcessMessage::Create(kBridgeWithdrawnMsg));
  EXPECT_EQ(Run(main, "typeof external"), "\"undefined\"");
  EXPECT_EQ(Run(sub, "typeof external"), "\"undefined\"");
  EXPECT_EQ(Run(elsewhere, "typeof external"), "\"object\"");
  // A reference the page kept does nothing any more, and its subscription is gone.
  Run(main, "kept.CallRequest({module: 'base', fnName: 'closeWindow', onSuccess: rec('c')});");
  EXPECT_TRUE(shown->sent.empty());
  // Only browser 2's subscription remains; browser 1's went with the bridge.
  EXPECT_EQ(Keys(), (std::vector<std::string>{"notifyDownloadFinish#2"}));
  Deliver(main, CreateClientMsg(kEventNotifyDownloadFinish, L"9"));
  EXPECT_EQ(Log(main), "[]");
}

using BridgeScriptDeathTest = BridgeScriptTest;

// Calls from the thread these tests run on are served; MessageReceived from any other thread ends
// the process with a message containing "off the renderer thread".
TEST_F(BridgeScriptDeathTest, ABridgeCallOffTheRendererThreadEndsTheProcess) {
  auto browser = NewBrowser(1);
  Frame page = Load(browser, 1);
  // On its own thread the call is served; from any other it is a fault of the caller.
  EXPECT_EQ(Run(page, "external.CallRequest({module: 'template', fnName: 'isVip', onSuccess: rec('v')})"),
            "\"ret:v\"");
  EXPECT_DEATH(std::thread([&] { process_->MessageReceived(browser, CreateClientMsg(kEventOpenFile, true)); }).join(),
               "off the renderer thread");
}

// An exception thrown by onSuccess never reaches the caller: the page's catch does not run, the
// call returns undefined and the request has already been sent.
TEST_F(BridgeScriptTest, AnExceptionOfTheSuccessFunctionStaysInThePage) {
  auto browser = NewBrowser(1);
  Frame page = Load(browser, 1);
  // The page's own try/catch sees nothing: the bridge call returns undefined.
  EXPECT_EQ(Run(page, R"((function () {
      try {
        return external.CallRequest(req('template','isVip','',
                                        function () { throw new Error('boom'); }));
      } catch (e) { return 'caught ' + e.message; }
    })())"),
            "undefined");
  EXPECT_EQ(browser->sent.size(), 1u);  // the request still went out
  // ... and the bridge goes on working.
  EXPECT_EQ(Run(page, "external.CallRequest(req('template','isVip','',rec('after')))"),
            "\"ret:after\"");

  // A subscribed function that throws keeps its subscription.
  Run(page, R"(external.RegisterRequest({fnName:'notifyDownloadFinish',
                 registerFunc: function (r) { log.push(r.data.id); throw new Error('x'); }}))");
  Deliver(page, CreateClientMsg(kEventNotifyDownloadFinish, L"1"));
  Deliver(page, CreateClientMsg(kEventNotifyDownloadFinish, L"2"));
  // slice(1) skips the entry rec('after') logged earlier; both events reached the throwing
  // function.
  EXPECT_EQ(Run(page, "log.slice(1)"), R"(["1","2"])");
}

// ---- RegisterRequest -----------------------------------------------------------------------

TEST_F(BridgeScriptTest, RegisterRequestStoresForwardsAndAcknowledgesTheKnownEvents) {
  // Every name is stored and forwarded as RegisterRequest with name, params and origin; of these
  // five names only the four known events get the {"result":true} acknowledgement through
  // onSuccess.
  auto browser = NewBrowser(4);
  Frame page = Load(browser, 1);
  for (const char* event : {"notifyDownloadFinish", "notifyRecentDocsChanged",
                            "notifyTabWindowClosed", "notifyUserStateChanged", "notifyOther"}) {
    SCOPED_TRACE(event);
    Run(page, "log = []");
    browser->sent.clear();
    const std::string ret = Run(page, std::string("external.RegisterRequest({fnName:'") + event +
                                          "', params:'{\"a\":1}', registerFunc: rec('ev'),"
                                          " onSuccess: rec('ack')})");
    if (std::string(event) == "notifyOther") {
      EXPECT_EQ(Log(page), "[]");
      EXPECT_EQ(ret, "undefined");
    } else {
      EXPECT_EQ(Log(page), R"([["ack","string","{\"result\":true}","external"]])");
      EXPECT_EQ(ret, "\"ret:ack\"");
    }
    ASSERT_EQ(browser->sent.size(), 1u);
    EXPECT_EQ(StringArgs(*browser->sent[0]),
              (std::vector<std::string>{"RegisterRequest", event, "{\"a\":1}", kPageOrigin}));
  }
  // The unacknowledged notifyOther is stored all the same.
  EXPECT_EQ(Keys(), (std::vector<std::string>{"notifyDownloadFinish#4", "notifyOther#4",
                                              "notifyRecentDocsChanged#4",
                                              "notifyTabWindowClosed#4",
                                              "notifyUserStateChanged#4"}));

  // Without a callable registerFunc nothing is stored; the request is still forwarded
  // and acknowledged.
  browser->sent.clear();
  // A non-callable registerFunc stores nothing; notifyX gets no acknowledgement, being no known
  // event, but it is still forwarded.
  Run(page, "log = []; external.RegisterRequest({fnName:'notifyX', registerFunc: 1})");
  // Without a registerFunc the known event is still acknowledged, and nothing is stored in its
  // name.
  Run(page, "external.RegisterRequest({fnName:'notifyUserStateChanged', onSuccess: rec('a2')})");
  EXPECT_EQ(browser->sent.size(), 2u);
  EXPECT_EQ(Keys().size(), 5u);
  EXPECT_EQ(Log(page), R"([["a2","string","{\"result\":true}","external"]])");
}

// ---- registry --------------------------------------------------------------------------------

TEST_F(BridgeScriptTest, FirstFunctionWinsPerNameAndBrowser) {
  // Entries are keyed by name and browser: p1's second registration is ignored, while p2, a
  // different browser, keeps its own.
  auto b1 = NewBrowser(1), b2 = NewBrowser(2);
  Frame p1 = Load(b1, 10), p2 = Load(b2, 20);
  Run(p1, "external.RegisterRequest({fnName:'notifyDownloadFinish', registerFunc: rec('first')})");
  Run(p1, "external.RegisterRequest({fnName:'notifyDownloadFinish', registerFunc: rec('second')})");
  Run(p2, "external.RegisterRequest({fnName:'notifyDownloadFinish', registerFunc: rec('other')})");
  // changeDownloadDir twice: both replies go to the first function.
  Run(p1, "external.CallRequest(req('template','changeDownloadDir','',rec('dir1')))");
  // The second changeDownloadDir keeps the first stored function, and that entry stays after a
  // reply, so both folder replies reach dir1.
  Run(p1, "external.CallRequest(req('template','changeDownloadDir','',rec('dir2')))");

  Deliver(p1, CreateClientMsg(kEventNotifyDownloadFinish, L"77"));
  Deliver(p1, CreateClientMsg(kEventChangeDownloadDir, L"/a/"));
  Deliver(p1, CreateClientMsg(kEventChangeDownloadDir, L"/b/"));
  // An event arrives as an object and a folder reply as a string.
  EXPECT_EQ(Run(p1, "log.map(function (e) { return e[0] + ':' + e[1]; })"),
            R"(["first:object","dir1:string","dir1:string"])");
  EXPECT_EQ(Log(p2), "[]");  // browser 2 hears only its own events

  Deliver(p2, CreateClientMsg(kEventNotifyDownloadFinish, L"88"));
  // Event functions run with `this` bound to the global object, not to external.
  EXPECT_EQ(Run(p2, "log.map(function (e) { return e[0] + ':' + e[2].data.id + ':' + e[3]; })"),
            R"(["other:88:global"])");
}

TEST_F(BridgeScriptTest, ReleasingAContextDropsOnlyItsEntries) {
  auto browser = NewBrowser(5);
  Frame main = Load(browser, 1, true);
  Frame sub = Load(browser, 2, false);
  // The sub-frame registers first, so the main frame's later registration under the same name is
  // ignored.
  Run(sub, "external.RegisterRequest({fnName:'notifyDownloadFinish', registerFunc: rec('sub')})");
  Run(main, "external.RegisterRequest({fnName:'notifyDownloadFinish', registerFunc: rec('main')})");
  Run(main, "external.RegisterRequest({fnName:'notifyMain', registerFunc: rec('m2')})");
  EXPECT_EQ(Keys(), (std::vector<std::string>{"notifyDownloadFinish#5", "notifyMain#5"}));

  // The sub-frame held the name; its new document frees it, and the main frame's other
  // subscription stays.
  Frame sub2 = Load(browser, 2, false);
  // The freed name is not handed to the main frame's ignored function, so the next event reaches
  // nobody.
  EXPECT_EQ(Keys(), (std::vector<std::string>{"notifyMain#5"}));
  Deliver(main, CreateClientMsg(kEventNotifyDownloadFinish, L"1"));
  EXPECT_EQ(Log(main), "[]");
  EXPECT_EQ(Log(sub2), "[]");
  EXPECT_EQ(Run(sub2, "typeof external.CallRequest"), "\"function\"");  // bound anew

  // Registering again after the name was freed stores the main frame's function.
  Run(main, "external.RegisterRequest({fnName:'notifyDownloadFinish', registerFunc: rec('main')})");
  Deliver(main, CreateClientMsg(kEventNotifyDownloadFinish, L"2"));
  EXPECT_EQ(Run(main, "log.map(function (e) { return e[0] + ':' + e[2].data.id; })"),
            R"(["main:2"])");

  // The frame going away, then the page closing.
  Run(sub2, "external.RegisterRequest({fnName:'notifySub', registerFunc: rec('s')})");
  // FrameGone takes the browser id and frame id and drops only that frame's entries; PageGone then
  // drops every entry and context of the browser.
  process_->FrameGone(5, 2);
  EXPECT_EQ(Keys(), (std::vector<std::string>{"notifyDownloadFinish#5", "notifyMain#5"}));
  process_->PageGone(browser);
  EXPECT_TRUE(Keys().empty());
  EXPECT_EQ(process_->ContextCount(), 0u);
}

TEST_F(BridgeScriptTest, AFunctionOfAReleasedDocumentDoesNothing) {
  auto browser = NewBrowser(1);
  Frame main = Load(browser, 1, true);
  Frame sub = Load(browser, 2, false);
  // The main frame keeps the sub-frame's bridge function past its document's end.
  auto subCall = GObjectPtr<JSCValue>::Adopt(
      jsc_context_evaluate(sub.js.get(), "external.RegisterRequest", -1));
  jsc_context_set_value(main.js.get(), "staleRegister", subCall.get());
  process_->FrameGone(1, 2);
  browser->sent.clear();
  // The function of the released document neither stores, sends nor acknowledges, and returns
  // undefined.
  EXPECT_EQ(Run(main, R"(staleRegister({fnName:'notifyDownloadFinish',
                                       registerFunc: rec('stale'), onSuccess: rec('ack')}))"),
            "undefined");
  EXPECT_TRUE(Keys().empty());
  EXPECT_TRUE(browser->sent.empty());
  EXPECT_EQ(Log(main), "[]");
}

TEST_F(BridgeScriptTest, APageFunctionMayEndItsOwnDocument) {
  auto browser = NewBrowser(1);
  Frame main = Load(browser, 1, true);
  Frame sub = Load(browser, 2, false);
  // What removing the iframe does from inside its own script: the frame goes away while
  // its function still runs.
  struct Ender {
    engine::webkit::WebProcess* process;
  } ender{process_.get()};
  // The native function takes no arguments and returns nothing; its only input is the user data
  // pointer.
  auto endFrame = GObjectPtr<JSCValue>::Adopt(jsc_value_new_function(
      sub.js.get(), "endFrame",
      G_CALLBACK(+[](gpointer data) { static_cast<Ender*>(data)->process->FrameGone(1, 2); }),
      &ender, nullptr, G_TYPE_NONE, 0));
  jsc_context_set_value(sub.js.get(), "endFrame", endFrame.get());
  Run(sub, R"(external.CallRequest(req('template','openFile','', function (r) {
      endFrame();
      log.push(['after end', r, external.CallRequest(req('template','isVip','',rec('x')))]);
    })))");
  browser->sent.clear();
  // The false openFile reply gives err 2. Inside the callback the frame is ended, after which the
  // bridge call returns undefined (null in the log) and sends nothing.
  EXPECT_FALSE(Deliver(sub, CreateClientMsg(kEventOpenFile, false)));
  EXPECT_EQ(Log(sub), R"([["after end","{\"err\":2}",null]])");
  EXPECT_TRUE(browser->sent.empty());  // calls from the ended document do nothing
  EXPECT_TRUE(Keys().empty());
  // Ending the sub-frame leaves the main frame's bridge in place.
  EXPECT_EQ(Run(main, "typeof external.CallRequest"), "\"function\"");
}

TEST_F(BridgeScriptTest, OpenFileEntryServesOneReply) {
  auto browser = NewBrowser(2);
  Frame page = Load(browser, 1);
  // A new request made inside the success function finds the old entry still there: its
  // function is dropped and its reply finds nothing.
  Run(page, R"(external.CallRequest(req('template','openFile','{"id":"1"}', function (r) {
      log.push(['first', r]);
      external.CallRequest(req('template','openFile','{"id":"2"}', rec('inner')));
    })))");
  EXPECT_EQ(Keys(), (std::vector<std::string>{"openFile#2"}));
  // Serving the reply removes the entry, so the following true reply finds nothing.
  EXPECT_FALSE(Deliver(page, CreateClientMsg(kEventOpenFile, false)));
  EXPECT_TRUE(Keys().empty());
  EXPECT_FALSE(Deliver(page, CreateClientMsg(kEventOpenFile, true)));
  EXPECT_EQ(Log(page), R"([["first","{\"err\":2}"]])");

  // With the entry gone, a new request is stored again; true answers err 0.
  Run(page, "log = []; external.CallRequest(req('template','openFile','',rec('again')))");
  // A true reply answers {"err":0}, with `this` bound to the global object.
  Deliver(page, CreateClientMsg(kEventOpenFile, true));
  EXPECT_EQ(Log(page), R"([["again","string","{\"err\":0}","global"]])");
}

// ---- clientMsg -------------------------------------------------------------------------------

TEST_F(BridgeScriptTest, ClientMessagesReachTheirFunctionsOrAreDropped) {
  auto browser = NewBrowser(6);
  Frame page = Load(browser, 1);
  // Nothing stored yet: everything is dropped.
  EXPECT_FALSE(Deliver(page, CreateClientMsg(kEventNotifyDownloadFinish, L"1")));

  Run(page, "external.RegisterRequest({fnName:'notifyDownloadFinish', registerFunc: rec('done')})");
  Run(page, "external.RegisterRequest({fnName:'notifyOther', registerFunc: rec('other')})");
  Run(page, "external.CallRequest(req('template','changeDownloadDir','',rec('dir')))");

  // Besides the one-argument message, the renamed message and notifyOther, an openFile reply with
  // no stored entry is dropped too.
  auto oneArg = engine::ProcessMessage::Create(kClientMsg);
  oneArg->GetArgumentList()->SetString(0, kEventNotifyDownloadFinish);
  auto otherName = CreateClientMsg(kEventNotifyDownloadFinish, L"1");
  auto renamed = engine::ProcessMessage::Create(L"clientMessage");
  renamed->GetArgumentList()->SetString(0, kEventNotifyDownloadFinish);
  renamed->GetArgumentList()->SetString(1, L"1");
  for (const auto& dropped : {oneArg, renamed, CreateClientMsg(L"notifyOther", L"1"),
                              CreateClientMsg(kEventOpenFile, true)}) {
    EXPECT_FALSE(Deliver(page, dropped));
  }
  EXPECT_EQ(Log(page), "[]");

  // Every finished download arrives as a fresh object whose data.id is the id.
  EXPECT_FALSE(Deliver(page, CreateClientMsg(kEventNotifyDownloadFinish, L"1001")));
  EXPECT_FALSE(Deliver(page, CreateClientMsg(kEventNotifyDownloadFinish, L"a\"b\\c")));
  EXPECT_EQ(Run(page, "[log[0][2].data.id, log[1][2].data.id, log[0][2] !== log[1][2],"
                      " log[0][1], log[0][3]]"),
            R"(["1001","a\"b\\c",true,"object","global"])");

  // The folder reply is JSON text with every backslash doubled.
  Run(page, "log = []");
  // Backslashes are doubled and quotes escaped, so "D:\T\" becomes {"path":"D:\\T\\"}.
  Deliver(page, CreateClientMsg(kEventChangeDownloadDir, L"D:\\T\\"));
  Deliver(page, CreateClientMsg(kEventChangeDownloadDir, L"/home/u/模版 \"x\"/"));
  EXPECT_EQ(Run(page, "log.map(function (e) { return e[2]; })"),
            R"(["{\"path\":\"D:\\\\T\\\\\"}","{\"path\":\"/home/u/模版 \\\"x\\\"/\"}"])");
}

TEST_F(BridgeScriptTest, DownloadProgressAndFailuresArriveLikeTheFinishEvent) {
  auto browser = NewBrowser(7);
  Frame page = Load(browser, 1);
  // Both events are acknowledged like notifyDownloadFinish.
  for (const char* event : {"notifyDownloadProgress", "notifyDownloadFail"}) {
    Run(page, "log = []");
    Run(page, std::string("external.RegisterRequest({fnName:'") + event +
                  "', registerFunc: rec('" + event + "'), onSuccess: rec('ack')})");
    EXPECT_EQ(Log(page), R"([["ack","string","{\"result\":true}","external"]])") << event;
  }
  Run(page, "log = []");
  // The payload is JSON object text placed under data; 3221225472 arrives as a number, although it
  // is larger than 32 bits.
  Deliver(page, CreateClientMsg(kEventNotifyDownloadProgress,
                                L"{\"id\":\"12\",\"received\":3221225472,\"total\":-1}"));
  Deliver(page, CreateClientMsg(kEventNotifyDownloadFail, L"{\"id\":\"a\\\"b\",\"reason\":\"disk full\"}"));
  // Not an object: nothing reaches the page.
  Deliver(page, CreateClientMsg(kEventNotifyDownloadFail, L"disk full"));
  Deliver(page, CreateClientMsg(kEventNotifyDownloadProgress, L"[1]"));
  EXPECT_EQ(Run(page, "log.map(function (e) { return [e[0], e[1], JSON.stringify(e[2])]; })"),
            R"([["notifyDownloadProgress","object","{\"data\":{\"id\":\"12\",\"received\":3221225472,\"total\":-1}}"],)"
            R"(["notifyDownloadFail","object","{\"data\":{\"id\":\"a\\\"b\",\"reason\":\"disk full\"}}"]])");
}

TEST_F(BridgeScriptTest, ABrokenJsonParseDropsTheDownloadEvent) {
  auto browser = NewBrowser(1);
  for (const char* breakIt :
       {"delete globalThis.JSON", "JSON.parse = undefined", "JSON.parse = 42",
        "JSON.parse = function () { throw new Error('no'); }",
        "Object.defineProperty(JSON, 'parse', { get: function () { throw 1; } })"}) {
    SCOPED_TRACE(breakIt);
    // Loading frame 1 again replaces the previous document and releases its subscription, so each
    // case starts with an empty registry.
    Frame page = Load(browser, 1);
    Run(page, "external.RegisterRequest({fnName:'notifyDownloadFinish', registerFunc: rec('d')})");
    Run(page, breakIt);
    // A parser that is missing, not callable, throws, or whose getter throws drops the event; Run
    // would fail the test if any exception reached the page.
    EXPECT_FALSE(Deliver(page, CreateClientMsg(kEventNotifyDownloadFinish, L"5")));
    EXPECT_EQ(Log(page), "[]");
  }
  // The page's own parser is what makes the object.
  Frame page = Load(browser, 1);
  Run(page, "external.RegisterRequest({fnName:'notifyDownloadFinish', registerFunc: rec('d')})");
  // The wrapper's `seen` flag proves the page's current JSON.parse, not a private copy, built the
  // event object.
  Run(page, "var realParse = JSON.parse;"
            "JSON.parse = function (t) { var o = realParse(t); o.seen = true; return o; }");
  Deliver(page, CreateClientMsg(kEventNotifyDownloadFinish, L"5"));
  EXPECT_EQ(Run(page, "[log[0][2].seen, log[0][2].data.id]"), R"([true,"5"])");
}

}  // namespace
