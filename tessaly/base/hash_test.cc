/*
 * Checks the digests against known values, and the text encodings against fixed pairs, round trips
 * and malformed input. The padded decoder skips line breaks while the unpadded ones refuse them,
 * so each kind has its own list of bad texts. The last two tests cover decoding over the text
 * itself and texts long enough for the decoder's sixteen-digit blocks, which must agree with the
 * digit-by-digit path.
 */
#include "tessaly/base/hash.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Hash, Sha256Hex) {
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Hash, RandomBytesHaveTheAskedLength) {
  auto a = RandomBytes(32);
  auto b = RandomBytes(32);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  // Two draws of 32 random bytes agree with a chance of 1 in 2^256, so equal results mean a
  // generator that repeats itself.
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(RandomBytes(0).value().empty());
}

TEST(Hash, EncodingsOfTheRfc4648Vectors) {
  struct Case {
    std::string_view data, base32, base64;
  };
  // One to six letters pass through every remainder modulo 3, and so through two, one and no
  // padding signs in base 64.
  const Case cases[] = {
      {"", "", ""},
      {"f", "MY======", "Zg=="},
      {"fo", "MZXQ====", "Zm8="},
      {"foo", "MZXW6===", "Zm9v"},
      {"foob", "MZXW6YQ=", "Zm9vYg=="},
      {"fooba", "MZXW6YTB", "Zm9vYmE="},
      {"foobar", "MZXW6YTBOI======", "Zm9vYmFy"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Base32Encode(bytes(c.data)), c.base32);
    EXPECT_EQ(Base64Encode(bytes(c.data)), c.base64);
    EXPECT_EQ(Base64Decode(c.base64).value(), bytes(c.data));
  }
  EXPECT_EQ(Base32Encode(bytes("foobar"), false), "MZXW6YTBOI");
  // Reaches the last two digits of the alphabet: the bits split into 111110, 111111 and 1111
  // filled up with 00, which are 62, 63 and 60, or "+", "/" and "8".
  EXPECT_EQ(Base64Encode(std::vector<std::uint8_t>{0xfb, 0xff}), "+/8=");
}

TEST(Hash, Base64DecodeRefusesWhatIsNotPaddedBase64) {
  // The cases differ in where they fail: a group left unfinished, padding after a single digit,
  // data after a padded group, a foreign character, a digit after padding, and a space, which is
  // not skipped as line breaks are.
  for (std::string_view bad : {"Zg", "Zg=", "Z===", "Zg==Zg==", "Zm9v!A==", "Zg=a", "Zm 9v"}) {
    EXPECT_FALSE(Base64Decode(bad)) << bad;
  }
  EXPECT_EQ(Base64Decode("Zm9v\r\nYmFy").value(), bytes("foobar"));
  // A break may fall inside a group and even between the digits and their padding.
  EXPECT_EQ(Base64Decode("Zm\n9vYg\r\n==").value(), bytes("foob"));
}

TEST(Hash, UnpaddedBase64InEitherAlphabet) {
  struct Case {
    std::vector<std::uint8_t> data;
    std::string_view standard, url;
  };
  // The last two rows hold the digits 62 and 63, where the alphabets differ; 0xfb 0xef 0xbe is the
  // value 62 four times over.
  const Case cases[] = {
      {{}, "", ""},
      {bytes("f"), "Zg", "Zg"},
      {bytes("fo"), "Zm8", "Zm8"},
      {bytes("foo"), "Zm9v", "Zm9v"},
      {bytes("foob"), "Zm9vYg", "Zm9vYg"},
      {{0xfb, 0xff}, "+/8", "-_8"},
      {{0xfb, 0xef, 0xbe}, "++++", "----"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Base64RawStdEncode(c.data), c.standard);
    EXPECT_EQ(Base64RawURLEncode(c.data), c.url);
    EXPECT_EQ(Base64RawStdDecode(c.standard).value(), c.data) << c.standard;
    EXPECT_EQ(Base64RawURLDecode(c.url).value(), c.data) << c.url;
  }
  // 256 bytes leave one over after 85 groups of three, so the round trip also ends in a partial
  // group of two digits.
  std::vector<std::uint8_t> all(256);
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(Base64RawURLDecode(Base64RawURLEncode(all)).value(), all);
  EXPECT_EQ(Base64RawStdDecode(Base64RawStdEncode(all)).value(), all);
}

