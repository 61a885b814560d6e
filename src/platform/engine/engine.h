// Process entry, start and shutdown of the browser engine, its settings, and the thread
// the engine calls the browser process back on.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/engine/app.h"

namespace engine {

// The arguments the process was started with.
struct MainArgs {
  int argc = 0;
  const char* const* argv = nullptr;
};

// Fixed by the client at start-up. Fields left at their defaults keep the engine's own.
struct Settings {
  // Web processes run without the engine's sandbox. When the sandbox is asked for but
  // cannot run on this machine, the engine says so once on stderr and runs without it.
  bool no_sandbox = false;
  // Folders a sandboxed web process may read and write besides the engine's own (the
  // web-process module's folder is always readable).
  std::vector<std::wstring> sandbox_paths;
  // The engine runs its callbacks on a thread of its own. This backend always calls back
  // on the thread that called Initialize (the toolkit's main thread); the flag is kept so
  // the client states what it expects of the engine.
  bool multi_threaded_message_loop = false;
  // The engine does not read switches from the process's own arguments; switches added
  // by the application object still apply.
  bool command_line_args_disabled = false;
  // Folder for persistent data and the disk cache; empty keeps everything in memory.
  std::wstring cache_path;
  // Preferred page language, e.g. "zh-CN"; empty keeps the engine's default.
  std::wstring locale;
  // Remote inspector on 127.0.0.1:port; 0 is off.
  int remote_debugging_port = 0;
  // Pages load even when their certificate does not verify.
  bool ignore_certificate_errors = false;
  // A page whose process has not responded for this long is ended, as if it had
  // crashed; 0 waits for ever.
  int hung_page_timeout_seconds = 0;
  // Pages may ask for windows from script without a click (a timer, a fetch's answer);
  // the client hears every such request (LifeSpanHandler::OnBeforePopup).
  bool script_opens_windows = false;
  // Folder holding the web-process module; empty is "webext" beside the executable.
  std::wstring web_process_module_path;
};

// A sub-process started with a "type" switch runs here and returns its exit code (0 or
// more). In the browser process (no "type" switch) it returns -1 at once. The engine's
// real helper processes are its own programs, so a sub-process of ours has nothing to
// run beyond letting the application object see its command line.
int ExecuteProcess(const MainArgs& args, std::shared_ptr<App> app);

// Starts the engine in the browser process. The application object is asked to adjust
// the command line first; the browser switches it adds apply to every browser created
// afterwards. Returns false when the engine could not start (no display, for example).
bool Initialize(const MainArgs& args, const Settings& settings, std::shared_ptr<App> app);
void Shutdown();
bool IsInitialized();

// The command line the engine read its switches from; null before Initialize.
std::shared_ptr<CommandLine> GetGlobalCommandLine();

// True on the thread the engine calls the browser process back on.
bool CurrentlyOnUIThread();

// Ends the process when called off the UI thread while the engine runs. Before the engine
// starts and after it stops no callback can come, so there is nothing to check.
// `where` names the caller in the message.
void RequireUIThread(const char* where);

// The first line of every callback bound to the UI thread. Checked in debug builds and
// wherever QUENDA_CHECK_THREADS is defined (the CMake option of that name, on whenever
// the tests are built), free otherwise.
#if !defined(NDEBUG) || defined(QUENDA_CHECK_THREADS)
#define ENGINE_REQUIRE_UI_THREAD() ::engine::RequireUIThread(__func__)
#else
#define ENGINE_REQUIRE_UI_THREAD() ((void)0)
#endif
// Runs `task` later on that thread. Safe from any thread; false after Shutdown.
bool PostTask(std::function<void()> task);

// The save dialog the engine shows for downloads the page started. The real one is the
// toolkit's modal file chooser; tests install a scripted one.
class SaveDialog {
 public:
  virtual ~SaveDialog() = default;
  // `parent` is the browser's window handle. Calls `done` once, on the UI thread, with
  // the chosen path, or nothing when the user cancelled.
  virtual void Run(void* parent, const std::wstring& suggestedName,
                   std::function<void(std::optional<std::wstring>)> done) = 0;
};
void SetSaveDialog(std::shared_ptr<SaveDialog> dialog);  // null: back to the real one

}  // namespace engine
