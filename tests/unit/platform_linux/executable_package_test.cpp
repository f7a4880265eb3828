/*
 * Checks the two steps that put a new executable in place: `unpack_executable` decompresses a
 * Brotli package under a size limit and accepts an x86-64 ELF file, and `install_executable` swaps
 * the bytes into an existing file. The helpers build small packages in memory, so the failing
 * inputs differ from a good one in a known way. The install tests work in a temporary folder and
 * also look at what is left there afterwards.
 */
#include "platform/linux/executable_package.hpp"

#include <brotli/encode.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "support/file_io.hpp"
#include "support/test_env.hpp"

namespace orvalquin::linux_desktop {
namespace {

namespace fs = std::filesystem;

// Uses EXPECT because gtest's ASSERT macros need a function that returns void.
std::string compress(std::string_view bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  // In and out: the encoder reads the buffer's capacity from it and writes back the compressed
  // length, to which `out` is then cut. Without the cut, trailing zero bytes would count as data
  // after the package's end.
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                                    reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// The head of an x86-64 ELF executable, then `body`.
std::string elf(std::string_view body, std::uint16_t machine = EM_X86_64, unsigned char elf_class = ELFCLASS64) {
  // Zeroed first, so fields not set below hold zero. It is a header for recognition, not a program
  // that could run.
  Elf64_Ehdr header{};
  std::memcpy(header.e_ident, ELFMAG, SELFMAG);
  header.e_ident[EI_CLASS] = elf_class;
  header.e_ident[EI_DATA] = ELFDATA2LSB;
  header.e_type = ET_DYN;
  header.e_machine = machine;
  return std::string(reinterpret_cast<const char*>(&header), sizeof header) + std::string(body);
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

TEST(ExecutablePackage, UnpacksTheExecutableItCarries) {
  // With the 64-byte header this is 200,064 bytes, well within the 1,048,576 allowed below.
  const std::string executable = elf(std::string(200'000, 'a'));
  const auto unpacked = unpack_executable(compress(executable), 1 << 20);
  ASSERT_TRUE(unpacked) << unpacked.error().to_string();
  EXPECT_EQ(*unpacked, executable);
}

TEST(ExecutablePackage, RefusesPackagesThatDoNotHoldThisMachinesExecutable) {
  // The "program" file is 71 bytes unpacked, so the truncated and extended variants fail for their
  // own reason and not for the 4096-byte limit. The limit applies to the output: 5,064 bytes of
  // mostly one letter compress to far less than 4096 but are still refused.
  const std::string good = compress(elf("program"));
  const std::pair<std::string, const char*> cases[] = {
      {"not brotli at all", "the package does not decompress"},
      {good.substr(0, good.size() - 2), "the package ends early"},
      {good + "x", "the package has bytes after its end"},
      {compress("#!/bin/sh\nrm -rf ~\n"), "the package does not hold an executable"},
      {compress(elf("program", EM_AARCH64)), "the package holds an executable for another machine than x86-64"},
      {compress(elf("program", EM_X86_64, ELFCLASS32)), "another machine"},
      {compress(elf(std::string(5000, 'a'))), "the package unpacks to more than 4096 bytes"},
  };
  for (const auto& [package, expected] : cases) {
    const auto unpacked = unpack_executable(package, 4096);
    ASSERT_FALSE(unpacked) << expected;
    EXPECT_NE(unpacked.error().to_string().find(expected), std::string::npos) << unpacked.error().to_string();
  }
}

TEST(ExecutablePackage, InstallReplacesTheFileInPlaceWithItsPermissions) {
  testing::TempDir dir;
  const fs::path target = dir / "orvalquin";
  testing::write_text(target, "old executable");
  // An unusual mode, so that a file created with default permissions would be noticed.
  ASSERT_EQ(::chmod(target.c_str(), 0750), 0);

  ASSERT_TRUE(install_executable(target, "new executable"));
  EXPECT_EQ(testing::read_text(target), "new executable");
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0750U);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"orvalquin"}) << "nothing left beside it";
}

TEST(ExecutablePackage, AFailedInstallLeavesNothingBehind) {
  testing::TempDir dir;
  // The target must already exist: installing replaces a file and does not create one.
  const auto missing = install_executable(dir / "orvalquin", "new executable");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().to_string().find("cannot be read"), std::string::npos) << missing.error().to_string();

  fs::create_directory(dir / "folder");
  const auto folder = install_executable(dir / "folder", "new executable");
  ASSERT_FALSE(folder);
  EXPECT_NE(folder.error().to_string().find("is not a regular file"), std::string::npos);
  // The folder must survive untouched, with no temporary file beside it or, as the next line
  // checks, inside it.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"folder"});
  EXPECT_TRUE(fs::is_empty(dir / "folder"));
}

}  // namespace
}  // namespace orvalquin::linux_desktop
