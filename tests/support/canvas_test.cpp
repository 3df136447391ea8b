/*
 * Stands between the canvas and SDL's buffer swap to count and copy frames, and gives the tests
 * their tools for pictures, SDL events, child processes and X windows. A swap enters the wrapper,
 * which updates the file-level frame state and calls the observers around the real swap; the
 * accessors further down read that same state. Events are built as plain records and pushed onto
 * SDL's queue, from a helper thread when the test thread itself waits in a read. The X helpers
 * each open a display connection of their own and close it before returning, so they share no
 * connection with the canvas.
 */
#include "canvas_test.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Last: these bring in Xlib, whose macros (None among them) clash with names in gtest.
#include "window_capture.h"
#include <SDL_syswm.h>

namespace {

// Atomic, so a thread other than the one that swaps can read the count while the canvas is
// drawing.
std::atomic<int> swap_count{0};
bool capture_on = true;
testing_support::Image captured;
std::function<void()> frame_observer;
std::function<void()> after_swap_observer;

// The image takes its size from the current viewport, so the caller's thread needs the GL context
// current and a viewport that covers the frame.
testing_support::Image read_back_buffer() {
  GLint viewport[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_VIEWPORT, viewport);
  testing_support::Image image;
  image.width = viewport[2];
  image.height = viewport[3];
  std::vector<std::uint8_t> bottom_up(3 * static_cast<std::size_t>(image.width) * image.height);
  // With GL's default alignment of 4, rows are padded: at a width of 641 a row is 1923 bytes and
  // would be written as 1924, overrunning a buffer sized without padding.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // The buffer the frame was drawn into: the back buffer under classic SDL, a framebuffer
  // object's colour attachment under sdl12-compat, where naming GL_BACK is an invalid operation.
  GLint drawn_into = GL_BACK;
  glGetIntegerv(GL_DRAW_BUFFER, &drawn_into);
  glReadBuffer(static_cast<GLenum>(drawn_into));
  glReadPixels(0, 0, image.width, image.height, GL_RGB, GL_UNSIGNED_BYTE, bottom_up.data());
  image.rgb.resize(bottom_up.size());
  const std::size_t row = 3 * static_cast<std::size_t>(image.width);
  // GL delivers the bottom row first while Image keeps the top row first, so rows are copied in
  // reverse: at height 480, row 0 comes from row 479.
  for (int y = 0; y < image.height; ++y)
    std::memcpy(&image.rgb[y * row], &bottom_up[(image.height - 1 - y) * row], row);
  return image;
}

} // namespace

// The test executables link with --wrap=SDL_GL_SwapBuffers, so the canvas's swaps come here.
extern "C" void __real_SDL_GL_SwapBuffers();
// The order matters to observers: the count and the captured image already include this frame when
// frame_observer runs, although the real swap has not happened yet. With capturing off, the
// captured image stays that of an earlier frame.
extern "C" void __wrap_SDL_GL_SwapBuffers() {
  ++swap_count;
  if (capture_on)
    captured = read_back_buffer();
  if (frame_observer)
    frame_observer();
  __real_SDL_GL_SwapBuffers();
  if (after_swap_observer)
    after_swap_observer();
}

namespace testing_support {

// Later calls return at once whatever size they ask for, so the first caller in the process
// decides the size. The queue is drained after opening so that events caused by the new window do
// not reach the first test's reads.
void open_canvas(int width, int height) {
  static bool opened = false;
  if (opened)
    return;
  opened = true;
  ovra::glout.open(width, height);
  drain_sdl_queue();
}

Matrix modelview_matrix() {
  Matrix m{};
  glGetFloatv(GL_MODELVIEW_MATRIX, m.data());
  return m;
}

Matrix inverse_matrix() {
  Matrix m{};
  std::memcpy(m.data(), Access::InvProjMat(), sizeof(float) * 16);
  return m;
}

// Both bounds are inclusive and each channel is held to them separately, so with 100 and 150 the
// pixel (100, 120, 150) counts although its channels differ.
int Image::count_grey_between(int lo, int hi) const {
  int n = 0;
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3)
    if (rgb[i] >= lo && rgb[i] <= hi && rgb[i + 1] >= lo && rgb[i + 1] <= hi && rgb[i + 2] >= lo && rgb[i + 2] <= hi)
      ++n;
  return n;
}

int Image::count_not_black() const {
  int n = 0;
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3)
    if (rgb[i] | rgb[i + 1] | rgb[i + 2])
      ++n;
  return n;
}

