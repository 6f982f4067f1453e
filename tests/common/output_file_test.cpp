/*
 * Tests the file helpers of the output code. OutputFile collects text and puts it under its name
 * only when committed, and replace_file swaps in new contents without following a link.
 * append_to_file, open_regular_file and is_regular_file accept only regular files, and remove_file
 * deletes anything but a folder. Each test gets its own empty folder from SetUp.
 * set_output_failure_for_tests makes chosen writes fail, and TearDown turns that off again.
 */
#include "common/output_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace grelvantor {
namespace {

namespace fs = std::filesystem;

class OutputFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep concurrent test processes and the tests of one run out of
    // each other's folders; remove_all clears what an interrupted earlier run left.
    dir_ = fs::temp_directory_path() /
           ("grelvantor_output_file_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // An empty text turns failure injection off, so a test that stopped early does not make later
    // writes fail.
    set_output_failure_for_tests("");
    fs::remove_all(dir_);
  }
  std::string at(const std::string& name) const { return (dir_ / name).string(); }
  static std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  // Nothing but the named files in the folder: no temporary file is left behind.
  size_t entries() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
  }
  fs::path dir_;
};

TEST_F(OutputFileTest, AppearsUnderItsNameOnlyWhenCommitted) {
  const std::string path = at("report");
  {
    OutputFile out(path);
    out.line("first");
    out.write("second");
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(out.commit());
    // A second commit of the same object reports false.
    EXPECT_FALSE(out.commit());
  }
  EXPECT_EQ(contents(path), "first\nsecond");
  { OutputFile dropped(path); dropped.line("never"); }
  // Dropped without commit, the writer leaves the committed file as it was.
  EXPECT_EQ(contents(path), "first\nsecond");
  EXPECT_EQ(entries(), 1u);
}

TEST_F(OutputFileTest, ALinkAtTheNameIsReplacedNotFollowed) {
  const std::string outside = at("outside");
  { std::ofstream(outside) << "keep"; }
  // Both a link to an existing file and a dangling link must become a regular file holding the new
  // text.
  for (const std::string& target : {outside, at("dangling-target")}) {
    const std::string path = at("linked");
    fs::remove(path);
    fs::create_symlink(target, path);
    ASSERT_TRUE(replace_file(path, "new"));
    EXPECT_FALSE(fs::is_symlink(path));
    EXPECT_EQ(contents(path), "new");
  }
  // The target keeps its text and the dangling target never appears, so neither link was followed.
  EXPECT_EQ(contents(outside), "keep");
  EXPECT_FALSE(fs::exists(at("dangling-target")));
}

TEST_F(OutputFileTest, AFailedWriteLeavesTheOldFileAndNoTemporary) {
  const std::string path = at("run.Q");
  ASSERT_TRUE(replace_file(path, "old"));
  // With ".Q" set, writes to run.Q fail; the old contents and a single folder entry show that the
  // failed write left no temporary beside it.
  set_output_failure_for_tests(".Q");
  EXPECT_FALSE(replace_file(path, "new"));
  EXPECT_EQ(contents(path), "old");
  EXPECT_EQ(entries(), 1u);
  // The same injection makes appending fail too.
  EXPECT_FALSE(append_to_file(path, "more"));
}

TEST_F(OutputFileTest, AppendsOnlyToRegularFiles) {
  const std::string path = at("run.Log1");
  EXPECT_TRUE(append_to_file(path, "ab"));
  EXPECT_TRUE(append_to_file(path, "cd"));
  EXPECT_EQ(contents(path), "abcd");

  const std::string fifo = at("fifo.Log1");
  // mkfifo returns 0 on success; opening a FIFO for writing would wait for a reader, so refusing
  // it also keeps the test from hanging.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(append_to_file(fifo, "x"));

  const std::string outside = at("outside");
  { std::ofstream(outside) << "keep"; }
  const std::string link = at("link.Log1");
  fs::create_symlink(outside, link);
  EXPECT_FALSE(append_to_file(link, "x"));
  EXPECT_EQ(contents(outside), "keep");

  // A hard link is a second name of the outside file: it is not appended to either.
  const std::string hard = at("hard.Log1");
  fs::create_hard_link(outside, hard);
  // Same inode as outside, so refusing it shows the check looks at the file, not just its name.
  EXPECT_FALSE(append_to_file(hard, "x"));
  EXPECT_EQ(contents(outside), "keep");
}

TEST_F(OutputFileTest, ReadsOnlyRegularFilesAndNeverBlocksOnAFifo) {
  const std::string path = at("input");
  { std::ofstream(path) << "data"; }
  std::FILE* file = open_regular_file(path);
  ASSERT_NE(file, nullptr);
  char buffer[8] = {};
  EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, file), 4u);
  std::fclose(file);
  EXPECT_TRUE(is_regular_file(path));

  const std::string fifo = at("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(open_regular_file(fifo), nullptr);
  EXPECT_FALSE(is_regular_file(fifo));
  // A folder and a missing name also give null.
  EXPECT_EQ(open_regular_file(dir_.string()), nullptr);
  EXPECT_EQ(open_regular_file(at("missing")), nullptr);
}

// A file, a FIFO or a link (never what it points to) goes; a folder stays, empty or not, and says
// why; a name that is not there is no error.
TEST_F(OutputFileTest, RemovesFilesAndLinksButNeverAFolder) {
  const std::string outside = at("outside");
  { std::ofstream(outside) << "keep"; }
  { std::ofstream(at("file")) << "old"; }
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
  fs::create_symlink(outside, at("link"));
  fs::create_symlink(at("missing-target"), at("dangling"));
  // The link is made before empty exists, then points to a real folder, so removal must take the
  // link and leave the folder.
  fs::create_directory_symlink(dir_ / "empty", at("folder-link"));
  fs::create_directory(at("empty"));
  fs::create_directories(dir_ / "full" / "inside");
  for (const char* name : {"file", "fifo", "link", "dangling", "folder-link", "absent"}) {
    // A false result means no error, including for the absent name; symlink_status checks the name
    // itself rather than what a link points to.
    EXPECT_FALSE(remove_file(at(name))) << name;
    EXPECT_FALSE(fs::exists(fs::symlink_status(at(name)))) << name;
  }
  for (const char* name : {"empty", "full"}) {
    EXPECT_EQ(remove_file(at(name)), std::errc::is_a_directory) << name;
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(at(name)))) << name;
  }
  // The full folder's contents are untouched.
  EXPECT_TRUE(fs::is_directory(dir_ / "full" / "inside"));
  EXPECT_EQ(contents(outside), "keep");
}

}  // namespace
}  // namespace grelvantor
