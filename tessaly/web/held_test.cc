/*
 * Exercises the registry of held drafts: its limit per user, idle expiry, the checks of a lookup,
 * consuming and restoring, and the binding of a Notes window. Answers are flattened into one
 * string, "ok" or status and JSON, so that tables of cases can compare them directly. Time moves
 * only when a test advances the engine's clock, which lets the tests stand exactly on a limit and
 * one microsecond past it. Many states are written straight into a held draft through the peer,
 * without the requests that would normally lead there.
 */
#include "tessaly/web/held.h"

#include <gtest/gtest.h>

#include <chrono>
#include <latch>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "tessaly/app/contract.h"
#include "tessaly/base/json.h"
#include "tessaly/store/store.h"
#include "tessaly/web/internal.h"
#include "tessaly/web/webtest/webtest.h"

namespace tessaly::web {
namespace {

using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::seconds;
using webtest::Bed;

// For a refusal the status is followed at once by the body, as in 410{"error":"..."}, so one
// comparison covers both.
template <class T>
std::string outcome(const Result<T>& r) {
  if (r) return "ok";
  const failure f = classify(r.error());
  return std::to_string(f.status) + f.JSON();
}

// Builds the expected text through the same classify and JSON steps as the real answer; only
// status and message are fixed by the test.
std::string refusal(int status, std::string message) {
  return outcome(Status(std::unexpected(fail(status, std::move(message)))));
}

const std::string kExpired = refusal(410, "This edit session expired. Reopen the record.");
const std::string kClosed = refusal(410, "This edit session was already closed.");

// A save of its own that the entity's behaviour asks for: the entity then
// needs ordered entry.
class saveChoice : public app::SaveDecision {
 public:
  // Hands the choice back unchanged: the tests need the hook to be present, not to decide
  // anything.
  Result<app::Choice> SaveChoice(const Context&, const app::Session&, record::Draft&,
                                 app::Choice choice) const override {
    return choice;
  }
};

// Each test has its own bed, with an empty registry and its own clock, and two users to tell
// ownership apart.
class HeldTest : public ::testing::Test {
 protected:
  void SetUp() override { bed_ = Bed::Build().value(); }

  webtest::Peer peer() { return bed_->peer(); }
  void advance(microseconds by) { bed_->engine.clock->Advance(by); }

  // A draft of a record really inserted, for tests that take edit locks on its Base. The values
  // are copied before the record is moved into Base.
  record::Draft customer(std::string no) {
    record::Record r =
        bed_->engine.Insert("CUSTOMER", {{"CUSTNO", value::Parse(value::Text, no).value()}})
            .value();
    record::Draft d;
    d.Entity = "CUSTOMER";
    d.Values = r.Values;
    d.Base = std::move(r);
    return d;
  }

  // A draft of a new record: no Base and revision 0.
  static record::Draft fresh(std::string entity = "CUSTOMER") {
    record::Draft d;
    d.Entity = std::move(entity);
    return d;
  }

  // Holds through the server and keeps only the id; a refused hold ends the test through value().
  std::string hold(const auth::Principal& p, record::Draft d,
                   const Context& ctx = Context::Background()) {
    return peer().hold(ctx, p, std::move(d)).value().id;
  }

  // One lookup through lockedHeld and its outcome.
  struct lookupCase {
    std::string name;
    Context ctx;
    auth::Principal p;
    std::string id;
    std::string want;
  };
  void expectLookups(std::span<const lookupCase> cases) {
    for (const lookupCase& c : cases) {
      // The guard in the result is gone at the end of the statement, so a later case may look up
      // the same draft without blocking on it.
      EXPECT_EQ(outcome(peer().lockedHeld(c.ctx, c.p, c.id)), c.want) << c.name;
    }
  }

