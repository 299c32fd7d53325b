/*
 * Lets the page open native file pickers and message boxes. Each command takes the DialogUi from
 * the host, starts a dialog and returns Answer::later(); the dialog's callback resolves the reply
 * once the user is done. The commands depend on setup having stored the host, and report that
 * dialogs are unavailable until then. The script given to the page routes window.alert to the
 * message command.
 */
#include "shell/plugins/dialog/dialog_plugin.h"

#include "config/app_config.h"
#include "shell/bridge/scope.h"
#include "shell/common/errors.h"

namespace tw::plugins {
namespace {

std::string text_or(const Json& obj, const char* key, std::string fallback = {}) {
  // The order of the tests matters: [] on a const object needs the key to exist. A value of
  // another type gives the fallback, but an empty string that is present is kept.
  return obj.is_object() && obj.contains(key) && obj[key].is_string() ? obj[key].get<std::string>() : fallback;
}

// Only a JSON true counts; 1 and "true" read as false.
bool flag(const Json& obj, const char* key) {
  return obj.is_object() && obj.contains(key) && obj[key].is_boolean() && obj[key].get<bool>();
}

class DialogPlugin : public Plugin {
 public:
  DialogPlugin() {
    declare("open", RunsOn::Main, [this](Invocation& c) -> Result<Answer> {
      TW_ASSIGN_OR_RETURN(DialogUi * ui, dialogs());
      const Json options = options_of(c);
      TW_RETURN_IF_ERROR(scope::refuse_nul_in_path(text_or(options, "defaultPath")));
      const bool directory = flag(options, "directory");
      const bool multiple = flag(options, "multiple");
      ui->pick(directory, multiple, text_or(options, "title"), text_or(options, "defaultPath"),
               [reply = c.reply, directory, multiple](std::vector<std::string> paths) {
                 // An empty list means nothing was chosen and becomes null. For folders, access is
                 // granted before the reply, so the page can use the path as soon as it has it.
                 if (paths.empty()) return reply->resolve(nullptr);
                 // The page asks for no recursive grant: the folder and its direct entries only.
                 if (directory)
                   for (const auto& p : paths) scope::allow_picked_folder(p);
                 // The shape follows the request and not the number of picks: one file gives
                 // ["/a"] with multiple set and "/a" without.
                 if (multiple) return reply->resolve(paths);
                 reply->resolve(paths.front());
               });
      return Answer::later();
    });
    declare("save", RunsOn::Main, [this](Invocation& c) -> Result<Answer> {
      TW_ASSIGN_OR_RETURN(DialogUi * ui, dialogs());
      const Json options = options_of(c);
      TW_RETURN_IF_ERROR(scope::refuse_nul_in_path(text_or(options, "defaultPath")));
      ui->save(text_or(options, "title"), text_or(options, "defaultPath"), [reply = c.reply](std::string path) {
        if (path.empty()) return reply->resolve(nullptr);
        reply->resolve(path);
      });
      return Answer::later();
    });
    declare("message", RunsOn::Main, [this](Invocation& c) -> Result<Answer> {
      TW_ASSIGN_OR_RETURN(DialogUi * ui, dialogs());
      const Json& a = c.args;
      // These values sit directly in the arguments, not under "options" as for open and save.
      ui->message(text_or(a, "title", app_name_), text_or(a, "message"), text_or(a, "kind", "info"),
                  [reply = c.reply] { reply->resolve(nullptr); });
      return Answer::later();
    });
  }

  std::string name() const override { return "dialog"; }
  void setup(const AppContext& ctx, Host& host) override {
    host_ = &host;
    app_name_ = ctx.config.product_name;
  }
  std::string page_script() const override { return dialog_page_script(); }

 private:
  Result<DialogUi*> dialogs() const {
    // Looked up for each command and not kept, so a host without dialogs gives an error instead of
    // a null pointer.
    DialogUi* ui = host_ ? host_->dialogs() : nullptr;
    if (!ui) return errors::dialogs_unavailable();
    return ui;
  }
  static Json options_of(const Invocation& c) {
    // Missing options become an empty object, so text_or and flag fall back to their defaults.
    return c.args.contains("options") && c.args["options"].is_object() ? c.args["options"] : Json::object();
  }

  Host* host_ = nullptr;
  std::string app_name_ = "Tidewright";
};

}  // namespace

std::string dialog_page_script() {
  // text() converts its argument because the message command accepts only strings: alert(5) sends
  // "5", whereas a bare number would show an empty message.
  return R"js((function () {
  function post(cmd, args) {
    var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tidewright;
    if (!h) return Promise.reject(new Error("The native bridge is not available"));
    return h.postMessage({ cmd: cmd, args: args });
  }
  function text(args) {
    return args.length ? String(args[0]) : "";
  }
  // A native message, shown without holding up the page.
  window.alert = function () {
    post("plugin:dialog|message", { message: text(arguments) }).catch(function () {});
  };
  // Asynchronous: a promise of the answer instead of a boolean.
  window.confirm = function () {
    return post("plugin:dialog|confirm", { message: text(arguments) });
  };
})();)js";
}

PluginPtr make_dialog_plugin() { return std::make_unique<DialogPlugin>(); }

}  // namespace tw::plugins
