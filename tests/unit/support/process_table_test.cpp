// The process table read from a /proc-layout folder: what makes an entry, what
// is skipped, and the executable of a process replaced on disk.

#include "support/process_table.hpp"

#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "support/test_env.hpp"

namespace orvalquin::process_table {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_text;
using namespace std::string_literals;

// Lays out a small /proc look-alike in a temporary folder, one subfolder for each process id.
// Passing nullopt leaves that file out, which differs from an empty one.
class ProcessTable : public ::testing::Test {
 protected:
  void add(const std::string& pid, const std::optional<std::string>& cmdline,
           const std::optional<std::string>& status) {
    fs::create_directories(proc / pid);
    if (cmdline) write_text(proc / pid / "cmdline", *cmdline);
    if (status) write_text(proc / pid / "status", *status);
  }
  TempDir proc;
};

TEST_F(ProcessTable, ReadsEntriesAndSkipsWhatIsNoProcessOrIsGone) {
  // The s suffix matters: a plain C string would end at the first NUL and lose the later
  // arguments.
  add("42", "llama-server\0--model\0/m x.gguf\0"s, "Name:\tllama-server\nPPid:\t7\nUid:\t1000\t1000\t1000\t1000\n");
  add("43", ""s, "PPid:\t2\nUid:\t0\t0\t0\t0\n");  // a kernel thread
  add("44", "sleep\0"s, std::nullopt);             // gone half-way through
  add("45", "a\0\0b"s, "Uid:\t5\n");               // an empty argument, no final NUL
  add("46", "x\0"s, "PPid:\t1\n");                 // no owner to be read
  // These three have a readable command line and owner, so the folder name alone rules them out:
  // it must be a whole number above zero.
  add("self", "x\0"s, "Uid:\t0\n");
  add("45x", "x\0"s, "Uid:\t0\n");
  add("0", "x\0"s, "Uid:\t0\n");

  auto table = list(proc.path());
  // Directory order is unspecified, so the entries are sorted before they are indexed.
  std::ranges::sort(table, {}, &ProcessEntry::pid);
  ASSERT_EQ(table.size(), 2U);
  EXPECT_EQ(table[0].pid, 42);
  EXPECT_EQ(table[0].parent, 7);
  EXPECT_EQ(table[0].uid, 1000U);
  EXPECT_EQ(table[0].argv, (std::vector<std::string>{"llama-server", "--model", "/m x.gguf"}));
  EXPECT_EQ(table[1].pid, 45);
  // The two NULs in a row keep an empty argument between them, and b counts although no NUL ends
  // it. This entry also shows that a missing PPid line does not rule a process out.
  EXPECT_EQ(table[1].argv, (std::vector<std::string>{"a", "", "b"}));

  // One entry alone reads the same; the skipped ones are none.
  ASSERT_TRUE(read_entry(42, proc.path()));
  EXPECT_EQ(read_entry(42, proc.path())->argv, table[0].argv);
  // 47 has no folder at all; the others exist but lack something an entry needs.
  for (const pid_t skipped : {43, 44, 46, 47}) EXPECT_EQ(read_entry(skipped, proc.path()), std::nullopt) << skipped;
}

TEST_F(ProcessTable, TheRealTableHoldsThisProcess) {
  const auto me = read_entry(::getpid());
  ASSERT_TRUE(me);
  EXPECT_EQ(me->uid, ::getuid());
  EXPECT_EQ(me->parent, ::getppid());
  EXPECT_FALSE(me->argv.empty());
  const auto all = list();
  EXPECT_TRUE(std::ranges::any_of(all, [](const ProcessEntry& e) { return e.pid == ::getpid(); }));
  EXPECT_EQ(executable(::getpid()), fs::read_symlink("/proc/self/exe"));
}

TEST_F(ProcessTable, TheExecutableOfAProcessReplacedOnDiskIsTheNewFile) {
  // Linux appends " (deleted)" to the exe link once the running file is unlinked. Only a suffix at
  // the very end is removed, so a folder with that text in its name survives.
  const struct {
    std::string link;
    std::string expected;
  } cases[] = {
      {"/opt/orvalquin/orvalquin", "/opt/orvalquin/orvalquin"},
      {"/opt/orvalquin/orvalquin (deleted)", "/opt/orvalquin/orvalquin"},
      {"/opt/a (deleted)/orvalquin", "/opt/a (deleted)/orvalquin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    // create_symlink fails if the link exists, so the previous case's folder goes first.
    fs::remove_all(proc / "9");
    fs::create_directories(proc / "9");
    // The target need not exist: the link's text is read, not followed.
    fs::create_symlink(c.link, proc / "9" / "exe");
    EXPECT_EQ(executable(9, proc.path()), fs::path(c.expected));
  }
  // Nothing was laid out for process 10, and the error has to name the path that could not be
  // read.
  const auto missing = executable(10, proc.path());
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().to_string().find("10/exe"), std::string::npos) << missing.error().to_string();
}

}  // namespace
}  // namespace orvalquin::process_table
