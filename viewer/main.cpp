// ovra-view: shows a mesh file in the canvas library's window, or renders it to a PNG.
#include "app.h"
#include "messages/process_end.h"
#include "reading/file_loader.h"
#include "scene/memory_need.h"

#include <cstdio>
#include <cstring>
#include <iostream>

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool leak_checked = true;
#else
constexpr bool leak_checked = false;
#endif

} // namespace

int main(int argc, char** argv) {
  // The viewer started again to read a file on its own behalf.
  if (argc > 1 && std::strcmp(argv[1], ovra_view::reader_flag) == 0)
    ovra_view::run_reader(argc, argv);
  const int status = ovra_view::main_with(std::vector<std::string>(argv, argv + argc));
  // Under an address-space limit, OpenGL's teardown at exit can wait for ever on a rasteriser
  // thread that could not start; and a run without a window waits for nobody to see its
  // teardown, which took 0.2 to 0.6 s of a 1e8-triangle PLY's 4.5 s to PNG. The run is complete
  // here (its PNG closed, its trace written, its messages out), so it ends without the exit
  // handlers, and its caller need not wait for its memory to be freed either. A build with
  // AddressSanitizer keeps the handlers for its leak check.
  if (ovra_view::address_space_limited() || (ovra_view::ran_without_window() && !leak_checked)) {
    std::cout.flush();
    std::fflush(nullptr);
    ovra_view::end_process_leaving_teardown(status);
  }
  return status;
}
