// Starts a windowed viewer again with huge pages for its memory, then chooses SDL's video
// driver, both before SDL starts. The canvas initialises SDL during static
// initialisation, before main, so this runs as a constructor of a higher priority than the
// ordinary static initialisers, reading the command line that glibc hands to constructors.
// Under an address-space limit it also sizes OpenGL to the room left (see fit_opengl_to_limit).
// A run that shows no window (a PNG, a replay, --help, --version, a usage error) takes the
// offscreen driver: no X server or Xvfb needed, no window ever mapped, DISPLAY set or not,
// and no Wayland probe printing its complaint. A run that shows a window on a machine with
// no display at all (none named, or the one named cannot be reached) ends here, with a line
// that says so and how to render to a picture instead: the canvas would end with SDL's own
// words ("Couldn't initialize SDL: x11 not available"), which tell a newcomer neither.
#include "command_line/options.h"
#include "messages/report.h"
#include "reading/file_loader.h"
#include "scene/memory_need.h"

#include <X11/Xlib.h>

#include <malloc.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A window's drags over a big mesh are drawn much faster when glibc's malloc asks for
// transparent huge pages for what it maps (the hugetlb tunable at 1): over a sphere of 1e8
// triangles, 58 frames a second against 32. glibc reads tunables only when a program starts,
// so a run that shows a window starts itself again once with the tunable added, unless
// GLIBC_TUNABLES names it already (set glibc.malloc.hugetlb=0 to run without). The reading
// process inherits the environment. A run without a window (a PNG, a batch, a replay) does
// not: one frame gains nothing from them, and in fresh processes run after another program
// they made it slower (a 1e6-triangle STL to PNG 0.68 s against 0.46 s). Starting again costs
// about 30 ms, which only a file of a megabyte or more wins back. Of several files, any one
// named on the command line decides (folders and lists are not looked into here, before main).
bool names_a_big_file(const ovra_view::Options& options) {
  constexpr off_t worth_it = 1 << 20;
  for (const std::string& operand : options.operands) {
    struct stat st {};
    if (stat(operand.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= worth_it)
      return true;
  }
  return false;
}

void restart_with_huge_pages(const ovra_view::CommandLine& command, char** argv) {
  if (command.action != ovra_view::CommandLine::run || !command.options.shows_window() ||
      !names_a_big_file(command.options))
    return;
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  const std::string given = tunables != nullptr ? tunables : "";
  if (given.find("glibc.malloc.hugetlb") != std::string::npos)
    return;
  const std::string self = ovra_view::running_program_path();
  if (self.empty())
    return;
  const std::string with = (given.empty() ? "" : given + ":") + "glibc.malloc.hugetlb=1";
  setenv("GLIBC_TUNABLES", with.c_str(), 1);
  execv(self.c_str(), argv);
  // Still here: run as started.
  if (tunables != nullptr)
    setenv("GLIBC_TUNABLES", given.c_str(), 1);
  else
    unsetenv("GLIBC_TUNABLES");
}

// Under an address-space limit, llvmpipe's rasteriser threads are what is left to weigh: each
// has its own stack and buffers, and Mesa does not check what it cannot get, so a limit too tight
// for the threads it starts ends in a crash inside it, or a teardown waiting for threads that
// never started. Mesa reads LP_NUM_THREADS when the canvas opens: it is set here to as many as
// the room allows (no more than asked or one a processor), before any thread is started. Each
// thread that allocates would also get a malloc arena of its own, reserving 64 MB and more: one
// arena for all keeps that out of the limit.
void fit_opengl_to_limit() {
  if (!ovra_view::address_space_limited())
    return;
  mallopt(M_ARENA_MAX, 1);
  const unsigned threads =
      ovra_view::rasteriser_threads_for(ovra_view::address_space_room(), ovra_view::rasteriser_threads());
  setenv("LP_NUM_THREADS", std::to_string(threads).c_str(), 1);
}

// Ends the run when a window is to open and there is no display for it. A driver given in
// SDL_VIDEODRIVER, and a Wayland display, are left to SDL.
void require_a_display() {
  if (std::getenv("SDL_VIDEODRIVER") != nullptr ||
      (std::getenv("WAYLAND_DISPLAY") != nullptr && *std::getenv("WAYLAND_DISPLAY") != '\0'))
    return;
  const char* name = std::getenv("DISPLAY");
  std::string why;
  if (name == nullptr || *name == '\0') {
    why = "DISPLAY is not set";
  } else if (Display* display = XOpenDisplay(name); display == nullptr) {
    why = std::string("cannot open display ") + name;
  } else {
    XCloseDisplay(display);
    return;
  }
  ovra_view::report("no display found (" + why +
                    "), so no window can open; to render a picture instead, give --output=PICTURE.png");
  std::exit(1);
}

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
  restart_with_huge_pages(command, argv);
  fit_opengl_to_limit();
  const bool window = command.action == ovra_view::CommandLine::run && command.options.shows_window();
  if (!window)
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
  else
    require_a_display();
}

} // namespace
