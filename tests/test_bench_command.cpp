// The benchmark command's words: a word it does not know, or more than one, must be refused with
// its usage and status 2 before anything is built, since falling through to the whole run takes
// a quarter of an hour and loads the machine. The real scripts/bench runs in a copy of the
// scripts folder whose install-deps, the first thing a run does, only leaves a mark and stops.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
  bool started_a_run = false; // reached install-deps
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A folder with scripts/bench and a stand-in for scripts/install-deps.
class BenchCommand : public ::testing::Test {
protected:
  void SetUp() override {
    char name[] = "/tmp/ovra-bench-command.XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    root_ = name;
    fs::create_directory(root_ / "scripts");
    fs::copy_file(OVRA_BENCH_SCRIPT, root_ / "scripts/bench");
    std::ofstream(root_ / "scripts/install-deps") << "#!/bin/sh\ntouch \"$(dirname \"$0\")/../started\"\nexit 7\n";
    fs::permissions(root_ / "scripts/install-deps", fs::perms::owner_all);
  }
  void TearDown() override { fs::remove_all(root_); }

  Outcome run(const std::vector<std::string>& words) {
    std::string command = "'" + (root_ / "scripts/bench").string() + "'";
    for (const std::string& word : words)
      command += " '" + word + "'";
    command += " >'" + (root_ / "out").string() + "' 2>'" + (root_ / "err").string() + "'";
    const int raw = std::system(command.c_str());
    Outcome o;
    o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    o.out = read_file(root_ / "out");
    o.err = read_file(root_ / "err");
    o.started_a_run = fs::exists(root_ / "started");
    fs::remove(root_ / "started");
    return o;
  }

  fs::path root_;
};

const char* const usage = "Usage: scripts/bench [WORD]\n";

TEST_F(BenchCommand, RefusesAnUnknownWordOrMoreThanOneWithItsUsage) {
  const std::vector<std::vector<std::string>> refused = {
      {"bogus"}, {""}, {"Viewer"}, {"--interaction"}, {"viewer", "big"}, {"interaction", "interaction"}};
  for (const auto& words : refused) {
    const Outcome o = run(words);
    const std::string label = words.size() == 1 ? "'" + words[0] + "'" : "two words";
    EXPECT_EQ(o.status, 2) << label;
    EXPECT_EQ(o.err.rfind(usage, 0), 0u) << label << ": " << o.err;
    EXPECT_EQ(o.out, "") << label;
    EXPECT_FALSE(o.started_a_run) << label << " started a run";
  }
}

TEST_F(BenchCommand, HelpPrintsTheUsageOnTheStandardOutput) {
  for (const char* word : {"--help", "-h"}) {
    const Outcome o = run({word});
    EXPECT_EQ(o.status, 0) << word;
    EXPECT_EQ(o.out.rfind(usage, 0), 0u) << word << ": " << o.out;
    for (const char* known :
         {"interaction", "viewer", "many-files", "big", "stand-in", "antialias", "readers", "translucency"})
      EXPECT_NE(o.out.find(std::string("  ") + known + " "), std::string::npos) << known << " is not in the usage";
    EXPECT_EQ(o.err, "") << word;
    EXPECT_FALSE(o.started_a_run) << word;
  }
}

TEST_F(BenchCommand, NoWordAndEachKnownWordStartARun) {
  const std::vector<std::vector<std::string>> accepted = {{},      {"interaction"}, {"viewer"},    {"many-files"},
                                                          {"big"}, {"stand-in"},    {"antialias"}, {"readers"},
                                                          {"translucency"}};
  for (const auto& words : accepted) {
    const Outcome o = run(words);
    const std::string label = words.empty() ? "no word" : words[0];
    EXPECT_TRUE(o.started_a_run) << label;
    EXPECT_EQ(o.status, 7) << label << ": the stand-in install-deps' status, passed on";
    EXPECT_EQ(o.err.find("Usage:"), std::string::npos) << label;
  }
}

} // namespace
