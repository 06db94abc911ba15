/*
 * Drives the sign-in service against a fresh test store, with a clock that moves only when a test
 * advances it, so the limits of locks and sessions can be hit to the microsecond. The fixture
 * opens the store and the service, adds users and reads stored rows directly, while a peer struct
 * shows the failure table and the count of dummy checks. Some tests swap a query, the reader or
 * the legacy hook to bring about rows and races that a plain store would not give.
 */
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tessaly/base/hash.h"
#include "tessaly/engine/enginetest/enginetest.h"
#include "tessaly/signin/internal.h"
#include "tessaly/signin/password.h"
#include "tessaly/signin/signin.h"
#include "tessaly/signin/signintest/signintest.h"
#include "tessaly/signin/testexpect.h"

namespace tessaly::signin {

// The tests' view of a service's lock-out table and dummy checks.
struct ServicePeer {
  // Takes the service's own mutex, as its methods do when they touch the table.
  static std::size_t failures(Service& s) {
    std::lock_guard lock(s.mu_);
    return s.failures_.size();
  }
  static void fail(Service& s, const std::string& key) { s.failed(key); }
  static bool locked(Service& s, const std::string& key) { return s.locked(key); }
  static std::int64_t dummyChecks(const Service& s) { return s.dummy_checks_; }
};

namespace {

using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::minutes;
using std::chrono::seconds;
using ::testing::ElementsAre;

constexpr std::string_view kAddress = "192.0.2.1";
constexpr std::string_view kPassword = "first password";

// A sign-in service over a fresh test store on a clock that stands still.
class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { open(); }

  // A test may call this again to start over with an empty store, failure table and dummy count;
  // the clock keeps its time.
  void open(LegacyPassword legacy = {}, store::memstore::Options options = signintest::Options()) {
    // The old service refers to the old store, so it has to go before the store is replaced.
    service_.reset();
    Result<std::unique_ptr<store::DB>> db = signintest::Open(std::move(options));
    ASSERT_TRUE(db) << db.error().message();
    db_ = std::move(*db);
    service_ = std::make_unique<Service>(*db_, clock_, std::move(legacy));
  }

  // The account comes out marked as having to change its password. Calling it again for the same
  // name replaces password and rights.
  void addUser(std::string_view name, std::string_view password = kPassword,
               std::string_view rights = "view:ORDERS") {
    Status set = service_->SetUser(ctx_, "admin", name, password, rights);
    ASSERT_TRUE(set) << set.error().message();
  }

  Result<SignedIn> signIn(std::string_view name, std::string_view password = kPassword,
                          std::string_view address = kAddress) {
    return service_->SignIn(ctx_, name, password, address);
  }

  // A failed sign-in is reported here and gives an empty token, which Session refuses, so the test
  // goes on without a crash.
  std::string signedIn(std::string_view name, std::string_view password = kPassword) {
    Result<SignedIn> in = signIn(name, password);
    EXPECT_TRUE(in) << in.error().message();
    return in ? in->token : std::string();
  }

  // The stored session row of a token: user, created, seen.
  std::optional<record::Record> storedSession(std::string_view token) {
    // Reading the table directly leaves the seen time alone, which a lookup through Session might
    // move. The key is the plain digest of the token, as the service runs without passkeys here.
    Result<std::unique_ptr<store::Tx>> tx =
        db_->Begin(ctx_, store::TxMode::ReadSnapshot, store::Stamp{});
    EXPECT_TRUE(tx);
    Result<record::Record> row =
        (*tx)->Get(ctx_, "tessaly_sessions", {value::NewBytes(Sha256(token))});
    (void)(*tx)->Rollback();
    if (!row) return std::nullopt;
    return *row;
  }

  // A missing row gives a default time, which then fails the comparison with the expected one.
  Instant seenAt(std::string_view token) {
    std::optional<record::Record> row = storedSession(token);
    return row ? *row->Values->at("seen_at").Time() : Instant{};
  }

  bool hasAccount(std::string_view name) {
    Result<std::unique_ptr<store::Tx>> tx =
        db_->Begin(ctx_, store::TxMode::ReadSnapshot, store::Stamp{});
    EXPECT_TRUE(tx);
    Result<account> read = readUser(ctx_, **tx, name);
    (void)(*tx)->Rollback();
    EXPECT_TRUE(read);
    return read && read->found;
  }

