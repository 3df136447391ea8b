// Reads and writes that go on until every byte is done: a read or write may do part of the
// work, or be interrupted by a signal, and is asked again for the rest. At a place in a file
// (pread, pwrite) or where a stream stands (read, write).
#pragma once

#include <cstddef>
#include <sys/types.h>

namespace ovra_view {

// Reads `size` bytes at `offset` into `data`; false when the file ends first or cannot be read.
bool read_all_at(int fd, void* data, std::size_t size, off_t offset);

// Writes `size` bytes of `data` at `offset`; false when they cannot all be written.
bool write_all_at(int fd, const void* data, std::size_t size, off_t offset);

// Reads `size` bytes from the stream; false at its end or on an error.
bool read_all(int fd, void* data, std::size_t size);

// Writes `size` bytes to the stream; false when they cannot all be written.
bool write_all(int fd, const void* data, std::size_t size);

} // namespace ovra_view
