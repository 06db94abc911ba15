/*
 * Plays the part of a passkey device in tests: it holds a real key pair and builds the JSON that a
 * browser would send back for a registration or a login. For() turns the server's options into an
 * Answer, the test may then change fields of it, and Register() or Login() signs the result. Both
 * make the client data once, sign the authenticator data followed by its SHA-256 hash, and send
 * those same bytes. Keys, signatures and certificates come from OpenSSL and the CBOR parts from
 * libcbor.
 */
#include "tessaly/signin/signintest/testauthenticator.h"

#include <cbor.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <nlohmann/json.hpp>

#include "tessaly/base/hash.h"

namespace tessaly::signin::testing {
namespace {

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

std::string str(const webauthn::Bytes& b) { return std::string(b.begin(), b.end()); }
webauthn::Bytes bytes(std::string_view s) { return webauthn::Bytes(s.begin(), s.end()); }

// Ends the process at the failed call instead of returning, so the helpers need no error results
// and a broken setup is not mistaken for a refused answer.
void must(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "test authenticator: %s failed\n", what);
    std::abort();
  }
}

// An algorithm other than these three leaves the pointer null, and the check below aborts.
PKey generate(std::int64_t alg) {
  EVP_PKEY* key = nullptr;
  if (alg == webauthn::ES256) key = EVP_EC_gen("P-256");
  if (alg == webauthn::EdDSA) key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (alg == webauthn::RS256) key = EVP_RSA_gen(2048);
  must(key != nullptr, "key generation");
  return PKey(key, EVP_PKEY_free);
}

std::string sign(EVP_PKEY* key, std::int64_t alg, std::string_view message) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Ed25519 does its own hashing, and OpenSSL wants no digest named for it; the other two
  // algorithms sign over SHA-256.
  must(EVP_DigestSignInit(md.get(), nullptr, alg == webauthn::EdDSA ? nullptr : EVP_sha256(),
                          nullptr, key) == 1,
       "sign init");
  std::size_t length = 0;
  const auto* data = reinterpret_cast<const unsigned char*>(message.data());
  // Without an output buffer the call only reports the room needed.
  must(EVP_DigestSign(md.get(), nullptr, &length, data, message.size()) == 1, "sign size");
  std::string out(length, '\0');
  must(EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(out.data()), &length, data,
                      message.size()) == 1,
       "sign");
  // An ECDSA signature is DER and varies in length. For P-256 the first call reports up to 72
  // bytes while the signature is often 70 or 71, so the unused end is cut off.
  out.resize(length);
  return out;
}

// Sized by the number itself, so there are no leading zero bytes: the exponent 65537 becomes the
// three bytes 01 00 01.
std::string bigEndian(const BIGNUM* n) {
  std::string out(static_cast<std::size_t>(BN_num_bytes(n)), '\0');
  BN_bn2bin(n, reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

// A self-signed certificate of a fresh P-256 key.
std::string certificate(EVP_PKEY* key) {
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  // X.509 counts versions from zero, so 2 means version 3.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  // Valid from now for 3,600 seconds, one hour.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("test attestation"), -1, -1, 0);
  // Subject and issuer are the same name, and the key signs its own certificate. The signature
  // comes last because it covers the fields set before it.
  X509_set_issuer_name(cert.get(), name);
  X509_set_pubkey(cert.get(), key);
  must(X509_sign(cert.get(), key, EVP_sha256()) > 0, "certificate");
  // A null pointer makes i2d_X509 allocate the buffer, which must then be released with
  // OPENSSL_free once the bytes are copied.
  unsigned char* der = nullptr;
  const int length = i2d_X509(cert.get(), &der);
  std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(length));
  OPENSSL_free(der);
  return out;
}

// The exact text matters, since its hash is signed. Callers keep the one string and both hash and
// send it, instead of building it again.
std::string clientData(const Answer& a) {
  nlohmann::json data = {{"type", a.type},
                         {"challenge", Base64RawURLEncode(a.challenge)},
                         {"origin", a.origin},
                         {"crossOrigin", false}};
  return data.dump();
}

// Highest byte first, as authenticator data wants it: 258 becomes 00 00 01 02.
std::string counterBytes(std::uint32_t n) {
  return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
          static_cast<char>(n)};
}

std::string url(std::string_view s) { return Base64RawURLEncode(bytes(s)); }

// CBOR of the few shapes the answers hold, built with libcbor. Each builder
// gives an item the caller owns; a container takes over its elements.
cbor_item_t* cborInt(std::int64_t n) {
  // CBOR stores a negative n as -1 - n with a mark for the sign: -7 is kept as 6. The subtraction
  // cannot overflow, even for the smallest value.
  const std::uint64_t arg =
      n >= 0 ? static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(-1 - n);
  // Picks the narrowest width that holds the number. For -257 the stored number is 256, which no
  // longer fits in one byte and takes two.
  cbor_item_t* out = arg <= 0xff         ? cbor_build_uint8(static_cast<std::uint8_t>(arg))
                     : arg <= 0xffff     ? cbor_build_uint16(static_cast<std::uint16_t>(arg))
                     : arg <= 0xffffffff ? cbor_build_uint32(static_cast<std::uint32_t>(arg))
                                         : cbor_build_uint64(arg);
  if (n < 0) cbor_mark_negint(out);
  return out;
}

