// The passkey tests' fixture: a passkey-mode service over the test store
// on a clock that stands still, with software authenticators that enrol,
// add keys and sign in.
#ifndef TESSALY_SIGNIN_PASSKEYFIXTURE_H_
#define TESSALY_SIGNIN_PASSKEYFIXTURE_H_

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "tessaly/base/hash.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/engine/enginetest/enginetest.h"
#include "tessaly/signin/internal.h"
#include "tessaly/signin/signin.h"
#include "tessaly/signin/signintest/signintest.h"
#include "tessaly/signin/signintest/testauthenticator.h"
#include "tessaly/signin/testexpect.h"

namespace tessaly::signin {

// The passkey tests' view of a service's lock-out table.
struct PasskeyPeer {
  static std::size_t failures(Service& s) {
    // The table is shared with request threads, so its size is read under the service's mutex.
    std::lock_guard lock(s.mu_);
    return s.failures_.size();
  }
  // Called without holding the mutex, the same way the service's own ceremonies call it.
  static bool locked(Service& s, const std::string& key) { return s.locked(key); }
};

namespace testing {

// The port belongs to the origin but not to the host the relying party is built with, so the tests
// cover that split too.
inline constexpr std::string_view kOrigin = "https://app.example:8443";
// The default client address. Pending ceremonies and failures are counted by address, so tests
// that need separate counts pass another one.
inline constexpr std::string_view kAddress = "192.0.2.1";

// An authenticator holding one passkey, with the user handle it was made
// for and its counter.
struct Passkey {
  explicit Passkey(std::int64_t alg = webauthn::ES256) : device(alg) {}
  Authenticator device;
  // Empty until registrationAnswer fills it in. Login sends it back, and the service refuses a
  // handle that is not 32 bytes long.
  Bytes handle{};
  // Sent as it stands at registration and raised before each login, so a new passkey registers
  // with 0 and first signs in with 1.
  std::uint32_t counter = 0;
};

class PasskeyTest : public ::testing::Test {
 protected:
  void SetUp() override { open(); }

  void open(store::memstore::Options options = signintest::Options()) {
    // The old service goes before the database it was built on is replaced. A test may call open
    // again to start with an empty store and its own options.
    service_.reset();
    Result<std::unique_ptr<store::DB>> db = signintest::Open(std::move(options));
    ASSERT_TRUE(db) << db.error().message();
    db_ = std::move(*db);
    Result<std::unique_ptr<Service>> service = Service::NewPasskeys(ctx_, *db_, clock_, kOrigin);
    ASSERT_TRUE(service) << service.error().message();
    service_ = std::move(*service);
  }

  // Issuing resets the account, so a second call for the same name drops its passkeys and earlier
  // secret. On failure the test is marked failed and an empty secret is returned.
  std::string issue(std::string_view name, std::string_view rights = "view:ORDERS") {
    Result<std::string> secret = service_->IssueEnrollment(ctx_, "setup", name, rights);
    EXPECT_TRUE(secret) << secret.error().message();
    return secret.value_or("");
  }

  // Begins a registration ("enroll" with a secret or "add" with a token)
  // and gives the ceremony and the authenticator's answer.
  Result<PasskeyCeremony> beginRegistration(std::string_view mode, std::string_view name,
                                            std::string_view code, std::string_view token,
                                            std::string_view label = "laptop",
                                            std::string_view address = kAddress) {
    // The service takes the label before the token, while this helper takes the token first.
    return service_->BeginPasskey(ctx_, mode, name, code, label, token, address);
  }

  Answer registrationAnswer(const PasskeyCeremony& begun, Passkey& key) {
    Answer answer = Authenticator::For(begun.options, "webauthn.create", kOrigin);
    // The handle comes from the options the service sent. Keeping it in the key is what lets a
    // later login name the account.
    key.handle = answer.user_handle;
    answer.counter = key.counter;
    return answer;
  }

  Status enroll(std::string_view name, std::string_view secret, Passkey& key,
                std::string_view label = "laptop") {
    TY_ASSIGN_OR_RETURN(PasskeyCeremony begun,
                        beginRegistration("enroll", name, secret, "", label));
    // No token is passed, as an enrolment is not tied to a session; the ceremony's id carries it.
    TY_ASSIGN_OR_RETURN(
        std::string token,
        service_->FinishPasskey(ctx_, begun.id, "", kAddress,
                                key.device.Register(registrationAnswer(begun, key))));
    EXPECT_EQ(token, "") << "enrolling signs nobody in";
    return {};
  }

