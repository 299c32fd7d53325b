#include "shell/gtk/stream_input.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <new>

namespace tw::gtk {
namespace {

struct TwByteInput {
  GInputStream parent;
  std::shared_ptr<ByteStream>* source;
};
struct TwByteInputClass {
  GInputStreamClass parent;
};

G_DEFINE_TYPE(TwByteInput, tw_byte_input, G_TYPE_INPUT_STREAM)

ByteStream& source_of(GInputStream* s) { return **reinterpret_cast<TwByteInput*>(s)->source; }

// Blocking reads are never asked for by the engine; they wait here all the same.
gssize read_fn(GInputStream* s, void* buffer, gsize count, GCancellable* cancellable, GError** error) {
  GMutex mutex;
  GCond cond;
  g_mutex_init(&mutex);
  g_cond_init(&cond);
  bool woken = false;
  std::optional<std::size_t> n;
  for (;;) {
    if (g_cancellable_set_error_if_cancelled(cancellable, error)) break;
    woken = false;
    n = source_of(s).read(static_cast<std::uint8_t*>(buffer), count, [&] {
      g_mutex_lock(&mutex);
      woken = true;
      g_cond_signal(&cond);
      g_mutex_unlock(&mutex);
    });
    if (n) break;
    g_mutex_lock(&mutex);
    while (!woken) g_cond_wait(&cond, &mutex);
    g_mutex_unlock(&mutex);
  }
  g_cond_clear(&cond);
  g_mutex_clear(&mutex);
  return n ? static_cast<gssize>(*n) : -1;
}

void read_async(GInputStream* s, void* buffer, gsize count, int priority, GCancellable* cancellable,
                GAsyncReadyCallback callback, gpointer data) {
  GTask* task = g_task_new(s, cancellable, callback, data);
  g_task_set_priority(task, priority);
  // The wake-up comes on the producer's thread; the task hands its result to this context.
  auto* stream = static_cast<GInputStream*>(g_object_ref(s));
  auto n = source_of(s).read(static_cast<std::uint8_t*>(buffer), count, [stream, buffer, count, task] {
    auto again = source_of(stream).read(static_cast<std::uint8_t*>(buffer), count);
    g_task_return_int(task, static_cast<gssize>(again.value_or(0)));
    g_object_unref(task);
    g_object_unref(stream);
  });
  if (!n) return;
  g_task_return_int(task, static_cast<gssize>(*n));
  g_object_unref(task);
  g_object_unref(stream);
}

gssize read_finish(GInputStream*, GAsyncResult* result, GError** error) {
  return g_task_propagate_int(G_TASK(result), error);
}

gboolean close_fn(GInputStream* s, GCancellable*, GError**) {
  source_of(s).cancel();
  return TRUE;
}

void tw_byte_input_finalize(GObject* o) {
  auto* self = reinterpret_cast<TwByteInput*>(o);
  // Deflated, a part of a few megabytes of notes is well under one.
  const bool large = (*self->source)->pushed() >= (256u << 10);
  (*self->source)->cancel();
  delete self->source;
  G_OBJECT_CLASS(tw_byte_input_parent_class)->finalize(o);
#ifdef __GLIBC__
  // A part of the vault came through the heap's arenas, which keep its pages once freed.
  if (large) malloc_trim(0);
#else
  (void)large;
#endif
}

void tw_byte_input_class_init(TwByteInputClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = tw_byte_input_finalize;
  auto* in = G_INPUT_STREAM_CLASS(klass);
  in->read_fn = read_fn;
  in->read_async = read_async;
  in->read_finish = read_finish;
  in->close_fn = close_fn;
}

void tw_byte_input_init(TwByteInput* self) { self->source = nullptr; }

}  // namespace

GInputStream* byte_stream_input_new(std::shared_ptr<ByteStream> source) {
  auto* self = static_cast<TwByteInput*>(g_object_new(tw_byte_input_get_type(), nullptr));
  self->source = new std::shared_ptr<ByteStream>(std::move(source));
  return G_INPUT_STREAM(self);
}

}  // namespace tw::gtk
