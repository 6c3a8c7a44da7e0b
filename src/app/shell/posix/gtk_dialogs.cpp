// File dialogs and the start-error message on Linux with GTK 3. GTK runs on
// a thread of its own with its main loop (started on first use, for the
// life of the process); callers post work there and wait for the answer.
// GtkFileChooserNative uses the desktop's portal where one runs.
#include <gtk/gtk.h>

#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "app/shell/system.hpp"
#include "engine/core/log.hpp"

namespace kivra::shell::sys {
namespace {

class GtkThread {
 public:
  // Nothing when there is no display to show anything on.
  static GtkThread* Get() {
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) return nullptr;
    std::lock_guard lock(mutex());
    if (!instance() && !failed()) {
      auto* t = new GtkThread();  // lives as long as the process
      if (t->ok_) {
        instance() = t;
      } else {
        delete t;
        failed() = true;
      }
    }
    return instance();
  }

  // The thread when it runs already; never starts it.
  static GtkThread* Existing() {
    std::lock_guard lock(mutex());
    return instance();
  }

  // Runs f on the GTK thread (not waiting).
  void Post(std::function<void()> f) {
    auto* job = new std::function<void()>(std::move(f));
    g_main_context_invoke_full(
        context_, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

 private:
  GtkThread() {
    std::promise<bool> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, &ready] {
      context_ = g_main_context_default();
      g_main_context_push_thread_default(context_);
      const bool ok = gtk_init_check(nullptr, nullptr);
      ready.set_value(ok);
      if (ok) gtk_main();
    });
    ok_ = started.get();
    if (ok_) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }

  static std::mutex& mutex() {
    static std::mutex mu;
    return mu;
  }
  static GtkThread*& instance() {
    static GtkThread* t = nullptr;
    return t;
  }
  static bool& failed() {
    static bool f = false;
    return f;
  }

  std::thread thread_;
  GMainContext* context_ = nullptr;
  bool ok_ = false;
};

// GTK's patterns match case-sensitively; "*.png" becomes "*.[pP][nN][gG]".
std::string anyCase(const std::string& pattern) {
  std::string out;
  for (char c : pattern) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalpha(u)) {
      out += '[';
      out += static_cast<char>(std::tolower(u));
      out += static_cast<char>(std::toupper(u));
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

struct OpenDialog {
  GtkFileChooserNative* dialog = nullptr;
  std::promise<std::string> answer;
  bool done = false;
};

class GtkDialogs final : public Dialogs {
 public:
  Result<std::string> Open(const DialogOptions& options) override { return show(options, false); }
  Result<std::string> Save(const DialogOptions& options) override { return show(options, true); }

  void CancelAll() override {
    GtkThread* gtk = GtkThread::Existing();
    if (!gtk) return;
    std::promise<void> done;
    auto finished = done.get_future();
    gtk->Post([this, &done] {
      std::set<OpenDialog*> open;
      {
        std::lock_guard lock(mu_);
        open.swap(open_);
        cancelled_ = true;
      }
      for (OpenDialog* d : open) finish(d, "");
      done.set_value();
    });
    finished.wait();
  }

 private:
  Result<std::string> show(const DialogOptions& options, bool save) {
    GtkThread* gtk = GtkThread::Get();
    if (!gtk) return fail("ไม่สามารถเปิดหน้าต่างเลือกไฟล์ได้ (no display)");
    auto* d = new OpenDialog();
    auto answer = d->answer.get_future();
    gtk->Post([this, d, options, save] {
      {
        std::lock_guard lock(mu_);
        if (cancelled_) {
          d->answer.set_value("");
          delete d;
          return;
        }
        open_.insert(d);
      }
      d->dialog = gtk_file_chooser_native_new(options.title.c_str(), nullptr,
                                              save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
                                              save ? "_Save" : "_Open", "_Cancel");
      GtkFileChooser* chooser = GTK_FILE_CHOOSER(d->dialog);
      if (!options.filter.pattern.empty()) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, options.filter.name.c_str());
        std::string_view rest = options.filter.pattern;
        while (!rest.empty()) {
          const auto semi = rest.find(';');
          const std::string one(rest.substr(0, semi));
          rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
          if (!one.empty()) gtk_file_filter_add_pattern(filter, anyCase(one).c_str());
        }
        gtk_file_chooser_add_filter(chooser, filter);  // takes the reference
      }
      if (save) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        if (!options.defaultName.empty()) gtk_file_chooser_set_current_name(chooser, options.defaultName.c_str());
      }
      gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(d->dialog), TRUE);
      g_signal_connect(d->dialog, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                         auto* self = static_cast<GtkDialogs*>(data);
                         std::string path;
                         if (response == GTK_RESPONSE_ACCEPT) {
                           if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                             path = name;
                             g_free(name);
                           }
                         }
                         self->finishDialog(dialog, path);
                       }),
                       this);
      gtk_native_dialog_show(GTK_NATIVE_DIALOG(d->dialog));
    });
    return answer.get();
  }

  // On the GTK thread.
  void finishDialog(GtkNativeDialog* dialog, const std::string& path) {
    OpenDialog* found = nullptr;
    {
      std::lock_guard lock(mu_);
      for (OpenDialog* d : open_) {
        if (GTK_NATIVE_DIALOG(d->dialog) == dialog) found = d;
      }
      if (found) open_.erase(found);
    }
    if (found) finish(found, path);
  }

  static void finish(OpenDialog* d, const std::string& path) {
    if (d->done) return;
    d->done = true;
    d->answer.set_value(path);
    if (d->dialog) {
      gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(d->dialog));
      g_object_unref(d->dialog);
    }
    delete d;
  }

  std::mutex mu_;
  std::set<OpenDialog*> open_;
  bool cancelled_ = false;
};

}  // namespace

std::unique_ptr<Dialogs> MakeDialogs() { return std::make_unique<GtkDialogs>(); }

void ShowStartError(const std::string& message) {
  GtkThread* gtk = GtkThread::Get();
  if (!gtk) return;
  std::promise<void> closed;
  auto done = closed.get_future();
  gtk->Post([&] {
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "KIVRA SERVICE");
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    closed.set_value();
  });
  done.wait();
}

}  // namespace kivra::shell::sys
