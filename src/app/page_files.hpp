// The page files the window shows: the "frontend" folder carried with the
// program.
#pragma once

#include "app/shell/window_shell.hpp"
#include "engine/core/error.hpp"

namespace kivra::app {

// The files below "frontend", keyed by their path in it ("index.html",
// "js/app.js"); an error when the folder or its "index.html" is missing.
[[nodiscard]] Result<shell::PageFiles> FrontendFiles();

}  // namespace kivra::app
