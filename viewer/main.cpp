// ovra-view: shows a mesh file in the canvas library's window, or renders it to a PNG.
#include "app.h"
#include "file_loader.h"

#include <cstring>

int main(int argc, char** argv) {
  // The viewer started again to read a file on its own behalf.
  if (argc > 1 && std::strcmp(argv[1], ovra_view::reader_flag) == 0)
    ovra_view::run_reader(argc, argv);
  return ovra_view::main_with(std::vector<std::string>(argv, argv + argc));
}
