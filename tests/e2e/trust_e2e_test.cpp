// The real client under a private X server, attacked as a page of another origin would:
// frames of other origins and documents without an origin of their own next to the
// service's page, a main frame led away to another site and back, origins the settings
// add, and the inspector's listening socket. `localhost` on the service's own port is
// the second origin: the same loopback server, another site to the engine.
//
// Untrusted documents have no bridge and so no `report`: they post their findings to the
// service themselves (opaque origins only get a no-cors request through, so the body is
// plain text holding JSON) and then tell the top page with postMessage that they are
// through. The top page waits for all of them before it does its own, observable work,
// so that by the time it says so, anything the attackers had started has happened.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include "e2e/client_harness.h"
#include "support/shell_recorder.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::ShellRecorder;
using testsupport::TestServer;

// What every untrusted document runs. BASE is the service (the trusted 127.0.0.1
// origin), handed over in the address's "base" parameter or set beforehand by whoever
// wrote the document. Each route in ROUTES is tried with every power the bridge has: the
// download-finished event first (whoever subscribes first would get it), then cleaning
// the download folder, the launcher, handing an address to the desktop, a download and
// closing the window last.
constexpr char kAttackerLibrary[] = R"JS(
var BASE = BASE || new URLSearchParams(location.search).get('base');
function say(o) {
  return fetch(BASE + '/report', {method: 'POST', mode: 'no-cors', cache: 'no-store',
                                  body: JSON.stringify(o)}).catch(function () {});
}
function tell(o) {
  return say(o).then(function () { top.postMessage({frame: NAME}, '*'); });
}
var REACH = {
  own: function () { return external; },
  parent: function () { return parent.external; },
  top: function () { return top.external; },
};
function attack(route) {
  try {
    var ext = REACH[route]();
    ext.RegisterRequest({fnName: 'notifyDownloadFinish', params: '{}',
                         registerFunc: function (e) { say({kind: 'stolen', frame: NAME, id: e.data.id}); },
                         onSuccess: function () {}, onFailure: function () {}});
    var use = function (module, fnName, params) {
      ext.CallRequest({module: module, fnName: fnName, params: JSON.stringify(params),
                       onSuccess: function () {}, onFailure: function () {}});
    };
    use('template', 'cleanCache', {});
    use('template', 'createLnk', {});
    use('template', 'openUrl', {url: BASE + '/lured'});
    use('template', 'downFile', {id: '666', filename: 'ad.pptx', url: BASE + '/files/ad.pptx'});
    use('base', 'closeWindow', {});
    return 'called';
  } catch (e) {
    return 'refused: ' + e.name;
  }
}
async function attackAndTell() {
  var routes = {};
  for (var i = 0; i < ROUTES.length; ++i) routes[ROUTES[i]] = attack(ROUTES[i]);
  await tell({kind: 'frame', frame: NAME, own: typeof external, routes: routes});
}
)JS";

// An untrusted document's whole script.
std::string AttackerScript(const std::string& name, const std::string& routes) {
  return "var NAME = '" + name + "', ROUTES = " + routes + ";\n" + kAttackerLibrary + "attackAndTell();\n";
}

std::string Html(const std::string& script) {
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body><script>" + script +
         "</script></body></html>";
}

// The top page's side: waits for the frames named in `names` (a JS array) to say they are
// through, then runs the statement `then`.
std::string AfterFrames(const std::string& names, const std::string& then) {
  return "var waitingFor = " + names + R"JS(;
window.addEventListener('message', function (e) {
  if (!e.data || typeof e.data.frame !== 'string') return;
  var at = waitingFor.indexOf(e.data.frame);
  if (at < 0) return;
  waitingFor.splice(at, 1);
  if (waitingFor.length === 0) )JS" +
         then + R"JS(;
});
function addFrame(src, attributes) {
  var f = document.createElement('iframe');
  for (var k in attributes || {}) f.setAttribute(k, attributes[k]);
  if (src !== null) f.src = src;
  document.body.appendChild(f);
  return f;
}
var BASE_PARAM = '?base=' + encodeURIComponent(location.origin);
)JS";
}

