// Runs scripts in JavaScriptCore, the web view's engine, without a window:
//   jsc-run FILE... ; print(...) writes a line to stdout, preciseTime() gives seconds.
#include <jsc/jsc.h>
#include <stdio.h>
#include <time.h>

static void print_cb(GPtrArray *args, gpointer data) {
  for (guint i = 0; i < args->len; i++) {
    char *s = jsc_value_to_string(g_ptr_array_index(args, i));
    fputs(s, stdout);
    fputc(i + 1 < args->len ? ' ' : '\n', stdout);
    g_free(s);
  }
  // The loop writes the newline after the last argument, so print() without arguments needs its
  // own.
  if (args->len == 0) fputc('\n', stdout);
  fflush(stdout);
}

static double precise_time_cb(gpointer data) {
  struct timespec ts;
  // The monotonic clock has an arbitrary start, so only the difference of two readings means
  // anything; 2 s and 500,000,000 ns read as 2.5.
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

int main(int argc, char **argv) {
  JSCContext *ctx = jsc_context_new();
  JSCValue *print = jsc_value_new_function_variadic(ctx, "print", G_CALLBACK(print_cb), NULL, NULL, G_TYPE_NONE);
  jsc_context_set_value(ctx, "print", print);
  JSCValue *pt = jsc_value_new_function(ctx, "preciseTime", G_CALLBACK(precise_time_cb), NULL, NULL, G_TYPE_DOUBLE, 0);
  jsc_context_set_value(ctx, "preciseTime", pt);
  // The files run in order in one context, so globals left by one are visible to the next. The
  // first unreadable file (exit code 2) or uncaught exception (exit code 1) ends the run.
  for (int i = 1; i < argc; i++) {
    gchar *src = NULL;
    gsize len = 0;
    if (!g_file_get_contents(argv[i], &src, &len, NULL)) {
      fprintf(stderr, "cannot read %s\n", argv[i]);
      return 2;
    }
    JSCValue *result = jsc_context_evaluate_with_source_uri(ctx, src, len, argv[i], 1);
    if (result) g_object_unref(result);
    g_free(src);
    // A throw is reported through the context and not through the result, so it is looked up after
    // each file.
    JSCException *ex = jsc_context_get_exception(ctx);
    if (ex) {
      char *report = jsc_exception_report(ex);
      fprintf(stderr, "%s\n", report);
      g_free(report);
      return 1;
    }
  }
  return 0;
}