  std::unique_ptr<Bed> bed_;
  const Context ctx_ = Context::Background();
  const auth::Principal ann_ = webtest::Principal("ann");
  const auth::Principal bob_ = webtest::Principal("bob");
};

// Fills ann's limit exactly: one draft with an edit lock plus 49 more, beside a parked one that
// does not count. The next hold has to push out the oldest unparked draft and nothing else.
TEST_F(HeldTest, TheFiftyFirstHoldEvictsTheLeastRecentlyUsedUnparkedDraft) {
  const std::string parked = hold(ann_, fresh());
  peer().Held(parked)->parked = true;
  advance(seconds(1));
  record::Draft locked = customer("C1");
  const std::string oldest = hold(ann_, locked);
  // The edit lock makes the eviction visible from outside: another id can lock the record only
  // after the release.
  ASSERT_TRUE(bed_->engine.engine->LockEdit(ctx_, oldest, &*locked.Base));
  std::vector<std::string> ids;
  for (int i = 1; i < 50; ++i) {
    // A second between holds gives every draft its own time of use, so the oldest is unambiguous.
    advance(seconds(1));
    ids.push_back(hold(ann_, fresh()));
  }
  // Bob's draft counts only for him.
  hold(bob_, fresh());
  // Still refused: ann has 50 unparked drafts and bob's hold evicted none of them.
  EXPECT_FALSE(bed_->engine.engine->LockEdit(ctx_, "another", &*locked.Base));

  advance(seconds(1));
  // The fifty-first unparked draft of ann.
  hold(ann_, fresh());
  EXPECT_EQ(outcome(peer().lockedAnyHeld(ann_, oldest)), kExpired);
  EXPECT_TRUE(bed_->engine.engine->LockEdit(ctx_, "another", &*locked.Base));
  EXPECT_EQ(outcome(peer().lockedAnyHeld(ann_, parked)), "ok");
  // This lookup also stamps ids[0] as just used, which leaves ids[1] the oldest for the next
  // eviction.
  EXPECT_EQ(outcome(peer().lockedAnyHeld(ann_, ids[0])), "ok");

  // A lookup makes a draft the most recently used.
  advance(seconds(1));
  hold(ann_, fresh());
  EXPECT_EQ(outcome(peer().lockedAnyHeld(ann_, ids[0])), "ok");
  EXPECT_EQ(outcome(peer().lockedAnyHeld(ann_, ids[1])), kExpired);
}

// The limit is exclusive: at exactly twelve hours the draft is found, and that lookup starts its
// idle time again, so it takes another twelve hours and a microsecond to expire.
TEST_F(HeldTest, ExpiresAfterTwelveIdleHoursUnlessParked) {
  const std::string idle = hold(ann_, fresh());
  const std::string parked = hold(ann_, fresh());
  peer().Held(parked)->parked = true;
  advance(hours(12));
  EXPECT_EQ(outcome(peer().lockedAnyHeld(ann_, idle)), "ok");
  advance(hours(12) + microseconds(1));
  EXPECT_EQ(outcome(peer().lockedAnyHeld(ann_, idle)), kExpired);
  // The refused lookup left the draft in the registry; it is the next hold, even another user's,
  // that sweeps it out.
  ASSERT_NE(peer().Held(idle), nullptr);
  hold(bob_, fresh());
  EXPECT_EQ(peer().Held(idle), nullptr);
  advance(hours(24 * 5));
  EXPECT_EQ(outcome(peer().lockedAnyHeld(ann_, parked)), "ok");
}

// Expire does the sweep that a hold would otherwise do, and it must release edit locks and drop
// idle commands as well as drafts.
TEST_F(HeldTest, ExpireDropsIdleWorkAndItsLocksWithoutARequest) {
  record::Draft idle = customer("C1");
  const std::string idle_id = hold(ann_, idle);
  ASSERT_TRUE(bed_->engine.engine->LockEdit(ctx_, idle_id, &*idle.Base));
  record::Draft parked = customer("C2");
  const std::string parked_id = hold(ann_, parked);
  ASSERT_TRUE(bed_->engine.engine->LockEdit(ctx_, parked_id, &*parked.Base));
  peer().Held(parked_id)->parked = true;
  peer().AddCommand("c1", "ann");
  // Probes the lock by trying to take it under a different id. The release afterwards runs in
  // either case, so the probe leaves no lock of its own.
  const auto unlocked = [&](const record::Draft& d) {
    const Status got = bed_->engine.engine->LockEdit(ctx_, "another desk", &*d.Base);
    bed_->engine.engine->ReleaseEdit("another desk");
    return static_cast<bool>(got);
  };

  // On the limit itself nothing may go, neither the draft with its lock nor the command.
  advance(hours(12));
  bed_->server->Expire();
  EXPECT_NE(peer().Held(idle_id), nullptr);
  EXPECT_NE(peer().Command("c1"), nullptr);
  EXPECT_FALSE(unlocked(idle));
  advance(microseconds(1));
  bed_->server->Expire();
  EXPECT_EQ(peer().Held(idle_id), nullptr);
  EXPECT_EQ(peer().Command("c1"), nullptr);
  EXPECT_TRUE(unlocked(idle));
  EXPECT_NE(peer().Held(parked_id), nullptr);
  // Parking exempts the draft from expiry, and its record stays locked with it.
  EXPECT_FALSE(unlocked(parked));
}

// Sets up one draft for each obstacle lockedHeld knows and runs them as a table. The frame cases
// go both ways: a frame's draft asked for from outside, and an outside draft asked for from the
// frame.
TEST_F(HeldTest, LookupsCheckOwnerFrameParkingAndPendingSave) {
  const std::string frame = peer().AddFrame("ann").value();
  const Context framed = withFrame(ctx_, peer().Frame(frame));
  const std::string inFrame = hold(ann_, fresh(), framed);
  // Holding with a bound frame also makes the draft that frame's current one.
  EXPECT_EQ(peer().Frame(frame)->current, inFrame);
  const std::string outside = hold(ann_, fresh());
  const std::string parked = hold(ann_, fresh());
  peer().Held(parked)->parked = true;
  const std::string saving = hold(ann_, fresh());
  peer().Held(saving)->saving = "cmd1";
  // Registers the command behind the mark; without it the lookup would treat the save as abandoned
  // and clear it.
  peer().AddCommand("cmd1", "ann");
  // A mark whose save is no longer registered is cleared by any lookup.
  const std::string abandoned = hold(ann_, fresh());
  peer().Held(abandoned)->saving = "gone";
  const std::string other = refusal(410, "This form belongs to another session.");
  const std::string pending = refusal(409, "Finish or resume the pending Save first.");
  const lookupCase cases[] = {
      {"own frame", framed, ann_, inFrame, "ok"},
      {"frame draft without a frame", ctx_, ann_, inFrame, other},
      {"plain draft from a frame", framed, ann_, outside, other},
      {"another user", ctx_, bob_, outside, kExpired},
      {"unknown id", ctx_, ann_, "0123", kExpired},
      {"parked", ctx_, ann_, parked, refusal(409, "This form is parked in another session.")},
      {"pending save", ctx_, ann_, saving, pending},
      {"pending save, any lease", withSaveLease(ctx_, "*"), ann_, saving, "ok"},
      {"pending save, its lease", withSaveLease(ctx_, "cmd1"), ann_, saving, "ok"},
      {"pending save, another lease", withSaveLease(ctx_, "cmd2"), ann_, saving, pending},
      {"abandoned save", ctx_, ann_, abandoned, "ok"},
  };
  expectLookups(cases);
  // The mark itself is gone, not merely ignored for that one lookup.
  EXPECT_EQ(peer().Held(abandoned)->saving, "");
}

// Runs consumeHeld over the draft states that matter to each mode. Save has the most conditions,
// delete refuses open entry or rows, and close passes in every state tried here.
TEST_F(HeldTest, ConsumeChecksTheModeAgainstTheDraftState) {
  bed_->SetBehavior("ORDER", [] {
    auto hooks = std::make_shared<app::EntityOverrides>();
    // One hook is enough to make ORDER need ordered entry, while CUSTOMER stays without.
    hooks->SaveDecision = std::make_shared<saveChoice>();
    return hooks;
  }());
  // An open child row, which only counts as present here.
  const std::shared_ptr<heldLine> openRow = std::make_shared<heldLine>();
  entry::State ready;
  ready.Ready = true;
  const std::string changed = refusal(409, "The draft changed; use its current revision.");
  struct Case {
    std::string name;
    // Changes the held draft before it is consumed; an empty function leaves it as held.
    std::function<void(held&)> state;
    std::string mode;
    std::optional<std::int64_t> revision;
    std::string want;
    std::string entity = "CUSTOMER";
  } cases[] = {
      {"close", {}, "close", {}, "ok"},
      {"save at revision 0", {}, "save", {}, "ok"},
      {"save of a changed draft without a revision",
       [](held& h) { h.d.Revision = 1; },
       "save",
       {},
       changed},
      {"save at its revision", [](held& h) { h.d.Revision = 3; }, "save", 3, "ok"},
      {"save at another revision", [](held& h) { h.d.Revision = 3; }, "save", 2, changed},
      {"no record, close", [](held& h) { h.noRecord = true; }, "close", {}, "ok"},
      {"no record, save",
       [](held& h) { h.noRecord = true; },
       "save",
       {},
       refusal(409, "Open a record first.")},
      {"no record, delete",
       [](held& h) { h.noRecord = true; },
       "delete",
       {},
       refusal(409, "Open a record first.")},
      {"open row, save",
       [&](held& h) { h.line = openRow; },
       "save",
       {},
       refusal(409, "Finish the child row before Save.")},
      {"open row, delete",
       [&](held& h) { h.line = openRow; },
       "delete",
       {},
       refusal(409, "Finish or cancel entry before deleting.")},
      {"open row, close", [&](held& h) { h.line = openRow; }, "close", {}, "ok"},
      {"ordered entity without entry",
       {},
       "save",
       {},
       refusal(409, "Use ordered entry for this form."),
       "ORDER"},
      {"entry not ready",
       [](held& h) { h.entry = entry::State(); },
       "save",
       {},
       refusal(409, "Finish entry and accept Save first.")},
      {"entry ready", [&](held& h) { h.entry = ready; }, "save", {}, "ok"},
      {"entry, delete",
       [&](held& h) { h.entry = ready; },
       "delete",
       {},
       refusal(409, "Finish or cancel entry before deleting.")},
  };
  for (const Case& c : cases) {
    const std::string id = hold(ann_, fresh(c.entity));
    if (c.state) c.state(*peer().Held(id));
    const Result<std::shared_ptr<held>> got =
        peer().consumeHeld(ctx_, ann_, c.revision, id, c.mode);
    EXPECT_EQ(outcome(got), c.want) << c.name;
    if (got) {
      // A consumed draft is marked closed and has left the registry; the caller's pointer still
      // reaches it.
      EXPECT_TRUE((*got)->closed) << c.name;
      EXPECT_EQ(peer().Held(id), nullptr) << c.name;
    } else {
      EXPECT_NE(peer().Held(id), nullptr) << c.name;
      // A refusal must leave the draft registered, open and unlocked: had its lock been kept, this
      // lookup would not return.
      EXPECT_EQ(outcome(peer().lockedHeld(ctx_, ann_, id)), "ok") << c.name;
    }
  }
}

// Two threads consume the same draft at once. The draft's mu admits one at a time, and the second
// must not get it again, or one edit would be saved twice.
TEST_F(HeldTest, OnlyOneOfTwoConcurrentConsumesSucceeds) {
  const std::string id = hold(ann_, fresh());
  // Placeholders, each overwritten by its own thread and read only after both have been joined.
  Result<std::shared_ptr<held>> got[2] = {std::unexpected(Error::New("")),
                                          std::unexpected(Error::New(""))};
  // Both threads wait here, so that the two calls start as close together as possible.
  std::latch start(2);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      got[i] = peer().consumeHeld(ctx_, ann_, {}, id, "save");
    });
  }
  for (std::thread& t : threads) t.join();
  // Takes the second if the first failed; the assertion then catches the case that neither won. If
  // both had won, the loser's outcome would be "ok" and fail the check below.
  const int winner = got[0] ? 0 : 1;
  ASSERT_TRUE(got[winner]);
  // The loser either waited for the winner's lock or looked up too late.
  const std::string lost = outcome(got[1 - winner]);
  EXPECT_TRUE(lost == kClosed || lost == kExpired) << lost;

  // Undoes the consume under the same id, as after a save that did not go through, and the draft
  // can be consumed again.
  peer().restoreHeld(id, *got[winner]);
  EXPECT_FALSE((*got[winner])->closed);
  EXPECT_EQ(outcome(peer().consumeHeld(ctx_, ann_, {}, id, "close")), "ok");
  // Answers expired, not closed: the first close has already removed the id, so the lookup finds
  // nothing to wait for.
  EXPECT_EQ(outcome(peer().consumeHeld(ctx_, ann_, {}, id, "close")), kExpired);
}

