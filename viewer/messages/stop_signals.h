// Stopping when asked: SIGINT, SIGTERM and SIGHUP end every kind of run (a window, a PNG, a
// batch, a read under way) promptly, with the status a shell gives a program the signal ended
// (128 plus its number), once what is under way has been put in order: the reading process
// ended, a trace completed, no half-written file left. SDL installs handlers of its own that
// only queue a quit event, which nothing reads without a window; these take their place.
#pragma once

namespace ovra_view {

// Installs the handlers, once. A signal the run was started with ignored (nohup, a background
// job) stays ignored. A second signal while the first is put in order ends the run at once.
void catch_stop_signals();

// The signal that asked the run to stop, or 0.
int stop_signal();

// Readable from the first stop signal on, for select() and poll(); -1 before the handlers.
int stop_fd();

// The exit status of a run that the signal `signal` stopped.
inline int stopped_status(int signal) { return 128 + signal; }

} // namespace ovra_view
