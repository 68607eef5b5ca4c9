// SPDX-License-Identifier: MIT
/* hold_load.c - loads a file through a GdkPixbufLoader in pieces, for the
 * loader's tests that watch a load from outside the process:
 *
 *   hold_load FILE PIECE_BYTES [hold]
 *
 * The file is read whole and closed first, so that the descriptors open
 * during the load are the loader's. Prints "updated" at the first row the
 * loader hands over; with "hold" it then waits there until killed.
 * Otherwise it writes the rest and prints "done W H", or "failed:
 * MESSAGE" (exit status 1). Like gdk-pixbuf's own programs it is built
 * without the sanitizers. */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef struct Watch {
  int updates;
} Watch;

static void OnUpdated(GdkPixbufLoader* loader, int x, int y, int width, int height, gpointer data) {
  (void)loader, (void)x, (void)y, (void)width, (void)height;
  ((Watch*)data)->updates++;
}

static int Failed(const char* what, GError* error) {
  printf("failed: %s\n", error != NULL ? error->message : what);
  if (error != NULL) g_error_free(error);
  return 1;
}

int main(int argc, char** argv) {
  gchar* bytes = NULL;
  gsize size = 0;
  GError* error = NULL;
  if (argc < 3) return Failed("usage: hold_load FILE PIECE_BYTES [hold]", NULL);
  if (!g_file_get_contents(argv[1], &bytes, &size, &error)) return Failed("", error);
  const gsize piece = (gsize)strtoul(argv[2], NULL, 10);
  const int hold = argc > 3 && strcmp(argv[3], "hold") == 0;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  Watch watch = {0};
  g_signal_connect(loader, "area-updated", G_CALLBACK(OnUpdated), &watch);
  int told = 0;
  for (gsize at = 0; at < size; at += piece) {
    const gsize count = size - at < piece ? size - at : piece;
    if (!gdk_pixbuf_loader_write(loader, (const guchar*)bytes + at, count, &error)) return Failed("", error);
    if (watch.updates > 0 && !told) {
      told = 1;
      printf("updated\n");
      fflush(stdout);
      while (hold) pause();
    }
  }
  if (!gdk_pixbuf_loader_close(loader, &error)) return Failed("", error);
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  printf("done %d %d\n", gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf));
  g_object_unref(loader);
  g_free(bytes);
  return 0;
}