  // Counts one page of at most 1000 rows, far more than these tests store.
  std::size_t storedSessions() {
    Result<std::unique_ptr<store::Tx>> tx =
        db_->Begin(ctx_, store::TxMode::ReadSnapshot, store::Stamp{});
    EXPECT_TRUE(tx);
    Result<store::Page> page = (*tx)->Select(ctx_, {.Entity = "tessaly_sessions",
                                                    .Key = "user",
                                                    .From = store::Position::First,
                                                    .Limit = 1000});
    (void)(*tx)->Rollback();
    EXPECT_TRUE(page);
    return page ? page->Rows.size() : 0;
  }

  // Members are destroyed in reverse order, so the service goes before the store and the clock it
  // uses.
  Context ctx_ = Context::Background();
  engine::enginetest::Clock clock_;
  std::unique_ptr<store::DB> db_;
  std::unique_ptr<Service> service_;
};

TEST_F(ServiceTest, ASignInGivesATokenWhoseDigestAloneIsStored) {
  // The stray blanks and the empty part show that the stored rights are parsed on sign-in, not
  // merely passed on.
  addUser("ann", kPassword, " view:ORDERS,, * ");
  Result<SignedIn> in = signIn("ann");
  ASSERT_TRUE(in) << in.error().message();
  EXPECT_EQ(in->token.size(), 43u);
  EXPECT_TRUE(Base64RawURLDecode(in->token));
  EXPECT_EQ(in->session.principal.user_id, "ann");
  EXPECT_THAT(in->session.principal.roles, ElementsAre("view:ORDERS", "*"));
  EXPECT_TRUE(in->session.must_change) << "an account set up for a user must change";

  std::optional<record::Record> row = storedSession(in->token);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->Values->at("username"), *value::NewText("ann"));
  // Looks at the printed form of each column, so the token would be noticed wherever it had been
  // stored.
  for (const auto& [name, stored] : *row->Values) {
    EXPECT_EQ(stored.String().find(in->token), std::string::npos) << name;
  }

  Result<Session> looked = service_->Session(ctx_, in->token);
  ASSERT_TRUE(looked) << looked.error().message();
  EXPECT_EQ(looked->principal.roles, in->session.principal.roles);
  EXPECT_TRUE(looked->must_change);
  // A second sign-in of the same user gets a token of its own.
  EXPECT_NE(signedIn("ann"), in->token);

  expectError(signIn("ann", "first passwor"), ErrCredentials);
  expectError(signIn("bob"), ErrCredentials);
  // Another token of the same length: its first letter changed.
  std::string forged = in->token;
  forged[0] = forged[0] == 'x' ? 'y' : 'x';
  expectError(service_->Session(ctx_, forged), ErrSession);
}

TEST_F(ServiceTest, FailuresLockANameAndAddressForAWhile) {
  addUser("ann");
  // If the success in between did not clear the count, the next round would reach five at its
  // first failure and its last sign-in would be locked out.
  for (int i = 0; i < 4; ++i) expectError(signIn("ann", "wrong"), ErrCredentials);
  ASSERT_TRUE(signIn("ann")) << "four failures do not lock";
  for (int i = 0; i < 4; ++i) expectError(signIn("ann", "wrong"), ErrCredentials);
  ASSERT_TRUE(signIn("ann")) << "the sign-in cleared the count";

  // Five failures, each within 15 minutes of the one before.
  for (int i = 0; i < 5; ++i) {
    // The fifth failure comes 56 minutes after the first and still locks, because each failure
    // starts the 15 minutes anew.
    if (i > 0) clock_.Advance(minutes(14));
    expectError(signIn("ann", "wrong"), ErrCredentials);
  }
  expectError(signIn("ann"), ErrLocked, "the right password too");
  EXPECT_TRUE(signIn("ann", kPassword, "192.0.2.2")) << "another address has a key of its own";
  // The lock runs from the fifth failure. The attempt at 10 minutes is refused without moving the
  // end, so the lock still holds one microsecond before 15 minutes and is gone at exactly 15.
  clock_.Advance(minutes(10));
  expectError(signIn("ann", "wrong"), ErrLocked);
  clock_.Advance(minutes(5) - microseconds(1));
  expectError(signIn("ann"), ErrLocked);
  clock_.Advance(microseconds(1));
  EXPECT_TRUE(signIn("ann")) << "locked attempts neither count nor extend the lock";

  // A failure 15 minutes after the one before counts 1 again.
  for (int i = 0; i < 4; ++i) expectError(signIn("ann", "wrong"), ErrCredentials);
  // The count lapses at exactly 15 minutes. Without that the two rounds would add up to eight and
  // lock the key.
  clock_.Advance(minutes(15));
  for (int i = 0; i < 4; ++i) expectError(signIn("ann", "wrong"), ErrCredentials);
  EXPECT_TRUE(signIn("ann"));
}

