/*
 * Decides from the environment whether a desktop can show notifications, and sends them by
 * spawning notify-send without waiting for it. Each child's process id is kept in a list shared
 * between calls, and the next notice reaps those that have ended. Until then, an ended child stays
 * a zombie.
 */
#include "messages/desktop_notice.h"

#include "command_line/options.h"

#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace ovra_view {

namespace {

// The '=' test demands the whole name: looking up DISPLAY passes over an entry such as DISPLAYS=1.
// The result points into the environment's own string, not a copy.
const char* value_in(const char* const* env, const char* name) {
  const std::size_t length = std::strlen(name);
  for (; env != nullptr && *env != nullptr; ++env)
    if (std::strncmp(*env, name, length) == 0 && (*env)[length] == '=')
      return *env + length + 1;
  return nullptr;
}

// A variable set to nothing counts as unset.
bool set_in(const char* const* env, const char* name) {
  const char* value = value_in(env, name);
  return value != nullptr && *value != '\0';
}

// The body of a notification is read as simple markup by most notification servers.
std::string escaped_for_markup(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    if (c == '&')
      escaped += "&amp;";
    else if (c == '<')
      escaped += "&lt;";
    else if (c == '>')
      escaped += "&gt;";
    else
      escaped += c;
  }
  return escaped;
}

std::vector<pid_t> started; // notify-send processes not yet waited for

} // namespace

bool desktop_session(const char* const* env) {
  if (!set_in(env, "DISPLAY") && !set_in(env, "WAYLAND_DISPLAY"))
    return false;
  if (set_in(env, "DBUS_SESSION_BUS_ADDRESS"))
    return true;
  const char* runtime = value_in(env, "XDG_RUNTIME_DIR");
  // Without the bus address, the session counts only if the path exists and is a socket; a plain
  // file named bus does not pass.
  struct stat st {};
  return runtime != nullptr && *runtime != '\0' && stat((std::string(runtime) + "/bus").c_str(), &st) == 0 &&
         S_ISSOCK(st.st_mode);
}

bool notifies_desktop(bool shows_window, bool error_on_terminal, bool session) {
  return shows_window && !error_on_terminal && session;
}

void send_desktop_notice(const std::string& message) {
  // Those that have ended are waited for, so that none lingers as a zombie.
  for (auto it = started.begin(); it != started.end();)
    it = waitpid(*it, nullptr, WNOHANG) != 0 ? started.erase(it) : it + 1;
  std::string app = std::string("--app-name=") + program_name;
  std::string body = escaped_for_markup(message);
  // The "--" keeps a message starting with a dash from being taken as an option. The array borrows
  // the buffers of `app` and `body`, so both must stay alive and unchanged until the spawn.
  std::vector<char*> argv = {const_cast<char*>("notify-send"),
                             app.data(),
                             const_cast<char*>("--icon=dialog-error"),
                             const_cast<char*>("--"),
                             const_cast<char*>(program_name),
                             body.data(),
                             nullptr};
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0)
    return;
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t child = -1;
  // Only a successful spawn gives a process id worth keeping for the later wait.
  if (posix_spawnp(&child, "notify-send", &actions, nullptr, argv.data(), environ) == 0)
    started.push_back(child);
  posix_spawn_file_actions_destroy(&actions);
}

} // namespace ovra_view
