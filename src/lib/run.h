#pragma once

namespace tw {

// The whole start-up: checks, plugins, the context on its own thread, then the event loop.
// Returns when the application ends normally; exits with status 101 on a fatal failure.
void run();

// The name of the plugins, in registration order (for tests).
bool noop_setup();

}  // namespace tw
