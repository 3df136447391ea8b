// Chooses SDL's video driver before SDL starts. The canvas initialises SDL during static
// initialisation, before main, so this runs as a constructor of a higher priority than the
// ordinary static initialisers, reading the command line that glibc hands to constructors.
// A run that shows no window (a PNG, a replay, --help, --version, a usage error) takes the
// offscreen driver: no X server or Xvfb needed, no window ever mapped, DISPLAY set or not,
// and no Wayland probe printing its complaint. A run that shows a window on a machine with
// no display at all names the X11 driver, so that SDL's failure is its one line.
#include "file_loader.h"
#include "options.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

[[gnu::constructor(101)]] void choose_video_driver(int argc, char** argv, char**) {
  if (argc <= 0 || argv == nullptr)
    return;
  // The viewer's reading process needs no video at all.
  if (argc > 1 && std::string(argv[1]) == ovra_view::reader_flag) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    return;
  }
  const std::vector<std::string> arguments(argv, argv + argc);
  const ovra_view::CommandLine command = ovra_view::parse_command_line(arguments);
  const bool window = command.action == ovra_view::CommandLine::run && command.options.shows_window();
  if (!window)
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
  else if (!std::getenv("SDL_VIDEODRIVER") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
    setenv("SDL_VIDEODRIVER", "x11", 1);
}

} // namespace
