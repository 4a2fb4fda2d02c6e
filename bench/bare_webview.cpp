// The yardstick of `make bench-gui`: the plainest WebKitGTK window, 1180 x 760, showing the
// page's files straight from disk. Usage: pavon7_bench_bare_webview <ui folder>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

int main(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv) || argc != 2) return 2;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1180, 760);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    const std::string uri = std::string("file://") + argv[1] + "/index.html";
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri.c_str());
    gtk_main();
    return 0;
}
