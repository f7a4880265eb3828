/*
 * Turns a compressed update package into a checked executable in memory, and separately writes
 * such bytes over an installed one. Unpacking streams through a fixed buffer under a size limit,
 * then tests the ELF header of the whole result; installing does not repeat that test, so callers
 * unpack first.
 */
#include "platform/linux/executable_package.hpp"

#include <brotli/decode.h>
#include <elf.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

#include "support/file_io.hpp"

namespace orvalquin::linux_desktop {

namespace {

Status check_elf_x86_64(std::string_view file) {
  // The size test comes first, keeping both the magic comparison and the header copy within the
  // data.
  if (file.size() < sizeof(Elf64_Ehdr) || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0) {
    return fail("the package does not hold an executable");
  }
  Elf64_Ehdr header;
  // Copied out because the bytes of a view need not be aligned for Elf64_Ehdr.
  std::memcpy(&header, file.data(), sizeof header);
  if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
      header.e_machine != EM_X86_64) {
    return fail("the package holds an executable for another machine than x86-64");
  }
  // Position-independent executables are marked ET_DYN, so both types pass.
  if (header.e_type != ET_EXEC && header.e_type != ET_DYN) return fail("the package holds no executable program");
  return ok();
}

}  // namespace

Result<std::string> unpack_executable(std::string_view package, std::size_t max_bytes) {
  const std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return fail("cannot create a brotli decoder");

  std::string out;
  std::size_t available_in = package.size();
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(package.data());
  for (;;) {
    std::uint8_t buffer[64 * 1024];
    std::size_t available_out = sizeof buffer;
    std::uint8_t* next_out = buffer;
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
    // Checked after each chunk and before the success test, so the last chunk counts too and `out`
    // overshoots the limit by at most one 64 KiB buffer. A full buffer with more to come matches
    // none of the results below and loops again.
    if (out.size() > max_bytes) return failf("the package unpacks to more than {} bytes", max_bytes);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) break;
    if (result == BROTLI_DECODER_RESULT_ERROR) {
      return failf("the package does not decompress: {}",
                   BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())));
    }
    // All input was offered at once, so wanting more means truncation; an empty package ends here
    // too.
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return fail("the package ends early");
  }
  if (available_in != 0) return fail("the package has bytes after its end");
  OQ_TRY(check_elf_x86_64(out));
  return out;
}

Status install_executable(const std::filesystem::path& target, std::string_view executable) {
  struct stat info {};
  if (::stat(target.c_str(), &info) != 0) {
    return fail(Error::from_errno("the installed executable " + target.string() + " cannot be read", errno));
  }
  if (!S_ISREG(info.st_mode)) return failf("the installed executable {} is not a regular file", target.string());
  // Keeps only the permission bits: a mode of 0100755 becomes 0755.
  return file_io::write_file_atomic(target, executable, info.st_mode & 0777);
}

}  // namespace orvalquin::linux_desktop
