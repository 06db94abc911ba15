/*
 * Runs the relying party's side of passkey registration and login. A Begin method draws a fresh
 * challenge and returns the options for the browser together with the SessionData that the
 * finishing call needs. CreateCredential checks the client data, authenticator data, key and
 * attestation in that order and returns a credential to store. A login passes through
 * ParseAssertion, which only takes the answer apart, and then ValidateLogin, which checks it
 * against the account's keys. No ceremony state stays here: the caller keeps the session between
 * the calls and stores the credential that comes back, with its new counter.
 */
#include "tessaly/signin/webauthn.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>

#include <array>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <utility>

#include "tessaly/base/hash.h"
#include "tessaly/signin/cbor.h"

namespace tessaly::signin::webauthn {
namespace {

// A browser's answer is a few kilobytes; anything far larger is refused
// before it is parsed.
constexpr std::size_t maxResponse = 64 * 1024;
constexpr std::size_t challengeBytes = 32;
// The longest credential ID that WebAuthn permits, in bytes.
constexpr std::size_t maxCredentialID = 1023;
constexpr std::size_t maxTransports = 8;
constexpr std::size_t maxName = 64;
// These bounds apply when a COSE key is read and again in keyFits, so the key of an attestation
// certificate must meet them too.
constexpr int minRSABits = 2048;
constexpr int maxRSABits = 4096;
// Three minutes, sent to the browser in the options; the finishing calls here measure no time.
constexpr std::int64_t timeoutMillis = 180000;

// Authenticator data flags.
constexpr std::uint8_t flagUP = 0x01;
constexpr std::uint8_t flagUV = 0x04;
// BE says that the credential may be backed up, BS that it is at present. AT and ED announce the
// two optional parts after the fixed head: attested credential data, then extensions.
constexpr std::uint8_t flagBE = 0x08;
constexpr std::uint8_t flagBS = 0x10;
constexpr std::uint8_t flagAT = 0x40;
constexpr std::uint8_t flagED = 0x80;
// RP ID hash (32), flags (1), counter (4).
constexpr std::size_t authDataHead = 37;
// AAGUID (16), credential ID length (2).
constexpr std::size_t attestedHead = 18;

// The options list these in order of preference. An algorithm added here also needs a branch in
// coseKey and in keyFits, or the keys it brings are refused.
constexpr std::array<std::int64_t, 3> offered = {ES256, EdDSA, RS256};

Error refused(std::string_view why) { return Error::New("webauthn: " + std::string(why)); }

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

std::string_view view(const Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// CRYPTO_memcmp takes one length for both sides, so the sizes must be compared first. Its running
// time does not depend on where the contents differ.
bool equalBytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// URL-safe base 64 as browsers send it: without padding, though padding is
// tolerated.
Result<Bytes> decodeURL(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  Result<Bytes> out = Base64RawURLDecode(text);
  if (!out) return std::unexpected(refused("malformed base64url"));
  return out;
}

// An optional member that is absent or null gives empty bytes, not an error. A required member may
// still decode to no bytes, so a caller that needs content checks for it, as parseOuter does with
// the ID.
Result<Bytes> urlMember(const nlohmann::json& object, std::string_view name, bool required = true) {
  auto it = object.find(std::string(name));
  if (it == object.end() || it->is_null()) {
    if (required) return std::unexpected(refused(std::string(name) + " missing"));
    return Bytes{};
  }
  if (!it->is_string()) return std::unexpected(refused(std::string(name) + " is not a text"));
  return decodeURL(it->get_ref<const std::string&>());
}

Result<nlohmann::json> parseObject(std::string_view text, std::string_view what) {
  // The limit is applied to the text before parsing, for the outer response and again for the
  // client data decoded from it.
  if (text.size() > maxResponse) return std::unexpected(refused(std::string(what) + " too large"));
  Result<nlohmann::json> tree = json::Parse(text);
  if (!tree || !tree->is_object()) {
    return std::unexpected(refused(std::string(what) + " is not a JSON object"));
  }
  return tree;
}

// The outer credential of a response: type, the ID twice, the response
// object.
struct Outer {
  Bytes id;
  nlohmann::json response;
  // Kept beside response because the attachment and the extension results sit at the top level of
  // the credential, while the transports sit inside response.
  nlohmann::json tree;
};

Result<Outer> parseOuter(std::string_view text) {
  TY_ASSIGN_OR_RETURN(nlohmann::json tree, parseObject(text, "response"));
  auto type = tree.find("type");
  if (type == tree.end() || *type != "public-key") {
    return std::unexpected(refused("credential type is not public-key"));
  }
  TY_ASSIGN_OR_RETURN(Bytes id, urlMember(tree, "id"));
  TY_ASSIGN_OR_RETURN(Bytes raw, urlMember(tree, "rawId"));
  // The decoded bytes are compared, so a difference in padding alone does not count.
  if (id != raw || id.empty()) return std::unexpected(refused("credential IDs differ"));
  auto response = tree.find("response");
  if (response == tree.end() || !response->is_object()) {
    return std::unexpected(refused("response missing"));
  }
  // A copy, because the iterator points into tree, which is moved away in the next statement.
  nlohmann::json inner = *response;
  return Outer{.id = std::move(id), .response = std::move(inner), .tree = std::move(tree)};
}

// The client data must be of this ceremony: its type, the exact challenge
// and the one origin, and not from a frame of another site.
Status checkClientData(const Bytes& client_data, std::string_view type,
                       const SessionData& session) {
  TY_ASSIGN_OR_RETURN(nlohmann::json data, parseObject(view(client_data), "client data"));
  auto member = [&](const char* name) -> const nlohmann::json* {
    auto it = data.find(name);
    return it == data.end() ? nullptr : &*it;
  };
  const nlohmann::json* got_type = member("type");
  // A member that is not a string compares unequal, so this needs no separate type check.
  if (got_type == nullptr || *got_type != type) {
    return std::unexpected(refused("client data of the wrong type"));
  }
  TY_ASSIGN_OR_RETURN(Bytes challenge, urlMember(data, "challenge"));
  // The session's own length is checked as well: two empty challenges would compare equal, so a
  // session that was never filled in must not get that far.
  if (session.challenge.size() != challengeBytes || !equalBytes(challenge, session.challenge)) {
    return std::unexpected(refused("challenge differs"));
  }
  const nlohmann::json* origin = member("origin");
  // Whole-string equality: another scheme, port or subdomain is a different origin, and so is a
  // trailing slash.
  if (origin == nullptr || !origin->is_string() || *origin != session.origin) {
    return std::unexpected(refused("origin differs"));
  }
  // Browsers may leave crossOrigin out, so its absence counts as a ceremony of the same origin.
  if (const nlohmann::json* cross = member("crossOrigin"); cross != nullptr && *cross == true) {
    return std::unexpected(refused("cross-origin ceremony"));
  }
  return {};
}

// The fixed head and extensions of authenticator data; the attested
// credential data, when present, is located and not yet read.
struct AuthData {
  std::uint8_t flags = 0;
  std::uint32_t counter = 0;
  Bytes aaguid;
  Bytes credential_id;
  // A view into the buffer given to parseAuthData, so that buffer must outlive this struct's use;
  // the other members are copies.
  std::string_view public_key;  // the COSE key's bytes, inside the data
};

// Walks the data with one cursor, pos, and checks the remaining length before each fixed part.
// attested is true for a registration and false for a login, and the AT flag must agree with it
// exactly.
Result<AuthData> parseAuthData(std::string_view data, const SessionData& session, bool attested) {
  if (data.size() < authDataHead) return std::unexpected(refused("authenticator data too short"));
  const Bytes rp_hash = Sha256(session.rp_id);
  if (!equalBytes(bytesOf(data.substr(0, 32)), rp_hash)) {
    return std::unexpected(refused("RP ID hash differs"));
  }
  AuthData out;
  out.flags = static_cast<std::uint8_t>(data[32]);
  for (std::size_t i = 33; i < authDataHead; ++i) {
    // Big-endian: the bytes 00 00 01 02 give 258. The cast keeps a char above 0x7f from being
    // sign-extended into the higher bytes.
    out.counter = out.counter << 8 | static_cast<std::uint8_t>(data[i]);
  }
  if ((out.flags & flagUP) == 0) return std::unexpected(refused("user not present"));
  // The options ask for user verification, but that is only a request to the browser; this is
  // where it is enforced.
  if ((out.flags & flagUV) == 0) return std::unexpected(refused("user not verified"));
  if ((out.flags & flagBS) != 0 && (out.flags & flagBE) == 0) {
    return std::unexpected(refused("backed up without backup eligibility"));
  }
  if (((out.flags & flagAT) != 0) != attested) {
    return std::unexpected(
        refused(attested ? "no attested credential data" : "unexpected attested credential data"));
  }
  std::size_t pos = authDataHead;
  if (attested) {
    // The subtraction cannot wrap, because the data was found to hold at least the 37 bytes of the
    // head.
    if (data.size() - pos < attestedHead) {
      return std::unexpected(refused("attested credential data too short"));
    }
    out.aaguid = bytesOf(data.substr(pos, 16));
    // Two bytes, high byte first: 01 02 means an ID of 258 bytes.
    const std::size_t id_length =
        static_cast<std::uint8_t>(data[pos + 16]) << 8 | static_cast<std::uint8_t>(data[pos + 17]);
    pos += attestedHead;
    // Tested after pos has moved past the length field, so the comparison is with the bytes that
    // really follow. Without it substr would quietly return a shorter ID.
    if (id_length == 0 || id_length > maxCredentialID || id_length > data.size() - pos) {
      return std::unexpected(refused("bad credential ID length"));
    }
    out.credential_id = bytesOf(data.substr(pos, id_length));
    pos += id_length;
    std::size_t used = 0;
    // The COSE key has no length field of its own, so the CBOR item must be read to learn where it
    // ends; used then tells how far to move.
    TY_TRY(cbor::ReadPrefix(data.substr(pos), used));
    out.public_key = data.substr(pos, used);
    pos += used;
  }
  if ((out.flags & flagED) != 0) {
    TY_ASSIGN_OR_RETURN(cbor::Item extensions, cbor::Read(data.substr(pos)));
    if (extensions.type != cbor::Item::Type::Map) {
      return std::unexpected(refused("extensions are not a map"));
    }
  } else if (pos != data.size()) {
    return std::unexpected(refused("bytes after the authenticator data"));
  }
  return out;
}

// ---- Keys and signatures.

Result<PKey> fromParams(const char* type, OSSL_PARAM_BLD* build) {
  std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(OSSL_PARAM_BLD_to_param(build),
                                                                 OSSL_PARAM_free);
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
      EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr), EVP_PKEY_CTX_free);
  EVP_PKEY* key = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
    return std::unexpected(refused("unusable public key"));
  }
  return PKey(key, EVP_PKEY_free);
}

