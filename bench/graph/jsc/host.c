// Runs one script in JavaScriptCore, the engine of the app's web view, without a window: the
// script gets print(text) and now() (milliseconds of this thread's CPU time, or of the clock with
// WALL=1 in the environment: a shared machine moves the clock far more than the CPU time).
#include <jsc/jsc.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(getenv("WALL") ? CLOCK_MONOTONIC : CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static void print_text(const char *text) {
  printf("%s\n", text);
  fflush(stdout);
}

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s script.js\n", argv[0]);
    return 2;
  }
  gchar *source;
  gsize length;
  if (!g_file_get_contents(argv[1], &source, &length, NULL)) {
    fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  JSCContext *context = jsc_context_new();
  jsc_context_set_value(context, "print",
                        jsc_value_new_function(context, "print", G_CALLBACK(print_text), NULL, NULL, G_TYPE_NONE, 1, G_TYPE_STRING));
  jsc_context_set_value(context, "now", jsc_value_new_function(context, "now", G_CALLBACK(now_ms), NULL, NULL, G_TYPE_DOUBLE, 0));
  JSCValue *result = jsc_context_evaluate_with_source_uri(context, source, length, argv[1], 1);
  g_clear_object(&result);
  JSCException *exception = jsc_context_get_exception(context);
  if (exception) {
    fprintf(stderr, "%s\n", jsc_exception_report(exception));
    return 1;
  }
  return 0;
}
