// ovra-view stopped as batch systems, terminals and logouts stop programs: SIGTERM, SIGINT and
// SIGHUP sent at a set moment into a read, a batch and a live session, and the display server
// killed under a live window. Each must end promptly with the status a shell expects, leave
// every PNG it wrote whole and nothing half-written, and take its reading process with it.
#include "windowed_program.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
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

// The promise is half a second; the sanitizers and a loaded machine get room, a hang does not.
constexpr double prompt_seconds = 0.5;
#ifdef OVRA_SANITIZED
constexpr double deadline_seconds = 5;
#else
constexpr double deadline_seconds = 2;
#endif

class Scratch {
public:
  Scratch() {
    char name[] = "/tmp/ovra-signals.XXXXXX";
    path_ = mkdtemp(name);
  }
  ~Scratch() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

private:
  std::string path_;
};

// Every entry of a folder, hidden ones included.
std::vector<std::string> all_names_in(const std::string& folder) {
  std::vector<std::string> names;
  DIR* d = opendir(folder.c_str());
  while (const dirent* e = d ? readdir(d) : nullptr)
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
      names.push_back(e->d_name);
  if (d)
    closedir(d);
  return names;
}

// A wavy height field of about 2 x n x n triangles as OBJ text: big enough that its read is
// still under way a few tenths of a second in.
void write_big_obj(const std::string& path, int n) {
  std::ofstream out(path);
  char line[96];
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      std::snprintf(line, sizeof line, "v %.5f %.5f %.5f\n", i / double(n), j / double(n),
                    0.05 * std::sin(i * 0.1) * std::cos(j * 0.1));
      out << line;
    }
  for (int i = 0; i + 1 < n; ++i)
    for (int j = 0; j + 1 < n; ++j) {
      const int a = i * n + j + 1;
      out << "f " << a << ' ' << a + 1 << ' ' << a + n << "\nf " << a + 1 << ' ' << a + n + 1 << ' ' << a + n << '\n';
    }
}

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

struct StopCase {
  std::string name;
  int signal;
};

void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

const std::vector<StopCase> stop_cases = {{"Sigterm", SIGTERM}, {"Sigint", SIGINT}, {"Sighup", SIGHUP}};

class Stopped : public testing::TestWithParam<StopCase> {
protected:
  static void SetUpTestSuite() {
    big_ = new Scratch;
    write_big_obj(*big_ / "big.obj", 900);
  }
  static void TearDownTestSuite() {
    delete big_;
    big_ = nullptr;
  }
  static std::string big_file() { return *big_ / "big.obj"; }

  void expect_stopped_promptly(Job& job, const std::string& err_path) {
    ASSERT_TRUE(job.wait(deadline_seconds)) << "still running " << deadline_seconds << " s after the signal";
    EXPECT_EQ(job.exit_status(), 128 + GetParam().signal) << read_text_file(err_path);
    EXPECT_LT(job.seconds_after_signal(), prompt_seconds);
    EXPECT_EQ(read_text_file(err_path), "") << "a run stopped when asked says nothing";
  }

  static Scratch* big_;
  Scratch scratch_;
};

Scratch* Stopped::big_ = nullptr;

// The reading process has started, so the signal comes during the read.
bool reading_started(const std::string& path) { return reader_runs_for(path); }

TEST_P(Stopped, ARenderingWhoseFileIsStillReadEndsWithItsReaderAndNoPicture) {
  const std::string err = scratch_ / "err.txt";
  Job job({"env", "-u", "DISPLAY", OVRA_VIEWER_PATH, "--output=" + (scratch_ / "out.png"), big_file()}, err);
  ASSERT_TRUE(waits_for([&] { return reading_started(big_file()); }, 10)) << read_text_file(err);
  job.signal(GetParam().signal);
  expect_stopped_promptly(job, err);
  EXPECT_EQ(all_names_in(scratch_.path()), std::vector<std::string>{"err.txt"});
  EXPECT_TRUE(waits_for([&] { return !reader_runs_for(big_file()); }, 1)) << "the reading process outlived the run";
}

TEST_P(Stopped, ABatchEndsBetweenPicturesLeavingEveryWrittenOneWhole) {
  const std::string in = scratch_ / "in", out = scratch_ / "out", err = scratch_ / "err.txt";
  ASSERT_EQ(
      std::system(
          ("mkdir '" + in + "' && for i in $(seq 10 49); do cp " + wuson + " '" + in + "'/w$i.ply; done").c_str()),
      0);
  Job job({"env", "-u", "DISPLAY", OVRA_VIEWER_PATH, "--size=1024x1024", "--output=" + out + "/", in}, err);
  ASSERT_TRUE(waits_for([&] { return names_in(out).size() >= 2; }, 30)) << read_text_file(err);
  job.signal(GetParam().signal);
  expect_stopped_promptly(job, err);
  const std::vector<std::string> written = all_names_in(out);
  EXPECT_LT(written.size(), 40u) << "the batch went on after the signal";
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
          ("mkdir '" + in + "' && for i in $(seq 10 99); do cp " + wuson + " '" + in + "'/w$i.ply; done").c_str()),
      0);
  Job job({"env", "-u", "DISPLAY", OVRA_VIEWER_PATH, "--jobs=3", "--size=1024x1024", "--output=" + out + "/", in},
          err);
  ASSERT_TRUE(waits_for([&] { return names_in(out).size() >= 4; }, 30)) << read_text_file(err);
  job.signal(GetParam().signal);
  expect_stopped_promptly(job, err);
  const std::vector<std::string> written = all_names_in(out);
  EXPECT_LT(written.size(), 90u) << "the batch went on after the signal";
  for (const std::string& name : written) {
    EXPECT_NE(name[0], '.') << name << ": a temporary outlived the run";
    EXPECT_FALSE(load_png(out + "/" + name).empty()) << name << " is not a whole PNG";
  }
  EXPECT_TRUE(waits_for([&] { return !worker_runs_for(out); }, 1)) << "a worker outlived the run";
}

TEST_P(Stopped, ALiveSessionWhoseFirstFileIsStillReadEndsWithItsReader) {
  const std::string err = scratch_ / "err.txt";
  Job job({OVRA_VIEWER_PATH, big_file()}, err);
  ASSERT_TRUE(waits_for([&] { return reading_started(big_file()); }, 10)) << read_text_file(err);
  job.signal(GetParam().signal);
  expect_stopped_promptly(job, err);
  EXPECT_TRUE(waits_for([&] { return !reader_runs_for(big_file()); }, 1)) << "the reading process outlived the run";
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
  // The session is under way once the viewer waits for input in select(), which only its live
  // loop calls (pselect6 where glibc makes select of it).
  auto waits_for_input = [&] {
    std::ifstream syscall("/proc/" + std::to_string(job.pid()) + "/syscall");
    std::string number;
    syscall >> number;
    return number == "23" || number == "270";
  };
  ASSERT_TRUE(waits_for(waits_for_input, 30)) << read_text_file(err);
  ASSERT_TRUE(job.running());
  server.stop();
  job.mark_the_moment();
  ASSERT_TRUE(job.wait(deadline_seconds)) << "still running " << deadline_seconds << " s after the display went";
  EXPECT_EQ(job.exit_status(), 1);
  EXPECT_LT(job.seconds_after_signal(), prompt_seconds);
  EXPECT_EQ(read_text_file(err), "ovra-view: lost the connection to the display\n");
  const std::string recorded = read_text_file(trace);
  EXPECT_NE(recorded.rfind("\nend "), std::string::npos) << "the trace was not completed:\n" << recorded;
}

} // namespace
