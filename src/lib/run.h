#pragma once

namespace tw {

// The whole start-up: checks, plugins, the context on its own thread, then the event loop.
// Returns when the application ends normally; exits with status 101 on a fatal failure.
// argv is read only for deep links (a second start hands them to the running instance).
void run(int argc = 0, char** argv = nullptr);

// The name of the plugins, in registration order (for tests).
bool noop_setup();

}  // namespace tw