TEST(Hash, UnpaddedBase64DecodeIsStrict) {
  // "Z" and "Zm9vY" leave one digit over, whose six bits cannot make a byte; "-_8" is good only in
  // the other alphabet.
  for (std::string_view bad : {"Zg==", "Zm8=", "Z", "Zm9vY", "Zm9v\nYg", "Zm 9v", "-_8", "Zm9v!"}) {
    EXPECT_FALSE(Base64RawStdDecode(bad)) << bad;
  }
  for (std::string_view bad : {"Zg==", "Z", "+/8", "Zm9v\r\n"}) {
    EXPECT_FALSE(Base64RawURLDecode(bad)) << bad;
  }
}

TEST(Hash, Base64DecodesInPlaceAsIntoANewBuffer) {
  std::vector<std::uint8_t> data(1000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + i / 3);
  // 998, 999 and 1000 leave remainders 2, 0 and 1 modulo 3, so long texts end with one, no and two
  // padding signs.
  for (std::size_t size : {0, 1, 2, 3, 10, 12, 998, 999, 1000}) {
    const std::span<const std::uint8_t> part(data.data(), size);
    std::string text = Base64Encode(part);
    EXPECT_EQ(text.size(), (size + 2) / 3 * 4) << size;
    // Source and target are the same memory, so a byte written too early would spoil digits not
    // yet read.
    Result<std::size_t> written = Base64DecodeInto(text, text.data());
    ASSERT_TRUE(written) << size;
    text.resize(*written);
    EXPECT_EQ(text, std::string(part.begin(), part.end())) << size;
  }
  std::string bad = "Zg==Zg==";
  EXPECT_FALSE(Base64DecodeInto(bad, bad.data()));
}

// Long texts are decoded in blocks: every size around the block edges,
// with a line break, a padding sign or a foreign character anywhere, into
// room of exactly the size the decoded bytes may take (where an overrun
// shows under the address checks).
TEST(Hash, Base64DecodesLongTextsAsShortOnes) {
  // 120 bytes make 160 digits: with SSSE3, eight blocks of sixteen are taken before the last 32
  // digits go the slow way.
  std::vector<std::uint8_t> data(120);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 37 + 11);
  const auto decodeInto = [](const std::string& text) -> Result<std::string> {
    // An inserted line break leaves the room unchanged, as the division drops it: 162 / 4 * 3 is
    // still 120.
    std::vector<char> room(text.size() / 4 * 3);
    TY_ASSIGN_OR_RETURN(std::size_t written, Base64DecodeInto(text, room.data()));
    return std::string(room.data(), written);
  };
  for (std::size_t size = 0; size <= data.size(); ++size) {
    const std::string plain(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(size));
    const std::string text = Base64Encode(std::span(data.data(), size));
    ASSERT_EQ(decodeInto(text).value(), plain) << size;
    // Steps of 3 share no factor with 4 or 16, so a long text is hit at every offset within a
    // group and a block.
    for (std::size_t at = 0; at < text.size(); at += 3) {
      std::string broken = text;
      broken.insert(at, "\r\n");
      EXPECT_EQ(decodeInto(broken).value(), plain) << size << " break at " << at;
      for (const char foreign : {'=', '.', '\x80', '\n'}) {
        std::string bad = text;
        // A padding sign in the last group may make other valid text.
        if (foreign == '=' && at + 4 >= text.size()) continue;
        // The newline here only selects the case of an added "=", which makes the length one more
        // than whole groups and so is refused wherever it lands.
        if (foreign == '\n') {
          bad.insert(at, "=");
        } else {
          bad[at] = foreign;
        }
        EXPECT_FALSE(decodeInto(bad)) << size << " " << int(foreign) << " at " << at;
      }
    }
  }
}

}  // namespace
}  // namespace tessaly
