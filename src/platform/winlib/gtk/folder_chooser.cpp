// The folder chooser: GTK's own dialog, modal to the owner window and synchronous for
// the caller, who gets the answer when the user has chosen.
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/os/os.h"
#include "platform/winlib/gtk/toolkit.h"
#include "platform/winlib/window.h"

namespace winlib {

using namespace gtkimpl;

namespace {

// The owner may be given as a window handle of this library or as a GtkWindow*. The
// pointer is only compared, never followed, until it is known to be one of these.
GtkWindow* OwnerWindow(void* owner) {
  if (!owner) return nullptr;
  if (void* native = winlib::GetNativeWindow(static_cast<HWND>(owner)))
    return static_cast<GtkWindow*>(native);
  GListModel* toplevels = gtk_window_get_toplevels();
  for (guint i = 0, n = g_list_model_get_n_items(toplevels); i < n; ++i) {
    GRef<GObject> item(G_OBJECT(g_list_model_get_item(toplevels, i)));
    if (item.get() == owner) return GTK_WINDOW(item.get());
  }
  return nullptr;
}

struct Run {
  GMainLoop* loop = nullptr;
  int response = GTK_RESPONSE_NONE;
  bool done = false;
  void Finish(int r) {
    if (done) return;
    done = true;
    response = r;
    g_main_loop_quit(loop);
  }
};

bool ChooseOnMainThread(void* owner, const std::wstring& title, const std::wstring& initial,
                        std::wstring& chosen) {
  if (!EnsureToolkit()) return false;
  GtkWindow* parent = OwnerWindow(owner);
  const char* cancel = g_dgettext("gtk40", "_Cancel");
  const char* select = g_dgettext("gtk40", "_Select");
  // GtkFileDialog needs GTK 4.10; the dialog widget is on every GTK 4 and stays until 5.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GtkWidget* dialog = gtk_file_chooser_dialog_new(Utf8(title).c_str(), parent,
                                                  GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, cancel,
                                                  GTK_RESPONSE_CANCEL, select, GTK_RESPONSE_ACCEPT,
                                                  nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  g_object_ref(dialog);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  if (!initial.empty() && os::IsDirectory(initial)) {
    GRef<GFile> folder(g_file_new_for_path(Utf8(initial).c_str()));
    gtk_file_chooser_set_current_folder(chooser, folder.get(), nullptr);
  }

  Run run;
  run.loop = g_main_loop_new(nullptr, FALSE);
  g_signal_connect_swapped(dialog, "response", G_CALLBACK(+[](Run* r, int response) {
                             r->Finish(response);
                           }),
                           &run);
  // Hidden, or destroyed with its owner: there is no answer then, and the caller must not
  // wait for one. (A destroyed window is unrealized without a "hide".)
  for (const char* gone : {"hide", "unrealize"})
    g_signal_connect_swapped(dialog, gone, G_CALLBACK(+[](Run* r) { r->Finish(GTK_RESPONSE_NONE); }),
                             &run);
  gtk_window_present(GTK_WINDOW(dialog));
  g_main_loop_run(run.loop);
  g_main_loop_unref(run.loop);

  bool ok = false;
  if (run.response == GTK_RESPONSE_ACCEPT) {
    GRef<GFile> file(gtk_file_chooser_get_file(chooser));
    if (!file) file.reset(gtk_file_chooser_get_current_folder(chooser));
    GCharPtr path(file ? g_file_get_path(file.get()) : nullptr);
    if (path) {
      chosen = Wide(path.get());
      ok = true;
    }
  }
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_signal_handlers_disconnect_by_data(dialog, &run);
  gtk_window_destroy(GTK_WINDOW(dialog));
  g_object_unref(dialog);
  return ok;
}

class GtkFolderChooser : public os::FolderChooser {
 public:
  bool Choose(void* owner, const std::wstring& title, const std::wstring& initial,
              std::wstring& chosen) override {
    if (OnMainThread()) return ChooseOnMainThread(owner, title, initial, chosen);
    // From another thread: the dialog runs on the main thread, the caller waits for it.
    struct Call {
      Life life = std::make_shared<std::atomic<bool>>(true);
      std::mutex lock;
      std::condition_variable cv;
      bool done = false;
      bool ok = false;
      std::wstring chosen;
    };
    auto call = std::make_shared<Call>();
    PostTask(call->life, [=] {
      std::wstring result;
      bool ok = ChooseOnMainThread(owner, title, initial, result);
      std::lock_guard<std::mutex> g(call->lock);
      call->ok = ok;
      call->chosen = result;
      call->done = true;
      call->cv.notify_all();
    });
    std::unique_lock<std::mutex> g(call->lock);
    call->cv.wait(g, [&] { return call->done; });
    if (call->ok) chosen = call->chosen;
    return call->ok;
  }
};

}  // namespace

void InstallFolderChooser() { os::SetFolderChooser(std::make_shared<GtkFolderChooser>()); }

}  // namespace winlib
