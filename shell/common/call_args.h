#pragma once
// Reading a command's argument object with a clear refusal instead of a JSON library error.
// Each reader answers the value or the refusal "Invalid arguments for <command>: <what>".

#include <cstdint>
#include <optional>
#include <string>

#include "shell/bridge/plugin.h"
#include "shell/common/errors.h"

namespace tw::call_args {

inline Error bad(const Invocation& call, const std::string& what) { return errors::invalid_argument(call.command, what); }

inline Result<std::string> string_arg(const Invocation& call, const char* name) {
  auto it = call.args.is_object() ? call.args.find(name) : call.args.end();
  if (it == call.args.end() || !it->is_string()) return bad(call, std::string("\"") + name + "\" must be a string");
  return it->get<std::string>();
}

// `args.options`, or null when there is none; refused when it is not an object.
inline Result<const Json*> options(const Invocation& call) {
  if (!call.args.is_object()) return static_cast<const Json*>(nullptr);
  auto opts = call.args.find("options");
  if (opts == call.args.end() || opts->is_null()) return static_cast<const Json*>(nullptr);
  if (!opts->is_object()) return bad(call, "\"options\" must be an object");
  return &*opts;
}

// `args.options.<name>`; a missing or null options object, or a missing flag, reads as false.
inline Result<bool> option_flag(const Invocation& call, const char* name) {
  TW_ASSIGN_OR_RETURN(const Json* opts, options(call));
  if (!opts) return false;
  auto it = opts->find(name);
  if (it == opts->end() || it->is_null()) return false;
  if (!it->is_boolean()) return bad(call, std::string("\"options.") + name + "\" must be true or false");
  return it->get<bool>();
}

// `args.options.<name>` as text; missing or null reads as no value.
inline Result<std::optional<std::string>> option_string(const Invocation& call, const char* name) {
  using Text = std::optional<std::string>;
  TW_ASSIGN_OR_RETURN(const Json* opts, options(call));
  if (!opts) return Text();
  auto it = opts->find(name);
  if (it == opts->end() || it->is_null()) return Text();
  if (!it->is_string()) return bad(call, std::string("\"options.") + name + "\" must be a string");
  return Text(it->get<std::string>());
}

inline Result<std::uint64_t> rid_arg(const Invocation& call) {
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
  return bad(call, "\"rid\" must be a resource id");
}

}  // namespace tw::call_args
