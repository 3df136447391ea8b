// Programs that the tests run as child processes, and what they printed and how they ended.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace testing_support {

struct ProcessResult {
  int exit_status = -1; // -1 when the process did not exit normally
  int signal = 0;
  std::string out;
  std::string err;
  double seconds = 0;      // from the start to the end, waiting included
  long peak_kilobytes = 0; // the largest resident memory of the process or of any it waited for
};

// In a forked child: runs argv[0] (searched for in PATH) with the arguments, or says why not on
// the error output and ends the child with status 127.
[[noreturn]] void exec_or_exit(const std::vector<std::string>& argv);

// Runs argv[0] with the given arguments and extra environment, collecting its output.
ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& environment = {}, int timeout_seconds = 60);

} // namespace testing_support
