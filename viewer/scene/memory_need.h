// Knowing the memory a mesh needs before taking it: what the viewer, the canvas and the
// arrays handed between them will hold for a mesh of given counts in a given mode, what this
// process may still take (its address-space limit, its control group's memory limit, and the
// memory the kernel reports available), and the counts that a PLY or binary STL file's header
// gives before anything is read. A file that cannot fit is refused at once, in one line,
// instead of ending in an abort after a minute of reading.
#pragma once

#include "command_line/options.h"
#include "scene/mesh.h"

#include <cstdint>
#include <string>

namespace ovra_view {

struct MeshCounts {
  std::uint64_t vertices = 0;
  std::uint64_t primitives = 0; // triangles, lines or points, as `primitive` says
  Primitive primitive = Primitive::triangles;
  bool normals = false; // the file gives a normal for each vertex
  // The textures' bytes as the reading process hands them over (coordinates, image numbers,
  // decoded images); held about three times at the peak: taken, copied into OpenGL with
  // their mipmaps, and the canvas's coordinates in each vertex.
  std::uint64_t texture_bytes = 0;
};

// The bytes the viewer's process will hold at its peak for such a mesh shown in `mode`
// (`automatic`: the mode the file opens in), with a small allowance for what the estimate
// leaves out.
std::uint64_t bytes_needed(const MeshCounts& counts, ViewMode mode);

// The bytes this process may still take for a mesh: the least of the room under its
// address-space limit, less what OpenGL is still to take of it (see below), the room under its
// control group's memory limits, and the kernel's MemAvailable.
std::uint64_t bytes_available();

// The least room under memory.max in this process's control group and every group above it, in
// the unified hierarchy of cgroup v2 (where the line "0::/path" of /proc/self/cgroup names the
// group, and /sys/fs/cgroup/path holds its files); the largest number there is when no group
// has a limit. The files are read under `root`, which is "/" but for a test's own copies.
std::uint64_t cgroup_room(const std::string& root = "/");

// OpenGL's share of the address space. Mesa's llvmpipe, which draws the canvas, maps its
// libraries (LLVM's among them) and buffers when the canvas opens, gives each rasteriser thread
// a stack and buffers of its own, and grows a code cache as it draws. Measured with Mesa 22 and
// LLVM 15 (about 220 MB on opening, 16 MB for the first frame's code and 16.4 MB a thread),
// with a margin. The figures hold with one malloc arena, which the viewer keeps under a limit:
// glibc would otherwise reserve 64 MB and more for each thread that allocates.
constexpr std::uint64_t opengl_opening_bytes = 230ull << 20;
constexpr std::uint64_t opengl_drawing_bytes = 24ull << 20;
constexpr std::uint64_t opengl_thread_bytes = 20ull << 20;

// The address space OpenGL takes with `threads` rasteriser threads, opening and drawing.
std::uint64_t opengl_bytes_needed(unsigned threads);

// The room under this process's address-space limit, or the most a uint64 holds without one.
std::uint64_t address_space_room();
bool address_space_limited();

// The rasteriser threads to give llvmpipe with `room` bytes of address space left: up to
// `most`, as long as they take no more than half of what OpenGL's own need leaves.
unsigned rasteriser_threads_for(std::uint64_t room, unsigned most);

// The rasteriser threads llvmpipe starts: LP_NUM_THREADS, or one a processor (at most 32).
unsigned rasteriser_threads();

// Tells bytes_available that the canvas is open: OpenGL's opening and threads are in the
// address space used from then on, and only its drawing part is still to come.
void opengl_opened();

// "not enough address space for OpenGL: needs about N MB, M MB available" when OpenGL cannot
// open in the room left, or empty.
std::string opengl_refusal();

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
