/*
 * Both loops move the pointer, the remaining size and the offset on together after each partial
 * transfer, so the next call goes on where the last one stopped; the descriptor's own file
 * position is neither used nor moved.
 */
#include "reading/positioned_io.h"

#include <cerrno>
#include <unistd.h>

namespace ovra_view {

bool read_all_at(int fd, void* data, std::size_t size, off_t offset) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::pread(fd, p, size, offset);
    if (n < 0 && errno == EINTR)
      continue;
    // Zero means the end of the file here, so asking again would never finish.
    if (n <= 0)
      return false;
    p += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  return true;
}

bool write_all_at(int fd, const void* data, std::size_t size, off_t offset) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, p, size, offset);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    p += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  return true;
}

} // namespace ovra_view
