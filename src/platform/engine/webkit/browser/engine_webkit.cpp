// Process entry, start and shutdown of the WebKit engine in the browser process.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/engine/engine.h"
#include "platform/engine/webkit/browser/webkit_engine.h"
#include "platform/engine/webkit/common/gobject_ptr.h"
#include "platform/engine/webkit/common/module_user_data.h"
#include "platform/os/os.h"

#ifndef QUENDA_WEBEXT_DIR
#define QUENDA_WEBEXT_DIR ""
#endif

namespace engine {
namespace webkit {
namespace {

struct EngineState {
  std::mutex lock;  // guards `running` against PostTask from other threads
  bool running = false;
  std::thread::id uiThread;
  Settings settings;
  std::shared_ptr<CommandLine> commandLine;
  std::shared_ptr<App> app;
  GObjectPtr<WebKitWebContext> context;
  GObjectPtr<WebKitNetworkSession> session;
  std::string moduleDir;
  std::shared_ptr<SaveDialog> saveDialog;
};

EngineState& Engine() {
  static EngineState s;
  return s;
}

std::string ModuleDir(const Settings& settings) {
  if (!settings.web_process_module_path.empty()) return os::ToUtf8(settings.web_process_module_path);
  std::wstring exe = os::GetExecutablePath();
  size_t slash = exe.find_last_of(os::kSep);
  std::string beside = os::ToUtf8(slash == std::wstring::npos ? std::wstring() : exe.substr(0, slash + 1)) + "webext";
  // A build tree keeps the module in its application folder while test programs run
  // from elsewhere; the installed layout has it beside the executable.
  if (g_file_test(beside.c_str(), G_FILE_TEST_IS_DIR) || std::string(QUENDA_WEBEXT_DIR).empty()) return beside;
  return QUENDA_WEBEXT_DIR;
}

void OnInitializeWebProcessExtensions(WebKitWebContext* context, gpointer) {
  const std::string& dir = Engine().moduleDir;
  webkit_web_context_set_web_process_extensions_directory(context, dir.c_str());
  // Web processes run the engine's own program; the module learns where the client
  // (and so its settings and download folder) lives from here.
  ModuleUserData data;
  data.executablePath = os::GetExecutablePath();
  if (Engine().app) Engine().app->OnRenderProcessThreadCreated(data.extraInfo);
  webkit_web_context_set_web_process_extensions_initialization_user_data(context, EncodeModuleUserData(data));
}

void OnDownloadStarted(WebKitNetworkSession*, WebKitDownload* download, gpointer) {
  AttachDownload(download);
}

// The toolkit's own save dialog, modal to the browser's top-level window.
class GtkSaveDialog : public SaveDialog {
 public:
  void Run(void* parent, const std::wstring& suggestedName,
           std::function<void(std::optional<std::wstring>)> done) override {
    GtkWindow* owner = nullptr;
    if (parent && GTK_IS_WIDGET(parent)) {
      GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(parent));
      if (root && GTK_IS_WINDOW(root)) owner = GTK_WINDOW(root);
    }
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(nullptr, owner, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), os::ToUtf8(suggestedName).c_str());
    auto* pending = new std::function<void(std::optional<std::wstring>)>(std::move(done));
    g_signal_connect(chooser, "response", G_CALLBACK((+[](GtkNativeDialog* dialog, int response, gpointer data) {
                       std::unique_ptr<std::function<void(std::optional<std::wstring>)>> cb(
                           static_cast<std::function<void(std::optional<std::wstring>)>*>(data));
                       std::optional<std::wstring> path;
                       if (response == GTK_RESPONSE_ACCEPT) {
                         GObjectPtr<GFile> file =
                             GObjectPtr<GFile>::Adopt(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog)));
                         std::unique_ptr<char, GFreeDeleter> p(file ? g_file_get_path(file.get()) : nullptr);
                         if (p) path = os::FromUtf8(p.get());
                       }
                       g_object_unref(dialog);  // the reference taken at creation
                       (*cb)(path);
                     })),
                     pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }
};

bool Present(const std::wstring& name, const CommandLine& cl) { return cl.HasSwitch(name); }

