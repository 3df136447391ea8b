// ovra-view: shows a mesh file in the canvas library's window, or renders it to a PNG.
#include "app.h"

int main(int argc, char** argv) { return ovra_view::main_with(std::vector<std::string>(argv, argv + argc)); }