// Folds a missing member and one of the wrong type into nullptr, so the key readers need a single
// test.
const cbor::Item* bytesAt(const cbor::Item& key, std::int64_t label) {
  const cbor::Item* item = key.At(label);
  return item != nullptr && item->type == cbor::Item::Type::Bytes ? item : nullptr;
}

// In a COSE elliptic curve key, label -1 is the curve, where 1 means P-256, and -2 and -3 are the
// coordinates. A curve that is not an integer fails the comparison and is refused as well.
Result<PKey> ec2Key(const cbor::Item& key) {
  const cbor::Item* curve = key.At(-1);
  const cbor::Item* x = bytesAt(key, -2);
  const cbor::Item* y = bytesAt(key, -3);
  if (curve == nullptr || curve->Int() != 1 || x == nullptr || y == nullptr ||
      x->bytes.size() != 32 || y->bytes.size() != 32) {
    return std::unexpected(refused("not a P-256 key"));
  }
  // The leading 04 marks an uncompressed point, so the whole is 1 + 32 + 32 = 65 bytes.
  std::string point = "\x04";
  point.append(x->bytes).append(y->bytes);
  std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> build(OSSL_PARAM_BLD_new(),
                                                                        OSSL_PARAM_BLD_free);
  if (!build ||
      OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) !=
          1 ||
      OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                       point.size()) != 1) {
    return std::unexpected(refused("unusable public key"));
  }
  return fromParams("EC", build.get());
}

