// Knowing the memory a mesh needs before taking it: what the viewer, the canvas and the
// arrays handed between them will hold for a mesh of given counts in a given mode, what this
// process may still take (its address-space limit, its control group's memory limit, and the
// memory the kernel reports available), and the counts that a PLY or binary STL file's header
// gives before anything is read. A file that cannot fit is refused at once, in one line,
// instead of ending in an abort after a minute of reading.
#pragma once

#include "mesh.h"
#include "options.h"

#include <cstdint>
#include <string>

namespace ovra_view {

struct MeshCounts {
  std::uint64_t vertices = 0;
  std::uint64_t primitives = 0; // triangles, lines or points, as `primitive` says
  Primitive primitive = Primitive::triangles;
};

// The bytes the viewer's process will hold at its peak for such a mesh shown in `mode`
// (`automatic`: the mode the file opens in), with a small allowance for what the estimate
// leaves out.
std::uint64_t bytes_needed(const MeshCounts& counts, ViewMode mode);

// The bytes this process may still take: the least of the room under its address-space limit,
// the room under its control group's memory limits, and the kernel's MemAvailable.
std::uint64_t bytes_available();

// The least room under memory.max in this process's control group and every group above it, in
// the unified hierarchy of cgroup v2 (where the line "0::/path" of /proc/self/cgroup names the
// group, and /sys/fs/cgroup/path holds its files); the largest number there is when no group
// has a limit. The files are read under `root`, which is "/" but for a test's own copies.
std::uint64_t cgroup_room(const std::string& root = "/");

// "too large for memory (needs about N GB, M GB available)"
std::string too_large_reason(std::uint64_t needed, std::uint64_t available);

// A size for people: "420 MB" or "5.4 GB".
std::string readable_bytes(std::uint64_t bytes);

// The counts a PLY or binary STL file's header gives, read from its first bytes; false for
// other files and for headers that cannot be read. A PLY's faces count as one triangle each,
// so the need it gives is a lower bound.
bool counts_from_header(const std::string& path, MeshCounts& counts);

// Why a file named .stl cannot be one, from its size and first bytes alone, so that a huge
// file of anything else is refused before it is read: not ASCII (no "solid" at its start) and
// not binary (a size other than its triangle count needs). Empty when it can be.
std::string stl_refusal(const std::string& path);

} // namespace ovra_view
