// Reads and writes at a place in a file that go on until every byte is done: a pread or pwrite
// may do part of the work, or be interrupted by a signal, and is asked again for the rest.
#pragma once

#include <cstddef>
#include <sys/types.h>

namespace ovra_view {

// Reads `size` bytes at `offset` into `data`; false when the file ends first or cannot be read.
bool read_all_at(int fd, void* data, std::size_t size, off_t offset);

// Writes `size` bytes of `data` at `offset`; false when they cannot all be written.
bool write_all_at(int fd, const void* data, std::size_t size, off_t offset);

} // namespace ovra_view