// An Ed25519 key is curve 6 with the single value x, whose 32 bytes are the raw public key.
Result<PKey> okpKey(const cbor::Item& key) {
  const cbor::Item* curve = key.At(-1);
  const cbor::Item* x = bytesAt(key, -2);
  if (curve == nullptr || curve->Int() != 6 || x == nullptr || x->bytes.size() != 32) {
    return std::unexpected(refused("not an Ed25519 key"));
  }
  EVP_PKEY* made = EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(x->bytes.data()), 32);
  if (made == nullptr) return std::unexpected(refused("unusable public key"));
  return PKey(made, EVP_PKEY_free);
}

// For RSA the labels change their meaning: -1 is the modulus and -2 the exponent. A leading zero
// byte is refused so that the byte count reflects the modulus.
Result<PKey> rsaKey(const cbor::Item& key) {
  const cbor::Item* n = bytesAt(key, -1);
  const cbor::Item* e = bytesAt(key, -2);
  if (n == nullptr || e == nullptr || e->bytes.empty() || e->bytes.size() > 8 || n->bytes.empty() ||
      n->bytes[0] == 0) {
    return std::unexpected(refused("not an RSA key"));
  }
  // Counts whole bytes: 256 give 2048 and pass, 513 give 4104 and are refused. keyFits later looks
  // at the exact bit length.
  const std::size_t bits = n->bytes.size() * 8;
  if (bits < minRSABits || bits > maxRSABits) {
    return std::unexpected(refused("RSA key of an unaccepted size"));
  }
  // Reads the bytes as an unsigned big-endian number; a failed conversion leaves a null pointer,
  // tested below before use.
  auto number = [](std::string_view bytes) {
    return std::unique_ptr<BIGNUM, decltype(&BN_free)>(
        BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()),
                  static_cast<int>(bytes.size()), nullptr),
        BN_free);
  };
  auto modulus = number(n->bytes);
  auto exponent = number(e->bytes);
  std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> build(OSSL_PARAM_BLD_new(),
                                                                        OSSL_PARAM_BLD_free);
  if (!modulus || !exponent || !build ||
      OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, modulus.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, exponent.get()) != 1) {
    return std::unexpected(refused("unusable public key"));
  }
  return fromParams("RSA", build.get());
}

