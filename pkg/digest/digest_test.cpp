/*
 * Checks the hashes and the Base64 codec against fixed texts in table-driven loops. One table
 * serves encoding and decoding, so each row is proved in both directions. Malformed input has a
 * table of its own that pins the whole error text, byte offset included.
 */
#include "pkg/digest/digest.hpp"

#include <gtest/gtest.h>

namespace kavenor::digest {
namespace {

// Goldens from sha256sum / sha1sum / base64 run on the literal bytes.
TEST(DigestTest, HashesMatchCoreutils) {
  struct Case {
    std::string_view input;
    std::string_view sha256;
    std::string_view sha1;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
       "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
       "a9993e364706816aba3e25717850c26c9cd0d89d"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Sha256Hex(c.input), c.sha256);
    EXPECT_EQ(Sha1Hex(c.input), c.sha1);
  }
  // A byte that is not valid UTF-8 must be hashed as it stands.
  EXPECT_EQ(Sha256Hex("<&>\n\xff"), "bd5ec19d93c4fb08c02207bd838b2715a0e1589d8250b248ec452274b24e29a7");
}

TEST(DigestTest, Base64RoundTrips) {
  struct Case {
    std::string_view raw;
    std::string_view encoded;
  };
  // The explicit length 3 keeps the trailing zero byte, which a view made from the bare literal
  // would cut off.
  const Case cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
      {std::string_view("\xff\xfe\x00", 3), "//4A"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Base64Encode(c.raw), c.encoded);
    auto decoded = Base64Decode(c.encoded);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().Text();
    EXPECT_EQ(*decoded, c.raw);
  }
  // Line breaks are skipped between groups and after the padding.
  auto wrapped = Base64Decode("Zm9v\r\nZg==\n");
  ASSERT_TRUE(wrapped.has_value());
  EXPECT_EQ(*wrapped, "foof");
}

TEST(DigestTest, Base64RejectsMalformedText) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // Offsets count from zero: "Zg" fails at its own length, 2, for want of padding, and "Zg==Zg=="
  // at 4, where text follows the finished padding.
  const Case cases[] = {
      {"Zg", "illegal base64 data at input byte 2"},
      {"Z===", "illegal base64 data at input byte 1"},
      {"Zg=A", "illegal base64 data at input byte 3"},
      {"Zg==Zg==", "illegal base64 data at input byte 4"},
      {"Zm9*", "illegal base64 data at input byte 3"},
  };
  for (const Case& c : cases) {
    auto decoded = Base64Decode(c.text);
    ASSERT_FALSE(decoded.has_value()) << c.text;
    EXPECT_EQ(decoded.error().Text(), c.error);
  }
}

}  // namespace
}  // namespace kavenor::digest
