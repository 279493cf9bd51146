// The digests against published vectors (FIPS 180 examples) and against
// messages whose lengths sit at the edges of the padding: 55 bytes is the
// longest that pads within its block, 56..63 need a second one, 64 fills one.

#include "support/support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Writes two lower-case digits per byte, high half first, so 0xa9 becomes "a9" and n bytes give 2n
// characters.
std::string hex(const uint8_t *d, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    s += digits[d[i] >> 4];
    s += digits[d[i] & 15];
  }
  return s;
}

// The expected digests are lower-case hex, the form hex() returns, so they compare as plain
// strings.
struct Vector {
  std::string message;
  const char *sha1;
  const char *sha256;
};

TEST(Sha, MatchesKnownDigests) {
  // Padding takes at least 9 bytes: one marker byte and an 8-byte length. So 55 + 9 fills a
  // 64-byte block exactly, and 56 spills into another. The lengths 119 and 120 repeat that edge
  // one block later, as 64 + 55 and 64 + 56.
  const Vector vectors[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a",
       "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699",
       "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {std::string(63, 'a'), "03f09f5b158a7a8cdad920bddc29b81c18a551f5",
       "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
      {std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d",
       "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {std::string(65, 'a'), "11655326c708d70319be2610e8a57d9a5b959d3b",
       "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
      {std::string(119, 'a'), "ee971065aaa017e0632a8ca6c77bb3bf8b1dfc56",
       "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
      {std::string(120, 'a'), "f34c1488385346a55709ba056ddd08280dd4c6d6",
       "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Vector &v : vectors) {
    // These are real arrays, so sizeof below gives the digest length that hex() needs.
    uint8_t d1[SHA1_SIZE], d256[SHA256_SIZE];
    sha1(v.message.data(), v.message.size(), d1);
    sha256(v.message.data(), v.message.size(), d256);
    EXPECT_EQ(hex(d1, sizeof d1), v.sha1) << v.message.size() << " bytes";
    EXPECT_EQ(hex(d256, sizeof d256), v.sha256) << v.message.size() << " bytes";
  }
}

// Bytes with the high bit set (a sign-extended load would change them) at
// an address that is not aligned.
TEST(Sha, HashesBinaryInputAtAnyAddress) {
  // The extra leading byte is not hashed; it only shifts the message to an odd offset within the
  // string's storage.
  std::string bytes(1 + 300, '\0');
  // The cast keeps the low 8 bits: i = 18 gives 126, and i = 19 gives 133, the first byte with its
  // high bit set. As 7 is odd, the first 256 bytes take every byte value once.
  for (size_t i = 0; i < 300; i++) bytes[1 + i] = (char)(i * 7);
  uint8_t d[SHA256_SIZE];
  // 300 bytes are four full blocks and 44 bytes more, so both whole blocks and a padded tail are
  // read from the shifted address.
  sha256(bytes.data() + 1, 300, d);
  EXPECT_EQ(hex(d, sizeof d), "9a76b8af8f16f19d60de2b3999c22f9d10be4395c90ea3bfc5eb6cd6254243af");
}

}  // namespace