// Packs each pixel into one integer, so (1, 2, 3) becomes 0x010203 and colours that differ in one
// channel stay distinct. Black is left out: an all-black picture has 0 levels.
int Image::distinct_levels() const {
  std::set<int> levels;
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3)
    if (rgb[i] | rgb[i + 1] | rgb[i + 2])
      levels.insert(rgb[i] << 16 | rgb[i + 1] << 8 | rgb[i + 2]);
  return static_cast<int>(levels.size());
}

Image::Box Image::bounding_box_not_black() const {
  // Starts inside out, so the first lit pixel sets all four sides through min and max. A single
  // lit pixel at (5, 7) gives 5, 7, 5, 7: the right and bottom sides are inclusive.
  Box box{width, height, -1, -1};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* p = at(x, y);
      if (!(p[0] | p[1] | p[2]))
        continue;
      box.x0 = std::min(box.x0, x);
      box.y0 = std::min(box.y0, y);
      box.x1 = std::max(box.x1, x);
      box.y1 = std::max(box.y1, y);
    }
  // x1 is still -1 when no pixel was lit; the inside-out box is then replaced by a default one.
  if (box.x1 < 0)
    return Box{};
  return box;
}

bool save_png(const Image& image, const std::string& path) {
  return window_capture::write_png({image.width, image.height, image.rgb}, path);
}

namespace {

Image read_png(FILE* file) {
  Image image;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back here, so a damaged file or one that is not a PNG ends as
  // an empty Image instead of ending the test program.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return Image{};
  }
  png_init_io(png, file);
  png_read_info(png, info);
  // Other colour types and depths are not converted: the image stays empty, which a caller sees
  // just as it sees a file that cannot be read.
  if (png_get_color_type(png, info) == PNG_COLOR_TYPE_RGB && png_get_bit_depth(png, info) == 8) {
    image.width = static_cast<int>(png_get_image_width(png, info));
    image.height = static_cast<int>(png_get_image_height(png, info));
    image.rgb.resize(3 * static_cast<std::size_t>(image.width) * image.height);
    for (int y = 0; y < image.height; ++y)
      png_read_row(png, &image.rgb[3 * static_cast<std::size_t>(y) * image.width], nullptr);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return image;
}

} // namespace

Image load_png(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr)
    return Image{};
  Image image = read_png(file);
  std::fclose(file);
  return image;
}

int frames_presented() { return swap_count.load(); }
const Image& last_frame() { return captured; }
void set_frame_capture(bool on) { capture_on = on; }
void set_frame_observer(std::function<void()> observer) { frame_observer = std::move(observer); }
void set_after_swap_observer(std::function<void()> observer) { after_swap_observer = std::move(observer); }

void save_last_frame_if_failed() {
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  // Outside a running test there is no name to save under, and without a captured frame there is
  // no picture to write.
  if (!info || !testing::Test::HasFailure() || captured.empty())
    return;
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  // Parameterized tests have slashes in their names, which would be taken for folders:
  // Models/Render.Draws/3 is saved as Models_Render.Draws_3.png.
  for (char& c : name)
    if (c == '/')
      c = '_';
  // The result is ignored because the folder usually exists after the first failure; if it could
  // not be made, saving fails and no message is printed.
  mkdir("test-frames", 0755);
  const std::string file = "test-frames/" + name + ".png";
  if (save_png(captured, file))
    std::fprintf(stderr, "saved the last frame as %s\n", file.c_str());
}

void drain_sdl_queue() {
  SDL_PumpEvents();
  SDL_Event ignored;
  while (SDL_PollEvent(&ignored)) {
  }
}

// ASSERT_EQ leaves just this function, so after a failed push the test is marked failed but its
// next statement still runs.
void push_sdl_event(SDL_Event event) { ASSERT_EQ(SDL_PushEvent(&event), 0) << SDL_GetError(); }

// The type is written both to the union's own member and to the key record, and the pressed state
// follows from it. Modifiers and the Unicode value stay zero.
SDL_Event key_event(Uint8 type, SDLKey sym) {
  SDL_Event e{};
  e.type = type;
  e.key.type = type;
  e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.sym = sym;
  return e;
}

SDL_Event button_event(Uint8 type, Uint8 button, Uint16 x, Uint16 y) {
  SDL_Event e{};
  e.type = type;
  e.button.type = type;
  e.button.button = button;
  e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
  e.button.x = x;
  e.button.y = y;
  return e;
}

// The state field stays zero, which in SDL means that no button is held during the motion.
SDL_Event motion_event(Uint16 x, Uint16 y, Sint16 xrel, Sint16 yrel) {
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.x = x;
  e.motion.y = y;
  e.motion.xrel = xrel;
  e.motion.yrel = yrel;
  return e;
}

SDL_Event quit_event() {
  SDL_Event e{};
  e.type = SDL_QUIT;
  return e;
}

