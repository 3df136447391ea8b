// Ending a process whose work is done without making its caller wait for the kernel to free its
// memory. The kernel frees an address space page by page when the last process using it ends,
// and the process's parent hears of the end only after that: about 0.1 s for the 1.7 GB a
// 1e7-triangle picture holds, on one core. Linkers that write big files end this way too.
#pragma once

namespace ovra_view {

// Ends the process with `status`, as _exit does: no exit handlers, no destructors. A helper
// process that shares the address space holds it until this one has ended, so that the parent
// hears of the end at once and the memory is freed after it; the helper keeps no file open.
// Where no helper can start (a process limit, a sanitizer's or valgrind's build), it is _exit.
[[noreturn]] void end_process_leaving_teardown(int status);

} // namespace ovra_view
