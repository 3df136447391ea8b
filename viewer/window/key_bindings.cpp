/*
 * Looks up keys and writes out the controls from a single constant table, which the functions here
 * walk from the top, so the order of its rows decides both which match wins and how the controls
 * are listed. The table itself says nothing of whether Ctrl is held: command_for_key takes that as
 * an argument, which a ModifierKeys fed with the key events can supply. Such a tracker holds the
 * only state here that changes.
 */
#include "window/key_bindings.h"

#include "command_line/options.h"

#include <SDL_keysym.h>

#include <algorithm>
#include <cstring>

namespace ovra_view {

namespace {

using W = WithCtrl;
using C = Command;

// A key may stand in several entries only if their Ctrl conditions exclude each other, since the
// first match hides later ones: SDLK_z is undo with Ctrl down and the frame times with Ctrl up.
// With W::either the key also works while Ctrl is held, so Ctrl+L still toggles the lighting. The
// live_only flag covers a whole row, so keys that need different answers need separate rows. The
// vector is filled during static initialisation, so another file's static initialiser must not
// count on it being ready.
const std::vector<Binding> binding_table = {
    {"left drag",
     "turn the object",
     "turn the object about its origin, half a degree per pixel; the side facing you follows the pointer",
     false,
     {}},
    {"middle drag",
     "roll the object about the line of sight",
     "roll the object about the line of sight; moving right turns it clockwise",
     false,
     {}},
    {"right drag",
     "slide the object",
     "slide the object parallel to the screen; its origin stays under the pointer",
     false,
     {}},
    {"left + right drag", "turn the scene about the eye", "", false, {}},
    {"wheel",
     "move nearer or farther",
     "move the object one unit nearer or farther; each notch one undo step",
     false,
     {}},
    {"Shift + left click",
     "pick a point: its coordinates; a second: the distance",
     "mark the surface point under the pointer and show and print `point X Y Z` in the file's units; a second "
     "pick also shows and prints `distance D` between the two; a third starts a new pair",
     false,
     {}},
    {"double click (left)",
     "turn about the point under the pointer",
     "left and middle drags turn the object about the surface point under the pointer from then on, in place of "
     "its origin (re-centre); the view does not move",
     false,
     {}},
    {"L", "lighting on or off", "", false, {{SDLK_l, W::either, C::toggle_lighting}}},
    {"W", "filled triangles or hidden-line view", "", false, {{SDLK_w, W::either, C::toggle_hidden_line}}},
    {"R", "back to the first view", "", false, {{SDLK_r, W::either, C::first_view}}},
    {"1, 3, 7",
     "front, right or top view (with Ctrl: back, left or bottom)",
     "front, right or top view (with Ctrl: back, left or bottom); each one undo step, and from a side where the "
     "mesh would not fit the window it is seen from farther away",
     false,
     {{SDLK_1, W::up, C::front_view},
      {SDLK_KP1, W::up, C::front_view},
      {SDLK_1, W::down, C::back_view},
      {SDLK_KP1, W::down, C::back_view},
      {SDLK_3, W::up, C::right_view},
      {SDLK_KP3, W::up, C::right_view},
      {SDLK_3, W::down, C::left_view},
      {SDLK_KP3, W::down, C::left_view},
      {SDLK_7, W::up, C::top_view},
      {SDLK_KP7, W::up, C::top_view},
      {SDLK_7, W::down, C::bottom_view},
      {SDLK_KP7, W::down, C::bottom_view}}},
    {"9",
     "three-quarter view from the front, right and top",
     "",
     false,
     {{SDLK_9, W::either, C::iso_view}, {SDLK_KP9, W::either, C::iso_view}}},
    {"+ / -",
     "larger or smaller points",
     "",
     false,
     {{SDLK_PLUS, W::either, C::larger_points},
      {SDLK_EQUALS, W::either, C::larger_points}, // the plus sign's key without Shift
      {SDLK_KP_PLUS, W::either, C::larger_points},
      {SDLK_MINUS, W::either, C::smaller_points},
      {SDLK_KP_MINUS, W::either, C::smaller_points}}},
    {"C",
     "print the view as options that start a later run there",
     "print the current view as options (`--camera=...`, after `--up` and `--turn` where they are not the "
     "defaults) that start a later run there",
     true,
     {{SDLK_c, W::either, C::print_camera}}},
    {"E", "edges over the filled surface on or off", "", false, {{SDLK_e, W::either, C::toggle_edges}}},
    {"A", "anti-aliasing on or off", "", false, {{SDLK_a, W::either, C::toggle_antialias}}},
    {"K",
     "flat or smooth shading",
     "flat or smooth shading: smooth from the file's normals, or from the faces' normals averaged at shared "
     "corners, keeping edges sharper than 60 degrees (a file without normals is read again for it)",
     false,
     {{SDLK_k, W::either, C::toggle_shading}}},
    {"T", "textures on or off", "", false, {{SDLK_t, W::either, C::toggle_textures}}},
    {"G",
     "ground grid on or off",
     "the ground grid under the model, across the up axis, its lines a round step of the file's units apart, "
     "on or off",
     false,
     {{SDLK_g, W::either, C::toggle_grid}}},
    {"X",
     "axes gizmo on or off",
     "the file's X, Y and Z axes (red, green, blue) in the bottom-right corner, turning with the view, on or off",
     false,
     {{SDLK_x, W::either, C::toggle_axes}}},
    {"P",
     "section plane on or off",
     "a section plane through the model's centre, facing the viewer, on or off: what lies beyond it is cut "
     "away, and turning the view shows the cut; it stays where it is in the model",
     false,
     {{SDLK_p, W::either, C::toggle_section}}},
    {"Shift + wheel",
     "move the section plane along its normal",
     "move the section plane along its normal, a fortieth of the model's size a notch, nearer or farther",
     false,
     {}},
    {"Page Down / Page Up",
     "next or previous file, also Right / Left (several files)",
     "the next or previous file, wrapping around, also Right / Left (several files)",
     false,
     {{SDLK_PAGEDOWN, W::either, C::next_file},
      {SDLK_RIGHT, W::either, C::next_file},
      {SDLK_PAGEUP, W::either, C::previous_file},
      {SDLK_LEFT, W::either, C::previous_file}}},
    {"Up",
     "read the file again, keeping the view",
     "read the file again, keeping the view (the mesh is framed afresh)",
     true,
     {{SDLK_UP, W::either, C::read_again}}},
    {"Ctrl+Z / Ctrl+Y",
     "undo / redo the last view change",
     "undo / redo the last view change: one step per drag (press to release), per wheel notch, per R",
     false,
     {{SDLK_z, W::down, C::undo}, {SDLK_y, W::down, C::redo}}},
    {"S",
     "save a screenshot as STEM-N.png in the current folder",
     "save a screenshot as `STEM-N.png` in the current folder (the next unused N) and print its path",
     true,
     {{SDLK_s, W::either, C::screenshot}}},
    {"H, F1 or ?",
     "this cheat sheet in the window on or off, also printed",
     "the cheat sheet of every key and mouse binding, drawn over the picture, on or off; each press also "
     "prints the controls on the standard output",
     true,
     {{SDLK_h, W::either, C::cheat_sheet},
      {SDLK_F1, W::either, C::cheat_sheet},
      {SDLK_QUESTION, W::either, C::cheat_sheet},
      {SDLK_SLASH, W::either, C::cheat_sheet}}}, // the question mark's key without Shift
    {"N", "the file's name and place over the picture on or off", "", false, {{SDLK_n, W::either, C::name_overlay}}},
    {"M",
     "counts and the box's size over the picture on or off",
     "the counts and the size of the mesh's box in the file's units over the picture, on or off",
     false,
     {{SDLK_m, W::either, C::info_overlay}}},
    {"Z",
     "the last frames' times over the picture on or off",
     "the time and rate of the last frames (whole mesh and stand-in) over the picture, on or off",
     false,
     {{SDLK_z, W::up, C::frame_time_overlay}}},
    {"Q or Escape",
     "quit",
     "quit, status 0; so does closing the window",
     false,
     {{SDLK_q, W::either, C::quit}, {SDLK_ESCAPE, W::either, C::quit}}},
};

// For a wish other than either, the inner comparison is true for down and false for up, and must
// equal the state of Ctrl: up with Ctrl released compares false with false, and so fits.
bool ctrl_fits(WithCtrl wanted, bool ctrl) { return wanted == WithCtrl::either || (wanted == WithCtrl::down) == ctrl; }

} // namespace

const std::vector<Binding>& bindings() { return binding_table; }

// Ctrl+Z stops at the undo row; Z alone fails the Ctrl test there and goes on to the frame time
// row further down. A key whose entries all fail the test, such as Y without Ctrl, ends as
// Command::none, just like a key that has no entry.
Command command_for_key(int key, bool ctrl) {
  for (const Binding& binding : bindings())
    for (const KeyPress& press : binding.keys)
      if (press.key == key && ctrl_fits(press.ctrl, ctrl))
        return press.command;
  return Command::none;
}

// Answers with the flag of the first row that holds the command, so a command listed in two rows
// would follow the upper one. Command::none is in no row and gives false.
bool live_only(Command command) {
  for (const Binding& binding : bindings())
    for (const KeyPress& press : binding.keys)
      if (press.command == command)
        return binding.live_only;
  return false;
}

// The sign carries press or release and the magnitude the key, so SDLK_LCTRL sets left_ and its
// negative clears it. The two sides are kept apart so that letting go of one Ctrl while the other
// is still held leaves down() true. Another key's event changes nothing and returns false, which
// leaves it to the caller.
bool ModifierKeys::follow(int keycode) {
  const int key = keycode > 0 ? keycode : -keycode;
  if (key != left_key_ && key != right_key_)
    return false;
  (key == left_key_ ? left_ : right_) = keycode > 0;
  return true;
}

// Each call makes a new tracker with both keys up, so one object has to be kept and fed every key
// event; asking a fresh one would forget a key already held.
ModifierKeys ctrl_keys() { return {SDLK_LCTRL, SDLK_RCTRL}; }
ModifierKeys shift_keys() { return {SDLK_LSHIFT, SDLK_RSHIFT}; }

std::string controls_text() {
  // The actions line up in one column, two spaces past the inputs but for the longest.
  constexpr std::size_t input_column = 18;
  std::string text = "Controls:\n";
  for (const Binding& binding : bindings()) {
    // Taking the larger width also keeps the unsigned subtraction below from wrapping round for
    // inputs longer than the column. "L" gets 17 + 2 spaces, which puts its action at column 22
    // counted from 0; "Page Down / Page Up" has 19 characters, so it gets just 2 spaces and its
    // action starts one column further right.
    const std::size_t width = std::max(input_column, std::strlen(binding.input));
    text += "  " + std::string(binding.input);
    text += std::string(width - std::strlen(binding.input) + 2, ' ') + binding.action + "\n";
  }
  return text;
}

// A row with empty details falls back to its action, as in "| L | lighting on or off |". The texts
// are copied without escaping, so a vertical bar in one of them would split its cell, and a line
// break would end the row early.
std::string controls_markdown() {
  std::string rows = "| Input | Action |\n|---|---|\n";
  for (const Binding& binding : bindings())
    rows += std::string("| ") + binding.input + " | " + (*binding.details != '\0' ? binding.details : binding.action) +
            " |\n";
  return rows;
}

} // namespace ovra_view
