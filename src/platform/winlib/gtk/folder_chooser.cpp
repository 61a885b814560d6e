// The folder chooser: GTK's own dialog, modal to the owner window. Nobody waits for it:
// it is shown, and the caller's answer runs from the dialog's response.
#include <atomic>
#include <memory>
#include <optional>
#include <utility>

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

// One open dialog and the answer it owes. Lives until the dialog has answered, once.
class OpenChooser {
 public:
  static void Show(void* owner, const std::wstring& title, const std::wstring& initial,
                   os::FolderAnswer answered) {
    if (!EnsureToolkit()) {
      if (answered) answered(std::nullopt);
      return;
    }
    auto* open = new OpenChooser(std::move(answered));
    GtkWindow* parent = OwnerWindow(owner);
    const char* cancel = g_dgettext("gtk40", "_Cancel");
    const char* select = g_dgettext("gtk40", "_Select");
    // GtkFileDialog needs GTK 4.10; the dialog widget is on every GTK 4 and stays until 5.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkWidget* dialog = gtk_file_chooser_dialog_new(Utf8(title).c_str(), parent,
                                                    GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, cancel,
                                                    GTK_RESPONSE_CANCEL, select, GTK_RESPONSE_ACCEPT,
                                                    nullptr);
    open->dialog_ = GTK_WINDOW(g_object_ref(dialog));
    gtk_window_set_modal(open->dialog_, TRUE);
    gtk_window_set_destroy_with_parent(open->dialog_, TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    if (!initial.empty() && os::IsDirectory(initial)) {
      GRef<GFile> folder(g_file_new_for_path(Utf8(initial).c_str()));
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), folder.get(), nullptr);
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_signal_connect_swapped(dialog, "response", G_CALLBACK(+[](OpenChooser* o, int response) {
                               o->Finish(response);
                             }),
                             open);
    // Hidden, or destroyed with its owner: there is no answer to wait for then. (A
    // destroyed window is unrealized without a "hide".)
    for (const char* gone : {"hide", "unrealize"})
      g_signal_connect_swapped(dialog, gone,
                               G_CALLBACK(+[](OpenChooser* o) { o->Finish(GTK_RESPONSE_NONE); }), open);
    gtk_window_present(open->dialog_);
  }

 private:
  explicit OpenChooser(os::FolderAnswer answered) : answered_(std::move(answered)) {}

  void Finish(int response) {
    std::optional<std::wstring> chosen;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (response == GTK_RESPONSE_ACCEPT) {
      GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog_);
      GRef<GFile> file(gtk_file_chooser_get_file(chooser));
      if (!file) file.reset(gtk_file_chooser_get_current_folder(chooser));
      GCharPtr path(file ? g_file_get_path(file.get()) : nullptr);
      if (path) chosen = Wide(path.get());
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
    // Closing the dialog hides it: that must not answer a second time.
    g_signal_handlers_disconnect_by_data(dialog_, this);
    gtk_window_destroy(dialog_);
    g_object_unref(dialog_);
    os::FolderAnswer answered = std::move(answered_);
    delete this;
    if (answered) answered(std::move(chosen));
  }

  GtkWindow* dialog_ = nullptr;
  os::FolderAnswer answered_;
};

class GtkFolderChooser : public os::FolderChooser {
 public:
  void Choose(void* owner, const std::wstring& title, const std::wstring& initial,
              os::FolderAnswer answered) override {
    if (OnMainThread()) {
      OpenChooser::Show(owner, title, initial, std::move(answered));
      return;
    }
    // From another thread: the dialog is shown on the main thread, and answers there.
    // The task holds its own life: it is for no window, and must not be dropped.
    auto keep = std::make_shared<os::FolderAnswer>(std::move(answered));
    Life life = std::make_shared<std::atomic<bool>>(true);
    PostTask(life, [=] {
      (void)life;
      OpenChooser::Show(owner, title, initial, std::move(*keep));
    });
  }
};

}  // namespace

void InstallFolderChooser() { os::SetFolderChooser(std::make_shared<GtkFolderChooser>()); }

}  // namespace winlib
