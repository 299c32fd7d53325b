#pragma once
// The "deep-link" plugin and the single running instance.
//
// Links with the scheme `tidewright` reach the program as its first argument (the desktop
// entry registered here says so). One instance runs per user: a second start hands its links
// over a unix socket to the running one, which emits them to the page as the event
// "deep-link://new-url", and ends.

#include <string>
#include <vector>

#include "shell/bridge/plugin.h"

namespace tw::deep_link {

inline constexpr const char* kNewUrlEvent = "deep-link://new-url";

// Where the instance socket lives: the runtime folder (one socket per HOME). Empty when there
// is no private folder for it or the path is too long for a socket address.
std::string instance_socket_path();

// Becomes the running instance (listening at `socket_path`), or hands `args` to the instance
// already running there and returns false: the caller then ends. Any failure to set up the
// socket is ignored and the caller goes on as the running instance.
bool claim_instance(const std::string& socket_path, const std::vector<std::string>& args);

// Closes the socket claimed by claim_instance, so that a relaunch can claim it.
void release_instance();

// The arguments that are links with one of `schemes`.
std::vector<std::string> links_in(const std::vector<std::string>& args, const std::vector<std::string>& schemes);

// Writes the desktop entry that makes this executable the handler of the schemes; returns the
// entry's path, or empty when nothing was written.
std::string write_desktop_entry(const std::string& data_home, const std::string& executable,
                                const std::vector<std::string>& schemes);

struct Options {
  bool register_with_desktop = true;  // write the desktop entry and set it as the default handler
};

PluginPtr make_deep_link_plugin(Options options = {});

}  // namespace tw::deep_link
