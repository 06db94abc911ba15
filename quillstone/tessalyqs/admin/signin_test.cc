/*
 * Drives sign-in from both ends: through the service, as a program would, and through single
 * statements where an argument or stored entry must be unusual. The fixtures work on workspace
 * copies and look into the two buckets to check what was really stored, not just what was
 * answered. The cases follow a user from the legacy password through temporary and own passwords
 * to sessions ending, then repeat the key points with PASS_HASH in the file and in a tutorial
 * folder.
 */
#include "quillstone/tessalyqs/admin/signin.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "quillstone/tessalyqs/admin/admin_test_util.h"
#include "quillstone/tessalyqs/workspace/natives.h"
#include "tessaly/base/hash.h"
#include "tessaly/signin/password.h"

namespace quillstone::tessalyqs {
namespace {

namespace fs = std::filesystem;
namespace signin = tessaly::signin;
using testing::AdminTest;
using testing::boolean;
using testing::integer;
using testing::Rows;
using testing::text;
using testing::WorkspaceCopy;

const tessaly::Context kCtx = tessaly::Context::Background();

using testing::failure;

// The bucket key of a session comes from the SHA-256 of its token, so this turns a token handed
// out by the service into the argument that the session statements take.
tessaly::value::Value digest(std::string_view token) {
  return tessaly::value::NewBytes(tessaly::Sha256(token));
}

class SigninTest : public AdminTest {
 public:
  // `next` is the new password offered along with the sign-in; it matters when the legacy password
  // is blank.
  tessaly::Result<signin::SignedIn> signIn(std::string_view user, std::string_view password,
                                           std::string_view next = "") {
    return service_->SignInWithSetup(kCtx, user, password, next, "127.0.0.1");
  }
  // The credential entry of a login key, as stored.
  std::string credential(std::string_view key) {
    // A stored entry is JSON text and so is not empty, which lets "" stand for "no entry" in the
    // checks below.
    for (const auto& row : bucket(kCredentialsBucket)) {
      if (row[0].String() == key) return row[1].String();
    }
    return "";
  }
  std::size_t sessions() { return bucket(kSessionsBucket).size(); }

