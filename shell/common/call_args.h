#pragma once
// Reading a command's argument object with a clear refusal instead of a JSON library error.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "shell/bridge/plugin.h"

namespace tw::call_args {

struct ArgError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] inline void bad(const Invocation& call, const std::string& what) {
  throw ArgError("Invalid arguments for " + call.command + ": " + what);
}

inline const std::string& string_arg(const Invocation& call, const char* name) {
  auto it = call.args.is_object() ? call.args.find(name) : call.args.end();
  if (it == call.args.end() || !it->is_string()) bad(call, std::string("\"") + name + "\" must be a string");
  return it->get_ref<const std::string&>();
}

// `args.options.<name>`; a missing or null options object, or a missing flag, reads as false.
inline bool option_flag(const Invocation& call, const char* name) {
  if (!call.args.is_object()) return false;
  auto opts = call.args.find("options");
  if (opts == call.args.end() || opts->is_null()) return false;
  if (!opts->is_object()) bad(call, "\"options\" must be an object");
  auto it = opts->find(name);
  if (it == opts->end() || it->is_null()) return false;
  if (!it->is_boolean()) bad(call, std::string("\"options.") + name + "\" must be true or false");
  return it->get<bool>();
}

// `args.options.<name>` as text; missing or null reads as no value.
inline std::optional<std::string> option_string(const Invocation& call, const char* name) {
  if (!call.args.is_object()) return std::nullopt;
  auto opts = call.args.find("options");
  if (opts == call.args.end() || opts->is_null()) return std::nullopt;
  if (!opts->is_object()) bad(call, "\"options\" must be an object");
  auto it = opts->find(name);
  if (it == opts->end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) bad(call, std::string("\"options.") + name + "\" must be a string");
  return it->get<std::string>();
}

inline std::uint64_t rid_arg(const Invocation& call) {
  auto it = call.args.is_object() ? call.args.find("rid") : call.args.end();
  if (it != call.args.end()) {
    // The page's numbers may arrive as doubles.
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return it->get<std::uint64_t>();
    if (it->is_number_float()) {
      double d = it->get<double>();
      if (d >= 0 && d < 9007199254740992.0 && d == static_cast<double>(static_cast<std::uint64_t>(d)))
        return static_cast<std::uint64_t>(d);
    }
  }
  bad(call, "\"rid\" must be a resource id");
}

}  // namespace tw::call_args