cbor_item_t* cborBytes(std::string_view b) {
  return cbor_build_bytestring(reinterpret_cast<cbor_data>(b.data()), b.size());
}

cbor_item_t* cborText(std::string_view t) { return cbor_build_stringn(t.data(), t.size()); }

cbor_item_t* cborArray(std::initializer_list<cbor_item_t*> items) {
  cbor_item_t* out = cbor_new_definite_array(items.size());
  // The push takes its own reference, and cbor_move gives up the caller's without freeing, so the
  // array ends as sole owner of the item.
  for (cbor_item_t* item : items) must(cbor_array_push(out, cbor_move(item)), "array push");
  return out;
}

cbor_item_t* cborMap(std::initializer_list<std::pair<cbor_item_t*, cbor_item_t*>> entries) {
  cbor_item_t* out = cbor_new_definite_map(entries.size());
  for (const auto& [k, v] : entries) {
    // Key and value are both handed over, as in the array, so freeing the map frees them too.
    must(cbor_map_add(out, {.key = cbor_move(k), .value = cbor_move(v)}), "map add");
  }
  return out;
}

// The encoding of an item, which it frees.
std::string encode(cbor_item_t* item) {
  unsigned char* buffer = nullptr;
  std::size_t capacity = 0;
  const std::size_t length = cbor_serialize_alloc(item, &buffer, &capacity);
  must(length > 0, "cbor encoding");
  std::string out(reinterpret_cast<char*>(buffer), length);
  // The buffer was allocated by libcbor and is released with free. Dropping the last reference to
  // the item frees all that it holds, so the caller must not use it again.
  std::free(buffer);
  cbor_decref(&item);
  return out;
}

}  // namespace

Authenticator::Authenticator(std::int64_t alg)
    : alg_(alg), key_(generate(alg)), id_(*RandomBytes(16)) {}

// The key as a COSE map. The shape follows the real key, while a named_alg other than 0 replaces
// only the algorithm number, so a test can present a key that claims an algorithm it does not
// have.
std::string Authenticator::Cose(std::int64_t named_alg) const {
  const std::int64_t alg = named_alg != 0 ? named_alg : alg_;
  if (alg_ == webauthn::EdDSA) {
    std::string x(32, '\0');
    std::size_t length = 32;
    EVP_PKEY_get_raw_public_key(key_.get(), reinterpret_cast<unsigned char*>(x.data()), &length);
    return encode(cborMap({{cborInt(1), cborInt(1)},
                           {cborInt(3), cborInt(alg)},
                           {cborInt(-1), cborInt(6)},
                           {cborInt(-2), cborBytes(x)}}));
  }
  if (alg_ == webauthn::RS256) {
    // Starting from null makes OpenSSL allocate the numbers, which is why they are freed below,
    // after their bytes are in the map.
    BIGNUM* n = nullptr;
    BIGNUM* e = nullptr;
    EVP_PKEY_get_bn_param(key_.get(), OSSL_PKEY_PARAM_RSA_N, &n);
    EVP_PKEY_get_bn_param(key_.get(), OSSL_PKEY_PARAM_RSA_E, &e);
    std::string out = encode(cborMap({{cborInt(1), cborInt(3)},
                                      {cborInt(3), cborInt(alg)},
                                      {cborInt(-1), cborBytes(bigEndian(n))},
                                      {cborInt(-2), cborBytes(bigEndian(e))}}));
    BN_free(n);
    BN_free(e);
    return out;
  }
  // An uncompressed P-256 point takes 65 bytes: a marker byte, then 32 for x and 32 for y. Hence
  // the cuts at 1 and 33.
  std::string point(65, '\0');
  std::size_t length = 0;
  EVP_PKEY_get_octet_string_param(key_.get(), OSSL_PKEY_PARAM_PUB_KEY,
                                  reinterpret_cast<unsigned char*>(point.data()), point.size(),
                                  &length);
  return encode(cborMap({{cborInt(1), cborInt(2)},
                         {cborInt(3), cborInt(alg)},
                         {cborInt(-1), cborInt(1)},
                         {cborInt(-2), cborBytes(point.substr(1, 32))},
                         {cborInt(-3), cborBytes(point.substr(33, 32))}}));
}