// The engine sandboxes its web processes with bubblewrap and hands them the session bus
// through a proxy. Where either cannot work (bubblewrap missing or without namespaces, a
// session bus address that leads nowhere) every web process would fail to start and take
// the client with it, so both are tried once, before any page. Empty when all is well,
// else the reason.
std::string SandboxProblem() {
  std::unique_ptr<char, GFreeDeleter> bwrap(g_find_program_in_path("bwrap"));
  if (!bwrap) return "bubblewrap is not installed";
  const char* argv[] = {bwrap.get(), "--ro-bind", "/", "/", "--unshare-user-try", "--unshare-pid",
                        "--unshare-ipc", "--unshare-uts", "--die-with-parent", "true", nullptr};
  gint status = -1;
  if (!g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr,
                    static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
                    nullptr, nullptr, nullptr, &status, nullptr) ||
      !g_spawn_check_wait_status(status, nullptr))
    return "bubblewrap cannot make a sandbox here";
  std::unique_ptr<char, GFreeDeleter> proxy(g_find_program_in_path("xdg-dbus-proxy"));
  if (!proxy) return "xdg-dbus-proxy is not installed";
  const char* bus = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  constexpr char kUnixPath[] = "unix:path=";
  if (bus && g_str_has_prefix(bus, kUnixPath)) {
    std::string path = bus + std::strlen(kUnixPath);
    path = path.substr(0, path.find(','));
    if (!g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) return "the session bus address leads nowhere";
  }
  return {};
}

void ApplyState(WebKitSettings* s, const char* property, engine::State state) {
  if (state == engine::State::Default) return;
  g_object_set(s, property, state == engine::State::Enabled ? TRUE : FALSE, nullptr);
}

}  // namespace

WebKitWebContext* GetWebContext() { return Engine().context.get(); }
WebKitNetworkSession* GetNetworkSession() { return Engine().session.get(); }
const Settings& GetSettings() { return Engine().settings; }

std::shared_ptr<SaveDialog> GetSaveDialog() {
  EngineState& st = Engine();
  std::lock_guard<std::mutex> g(st.lock);
  if (!st.saveDialog) st.saveDialog = std::make_shared<GtkSaveDialog>();
  return st.saveDialog;
}

WebKitSettings* CreateWebViewSettings(const CommandLine& cl, const BrowserSettings& bs) {
  WebKitSettings* s = webkit_settings_new();
  // The browser switches the application object adds, as the engine understands them.
  // "ppapi-flash-path" names a plug-in; this engine loads none, so it stays on the
  // command line without effect.
  if (Present(L"disable-web-security", cl)) webkit_settings_set_disable_web_security(s, TRUE);
  if (Present(L"enable-media-stream", cl)) webkit_settings_set_enable_media_stream(s, TRUE);
  if (Present(L"enable-webgl", cl)) webkit_settings_set_enable_webgl(s, TRUE);
  if (Present(L"ignore-gpu-blacklist", cl))
    webkit_settings_set_hardware_acceleration_policy(s, WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
  if (Present(L"allow-file-access-from-files", cl)) webkit_settings_set_allow_file_access_from_file_urls(s, TRUE);
  if (Engine().settings.remote_debugging_port > 0) webkit_settings_set_enable_developer_extras(s, TRUE);
  // A document brought back from the back-forward cache keeps the script world whose
  // context the bridge released when the page left it: its `external` would be dead.
  // Going back loads the page afresh instead, with a new context and a new bridge.
  webkit_settings_set_enable_page_cache(s, FALSE);
  // Without a click the engine's own blocker would drop the window before the client's
  // popup rule could load it in place.
  if (Engine().settings.script_opens_windows) webkit_settings_set_javascript_can_open_windows_automatically(s, TRUE);

  ApplyState(s, "allow-universal-access-from-file-urls", bs.universal_access_from_file_urls);
  ApplyState(s, "allow-file-access-from-file-urls", bs.file_access_from_file_urls);
  if (bs.web_security != engine::State::Default)
    webkit_settings_set_disable_web_security(s, bs.web_security == engine::State::Disabled);
  ApplyState(s, "enable-webgl", bs.webgl);
  ApplyState(s, "enable-javascript", bs.javascript);
  return s;
}

std::wstring W(const char* s) { return s ? os::FromUtf8(s) : std::wstring(); }

bool LaunchExternal(const std::string& uri) {
  GError* error = nullptr;
  gboolean ok = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
  glib::GErrorPtr failed(error);
  if (failed) os::DebugOutput(L"external scheme not launched: " + os::FromUtf8(failed->message));
  return ok;
}

}  // namespace webkit

using webkit::Engine;

int ExecuteProcess(const MainArgs& args, std::shared_ptr<App> app) {
  auto cl = CommandLine::Create();
  cl->InitFromArgv(args.argc, args.argv);
  std::wstring type = cl->GetSwitchValue(L"type");
  if (type.empty()) return -1;
  if (app) app->OnBeforeCommandLineProcessing(type, cl);
  return 0;
}

