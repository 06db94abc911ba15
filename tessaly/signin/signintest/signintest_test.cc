/*
 * Runs the statements by name against a fresh store and compares their counts and rows with what
 * the statements should answer. The fixture opens the database and wraps begin, exec and query so
 * that an unexpected error is reported as a test failure with its message. Within a test the calls
 * build on each other in one transaction, so their order matters: a later expectation rests on the
 * rows that earlier lines left.
 */
#include "tessaly/signin/signintest/signintest.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tessaly/value/value.h"

namespace tessaly::signin::signintest {
namespace {

using value::Value;

Value text(std::string_view s) { return *value::NewText(s); }
// A time the given number of minutes after a fixed noon, so at(45) is 12:45. The fixed day keeps
// expected values independent of the clock.
Value at(int minutes) {
  const Instant noon =
      std::chrono::sys_days{std::chrono::year{2024} / 3 / 5} + std::chrono::hours{12};
  return *value::NewTimestamp(noon + std::chrono::minutes(minutes));
}
// Stands in for a token hash: 32 copies of one byte, so digest(1) and digest(2) are different keys
// that are easy to tell apart.
Value digest(std::uint8_t b) { return value::NewBytes(std::vector<std::uint8_t>(32, b)); }

// GoogleTest builds a new fixture object for each test, so no test sees rows that another one
// wrote.
class SignintestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<std::unique_ptr<store::DB>> db = Open();
    // ASSERT ends the setup here on failure, before the empty result is dereferenced. The message
    // is evaluated only when the check fails, which is when error() may be read.
    ASSERT_TRUE(db) << db.error().message();
    db_ = std::move(*db);
  }

  // ASSERT cannot be used in a function that returns a value, so a failure is recorded and null
  // returned. Callers check the pointer before they use it.
  std::unique_ptr<store::Tx> begin() {
    Result<std::unique_ptr<store::Tx>> tx =
        db_->Begin(ctx_, store::TxMode::Write, store::Stamp{.Actor = "t"});
    EXPECT_TRUE(tx) << tx.error().message();
    return tx ? std::move(*tx) : nullptr;
  }

  // Gives -1 on an error, which no row count equals, so a comparison in the caller fails as well.
  // Statements that are meant to fail call Exec directly instead.
  std::int64_t exec(store::Tx& tx, std::string_view name, std::vector<Value> args) {
    Result<std::int64_t> n = tx.Exec(ctx_, name, args);
    EXPECT_TRUE(n) << name << ": " << n.error().message();
    return n.value_or(-1);
  }

  // Collects all rows before returning, so the result can be compared as a whole and the cursor is
  // closed before the next statement.
  std::vector<std::vector<Value>> query(store::Tx& tx, std::string_view name,
                                        std::vector<Value> args) {
    std::vector<std::vector<Value>> out;
    Result<std::unique_ptr<store::Rows>> rows = tx.Query(ctx_, name, args);
    EXPECT_TRUE(rows) << name << ": " << rows.error().message();
    if (!rows) return out;
    while ((*rows)->Next()) out.push_back((*rows)->Values());
    // Next() gives false at the end and also after an error, so only this check tells a complete
    // answer from one cut short.
    EXPECT_TRUE((*rows)->Err());
    EXPECT_TRUE((*rows)->Close());
    return out;
  }

  Context ctx_ = Context::Background();
  // Belongs to the fixture so that it outlives the transactions, which test bodies hold as locals.
  std::unique_ptr<store::DB> db_;
};

// Reports each problem as its own failure, so one run shows them all; an empty list passes.
TEST_F(SignintestTest, TheEntitiesFormAValidDictionary) {
  std::vector<Error> problems = Dictionary().Validate();
  for (const Error& problem : problems) ADD_FAILURE() << problem.message();
}