// Sixty wrong sign-ins of one name from one address at once: each counts
// before its password is checked, so only the limit's five are checked and
// the others are locked out unchecked, as is the right password after them.
TEST_F(ServiceTest, ABurstOfSignInsChecksNoMoreThanTheLimit) {
  addUser("ann");
  // Both a user with an account and a name without one must run into the same limit.
  for (const std::string name : {"ann", "nobody"}) {
    SCOPED_TRACE(name);
    const std::int64_t dummies = ServicePeer::dummyChecks(*service_);
    constexpr int kBurst = 60;
    // The latch lets the threads go only when all sixty are ready, so that the attempts overlap.
    std::latch start(kBurst);
    std::atomic<int> wrong = 0;
    std::atomic<int> locked = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < kBurst; ++i) {
      threads.emplace_back([&] {
        start.arrive_and_wait();
        Result<SignedIn> in = service_->SignIn(ctx_, name, "wrong password", kAddress);
        if (!in && in.error().Is(ErrCredentials)) ++wrong;
        if (!in && in.error().Is(ErrLocked)) ++locked;
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong, 5);
    EXPECT_EQ(locked, kBurst - 5);
    // For the name without an account each checked password costs one dummy check, so the counter
    // shows how many were really checked.
    if (name == "nobody") {
      EXPECT_EQ(ServicePeer::dummyChecks(*service_) - dummies, 5);
    }
    // The password given by default is the right one for "ann", and it is refused without being
    // looked at.
    expectError(signIn(name), ErrLocked, "the right password sent last");
  }
}

TEST_F(ServiceTest, NamesShareALockOutKeyAcrossCaseAndBlanksOnlyWithALegacyHook) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy hook" : "no legacy hook");
    LegacyPassword hook;
    if (legacy) {
      // The hook turns everybody away, so the two rounds differ only in how the lock-out key is
      // made.
      hook = [](const Context&, store::Reader&, std::string_view, std::string_view) -> Status {
        return std::unexpected(Error(ErrCredentials));
      };
    }
    open(hook);
    addUser("ann");
    // With the hook these five spellings fold into one key and lock it, so the right name is
    // refused next. Without it they make five keys of one failure each, and none of them is "ann".
    for (std::string_view typed : {"ANN", " ann", "Ann ", "ann\t", "aNN"}) {
      expectError(signIn(typed, "wrong"), ErrCredentials, typed);
    }
    Result<SignedIn> in = signIn("ann");
    if (legacy) {
      expectError(in, ErrLocked);
    } else {
      EXPECT_TRUE(in);
    }
  }
}

TEST_F(ServiceTest, ImpossibleNamesAreRefusedWithoutCountingOrDeriving) {
  addUser("ann");
  const std::string long_name(201, 'a');
  // One byte too many, a NUL inside the name and a byte that is not UTF-8. The explicit length
  // keeps the text from ending at the NUL.
  for (const std::string& name : {long_name, std::string("an\0n", 4), std::string("\xff")}) {
    // Six tries are one more than the limit, so if these refusals counted, the last would say
    // locked instead.
    for (int i = 0; i < 6; ++i) expectError(signIn(name), ErrCredentials);
  }
  EXPECT_EQ(ServicePeer::failures(*service_), 0u);
  EXPECT_EQ(ServicePeer::dummyChecks(*service_), 0);
  // A name of exactly 200 bytes is still allowed.
  addUser(std::string(200, 'a'));
  EXPECT_TRUE(signIn(std::string(200, 'a')));
}

