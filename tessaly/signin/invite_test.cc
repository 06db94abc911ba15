/*
 * Drives the invitation and account management side of the sign-in service end to end. Requests go
 * to the service with an administrator's token, the recording mailer catches the links that come
 * out, and secrets cut from those links are fed back into the passkey fixture's enrolment. The
 * account list is then read to see what was stored. Most actions on an existing account carry the
 * revision last read from that list, so tests read the account again after anything that writes
 * it. A separate table test checks which address forms count as one plain mailbox.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tessaly/signin/passkeyfixture.h"

namespace tessaly::signin::testing {
namespace {

using std::chrono::hours;
using std::chrono::minutes;

// One delivery as the mailer received it. The strings are copies, because the arguments of
// SendInvite are views that need not outlive the call.
struct Sent {
  std::string email, user, link;
  Instant expires;
};

// Records deliveries in order and can be told to fail. The service and the test share one
// instance, so a test reads what was sent and switches failure on while the service holds it.
class RecordingMailer final : public InviteMailer {
 public:
  Status SendInvite(const Context&, std::string_view email, std::string_view user,
                    std::string_view link, Instant expires) override {
    // The call is recorded before the failure check, so a delivery that fails still appears in the
    // list.
    sent.push_back({std::string(email), std::string(user), std::string(link), expires});
    if (fail) return std::unexpected(Error::New("smtp: connection refused"));
    return {};
  }
  std::vector<Sent> sent;
  bool fail = false;
};

// An administrator "root" signed in, with a recording mailer.
class InviteTest : public PasskeyTest {
 protected:
  void SetUp() override {
    // The base set-up has to run first, because it creates the service that the next two lines
    // use. Root's account goes through the ordinary enrolment and login with the right "*".
    PasskeyTest::SetUp();
    service_->ConfigureInvites(mailer_);
    admin_ = signedIn("root", root_, "*");
  }

  Status manage(InviteRequest request) { return service_->ManageUser(ctx_, admin_, request); }

  // Looks an account up through the administrator's list, so it fails the test when admin_ has no
  // right to the list. A missing name records a failure and gives an empty UserInfo, which lets
  // the caller run on to its own checks.
  UserInfo user(std::string_view name) {
    Result<std::vector<UserInfo>> users = service_->Users(ctx_, admin_);
    EXPECT_TRUE(users) << users.error().message();
    for (const UserInfo& info : users.value_or(std::vector<UserInfo>{})) {
      if (info.name == name) return info;
    }
    ADD_FAILURE() << "no user " << name;
    return {};
  }

  // The secret of the last link sent.
  std::string lastSecret() {
    // Needs at least one recorded delivery, since back() of an empty vector is undefined.
    const std::string& link = mailer_->sent.back().link;
    const std::size_t from = link.find("invite=") + 7;
    return link.substr(from, link.find('&') - from);
  }

  // Held here as well as in the service, so the records survive when a test opens a new service
  // and configures it with the same mailer.
  std::shared_ptr<RecordingMailer> mailer_ = std::make_shared<RecordingMailer>();
  Passkey root_;
  std::string admin_;
};

TEST_F(InviteTest, AnInvitationIsSentAsALinkAndOpensTheEnrolment) {
  // Nothing advances the clock in this test, so the times below can be compared for equality with
  // this one.
  const Instant now = clock_.Now();
  ASSERT_TRUE(manage({.action = "invite",
                      .name = "  new user ",
                      .email = " ann@example.com ",
                      .rights = " view:ORDERS "}));
  // Name, address and rights were given with blanks around them; the expected values show that the
  // outer blanks go while the blank inside "new user" stays.
  ASSERT_EQ(mailer_->sent.size(), 1u);
  const Sent& sent = mailer_->sent[0];
  EXPECT_EQ(sent.email, "ann@example.com");
  EXPECT_EQ(sent.user, "new user");
  EXPECT_EQ(sent.expires, now + InviteLifetime);
  // The secret and the name follow the "#", a part of a link that browsers do not send to the
  // server. The blank in the name is written as "+".
  EXPECT_EQ(sent.link, std::string(kOrigin) + "/#invite=" + lastSecret() + "&user=new+user");
  // 43 characters is the unpadded base64url length of 32 bytes: 256 bits at 6 bits a character,
  // rounded up.
  EXPECT_EQ(lastSecret().size(), 43u);

  UserInfo info = user("new user");
  EXPECT_EQ(info.state, "pending");
  EXPECT_EQ(info.rights, "view:ORDERS");
  EXPECT_EQ(info.email, "ann@example.com");
  EXPECT_EQ(info.invited_by, "root");
  EXPECT_EQ(info.invited_at, now);
  EXPECT_EQ(info.expires, now + InviteLifetime);
  EXPECT_FALSE(info.self);

  // A resend makes a new secret; the old one opens nothing.
  const std::string first = lastSecret();
  ASSERT_TRUE(manage({.action = "resend", .name = "new user", .revision = info.revision}));
  EXPECT_NE(lastSecret(), first);
  Passkey key;
  // A profile holds a single secret digest, so the resend replaced the first one. This refusal
  // counts as one failure for the name and address, and the next enrolment shows that one failure
  // does not lock them.
  expectError(enroll("new user", first, key), ErrCredentials);
  ASSERT_TRUE(enroll("new user", lastSecret(), key));
  Result<std::string> token = login(key);
  ASSERT_TRUE(token);
  EXPECT_EQ(user("new user").state, "active");
  EXPECT_EQ(user("new user").passkeys, 1);

  // Removed: no keys, rights, secret or sessions; e-mail and inviter kept.
  ASSERT_TRUE(
      manage({.action = "remove", .name = "new user", .revision = user("new user").revision}));
  EXPECT_EQ(mailer_->sent.size(), 2u) << "a removal sends nothing";
  // Read again, because the removal changed the account and the recovery below has to name the
  // revision it left.
  info = user("new user");
  EXPECT_EQ(info.state, "removed");
  EXPECT_EQ(info.email, "ann@example.com");
  EXPECT_EQ(info.invited_by, "root");
  EXPECT_EQ(info.invited_at, now);
  EXPECT_EQ(info.rights, "");
  EXPECT_EQ(info.passkeys, 0);
  // The token was issued before the removal and was not used since, so this shows that the removal
  // itself ended the session.
  expectError(service_->Session(ctx_, *token), ErrSession);

  // Recovered with new rights and a new address.
  ASSERT_TRUE(manage({.action = "recover",
                      .name = "new user",
                      .email = "ann@example.org",
                      .rights = "*",
                      .revision = info.revision}));
  info = user("new user");
  EXPECT_EQ(info.state, "pending");
  EXPECT_EQ(info.rights, "*");
  EXPECT_EQ(mailer_->sent.back().email, "ann@example.org");
}

// Brings one account into each state the list can show here, then compares whole rows. ElementsAre
// also fixes the order, which is by name.
TEST_F(InviteTest, TheListShowsEachAccountsState) {
  ASSERT_TRUE(manage({.action = "invite", .name = "bob", .email = "bob@example.com"}));
  ASSERT_TRUE(manage({.action = "remove", .name = "bob", .revision = user("bob").revision}));
  Passkey carol;
  signedIn("carol", carol, "view:ORDERS");
  ASSERT_TRUE(manage({.action = "invite", .name = "dave", .email = "dave@example.com"}));
  issue("erin");
  // Taken before the clock moves, because it is the end of erin's enrolment and not of anything
  // made later.
  const Instant expiry = clock_.Now() + EnrollmentLifetime;
  // Advancing by exactly the lifetime lands on the end itself, which already counts as expired.
  // Dave's invitation was made at the same time and is still pending, as invitations last longer.
  clock_.Advance(EnrollmentLifetime);
  // Adds fred by the plain statement and so without a passkey profile, which is why his row reads
  // "unenrolled" and his revision is empty.
  run("signin.add_user", {*value::NewText("fred"), *value::NewText("!passkey"),
                          *value::NewText("view:JOBS"), *value::NewTimestamp(clock_.Now())});

  Result<std::vector<UserInfo>> users = service_->Users(ctx_, admin_);
  ASSERT_TRUE(users) << users.error().message();
  std::vector<std::string> rows;
  for (const UserInfo& u : *users) {
    rows.push_back(fmt::format("{} {} keys={} self={} mail={} by={}", u.name, u.state, u.passkeys,
                               u.self, u.email, u.invited_by));
  }
  EXPECT_THAT(rows,
              ::testing::ElementsAre("bob removed keys=0 self=false mail=bob@example.com by=root",
                                     "carol active keys=1 self=false mail= by=",
                                     "dave pending keys=0 self=false mail=dave@example.com by=root",
                                     "erin expired keys=0 self=false mail= by=",
                                     "fred unenrolled keys=0 self=false mail= by=",
                                     "root active keys=1 self=true mail= by="));
  // Rows are in name order, so index 1 is carol, 3 is erin and 4 is fred. Erin's enrolment was
  // issued directly and has no invitation time; carol's end time was cleared when she enrolled.
  EXPECT_EQ((*users)[3].expires, expiry);
  EXPECT_FALSE((*users)[3].invited_at);
  EXPECT_FALSE((*users)[1].expires);
  EXPECT_EQ((*users)[4].revision, "");
  EXPECT_EQ((*users)[4].rights, "view:JOBS");
}

TEST_F(InviteTest, ActionsThatDoNotFitAreRefused) {
  ASSERT_TRUE(manage({.action = "invite", .name = "bob", .email = "bob@example.com"}));
  ASSERT_TRUE(manage({.action = "remove", .name = "bob", .revision = user("bob").revision}));
  Passkey carol;
  const std::string carol_token = signedIn("carol", carol);
  run("signin.add_user", {*value::NewText("fred"), *value::NewText("!passkey"), *value::NewText(""),
                          *value::NewTimestamp(clock_.Now())});
  const std::string carol_revision = user("carol").revision;
  std::string off_by_one = carol_revision;
  // Swaps the last character for a different one: a final "A" becomes "B" and anything else
  // becomes "A". The result has the right length but cannot equal the real revision.
  off_by_one.back() = off_by_one.back() == 'A' ? 'B' : 'A';

  struct Case {
    std::string name;
    InviteRequest request;
    const ErrorKind& want;
  };
  // ErrInvite stands for a request that is malformed in itself, ErrInviteConflict for a
  // well-formed one that does not fit the account's state or the caller. The 201-byte name is
  // padded with blanks to pair with the 200-byte one accepted at the end.
  const std::vector<Case> cases = {
      {"a taken name",
       {.action = "invite", .name = "carol", .email = "c@example.com"},
       ErrInviteConflict},
      {"a display name",
       {.action = "invite", .name = "gus", .email = "Gus <gus@example.com>"},
       ErrInvite},
      {"angle brackets",
       {.action = "invite", .name = "gus", .email = "<gus@example.com>"},
       ErrInvite},
      {"oneself",
       {.action = "recover", .name = " root ", .email = "r@example.com"},
       ErrInviteConflict},
      {"resend of an active account",
       {.action = "resend", .name = "carol", .revision = carol_revision},
       ErrInviteConflict},
      {"resend of an unenrolled one", {.action = "resend", .name = "fred"}, ErrInviteConflict},
      {"remove of a removed one",
       {.action = "remove", .name = "bob", .revision = user("bob").revision},
       ErrInviteConflict},
      {"a revision off by one",
       {.action = "recover", .name = "carol", .email = "c@example.com", .revision = off_by_one},
       ErrInviteConflict},
      {"no such account",
       {.action = "recover", .name = "nobody", .email = "n@example.com"},
       ErrInviteConflict},
      {"a 201-byte name",
       {.action = "invite", .name = " " + std::string(201, 'g') + " ", .email = "g@example.com"},
       ErrInvite},
      {"a tab in the rights",
       {.action = "invite", .name = "gus", .email = "g@example.com", .rights = "view:A,\tview:B"},
       ErrInvite},
      {"an unknown action",
       {.action = "rename", .name = "carol", .email = "c@example.com", .revision = carol_revision},
       ErrInvite},
  };
  for (const Case& c : cases) {
    expectError(manage(c.request), c.want, c.name);
  }
  EXPECT_TRUE(mailer_->sent.size() == 1u) << "only the first invitation was sent";
  // Keys answers only for a live session that need not change and whose account has a passkey, so
  // success shows that the refused actions left carol's session as it was.
  EXPECT_TRUE(service_->Keys(ctx_, carol_token)) << "carol's hold was rolled back";
  EXPECT_TRUE(service_->Keys(ctx_, admin_)) << "nothing was written for oneself";
  EXPECT_EQ(user("carol").revision, carol_revision);
  EXPECT_TRUE(manage({.action = "invite",
                      .name = " " + std::string(200, 'g') + " ",
                      .email = "\"g\"@example.com"})
                  .error()
                  .Is(ErrInvite))
      << "a quoted local part is not the address unchanged";
  // The name is 202 bytes with its blanks and 200 without, so the limit applies after trimming.
  EXPECT_TRUE(manage(
      {.action = "invite", .name = " " + std::string(200, 'g') + " ", .email = "g@example.com"}));
}

TEST_F(InviteTest, AFailedDeliveryLeavesTheInvitationStored) {
  mailer_->fail = true;
  // The account is written before the mail goes out, and a failed delivery does not undo it.
  expectError(manage({.action = "invite", .name = "bob", .email = "bob@example.com"}), ErrDelivery);
  EXPECT_EQ(user("bob").state, "pending");
}

TEST_F(InviteTest, OnlyASignedInAdministratorWithAMailerManages) {
  Passkey carol;
  // "*x" begins with the administrator's right but is a different one, so a match on a prefix or
  // substring would wrongly let carol in.
  const std::string carol_token = signedIn("carol", carol, "view:ORDERS,*x");
  expectError(service_->Users(ctx_, carol_token), ErrAdmin, "no role *");
  expectError(service_->Users(ctx_, "no such token"), ErrSession);
  EXPECT_TRUE(service_->CanInvite(*service_->Session(ctx_, admin_)));

  run("signin.pk.lock", {*value::NewText("root")});
  // The locked account's session can still be read, but it no longer carries the right to invite
  // or list.
  Result<signin::Session> held = service_->Session(ctx_, admin_);
  ASSERT_TRUE(held);
  EXPECT_FALSE(service_->CanInvite(*held));
  expectError(service_->Users(ctx_, admin_), ErrAdmin, "a session that must change");
  expectError(manage({.action = "invite", .name = "bob", .email = "b@example.com"}), ErrAdmin);

  Result<std::unique_ptr<Service>> bare = Service::NewPasskeys(ctx_, *db_, clock_, kOrigin);
  ASSERT_TRUE(bare);
  Passkey dave;
  // Replaces the fixture's service so that signedIn works against the one without a mailer. Dave
  // holds "*", which leaves the missing mailer as the reason for the refusal.
  service_ = std::move(*bare);
  const std::string dave_token = signedIn("dave", dave, "*");
  expectError(service_->Users(ctx_, dave_token), ErrAdmin, "no mailer");
}

TEST_F(InviteTest, AnAdministratorWhoseSessionEndedMeanwhileWritesNothing) {
  store::memstore::Options options = signintest::Options();
  // Makes this statement report that no row was changed, as if the administrator's standing had
  // gone between the first check and the write.
  options.execs["signin.pk.admin"] = [](const Context&, store::Writer&,
                                        const std::vector<value::Value>&) -> Result<std::int64_t> {
    return 0;
  };
  // Opens a new store and service, so the root account from SetUp is gone. The mailer has to be
  // configured and an administrator signed in once more.
  open(std::move(options));
  service_->ConfigureInvites(mailer_);
  Passkey root;
  admin_ = signedIn("root", root, "*");
  expectError(manage({.action = "invite", .name = "bob", .email = "bob@example.com"}), ErrSession);
  Result<std::vector<UserInfo>> users = service_->Users(ctx_, admin_);
  ASSERT_TRUE(users);
  EXPECT_EQ(users->size(), 1u) << "nothing was stored";
  EXPECT_TRUE(mailer_->sent.empty());
}

TEST(ValidEmailTest, OnlyOnePlainMailboxIsAnAddress) {
  struct Case {
    std::string address;
    bool ok;
  };
  // The two long cases sit on either side of the length limit: 64 + 1 + 185 + 4 makes 254 bytes
  // and passes, while one more byte makes 255 and is refused. The case with a line break matters
  // because such an address could add a header to the mail.
  const std::vector<Case> cases = {
      {"ann@example.com", true},
      {"ann.lee+tag@mail.example.co.uk", true},
      {"o'neil!#$%&*/=?^_`{|}~-@example.com", true},
      {"ann@[192.0.2.1]", true},
      {"jürgen@bücher.example", true},
      {"Ann <ann@example.com>", false},
      {"<ann@example.com>", false},
      {"ann@example.com (Ann)", false},
      {"\"ann lee\"@example.com", false},
      {"ann@example.com, bob@example.com", false},
      {" ann@example.com", false},
      {"ann@example.com\r\nBcc: x@example.com", false},
      {"ann..lee@example.com", false},
      {".ann@example.com", false},
      {"ann@", false},
      {"@example.com", false},
      {"ann", false},
      {"ann@exa mple.com", false},
      {"ann@[1.2.3.4", false},
      {"ann@ex..ample.com", false},
      {std::string(64, 'a') + "@" + std::string(185, 'b') + ".com", true},
      {std::string(64, 'a') + "@" + std::string(186, 'b') + ".com", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(validEmail(c.address), c.ok) << c.address;
  }
}

}  // namespace
}  // namespace tessaly::signin::testing
