// A program for the tests of set-up failures: it says that main ran, then opens the canvas
// at the size given on the command line and reports that the window is open.
#include "OpenGL_lib.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  std::printf("main ran\n");
  std::fflush(stdout);
  const int width = argc > 1 ? std::atoi(argv[1]) : 640;
  const int height = argc > 2 ? std::atoi(argv[2]) : 480;
  ovra::glout.open(width, height);
  std::printf("window open\n");
  return 0;
}
