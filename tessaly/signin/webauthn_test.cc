/*
 * Runs whole passkey ceremonies against a software authenticator, then checks the stored form of a
 * credential and the strictness of the CBOR reader. In a ceremony the relying party's options text
 * goes to the authenticator's For, the resulting Answer is adjusted by the test, and Register or
 * Login turns it into the browser's response. That response is checked against the session data
 * from the same Begin call, so options and session have to agree for a ceremony to pass. Logins
 * also need a key that was registered from the same device beforehand. Refusals are matched by a
 * piece of their message, so a case passes only when the expected check refused it.
 */
#include "tessaly/signin/webauthn.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "tessaly/base/hash.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/signin/cbor.h"
#include "tessaly/signin/signintest/testauthenticator.h"

namespace tessaly::signin::webauthn {
namespace {

using testing::Answer;
using testing::Authenticator;
using ::testing::HasSubstr;

// The port is part of the origin but not of the RP ID: the same host without ":8443" is refused in
// a case below.
constexpr std::string_view kOrigin = "https://app.example:8443";

RelyingParty party() { return RelyingParty("app.example", "app.example", std::string(kOrigin)); }

// A registered key of the authenticator, ready for logins.
Credential registered(const RelyingParty& rp, const Authenticator& device) {
  Result<Begun> begun = rp.BeginRegistration({.id = Bytes(32, 7), .name = "ann"});
  EXPECT_TRUE(begun);
  Result<Credential> made = rp.CreateCredential(
      begun->session,
      device.Register(Authenticator::For(begun->options, "webauthn.create", kOrigin)));
  // The message is streamed only when the expectation fails, so error() is not called on a good
  // result. A fatal ASSERT cannot be used in a function that returns a value; on failure the test
  // is marked failed and goes on with an empty Credential.
  EXPECT_TRUE(made) << made.error().message();
  return made.value_or(Credential{});
}

// The handle bytes 0xfb are a useful choice: three of them encode to "-_v7", which has both
// characters that differ between URL-safe and standard base 64.
TEST(WebAuthnTest, OptionsOfferTheThreeAlgorithmsAndExcludeEveryKey) {
  const RelyingParty rp = party();
  std::vector<Credential> keys(2);
  keys[0].id = {1, 2, 3};
  keys[0].transport = {"usb"};
  keys[1].id = {4};
  Result<Begun> begun =
      rp.BeginRegistration({.id = Bytes(32, 0xfb), .name = "ann", .credentials = &keys});
  ASSERT_TRUE(begun);
  const nlohmann::json o = nlohmann::json::parse(begun->options).at("publicKey");
  EXPECT_EQ(o["rp"], nlohmann::json({{"name", "app.example"}, {"id", "app.example"}}));
  EXPECT_EQ(o["user"]["id"], Base64RawURLEncode(Bytes(32, 0xfb)));
  EXPECT_EQ(o["user"]["name"], "ann");
  EXPECT_EQ(o["user"]["displayName"], "ann");
  // JSON arrays compare in order, so this fixes the order in which the algorithms are offered as
  // well as the set.
  EXPECT_EQ(
      o["pubKeyCredParams"],
      nlohmann::json::parse(
          R"([{"type":"public-key","alg":-7},{"type":"public-key","alg":-8},{"type":"public-key","alg":-257}])"));
  // The bytes 1, 2, 3 encode to "AQID" and the single byte 4 to "BA", without the padding "==".
  // The second key has no transports, and its entry leaves the member out instead of giving an
  // empty array.
  EXPECT_EQ(
      o["excludeCredentials"],
      nlohmann::json::parse(
          R"([{"type":"public-key","id":"AQID","transports":["usb"]},{"type":"public-key","id":"BA"}])"));
  EXPECT_EQ(o["authenticatorSelection"]["residentKey"], "required");
  EXPECT_EQ(o["authenticatorSelection"]["userVerification"], "required");
  EXPECT_EQ(Base64RawURLDecode(o["challenge"].get<std::string>())->size(), 32u);
  EXPECT_EQ(begun->session.rp_id, "app.example");
  EXPECT_EQ(begun->session.origin, kOrigin);

  Result<Begun> login = rp.BeginLogin();
  ASSERT_TRUE(login);
  const nlohmann::json l = nlohmann::json::parse(login->options).at("publicKey");
  EXPECT_EQ(l["rpId"], "app.example");
  EXPECT_EQ(l["userVerification"], "required");
  EXPECT_FALSE(l.contains("allowCredentials"));
  // Each ceremony needs its own challenge; a repeated one would let an old answer fit a new
  // session.
  EXPECT_NE(login->session.challenge, begun->session.challenge);
}

TEST(WebAuthnTest, EachAlgorithmRegistersAndSignsIn) {
  const RelyingParty rp = party();
  for (std::int64_t alg : {ES256, EdDSA, RS256}) {
    SCOPED_TRACE(alg);
    Authenticator device(alg);
    for (std::string format : {"none", "packed"}) {
      Result<Begun> begun = rp.BeginRegistration({.id = Bytes(32, 7), .name = "ann"});
      ASSERT_TRUE(begun);
      Answer answer = Authenticator::For(begun->options, "webauthn.create", kOrigin);
      answer.format = format;
      Result<Credential> key = rp.CreateCredential(begun->session, device.Register(answer));
      ASSERT_TRUE(key) << key.error().message();
      EXPECT_EQ(key->id, device.id());
      EXPECT_EQ(key->attestation_format, format);
      // A packed attestation without a certificate is signed by the new key itself, hence "self";
      // with a certificate the type is "basic", as a later test shows.
      EXPECT_EQ(key->attestation_type, format == "none" ? "none" : "self");
      EXPECT_EQ(key->attestation.public_key_algorithm, alg);
      EXPECT_TRUE(key->flags.user_verified);
      EXPECT_EQ(key->transport, (std::vector<std::string>{"internal", "hybrid"}));
      EXPECT_EQ(key->extensions.rk, true);

      Result<Begun> login = rp.BeginLogin();
      Answer signing = Authenticator::For(login->options, "webauthn.get", kOrigin);
      // Must be above the counter stored at registration, or the clone warning expected to be
      // false would be set.
      signing.counter = 5;
      Result<Assertion> assertion = RelyingParty::ParseAssertion(device.Login(signing));
      ASSERT_TRUE(assertion);
      Result<Credential> used = rp.ValidateLogin(login->session, *assertion, {*key});
      ASSERT_TRUE(used) << used.error().message();
      EXPECT_EQ(used->authenticator.sign_count, 5u);
      EXPECT_FALSE(used->authenticator.clone_warning);
    }
  }
}

// Each case starts from an answer that would pass and spoils one aspect of it, so the refusal can
// be put down to that change.
TEST(WebAuthnTest, RegistrationsAndLoginsThatDoNotFitAreRefused) {
  const RelyingParty rp = party();
  Authenticator device(ES256);
  struct Case {
    std::string name;
    bool login;
    std::function<void(Answer&)> change;
    std::string reason;
  };
  // The flag masks clear one bit each: 0x01 is user presence, 0x04 user verification and 0x40 the
  // presence of attested credential data. The origin cases differ from the accepted one only in
  // the port or only in the scheme, and the RP ID "app.example." only in its final dot, so near
  // matches count as mismatches.
  const std::vector<Case> cases = {
      {"registration of the wrong type", false, [](Answer& a) { a.type = "webauthn.get"; },
       "wrong type"},
      {"registration for another challenge", false, [](Answer& a) { a.challenge[0] ^= 1; },
       "challenge"},
      {"registration from another origin", false,
       [](Answer& a) { a.origin = "https://app.example"; }, "origin"},
      {"registration for another RP ID", false, [](Answer& a) { a.rp_id = "example"; },
       "RP ID hash"},
      {"registration without user presence", false, [](Answer& a) { a.flags &= ~0x01; },
       "not present"},
      {"registration without user verification", false, [](Answer& a) { a.flags &= ~0x04; },
       "not verified"},
      {"registration without attested data", false, [](Answer& a) { a.flags &= ~0x40; },
       "no attested"},
      {"key of an unoffered algorithm", false, [](Answer& a) { a.cose_alg = -35; }, "not offered"},
      {"key whose type does not fit its algorithm", false,
       [](Answer& a) {
         // EdDSA is among the offered algorithms, but the device holds an ES256 key. The refusal
         // therefore depends on key type and algorithm being checked as a pair.
         a.format = "packed";
         a.cose_alg = -8;
       },
       "not offered"},
      {"unaccepted attestation format", false, [](Answer& a) { a.format = "tpm"; },
       "unaccepted attestation"},
      {"certificate that did not sign", false,
       [](Answer& a) {
         // The certificate carries a key other than the one that signed, so verification with the
         // certificate's key has to fail.
         a.format = "packed";
         a.x5c = true;
         a.foreign_x5c_key = true;
       },
       "does not verify"},
      {"login of the wrong type", true, [](Answer& a) { a.type = "webauthn.create"; },
       "wrong type"},
      {"login for another challenge", true, [](Answer& a) { a.challenge[31] ^= 1; }, "challenge"},
      {"login from another origin", true, [](Answer& a) { a.origin = "http://app.example:8443"; },
       "origin"},
      {"login for another RP ID", true, [](Answer& a) { a.rp_id = "app.example."; }, "RP ID hash"},
      {"login without user presence", true, [](Answer& a) { a.flags &= ~0x01; }, "not present"},
      {"login without user verification", true, [](Answer& a) { a.flags &= ~0x04; },
       "not verified"},
      {"bad signature", true, [](Answer& a) { a.bad_signature = true; },
       "signature does not verify"},
  };
  // One key serves all login cases; it comes from the same device, so an unspoiled login would be
  // accepted.
  const Credential key = registered(rp, device);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Begun> begun =
        c.login ? rp.BeginLogin() : rp.BeginRegistration({.id = Bytes(32, 7), .name = "ann"});
    ASSERT_TRUE(begun);
    Answer answer =
        Authenticator::For(begun->options, c.login ? "webauthn.get" : "webauthn.create", kOrigin);
    answer.counter = 9;
    // Comes after the defaults are set, so that a case can override any of them.
    c.change(answer);
    Status checked;
    // Drops the credential and keeps only the error, so both kinds of ceremony end in the same
    // Status.
    auto status = [](auto result) -> Status {
      if (!result) return std::unexpected(result.error());
      return {};
    };
    if (c.login) {
      Result<Assertion> assertion = RelyingParty::ParseAssertion(device.Login(answer));
      // Parsing does not check the answer, so even a badly signed one must get through here; the
      // refusal has to come from ValidateLogin.
      ASSERT_TRUE(assertion);
      checked = status(rp.ValidateLogin(begun->session, *assertion, {key}));
    } else {
      checked = status(rp.CreateCredential(begun->session, device.Register(answer)));
    }
    ASSERT_FALSE(checked);
    EXPECT_THAT(checked.error().message(), HasSubstr(c.reason));
  }

