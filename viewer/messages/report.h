// The viewer's messages on the standard error stream, each one line whatever it quotes:
// "ovra-view: MESSAGE", "ovra-view: FILE: REASON" and "ovra-view: FILE:LINE: REASON". A control
// character in a name or a reason (a newline in a file's name, an escape sequence in a hostile
// file's text) is shown escaped, as \n, \t or \x1b, so that a message never breaks into two
// lines nor drives the terminal.
#pragma once

#include <string>

namespace ovra_view {

// `text` with its control characters escaped.
std::string one_line(const std::string& text);

// Prints "ovra-view: MESSAGE" on the standard error stream, and shows MESSAGE as a desktop
// notification too once notify_on_desktop(true) was called (see desktop_notice.h).
void report(const std::string& message);
void notify_on_desktop(bool on);
void report_file(const std::string& file, const std::string& reason);
void report_file_line(const std::string& file, int line, const std::string& reason);

// The same lines for what --verbose tells (counts, times, the stand-in's sizes): on the
// standard error stream only, never as a desktop notification.
void note(const std::string& message);
void note_file(const std::string& file, const std::string& detail);

} // namespace ovra_view
