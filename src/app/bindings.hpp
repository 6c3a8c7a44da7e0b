// The operations the page calls, by name: each checks its arguments (a
// wrong count or type rejects the call before anything runs) and forwards
// to the App or its engine.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/shell/window_shell.hpp"

namespace kivra::app {

class App;

// Runs the page operation name with the JSON array args.
shell::CallResult CallBinding(App& app, const std::string& name, const nlohmann::json& args);

// The names of every bound operation, sorted.
std::vector<std::string> BindingNames();

// The export dialog's rule: a path whose file name has no extension gets
// ".cube"; any other path stays as it is.
std::string WithCubeExtension(std::string path);

}  // namespace kivra::app
