// A small window that offers files as a drag source, so the native window test can drop
// real files on the program with the pointer.   ivbk_dragsource X Y FILE...
#include <gtk/gtk.h>

#include <cstdlib>
#include <string>
#include <vector>

static std::vector<std::string> uris;

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv) || argc < 4) return 2;
  for (int i = 3; i < argc; ++i) {
    gchar* uri = g_filename_to_uri(argv[i], nullptr, nullptr);
    if (uri == nullptr) return 2;
    uris.emplace_back(uri);
    g_free(uri);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "drag source");
  gtk_window_set_default_size(GTK_WINDOW(window), 120, 120);
  gtk_window_move(GTK_WINDOW(window), std::atoi(argv[1]), std::atoi(argv[2]));
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), box);
  GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
  g_signal_connect(box, "drag-data-get",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
                     std::vector<gchar*> list;
                     for (auto& u : uris) list.push_back(u.data());
                     list.push_back(nullptr);
                     gtk_selection_data_set_uris(data, list.data());
                   }),
                   nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
