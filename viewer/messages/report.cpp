/*
 * Builds the viewer's messages and sends them to standard error through note(), which escapes the
 * whole text, file names included. The report functions end in report(), which also hands the
 * escaped message to the desktop once the shared flag is on.
 */
#include "messages/report.h"

#include "command_line/options.h"
#include "messages/desktop_notice.h"

#include <cstdio>

namespace ovra_view {

std::string one_line(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    // Where char is signed, bytes from 0x80 up would be negative and fail the 0x20 test; as
    // unsigned they pass, so UTF-8 names stay readable.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f) {
      escaped += c;
    } else if (c == '\n') {
      escaped += "\\n";
    } else if (c == '\r') {
      escaped += "\\r";
    } else if (c == '\t') {
      escaped += "\\t";
    } else {
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02x", byte);
      escaped += code;
    }
  }
  return escaped;
}

namespace {
bool notifying = false;
}

void notify_on_desktop(bool on) { notifying = on; }

void note(const std::string& message) { std::fprintf(stderr, "%s: %s\n", program_name, one_line(message).c_str()); }

void note_file(const std::string& file, const std::string& detail) { note(file + ": " + detail); }

void report(const std::string& message) {
  note(message);
  if (notifying)
    send_desktop_notice(one_line(message));
}

void report_file(const std::string& file, const std::string& reason) { report(file + ": " + reason); }

void report_file_line(const std::string& file, int line, const std::string& reason) {
  report(file + ":" + std::to_string(line) + ": " + reason);
}

} // namespace ovra_view
