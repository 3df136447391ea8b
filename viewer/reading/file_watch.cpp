/*
 * Turns the kernel's events for a whole folder into a yes or no about one name in it: the
 * constructor splits the path and sets the watch, and saved() drains the queue and compares names.
 */
#include "reading/file_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>

namespace ovra_view {

FileWatch::FileWatch(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  name_ = slash == std::string::npos ? path : path.substr(slash + 1);
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ >= 0 && inotify_add_watch(fd_, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

FileWatch::~FileWatch() {
  if (fd_ >= 0)
    ::close(fd_);
}

bool FileWatch::saved() {
  bool seen = false;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t n = fd_ >= 0 ? ::read(fd_, buffer, sizeof buffer) : -1;
    if (n <= 0)
      return seen;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      inotify_event event;
      std::memcpy(&event, buffer + at, sizeof event);
      const char* name = buffer + at + sizeof(inotify_event);
      // event.len counts the name's zero padding, so "a.ply" can arrive with a len of 16.
      // Requiring name_ to be shorter brings its terminating zero into the comparison, so "a.ply~"
      // does not match.
      if (event.len > 0 && at + static_cast<ssize_t>(sizeof event + event.len) <= n &&
          std::strncmp(name, name_.c_str(), event.len) == 0 && name_.size() < event.len)
        seen = true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
    }
  }
}

} // namespace ovra_view