// The public key of a COSE key of an offered algorithm, with that
// algorithm.
Result<PKey> coseKey(std::string_view encoded, std::int64_t& alg) {
  TY_ASSIGN_OR_RETURN(cbor::Item key, cbor::Read(encoded));
  if (key.type != cbor::Item::Type::Map) return std::unexpected(refused("COSE key is not a map"));
  const cbor::Item* kty = key.At(1);
  const cbor::Item* algorithm = key.At(3);
  if (kty == nullptr || algorithm == nullptr || !algorithm->Int()) {
    return std::unexpected(refused("COSE key without type or algorithm"));
  }
  // Written before the key is built, so the caller may use alg only when the call succeeds.
  alg = *algorithm->Int();
  // The key type must match the algorithm: 2 is an elliptic curve key, 1 an octet key pair, 3 RSA.
  // An ES256 label on an RSA key falls through to the refusal.
  if (alg == ES256 && kty->Int() == 2) return ec2Key(key);
  if (alg == EdDSA && kty->Int() == 1) return okpKey(key);
  if (alg == RS256 && kty->Int() == 3) return rsaKey(key);
  return std::unexpected(refused("key of an algorithm that was not offered"));
}

// Whether the key is of the algorithm's kind, so that a signature is never
// checked under another algorithm than the one named.
bool keyFits(EVP_PKEY* key, std::int64_t alg) {
  if (alg == EdDSA) return EVP_PKEY_is_a(key, "ED25519") == 1;
  if (alg == RS256) {
    // Certificate keys reach this point without passing through rsaKey, so this is the size check
    // that covers them.
    const int bits = EVP_PKEY_get_bits(key);
    return EVP_PKEY_is_a(key, "RSA") == 1 && bits >= minRSABits && bits <= maxRSABits;
  }
  if (alg != ES256 || EVP_PKEY_is_a(key, "EC") != 1) return false;
  std::array<char, 32> group{};
  std::size_t length = 0;
  // The library's name for the P-256 group; a key on another curve is refused though it is also of
  // type EC.
  return EVP_PKEY_get_group_name(key, group.data(), group.size(), &length) == 1 &&
         std::string_view(group.data(), length) == "prime256v1";
}