// A name without an account is refused after the same work as a wrong
// password: one check against a real hash of the parameters of a new one.
TEST_F(ServiceTest, ANameWithoutAnAccountCostsWhatAWrongPasswordDoes) {
  const std::string& dummy = DummyHash();
  const Result<std::string> fresh = HashPassword("a password made now");
  ASSERT_TRUE(fresh);
  // Equal length and an equal parameter prefix mean that checking the dummy takes as much work as
  // checking a fresh hash.
  ASSERT_EQ(dummy.size(), fresh->size());
  // "$argon2id$v=19$m=19456,t=2,p=1$": the same kind, version and cost.
  EXPECT_EQ(dummy.substr(0, 31), fresh->substr(0, 31));
  EXPECT_TRUE(VerifyPassword(dummy, "lemon cart by six ridges"));

  struct Case {
    std::string_view what, user;
    std::int64_t dummy_checks;
  } cases[] = {
      {"a wrong password: its own hash", "ann", 0},
      {"no account: the dummy", "bob", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new service for each case starts both counters at zero, so the numbers below are totals.
    open();
    addUser("ann");
    expectError(signIn(c.user, "a wrong password"), ErrCredentials);
    EXPECT_EQ(ServicePeer::dummyChecks(*service_), c.dummy_checks);
    // Both cases leave the same trace in the table, so a later lock-out does not tell them apart
    // either.
    EXPECT_EQ(ServicePeer::failures(*service_), 1u);
  }
}

TEST_F(ServiceTest, TheLockOutTableIsSweptPastTenThousandEntries) {
  // Exactly 10000 entries, which is the threshold itself; the sweep runs only above it.
  for (int i = 0; i < 10000; ++i) ServicePeer::fail(*service_, fmt::format("u{}", i));
  clock_.Advance(minutes(15));
  EXPECT_FALSE(ServicePeer::locked(*service_, "u0"));
  EXPECT_EQ(ServicePeer::failures(*service_), 10000u) << "not past the limit yet";
  // This is entry 10001. Recording a failure does not sweep, so the table shrinks only at the next
  // question, and "fresh" stays because its 15 minutes have just begun.
  ServicePeer::fail(*service_, "fresh");
  EXPECT_FALSE(ServicePeer::locked(*service_, "u0"));
  EXPECT_EQ(ServicePeer::failures(*service_), 1u) << "only lapsed entries go";
}

TEST_F(ServiceTest, ASessionLastsTwelveIdleHoursAndSevenDays) {
  addUser("ann");
  std::string token = signedIn("ann");
  // The lookup at exactly the limit succeeds and also renews the seen time, so the second wait is
  // measured from here and fails by one microsecond.
  clock_.Advance(Idle);
  ASSERT_TRUE(service_->Session(ctx_, token)) << "exactly 12 hours after the last touch";
  clock_.Advance(Idle + microseconds(1));
  expectError(service_->Session(ctx_, token), ErrSession);

  token = signedIn("ann");
  // Steps of 11 hours stay below the idle limit, so only the session's age can end it. Fifteen of
  // them make 165 hours, and 3 more make 168, which is 7 days.
  for (int i = 0; i < 15; ++i) {
    clock_.Advance(hours(11));
    ASSERT_TRUE(service_->Session(ctx_, token)) << i;
  }
  clock_.Advance(hours(3));
  ASSERT_TRUE(service_->Session(ctx_, token)) << "exactly 7 days after creation";
  // The session was seen a microsecond ago, so it is the age alone that refuses it.
  clock_.Advance(microseconds(1));
  expectError(service_->Session(ctx_, token), ErrSession);
}

TEST_F(ServiceTest, TheSeenTimeIsWrittenOnlyAfterMoreThanAMinute) {
  addUser("ann");
  const std::string token = signedIn("ann");
  const Instant start = clock_.Now();
  clock_.Advance(seconds(60));
  ASSERT_TRUE(service_->Session(ctx_, token));
  // After exactly 60 seconds the lookup works but writes nothing.
  EXPECT_EQ(seenAt(token), start);
  clock_.Advance(seconds(1));
  ASSERT_TRUE(service_->Session(ctx_, token));
  // The new time is that of the lookup, not the old one plus a minute.
  EXPECT_EQ(seenAt(token), start + seconds(61));
}

TEST_F(ServiceTest, ANewSignInPurgesTheStaleSessionsOfEveryUser) {
  addUser("ann");
  addUser("bob");
  const std::string idle = signedIn("bob");
  clock_.Advance(hours(6));
  const std::string recent = signedIn("bob");
  // Now bob's first session has been idle for 13 hours and his second for 7, on either side of the
  // 12-hour limit.
  clock_.Advance(hours(7));
  // A lapsed session stays in the table until somebody signs in.
  ASSERT_EQ(storedSessions(), 2u);
  signedIn("ann");
  EXPECT_FALSE(storedSession(idle));
  EXPECT_TRUE(storedSession(recent));
  // The two are bob's recent session and the one ann has just started.
  EXPECT_EQ(storedSessions(), 2u);
}

TEST_F(ServiceTest, SigningOutEndsOneSession) {
  addUser("ann");
  const std::string token = signedIn("ann");
  const std::string other = signedIn("ann");
  // Ending a session that does not exist is no error.
  EXPECT_TRUE(service_->SignOut(ctx_, "not a token"));
  ASSERT_TRUE(service_->SignOut(ctx_, token));
  expectError(service_->Session(ctx_, token), ErrSession);
  EXPECT_TRUE(service_->Session(ctx_, other));
  EXPECT_TRUE(service_->SignOut(ctx_, token)) << "again";

  // An empty token is refused before the store is asked anything.
  ASSERT_TRUE(db_->Close());
  expectError(service_->Session(ctx_, ""), ErrSession);
  // With the store closed a real token fails with some other error. That the empty one above still
  // gave ErrSession shows that it was turned away without a query.
  EXPECT_FALSE(service_->Session(ctx_, other).error().Is(ErrSession));
}

TEST_F(ServiceTest, ChangingThePasswordEndsTheUsersOtherSessions) {
  addUser("ann");
  addUser("bob");
  const std::string mine = signedIn("ann");
  const std::string other = signedIn("ann");
  const std::string bobs = signedIn("bob");
  // The change is made through one of ann's two sessions, and only that one may survive it.
  ASSERT_TRUE(service_->ChangePassword(ctx_, mine, kPassword, "second password"));
  Result<Session> kept = service_->Session(ctx_, mine);
  ASSERT_TRUE(kept);
  // The account was set up with a forced change, which the user's own change clears, and the
  // running session sees it at once.
  EXPECT_FALSE(kept->must_change);
  expectError(service_->Session(ctx_, other), ErrSession);
  EXPECT_TRUE(service_->Session(ctx_, bobs));
  expectError(signIn("ann"), ErrCredentials);
  EXPECT_TRUE(signIn("ann", "second password"));
  // The ended session is refused before the password is considered, although the current one given
  // here is right.
  expectError(service_->ChangePassword(ctx_, other, "second password", "third password"),
              ErrSession);
}

TEST_F(ServiceTest, ANewPasswordNeedsTenCharactersAndMustDiffer) {
  struct Case {
    std::string_view what, current, next;
    std::optional<std::string_view> refused;  // the error's text
  };
  // The length is counted in characters: nine of two bytes each are 18 bytes and still too short.
  // Ten blanks pass here, while a first sign-in refuses a blank password.
  const Case cases[] = {
      {"ten blanks", kPassword, "          ", std::nullopt},
      {"ten two-byte characters", kPassword,
       "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
       std::nullopt},
      {"nine two-byte characters", kPassword,
       "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", ErrWeak.text()},
      {"the same", kPassword, kPassword,
       "signin: the new password must differ from the current one"},
      {"a wrong current one", "first passwordx", "second password", ErrCredentials.text()},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case gets a user of its own, so no password or failure count carries over from the one
    // before.
    const std::string user = fmt::format("user{}", n++);
    addUser(user);
    const std::string token = signedIn(user);
    Status changed = service_->ChangePassword(ctx_, token, c.current, c.next);
    if (!c.refused) {
      // The message is built only when the expectation fails, so the error is not touched after a
      // success.
      EXPECT_TRUE(changed) << c.what << ": " << changed.error().message();
      EXPECT_TRUE(signIn(user, c.next)) << c.what;
    } else {
      ASSERT_FALSE(changed) << c.what;
      EXPECT_EQ(changed.error().message(), *c.refused) << c.what;
      EXPECT_TRUE(signIn(user)) << c.what << ": the password stays";
    }
  }
  // The text carries the number itself, so it has to follow when MinPassword changes.
  EXPECT_EQ(ErrWeak.text(),
            fmt::format("signin: a password needs at least {} characters", MinPassword));
}

TEST_F(ServiceTest, SettingAUserResetsPasswordAndRightsAndMarksItMustChange) {
  addUser("ann", kPassword, "view:ORDERS");
  const std::string token = signedIn("ann");
  ASSERT_TRUE(service_->ChangePassword(ctx_, token, kPassword, "second password"));
  // Setting an existing user again works as a reset: new password, new rights, and a change forced
  // once more.
  addUser("ann", "third", "*");
  expectError(signIn("ann", "second password"), ErrCredentials);
  Result<SignedIn> in = signIn("ann", "third");
  ASSERT_TRUE(in) << "the length is not checked";
  EXPECT_TRUE(in->session.must_change);
  EXPECT_THAT(in->session.principal.roles, ElementsAre("*"));

  Status empty = service_->SetUser(ctx_, "admin", "", kPassword, "");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "signin: user name is empty");
  // The empty name is refused when the step is prepared, before there is anything to run.
  Result<WriteStep> prepared = service_->PrepareUser("", kPassword, "");
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error().message(), "signin: user name is empty");

  // A prepared step writes inside the caller's transaction, and only there.
  prepared = service_->PrepareUser("bob", kPassword, "view:X");
  ASSERT_TRUE(prepared);
  Result<std::unique_ptr<store::Tx>> tx =
      db_->Begin(ctx_, store::TxMode::Write, store::Stamp{.Actor = "admin", .Now = clock_.Now()});
  ASSERT_TRUE(tx);
  // The step succeeds inside the transaction, but the rollback takes its write along, so bob
  // cannot sign in yet.
  ASSERT_TRUE((*prepared)(ctx_, **tx, clock_.Now()));
  ASSERT_TRUE((*tx)->Rollback());
  expectError(signIn("bob"), ErrCredentials);
  tx = db_->Begin(ctx_, store::TxMode::Write, store::Stamp{.Actor = "admin", .Now = clock_.Now()});
  ASSERT_TRUE(tx);
  // The same step runs a second time, in another transaction, and now the commit keeps its write.
  ASSERT_TRUE((*prepared)(ctx_, **tx, clock_.Now()));
  ASSERT_TRUE((*tx)->Commit());
  in = signIn("bob");
  ASSERT_TRUE(in);
  EXPECT_TRUE(in->session.must_change);
}

