// Saves the X screen (or one window, by id) as a PNG and prints how many colours it has
// (an empty web view has one or two): the native window test looks at the real window
// with it.   ivbk_xshot out.png [window-id]
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <set>

#include <gdk/gdkx.h>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s out.png [window-id]\n", argv[0]);
    return 2;
  }
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  GdkWindow* window = gdk_get_default_root_window();
  if (argc > 2) {
    window = gdk_x11_window_foreign_new_for_display(gdk_display_get_default(), std::strtoul(argv[2], nullptr, 0));
    if (window == nullptr) return 1;
  }
  const int w = gdk_window_get_width(window);
  const int h = gdk_window_get_height(window);
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(window, 0, 0, w, h);
  if (shot == nullptr || !gdk_pixbuf_save(shot, argv[1], "png", nullptr, nullptr)) return 1;
  std::set<unsigned> colours;
  const int stride = gdk_pixbuf_get_rowstride(shot);
  const int channels = gdk_pixbuf_get_n_channels(shot);
  const guchar* pixels = gdk_pixbuf_read_pixels(shot);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      colours.insert((p[0] << 16) | (p[1] << 8) | p[2]);
    }
  }
  std::printf("colours=%zu\n", colours.size());
  g_object_unref(shot);
  return 0;
}
