/*
 * Checks the password hash strings from both sides: those made here, and those made by the
 * reference Argon2 library with other costs. Compatibility is shown by letting each implementation
 * verify the other's output. The remaining tests take strings at the edge of the accepted bounds,
 * or a good string with one part altered, and expect a plain false.
 */
#include "tessaly/signin/password.h"

#include <argon2.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaly::signin {
namespace {

TEST(PasswordTest, HashesHaveTheFixedFormAndCheck) {
  Result<std::string> first = HashPassword("correct horse");
  Result<std::string> second = HashPassword("correct horse");
  ASSERT_TRUE(first && second);
  // The head up to the salt is 31 characters, 16 bytes of salt take 22, a '$' takes one and 32
  // bytes of key take 43: 97 together.
  EXPECT_EQ(first->size(), 97u);
  EXPECT_TRUE(first->starts_with("$argon2id$v=19$m=19456,t=2,p=1$")) << *first;
  EXPECT_NE(*first, *second) << "each hash has a salt of its own";
  EXPECT_TRUE(VerifyPassword(*first, "correct horse"));
  // A trailing space makes another password, since nothing is trimmed.
  EXPECT_FALSE(VerifyPassword(*first, "correct horse "));
  EXPECT_FALSE(VerifyPassword(*first, ""));
}

TEST(PasswordTest, HashesOfTheReferenceLibraryCheckBothWays) {
  // The letters outside ASCII are spelled as UTF-8 bytes, so the test does not depend on the
  // encoding of the source.
  const std::string password = "p\xC3\xA4ssw\xC3\xB6rd";
  const std::vector<std::uint8_t> salt(16, 7);
  // Three passes, 64 MiB and four lanes all differ from the costs used for new hashes, so the
  // check passes only if it takes them from the string. The computed length includes the closing
  // NUL, which lets the buffer be read as a C string.
  std::vector<char> theirs(argon2_encodedlen(3, 65536, 4, salt.size(), 32, Argon2_id));
  ASSERT_EQ(argon2id_hash_encoded(3, 65536, 4, password.data(), password.size(), salt.data(),
                                  salt.size(), 32, theirs.data(), theirs.size()),
            ARGON2_OK);
  EXPECT_TRUE(VerifyPassword(theirs.data(), password)) << theirs.data();
  EXPECT_FALSE(VerifyPassword(theirs.data(), "password"));

  Result<std::string> ours = HashPassword(password);
  ASSERT_TRUE(ours);
  EXPECT_EQ(argon2id_verify(ours->c_str(), password.data(), password.size()), ARGON2_OK);
}

TEST(PasswordTest, StoredParametersAreBoundedBeforeAnyDerivation) {
  struct Case {
    std::uint32_t time, memory, lanes;
    bool matches;
  };
  // The rows sit on either side of the limits of 16 passes and 16 lanes. Memory is exactly 8 KiB
  // per lane throughout (16 lanes need 128, 17 need 136), so a refusal can come only from the
  // passes or the lanes.
  const Case cases[] = {
      {16, 8, 1, true},
      {17, 8, 1, false},
      {1, 128, 16, true},
      {1, 136, 17, false},
  };
  const std::vector<std::uint8_t> salt(8, 3);
  for (const Case& c : cases) {
    std::vector<char> encoded(
        argon2_encodedlen(c.time, c.memory, c.lanes, salt.size(), 32, Argon2_id));
    // The library accepts all four rows and the password is right, so a false below comes from the
    // bounds in the check and not from a wrong key.
    ASSERT_EQ(argon2id_hash_encoded(c.time, c.memory, c.lanes, "pw", 2, salt.data(), salt.size(),
                                    32, encoded.data(), encoded.size()),
              ARGON2_OK);
    EXPECT_EQ(VerifyPassword(encoded.data(), "pw"), c.matches) << encoded.data();
  }
}

TEST(PasswordTest, MalformedOrOutOfBoundsStringsNeverMatch) {
  Result<std::string> made = HashPassword("secret");
  ASSERT_TRUE(made);
  const std::string good = *made;
  // Proves the unaltered string matches first; otherwise the refusals below would show nothing.
  ASSERT_TRUE(VerifyPassword(good, "secret"));
  const std::string prefix = "$argon2id$v=19$m=19456,t=2,p=1$";
  const std::string salt = good.substr(prefix.size(), 22);
  // Skips the 22 characters of salt and the '$' after them.
  const std::string key = good.substr(prefix.size() + 23);
  // Reassembles a hash string from its parts; the head brings its own closing '$', the other
  // separators are added here.
  auto with = [&](std::string_view head, std::string_view costs, std::string_view s,
                  std::string_view k) {
    return std::string(head) + std::string(costs) + "$" + std::string(s) + "$" + std::string(k);
  };
  const std::string costs = "m=19456,t=2,p=1";
  struct Case {
    std::string what, encoded;
  };
  // Most rows spoil a single part. Lanes of 257 would become 1, the correct value, if cut to 8
  // bits, so that row catches a silent narrowing. The 40-character key is valid base 64 for 30
  // bytes and does reach the derivation; it fails because Argon2 mixes the output length into its
  // result, so a shorter key is not a prefix of the longer one.
  const Case cases[] = {
      {"version 18", with("$argon2id$v=18$", costs, salt, key)},
      {"five pieces", "$argon2id$" + costs + "$" + salt + "$" + key},
      {"seven pieces", good + "$"},
      {"another type", with("$argon2i$v=19$", costs, salt, key)},
      {"padded salt", with("$argon2id$v=19$", costs, salt + "==", key)},
      {"padded key", with("$argon2id$v=19$", costs, salt, key + "=")},
      {"foreign character", with("$argon2id$v=19$", costs, salt.substr(1) + ".", key)},
      {"URL-safe alphabet", with("$argon2id$v=19$", costs, salt, "-" + key.substr(1))},
      {"signed memory", with("$argon2id$v=19$", "m=+19456,t=2,p=1", salt, key)},
      {"costs reordered", with("$argon2id$v=19$", "t=2,m=19456,p=1", salt, key)},
      {"no passes", with("$argon2id$v=19$", "m=19456,t=0,p=1", salt, key)},
      {"17 passes", with("$argon2id$v=19$", "m=19456,t=17,p=1", salt, key)},
      {"no lanes", with("$argon2id$v=19$", "m=19456,t=2,p=0", salt, key)},
      {"lanes beyond 8 bits", with("$argon2id$v=19$", "m=19456,t=2,p=257", salt, key)},
      {"memory beyond 1 GiB", with("$argon2id$v=19$", "m=1048577,t=2,p=1", salt, key)},
      {"memory beyond 32 bits", with("$argon2id$v=19$", "m=4294967297,t=2,p=1", salt, key)},
      {"less than 8 KiB a lane", with("$argon2id$v=19$", "m=31,t=2,p=4", salt, key)},
      {"a shorter key", with("$argon2id$v=19$", costs, salt, key.substr(0, 40))},
      {"no key", with("$argon2id$v=19$", costs, salt, "")},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(VerifyPassword(c.encoded, "secret")) << c.what << ": " << c.encoded;
  }
}

}  // namespace
}  // namespace tessaly::signin
