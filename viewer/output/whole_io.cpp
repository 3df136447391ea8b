/*
 * One loop counts the bytes done, and each of the four functions gives it a lambda making the
 * system call for the rest.
 */
#include "output/whole_io.h"

#include <cerrno>
#include <unistd.h>

namespace ovra_view {

namespace {

// Calls `transfer(done, left)` for what is left of `size` bytes until it has all been done.
template <class Transfer> bool whole(std::size_t size, Transfer transfer) {
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = transfer(done, size - done);
    if (n < 0 && errno == EINTR)
      continue;
    // Zero from a read is the end of the data with bytes still owed; asking again could loop for
    // ever. errno is not set then.
    if (n <= 0)
      return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

} // namespace

bool read_all_at(int fd, void* data, std::size_t size, off_t offset) {
  char* p = static_cast<char*>(data);
  return whole(size, [&](std::size_t done, std::size_t left) {
    // If 100 bytes at offset 4096 come as 60 and then 40, the second call reads at 4156. The
    // descriptor's own position is neither used nor moved, so threads can share it, as copy_out
    // does.
    return ::pread(fd, p + done, left, offset + static_cast<off_t>(done));
  });
}

bool write_all_at(int fd, const void* data, std::size_t size, off_t offset) {
  const char* p = static_cast<const char*>(data);
  return whole(size, [&](std::size_t done, std::size_t left) {
    return ::pwrite(fd, p + done, left, offset + static_cast<off_t>(done));
  });
}

bool read_all(int fd, void* data, std::size_t size) {
  char* p = static_cast<char*>(data);
  return whole(size, [&](std::size_t done, std::size_t left) { return ::read(fd, p + done, left); });
}

bool write_all(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  // After a failure the bytes already written stay written, and their number is not told.
  return whole(size, [&](std::size_t done, std::size_t left) { return ::write(fd, p + done, left); });
}

} // namespace ovra_view
