/*
 * Computes SHA-256 digests of files through OpenSSL and compares digests written as hex text. A
 * digest is built by opening the file, feeding it to the context block by block and finalising
 * once, and a step that fails ends the work with an error.
 */
#include "offline/file_digest.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

#include <openssl/evp.h>

namespace orvalquin::file_digest {
namespace {

// Closes the descriptor on every return after a successful open, the error returns included.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

Result<std::string> sha256_hex(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(Error::from_errno(fmt::format("open {}", path.string()), errno));
  const FdCloser closer{fd};

  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return fail("cannot start a SHA-256 digest");

  std::array<unsigned char, 1 << 16> block{};
  for (;;) {
    const ssize_t got = ::read(fd, block.data(), block.size());
    if (got < 0) {
      // A signal interrupted the read before it brought data, so the same read is tried again.
      if (errno == EINTR) continue;
      return fail(Error::from_errno(fmt::format("read {}", path.string()), errno));
    }
    // Zero means end of file; an empty file gets here at once and still has a digest.
    if (got == 0) break;
    // A read may fill only part of the block, and the rest holds older bytes.
    if (EVP_DigestUpdate(ctx.get(), block.data(), static_cast<std::size_t>(got)) != 1)
      return fail("SHA-256 digest failed");
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1) return fail("SHA-256 digest failed");

  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(std::size_t{length} * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: byte 0x3A becomes "3a".
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0x0F]);
  }
  return hex;
}

bool same_digest(std::string_view a, std::string_view b) {
  // With both end iterators given, texts of different length are unequal, so a prefix never
  // matches.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace orvalquin::file_digest
