/*
 * Parses minisign keys and signatures and verifies them against a message, in good, altered and
 * malformed forms. SetUp writes the message to a file and parses the public key of the fixture's
 * own pair; signed_by signs that file and parses the outcome. The tests then alter the parsed
 * signature or the message in memory and hand both to verify(), so the file and the message must
 * start out with the same bytes.
 */
#include "support/minisign.hpp"

#include <gtest/gtest.h>

#include "support/file_io.hpp"
#include "support/test_env.hpp"
#include "support/update_release.hpp"

namespace orvalquin::minisign {
namespace {

using testing::MinisignKey;

// Keys and signatures made by Debian's minisign, so the checks meet the real format.
class MinisignTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::write_text(file, message);
    key = parse_public_key(ours.pubkey_setting()).value();
  }
  // The trusted comment is fixed here because the tests compare it literally.
  Signature signed_by(const MinisignKey& signer, bool legacy = false) {
    return parse_signature(signer.sign(file, legacy, "timestamp:1 file:package")).value();
  }

  // Declared first because the key pair and the file path below are initialised from it.
  testing::TempDir dir;
  MinisignKey ours{dir / "ours"};
  std::filesystem::path file = dir / "package";
  // The literal is split after \x7f because a hex escape swallows the hex digits that follow it,
  // and the E of ELF is one.
  std::string message = std::string(
                            "\x7f"
                            "ELF package bytes\n",
                            18) +
                        std::string(3000, 'x');
  PublicKey key;
};

TEST_F(MinisignTest, BothSignatureFormsVerify) {
  for (const bool legacy : {false, true}) {
    const auto signature = signed_by(ours, legacy);
    // The legacy form signs the file itself, the newer one a hash of it, and the parsed signature
    // has to say which.
    EXPECT_EQ(signature.prehashed, !legacy);
    EXPECT_EQ(signature.trusted_comment, "timestamp:1 file:package");
    EXPECT_TRUE(verify(key, signature, message)) << (legacy ? "legacy" : "prehashed");
  }
}

TEST_F(MinisignTest, TamperedFilesCommentsAndOtherKeysAreRefused) {
  for (const bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    const auto signature = signed_by(ours, legacy);

    std::string changed = message;
    // Flips a single bit; the check after it drops just the last byte.
    changed[100] ^= 1;
    EXPECT_EQ(verify(key, signature, changed).error().to_string(), "the signature does not match the file");
    EXPECT_FALSE(verify(key, signature, message.substr(0, message.size() - 1)));

    // The file's signature stays valid here, so verification gets as far as the second signature,
    // which covers the trusted comment.
    auto comment_changed = signature;
    comment_changed.trusted_comment = "timestamp:2 file:package";
    EXPECT_EQ(verify(key, comment_changed, message).error().to_string(),
              "the trusted comment's signature does not match");

    const MinisignKey theirs(dir / "theirs");
    // The key ids differ, which is reported as such and not as a file mismatch.
    const auto error = verify(key, signed_by(theirs, legacy), message).error().to_string();
    EXPECT_TRUE(error.starts_with("signed with another key")) << error;

    // Another key that claims our key id still fails the signature itself.
    auto impostor = signed_by(theirs, legacy);
    // With the id copied the key comparison passes, and the signature itself has to fail.
    impostor.key_id = key.key_id;
    EXPECT_EQ(verify(key, impostor, message).error().to_string(), "the signature does not match the file");
  }
}

TEST_F(MinisignTest, KeysAndSignaturesAreReadInTheirForms) {
  const std::string file_text = file_io::read_file(ours.public_key()).value();
  // The key is the second line of the file: 2 algorithm bytes, 8 of key id and 32 of key make 42
  // bytes, which is 56 base64 characters.
  const std::string key_line = file_text.substr(file_text.find('\n') + 1, 56);
  // A key may come as the setting's text, the whole file, the bare line, or that line with blanks
  // around it.
  for (const auto& form : {ours.pubkey_setting(), file_text, key_line, "  " + key_line + "\n"}) {
    auto parsed = parse_public_key(form);
    ASSERT_TRUE(parsed) << form << ": " << parsed.error().to_string();
    EXPECT_EQ(parsed->key, key.key);
    EXPECT_EQ(parsed->key_id, key.key_id);
  }
  // The id is printed from its last byte to its first, without leading zeros: in the fixed example
  // below, 0F 00 00 12 34 56 78 9A becomes F0000123456789A.
  const auto id_start = file_text.find("key ") + 4;
  EXPECT_EQ(key_id_text(key.key_id), file_text.substr(id_start, file_text.find('\n') - id_start))
      << "as minisign names it";
  // minisign drops leading zeros, so one key in sixteen has a shorter id.
  EXPECT_EQ(key_id_text(KeyId{0x9A, 0x78, 0x56, 0x34, 0x12, 0, 0, 0x0F}), "F0000123456789A");

  const std::string signature_text = ours.sign(file);
  std::string crlf;
  // Turns each line end into CR LF, as a file that passed through Windows would have.
  for (const char c : signature_text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  for (const auto& form : {signature_text, crlf}) EXPECT_TRUE(verify(key, parse_signature(form).value(), message));
}

TEST_F(MinisignTest, MalformedKeysAndSignaturesAreRefused) {
  for (const char* text :
       {"", "not base64 at all", "RWQ=", "untrusted comment: x\n", "untrusted comment: x\nRWQAAAAA\n"}) {
    auto parsed = parse_public_key(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_TRUE(parsed.error().to_string().starts_with("invalid minisign public key:")) << parsed.error().to_string();
  }
  const std::string good = ours.sign(file);
  // Collects the text before each line end and drops what follows the last one, so a count of four
  // also shows that the fourth line is terminated.
  const auto lines = [&] {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end; (end = good.find('\n', start)) != std::string::npos; start = end + 1) {
      out.push_back(good.substr(start, end - start));
    }
    return out;
  }();
  ASSERT_EQ(lines.size(), 4U);
  const std::string no_trusted = lines[0] + "\n" + lines[1] + "\n";
  // Replacing the first three base64 characters, 18 bits, alters the two algorithm bytes at the
  // front and keeps the length.
  const std::string bad_algorithm = lines[0] + "\nRVg" + lines[1].substr(3) + "\n" + lines[2] + "\n" + lines[3] + "\n";
  // Four base64 characters give 3 bytes where an Ed25519 signature needs 64.
  const std::string short_global = lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\nAAAA\n";
  for (const auto& text : {std::string(""), std::string("garbage"), no_trusted, bad_algorithm, short_global}) {
    auto parsed = parse_signature(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_TRUE(parsed.error().to_string().starts_with("invalid minisign signature:")) << parsed.error().to_string();
  }
}

}  // namespace
}  // namespace orvalquin::minisign