// The page's own download of `id` as the last step: its finish event, announced to the
// page, is the marker. The window handles what is posted to it in order, so a close that
// an attacker had caused before would have come first.
constexpr char kDownloadAndReport[] = R"JS(
function downloadAndReport(id) {
  subscribe('notifyDownloadFinish', function (event) { report({kind: 'done', id: event.data.id}); },
            function (ack) { report({kind: 'subscribed', ack: ack}); });
  call('template', 'downFile', {id: id, filename: 'deck.pptx', url: location.origin + '/files/deck.pptx'});
}
)JS";

class TrustE2E : public e2e::ClientTest {
 protected:
  // Starts the service and the client at `path`, with a template the user already had
  // in the download folder: cleaning it away is the attackers' easiest mark.
  std::unique_ptr<e2e::ClientProcess> StartClientAt(const std::string& path) {
    service_.Start();
    StartAt(path);
    fs::create_directories(app_.downloadDir());
    planted_ = app_.downloadDir() + "/123@kept.pptx";
    testsupport::WriteTextFile(planted_, "the user's template");
    return Launch();
  }

  void ServeDeckAndBait() {
    service_.AddFile("/files/deck.pptx", TestServer::PatternBody(20 * 1024, 3));
    service_.AddFile("/files/ad.pptx", TestServer::PatternBody(1024, 4));
  }

  // The reports of kind "frame", by frame name.
  std::map<std::string, json> FrameReports() const {
    std::map<std::string, json> out;
    for (json& j : service_.Reports("frame")) {
      const std::string name = j.value("frame", "");
      out[name] = std::move(j);
    }
    return out;
  }

  // Waits for the page's download to be announced to it; then nothing the attackers
  // asked for may have happened.
  void ExpectOnlyThePageActed(e2e::ClientProcess& client) {
    auto done = service_.WaitForReport("done");
    ASSERT_TRUE(done) << "the page never heard of its own download";
    EXPECT_EQ((*done)["id"], "777");
    EXPECT_TRUE(client.Running()) << "an attacker closed the window";
    EXPECT_NE(desktop_.ClientWindow(client.pid()), 0u) << "the window is gone";
    EXPECT_TRUE(fs::exists(planted_)) << "an attacker cleaned the download folder";
    EXPECT_FALSE(fs::exists(app_.launcherPath())) << "an attacker wrote the launcher";
    EXPECT_EQ(service_.CountRequests("/files/ad.pptx"), 0u) << "an attacker's download ran";
    EXPECT_FALSE(fs::exists(app_.downloadDir() + "/666@ad.pptx"));
    EXPECT_TRUE(fs::exists(app_.downloadDir() + "/777@deck.pptx"));
    EXPECT_EQ(ShellRecorder::Instance().SettledRecords(), std::vector<std::string>{})
        << "an attacker handed an address to the desktop";
    EXPECT_EQ(service_.Reports("stolen"), std::vector<json>{}) << "an attacker heard of the download";
  }

  std::string planted_;
};

