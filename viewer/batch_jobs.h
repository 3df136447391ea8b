// A batch to PNG rendered on several cores: the viewer started again as worker processes, each
// with its own canvas and its own reading process, fed the files' numbers a few at a time. The
// first process names every PNG and prints every message in the files' order, so that the
// pictures, their names and the messages are those that one process gives.
#pragma once

#include "command_line/options.h"

#include <string>
#include <vector>

namespace ovra_view {

// The first argument of a worker: the viewer started again to render a batch's files.
extern const char* const batch_worker_flag;

// The cores this process may run on, at least 1.
int cores_available();

// Renders `paths` to `folder` in `jobs` workers, each started with the flag, the folder and
// `arguments` (the command line's, the program's name first). Returns the exit status, as
// render_files does.
int render_files_in_jobs(const Options& options, const std::vector<std::string>& arguments,
                         const std::vector<std::string>& paths, const std::string& folder, int jobs);

// A worker's whole run, once its options are read: renders the files whose numbers come on
// its requests, answering each, until the requests end. Returns the exit status.
int serve_batch(const Options& options, const std::string& folder);

} // namespace ovra_view
