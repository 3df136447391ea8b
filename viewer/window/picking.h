// Picking points of the mesh with the mouse: Shift + left click marks the point under the
// pointer and shows and prints its coordinates in the file's units; a second pick also the
// distance between the two; a third starts a new pair. A double click (left) makes the point
// under the pointer the one drags turn about from then on. The points are read from the depth
// of the whole mesh as the canvas draws it, never from the stand-in.
#pragma once

#include "OpenGL_lib.h"
#include "scene/mesh.h"

#include <array>
#include <chrono>
#include <string>
#include <vector>

namespace ovra_view {

class Picking {
public:
  // What a mouse event was to picking.
  struct Outcome {
    bool taken = false;   // a pick's press or release: the navigation must not see it
    bool changed = false; // the marks, the text or the turning point changed
  };

  // Picks on a left press with `shift` held, re-centres on a double click, with `mesh`'s
  // placement giving the file's units.
  Outcome apply_mouse(const ovra::event& ev, const Mesh& mesh, bool shift);
  // For another mesh, or the same one framed again: no marks, turning about its origin.
  void forget();
  // Whether two quick presses re-centre: only for people's input, since the events of a replay
  // follow each other faster than they came (on, until switched off).
  void take_double_clicks(bool on) { double_clicks_ = on; }

  // What the panel shows: the picked points and their distance, or that nothing was there.
  const std::vector<std::string>& lines() const { return lines_; }

  // Two left presses this close in time and place make a double click.
  static constexpr std::chrono::milliseconds double_click_time{400};
  static constexpr int double_click_pixels = 4;

private:
  void pick(const ovra::event& ev, const Mesh& mesh);
  void recentre(const ovra::event& ev, const Mesh& mesh);
  bool second_press_of_double_click(const ovra::event& ev);
  void show(const std::vector<std::string>& lines) const; // the marks and the panel of `lines`

  using Clock = std::chrono::steady_clock;
  bool pick_press_held_ = false;               // the left press was a pick: its release is picking's too
  bool double_clicks_ = true;                  // take_double_clicks
  std::vector<float> drawn_;                   // x, y, z per picked point, as the canvas draws the mesh
  std::vector<std::array<double, 3>> in_file_; // the same in the file's units
  std::vector<std::string> lines_;
  Clock::time_point last_press_at_{};
  int last_press_x_ = -1000, last_press_y_ = -1000;
};

// "point X Y Z" and "distance D", as picking prints them.
std::string point_line(const std::array<double, 3>& p);
std::string distance_line(const std::array<double, 3>& a, const std::array<double, 3>& b);

} // namespace ovra_view