// Gives false for an unfit key and for a failed setup as well as for a wrong signature, so the
// caller sees one kind of failure.
bool verify(EVP_PKEY* key, std::int64_t alg, std::string_view message,
            std::span<const std::uint8_t> signature) {
  if (!keyFits(key, alg)) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Ed25519 hashes inside the signature scheme, and OpenSSL requires a null digest for it; the
  // other two algorithms use SHA-256.
  const EVP_MD* digest = alg == EdDSA ? nullptr : EVP_sha256();
  return md && EVP_DigestVerifyInit(md.get(), nullptr, digest, nullptr, key) == 1 &&
         EVP_DigestVerify(md.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

// What an attestation statement signs: the authenticator data followed by
// the client data's digest.
std::string signedData(std::string_view auth_data, const Bytes& client_hash) {
  // A login signs the same layout, so ValidateLogin uses this too. Both parts must come from the
  // bytes as received, since one changed byte breaks the signature.
  std::string out(auth_data);
  out.append(view(client_hash));
  return out;
}

// Checks the statement of the attestation's format and gives the
// attestation type.
Result<std::string> checkAttestation(std::string_view format, const cbor::Item& statement,
                                     std::string_view auth_data, const Bytes& client_hash,
                                     EVP_PKEY* credential_key, std::int64_t credential_alg) {
  if (statement.type != cbor::Item::Type::Map) {
    return std::unexpected(refused("attestation statement is not a map"));
  }
  if (format == "none") {
    if (!statement.entries.empty()) return std::unexpected(refused("statement of format none"));
    return std::string("none");
  }
  if (format != "packed") return std::unexpected(refused("unaccepted attestation format"));
  const cbor::Item* alg = statement.At("alg");
  const cbor::Item* sig = statement.At("sig");
  const cbor::Item* x5c = statement.At("x5c");
  // The entry count leaves no room for unknown members: alg and sig alone, or these two with x5c.
  if (alg == nullptr || !alg->Int() || sig == nullptr || sig->type != cbor::Item::Type::Bytes ||
      statement.entries.size() != (x5c == nullptr ? 2u : 3u)) {
    return std::unexpected(refused("malformed packed statement"));
  }
  const std::string message = signedData(auth_data, client_hash);
  const Bytes signature = bytesOf(sig->bytes);
  // Without a certificate the new credential signs for itself, so the statement must name the
  // credential's own algorithm and verify under its key.
  if (x5c == nullptr) {
    if (*alg->Int() != credential_alg ||
        !verify(credential_key, credential_alg, message, signature)) {
      return std::unexpected(refused("self attestation does not verify"));
    }
    return std::string("self");
  }
  if (x5c->type != cbor::Item::Type::Array || x5c->items.empty() ||
      x5c->items[0].type != cbor::Item::Type::Bytes) {
    return std::unexpected(refused("malformed certificate chain"));
  }
  // The first entry is the certificate whose key made the signature; it is the one read here.
  const std::string_view der = x5c->items[0].bytes;
  const auto* start = reinterpret_cast<const unsigned char*>(der.data());
  const unsigned char* end = start;
  std::unique_ptr<X509, decltype(&X509_free)> cert(
      d2i_X509(nullptr, &end, static_cast<long>(der.size())), X509_free);
  // d2i_X509 moves end past what it has read, so a mismatch means bytes were left after the
  // certificate. start keeps the beginning for that comparison.
  if (!cert || end != start + der.size()) {
    return std::unexpected(refused("malformed attestation certificate"));
  }
  // Borrowed from cert, which frees it; it must not be released here or used after cert is gone.
  EVP_PKEY* cert_key = X509_get0_pubkey(cert.get());
  if (cert_key == nullptr || !verify(cert_key, *alg->Int(), message, signature)) {
    return std::unexpected(refused("attestation signature does not verify"));
  }
  return std::string("basic");
}

// Absent or null gives an empty list. Up to eight names of at most 64 bytes are accepted, and the
// names themselves are kept without comparison to a known set.
Result<std::vector<std::string>> transports(const nlohmann::json& response) {
  std::vector<std::string> out;
  auto it = response.find("transports");
  if (it == response.end() || it->is_null()) return out;
  if (!it->is_array() || it->size() > maxTransports) {
    return std::unexpected(refused("malformed transports"));
  }
  for (const nlohmann::json& name : *it) {
    if (!name.is_string() || name.get_ref<const std::string&>().size() > maxName) {
      return std::unexpected(refused("malformed transports"));
    }
    out.push_back(name.get<std::string>());
  }
  return out;
}

Result<std::string> attachment(const nlohmann::json& tree) {
  auto it = tree.find("authenticatorAttachment");
  if (it == tree.end() || it->is_null()) return std::string();
  if (!it->is_string() || it->get_ref<const std::string&>().size() > maxName) {
    return std::unexpected(refused("malformed attachment"));
  }
  return it->get<std::string>();
}

// Three outcomes: true, false, or no value when the browser did not report it. A member of the
// wrong shape also gives no value, where transports would refuse the response.
std::optional<bool> residentKey(const nlohmann::json& tree) {
  auto results = tree.find("clientExtensionResults");
  if (results == tree.end() || !results->is_object()) return std::nullopt;
  auto props = results->find("credProps");
  if (props == results->end() || !props->is_object()) return std::nullopt;
  auto rk = props->find("rk");
  if (rk == props->end() || !rk->is_boolean()) return std::nullopt;
  return rk->get<bool>();
}

Credential::Flags flagsOf(std::uint8_t flags) {
  return {.user_present = (flags & flagUP) != 0,
          .user_verified = (flags & flagUV) != 0,
          .backup_eligible = (flags & flagBE) != 0,
          .backup_state = (flags & flagBS) != 0};
}

void writeURL(json::Writer& out, std::string_view key, const Bytes& bytes) {
  out.Key(key).String(Base64RawURLEncode(bytes));
}

}  // namespace

RelyingParty::RelyingParty(std::string id, std::string name, std::string origin)
    : id_(std::move(id)), name_(std::move(name)), origin_(std::move(origin)) {}

// The origin and RP ID are copied into the session, and the finishing checks compare with those
// copies. A login passes an empty user ID, as the account is not yet known.
Result<SessionData> RelyingParty::newSession(Bytes user_id) const {
  TY_ASSIGN_OR_RETURN(Bytes challenge, RandomBytes(challengeBytes));
  return SessionData{.challenge = std::move(challenge),
                     .user_id = std::move(user_id),
                     .origin = origin_,
                     .rp_id = id_};
}

// The options name no credentials, so the authenticator offers the ones it can discover by itself,
// and the answer tells which account is meant. That relies on registration requiring a resident
// key.
Result<Begun> RelyingParty::BeginLogin() const {
  TY_ASSIGN_OR_RETURN(SessionData session, newSession({}));
  json::Writer out;
  out.BeginObject().Key("publicKey").BeginObject();
  writeURL(out, "challenge", session.challenge);
  out.Key("timeout").Int(timeoutMillis);
  out.Key("rpId").String(id_);
  out.Key("userVerification").String("required");
  out.EndObject().EndObject();
  return Begun{.options = std::move(out).Take(), .session = std::move(session)};
}

Result<Begun> RelyingParty::BeginRegistration(const User& user) const {
  TY_ASSIGN_OR_RETURN(SessionData session, newSession(user.id));
  json::Writer out;
  out.BeginObject().Key("publicKey").BeginObject();
  out.Key("rp").BeginObject().Key("name").String(name_).Key("id").String(id_).EndObject();
  out.Key("user").BeginObject();
  out.Key("name").String(user.name).Key("displayName").String(user.name);
  writeURL(out, "id", user.id);
  out.EndObject();
  writeURL(out, "challenge", session.challenge);
  out.Key("pubKeyCredParams").BeginArray();
  for (std::int64_t alg : offered) {
    out.BeginObject().Key("type").String("public-key").Key("alg").Int(alg).EndObject();
  }
  out.EndArray();
  out.Key("timeout").Int(timeoutMillis);
  // Lists the keys the account already has, so that an authenticator holding one of them declines
  // to register again. A null credentials pointer gives an empty list.
  out.Key("excludeCredentials").BeginArray();
  if (user.credentials != nullptr) {
    for (const Credential& key : *user.credentials) {
      out.BeginObject().Key("type").String("public-key");
      writeURL(out, "id", key.id);
      if (!key.transport.empty()) {
        out.Key("transports").BeginArray();
        for (const std::string& name : key.transport) out.String(name);
        out.EndArray();
      }
      out.EndObject();
    }
  }
  out.EndArray();
  out.Key("authenticatorSelection").BeginObject();
  // The older boolean form of the residentKey setting below, for browsers that know just this one;
  // the two must agree.
  out.Key("requireResidentKey").Bool(true);
  out.Key("residentKey").String("required");
  out.Key("userVerification").String("required");
  out.EndObject();
  out.EndObject().EndObject();
  return Begun{.options = std::move(out).Take(), .session = std::move(session)};
}

Result<Credential> RelyingParty::CreateCredential(const SessionData& session,
                                                  std::string_view response) const {
  TY_ASSIGN_OR_RETURN(Outer outer, parseOuter(response));
  TY_ASSIGN_OR_RETURN(Bytes client_data, urlMember(outer.response, "clientDataJSON"));
  TY_ASSIGN_OR_RETURN(Bytes object, urlMember(outer.response, "attestationObject"));
  TY_TRY(checkClientData(client_data, "webauthn.create", session));

  TY_ASSIGN_OR_RETURN(cbor::Item attestation, cbor::Read(view(object)));
  const cbor::Item* format = attestation.At("fmt");
  const cbor::Item* statement = attestation.At("attStmt");
  const cbor::Item* auth_data = attestation.At("authData");
  if (attestation.entries.size() != 3 || format == nullptr ||
      format->type != cbor::Item::Type::Text || statement == nullptr || auth_data == nullptr ||
      auth_data->type != cbor::Item::Type::Bytes) {
    return std::unexpected(refused("malformed attestation object"));
  }
  TY_ASSIGN_OR_RETURN(AuthData data, parseAuthData(auth_data->bytes, session, true));
  // One ID comes from the browser's JSON and the other from the authenticator data; a login is
  // later matched by this ID, so they must be the same.
  if (data.credential_id != outer.id) {
    return std::unexpected(refused("credential ID differs from the attested one"));
  }
  std::int64_t alg = 0;
  TY_ASSIGN_OR_RETURN(PKey key, coseKey(data.public_key, alg));
  // The digest is taken over the received bytes, not over the parsed JSON written out again, which
  // could differ in spacing or order.
  const Bytes client_hash = Sha256(view(client_data));
  TY_ASSIGN_OR_RETURN(
      std::string type,
      checkAttestation(format->bytes, *statement, auth_data->bytes, client_hash, key.get(), alg));
  Credential out;
  out.id = std::move(outer.id);
  // Copied, because the view points into data that ends with this call. The COSE form is kept, and
  // ValidateLogin decodes it again.
  out.public_key = bytesOf(data.public_key);
  out.attestation_type = std::move(type);
  out.attestation_format = std::string(format->bytes);
  TY_ASSIGN_OR_RETURN(out.transport, transports(outer.response));
  out.flags = flagsOf(data.flags);
  out.authenticator.aaguid = std::move(data.aaguid);
  out.authenticator.sign_count = data.counter;
  TY_ASSIGN_OR_RETURN(out.authenticator.attachment, attachment(outer.tree));
  // The client data and the object are moved only here, after the last checks that read them.
  out.attestation = {.client_data_json = std::move(client_data),
                     .client_data_hash = client_hash,
                     .authenticator_data = bytesOf(auth_data->bytes),
                     .object = std::move(object),
                     .public_key_algorithm = alg};
  out.extensions.rk = residentKey(outer.tree);
  return out;
}

// Checks the shape and nothing more, so the ID and user handle are just claims until ValidateLogin
// succeeds. A missing user handle comes back empty.
Result<Assertion> RelyingParty::ParseAssertion(std::string_view response) {
  TY_ASSIGN_OR_RETURN(Outer outer, parseOuter(response));
  Assertion out;
  out.id = std::move(outer.id);
  TY_ASSIGN_OR_RETURN(out.client_data_json, urlMember(outer.response, "clientDataJSON"));
  TY_ASSIGN_OR_RETURN(out.authenticator_data, urlMember(outer.response, "authenticatorData"));
  TY_ASSIGN_OR_RETURN(out.signature, urlMember(outer.response, "signature"));
  TY_ASSIGN_OR_RETURN(out.user_handle, urlMember(outer.response, "userHandle", false));
  return out;
}

Result<Credential> RelyingParty::ValidateLogin(const SessionData& session,
                                               const Assertion& assertion,
                                               const std::vector<Credential>& keys) const {
  // Points into keys, which the caller supplies for one account and must leave unchanged during
  // the call. If an ID occurs twice, the last entry is used.
  const Credential* stored = nullptr;
  for (const Credential& key : keys) {
    if (key.id == assertion.id) stored = &key;
  }
  if (stored == nullptr) return std::unexpected(refused("credential of another account"));
  TY_TRY(checkClientData(assertion.client_data_json, "webauthn.get", session));
  TY_ASSIGN_OR_RETURN(AuthData data,
                      parseAuthData(view(assertion.authenticator_data), session, false));
  std::int64_t alg = 0;
  // The algorithm comes from the stored key, so the answer has no say in how its signature is
  // checked.
  TY_ASSIGN_OR_RETURN(PKey key, coseKey(view(stored->public_key), alg));
  const std::string message =
      signedData(view(assertion.authenticator_data), Sha256(view(assertion.client_data_json)));
  if (!verify(key.get(), alg, message, assertion.signature)) {
    return std::unexpected(refused("signature does not verify"));
  }
  const Credential::Flags flags = flagsOf(data.flags);
  // Backup eligibility is fixed when a credential is made, so a change means a refusal; the backup
  // state may change between logins and is simply updated.
  if (flags.backup_eligible != stored->flags.backup_eligible) {
    return std::unexpected(refused("backup eligibility changed"));
  }
  Credential out = *stored;
  const std::uint32_t before = stored->authenticator.sign_count;
  // A counter must rise: after 5, a 6 passes, while 5, 3 or 0 sets the warning. Zero on both sides
  // means that the authenticator keeps no count. The login still succeeds, and the caller decides
  // what the warning means.
  if (data.counter <= before && !(data.counter == 0 && before == 0)) {
    out.authenticator.clone_warning = true;
  }
  // The reported value is stored even when it is lower, so after 9 and then 3 the next login is
  // compared with 3. A warning set earlier stays, since out began as a copy of the stored
  // credential.
  out.authenticator.sign_count = data.counter;
  out.flags = flags;
  return out;
}

}  // namespace tessaly::signin::webauthn
