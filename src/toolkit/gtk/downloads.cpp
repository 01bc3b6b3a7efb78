// Downloads: the user chooses where each one goes, with the desktop's file chooser. Without
// this, WebKit would write into the download folder without asking.
#include <gtk/gtk.h>

#include <string>

#include "toolkit/gtk/gtk_app.h"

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

void on_chosen(GtkNativeDialog* chooser, gint response, gpointer data) {
  auto* download = static_cast<WebKitDownload*>(data);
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
  g_object_unref(download);
  g_object_unref(chooser);
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  GtkWindow* parent = nullptr;
  if (WebKitWebView* view = webkit_download_get_web_view(download)) {
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    if (gtk_widget_is_toplevel(top)) parent = GTK_WINDOW(top);
  }
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      nullptr, parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  auto* files = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  gtk_file_chooser_set_current_folder(files, folder ? folder : g_get_home_dir());
  gtk_file_chooser_set_current_name(files, offered_name(suggested).c_str());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), parent != nullptr);
  // The download waits, held by the chooser's answer, until the user has chosen.
  g_signal_connect(chooser, "response", G_CALLBACK(on_chosen), g_object_ref(download));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  return TRUE;
}

}  // namespace

void GtkApp::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
}

}  // namespace qv::toolkit::gtk