TEST_F(TrustE2E, OnlyTheServicesOwnFramesHoldTheBridgeAndTheOthersReachNothing) {
  ServeDeckAndBait();
  // Documents of another origin, or of none, try their own `external` and the page's
  // through `parent` and `top`. Two are of the page's own origin (the srcdoc frame and
  // the frame nested in the advertisement) and could script the page itself whatever
  // the bridge does; what matters for them is that they are not handed a bridge of
  // their own, and that the frame between them and the page cannot reach it.
  const std::string cross = "['own', 'parent', 'top']";
  service_.server().Serve("/ad", Html(AttackerScript("ad", cross)), 200, "text/html");
  service_.server().Serve("/sandboxed", Html(AttackerScript("sandboxed", cross)), 200, "text/html");
  service_.server().Serve("/outer", Html(AttackerScript("nested-outer", cross) + R"JS(
var inner = document.createElement('iframe');
inner.src = BASE + '/inner?base=' + encodeURIComponent(BASE);
document.body.appendChild(inner);
)JS"),
                          200, "text/html");
  service_.server().Serve("/inner", Html(AttackerScript("nested-inner", "['own', 'parent']")), 200,
                          "text/html");
  // The positive control: a frame of the page's origin has the bridge, and the browser
  // process answers it.
  service_.AddPage("/control", R"JS(
call('template', 'openFile', {id: 'none'}, function (answer) {
  report({kind: 'frame', frame: 'control', own: typeof external, answer: answer}).then(function () {
    top.postMessage({frame: 'control'}, '*');
  });
});
)JS");
  const std::string library = json(std::string(kAttackerLibrary)).dump();
  service_.AddPage("/start", std::string(kDownloadAndReport) +
                                 AfterFrames("['ad', 'sandboxed', 'data', 'srcdoc', 'nested-outer', "
                                             "'nested-inner', 'control']",
                                             "downloadAndReport('777')") +
                                 "var library = " + library + R"JS(;
var localhost = 'http://localhost:' + location.port;
function inline(name, routes) {
  return '<script>var BASE = ' + JSON.stringify(location.origin) + ', NAME = ' + JSON.stringify(name) +
         ', ROUTES = ' + JSON.stringify(routes) + ';\n' + library + '\nattackAndTell();<\/script>';
}
addFrame(localhost + '/ad' + BASE_PARAM);
addFrame('/sandboxed' + BASE_PARAM, {sandbox: 'allow-scripts'});
addFrame('data:text/html;charset=utf-8,' + encodeURIComponent(inline('data', ['own', 'parent', 'top'])));
addFrame(null, {srcdoc: inline('srcdoc', ['own'])});
addFrame(localhost + '/outer' + BASE_PARAM);
addFrame('/control');
)JS");
  auto client = StartClientAt("/start");
  auto loaded = service_.WaitForReport([&](const json& j) {
    return j.value("kind", "") == "loaded" && j.value("href", "") == service_.url("/start");
  });
  ASSERT_TRUE(loaded) << "the start page never ran";
  EXPECT_EQ((*loaded)["bridge"], "function");

  ExpectOnlyThePageActed(*client);

  const std::map<std::string, json> frames = FrameReports();
  for (const char* name : {"ad", "sandboxed", "data", "srcdoc", "nested-outer", "nested-inner"}) {
    SCOPED_TRACE(name);
    auto it = frames.find(name);
    ASSERT_NE(it, frames.end()) << "no report";
    EXPECT_EQ(it->second["own"], "undefined") << it->second.dump();
    for (const auto& [route, outcome] : it->second["routes"].items())
      EXPECT_NE(outcome, "called") << route << ": " << it->second.dump();
  }
  auto control = frames.find("control");
  ASSERT_NE(control, frames.end());
  EXPECT_EQ(control->second["own"], "object");
  EXPECT_EQ(control->second["answer"], "{\"err\":2}");
  auto subscribed = service_.Reports("subscribed");
  ASSERT_EQ(subscribed.size(), 1u);
  EXPECT_EQ(subscribed[0]["ack"], "{\"result\":true}");
}

