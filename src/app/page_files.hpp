// The page files the window shows: the "frontend" folder carried inside the
// program.
#pragma once

#include "app/shell/window_shell.hpp"
#include <string>

#include "engine/core/error.hpp"

namespace kivra::app {

// The files below "frontend", keyed by their path in it ("index.html",
// "js/app.js"); an error when the folder or its "index.html" is missing.
[[nodiscard]] Result<shell::PageFiles> FrontendFiles();

// The page's content-security policy (frontend/csp.txt), which the shell
// sends with every page file.
std::string PagePolicy();

}  // namespace kivra::app
