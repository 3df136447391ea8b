/*
 * Sorts left presses into picks, double clicks and ordinary drags, and asks the canvas for the
 * mesh point under the pointer. apply_mouse has to see an event before the navigation does,
 * because its outcome says whether the navigation may have it. Each picked point is kept twice, as
 * drawn for the canvas's marks and in the file's units for the text, and the two lists grow and
 * empty together.
 */
#include "window/picking.h"

#include "messages/report.h"
#include "text/text_panel.h"

#include <SDL.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace ovra_view {

namespace {

// Under the name, info and frame-time layers, under the cheat sheet, which takes the top one.
constexpr int picking_layer = ovra::GLcanvas::overlay_layers - 2;
constexpr int text_size = 13;
constexpr int edge_gap = 6;
constexpr float mark_pixels = 7;
const char* const nothing_there = "nothing to pick under the pointer";

} // namespace

std::string point_line(const std::array<double, 3>& p) {
  char text[128];
  std::snprintf(text, sizeof text, "point %.7g %.7g %.7g", p[0], p[1], p[2]);
  return text;
}

std::string distance_line(const std::array<double, 3>& a, const std::array<double, 3>& b) {
  // Points (0, 0, 0) and (3, 4, 0) give "distance 5".
  const double d =
      std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
  char text[64];
  std::snprintf(text, sizeof text, "distance %.7g", d);
  return text;
}

Picking::Outcome Picking::apply_mouse(const ovra::event& ev, const Mesh& mesh, bool shift) {
  Outcome outcome;
  // The flag decides, not Shift, which may be let go before the button. Without it the navigation
  // would get a release with no press.
  if (ev.button == -ovra::btn_left && pick_press_held_) {
    pick_press_held_ = false;
    outcome.taken = true;
  } else if (ev.button == ovra::btn_left && shift) {
    // Set even when the pick finds nothing, since the press is kept from the navigation either
    // way.
    pick_press_held_ = true;
    last_press_x_ = -1000; // a pick is no half of a double click
    pick(ev, mesh);
    outcome = {true, true};
  } else if (ev.button == ovra::btn_left && double_clicks_ && second_press_of_double_click(ev)) {
    recentre(ev, mesh);
    outcome.changed = true; // the press still starts a drag, as any left press does
  }
  return outcome;
}

bool Picking::second_press_of_double_click(const ovra::event& ev) {
  const Clock::time_point now = Clock::now();
  // Compared before the last press is overwritten below. The -1000 that stands for no earlier
  // press fails this test: a press at x = 10 is 1010 pixels away.
  const bool near = std::abs(ev.pos_x - last_press_x_) <= double_click_pixels &&
                    std::abs(ev.pos_y - last_press_y_) <= double_click_pixels;
  const bool soon = now - last_press_at_ <= double_click_time;
  // A third press starts a new pair, so that a triple click re-centres once.
  last_press_x_ = near && soon ? -1000 : ev.pos_x;
  last_press_y_ = ev.pos_y;
  last_press_at_ = now;
  return near && soon;
}

void Picking::pick(const ovra::event& ev, const Mesh& mesh) {
  float p[3];
  if (!ovra::glout.pickPoint(ev.pos_x, ev.pos_y, p)) {
    std::cout << nothing_there << std::endl;
    // The message goes into a copy, so the next successful pick shows the points without it.
    std::vector<std::string> shown = lines_; // the points picked stay
    shown.push_back(nothing_there);
    show(shown);
    return;
  }
  if (in_file_.size() == 2) { // a third pick starts a new pair
    in_file_.clear();
    drawn_.clear();
  }
  drawn_.insert(drawn_.end(), p, p + 3);
  in_file_.push_back(mesh.placement.to_file(p));
  // Rebuilt from all the points held: one pick gives one line, a second gives two points and their
  // distance. Just the new lines are printed.
  lines_.clear();
  for (const std::array<double, 3>& q : in_file_)
    lines_.push_back(point_line(q));
  std::cout << lines_.back() << std::endl;
  if (in_file_.size() == 2) {
    lines_.push_back(distance_line(in_file_[0], in_file_[1]));
    std::cout << lines_.back() << std::endl;
  }
  show(lines_);
}

void Picking::recentre(const ovra::event& ev, const Mesh& mesh) {
  float p[3];
  if (!ovra::glout.pickPoint(ev.pos_x, ev.pos_y, p)) {
    std::cout << nothing_there << std::endl;
    return;
  }
  // The canvas takes the point as drawn; the file's units are for the printed line alone.
  ovra::glout.turningPoint(p[0], p[1], p[2]);
  const std::string at = point_line(mesh.placement.to_file(p));
  std::cout << "turning about " << at << std::endl;
}

void Picking::forget() {
  drawn_.clear();
  in_file_.clear();
  lines_.clear();
  pick_press_held_ = false;
  ovra::glout.turningPoint(0, 0, 0);
  show(lines_);
}

void Picking::show(const std::vector<std::string>& lines) const {
  // Marks are set before the panel, so they appear even when the text cannot be drawn. An empty
  // list removes them.
  ovra::glout.marks(drawn_, mark_pixels, 1.0f, 0.25f, 0.6f);
  if (lines.empty()) {
    ovra::glout.overlay(picking_layer, {}, 0, 0, 0, 0);
    return;
  }
  std::string why;
  const RgbaImage panel = text_panel(lines, text_size, why);
  if (panel.rgba.empty()) {
    note("the picked points cannot be shown: " + why);
    return;
  }
  int width = 0, height = 0;
  if (const SDL_Surface* screen = SDL_GetVideoSurface()) {
    width = screen->w;
    height = screen->h;
  }
  ovra::glout.overlay(picking_layer, panel.rgba, panel.width, panel.height, width - panel.width - edge_gap,
                      height - panel.height - edge_gap);
}

} // namespace ovra_view
