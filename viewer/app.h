// The viewer's run from parsed options to an exit status: load the file, choose the mode,
// frame the mesh, then show it or render it.
#pragma once

#include "command_line/options.h"

namespace ovra_view {

int run_viewer(const Options& options);

// What `main` does with the arguments: help, version, a usage error, or a run.
int main_with(const std::vector<std::string>& arguments);

// Whether the last main_with ran without a live window (pictures, batches, replays): its
// pictures are closed and its messages out when it returns, and what its exit handlers would
// tear down (OpenGL's contexts and their threads, the mesh's memory) the kernel takes back.
bool ran_without_window();

} // namespace ovra_view