  Status add(std::string_view token, Passkey& key, std::string_view label = "phone") {
    TY_ASSIGN_OR_RETURN(PasskeyCeremony begun, beginRegistration("add", "", "", token, label));
    // The token has to be the one given at the start, because the service compares its digest with
    // the one kept in the ceremony.
    TY_TRY(service_->FinishPasskey(ctx_, begun.id, token, kAddress,
                                   key.device.Register(registrationAnswer(begun, key))));
    return {};
  }

  Result<std::string> login(Passkey& key, std::string_view address = kAddress,
                            const std::function<void(Answer&)>& change = {}) {
    // No name is given: the service finds the account by the handle in the answer.
    TY_ASSIGN_OR_RETURN(PasskeyCeremony begun,
                        service_->BeginPasskey(ctx_, "login", "", "", "", "", address));
    Answer answer = Authenticator::For(begun.options, "webauthn.get", kOrigin);
    answer.user_handle = key.handle;
    // Raised before use and kept even when the login fails, so the next attempt sends a higher
    // counter again.
    answer.counter = ++key.counter;
    // The hook runs after the normal values are set and before the device makes its response, so a
    // test can alter one field and leave the rest valid.
    if (change) change(answer);
    return service_->FinishPasskey(ctx_, begun.id, "", address, key.device.Login(answer));
  }

  // An enrolled account and a signed-in token of it.
  std::string signedIn(std::string_view name, Passkey& key,
                       std::string_view rights = "view:ORDERS") {
    // The secret is issued first and used at once by the enrolment, then the same key signs in, so
    // its handle and counter carry over.
    Status enrolled = enroll(name, issue(name, rights), key);
    EXPECT_TRUE(enrolled) << enrolled.error().message();
    Result<std::string> token = login(key);
    EXPECT_TRUE(token) << token.error().message();
    return token.value_or("");
  }

  // The stored passkey row of a user.
  pkAccount stored(std::string_view name) {
    // Reads the store directly and so skips the checks that the service makes on an account's
    // handle and labels.
    Result<std::unique_ptr<store::Tx>> tx =
        db_->Begin(ctx_, store::TxMode::ReadSnapshot, store::Stamp{});
    EXPECT_TRUE(tx);
    Result<std::optional<std::vector<value::Value>>> row =
        firstRow(ctx_, **tx, "signin.pk.name", {*value::NewText(name)});
    (void)(*tx)->Rollback();
    EXPECT_TRUE(row && *row);
    // Covers both a failed read and a missing row; the expectation above has already marked the
    // test as failed.
    if (!row || !*row) return {};
    pkAccount out{.name = columnText(**row, 0),
                  .handle = columnText(**row, 1),
                  .revision = columnText(**row, 2)};
    Result<profile> p = parseProfile(columnText(**row, 3));
    EXPECT_TRUE(p) << p.error().message();
    out.profile = p.value_or(profile{});
    return out;
  }

  // Runs a statement in a committed write transaction.
  void run(std::string_view statement, std::vector<value::Value> args) {
    Result<std::unique_ptr<store::Tx>> tx =
        db_->Begin(ctx_, store::TxMode::Write, store::Stamp{.Actor = "test"});
    ASSERT_TRUE(tx);
    Result<std::int64_t> n = (*tx)->Exec(ctx_, statement, args);
    // A failed assertion returns from here before the commit, so the statement's changes are not
    // committed.
    ASSERT_TRUE(n) << n.error().message();
    ASSERT_TRUE((*tx)->Commit());
  }

  // Stores a changed profile for a user under its revision.
  void rewrite(std::string_view name, const std::function<void(profile&)>& change) {
    pkAccount account = stored(name);
    change(account.profile);
    // The arguments follow the order the service uses: name, old revision, new revision, profile.
    // The changed revision also voids a registration begun before the rewrite.
    run("signin.pk.update",
        {*value::NewText(name), *value::NewText(account.revision), *value::NewText("rewritten"),
         *value::NewText(*json::ToText(account.profile))});
  }

  Context ctx_ = Context::Background();
  engine::enginetest::Clock clock_;
  // Declared before the service so that it is destroyed after it.
  std::unique_ptr<store::DB> db_;
  std::unique_ptr<Service> service_;
};

}  // namespace testing
}  // namespace tessaly::signin

#endif  // TESSALY_SIGNIN_PASSKEYFIXTURE_H_