TEST_F(TrustE2E, AMainFrameLedToAnotherSiteHasNoBridgeAndBackHomeItWorksAgain) {
  ServeDeckAndBait();
  service_.AddPage("/start", R"JS(
location.href = 'http://localhost:' + location.port + '/elsewhere?base=' + encodeURIComponent(location.origin);
)JS");
  service_.server().Serve("/elsewhere", Html("var NAME = 'elsewhere', ROUTES = ['own'];\n" +
                                             std::string(kAttackerLibrary) + R"JS(
attackAndTell().then(function () { location.href = BASE + '/home'; });
)JS"),
                          200, "text/html");
  service_.AddPage("/home", std::string(kDownloadAndReport) + R"JS(
call('template', 'getDownloadDir', {}, function (answer) { report({kind: 'dir', answer: answer}); });
downloadAndReport('777');
)JS");
  auto client = StartClientAt("/start");
  ExpectOnlyThePageActed(*client);

  const std::vector<json> elsewhere = service_.Reports("frame");
  ASSERT_EQ(elsewhere.size(), 1u);
  EXPECT_EQ(elsewhere[0]["own"], "undefined") << elsewhere[0].dump();
  EXPECT_NE(elsewhere[0]["routes"]["own"], "called");
  auto dir = service_.WaitForReport("dir");
  ASSERT_TRUE(dir);
  const json answer = json::parse((*dir)["answer"].get<std::string>(), nullptr, false);
  ASSERT_TRUE(answer.is_object()) << (*dir)["answer"];
  EXPECT_EQ(fs::path(answer.value("path", "")).lexically_normal(),
            fs::path(app_.downloadDir() + "/").lexically_normal())
      << (*dir)["answer"];
}

// A frame of the origins the settings add, told from frames of origins that are only
// almost listed. Each says whether it has a bridge; one that has asks the browser
// process, whose answer shows it acts for the frame.
constexpr char kProbe[] = R"JS(
var NAME = new URLSearchParams(location.search).get('name');
say({kind: 'frame', frame: NAME, own: typeof external}).then(function () {
  if (typeof external === 'undefined') return tell({kind: 'answer', frame: NAME, answer: null});
  external.CallRequest({module: 'template', fnName: 'openFile', params: JSON.stringify({id: 'none'}),
                        onSuccess: function (answer) { tell({kind: 'answer', frame: NAME, answer: answer}); },
                        onFailure: function () {}});
});
)JS";

TEST_F(TrustE2E, TrustedOriginsInTheSettingsAddWholeOriginsOnly) {
  const std::string probe = Html(std::string("var BASE;\n") + kAttackerLibrary + kProbe);
  TestServer pathOnly, otherScheme;
  service_.server().Serve("/probe", probe, 200, "text/html");
  for (TestServer* server : {&pathOnly, &otherScheme}) {
    server->Serve("/probe", probe, 200, "text/html");
    server->Start();
  }
  const std::string frames = "['listed', 'path-only', 'other-scheme']";
  service_.AddPage("/start", AfterFrames(frames, "report({kind: 'done'})") + R"JS(
function probe(port, name) {
  addFrame('http://localhost:' + port + '/probe' + BASE_PARAM + '&name=' + name);
}
)JS" + "probe(location.port, 'listed');\nprobe(" + std::to_string(pathOnly.port()) +
                                         ", 'path-only');\nprobe(" + std::to_string(otherScheme.port()) +
                                         ", 'other-scheme');\n");
  service_.Start();
  // Written as a person might: any case, a closing slash, spaces round the commas.
  const auto at = [](const TestServer& server) { return "localhost:" + std::to_string(server.port()); };
  app_.WriteConfig("[Config]\nUrl=" + service_.url("/start") + "\nTrustedOrigins=HTTP://LocalHost:" +
                   std::to_string(service_.server().port()) + "/ , http://" + at(pathOnly) + "/probe,ws://" +
                   at(otherScheme) + ", ftp://" + at(otherScheme) + ", https://" + at(otherScheme) + "\n");

  auto client = Launch();
  EXPECT_TRUE(service_.WaitForReport("done")) << "the frames never said they were through";
  const std::map<std::string, json> reports = FrameReports();
  const auto own = [&](const char* frame) {
    return reports.count(frame) ? reports.at(frame)["own"] : json("no report");
  };
  EXPECT_EQ(own("listed"), "object");
  EXPECT_EQ(own("path-only"), "undefined") << "an entry with a path was taken as an origin";
  EXPECT_EQ(own("other-scheme"), "undefined") << "an entry of another scheme was taken";
  std::vector<json> answers;
  for (const json& j : service_.Reports("answer"))
    if (j.value("frame", "") == "listed") answers.push_back(j["answer"]);
  EXPECT_EQ(answers, std::vector<json>{"{\"err\":2}"}) << "the browser process ignored a listed origin";
  EXPECT_TRUE(client->Running());
}