// A reader whose every query gives one row, and which sees whether the
// cursor was closed.
class oneRowReader : public store::Reader {
 public:
  explicit oneRowReader(std::vector<value::Value> row) : row_(std::move(row)) {}

  // Reading an account goes through Query alone, so the other two ways of reading just refuse.
  Result<record::Record> Get(const Context&, std::string_view, const record::ID&) override {
    return std::unexpected(Error(store::ErrUnknown));
  }
  // Statement and arguments are ignored; whatever is asked, the answer is the row given at
  // construction.
  Result<std::unique_ptr<store::Rows>> Query(const Context&, std::string_view,
                                             const std::vector<value::Value>&) override {
    return std::make_unique<rows>(*this);
  }
  Result<store::Page> Select(const Context&, const store::Select&) override {
    return std::unexpected(Error(store::ErrUnknown));
  }

  // Set when the cursor is closed, and kept in the reader because the cursor itself is gone by the
  // time the test looks.
  bool closed = false;

 private:
  // Refers back to its reader, which must therefore outlive the cursor.
  class rows : public store::Rows {
   public:
    explicit rows(oneRowReader& reader) : reader_(reader) {}
    // exchange returns the old flag, so the first call gives true and later ones give false.
    bool Next() override { return !std::exchange(done_, true); }
    std::vector<value::Value> Values() const override { return reader_.row_; }
    Status Err() const override { return {}; }
    Status Close() override {
      reader_.closed = true;
      return {};
    }

