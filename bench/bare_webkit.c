// A bare WebKitGTK program for the link latency benchmark: a loading window, then a main window
// at the link that a child agents server prints, the way the shell does it.
//
//   bare_webkit late|early <node> <agents script>
//
// late:  the main view is made when the link arrives.
// early: a spare view is made ahead of time, outside any window, with its own user-content
//        manager, loaded with about:blank as soon as the loading page has loaded; it is put in
//        the main window when the link arrives.
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

static gboolean early;
static GtkWidget* loading_window;
static WebKitWebView* spare;
static WebKitSettings* settings;

static WebKitWebView* new_view(void) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", settings,
                                                     "user-content-manager", manager, NULL));
  g_object_unref(manager);
  return view;
}

static void on_loading_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)view;
  (void)data;
  if (event != WEBKIT_LOAD_FINISHED || !early || spare) return;
  spare = new_view();
  g_object_ref_sink(spare);
  webkit_web_view_load_uri(spare, "about:blank");
}

static void open_main(const char* link) {
  WebKitWebView* view = spare ? spare : new_view();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Quorvane Loomery");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 860);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  if (spare) g_object_unref(spare);
  spare = NULL;
  webkit_web_view_load_uri(view, link);
  gtk_widget_show_all(window);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_destroy(loading_window);
}

static gboolean on_output(GIOChannel* channel, GIOCondition condition, gpointer data) {
  (void)condition;
  (void)data;
  gchar* line = NULL;
  gsize length = 0;
  GIOStatus status = g_io_channel_read_line(channel, &line, &length, NULL, NULL);
  if (status != G_IO_STATUS_NORMAL) return G_SOURCE_REMOVE;
  g_strstrip(line);
  gboolean link = g_str_has_prefix(line, "http://127.0.0.1:");
  if (link) open_main(line);
  g_free(line);
  return link ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 4) return 2;
  early = strcmp(argv[1], "early") == 0;
  settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  loading_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(loading_window), "Quorvane Loomery");
  gtk_window_set_default_size(GTK_WINDOW(loading_window), 520, 420);
  WebKitWebView* loading = new_view();
  g_signal_connect(loading, "load-changed", G_CALLBACK(on_loading_changed), NULL);
  gtk_container_add(GTK_CONTAINER(loading_window), GTK_WIDGET(loading));
  webkit_web_view_load_html(
      loading,
      "<!doctype html><style>div{width:40px;height:40px;border:4px solid #ccc;"
      "border-top-color:#1795cf;border-radius:50%;animation:s 1s linear infinite}"
      "@keyframes s{to{transform:rotate(360deg)}}</style><h1>Loomery</h1><div></div>",
      "about:loading");
  gtk_widget_show_all(loading_window);

  char* child_argv[] = {argv[2], argv[3], "--no-open", NULL};
  gint out = -1;
  GError* error = NULL;
  if (!g_spawn_async_with_pipes(NULL, child_argv, NULL, G_SPAWN_DEFAULT, NULL, NULL, NULL, NULL,
                                &out, NULL, &error)) {
    g_printerr("%s\n", error->message);
    return 1;
  }
  GIOChannel* channel = g_io_channel_unix_new(out);
  g_io_add_watch(channel, G_IO_IN | G_IO_HUP, on_output, NULL);
  gtk_main();
  return 0;
}
