/* The smallest GTK 3 + WebKitGTK 4.1 program showing the built front end: the
 * yardstick scripts/bench-startup.py measures the real program against.
 * Usage: minimal_webview DIST_FOLDER [--never]  (--never: no hardware acceleration) */
#include <string.h>
#include <webkit2/webkit2.h>

static const char *dist;

static void serve(WebKitURISchemeRequest *request, gpointer unused) {
  (void)unused;
  const char *path = webkit_uri_scheme_request_get_path(request);
  /* A path with no dot falls back to the start page, so "/settings" serves "/index.html". */
  if (!path || !strcmp(path, "/") || !strchr(path, '.')) path = "/index.html";
  char *file = g_build_filename(dist, path, NULL);
  char *bytes = NULL;
  gsize size = 0;
  GError *error = NULL;
  /* A path containing ".." is refused before any read; that refusal carries no GError, so one is
     made below. */
  if (strstr(path, "..") || !g_file_get_contents(file, &bytes, &size, &error)) {
    if (!error) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    g_free(file);
    return;
  }
  const char *type = g_str_has_suffix(path, ".js")     ? "text/javascript"
                     : g_str_has_suffix(path, ".css")  ? "text/css"
                     : g_str_has_suffix(path, ".html") ? "text/html"
                     : g_str_has_suffix(path, ".svg")  ? "image/svg+xml"
                                                       : "application/octet-stream";
  /* The stream owns bytes from here and frees them with g_free, so they are not freed in this
     function. */
  GInputStream *stream = g_memory_input_stream_new_from_data(bytes, (gssize)size, g_free);
  webkit_uri_scheme_request_finish(request, stream, (gint64)size, type);
  g_object_unref(stream);
  g_free(file);
}

int main(int argc, char **argv) {
  if (argc < 2) {
    g_printerr("usage: %s DIST_FOLDER [--never]\n", argv[0]);
    return 2;
  }
  dist = argv[1];
  g_set_prgname("qv-bench-minimal");
  gtk_init(&argc, &argv);

  WebKitWebContext *context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "app", serve, NULL, NULL);
  WebKitSecurityManager *security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");

  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Quorvel");
  gtk_window_set_default_size(GTK_WINDOW(window), 720, 670);
  /* Closing the window ends gtk_main, and main then returns 0. */
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

  WebKitWebView *view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  /* The policy is set before the first load, so the page never starts with hardware acceleration
     on. */
  if (argc > 2 && !strcmp(argv[2], "--never"))
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_uri(view, "app://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