// Builds the authenticator data in fixed order: hash of the relying party ID, one byte of flags,
// four of counter, then the new credential. The parts have no separators, so a change of order or
// length would shift all that follows.
std::string Authenticator::Register(const Answer& a) const {
  const std::string client = clientData(a);
  std::string auth = str(Sha256(a.rp_id));
  auth.push_back(static_cast<char>(a.flags));
  auth += counterBytes(a.counter);
  // This flag says that credential data follows. A test that clears it gets data without an ID and
  // a key, in keeping with the flag.
  if ((a.flags & 0x40) != 0) {
    auth += std::string(16, '\x11');  // AAGUID
    // The ID's length in two bytes, high byte first; the 16 random bytes of the constructor give
    // 00 10.
    auth.push_back(static_cast<char>(id_.size() >> 8));
    auth.push_back(static_cast<char>(id_.size()));
    auth += str(id_);
    auth += Cose(a.cose_alg);
  }
  const std::string message = auth + str(Sha256(client));
  cbor_item_t* statement = nullptr;
  if (a.format == "none") {
    statement = cborMap({});
  } else if (a.x5c) {
    // The certificate belongs to a fresh attestation key, not to the credential's own key.
    PKey attestation = generate(webauthn::ES256);
    // With foreign_x5c_key the signature comes from a third key, so it is well formed but does not
    // match the certificate that is sent along.
    PKey signer = a.foreign_x5c_key ? generate(webauthn::ES256) : PKey(nullptr, EVP_PKEY_free);
    const std::string sig =
        sign(signer ? signer.get() : attestation.get(), webauthn::ES256, message);
    statement =
        cborMap({{cborText("alg"), cborInt(webauthn::ES256)},
                 {cborText("sig"), cborBytes(sig)},
                 {cborText("x5c"), cborArray({cborBytes(certificate(attestation.get()))})}});
  } else {
    // Without a certificate the credential key vouches for itself. The statement names the key's
    // real algorithm even when cose_alg makes the key claim another.
    statement = cborMap({{cborText("alg"), cborInt(alg_)},
                         {cborText("sig"), cborBytes(sign(key_.get(), alg_, message))}});
  }
  // The map takes over the statement and encode() frees it all, so the pointer must not be used
  // after this.
  const std::string object = encode(cborMap({{cborText("fmt"), cborText(a.format)},
                                             {cborText("attStmt"), statement},
                                             {cborText("authData"), cborBytes(auth)}}));
  nlohmann::json out = {{"id", Base64RawURLEncode(id_)},
                        {"rawId", Base64RawURLEncode(id_)},
                        {"type", "public-key"},
                        {"authenticatorAttachment", "platform"},
                        {"response",
                         {{"clientDataJSON", url(client)},
                          {"attestationObject", url(object)},
                          {"transports", {"internal", "hybrid"}}}},
                        {"clientExtensionResults", {{"credProps", {{"rk", true}}}}}};
  return out.dump();
}

std::string Authenticator::Login(const Answer& a) const {
  const std::string client = clientData(a);
  std::string auth = str(Sha256(a.rp_id));
  // The credential flag is cleared because no credential data follows in a login: 0x45 becomes
  // 0x05.
  auth.push_back(static_cast<char>(a.flags & ~0x40));
  auth += counterBytes(a.counter);
  std::string sig = sign(key_.get(), alg_, auth + str(Sha256(client)));
  // A genuine signature by the right key over other text, so it can be parsed and fails only when
  // it is verified.
  if (a.bad_signature) sig = sign(key_.get(), alg_, "something else");
  Bytes handle = a.user_handle;
  // A negative number leaves the handle as it is. Otherwise it is cut or filled up with zero bytes
  // to that length, and 0 makes it empty.
  if (a.handle_bytes >= 0) handle.resize(static_cast<std::size_t>(a.handle_bytes));
  nlohmann::json out = {{"id", Base64RawURLEncode(id_)},
                        {"rawId", Base64RawURLEncode(id_)},
                        {"type", "public-key"},
                        {"response",
                         {{"clientDataJSON", url(client)},
                          {"authenticatorData", url(auth)},
                          {"signature", url(sig)},
                          {"userHandle", Base64RawURLEncode(handle)}}}};
  return out.dump();
}

// Takes the options as the server sent them. A missing "publicKey" or "challenge" throws, which
// fails the test that passed them.
Answer Authenticator::For(std::string_view options, std::string_view type,
                          std::string_view origin) {
  const nlohmann::json tree = nlohmann::json::parse(options).at("publicKey");
  Answer a;
  a.type = std::string(type);
  a.challenge = *Base64RawURLDecode(tree.at("challenge").get<std::string>());
  a.origin = std::string(origin);
  // Login options name the relying party in "rpId", registration options in "rp.id"; the first is
  // used if it is there.
  a.rp_id = tree.contains("rpId") ? tree.at("rpId").get<std::string>()
                                  : tree.at("rp").at("id").get<std::string>();
  // Options without a user leave user_handle at its default, so a test that needs one for a login
  // sets it on the Answer.
  if (tree.contains("user")) {
    a.user_handle = *Base64RawURLDecode(tree.at("user").at("id").get<std::string>());
  }
  return a;
}

}  // namespace tessaly::signin::testing