   private:
    oneRowReader& reader_;
    bool done_ = false;
  };

  std::vector<value::Value> row_;
};

TEST_F(ServiceTest, AnAccountRowOfOtherKindsReadsAsEmpty) {
  using value::NewBool, value::NewInteger, value::Null;
  struct Case {
    std::vector<value::Value> row;
    bool must_change;
  };
  // A column counts only if it has the expected kind: the text "true" is no boolean and an integer
  // is no hash. The last row has no columns at all and must not be read past its end.
  const Case cases[] = {
      {{NewInteger(1), NewBool(true), NewInteger(2)}, true},
      {{Null(value::Text), Null(value::Bool), Null(value::Text)}, false},
      {{value::NewBytes(Sha256("x")), *value::NewText("true"), NewBool(true)}, false},
      {{}, false},
  };
  for (const Case& c : cases) {
    oneRowReader reader(c.row);
    Result<account> read = readUser(ctx_, reader, "ann");
    ASSERT_TRUE(read) << read.error().message();
    // The row is there even if nothing in it can be used, so the account counts as found and does
    // not take the path of a first sign-in.
    EXPECT_TRUE(read->found);
    EXPECT_EQ(read->hash, "");
    EXPECT_EQ(read->must_change, c.must_change);
    EXPECT_EQ(read->rights, "");
    EXPECT_TRUE(reader.closed);
  }

  store::memstore::Options options = signintest::Options();
  // Replaces the account query with one whose hash is null, to see what a whole sign-in makes of
  // such a row.
  options.queries["signin.user"] =
      [](const Context&, store::Reader&,
         const std::vector<value::Value>&) -> Result<std::vector<std::vector<value::Value>>> {
    return std::vector<std::vector<value::Value>>{
        {value::Null(value::Text), value::NewBool(false), value::Null(value::Text)}};
  };
  open({}, options);
  expectError(signIn("ann", ""), ErrCredentials, "no password matches an empty hash");
}