  // The packed certificate itself, when it did sign, is taken without a
  // trust anchor.
  Result<Begun> begun = rp.BeginRegistration({.id = Bytes(32, 7), .name = "ann"});
  Answer answer = Authenticator::For(begun->options, "webauthn.create", kOrigin);
  answer.format = "packed";
  answer.x5c = true;
  Result<Credential> attested = rp.CreateCredential(begun->session, device.Register(answer));
  ASSERT_TRUE(attested) << attested.error().message();
  EXPECT_EQ(attested->attestation_type, "basic");
}

TEST(WebAuthnTest, ACounterThatDidNotGrowSetsTheCloneWarning) {
  const RelyingParty rp = party();
  Authenticator device(EdDSA);
  Credential key = registered(rp, device);  // counter 1
  struct Case {
    std::uint32_t stored, sent;
    bool warning;
  };
  // Equal counters warn as a lower one does: 1 then 1, and 5 then 4. Zero is exempt only when both
  // sides are zero, as with an authenticator that keeps no counter; 3 then 0 is a step back and
  // warns.
  for (const Case& c :
       std::vector<Case>{{1, 2, false}, {1, 1, true}, {5, 4, true}, {0, 0, false}, {3, 0, true}}) {
    SCOPED_TRACE(fmt::format("{} then {}", c.stored, c.sent));
    key.authenticator.sign_count = c.stored;
    Result<Begun> login = rp.BeginLogin();
    Answer answer = Authenticator::For(login->options, "webauthn.get", kOrigin);
    answer.counter = c.sent;
    Result<Credential> used = rp.ValidateLogin(
        login->session, *RelyingParty::ParseAssertion(device.Login(answer)), {key});
    // The login succeeds even where a warning is expected: the clone warning is reported on the
    // returned credential, and refusing is left to the caller.
    ASSERT_TRUE(used) << used.error().message();
    EXPECT_EQ(used->authenticator.clone_warning, c.warning);
  }
}

// The answer is properly made for this ceremony, but by a device whose key is not in the list
// passed in.
TEST(WebAuthnTest, AKeyOfAnotherAccountIsRefused) {
  const RelyingParty rp = party();
  Authenticator device(ES256);
  Authenticator other(ES256);
  const Credential key = registered(rp, other);
  Result<Begun> login = rp.BeginLogin();
  Answer answer = Authenticator::For(login->options, "webauthn.get", kOrigin);
  Result<Credential> used =
      rp.ValidateLogin(login->session, *RelyingParty::ParseAssertion(device.Login(answer)), {key});
  ASSERT_FALSE(used);
  EXPECT_THAT(used.error().message(), HasSubstr("another account"));
}

TEST(WebAuthnTest, ACredentialKeepsItsStoredForm) {
  Credential key;
  key.id = {0xfb, 0xff};
  key.public_key = {1, 2, 3};
  key.attestation_format = "none";
  key.flags.user_present = true;
  key.authenticator.sign_count = 7;
  key.attestation.public_key_algorithm = -7;
  Result<std::string> text = json::ToText(key);
  ASSERT_TRUE(text);
  // Here the bytes fb ff become "+/8=", standard base 64 with padding, unlike the browser options.
  // Empty strings and lists, a false clone warning and unset extensions are left out, while the
  // four flags are written even when false.
  EXPECT_EQ(
      *text,
      R"({"id":"+/8=","publicKey":"AQID","attestationFormat":"none",)"
      R"("flags":{"userPresent":true,"userVerified":false,"backupEligible":false,"backupState":false},)"
      R"("authenticator":{"signCount":7},"attestation":{"publicKeyAlgorithm":-7}})");
  Result<Credential> back = json::FromText<Credential>(*text);
  ASSERT_TRUE(back);
  // Writing what was read must give the same text, so loading and saving a key does not change its
  // stored form.
  Result<std::string> again = json::ToText(*back);
  EXPECT_EQ(*again, *text);
}

TEST(CborTest, OnlyShortestDefiniteWellFormedItemsAreRead) {
  struct Case {
    std::string name;
    std::string data;
    std::string refusal;  // empty: read
  };
  // Each byte 0x01 is a complete CBOR integer, so this is 600 items.
  const std::string ones(600, '\x01');
  // Data with a zero byte is built with an explicit length, since a plain literal would end there.
  // The map count is 2^37, whose low 32 bits are zero: cut to 32 bits it would pass as an empty
  // map. Eight nested arrays are read and nine refused. The last case declares 0x0258 = 600
  // elements and has them all, so it meets the item limit and not the check for a count beyond the
  // end.
  const std::vector<Case> cases = {
      {"small map", "\xa1\x01\x02", ""},
      {"text and bytes", std::string("\x82\x61\x61\x41\x00", 5), ""},
      {"false, true and null", "\x83\xf4\xf5\xf6", ""},
      {"eight arrays deep", std::string(8, '\x81') + "\x01", ""},
      {"length in a longer form than needed", "\x18\x05", "shortest form"},
      {"two-byte length under 256", std::string("\x59\x00\x10", 3) + std::string(16, 'x'),
       "shortest form"},
      {"negative in a longer form than needed", std::string("\x39\x00\x01", 3), "shortest form"},
      {"indefinite array", "\x9f\xff", "indefinite"},
      {"indefinite byte string", "\x5f\x41\x01\xff", "indefinite"},
      {"stray break", "\xff", "break"},
      {"tag", "\xc2\x41\x01", "tags"},
      {"float", std::string("\xf9\x3c\x00", 3), "float"},
      {"undefined", "\xf7", "simple value"},
      {"reserved length", "\x1c", "reserved"},
      {"string beyond the end", "\x45\x01\x02", "unexpected end"},
      {"array count beyond the end", std::string("\x9a\xff\xff\xff\xff", 5), "array beyond"},
      {"map count beyond the end", std::string("\xbb\x00\x00\x00\x20\x00\x00\x00\x00", 9),
       "map beyond"},
      {"element missing", "\x82\x81\x01", "unexpected end"},
      {"empty", "", "unexpected end"},
      {"duplicate key", "\xa2\x01\x02\x01\x03", "duplicate map key"},
      {"duplicate text key", "\xa2\x61k\x01\x61k\x02", "duplicate map key"},
      {"text not UTF-8", "\x61\xff", "cbor:"},
      {"overlong UTF-8", "\x62\xc0\x80", "cbor:"},
      {"bytes after the item", "\x01\x02", "bytes after the item"},
      {"too deep", std::string(9, '\x81') + "\x01", "nested too deeply"},
      {"too many items", "\x99\x02\x58" + ones, "too many items"},
  };
  for (const Case& c : cases) {
    Result<cbor::Item> item = cbor::Read(c.data);
    if (c.refusal.empty()) {
      EXPECT_TRUE(item) << c.name << ": " << item.error().message();
    } else {
      // Fatal, because error() may only be called on a result that holds an error.
      ASSERT_FALSE(item) << c.name;
      EXPECT_THAT(item.error().message(), HasSubstr(c.refusal)) << c.name;
    }
  }
  // A map of two entries: 0x20 is the integer key -1 with the one-byte string 09, and the text
  // "key" maps to true (0xf5).
  const std::string encoded("\xa2\x20\x41\x09\x63key\xf5", 9);
  Result<cbor::Item> map = cbor::Read(encoded);
  ASSERT_TRUE(map);
  ASSERT_NE(map->At(-1), nullptr);
  EXPECT_EQ(map->At(-1)->bytes, "\x09");
  EXPECT_EQ(map->At("key")->type, cbor::Item::Type::True);
  // A prefix reports the bytes it took, whatever follows.
  std::size_t used = 0;
  // The two added bytes are refused as items of their own in the table above, so success shows
  // that reading stops at the end of the first item, after 9 bytes.
  Result<cbor::Item> prefix = cbor::ReadPrefix(encoded + "\xff\x1c", used);
  ASSERT_TRUE(prefix);
  EXPECT_EQ(used, encoded.size());
  EXPECT_EQ(*prefix, *map);
}

}  // namespace
}  // namespace tessaly::signin::webauthn