namespace {

// Makes one read of at most 4096 bytes; the caller's poll loop comes back for the rest. End of
// file or a real error clears `open`, while an interrupted or not yet ready read leaves it set for
// another try.
void read_available(int fd, std::string& into, bool& open) {
  char buffer[4096];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  if (n > 0)
    into.append(buffer, static_cast<std::size_t>(n));
  else if (n == 0 || (errno != EINTR && errno != EAGAIN))
    open = false;
}

} // namespace

bool thread_sleeps(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The state letter follows the thread's name, which is in parentheses and may itself contain
  // one. Searching from the end copes with that: in "12 (a) b) S 1" the last ')' is followed by a
  // space and then S. A thread that has ended leaves the line empty, and the answer is false.
  const std::size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

WhenBlocked::WhenBlocked(std::function<void()> action, std::function<bool()> ready, std::chrono::milliseconds limit) {
  // Taken here because inside the lambda the same call would give the helper thread's own id.
  const pid_t caller = static_cast<pid_t>(syscall(SYS_gettid));
  thread_ = std::thread([this, caller, action = std::move(action), ready = std::move(ready), limit] {
    auto deadline = std::chrono::steady_clock::now() + limit;
    int asleep = 0; // checks in a row that found the caller asleep
    // Three checks in a row, 5 ms apart, are needed, so a brief sleep on a lock is unlikely to
    // pass for the blocking read. One check that finds the caller awake, or `ready` false, starts
    // the count again.
    while (asleep < 3 && !done_) {
      if (std::chrono::steady_clock::now() > deadline) {
        never_blocked_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      asleep = (!ready || ready()) && thread_sleeps(caller) ? asleep + 1 : 0;
    }
    // Runs in every case, even after the time limit or an early done(), so a test can rely on the
    // action having happened once the object is destroyed.
    action();
    // The limit starts afresh after the action, so with the default of 5 seconds the helper can
    // wait about 10 in all.
    deadline = std::chrono::steady_clock::now() + limit;
    while (!done_ && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!done_) {
      never_ended_ = true;
      SDL_Event quit{};
      quit.type = SDL_QUIT;
      SDL_PushEvent(&quit);
    }
  });
}

// Setting done_ first keeps the join from waiting out the limit. The two plain flags are read
// after the join, which makes the helper thread's writes to them visible here.
WhenBlocked::~WhenBlocked() {
  done_ = true;
  thread_.join();
  EXPECT_FALSE(never_blocked_) << "the reading thread never blocked: the action ran anyway";
  EXPECT_FALSE(never_ended_) << "the read did not end after the action: it was ended with a quit event";
}

void exec_or_exit(const std::vector<std::string>& argv) {
  // The pointers refer to argv's own strings, which outlive the call, and execvp finds the end of
  // the list by the null pointer.
  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  std::fprintf(stderr, "cannot run %s: %s\n", args[0], std::strerror(errno));
  // Unlike exit, this skips the exit handlers and stdio buffers inherited from the parent, whose
  // pending output would otherwise be written twice.
  _exit(127);
}

ProcessResult run_process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment,
                          int timeout_seconds) {
  ProcessResult result;
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0)
    return result;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    close(out_pipe[0]);
    close(err_pipe[0]);
    for (const auto& [name, value] : environment)
      setenv(name.c_str(), value.c_str(), 1);
    exec_or_exit(argv);
  }
  // The parent must give up its write ends, or the reads would not reach end of file when the
  // child exits.
  close(out_pipe[1]);
  close(err_pipe[1]);
  bool out_open = true, err_open = true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  while (out_open || err_open) {
    // Both pipes are watched together because a child that fills one while the parent waits on the
    // other would block for good.
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    const int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    if (left <= 0) {
      // A run that is out of time shows in the result as signal 9 with exit_status still -1; what
      // it printed until then is kept.
      kill(pid, SIGKILL);
      break;
    }
    if (poll(fds, 2, left) <= 0)
      continue;
    if (out_open && (fds[0].revents & (POLLIN | POLLHUP)))
      read_available(out_pipe[0], result.out, out_open);
    if (err_open && (fds[1].revents & (POLLIN | POLLHUP)))
      read_available(err_pipe[0], result.err, err_open);
  }
  close(out_pipe[0]);
  close(err_pipe[0]);
  int status = 0;
  rusage usage{};
  // wait4 rather than waitpid, since it also returns the resource usage of this child, from which
  // the peak memory comes.
  wait4(pid, &status, 0, &usage);
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.peak_kilobytes = usage.ru_maxrss;
  if (WIFEXITED(status))
    result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status))
    result.signal = WTERMSIG(status);
  return result;
}