TEST_F(SignintestTest, AccountsAreAddedOverwrittenAndChangedAsTheStatementsSay) {
  std::unique_ptr<store::Tx> tx = begin();
  ASSERT_TRUE(tx);
  // Setting the password of an unknown user answers 0, and the query after it shows that no
  // account was created on the way.
  EXPECT_EQ(
      exec(*tx, "signin.set_password", {text("ann"), text("h0"), value::NewBool(false), at(0)}), 0);
  EXPECT_TRUE(query(*tx, "signin.user", {text("ann")}).empty());
  EXPECT_EQ(exec(*tx, "signin.add_user", {text("ann"), text("h1"), text("view:A"), at(0)}), 1);
  EXPECT_EQ(
      exec(*tx, "signin.set_password", {text("ann"), text("h2"), value::NewBool(false), at(1)}), 1);
  // The hash and the flag are the new ones, while the rights are still those given by add_user.
  EXPECT_EQ(query(*tx, "signin.user", {text("ann")}),
            (std::vector<std::vector<Value>>{{text("h2"), value::NewBool(false), text("view:A")}}));
  // Adding the same name again overwrites: the flag that was just cleared is true again and the
  // rights are replaced.
  EXPECT_EQ(exec(*tx, "signin.add_user", {text("ann"), text("h3"), text("*"), at(2)}), 1);
  EXPECT_EQ(query(*tx, "signin.user", {text("ann")}),
            (std::vector<std::vector<Value>>{{text("h3"), value::NewBool(true), text("*")}}));
  ASSERT_TRUE(tx->Commit());
}

TEST_F(SignintestTest, SessionsAreJoinedEndedAndExpiredAsTheStatementsSay) {
  std::unique_ptr<store::Tx> tx = begin();
  ASSERT_TRUE(tx);
  exec(*tx, "signin.add_user", {text("ann"), text("h"), text("r"), at(0)});
  exec(*tx, "signin.add_user", {text("bob"), text("h"), text("s"), at(0)});
  exec(*tx, "signin.session_add", {digest(1), text("ann"), at(0)});
  exec(*tx, "signin.session_add", {digest(2), text("ann"), at(10)});
  exec(*tx, "signin.session_add", {digest(3), text("bob"), at(20)});
  // A session may name an account that does not exist; the insert still succeeds.
  exec(*tx, "signin.session_add", {digest(4), text("gone"), at(20)});
  // Repeats the key digest(1), so an error is expected. It calls Exec itself because the helper
  // would count the error as a failure.
  EXPECT_FALSE(tx->Exec(ctx_, "signin.session_add", {digest(1), text("bob"), at(0)}));
  ASSERT_TRUE(tx->Rollback());

  // The new transaction inserts the same users and tokens. Had the rollback left the sessions
  // behind, digest(1) would now clash as it did above.
  tx = begin();
  exec(*tx, "signin.add_user", {text("ann"), text("h"), text("r"), at(0)});
  exec(*tx, "signin.add_user", {text("bob"), text("h"), text("s"), at(0)});
  // Gives session 1 to ann at minute 10, session 2 to ann at 20 and session 3 to bob at 30.
  for (int i = 1; i <= 3; ++i) {
    exec(*tx, "signin.session_add", {digest(i), text(i < 3 ? "ann" : "bob"), at(10 * i)});
  }
  exec(*tx, "signin.session_add", {digest(9), text("gone"), at(0)});
  EXPECT_EQ(query(*tx, "signin.session", {digest(3)}),
            (std::vector<std::vector<Value>>{
                {text("bob"), at(30), at(30), value::NewBool(true), text("s")}}));
  EXPECT_TRUE(query(*tx, "signin.session", {digest(9)}).empty()) << "its account is gone";
  // Moves the last use of session 3 from 30 to 45, which is what lets it outlast the limit of 40
  // further down.
  EXPECT_EQ(exec(*tx, "signin.session_seen", {digest(3), at(45)}), 1);
  EXPECT_EQ(query(*tx, "signin.session", {digest(3)})[0][2], at(45));

  // Of ann's two sessions the named one is kept, so only session 1 goes.
  EXPECT_EQ(exec(*tx, "signin.sessions_end", {text("ann"), digest(2)}), 1);
  EXPECT_TRUE(query(*tx, "signin.session", {digest(1)}).empty());
  EXPECT_EQ(query(*tx, "signin.session", {digest(2)}).size(), 1u);

  // Seen before minute 40 (session 2, seen at 20) or created before minute
  // 1 (session 9).
  EXPECT_EQ(exec(*tx, "signin.sessions_expire", {at(40), at(1)}), 2);
  EXPECT_TRUE(query(*tx, "signin.session", {digest(2)}).empty());
  // Session 3 passes both limits: seen at 45, not before 40, and created at 30, not before 1.
  EXPECT_EQ(query(*tx, "signin.session", {digest(3)}).size(), 1u);
  EXPECT_EQ(exec(*tx, "signin.session_end", {digest(3)}), 1);
  // Ending a session twice is no error; the second call finds nothing and answers 0.
  EXPECT_EQ(exec(*tx, "signin.session_end", {digest(3)}), 0);
  ASSERT_TRUE(tx->Commit());
}