  // GoogleTest builds a new fixture for each test, so changes made by one test do not reach the
  // next.
  WorkspaceCopy copy_;
};

TEST(LoginKey, TrimsWhiteSpaceAndFoldsAsciiOnly) {
  EXPECT_EQ(loginKey("Alice"), "alice");
  // White space here includes the no-break space, not just blanks and tabs.
  EXPECT_EQ(loginKey(" \tALICE\u00a0 "), "alice");
  // The two names differ only in the case of a letter outside ASCII, which folding leaves alone,
  // so they stay two users.
  EXPECT_NE(loginKey("\u00c5sa"), loginKey("\u00e5sa"));
  EXPECT_FALSE(tokenKey(tessaly::value::NewBytes(std::vector<std::uint8_t>(31))));
  EXPECT_FALSE(tokenKey(text("x")));
  std::string hex;
  for (int i = 0; i < 32; ++i) hex += "ab";
  // Each byte 0xab gives the digits "ab", so 32 bytes give the 64 digits built above.
  EXPECT_EQ(*tokenKey(tessaly::value::NewBytes(std::vector<std::uint8_t>(32, 0xab))), hex);
}

TEST_F(SigninTest, LegacyPasswordSignsInOnceThenTheStoredOneServes) {
  open(copy_.path());
  // Letter case and trailing blanks do not count; a leading blank does.
  EXPECT_EQ(failure(signIn("SUPERVISOR", " MASTER")), "signin: wrong user name or password");
  // The name is trimmed and folded to "supervisor", and the password loses its two trailing blanks
  // and is compared in upper case.
  auto first = signIn(" supervisor ", "master  ");
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_TRUE(first->session.must_change) << "a password others knew is changed at once";
  EXPECT_NE(credential("supervisor"), "");
  // The first sign-in stored a credential, so the legacy password is no longer consulted.
  EXPECT_TRUE(rows(kUnclaimedStatement, {text("SUPERVISOR")})->empty());
  // What was stored is the text as typed the first time, trailing blanks included, so the loose
  // rules of the legacy comparison no longer apply.
  auto again = signIn("SUPERVISOR", "master  ");
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(failure(signIn("SUPERVISOR", "MASTER")), "signin: wrong user name or password")
      << "the stored password is compared exactly";
  EXPECT_EQ(failure(signIn("OLDTECH", "OLDTECH")), "signin: wrong user name or password");
  EXPECT_EQ(failure(signIn("NOBODY", "x")), "signin: wrong user name or password");
}

TEST_F(SigninTest, BlankLegacyPasswordAsksForOneOnTheDesktop) {
  open(copy_.path());
  EXPECT_EQ(failure(signIn("FRONTDESK", "")), "signin: choose a password before signing in");
  // "short" has 5 characters and is refused by the length rule, which must leave the account
  // unclaimed for the next attempt.
  EXPECT_EQ(failure(signIn("FRONTDESK", "", "short")),
            "signin: a password needs at least 10 characters");
  auto chosen = signIn("frontdesk", "", "a long secret");
  ASSERT_TRUE(chosen) << chosen.error().message();
  EXPECT_FALSE(chosen->session.must_change) << "the password is the user's own";
  EXPECT_TRUE(signIn("FRONTDESK", "a long secret"));
}

TEST_F(SigninTest, BlankLegacyPasswordIsRefusedWhenServingTheNetwork) {
  open(copy_.path(), /*remote=*/true);
  EXPECT_EQ(failure(signIn("FRONTDESK", "")), "signin: wrong user name or password");
  // Offering a new password makes no difference here: the hook refuses before any setup is asked
  // for.
  EXPECT_EQ(failure(signIn("FRONTDESK", "", "a long secret")),
            "signin: wrong user name or password");
  EXPECT_EQ(credential("frontdesk"), "") << "nobody claimed the account";
  EXPECT_TRUE(signIn("SUPERVISOR", "master")) << "a legacy password still serves";
  // The administrator's temporary password is the way in.
  ASSERT_TRUE(service_->SetUser(kCtx, "SUPERVISOR", "FRONTDESK", "temporary pw", ""));
  auto in = signIn("FRONTDESK", "temporary pw");
  ASSERT_TRUE(in) << in.error().message();
  EXPECT_TRUE(in->session.must_change);
}

TEST_F(SigninTest, SetUserGivesATemporaryPasswordAndEndsTheUsersSessions) {
  open(copy_.path());
  auto legacy = signIn("MARY", "kitten7");
  ASSERT_TRUE(legacy) << legacy.error().message();
  ASSERT_TRUE(service_->SetUser(kCtx, "SUPERVISOR", "mary", "temporary pw", "ignored"));
  // The session was opened as "MARY" and the user set up as "mary"; it is gone because both have
  // the login key "mary".
  EXPECT_EQ(failure(service_->Session(kCtx, legacy->token)), "signin: not signed in");
  auto in = signIn("MARY", "temporary pw");
  ASSERT_TRUE(in) << in.error().message();
  EXPECT_TRUE(in->session.must_change);
  EXPECT_NE(std::ranges::find(in->session.principal.roles, "view:CUSTOMER"),
            in->session.principal.roles.end())
      << "rights come from SYSTEM";
  // Changing the password clears the must-change mark that SetUser had left, as the next sign-in
  // shows.
  ASSERT_TRUE(service_->ChangePassword(kCtx, in->token, "temporary pw", "my own secret"));
  auto changed = signIn("MARY", "my own secret");
  ASSERT_TRUE(changed);
  EXPECT_FALSE(changed->session.must_change);
}

TEST_F(SigninTest, SessionsAreSeenEndedAndExpired) {
  open(copy_.path());
  auto one = signIn("SUPERVISOR", "master");
  ASSERT_TRUE(one) << one.error().message();
  // Gives the whole stored entry as text, so a change of the Seen time shows as a different
  // string.
  auto seen = [&] {
    for (const auto& row : bucket(kSessionsBucket)) {
      if (row[0].String() == *tokenKey(digest(one->token))) return row[1].String();
    }
    return std::string();
  };
  const std::string created = seen();
  // Without this, two missing entries would compare equal below and the test would pass for
  // nothing.
  ASSERT_NE(created, "");
  clock_.Advance(std::chrono::seconds(60));
  ASSERT_TRUE(service_->Session(kCtx, one->token));
  // At exactly 60 s the entry is untouched; the further second below brings it to 61 s and causes
  // the write.
  EXPECT_EQ(seen(), created) << "not seen again within 60 s";
  clock_.Advance(std::chrono::seconds(1));
  ASSERT_TRUE(service_->Session(kCtx, one->token));
  EXPECT_NE(seen(), created) << "seen again after 61 s";

  // A password change ends the user's other sessions, whatever the case of
  // the name they were opened with.
  auto two = signIn("supervisor", "master");
  auto three = signIn("SUPERVISOR", "master");
  ASSERT_TRUE(two && three);
  // One, two and three are separate sessions of the same user, although the second was opened in
  // lower case.
  EXPECT_EQ(sessions(), 3u);
  ASSERT_TRUE(service_->ChangePassword(kCtx, three->token, "master", "a new secret"));
  // Only the session that made the change is left.
  EXPECT_EQ(sessions(), 1u);
  EXPECT_TRUE(service_->Session(kCtx, three->token));
  ASSERT_TRUE(service_->SignOut(kCtx, three->token));
  EXPECT_EQ(sessions(), 0u);
  // Sends the statement directly, as a request still under way during the sign-out might.
  EXPECT_EQ(*exec("signin.session_seen", {digest(three->token), *tessaly::value::NewTimestamp(
                                                                     clock_.Now())}),
            0)
      << "an ended session is not made again";
  EXPECT_EQ(sessions(), 0u);

  ASSERT_TRUE(signIn("SUPERVISOR", "a new secret"));
  clock_.Advance(std::chrono::hours(13));
  ASSERT_TRUE(signIn("MARY", "kitten7"));
  // The one session left is MARY's; SUPERVISOR's had been idle for 13 hours.
  EXPECT_EQ(sessions(), 1u) << "the idle session expired as the next one opened";
}

TEST_F(SigninTest, RemovedOrDoubledUsersHaveNoProfile) {
  open(copy_.path());
  auto mary = signIn("MARY", "kitten7");
  ASSERT_TRUE(mary);
  removeUser(2);
  // The session entry was not deleted; it stops answering because its user no longer has an active
  // row.
  EXPECT_EQ(failure(service_->Session(kCtx, mary->token)), "signin: not signed in");
  EXPECT_EQ(failure(signIn("MARY", "kitten7")), "signin: wrong user name or password");

  // "Frontdesk" and the existing FRONTDESK fold to the same key, so from here on two rows match
  // and neither user can be read, claimed or set up.
  addUser({{"USER_NAME", text("Frontdesk")}});
  EXPECT_TRUE(rows("signin.user", {text("FRONTDESK")})->empty());
  EXPECT_TRUE(rows(kUnclaimedStatement, {text("FRONTDESK")})->empty());
  EXPECT_EQ(failure(exec("signin.add_user", {text("frontdesk"), text("h"), text(""),
                                             *tessaly::value::NewTimestamp(clock_.Now())})),
            "expected one active SYSTEM profile for \"frontdesk\"");
}

TEST_F(SigninTest, StatementsRefuseOtherArgumentsAndUndecodableEntries) {
  open(copy_.path());
  const std::string unknown(testing::kUnknown);
  EXPECT_EQ(failure(rows("signin.user", {})), unknown);
  EXPECT_EQ(failure(rows("signin.session", {text("not bytes")})), unknown);
  EXPECT_EQ(failure(exec("signin.session_end", {digest("a"), digest("b")})), unknown);
  // The number of arguments is right here, so the refusal comes from the token check and not from
  // the count.
  EXPECT_EQ(failure(exec("signin.sessions_end", {text("SUPERVISOR"), text("short")})), unknown);
  // An unfinished JSON object, placed in the bucket directly since no sign-in statement would
  // write one.
  ASSERT_TRUE(exec("test.annotate", {text(kSessionsBucket), text("broken"), text("{")}));
  EXPECT_NE(failure(exec("signin.sessions_expire",
                         {*tessaly::value::NewTimestamp(clock_.Now()),
                          *tessaly::value::NewTimestamp(clock_.Now())})),
            "");
  // The single entry counted is the broken one, still in place after the failed expiry.
  EXPECT_EQ(sessions(), 1u) << "nothing removed";
}

TEST(SigninPassHash, OnlyACharacterFieldOf128Serves) {
  WorkspaceCopy narrow;
  // The type is right and only the width is wrong, so this reaches the width half of the check.
  testing::addCharField(narrow.File("SYSTEM.DBF"), "PASS_HASH", 64);
  auto refused = ZareridDefinition(narrow.path(), {.Currency = "$"}, true, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "store: database schema version does not match this program: SYSTEM.PASS_HASH must "
            "be C(128)");
  EXPECT_TRUE(refused.error().Is(tessaly::store::ErrSchema));
}

class ExtendedSigninTest : public SigninTest {
 public:
  void SetUp() override {
    // The field has to be in the file before the workspace is opened, because the field list is
    // read once, when the statements are bound.
    testing::addCharField(copy_.File("SYSTEM.DBF"), "PASS_HASH", 128);
    open(copy_.path());
  }
};

TEST_F(ExtendedSigninTest, HashesLiveInSystemAndTheBucketKeepsOnlyTheFlag) {
  ASSERT_TRUE(signIn("SUPERVISOR", "master"));
  const std::string hash = textOf(user(1), "PASS_HASH");
  // The hash is read from the row itself, which shows that it went to SYSTEM and not to the
  // bucket.
  EXPECT_TRUE(signin::VerifyPassword(hash, "master")) << hash;
  // The earlier release's password, kept as the hash, must be changed.
  EXPECT_EQ(credential("supervisor"), R"({"Hash":"","Temporary":true})");
  EXPECT_TRUE(rows(kUnclaimedStatement, {text("supervisor")})->empty());
  EXPECT_TRUE(signIn("supervisor", "master"));
  // The entity shows PASS_HASH and never the legacy password.
  EXPECT_FALSE(user(1).Values->contains("PASSWORD"));

  // A hash kept in the bucket from before the file had PASS_HASH is not
  // used, and the user is not unclaimed either.
  ASSERT_TRUE(exec("test.annotate", {text(kCredentialsBucket), text("mary"),
                                     text(R"({"Hash":")" + *signin::HashPassword("old one") +
                                          R"(","Temporary":false})")}));
  // MARY's row has a blank PASS_HASH, so there is no hash to sign in with, while her bucket entry
  // alone is enough to rule out the legacy password.
  EXPECT_TRUE(rows("signin.user", {text("MARY")})->empty());
  EXPECT_TRUE(rows(kUnclaimedStatement, {text("MARY")})->empty());
  EXPECT_EQ(failure(signIn("MARY", "old one")), "signin: wrong user name or password");
}

TEST(SigninTutorial, OnlyTheStudentSignsInToTheTutorial) {
  testing::Folder parent;
  // The mixed case checks that the folder name is compared without regard to case.
  const std::string dir = parent.File("Tutorial");
  fs::copy(QS_WORKSPACE, dir, fs::copy_options::recursive);
  // The test needs two workspaces at once, so it makes its own fixture objects. TestBody must be
  // defined for the class to be instantiated, and TearDown is called by hand because GoogleTest
  // does not run these objects.
  struct Fixture : AdminTest {
    void TestBody() override {}
  } tutorial;
  tutorial.open(dir);
  tutorial.addUser({{"USER_NAME", text("student")}});
  EXPECT_EQ(failure(tutorial.service_->SignInWithSetup(kCtx, "SUPERVISOR", "MASTER", "", "a")),
            "signin: wrong user name or password");
  auto student = tutorial.service_->SignInWithSetup(kCtx, "STUDENT", "", "a long secret", "a");
  ASSERT_TRUE(student) << student.error().message();
  tutorial.TearDown();

  WorkspaceCopy plain;
  Fixture other;
  // The other half of the rule: in an ordinary folder "student" is refused although an active row
  // with that name exists.
  other.open(plain.path());
  other.addUser({{"USER_NAME", text("student")}});
  EXPECT_EQ(failure(other.service_->SignInWithSetup(kCtx, "student", "", "a long secret", "a")),
            "signin: wrong user name or password");
  other.TearDown();
}

}  // namespace
}  // namespace quillstone::tessalyqs