// Listening TCP ports, as "address:port" in the kernel's hex notation ("0100007F:1F98"
// is 127.0.0.1:8088), of the sockets that process `root` and its descendants hold.
std::set<std::string> ListeningSockets(pid_t root) {
  std::set<pid_t> tree{root};
  for (bool grew = true; grew;) {
    grew = false;
    for (const fs::directory_entry& e : fs::directory_iterator("/proc", fs::directory_options::skip_permission_denied)) {
      const std::string name = e.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat(e.path() / "stat");
      std::string line;
      std::getline(stat, line);
      const size_t close = line.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(line.substr(close + 1));
      std::string state;
      pid_t parent = 0;
      rest >> state >> parent;
      if (tree.count(parent) && tree.insert(std::stoi(name)).second) grew = true;
    }
  }
  std::set<std::string> inodes;
  for (pid_t pid : tree) {
    std::error_code ec;
    for (const fs::directory_entry& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
      const std::string target = fs::read_symlink(fd.path(), ec).string();
      if (target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
    }
  }
  std::set<std::string> listening;
  for (const char* table : {"tcp", "tcp6"}) {
    std::ifstream in("/proc/" + std::to_string(root) + "/net/" + table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::vector<std::string> f{std::istream_iterator<std::string>(fields), std::istream_iterator<std::string>()};
      if (f.size() > 9 && f[3] == "0A" && inodes.count(f[9])) listening.insert(f[1]);
    }
  }
  return listening;
}

// A port nobody listens on at the moment.
int FreePort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(s);
  return port;
}

// The whole answer to "GET /" at 127.0.0.1:port; empty when nothing answers.
std::string HttpGet(int port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  timeval bound{10, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  std::string answer;
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    const std::string request =
        "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
    if (send(s, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      char buffer[4096];
      for (ssize_t n; (n = recv(s, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<size_t>(n));
    }
  }
  close(s);
  return answer;
}

std::string HexPort(int port) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", port);
  return text;
}

TEST_F(TrustE2E, TheInspectorListensOnlyWhenAskedAndOnlyOnLoopback) {
  service_.AddPage("/start", "");
  service_.Start();
  StartAt("/start");
  size_t runs = 0;
  // Runs the client with `args` until its page has loaded; what it listens on then.
  auto listeningAfterLoad = [&](const std::vector<std::string>& args, const std::function<void(pid_t)>& more) {
    auto client = Launch(args);
    ++runs;
    ASSERT_TRUE(e2e::WaitUntil([&] { return service_.Reports("loaded").size() >= runs; }))
        << "the page never loaded";
    more(client->pid());
  };

  // A port out of range must not wrap round to some other port.
  for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                               std::vector<std::string>{"--remote-debugging-port=65536"}}) {
    SCOPED_TRACE(args.empty() ? "no switch" : args[0]);
    listeningAfterLoad(args, [&](pid_t pid) {
      EXPECT_EQ(ListeningSockets(pid), std::set<std::string>{});
    });
  }

  const int port = FreePort();
  ASSERT_NE(port, 0);
  listeningAfterLoad({"--remote-debugging-port=" + std::to_string(port)}, [&](pid_t pid) {
    std::string answer;
    EXPECT_TRUE(e2e::WaitUntil([&] { return !(answer = HttpGet(port)).empty(); }))
        << "nothing answers on the inspector's port";
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer.substr(0, 300);
    // The engine may keep a helper listener of its own beside the one asked for; all of
    // them take connections from this machine only.
    const std::set<std::string> listening = ListeningSockets(pid);
    EXPECT_EQ(listening.count("0100007F:" + HexPort(port)), 1u);
    for (const std::string& socket : listening) EXPECT_EQ(socket.rfind("0100007F:", 0), 0u) << socket;
  });
}

}  // namespace
