// WebKitGTK under Xvfb: an inline page reaches native code through a script message handler,
// and a snapshot of the view shows the page's own background colour.
#include <cairo.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "support/services.h"

namespace {

// Shared by the test and its callbacks, which get its address as user data, so it must outlive the
// main loop runs.
struct WebRun {
  GMainLoop* loop = nullptr;
  std::string message;
  cairo_surface_t* snapshot = nullptr;
  bool timed_out = false;
};

// Copies the message before freeing the GLib string, then quits the loop, which lets run_loop
// return to the test.
void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* run = static_cast<WebRun*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  gchar* text = jsc_value_to_string(value);
  run->message = text ? text : "";
  g_free(text);
  g_main_loop_quit(run->loop);
}

void on_snapshot(GObject* view, GAsyncResult* res, gpointer data) {
  auto* run = static_cast<WebRun*>(data);
  // A failed snapshot gives null, which the test checks after the loop. A surface that is returned
  // belongs to the test, which destroys it at the end.
  run->snapshot = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), res, nullptr);
  g_main_loop_quit(run->loop);
}

gboolean on_timeout(gpointer data) {
  auto* run = static_cast<WebRun*>(data);
  run->timed_out = true;
  g_main_loop_quit(run->loop);
  return G_SOURCE_REMOVE;
}

// Runs the loop until a callback quits it or the time is up. Clearing the flag first allows one
// WebRun to serve several waits, as the test does for the message and then the snapshot.
bool run_loop(WebRun& run, guint seconds) {
  run.timed_out = false;
  guint id = g_timeout_add_seconds(seconds, on_timeout, &run);
  g_main_loop_run(run.loop);
  // After a timeout the source has already removed itself through G_SOURCE_REMOVE, so its id must
  // not be removed again.
  if (!run.timed_out) g_source_remove(id);
  return !run.timed_out;
}

TEST(WebService, PageMessagesAndSnapshotColour) {
  QV_REQUIRE_SERVICE("web");
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  WebRun run;
  run.loop = g_main_loop_new(nullptr, FALSE);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The signal detail, the registered handler name and the name used in the page's script must all
  // be qv. Connecting before the load ensures that no message is missed.
  g_signal_connect(content, "script-message-received::qv", G_CALLBACK(on_message), &run);
  ASSERT_TRUE(webkit_user_content_manager_register_script_message_handler(content, "qv"));
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 320, 240);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);

  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                            "<html><body style='margin:0;background:#2a7fd4;height:100vh'>"
                            "<script>window.onload=()=>requestAnimationFrame(()=>"
                            "window.webkit.messageHandlers.qv.postMessage('ready'));</script></body></html>",
                            "about:blank");
  ASSERT_TRUE(run_loop(run, 60)) << "the page never posted its message";
  EXPECT_EQ(run.message, "ready");

  // Asked for only after the page's message, which is posted from an animation frame after
  // loading. The result arrives through on_snapshot while the loop runs again.
  webkit_web_view_get_snapshot(WEBKIT_WEB_VIEW(view), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                               nullptr, on_snapshot, &run);
  ASSERT_TRUE(run_loop(run, 30)) << "no snapshot";
  ASSERT_NE(run.snapshot, nullptr);
  // Finishes pending drawing before the pixels are read directly.
  cairo_surface_flush(run.snapshot);
  ASSERT_EQ(cairo_image_surface_get_format(run.snapshot), CAIRO_FORMAT_ARGB32);
  const int w = cairo_image_surface_get_width(run.snapshot);
  const int h = cairo_image_surface_get_height(run.snapshot);
  ASSERT_GT(w, 10);
  ASSERT_GT(h, 10);
  // Rows are found by the stride, which counts bytes and may include padding beyond the width.
  const unsigned char* row = cairo_image_surface_get_data(run.snapshot) +
                             static_cast<size_t>(h / 2) * static_cast<size_t>(cairo_image_surface_get_stride(run.snapshot));
  const auto pixel = reinterpret_cast<const uint32_t*>(row)[w / 2];
  // ARGB32 keeps alpha in the top byte. The mask drops it and leaves red, green and blue in the
  // order of the page's #2a7fd4.
  EXPECT_EQ(pixel & 0xFFFFFFu, 0x2a7fd4u);

  cairo_surface_destroy(run.snapshot);
  gtk_widget_destroy(window);
  g_object_unref(content);
  g_main_loop_unref(run.loop);
}

}  // namespace
