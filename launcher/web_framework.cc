/*
 * Wraps the framework module, imported once in the constructor. Each method looks up an attribute
 * of that module through the shared PythonRuntime and calls it, so the runtime must outlive this
 * object.
 */
#include "launcher/web_framework.h"

#include "common/text/utf8.h"

namespace launcher {

WebFramework::WebFramework(PythonRuntime& runtime)
    : runtime_(runtime), module_(runtime.import(FRAMEWORK_MODULE)) {}

void WebFramework::set_option(const std::string& key, PyRef value) {
  runtime_.call(runtime_.attr(module_, "set_option"), {runtime_.text(key), std::move(value)});
}

void WebFramework::set_logger_level(const std::string& level) {
  // The level goes to setLevel on the module's logger object, not to a module-level function.
  const PyRef logger = runtime_.attr(module_, "logger");
  runtime_.call(runtime_.attr(logger, "setLevel"), {runtime_.text(level)});
}

void WebFramework::run(const std::filesystem::path& script, const std::vector<std::string>& args) {
  // builtins.dict called with no arguments yields an empty dict, which run receives as its third
  // argument.
  PyRef no_overrides = runtime_.call(runtime_.attr(runtime_.import("builtins"), "dict"), {});
  runtime_.call(runtime_.attr(module_, "run"), {runtime_.text(damsul::path_to_utf8(script)),
                                                runtime_.list(args), std::move(no_overrides)});
}

}  // namespace launcher