TEST_F(SignintestTest, PasskeyRowsAnswerTheirChecksAsTheStatementsSay) {
  std::unique_ptr<store::Tx> tx = begin();
  ASSERT_TRUE(tx);
  EXPECT_EQ(exec(*tx, "signin.pk.reserve", {text("bob"), text("view:A"), at(0)}), 1);
  EXPECT_EQ(exec(*tx, "signin.pk.reserve", {text("bob"), text("*"), at(1)}), 0) << "taken";
  // Added after bob, yet ann comes first in the list below, which shows that the order is by name
  // and not by insertion.
  exec(*tx, "signin.add_user", {text("ann"), text("!passkey"), text("*"), at(0)});
  EXPECT_EQ(query(*tx, "signin.pk.users", {}),
            (std::vector<std::vector<Value>>{{text("ann"), text("*"), text(""), text("{}")},
                                             {text("bob"), text("view:A"), text(""), text("{}")}}));
  EXPECT_EQ(query(*tx, "signin.user", {text("bob")})[0][0], text("!passkey"));

  EXPECT_EQ(exec(*tx, "signin.pk.reset", {text("ann"), text("h1"), text("r1"), text("{}")}), 1);
  // The second reset finds the row of the first and replaces its handle, so h1 no longer leads to
  // ann.
  EXPECT_EQ(exec(*tx, "signin.pk.reset", {text("ann"), text("h2"), text("r2"), text("{\"a\":1}")}),
            1);
  EXPECT_EQ(
      query(*tx, "signin.pk.handle", {text("h2")}),
      (std::vector<std::vector<Value>>{{text("ann"), text("h2"), text("r2"), text("{\"a\":1}")}}));
  EXPECT_TRUE(query(*tx, "signin.pk.handle", {text("h1")}).empty());
  // The row is at r2 by now, so r1 is refused by both guard and update. The guard leaves r2 in
  // place, which is why the update from r2 still succeeds.
  EXPECT_EQ(exec(*tx, "signin.pk.guard", {text("ann"), text("r1")}), 0);
  EXPECT_EQ(exec(*tx, "signin.pk.guard", {text("ann"), text("r2")}), 1);
  EXPECT_EQ(exec(*tx, "signin.pk.update", {text("ann"), text("r1"), text("r3"), text("{}")}), 0);
  EXPECT_EQ(exec(*tx, "signin.pk.update", {text("ann"), text("r2"), text("r3"), text("{}")}), 1);
  EXPECT_EQ(query(*tx, "signin.pk.target", {text("ann")}),
            (std::vector<std::vector<Value>>{{text("ann"), text("*"), text("r3"), text("{}")}}));
  EXPECT_EQ(query(*tx, "signin.pk.name", {text("ann")})[0][2], text("r3"));

  // The acting administrator: an account that need not change, owning
  // the session.
  exec(*tx, "signin.session_add", {digest(1), text("ann"), at(0)});
  // Bob's session serves twice: first as a session that ann does not own, and at the end to show
  // that revoking ann's sessions spares his.
  exec(*tx, "signin.session_add", {digest(2), text("bob"), at(0)});
  EXPECT_EQ(exec(*tx, "signin.pk.admin", {text("ann"), digest(1)}), 0) << "must change";
  exec(*tx, "signin.set_password", {text("ann"), text("!passkey"), value::NewBool(false), at(1)});
  EXPECT_EQ(exec(*tx, "signin.pk.admin", {text("ann"), digest(2)}), 0) << "bob's session";
  EXPECT_EQ(exec(*tx, "signin.pk.admin", {text("ann"), digest(1)}), 1);
  // Raises the flag that set_password had cleared, so the admin check that just passed is refused
  // again although the session still exists.
  EXPECT_EQ(exec(*tx, "signin.pk.lock", {text("ann")}), 1);
  EXPECT_EQ(exec(*tx, "signin.pk.lock", {text("nobody")}), 0);
  EXPECT_EQ(exec(*tx, "signin.pk.admin", {text("ann"), digest(1)}), 0) << "held";
  EXPECT_EQ(exec(*tx, "signin.pk.revoke", {text("ann")}), 1);
  EXPECT_TRUE(query(*tx, "signin.session", {digest(1)}).empty());
  EXPECT_EQ(query(*tx, "signin.session", {digest(2)}).size(), 1u);
  ASSERT_TRUE(tx->Commit());
}

}  // namespace
}  // namespace tessaly::signin::signintest