bool Initialize(const MainArgs& args, const Settings& settings, std::shared_ptr<App> app) {
  webkit::EngineState& st = Engine();
  {
    std::lock_guard<std::mutex> g(st.lock);
    if (st.running) return false;
  }
  auto cl = CommandLine::Create();
  if (!settings.command_line_args_disabled) {
    cl->InitFromArgv(args.argc, args.argv);
  } else if (args.argc > 0 && args.argv && args.argv[0]) {
    const char* program[] = {args.argv[0]};
    cl->InitFromArgv(1, program);
  }
  if (app) app->OnBeforeCommandLineProcessing(std::wstring(), cl);

  // Both variables are read once, when WebKit starts its first context and web process,
  // so they must be in place before anything below touches WebKit.
  // Whoever switched the engine's sandbox off in the environment has said so already:
  // nothing to try and nothing to report.
  bool sandboxed = !settings.no_sandbox && !g_getenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS");
  if (sandboxed) {
    const std::string problem = webkit::SandboxProblem();
    if (!problem.empty()) {
      std::fprintf(stderr, "Corvella: pages run without the web-process sandbox: %s\n", problem.c_str());
      sandboxed = false;
    }
  }
  if (!sandboxed) g_setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", TRUE);
  if (settings.remote_debugging_port > 0) {
    std::string address = "127.0.0.1:" + std::to_string(settings.remote_debugging_port);
    g_setenv("WEBKIT_INSPECTOR_HTTP_SERVER", address.c_str(), TRUE);
  }
  if (!gtk_is_initialized() && !gtk_init_check()) return false;

  st.settings = settings;
  st.commandLine = cl;
  st.app = app;
  st.uiThread = std::this_thread::get_id();
  st.moduleDir = webkit::ModuleDir(settings);

  st.context = webkit::GObjectPtr<WebKitWebContext>::Adopt(webkit_web_context_new());
  if (sandboxed) {
    // The module must load inside the sandbox; of the user's files only what the client
    // names is visible there.
    webkit_web_context_add_path_to_sandbox(st.context.get(), st.moduleDir.c_str(), TRUE);
    for (const std::wstring& path : settings.sandbox_paths)
      webkit_web_context_add_path_to_sandbox(st.context.get(), os::ToUtf8(path).c_str(), FALSE);
  }
  g_signal_connect(st.context.get(), "initialize-web-process-extensions",
                   G_CALLBACK(webkit::OnInitializeWebProcessExtensions), nullptr);
  if (!settings.locale.empty()) {
    std::string locale = os::ToUtf8(settings.locale);
    const char* languages[] = {locale.c_str(), nullptr};
    webkit_web_context_set_preferred_languages(st.context.get(), languages);
  }

  if (settings.cache_path.empty()) {
    st.session = webkit::GObjectPtr<WebKitNetworkSession>::Adopt(webkit_network_session_new_ephemeral());
  } else {
    std::string base = os::ToUtf8(settings.cache_path);
    std::string cache = base + "/cache";
    st.session = webkit::GObjectPtr<WebKitNetworkSession>::Adopt(
        webkit_network_session_new(base.c_str(), cache.c_str()));
  }
  webkit_network_session_set_tls_errors_policy(
      st.session.get(), settings.ignore_certificate_errors ? WEBKIT_TLS_ERRORS_POLICY_IGNORE
                                                           : WEBKIT_TLS_ERRORS_POLICY_FAIL);
  g_signal_connect(st.session.get(), "download-started", G_CALLBACK(webkit::OnDownloadStarted), nullptr);

  std::lock_guard<std::mutex> g(st.lock);
  st.running = true;
  return true;
}

void Shutdown() {
  webkit::EngineState& st = Engine();
  {
    std::lock_guard<std::mutex> g(st.lock);
    if (!st.running) return;
    st.running = false;
  }
  webkit::DestroyAllBrowsers();
  if (st.session) g_signal_handlers_disconnect_by_data(st.session.get(), nullptr);
  st.session = nullptr;
  st.context = nullptr;
  st.app = nullptr;
}

bool IsInitialized() {
  std::lock_guard<std::mutex> g(Engine().lock);
  return Engine().running;
}

std::shared_ptr<CommandLine> GetGlobalCommandLine() { return Engine().commandLine; }

bool CurrentlyOnUIThread() {
  webkit::EngineState& st = Engine();
  std::lock_guard<std::mutex> g(st.lock);
  return st.running && std::this_thread::get_id() == st.uiThread;
}

void RequireUIThread(const char* where) {
  if (!IsInitialized() || CurrentlyOnUIThread()) return;
  std::fprintf(stderr, "%s: called off the UI thread\n", where);
  std::fflush(stderr);
  std::abort();
}

bool PostTask(std::function<void()> task) {
  webkit::EngineState& st = Engine();
  std::lock_guard<std::mutex> g(st.lock);
  if (!st.running || !task) return false;
  // The UI thread runs the default main context; an idle source there runs the task on
  // its next turn, also when posted from the UI thread itself.
  auto* owned = new std::function<void()>(std::move(task));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      owned, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  return true;
}

void SetSaveDialog(std::shared_ptr<SaveDialog> dialog) {
  webkit::EngineState& st = Engine();
  std::lock_guard<std::mutex> g(st.lock);
  st.saveDialog = std::move(dialog);
}

}  // namespace engine
