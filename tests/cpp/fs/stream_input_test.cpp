// A vault part served to the engine: the GInputStream over a ByteStream, read the way the
// engine reads it (asynchronously, a small buffer at a time, on a main loop).
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "shell/common/byte_stream.h"
#include "shell/gtk/stream_input.h"

namespace {

using tw::ByteStream;

struct Reading {
  GMainLoop* loop;
  GInputStream* in;
  GCancellable* cancellable = nullptr;
  std::vector<std::uint8_t> got;
  std::uint8_t buf[8192];
  GError* error = nullptr;
  bool ended = false;
};

void read_next(Reading& r);

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
  auto& r = *static_cast<Reading*>(data);
  const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &r.error);
  if (n <= 0) {
    r.ended = n == 0;
    g_main_loop_quit(r.loop);
    return;
  }
  r.got.insert(r.got.end(), r.buf, r.buf + n);
  read_next(r);
}

void read_next(Reading& r) { g_input_stream_read_async(r.in, r.buf, sizeof r.buf, G_PRIORITY_DEFAULT, r.cancellable, on_read, &r); }

// Reads `in` to its end (or an error) on a main loop of this thread, at most 20 s.
void read_all(Reading& r) {
  r.loop = g_main_loop_new(nullptr, FALSE);
  read_next(r);
  const guint guard = g_timeout_add_seconds(20, [](gpointer loop) {
    ADD_FAILURE() << "the read never completed";
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
  }, r.loop);
  g_main_loop_run(r.loop);
  g_source_remove(guard);
  g_main_loop_unref(r.loop);
}

TEST(StreamInput, GivesTheBytesAsTheProducerPushesThemThenTheEnd) {
  auto source = std::make_shared<ByteStream>();
  std::vector<std::uint8_t> sent;
  std::thread producer([source, &sent] {
    for (int i = 0; i < 40; ++i) {
      std::vector<std::uint8_t> chunk(static_cast<std::size_t>(1 + i * 997), static_cast<std::uint8_t>(i));
      sent.insert(sent.end(), chunk.begin(), chunk.end());
      source->push(std::move(chunk));
      if (i % 8 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the reader waits
    }
    source->finish();
  });
  Reading r;
  r.in = tw::gtk::byte_stream_input_new(source);
  read_all(r);
  producer.join();
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(r.error, nullptr);
  EXPECT_EQ(r.got, sent);
  g_object_unref(r.in);
}

TEST(StreamInput, AReadCancelledWhileWaitingFailsAndDroppingTheStreamStopsTheProducer) {
  auto source = std::make_shared<ByteStream>();
  Reading r;
  r.in = tw::gtk::byte_stream_input_new(source);
  r.cancellable = g_cancellable_new();
  // Nothing comes until the read is cancelled; the producer's next push then completes it.
  std::thread producer([source, c = r.cancellable] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    g_cancellable_cancel(c);
    source->push({1, 2, 3});
  });
  read_all(r);
  producer.join();
  ASSERT_NE(r.error, nullptr);
  EXPECT_TRUE(g_error_matches(r.error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) << r.error->message;
  g_error_free(r.error);
  EXPECT_FALSE(source->cancelled());
  g_object_unref(r.in);
  EXPECT_TRUE(source->cancelled()) << "the engine let go of the stream: the producer stops";
  g_object_unref(r.cancellable);
}

}  // namespace
