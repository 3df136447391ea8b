// A progress bar on the standard error stream for a read the user waits on, in the form people
// know from downloads: `Reading bunny.ply  [=========>          ]  45%`, drawn again in place
// with a carriage return and erased when the read ends, so that the terminal keeps nothing of
// it and the next line starts at its first column. It is drawn only on a terminal, only once
// the read has taken a moment (a small file never flickers one) and at most ten times a second.
#pragma once

#include <chrono>
#include <string>

namespace ovra_view {

// The bar's line for `fraction` (0 to 1) of the read of `name`, at most `columns` - 1 wide: the
// last column is left free, since a terminal that wraps there would break the redraw in place.
// The name is shortened when the line would not fit; a terminal too narrow for a bar gets only
// the percentage.
std::string progress_line(const std::string& name, double fraction, int columns);

// The width of the terminal on `fd`, or 80 when it cannot tell.
int terminal_columns(int fd);

class ProgressBar {
public:
  using Clock = std::chrono::steady_clock;

  // A bar for the read of `name` (shown by its last component), drawn on `fd` only if that is a
  // terminal, starting from now.
  explicit ProgressBar(const std::string& name, int fd = 2);
  ~ProgressBar() { erase(); }
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // How far the read has come, 0 to 1: drawn if due. The bar never goes back, whatever it is
  // told.
  void show(double fraction);
  // Blanks the line and returns to its start, if anything was drawn; call before any other
  // output.
  void erase();

private:
  int fd_;
  bool terminal_;
  std::string name_;
  Clock::time_point start_;
  Clock::time_point drawn_at_;
  double fraction_ = 0;
  std::string drawn_; // the line on the terminal now, empty when none
};

} // namespace ovra_view
