// ovra-view stopped as batch systems, terminals and logouts stop programs: SIGTERM, SIGINT and
// SIGHUP sent at a set moment into a read, a batch and a live session, and the display server
// killed under a live window. Each must end promptly with the status a shell expects, leave
// every PNG it wrote whole and nothing half-written, and take its reading process with it.
#include "windowed_program.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace testing_support;

namespace {

using Clock = std::chrono::steady_clock;

const std::string wuson = "/usr/share/assimp/models/PLY/Wuson.ply";

// A program as a job: started, sent a signal when the test says, waited for with a deadline.
class Job {
public:
  Job(const std::vector<std::string>& argv, const std::string& err_path) {
    pid_ = fork();
    if (pid_ == 0) {
      const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(err, STDERR_FILENO);
      exec_or_exit(argv);
    }
  }
  ~Job() {
    if (!ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  void signal(int signal) {
    kill(pid_, signal);
    mark_the_moment();
  }
  // What the job's promptness is measured from.
  void mark_the_moment() { signalled_at_ = Clock::now(); }
  // Waits up to `seconds` for the end; false when the job is still running then.
  bool wait(double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        ended_ = true;
        seconds_after_signal_ = std::chrono::duration<double>(Clock::now() - signalled_at_).count();
        exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  bool running() { return !ended_ && waitpid(pid_, nullptr, WNOHANG) == 0; }
  pid_t pid() const { return pid_; }
  int exit_status() const { return exit_status_; }
  double seconds_after_signal() const { return seconds_after_signal_; }

private:
  pid_t pid_ = -1;
  bool ended_ = false;
  int exit_status_ = -1;
  Clock::time_point signalled_at_ = Clock::now();
  double seconds_after_signal_ = 0;
};

// Past this, a run asked to stop is taken to hang. The times a stop takes are printed.
constexpr double deadline_seconds = 10;

using Scratch = ScratchFolder;

// Whether a reading process of the viewer for `path` still runs, anywhere on the machine.
bool reader_runs_for(const std::string& path) {
  DIR* proc = opendir("/proc");
  bool found = false;
  while (const dirent* e = proc && !found ? readdir(proc) : nullptr) {
    std::ifstream cmdline(std::string("/proc/") + e->d_name + "/cmdline");
    const std::string text((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    found = text.find("--read-mesh-for-the-viewer") != std::string::npos && text.find(path) != std::string::npos;
  }
  if (proc)
    closedir(proc);
  return found;
}

bool waits_for(const std::function<bool()>& condition, double seconds) {
  const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  while (!condition()) {
    if (Clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A live session is under way once the viewer waits for input in select(), which only its
// live loop calls (pselect6 where glibc makes select of it).
bool waits_for_input(pid_t pid) {
  std::ifstream syscall("/proc/" + std::to_string(pid) + "/syscall");
  std::string number;
  syscall >> number;
  return number == "23" || number == "270";
}

struct StopCase {
  std::string name;
  int signal;
};

void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

const std::vector<StopCase> stop_cases = {{"Sigterm", SIGTERM}, {"Sigint", SIGINT}, {"Sighup", SIGHUP}};

class Stopped : public testing::TestWithParam<StopCase> {
protected:
  // A file the format library never finishes reading: only its time budget of 10 s, or a stop,
  // ends its read.
  static std::string endless_file() { return OVRA_TEST_DATA "/hostile/endless-read.ply"; }

  void expect_stopped(Job& job, const std::string& err_path) {
    ASSERT_TRUE(job.wait(deadline_seconds)) << "still running " << deadline_seconds << " s after the signal";
    std::printf("ended %.3f s after the signal\n", job.seconds_after_signal());
    EXPECT_EQ(job.exit_status(), 128 + GetParam().signal) << read_text_file(err_path);
    EXPECT_EQ(read_text_file(err_path), "") << "a run stopped when asked says nothing";
  }
  // A read stopped ends long before its time budget would have ended it.
  void expect_read_stopped(Job& job, const std::string& err_path) {
    expect_stopped(job, err_path);
    EXPECT_LT(job.seconds_after_signal(), 5) << "the read went on";
  }

  Scratch scratch_;
};

// The reading process has started, so the signal comes during the read.
bool reading_started(const std::string& path) { return reader_runs_for(path); }

TEST_P(Stopped, ARenderingWhoseFileIsStillReadEndsWithItsReaderAndNoPicture) {
  const std::string err = scratch_ / "err.txt";
  Job job({"env", "-u", "DISPLAY", OVRA_VIEWER_PATH, "--output=" + (scratch_ / "out.png"), endless_file()}, err);
  ASSERT_TRUE(waits_for([&] { return reading_started(endless_file()); }, 10)) << read_text_file(err);
  job.signal(GetParam().signal);
  expect_read_stopped(job, err);
  EXPECT_EQ(all_names_in(scratch_.path()), std::vector<std::string>{"err.txt"});
  EXPECT_TRUE(waits_for([&] { return !reader_runs_for(endless_file()); }, 1)) << "the reading process outlived the run";
}

// Enough files that the batch outlasts the signal's way to it even on a busy machine with many
// cores, where 40 pictures were once all written before the signal was handled.
TEST_P(Stopped, ABatchEndsBetweenPicturesLeavingEveryWrittenOneWhole) {
  const std::string in = scratch_ / "in", out = scratch_ / "out", err = scratch_ / "err.txt";
  ASSERT_EQ(
      std::system(
          ("mkdir '" + in + "' && for i in $(seq 100 299); do cp " + wuson + " '" + in + "'/w$i.ply; done").c_str()),
      0);
  Job job({"env", "-u", "DISPLAY", OVRA_VIEWER_PATH, "--size=1024x1024", "--output=" + out + "/", in}, err);
  ASSERT_TRUE(waits_for([&] { return names_in(out).size() >= 2; }, 30)) << read_text_file(err);
  job.signal(GetParam().signal);
  expect_stopped(job, err);
  const std::vector<std::string> written = all_names_in(out);
  EXPECT_LT(written.size(), 200u) << "the batch went on after the signal";
  for (const std::string& name : written) {
    EXPECT_NE(name[0], '.') << name << ": a temporary outlived the run";
    EXPECT_FALSE(load_png(out + "/" + name).empty()) << name << " is not a whole PNG";
  }
}

// Whether a worker of a batch still runs, anywhere on the machine, for a batch into `folder`.
bool worker_runs_for(const std::string& folder) {
  DIR* proc = opendir("/proc");
  bool found = false;
  while (const dirent* e = proc && !found ? readdir(proc) : nullptr) {
    std::ifstream cmdline(std::string("/proc/") + e->d_name + "/cmdline");
    const std::string text((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    found = text.find("--render-batch-for-the-viewer") != std::string::npos && text.find(folder) != std::string::npos;
  }
  if (proc)
    closedir(proc);
  return found;
}

TEST_P(Stopped, ABatchInSeveralJobsEndsWithItsWorkersLeavingEveryWrittenPictureWhole) {
  const std::string in = scratch_ / "in", out = scratch_ / "out", err = scratch_ / "err.txt";
  ASSERT_EQ(
      std::system(
          ("mkdir '" + in + "' && for i in $(seq 100 399); do cp " + wuson + " '" + in + "'/w$i.ply; done").c_str()),
      0);
  Job job({"env", "-u", "DISPLAY", OVRA_VIEWER_PATH, "--jobs=3", "--size=1024x1024", "--output=" + out + "/", in},
          err);
  ASSERT_TRUE(waits_for([&] { return names_in(out).size() >= 4; }, 30)) << read_text_file(err);
  job.signal(GetParam().signal);
  expect_stopped(job, err);
  const std::vector<std::string> written = all_names_in(out);
  EXPECT_LT(written.size(), 300u) << "the batch went on after the signal";
  for (const std::string& name : written) {
    EXPECT_NE(name[0], '.') << name << ": a temporary outlived the run";
    EXPECT_FALSE(load_png(out + "/" + name).empty()) << name << " is not a whole PNG";
  }
  EXPECT_TRUE(waits_for([&] { return !worker_runs_for(out); }, 1)) << "a worker outlived the run";
}

TEST_P(Stopped, ALiveSessionWhoseFirstFileIsStillReadEndsWithItsReader) {
  const std::string err = scratch_ / "err.txt";
  Job job({OVRA_VIEWER_PATH, endless_file()}, err);
  ASSERT_TRUE(waits_for([&] { return reading_started(endless_file()); }, 10)) << read_text_file(err);
  job.signal(GetParam().signal);
  expect_read_stopped(job, err);
  EXPECT_TRUE(waits_for([&] { return !reader_runs_for(endless_file()); }, 1)) << "the reading process outlived the run";
}

INSTANTIATE_TEST_SUITE_P(BySignal, Stopped, testing::ValuesIn(stop_cases),
                         [](const testing::TestParamInfo<StopCase>& param) { return param.param.name; });

// A second display server of the test's own, which the test can take away.
class DisplayServer {
public:
  DisplayServer() {
    int ready[2];
    if (pipe(ready) != 0)
      return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      const int null = ::open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      exec_or_exit({"Xvfb", "-noreset", "-displayfd", std::to_string(ready[1]), "-screen", "0", "800x600x24",
                    "-nolisten", "tcp"});
    }
    close(ready[1]);
    char number[16] = {};
    const ssize_t n = read(ready[0], number, sizeof number - 1);
    close(ready[0]);
    if (n > 0)
      display_ = ":" + std::string(number, static_cast<std::size_t>(n)).substr(0, std::string(number).find('\n'));
  }
  ~DisplayServer() { stop(); }
  DisplayServer(const DisplayServer&) = delete;
  DisplayServer& operator=(const DisplayServer&) = delete;
  const std::string& display() const { return display_; }
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

private:
  pid_t pid_ = -1;
  std::string display_;
};

TEST(DisplayLost, ALiveSessionEndsWithOneLineAndStatusOneItsTraceComplete) {
  DisplayServer server;
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  Scratch scratch;
  const std::string err = scratch / "err.txt", trace = scratch / "session.trace";
  Job job({"env", "-u", "XAUTHORITY", "DISPLAY=" + server.display(), "SDL_VIDEODRIVER=x11", OVRA_VIEWER_PATH,
           "--record=" + trace, wuson},
          err);
  ASSERT_TRUE(waits_for([&] { return waits_for_input(job.pid()); }, 30)) << read_text_file(err);
  ASSERT_TRUE(job.running());
  server.stop();
  job.mark_the_moment();
  ASSERT_TRUE(job.wait(deadline_seconds)) << "still running " << deadline_seconds << " s after the display went";
  std::printf("ended %.3f s after the display went\n", job.seconds_after_signal());
  EXPECT_EQ(job.exit_status(), 1);
  EXPECT_EQ(read_text_file(err), "ovra-view: lost the connection to the display\n");
  const std::string recorded = read_text_file(trace);
  EXPECT_NE(recorded.rfind("\nend "), std::string::npos) << "the trace was not completed:\n" << recorded;
}

// SIGKILL cannot be caught: what a run leaves must be sound at every moment it can come.
TEST(Killed, ABatchKilledAtAnyMomentLeavesOnlyWholePictures) {
  Scratch scratch;
  const std::string in = scratch / "in";
  ASSERT_EQ(
      std::system(
          ("mkdir '" + in + "' && for i in $(seq 10 29); do cp " + wuson + " '" + in + "'/w$i.ply; done").c_str()),
      0);
  for (int kill_number = 0; kill_number < 10; ++kill_number) {
    const std::string out = scratch / ("out" + std::to_string(kill_number));
    Job job({"env", "-u", "DISPLAY", OVRA_VIEWER_PATH, "--size=2048x2048", "--output=" + out + "/", in},
            scratch / "err.txt");
    ASSERT_TRUE(waits_for([&] { return !names_in(out).empty(); }, 30)) << read_text_file(scratch / "err.txt");
    // Spread over a picture's drawing and writing.
    std::this_thread::sleep_for(std::chrono::milliseconds(23 * kill_number));
    job.signal(SIGKILL);
    ASSERT_TRUE(job.wait(deadline_seconds));
    for (const std::string& name : all_names_in(out)) {
      EXPECT_NE(name[0], '.') << name << ": a temporary outlived a kill " << 23 * kill_number << " ms in";
      if (name[0] != '.') {
        EXPECT_FALSE(load_png(out + "/" + name).empty()) << name << " is not a whole PNG";
      }
    }
  }
}

TEST(Killed, ARecordingSessionKilledLeavesNoTrace) {
  Scratch scratch;
  const std::string trace = scratch / "session.trace";
  Job job({OVRA_VIEWER_PATH, "--record=" + trace, wuson}, scratch / "err.txt");
  ASSERT_TRUE(waits_for([&] { return waits_for_input(job.pid()); }, 30)) << read_text_file(scratch / "err.txt");
  job.signal(SIGKILL);
  ASSERT_TRUE(job.wait(deadline_seconds));
  EXPECT_EQ(all_names_in(scratch.path()), std::vector<std::string>{"err.txt"}) << "nothing of the trace is left";
}

} // namespace
