// The viewer's controls in one table: each binding's input, what it does, and the keys that
// do it. The key dispatch of the window, the controls in --help and on the H key, and the
// controls table of README.md are all made from it, so that none of them can leave a key out.
#pragma once

#include <string>
#include <vector>

namespace ovra_view {

// What a key asks the window for.
enum class Command {
  none,
  toggle_lighting,
  toggle_hidden_line,
  first_view,
  front_view,
  back_view,
  right_view,
  left_view,
  top_view,
  bottom_view,
  iso_view,
  larger_points,
  smaller_points,
  print_camera,
  toggle_edges,
  toggle_antialias,
  toggle_shading,
  toggle_textures,
  next_file,
  previous_file,
  read_again,
  undo,
  redo,
  screenshot,
  cheat_sheet,
  name_overlay,
  info_overlay,
  frame_time_overlay,
  toggle_grid,
  toggle_axes,
  toggle_section,
  quit,
};

// Whether a key's binding holds with Ctrl down, with Ctrl up, or either way.
enum class WithCtrl { either, down, up };

struct KeyPress {
  int key; // SDL's key symbol
  WithCtrl ctrl;
  Command command;
};

struct Binding {
  const char* input;          // as --help and the manual page name it: "Ctrl+Z / Ctrl+Y"
  const char* action;         // what it does, in a few words
  const char* details;        // the same at more length, for README.md; empty: `action`
  bool live_only;             // does nothing in a replay: it only prints, saves or reads
  std::vector<KeyPress> keys; // empty for the mouse's gestures, which the canvas handles
};

// Every control of the window, in the order --help lists them.
const std::vector<Binding>& bindings();

// The command of a key pressed with Ctrl down or up, or Command::none.
Command command_for_key(int key, bool ctrl);

// Whether the command only prints, saves or reads, and so does nothing in a replay.
bool live_only(Command command);

// Whether a modifier (Ctrl, or Shift) is held, followed from the key events themselves: SDL's
// modifier state is that of the last events it pumped, not of the one being applied.
class ModifierKeys {
public:
  // The pair of keys, left and right: ctrl_keys() or shift_keys().
  ModifierKeys(int left_key, int right_key) : left_key_(left_key), right_key_(right_key) {}
  // Takes a key event's symbol (negative for a release). Returns whether it was one of the two.
  bool follow(int keycode);
  bool down() const { return left_ || right_; }

private:
  int left_key_, right_key_;
  bool left_ = false;
  bool right_ = false;
};
ModifierKeys ctrl_keys();
ModifierKeys shift_keys();

// The controls in README.md's form, heading included: "| Input | Action |" and a row for
// each binding, so that the README's block between its controls markers can be made afresh.
std::string controls_markdown();

} // namespace ovra_view