CanvasWindows canvas_windows() {
  SDL_SysWMinfo info;
  // SDL requires the version to be filled in before the query, which otherwise refuses to answer.
  SDL_VERSION(&info.version);
  CanvasWindows windows;
  if (SDL_GetWMInfo(&info) > 0) {
    windows.window = info.info.x11.window;
    windows.wmwindow = info.info.x11.wmwindow;
  }
  return windows;
}

// The window's number goes to the helper program as decimal text; a nonzero exit fails the test
// without stopping it.
void send_close_request(unsigned long window) {
  const ProcessResult r = run_process({OVRA_CLOSE_TOOL_PATH, std::to_string(window)});
  EXPECT_EQ(r.exit_status, 0) << "the close request was not sent: " << r.err;
}

namespace {

// A window can vanish between listing it and asking about it (a program that has just ended);
// Xlib's default handler would end this process for that, so errors only fail the request.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

Display* open_display() {
  // The handler belongs to the whole process, not to one connection, so it stays in force after
  // the display is closed.
  XSetErrorHandler(ignore_x_errors);
  return XOpenDisplay(nullptr);
}

} // namespace

// Looks at the root window's direct children and keeps the mapped ones of exactly this size; 0 by
// 0 accepts any size. Without a reachable display the list is empty, the same as when nothing is
// shown.
std::vector<unsigned long> visible_top_level_windows(int width, int height) {
  std::vector<unsigned long> found;
  Display* display = open_display();
  if (display == nullptr)
    return found;
  Window root_return, parent_return, *children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root_return, &parent_return, &children, &count)) {
    const bool any_size = width == 0 && height == 0;
    for (unsigned int i = 0; i < count; ++i) {
      XWindowAttributes attributes;
      if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
          (any_size || (attributes.width == width && attributes.height == height)))
        found.push_back(children[i]);
    }
    XFree(children);
  }
  XCloseDisplay(display);
  return found;
}

Image grab_window(unsigned long window) {
  Image image;
  Display* display = open_display();
  if (display == nullptr)
    return image;
  window_capture::Rgb rgb = window_capture::grab(display, window);
  XCloseDisplay(display);
  image.width = rgb.width;
  image.height = rgb.height;
  image.rgb = std::move(rgb.pixels);
  return image;
}

std::string window_name(unsigned long window) {
  std::string name;
  Display* display = open_display();
  if (display == nullptr)
    return name;
  char* fetched = nullptr;
  if (XFetchName(display, window, &fetched) && fetched != nullptr) {
    name = fetched;
    XFree(fetched);
  }
  XCloseDisplay(display);
  return name;
}

void give_keyboard_to_pointer_window() {
  Display* display = open_display();
  if (display == nullptr)
    return;
  XSetInputFocus(display, PointerRoot, RevertToPointerRoot, CurrentTime);
  // Waits until the server has handled the request, so the new focus is in force when the caller
  // goes on to send keys.
  XSync(display, False);
  XCloseDisplay(display);
}

void park_pointer() {
  Display* display = open_display();
  if (display == nullptr)
    return;
  const Window root = DefaultRootWindow(display);
  // Moves to the last pixel of the screen, (639, 479) on a 640 by 480 one, because coordinates
  // start at 0.
  XWarpPointer(display, None, root, 0, 0, 0, 0, DisplayWidth(display, DefaultScreen(display)) - 1,
               DisplayHeight(display, DefaultScreen(display)) - 1);
  XSync(display, False);
  XCloseDisplay(display);
}

int xdotool(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const ProcessResult r = run_process(argv);
  if (r.exit_status != 0)
    ADD_FAILURE() << "xdotool failed (" << r.exit_status << "): " << r.err;
  return r.exit_status;
}

// Skips hidden names along with "." and "..", and sorts because readdir promises no order. A
// folder that cannot be opened gives an empty list.
std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (const dirent* e = readdir(d))
      if (e->d_name[0] != '.')
        names.emplace_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

ProcessResult run_watching_for_windows(const std::vector<std::string>& argv, int width, int height, int& windows_seen) {
  std::atomic<bool> done{false};
  windows_seen = 0;
  std::thread watcher([&] {
    while (!done) {
      // Adds up sightings, not windows: one window present during three looks counts 3, so zero
      // against nonzero is the meaningful distinction. Windows already on the screen before the
      // run count too.
      windows_seen += static_cast<int>(visible_top_level_windows(width, height).size());
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  const ProcessResult r = run_process(argv);
  done = true;
  // Must come before the return: the watcher writes to the caller's windows_seen and reads this
  // function's locals until it has ended.
  watcher.join();
  return r;
}

} // namespace testing_support
