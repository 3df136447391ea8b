// Loading a mesh file safely: the checks a person expects before anything is read (missing,
// a folder, unreadable, empty), then assimp in a child process under a memory and a time
// budget, so that a file claiming absurd counts, or a crash inside the format library, ends
// in a one-line reason instead of a dead or swapping viewer. The reading process is the
// viewer's own program started again; the arrays come back through an anonymous shared-memory
// file. PLY and STL files, the big scans, are read by the readers of our own in a thread of the
// viewer's (see reading_thread.h), under the same budgets; a file they leave to the format
// library goes on in a reading process.
#pragma once

#include "scene/memory_need.h"
#include "scene/mesh.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>

namespace ovra_view {

// Says why a mesh of these counts cannot be taken (too large for memory), or nothing.
using Admission = std::function<std::string(const MeshCounts&)>;

struct ReadBudget {
  std::uint64_t memory_bytes = 0; // growth of the reading process's memory allowed
  double seconds = 0;             // time allowed for reading
};

// 256 MiB plus 64 bytes per byte of the file, at most three quarters of the machine's memory;
// 10 seconds plus one per 4 MiB. Text formats expand most: a face line of a dozen bytes
// becomes a face, its three vertices and the viewer's own arrays.
ReadBudget read_budget(std::uint64_t file_size);

// What the reading process leaves at the start of the shared file; the arrays follow it: the
// vertices' floats, the colours' floats (none where every vertex is the default grey, or one per
// vertex float), the normals' floats (none, or one per vertex float) and the indices, 4 bytes
// each.
struct ResultHeader {
  std::uint32_t magic;
  std::uint32_t ok;
  std::uint32_t out_of_memory;
  std::uint32_t primitive;
  std::uint64_t vertex_floats;
  std::uint64_t color_floats;
  std::uint64_t index_count;
  std::uint64_t bad_faces;
  std::uint64_t normal_floats;
  std::uint32_t up_axis;     // the axis the file declares up, plus one (1 x, 2 y, 3 z); 0 for none
  std::uint32_t up_negative; // 1 when up is the axis's negative direction, else 0
  std::uint64_t alpha_floats; // opacities, one a vertex after the indices; 0 when all is opaque
  char error[480];
  std::uint64_t texture_bytes; // the textures packed after the opacities (see texture_images.h)
  // The file's metadata lines, each ended by a newline; what does not fit is left out.
  char metadata[metadata_lines * (metadata_line_length + 1) + 16];
};

constexpr std::uint32_t result_magic = 0x6f767231; // "ovr1"

struct LoadResult {
  bool ok = false;
  std::string reason; // why not, one line, without the file name
  Mesh mesh;
  std::size_t bad_faces = 0;   // faces left out because they name vertices the file lacks
  double seconds = 0;          // reading, from the checks to the arrays in this process
  std::string reader_messages; // what the reading process wrote to its error output, if anything
};

class ReadingThread;

// A reading process under way, from start_reading to finish_reading, so that the viewer can
// do other work (open its canvas) while the file is read. The time budget runs from the start;
// the memory budget holds throughout by the reading process's own address-space limit, and the
// watch on its resident memory runs while finish_reading waits.
struct PendingRead {
  std::string refusal; // why reading could not start: finish_reading gives it as the reason
  std::string path;
  pid_t child = -1;
  int shared = -1;
  int messages = -1;
  int done = -1;     // the socket to the reading process: readable once it has answered or ended
  int progress = -1; // what the reading process says of its progress (see finish_reading)
  std::chrono::steady_clock::time_point start;
  ReadBudget budget;
  std::uint64_t resident_limit = 0;
  Admission admit;
  std::string stopped; // why enforce_budget stopped the reading process, or empty
  // Whether the reading process, once it has read the file, is kept to read the next one that
  // start_reading is asked for (a batch's next file) instead of ending.
  bool keep_reader = false;
  // The read in the viewer's own thread, in place of the reading process, or none.
  std::shared_ptr<ReadingThread> thread;
};

// Whether a read is under way, in a thread or a reading process, or has ended and waits to be
// taken.
bool read_under_way(const PendingRead& pending);

// For select(): readable once the read under way has ended; -1 when none is under way.
int read_end_fd(const PendingRead& pending);

// Whether the read has ended, so that finish_reading returns at once. A file that the thread's
// readers leave to the format library goes on in a reading process from here.
bool read_has_ended(PendingRead& pending);

// Stops the read under way, never leaving it behind, and lets go of it.
void stop_reading(PendingRead& pending);

// Ends the reading process kept for the next file, if there is one.
void end_kept_reader();

// Stops the read once it is over its time budget, or its reading process's resident memory is
// over the memory budget, so that a read nobody waits on yet (one read ahead) cannot run on
// unbounded; finish_reading then gives the reason. Returns whether it stopped it.
bool enforce_budget(PendingRead& pending);

// Starts reading `path`, in the reading process kept from the last file if there is one, else
// in a new one. With `admit`, a file whose header gives its counts (PLY, binary STL)
// is put to it before anything is read, and every result before the viewer copies it.
PendingRead start_reading(const std::string& path, Admission admit = {});

// Takes the arrays out of the shared file the reading process wrote, checking every size and
// index against what the file holds, so that nothing a failing or hostile reading process left
// there is read out of bounds or handed on: any mismatch gives "the reader failed".
// With `admit`, the counts are put to it before anything is copied; an allocation that fails
// all the same gives "too large for memory". With `copied`, tells the share of the arrays
// copied so far, from 0 to 1, as it goes.
LoadResult take_result(int shared, const Admission& admit = {}, const std::function<void(double)>& copied = {});

// Whether a wait for a read shows its progress: only a read the user waits on does, never one
// that goes on behind a window that shows another file.
enum class ShowProgress { never, on_terminal };

// Waits for the reading process, within the budgets, and takes its result. Call once. With
// `show` on_terminal, a wait that lasts shows a progress bar on the standard error stream if
// that is a terminal, erased before this returns.
LoadResult finish_reading(PendingRead& pending, ShowProgress show = ShowProgress::never);

// Needs the program it runs in to start the reading process: load_mesh_file runs the program
// itself again with `reader_flag` first, and its main must then call run_reader at once.
LoadResult load_mesh_file(const std::string& path);

extern const char* const reader_flag;

// The running program's file, from /proc; empty when it cannot be read.
std::string running_program_path();

// The reading process's whole run: reads the file named in argv, then each file the viewer asks
// for, until the viewer closes its end; never returns.
[[noreturn]] void run_reader(int argc, char** argv);

} // namespace ovra_view
