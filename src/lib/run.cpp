/*
 * Carries the program from its arguments to the event loop in a fixed order. Install check,
 * welcome and single-instance claim come first, since the check and the claim may end the process
 * before anything is built. The context is then made on a separate thread with a larger stack, and
 * a ContextJob on run's own stack carries the assets in and the result out.
 */
#include "src/lib/run.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "config/app_config.h"
#include "shell/app_builder.h"
#include "shell/bridge/launch.h"
#include "shell/plugins/deep_link/deep_link.h"
#include "shell/plugins/registry.h"
#include "src/lib/startup.h"

namespace tw {
namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

// result stays null when building fails, and that is how run learns of it.
struct ContextJob {
  AssetTable assets;
  std::unique_ptr<AppContext> result;
};

// An exception leaving a thread's start function would terminate the process, so both handlers
// print the reason and let the thread end normally.
void* create_context(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  pthread_setname_np(pthread_self(), "tw-gen-context");
  try {
    job->result = std::make_unique<AppContext>(build_context(job->assets));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "building the application context failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "building the application context failed\n");
  }
  return nullptr;
}

[[noreturn]] void fail(const char* message) {
  std::fputs(message, stderr);
  std::fputc('\n', stderr);
  std::exit(101);
}

}  // namespace

bool noop_setup() { return true; }

void run(int argc, char** argv) {
  launch::record(argc, argv);
  startup::check_install_location();
  startup::show_welcome_once();
  // One instance runs: a second start hands its deep links to the first and ends.
  if (!deep_link::claim_instance(deep_link::instance_socket_path(), launch::arguments())) std::exit(0);

  AppBuilder builder;
  plugins::register_all(builder);
  builder.setup(noop_setup);

  ContextJob job{embedded_asset_table(), nullptr};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  // pthread_create returns the error number itself instead of setting errno, hence strerror(err).
  if (int err = pthread_create(&thread, &attr, create_context, &job); err != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(err));
    std::exit(101);
  }
  pthread_attr_destroy(&attr);
  // The thread holds a pointer to the local job, so it must have ended before result is read or
  // run returns.
  pthread_join(thread, nullptr);
  if (!job.result) fail("failed to create the generated application context");

  if (auto error = std::move(builder).run(std::move(*job.result))) {
    std::fprintf(stderr, "error while running the application: %s\n", error->c_str());
    std::exit(101);
  }
}

}  // namespace tw
