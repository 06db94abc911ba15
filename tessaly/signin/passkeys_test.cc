/*
 * Exercises passkey sign-in through a service, a store and a clock supplied by the fixture. A
 * begin call opens a ceremony, a simulated device answers it, and a finish call either accepts the
 * answer or refuses it with a specific error. The clock moves only when a test advances it, so
 * lifetimes can be checked to the microsecond. Steps inside a test build on each other: sessions,
 * pending ceremonies and failure counts left by one call decide what the next one returns. Origin
 * checks, startup errors and the stored JSON form are covered too.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tessaly/base/json_codec.h"
#include "tessaly/signin/passkeyfixture.h"

namespace tessaly::signin::testing {
namespace {

using std::chrono::minutes;
using ::testing::ElementsAre;
using ::testing::Field;

TEST_F(PasskeyTest, AUserEnrolsSignsInAddsKeysRemovesOneAndSignsInWithTheOthers) {
  Passkey first(webauthn::ES256);
  Passkey second(webauthn::EdDSA);
  Passkey third(webauthn::RS256);
  const std::string token = signedIn("ann", first);
  Result<signin::Session> session = service_->Session(ctx_, token);
  ASSERT_TRUE(session) << session.error().message();
  EXPECT_EQ(session->principal.user_id, "ann");
  EXPECT_FALSE(session->must_change) << "enrolling clears the mark";

  // The padded label comes back below as "phone", so surrounding spaces are trimmed before it is
  // stored.
  ASSERT_TRUE(add(token, second, "  phone  "));
  ASSERT_TRUE(add(token, third, "key ring"));
  Result<std::vector<KeyInfo>> keys = service_->Keys(ctx_, token);
  ASSERT_TRUE(keys);
  // Keys are listed in the order they were added, which lets the ids below be matched by position.
  EXPECT_THAT(*keys, ElementsAre(Field(&KeyInfo::label, "laptop"), Field(&KeyInfo::label, "phone"),
                                 Field(&KeyInfo::label, "key ring")));
  EXPECT_EQ((*keys)[0].id, Base64RawURLEncode(first.device.id()));
  EXPECT_EQ((*keys)[2].id, Base64RawURLEncode(third.device.id()));

  Result<std::string> other = login(second);
  ASSERT_TRUE(other) << other.error().message();
  // The removal runs in the session opened with the second key. That session survives while the
  // older one ends, so whoever removes a key stays signed in and must use this token from here on.
  ASSERT_TRUE(service_->RemoveKey(ctx_, *other, Base64RawURLEncode(first.device.id())));
  expectError(service_->Session(ctx_, token), ErrSession, "the user's other sessions end");
  EXPECT_TRUE(service_->Session(ctx_, *other));
  keys = service_->Keys(ctx_, *other);
  ASSERT_TRUE(keys);
  EXPECT_THAT(*keys,
              ElementsAre(Field(&KeyInfo::label, "phone"), Field(&KeyInfo::label, "key ring")));
  expectError(service_->RemoveKey(ctx_, *other, "unknown"), ErrCredentials);

  expectError(login(first), ErrCredentials, "the removed key");
  EXPECT_TRUE(login(second));
  // A login with the third key is needed because the next two calls remove the second key and then
  // try the third. After the first of them one key is left, and removing it is refused so that the
  // account keeps a way in.
  Result<std::string> last = login(third);
  ASSERT_TRUE(last) << last.error().message();
  ASSERT_TRUE(service_->RemoveKey(ctx_, *last, Base64RawURLEncode(second.device.id())));
  expectError(service_->RemoveKey(ctx_, *last, Base64RawURLEncode(third.device.id())),
              ErrLastPasskey);
}

// Rebuilds the session's row key by hand: SHA-256 over "passkey", a NUL, the origin, a NUL and the
// token. The row is found under that digest and not under the digest of the token alone, so
// changing the layout would orphan stored sessions.
TEST_F(PasskeyTest, ASessionDigestIsBoundToTheOrigin) {
  Passkey key;
  const std::string token = signedIn("ann", key);
  std::string bound = "passkey";
  // The NULs are appended as single characters because a NUL inside a string literal would end the
  // text there.
  bound += '\0';
  bound += kOrigin;
  bound += '\0';
  bound += token;
  Result<std::unique_ptr<store::Tx>> tx =
      db_->Begin(ctx_, store::TxMode::ReadSnapshot, store::Stamp{});
  ASSERT_TRUE(tx);
  EXPECT_TRUE((*tx)->Get(ctx_, "tessaly_sessions", {value::NewBytes(Sha256(bound))}));
  EXPECT_FALSE((*tx)->Get(ctx_, "tessaly_sessions", {value::NewBytes(Sha256(token))}));
  (void)(*tx)->Rollback();

  // A service made for passkeys refuses the password calls, even with a live session token or a
  // password of reasonable length.
  expectError(service_->SignIn(ctx_, "ann", "whatever password", kAddress), ErrCredentials);
  expectError(service_->ChangePassword(ctx_, token, "a", "b long enough"), ErrCredentials);
  expectError(service_->SetUser(ctx_, "root", "bob", "long enough password", ""), ErrCredentials);
}

TEST_F(PasskeyTest, OnlyAnHTTPSOriginOrLocalhostIsAccepted) {
  struct Case {
    std::string origin;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"https://app.example", true},
      {"https://app.example:8443", true},
      {"http://localhost:8080", true},
      {"http://localhost", true},
      {"https://app.example/", false},
      {"https://app.example/signin", false},
      {"https://ann@app.example", false},
      {"https://app.example?x=1", false},
      {"https://app.example#top", false},
      {"http://app.example", false},
      {"http://127.0.0.1:8080", false},
      {"ftp://app.example", false},
      {"https://", false},
      {"https://:8443", false},
      {"app.example", false},
  };
  for (const Case& c : cases) {
    Result<std::unique_ptr<Service>> made = Service::NewPasskeys(ctx_, *db_, clock_, c.origin);
    EXPECT_EQ(made.has_value(), c.ok) << c.origin;
    // The message is read only when there is an error to read; an origin that was wrongly accepted
    // has already been reported by the expectation above.
    if (!c.ok && !made) {
      EXPECT_EQ(made.error().message(), "signin: expected an HTTPS passkey origin") << c.origin;
    }
    if (made) {
      // The origin is kept exactly as given, port included.
      EXPECT_EQ((*made)->PasskeyOrigin(), c.origin);
    }
  }
}

// Replaces one named query with a handler that fails as a database without the table would.
// Construction must run that statement and pass its error on unchanged, so a missing table shows
// at startup and not at the first sign-in.
TEST_F(PasskeyTest, ThePasskeyStatementsMustRunBeforeTheServiceIsMade) {
  store::memstore::Options options = signintest::Options();
  options.queries["signin.pk.name"] =
      [](const Context&, store::Reader&,
         const std::vector<value::Value>&) -> Result<std::vector<std::vector<value::Value>>> {
    return std::unexpected(Error::New("no such table: tessaly_passkeys"));
  };
  Result<std::unique_ptr<store::DB>> db = signintest::Open(std::move(options));
  ASSERT_TRUE(db);
  Result<std::unique_ptr<Service>> made = Service::NewPasskeys(ctx_, **db, clock_, kOrigin);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message(), "no such table: tessaly_passkeys");
}

TEST_F(PasskeyTest, ACeremonyLivesUnderThreeMinutesAndIsUsedOnce) {
  Passkey key;
  const std::string secret = issue("ann");
  Result<PasskeyCeremony> begun = beginRegistration("enroll", "ann", secret, "");
  ASSERT_TRUE(begun);
  const std::string answer = key.device.Register(registrationAnswer(*begun, key));
  // Exactly three minutes after the begin is already too late: the lifetime excludes its end.
  clock_.Advance(minutes(3));
  expectError(service_->FinishPasskey(ctx_, begun->id, "", kAddress, answer), ErrCredentials);

  clock_.Advance(-std::chrono::microseconds(1));
  // The same secret opens a second ceremony, so neither beginning one nor letting it lapse uses
  // the secret up.
  begun = beginRegistration("enroll", "ann", secret, "");
  ASSERT_TRUE(begun);
  const std::string fresh = key.device.Register(registrationAnswer(*begun, key));
  // The last microsecond in which the ceremony still counts, measured from its own begin.
  clock_.Advance(minutes(3) - std::chrono::microseconds(1));
  EXPECT_TRUE(service_->FinishPasskey(ctx_, begun->id, "", kAddress, fresh));
  // The successful finish consumed the ceremony, so repeating the identical answer is refused
  // although the time has not run out.
  expectError(service_->FinishPasskey(ctx_, begun->id, "", kAddress, fresh), ErrCredentials,
              "finished twice");
}

TEST_F(PasskeyTest, PendingCeremoniesAreCappedInAllAndPerAddress) {
  for (int i = 0; i < 16; ++i) {
    ASSERT_TRUE(service_->BeginPasskey(ctx_, "login", "", "", "", "", "198.51.100.7"));
  }
  // The cap is 16 pending ceremonies per address; a refused begin adds nothing to the total
  // counted below.
  expectError(service_->BeginPasskey(ctx_, "login", "", "", "", "", "198.51.100.7"), ErrLocked,
              "the 17th of one address");
  EXPECT_TRUE(service_->BeginPasskey(ctx_, "login", "", "", "", "", "198.51.100.8"));

  // Sixteen ceremonies from the first address and one from the second make 17, so this loop adds
  // 2031 to reach 2048. Dividing by 16 changes the address every 16 rounds: i = 17 to 31 share
  // one, 32 to 47 the next. No address passes its own cap, so the refusal after the loop can only
  // come from the total.
  for (int i = 17; i < 2048; ++i) {
    ASSERT_TRUE(
        service_->BeginPasskey(ctx_, "login", "", "", "", "", fmt::format("10.0.{}", i / 16)))
        << i;
  }
  expectError(service_->BeginPasskey(ctx_, "login", "", "", "", "", "203.0.113.1"), ErrLocked,
              "2048 pending");
  // All 2048 ceremonies have now reached their lifetime. The begin that follows has to drop them
  // before it counts, or the service would stay full.
  clock_.Advance(minutes(3));
  EXPECT_TRUE(service_->BeginPasskey(ctx_, "login", "", "", "", "", "203.0.113.1"))
      << "lapsed ceremonies are swept on a begin";
}

TEST_F(PasskeyTest, ALapsedSecretCountsAsAFailureAndFiveLockTheName) {
  const std::string secret = issue("ann");
  expectError(beginRegistration("enroll", "ann", "wrong secret", "", "laptop", "192.0.2.98"),
              ErrCredentials);
  EXPECT_EQ(PasskeyPeer::failures(*service_), 1u);
  // A secret is already dead at exactly EnrollmentLifetime, just as a ceremony is at three
  // minutes.
  clock_.Advance(EnrollmentLifetime);
  for (int i = 0; i < 5; ++i) {
    expectError(beginRegistration("enroll", "ann", secret, ""), ErrCredentials, "lapsed");
  }
  const std::string fresh = issue("ann");
  // Even the right, fresh secret is refused here, so a lock takes precedence over a correct secret
  // and issuing a new one does not lift it.
  expectError(beginRegistration("enroll", "ann", fresh, ""), ErrLocked);
  EXPECT_TRUE(beginRegistration("enroll", "ann", fresh, "", "laptop", "192.0.2.99"))
      << "another address is not locked";
  // An unknown name gets the same error as a wrong secret, so the answer does not tell whether the
  // account exists.
  expectError(beginRegistration("enroll", "nobody", fresh, "", "laptop", "192.0.2.99"),
              ErrCredentials);
}

TEST_F(PasskeyTest, AnAddNeedsALabelRoomAndTheSameSession) {
  Passkey key;
  const std::string token = signedIn("ann", key);
  // Three labels that fail: one that is empty once trimmed, one a character over the limit of 100,
  // and one with an embedded NUL. The last needs its explicit length of 3, or the string would
  // stop at "a".
  for (std::string label : {std::string("   "), std::string(101, 'x'), std::string("a\0b", 3)}) {
    expectError(beginRegistration("add", "", "", token, label), ErrCredentials, label);
  }
  EXPECT_TRUE(beginRegistration("add", "", "", token, std::string(100, 'x')));

  Passkey other;
  Result<std::string> second = login(key);
  ASSERT_TRUE(second);
  Result<PasskeyCeremony> begun = beginRegistration("add", "", "", token);
  ASSERT_TRUE(begun);
  // Both sessions belong to the same user, yet the finish must come from the one that began the
  // ceremony.
  expectError(service_->FinishPasskey(ctx_, begun->id, *second, kAddress,
                                      other.device.Register(registrationAnswer(*begun, other))),
              ErrSession, "finished with another session");

  begun = beginRegistration("add", "", "", token);
  ASSERT_TRUE(begun);
  expectError(service_->FinishPasskey(ctx_, begun->id, token, kAddress,
                                      key.device.Register(registrationAnswer(*begun, key))),
              ErrCredentials, "a credential the account has");

  // Fills the stored profile to 32 keys directly, which is quicker than enrolling them. The size
  // is read after the copy is appended, so the copies end in the bytes 2 to 32 and their ids
  // differ. Labels grow in step because they pair with keys by position.
  rewrite("ann", [](profile& p) {
    while (p.keys.size() < 32) {
      p.keys.push_back(p.keys[0]);
      p.keys.back().id.push_back(static_cast<std::uint8_t>(p.keys.size()));
      p.labels.push_back("copy");
    }
  });
  expectError(beginRegistration("add", "", "", token), ErrCredentials, "32 keys");
}

TEST_F(PasskeyTest, LoginsThatMustNotSignInAreRefused) {
  Passkey key;
  signedIn("ann", key);
  // A handle that matches no account leaves no name to charge, so the refusal leaves the failure
  // count at zero.
  expectError(login(key, kAddress, [](Answer& a) { a.handle_bytes = 31; }), ErrCredentials,
              "a user handle of 31 bytes");
  EXPECT_EQ(PasskeyPeer::failures(*service_), 0u) << "an unknown handle is not counted";
  expectError(login(key, kAddress, [](Answer& a) { a.bad_signature = true; }), ErrCredentials);
  // The stored counter is 1, and an equal value is refused: it has to grow. The refused login must
  // leave the stored value as it is.
  expectError(login(key, kAddress, [&](Answer& a) { a.counter = 1; }), ErrCredentials,
              "a counter that did not grow");
  EXPECT_EQ(stored("ann").profile.keys[0].authenticator.sign_count, 1u);
  // One bad signature and one stale counter came before, so these three bring the count to five.
  for (int i = 0; i < 3; ++i) {
    expectError(login(key, kAddress, [](Answer& a) { a.bad_signature = true; }), ErrCredentials);
  }
  expectError(login(key), ErrLocked, "five failures lock the name for this address");
  EXPECT_TRUE(login(key, "192.0.2.50"));
}

// Issuing a new secret gives the account a new handle. The old device still answers with the
// earlier one, which now finds nothing, so the refusal is not counted as a failure either.
TEST_F(PasskeyTest, AfterAResetAnEarlierPasskeyFindsNoAccount) {
  Passkey key;
  signedIn("ann", key);
  const std::string handle = stored("ann").handle;
  issue("ann");
  EXPECT_NE(stored("ann").handle, handle);
  expectError(login(key), ErrCredentials);
  EXPECT_EQ(PasskeyPeer::failures(*service_), 0u);
}

TEST_F(PasskeyTest, TheProfileKeepsItsStoredForm) {
  // The values are picked for their text. The bytes fb ff 01 encode to "+/8B", which uses both
  // characters that differ in the URL-safe alphabet, and 1500 microseconds print as ".0015"
  // without trailing zeros.
  profile p{.invitation = invitation{.email = "ann@example.com",
                                     .by = "root",
                                     .at = std::chrono::sys_days{std::chrono::year{2024} / 3 / 5} +
                                           std::chrono::microseconds(1500)},
            .invite = {0xfb, 0xff, 0x01},
            .until = std::chrono::sys_days{std::chrono::year{2024} / 3 / 12}};
  EXPECT_EQ(
      *json::ToText(p),
      R"({"Invitation":{"Email":"ann@example.com","By":"root","At":"2024-03-05T00:00:00.0015Z",)"
      R"("Removed":false},"Invite":"+/8B","Until":"2024-03-12T00:00:00Z","Keys":null,"Labels":null})");
  // An absent invitation is left out altogether, while empty lists are written as null and an
  // unset time as the first day of year 1.
  EXPECT_EQ(*json::ToText(profile{}),
            R"({"Invite":null,"Until":"0001-01-01T00:00:00Z","Keys":null,"Labels":null})");

  // Reading is looser than writing: field names match in any case, unknown fields are skipped at
  // both levels, and a time with an offset is converted, so 02:00 at +02:00 equals midnight UTC.
  Result<profile> read = parseProfile(
      R"({"invite":"+/8B","UNTIL":"2024-03-12T02:00:00+02:00","keys":[{"ID":"AQ==","publickey":"Ag==",)"
      R"("Flags":{"UserVerified":true},"future":1}],"labels":["laptop"],"Other":{"x":[1]}})");
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->invite, (webauthn::Bytes{0xfb, 0xff, 0x01}));
  EXPECT_EQ(read->until, p.until);
  ASSERT_EQ(read->keys.size(), 1u);
  EXPECT_EQ(read->keys[0].id, webauthn::Bytes{1});
  EXPECT_EQ(read->keys[0].public_key, webauthn::Bytes{2});
  EXPECT_TRUE(read->keys[0].flags.user_verified);
  EXPECT_THAT(read->labels, ElementsAre("laptop"));
  EXPECT_FALSE(read->invitation);
}

}  // namespace
}  // namespace tessaly::signin::testing
