/*
 * Turns passwords into self-describing Argon2id strings and checks passwords against them. Hashing
 * draws a salt, derives a key with the fixed costs below and writes costs, salt and key into one
 * string. Checking goes the other way: it parses the string, bounds its costs, derives a key again
 * with those costs and compares. The two sides share only the text format, so the order of fields
 * written by one must match what the other reads.
 */
#include "tessaly/signin/password.h"

#include <argon2.h>
#include <fmt/format.h>
#include <openssl/crypto.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "tessaly/base/hash.h"

namespace tessaly::signin {
namespace {

constexpr std::uint32_t argonVersion = 19;
constexpr std::uint32_t argonTime = 2;
constexpr std::uint32_t argonMemory = 19456;  // KiB
constexpr std::uint32_t argonLanes = 1;
// Applies to new hashes only; a check derives as many bytes as the stored key has.
constexpr std::size_t argonLen = 32;
constexpr std::size_t saltLen = 16;

// The bounds on a stored string's parameters.
constexpr std::uint32_t maxTime = 16;
constexpr std::uint32_t maxLanes = 16;
constexpr std::uint32_t minMemoryPerLane = 8;     // KiB
constexpr std::uint32_t maxMemory = 1024 * 1024;  // KiB

// The hashing call takes no version argument, so the number written into the string has to be the
// one the library works with. This stops the build if the constant drifts from the library's
// value.
static_assert(argonVersion == ARGON2_VERSION_13);

// The decoded fields of a stored string, with memory in KiB. The size of the key also sets how
// many bytes a check derives.
struct parameters {
  std::uint32_t memory = 0;
  std::uint32_t time = 0;
  std::uint32_t lanes = 0;
  std::vector<std::uint8_t> salt{};
  std::vector<std::uint8_t> key{};
};

// Reads `text` when it begins with `prefix` followed by at least one
// decimal digit and nothing else, the number at most `max`.
std::optional<std::uint64_t> number(std::string_view text, std::string_view prefix,
                                    std::uint64_t max) {
  // A bare prefix such as "m=" is refused here; signs and spaces fall to the digit test below.
  if (!text.starts_with(prefix) || text.size() == prefix.size()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text.substr(prefix.size())) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checking after every digit keeps the value at or below max before the next multiplication,
    // so with the 32-bit limits used here the 64-bit product cannot wrap, however long the text
    // is.
    if (value > max) return std::nullopt;
  }
  return value;
}

// Cuts `text` at every `separator`.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find(separator, start);
    // For the last piece end is npos, which makes the count huge; substr cuts it to what remains.
    // A trailing separator therefore yields one more, empty piece.
    pieces.push_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return pieces;
    start = end + 1;
  }
}

// Decodes a stored string, or returns nothing as soon as a part is malformed or out of bounds. A
// well-formed string holds five '$' and so gives six pieces, the first being what precedes the
// leading '$'.
std::optional<parameters> parse(std::string_view encoded) {
  const std::vector<std::string_view> pieces = split(encoded, '$');
  if (pieces.size() != 6 || pieces[1] != "argon2id") return std::nullopt;
  // An empty optional compares unequal to a number, so an unreadable version is refused along with
  // a different one.
  if (number(pieces[2], "v=", UINT32_MAX) != argonVersion) return std::nullopt;
  const std::vector<std::string_view> costs = split(pieces[3], ',');
  if (costs.size() != 3) return std::nullopt;
  const std::optional<std::uint64_t> memory = number(costs[0], "m=", UINT32_MAX);
  const std::optional<std::uint64_t> time = number(costs[1], "t=", UINT32_MAX);
  const std::optional<std::uint64_t> lanes = number(costs[2], "p=", UINT8_MAX);
  if (!memory || !time || !lanes) return std::nullopt;
  if (*time < 1 || *time > maxTime || *lanes < 1 || *lanes > maxLanes) return std::nullopt;
  // The lanes were bounded just before, so the product is at most 128. With p=4 the minimum is 32,
  // and m=31 is refused.
  if (*memory < minMemoryPerLane * *lanes || *memory > maxMemory) return std::nullopt;
  Result<std::vector<std::uint8_t>> salt = Base64RawStdDecode(pieces[4]);
  Result<std::vector<std::uint8_t>> key = Base64RawStdDecode(pieces[5]);
  if (!salt || !key) return std::nullopt;
  // The narrowing casts lose nothing, since the bounds above hold the three costs well below 32
  // bits.
  return parameters{.memory = static_cast<std::uint32_t>(*memory),
                    .time = static_cast<std::uint32_t>(*time),
                    .lanes = static_cast<std::uint32_t>(*lanes),
                    .salt = std::move(*salt),
                    .key = std::move(*key)};
}

}  // namespace

Result<std::string> HashPassword(std::string_view password) {
  TY_ASSIGN_OR_RETURN(std::vector<std::uint8_t> salt, RandomBytes(saltLen));
  std::vector<std::uint8_t> key(argonLen);
  const int status =
      argon2id_hash_raw(argonTime, argonMemory, argonLanes, password.data(), password.size(),
                        salt.data(), salt.size(), key.data(), key.size());
  if (status != ARGON2_OK) {
    return std::unexpected(
        Error::New(fmt::format("signin: argon2id: {}", argon2_error_message(status))));
  }
  // The text puts memory before time, while the library call above takes time first; keep the two
  // orders apart when editing.
  return fmt::format("$argon2id$v={}$m={},t={},p={}${}${}", argonVersion, argonMemory, argonTime,
                     argonLanes, Base64RawStdEncode(salt), Base64RawStdEncode(key));
}

bool VerifyPassword(std::string_view encoded, std::string_view password) {
  // An empty key has to be refused by hand: a comparison of zero bytes succeeds, so it would match
  // whatever password is given.
  std::optional<parameters> stored = parse(encoded);
  // The library takes 32-bit lengths: a longer password is not cut short.
  if (!stored || stored->key.empty() || password.size() > UINT32_MAX) return false;
  // Sized from the stored key, so keys of other lengths can be checked and the final comparison
  // stays within both buffers.
  std::vector<std::uint8_t> derived(stored->key.size());
  // The library neither changes nor keeps the password and salt it is
  // handed; the fields are not const only by its declaration. One thread:
  // the derivation runs on the caller's.
  argon2_context context{
      .out = derived.data(),
      .outlen = static_cast<std::uint32_t>(derived.size()),
      .pwd = reinterpret_cast<std::uint8_t*>(const_cast<char*>(password.data())),
      .pwdlen = static_cast<std::uint32_t>(password.size()),
      .salt = stored->salt.data(),
      .saltlen = static_cast<std::uint32_t>(stored->salt.size()),
      .secret = nullptr,
      .secretlen = 0,
      .ad = nullptr,
      .adlen = 0,
      .t_cost = stored->time,
      .m_cost = stored->memory,
      .lanes = stored->lanes,
      .threads = 1,
      .version = argonVersion,
      .allocate_cbk = nullptr,
      .free_cbk = nullptr,
      .flags = ARGON2_DEFAULT_FLAGS,
  };
  // The library has minimums of its own, such as 8 bytes of salt, so a string that parsed can
  // still fail here and then counts as no match.
  if (argon2_ctx(&context, Argon2_id) != ARGON2_OK) return false;
  return CRYPTO_memcmp(derived.data(), stored->key.data(), derived.size()) == 0;
}

}  // namespace tessaly::signin
