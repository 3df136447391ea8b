#include "messages/progress_bar.h"

#include "messages/report.h"
#include "output/whole_io.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

namespace ovra_view {

namespace {

// Long enough that a file read in a blink shows nothing, short enough that a wait is never
// left without a sign.
constexpr auto delay = std::chrono::milliseconds(400);
// Ten redraws a second look smooth and cost the terminal nothing.
constexpr auto redraw_interval = std::chrono::milliseconds(100);
// Beyond this a bar says no more, and a terminal that claims an absurd width costs nothing.
constexpr int widest = 512;
constexpr std::size_t narrowest_bar = 10;

// A terminal that went away loses the bar, which is only a courtesy.
void show_text(int fd, const std::string& text) { (void)write_all(fd, text.data(), text.size()); }

std::string last_component(const std::string& path) {
  std::string name = path;
  while (name.size() > 1 && name.back() == '/')
    name.pop_back();
  const std::size_t slash = name.rfind('/');
  return slash == std::string::npos || name.size() == 1 ? name : name.substr(slash + 1);
}

// The name cut to `room` characters, its start kept and the cut marked.
std::string shortened(const std::string& name, std::size_t room) {
  if (name.size() <= room)
    return name;
  return room <= 3 ? std::string(room, '.') : name.substr(0, room - 3) + "...";
}

// Spaces over what a line of `drawn` characters left beyond the first `from` columns. A terminal
// narrowed since then keeps no more of it than its width now, so no more is blanked: a space past
// the last column would wrap onto a new line and leave the old one behind. The last column, which
// the bar itself leaves free, is blanked only when the old line reached it; the wrap that a
// terminal holds pending there is undone by the carriage return that always follows.
std::string blanking(std::size_t drawn, std::size_t from, int columns) {
  const std::size_t shown = std::min(drawn, static_cast<std::size_t>(std::max(columns, 1)));
  return shown > from ? std::string(shown - from, ' ') : std::string();
}

} // namespace

std::string progress_line(const std::string& name, double fraction, int columns) {
  if (!(fraction >= 0)) // NaN too
    fraction = 0;
  fraction = std::min(fraction, 1.0);
  // 100% only when the read is whole: rounding up would claim the end early.
  const int percent = static_cast<int>(std::floor(fraction * 100));
  char tail[16];
  std::snprintf(tail, sizeof tail, "] %3d%%", percent);
  const std::size_t width = static_cast<std::size_t>(std::clamp(columns, 1, widest) - 1);
  const std::string head = "Reading ";
  const std::size_t fixed = head.size() + 3 + std::string(tail).size(); // "  [" before the bar
  if (width < fixed + narrowest_bar + 1) {
    const std::string alone = std::string(tail).substr(2);
    return alone.size() <= width ? alone : std::string();
  }
  const std::string shown = shortened(name, std::max<std::size_t>(1, width - fixed - narrowest_bar));
  const std::size_t bar = width - fixed - shown.size();
  const std::size_t filled = static_cast<std::size_t>(std::floor(fraction * static_cast<double>(bar)));
  std::string inner(bar, ' ');
  std::fill_n(inner.begin(), filled, '=');
  if (filled < bar && filled > 0)
    inner[filled - 1] = '>'; // the head of the bar, as long as it has not reached the end
  return head + shown + "  [" + inner + tail;
}

int terminal_columns(int fd) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0)
    return 80;
  return size.ws_col;
}

ProgressBar::ProgressBar(const std::string& name, int fd)
    : fd_(fd), terminal_(isatty(fd) == 1), name_(one_line(last_component(name))), start_(Clock::now()) {}

void ProgressBar::show(double fraction) {
  if (fraction > fraction_)
    fraction_ = std::min(fraction, 1.0);
  if (!terminal_)
    return;
  const Clock::time_point now = Clock::now();
  if (now - start_ < delay || (!drawn_.empty() && now - drawn_at_ < redraw_interval))
    return;
  const int columns = terminal_columns(fd_);
  const std::string line = progress_line(name_, fraction_, columns);
  if (line == drawn_)
    return;
  // The line is as wide as the last one unless the terminal's width changed: the spaces blank
  // what a narrower line would leave of it.
  show_text(fd_, "\r" + line + blanking(drawn_.size(), line.size(), columns));
  drawn_ = line;
  drawn_at_ = now;
}

void ProgressBar::erase() {
  if (drawn_.empty())
    return;
  // Spaces rather than an escape sequence: every terminal, dumb ones too, blanks with them.
  show_text(fd_, "\r" + blanking(drawn_.size(), 0, terminal_columns(fd_)) + "\r");
  drawn_.clear();
}

} // namespace ovra_view