// Binds a reader draft to an id that is also registered for another draft, and shows that the
// binding decides for that id and refuses all others.
TEST_F(HeldTest, ANotesReaderBindingResolvesItsOwnDraft) {
  const std::string id = hold(ann_, fresh());
  // Built by hand and not registered; its frame is empty, so it belongs outside any session.
  auto reader = std::make_shared<held>();
  reader->user = "ann";
  reader->notesReader = true;
  const Context bound = withNotesReader(ctx_, id, reader);
  {
    // The result holds the reader's mu. It has to go out of scope before the table below, whose
    // cases lock the same reader again.
    const Result<heldGuard> got = peer().lockedHeld(bound, ann_, id);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->h, reader);
    // The registry still has its own draft under this id.
    EXPECT_NE(peer().Held(id), reader);
  }

  const std::string frame = peer().AddFrame("ann").value();
  // The wrong id is refused before the reader is locked; the wrong user and the wrong frame are
  // found under its lock and share one message.
  const lookupCase cases[] = {
      {"another id", bound, ann_, "0123",
       refusal(410, "This request belongs to another Notes window.")},
      {"another user", bound, bob_, id,
       refusal(410, "This Notes window belongs to another session.")},
      {"another frame", withFrame(bound, peer().Frame(frame)), ann_, id,
       refusal(410, "This Notes window belongs to another session.")},
  };
  expectLookups(cases);
}

}  // namespace
}  // namespace tessaly::web