// The application's legacy users: a name with its password, or with none.
struct legacyUser {
  // Having no password differs from having an empty one: it lets the user choose one at the first
  // sign-in.
  std::optional<std::string> password;
};

TEST_F(ServiceTest, AFirstSignInGoesThroughTheLegacyCheck) {
  // An error kind known only to this test, which must come through the service unchanged.
  const ErrorKind own{"legacy: the users table cannot be read"};
  const std::map<std::string, legacyUser, std::less<>> legacy_users = {
      {"OLD", {"old secret"}},
      {"NEW", {std::nullopt}},
      {"BROKEN", {"x"}},
      {"ANN", {std::string(kPassword)}}};
  // Checks the legacy users table; a record it accepts is what the account
  // row stands on (the legacy table is the accounts table), so the hook
  // writes its row, without a hash, into the transaction it is handed.
  LegacyPassword hook = [&](const Context& ctx, store::Reader& reader, std::string_view user,
                            std::string_view password) -> Status {
    if (user == "BROKEN") return std::unexpected(Error(own));
    auto it = legacy_users.find(user);
    if (it == legacy_users.end()) return std::unexpected(Error(ErrCredentials));
    // Stays a success unless the user has no password. It is returned only after the insert, so
    // even the request for a new password leaves a row behind in the transaction.
    Status answer;
    if (!it->second.password) {
      // The kind is wrapped in a longer text, and the service must still recognise it.
      answer = std::unexpected(Errorf("{}: {}", ErrSetup, user));
    } else if (*it->second.password != password) {
      return std::unexpected(Error(ErrCredentials));
    }
    // This works because the service hands the hook the writer of its own write transaction. With
    // a plain reader the cast would throw.
    auto& writer = dynamic_cast<store::Writer&>(reader);
    TY_TRY(writer.Insert(ctx, "tessaly_users",
                         {{"username", *value::NewText(user)},
                          {"password_hash", *value::NewText("")},
                          {"must_change", value::NewBool(true)},
                          {"rights", *value::NewText("view:ORDERS")},
                          {"changed_at", *value::NewTimestamp(clock_.Now())}}));
    return answer;
  };
  // "signin.user" that misses the next `hidden` accounts, as if they were
  // made just after it read.
  auto hidden = std::make_shared<std::atomic<int>>(0);
  // The options are passed by value into each open, and the copies share one counter through the
  // shared pointer.
  store::memstore::Options options = signintest::Options();
  options.queries["signin.user"] =
      [hidden, inner = options.queries.at("signin.user")](
          const Context& ctx, store::Reader& reader,
          const std::vector<value::Value>& args) -> Result<std::vector<std::vector<value::Value>>> {
    // fetch_sub returns the value before the subtraction: with 1 the first read misses the account
    // and the next one finds it.
    if (hidden->fetch_sub(1) > 0) return std::vector<std::vector<value::Value>>{};
    return inner(ctx, reader, args);
  };

  struct Case {
    std::string_view what, user, password, next;
    const ErrorKind* refused;  // null: signed in, with `keeps` the stored password
    std::string_view keeps;
    bool counted;  // a failure counted, after a dummy check
    bool gained = false;
  };
  // A failure counts only when a password or a name was wrong. Being asked to choose a password,
  // choosing a weak one or running into the hook's own error costs no attempt.
  const Case cases[] = {
      {"the legacy password", "OLD", "old secret", "", nullptr, "old secret", false},
      {"the legacy password with a new one", "OLD", "old secret", "new password", &ErrCredentials,
       "", true},
      {"a wrong legacy password", "OLD", "old secre", "", &ErrCredentials, "", true},
      {"no legacy password, no new one", "NEW", "", "", &ErrSetup, "", false},
      {"no legacy password, a blank new one", "NEW", "", " \t\u3000         ", &ErrWeak, "", false},
      {"no legacy password, nine characters", "NEW", "", "123456789", &ErrWeak, "", false},
      {"no legacy password, ten characters", "NEW", "", "1234567890", nullptr, "1234567890", false},
      {"no legacy password but a password typed", "NEW", "x", "1234567890", &ErrCredentials, "",
       true},
      {"no legacy record", "NOBODY", "x", "", &ErrCredentials, "", true},
      {"the hook's own failure", "BROKEN", "x", "", &own, "", false},
      {"an account made meanwhile", "ANN", kPassword, "", &ErrCredentials, "", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts with an empty store and counters at zero, so nothing from the case before
    // shows in the checks.
    open(hook, options);
    if (c.gained) {
      // The account exists before the sign-in, but the first look is made to miss it. The sign-in
      // then meets it inside the write transaction and must refuse, even with the right password,
      // and leave it as it is.
      addUser(c.user);
      *hidden = 1;
    }
    Result<SignedIn> in = service_->SignInWithSetup(ctx_, c.user, c.password, c.next, kAddress);
    *hidden = 0;
    EXPECT_EQ(ServicePeer::dummyChecks(*service_), c.counted ? 1 : 0);
    // Where nothing counts the table is empty again, because giving the attempt back removes an
    // entry that falls to zero.
    EXPECT_EQ(ServicePeer::failures(*service_), c.counted ? 1u : 0u);
    if (c.refused) {
      ASSERT_FALSE(in);
      EXPECT_TRUE(in.error().Is(*c.refused)) << in.error().message();
      if (c.refused == &own) {
        EXPECT_EQ(in.error().message(), own.text());
      }
      EXPECT_EQ(storedSessions(), 0u);
      // The hook may have inserted a row before the refusal, and the rollback must take it away.
      // Only the account made beforehand remains.
      EXPECT_EQ(hasAccount(c.user), c.gained) << "no account is kept";
      continue;
    }
    ASSERT_TRUE(in) << in.error().message();
    EXPECT_EQ(in->session.principal.user_id, c.user);
    // The rights come from the row that the hook wrote, read back after the password was set.
    EXPECT_THAT(in->session.principal.roles, ElementsAre("view:ORDERS"));
    // The application's old password, which others may know, must be
    // changed at once; a new one chosen at the first sign-in need not.
    const bool kept_legacy = c.next.empty();
    EXPECT_EQ(in->session.must_change, kept_legacy);
    EXPECT_TRUE(service_->Session(ctx_, in->token));
    // This sign-in finds the account and checks the stored hash, so the hook is not asked again.
    // Its result also shows that the forced change was stored, not just reported once.
    Result<SignedIn> again = signIn(c.user, c.keeps);
    ASSERT_TRUE(again) << "the account now has its own hash";
    EXPECT_EQ(again->session.must_change, kept_legacy);
  }
}

TEST_F(ServiceTest, WithoutPasskeysThePasskeyOperationsRefuse) {
  addUser("ann");
  const std::string token = signedIn("ann");
  EXPECT_EQ(service_->PasskeyOrigin(), "");
  EXPECT_FALSE(service_->CanInvite(*service_->Session(ctx_, token)));
  // Operations on passkeys are refused as wrong credentials, even with a valid session.
  expectError(service_->BeginPasskey(ctx_, "login", "", "", "", "", kAddress), ErrCredentials);
  expectError(service_->FinishPasskey(ctx_, "id", token, kAddress, "{}"), ErrCredentials);
  expectError(service_->Keys(ctx_, token), ErrCredentials);
  expectError(service_->RemoveKey(ctx_, token, "key"), ErrCredentials);
  // The administration calls look at the session first: a live one without the right gets
  // ErrAdmin, and an unknown token gets ErrSession.
  expectError(service_->Users(ctx_, token), ErrAdmin);
  expectError(service_->ManageUser(ctx_, token, {.action = "invite", .name = "bob"}), ErrAdmin);
  expectError(service_->Users(ctx_, "gone"), ErrSession);
  expectError(service_->ManageUser(ctx_, "gone", {}), ErrSession);
}

}  // namespace
}  // namespace tessaly::signin
