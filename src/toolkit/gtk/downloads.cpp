#include "toolkit/gtk/downloads.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "toolkit/gtk/gobject_ptr.h"

namespace qv::toolkit::gtk {
namespace {

/// The name offered in the chooser: the last component of what the server suggested, never a
/// path of its own.
std::string offered_name(const char* suggested) {
  std::string name = suggested ? suggested : "";
  if (auto slash = name.find_last_of('/'); slash != std::string::npos) name.erase(0, slash + 1);
  if (name.empty() || name == "." || name == "..") name = "download";
  return name;
}

/// A download waiting for the user's choice, and the chooser that asks: both held until the
/// answer.
struct Pending {
  GRef<WebKitDownload> download;
  GRef<GtkFileChooserNative> chooser;
};

void on_chosen(GtkNativeDialog* chooser, gint response, gpointer data) {
  // Answered once: the download and the chooser are let go when this returns.
  g_signal_handlers_disconnect_by_data(chooser, data);
  const std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  WebKitDownload* download = pending->download.get();
  GUniquePtr<char> uri(response == GTK_RESPONSE_ACCEPT
                           ? gtk_file_chooser_get_uri(GTK_FILE_CHOOSER(chooser))
                           : nullptr);
  if (uri) {
    // The chooser has asked before replacing a file.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, uri.get());
  } else {
    webkit_download_cancel(download);
  }
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  GtkWindow* parent = nullptr;
  if (WebKitWebView* view = webkit_download_get_web_view(download)) {
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    if (gtk_widget_is_toplevel(top)) parent = GTK_WINDOW(top);
  }
  auto pending = std::make_unique<Pending>(
      Pending{GRef<WebKitDownload>::retain(download),
              GRef<GtkFileChooserNative>(gtk_file_chooser_native_new(
                  nullptr, parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr))});
  GtkFileChooserNative* chooser = pending->chooser.get();
  auto* files = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  gtk_file_chooser_set_current_folder(files, folder ? folder : g_get_home_dir());
  gtk_file_chooser_set_current_name(files, offered_name(suggested).c_str());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), parent != nullptr);
  // The download waits, held by the chooser's answer, until the user has chosen.
  g_signal_connect(chooser, "response", G_CALLBACK(on_chosen), pending.release());
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  return TRUE;
}

}  // namespace

void handle_downloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) {
                     g_signal_connect(download, "decide-destination",
                                      G_CALLBACK(on_decide_destination), nullptr);
                   }),
                   nullptr);
}

}  // namespace qv::toolkit::gtk
