// The viewer's run from parsed options to an exit status: load the file, choose the mode,
// frame the mesh, then show it or render it.
#pragma once

#include "command_line/options.h"

namespace ovra_view {

int run_viewer(const Options& options);

// What `main` does with the arguments: help, version, a usage error, or a run.
int main_with(const std::vector<std::string>& arguments);

} // namespace ovra_view
