/*
 * Drives the save of a held draft through its HTTP routes, from the begin under an operation name,
 * through questions a hook may ask, to the close that yields a saved record, a reopened entry or a
 * message. The fixture shares two answers between its helpers: last_ holds the latest entry answer
 * and command_ the latest command answer. A test therefore accepts the entry first, saves with the
 * revision and serial found in last_, and closes last. Hooks on save_hooks_ are set before the
 * save and decide whether it asks, refuses or fails, while expiry is tested by moving the engine's
 * clock.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "tessaly/engine/errors.h"
#include "tessaly/store/capabilities.h"
#include "tessaly/web/command_testing.h"
#include "tessaly/web/invocation.h"

namespace tessaly::web {
namespace {

using nlohmann::json;

// Status and body are compared as one string, so the exact wording is part of what the tests pin
// down.
const char kPending[] = R"(409 {"error":"Finish or resume the pending Save first."})";

class DurableSaveTest : public webtest::CommandTest {
 protected:
  // Enters the held draft through to the accepted save question.
  void accept(const std::string& d) {
    // Begins only when last_ does not already show this draft in entry, because a second begin on
    // a draft in entry is answered with 409. A test can thus change a field first and then call
    // accept on the same entry.
    if (!last_.is_object() || last_["entry"].is_null() || last_["draft"]["draft"] != d) {
      ASSERT_TRUE(begin(d).starts_with("200 "));
    }
    // Saving takes two steps: the action raises the question tessaly.save, and its save button has
    // to be pressed before the entry is checked to be ready.
    ASSERT_TRUE(act(d, {{"action", "save"}}).starts_with("200 "));
    ASSERT_TRUE(
        act(d, {{"action", "answer"}, {"answer", {{"id", "tessaly.save"}, {"button", "save"}}}})
            .starts_with("200 "));
    ASSERT_TRUE(last_["entry"]["ready"]) << last_.dump();
  }
  // The begin of a save built on the last entry answer.
  std::string save(const std::string& d, const std::string& operation = "s1",
                   const std::string& fingerprint = "") {
    // Revision and serial come from last_, so last_ must describe this draft at its latest step. A
    // test that goes on after a close has to put the reopened entry there itself.
    const std::string got = post("/api/saves/" + d, json{{"operation", operation},
                                                         {"fingerprint", fingerprint},
                                                         {"revision", last_["draft"]["revision"]},
                                                         {"serial", last_["entry"]["serial"]}}
                                                        .dump());
    // A refused begin leaves command_ alone, so a test can try a conflicting save and still check
    // and close the first one.
    if (got.starts_with("200 ")) command_ = json::parse(got.substr(4));
    return got;
  }
  std::string close() { return post("/api/command/" + invocation() + "/close", ""); }
  // The save asks "post" before it writes, and a cancelled answer cancels
  // it.
  void askBeforeWrite() {
    // An error from Require leaves the hook at once. With an answer in hand, a cancel turns into
    // ErrCancelled, and nullopt lets the save go on without a replacement.
    save_hooks_->before = [](const Context& ctx, work::Unit& unit,
                             record::Draft&) -> Result<std::optional<app::Replacement>> {
      TY_ASSIGN_OR_RETURN(const work::Answer a, unit.Require(ctx, webtest::YesNo("post")));
      if (a.Cancelled) return std::unexpected(Error(work::ErrCancelled));
      return std::nullopt;
    };
  }
  // Order `no`, in entry at the accepted save.
  std::string acceptedOrder(const std::string& no = "A1") {
    // The number is spliced into a JSON array as the record key: A1 gives ["A1"]. The order gets a
    // single line with item X.
    order(no, {"X"});
    const std::string d = open("ORDER", R"([")" + no + R"("])");
    accept(d);
    return d;
  }
  // The save refuses the draft with a problem on NOTE, or lets it through.
  void refuse(bool refused) {
    // The flag is captured by value because the hook runs after this call has returned. An empty
    // relation with line -1 places the problem on the record's own field, not on one of its lines.
    save_hooks_->before = [refused](const Context&, work::Unit&,
                                    record::Draft&) -> Result<std::optional<app::Replacement>> {
      if (!refused) return std::nullopt;
      return std::unexpected(MakeError(engine::Invalid{{{"", -1, "NOTE", "Say more"}}}));
    };
  }
  // Whether another desk finds order `no` held for editing; a lock it gets
  // is given back at once.
  bool lockedElsewhere(const std::string& no) {
    // LockEdit wants the stored record, so it is read first in a snapshot that is rolled back
    // before the lock is tried. A number that is not stored makes value() throw instead of
    // counting as unlocked.
    const Context ctx = Context::Background();
    record::Record stored;
    {
      auto tx = bed_->engine.db
                    ->Begin(ctx, store::TxMode::ReadSnapshot, {"bob", bed_->engine.clock->Now()})
                    .value();
      stored = tx->Get(ctx, "ORDER", {webtest::Text(no)}).value();
      (void)tx->Rollback();
    }
    // The cast to a reference throws when the store has no edit locks, so such a store cannot pass
    // for one where the lock is free.
    auto& locks = dynamic_cast<store::EditLocker&>(*bed_->engine.db);
    const Status got = locks.LockEdit(ctx, "another desk", stored);
    // Without this release a successful trial would itself hold the order and spoil the next check
    // or edit.
    if (got) locks.ReleaseEdit("another desk");
    return !got;
  }
  void expireAfter(std::chrono::microseconds idle) {
    // No real time passes. The clock moves before the sweep runs, so the sweep sees the new time,
    // and the steps of repeated calls add up.
    bed_->engine.clock->Advance(idle);
    bed_->server->Expire();
  }
};

TEST_F(DurableSaveTest, ASavedRecordIsHeldAnewAndItsCompletionRecovered) {
  const std::string d = customer();
  accept(d);
  // Before the save the operation name is unknown for this entity, which answers 404; the same
  // path finds the result later.
  EXPECT_EQ(get("/api/saved/CUSTOMER/s1"), R"(404 {"error":"That record no longer exists."})");
  const std::string first = save(d);
  ASSERT_TRUE(first.starts_with("200 ")) << first;
  EXPECT_TRUE(command_["complete"]);
  EXPECT_EQ(
      command_["save"],
      json::parse(R"({"draft":")" + d + R"(","entity":"CUSTOMER","id":["C1"],"operation":"s1"})"));
  EXPECT_EQ(command_["result"]["outcome"], "done");
  EXPECT_EQ(command_["result"]["data"]["save_action"], "edit");
  EXPECT_EQ(command_["result"]["navigation"], json::parse(R"({"entity":"CUSTOMER","id":["C1"]})"));
  const std::string fingerprint = command_["fingerprint"];

  // Pending until closed: the same begin answers the same, another is
  // refused, and the draft admits nothing else.
  EXPECT_EQ(save(d), first);
  EXPECT_EQ(save(d, "s1", fingerprint), first);
  EXPECT_EQ(save(d, "s2"), R"(409 {"error":"A different Save is pending for this form."})");
  // The operation name alone does not make a repeat: under the same name, a fingerprint other than
  // the one handed out counts as a different save.
  EXPECT_EQ(save(d, "s1", std::string(64, '0')),
            R"(409 {"error":"A different Save is pending for this form."})");
  EXPECT_EQ(get("/api/entry/" + d), kPending);

  // Recovery needs the entity, the operation name and the fingerprint, but neither draft nor
  // invocation, so it still works for a client that lost the command's answer.
  const std::string recovered = get("/api/saved/CUSTOMER/s1?fingerprint=" + fingerprint);
  ASSERT_TRUE(recovered.starts_with("200 ")) << recovered;
  EXPECT_EQ(json::parse(recovered.substr(4)),
            (json{{"complete", true}, {"result", command_["result"]}}));
  EXPECT_EQ(
      get("/api/saved/CUSTOMER/s1?fingerprint=" + std::string(64, '0')),
      R"(409 {"error":"This operation ID belongs to different inputs. Start a new action."})");

  // Closing moves the record to a new draft id. The old draft and the command are both gone
  // afterwards, which the two 410 answers show.
  const json closed = ok(close());
  EXPECT_TRUE(closed["closed"]);
  EXPECT_NE(closed["saved"]["draft"], d);
  EXPECT_EQ(closed["saved"]["version"], 2);
  EXPECT_FALSE(closed.contains("message"));
  EXPECT_TRUE(get("/api/entry/" + d).starts_with("410 "));
  EXPECT_TRUE(get("/api/command/" + invocation()).starts_with("410 "));
}

TEST_F(DurableSaveTest, TheBeginReadsItsBodyAndTheAcceptedEntry) {
  const std::string d = customer();
  const std::string required =
      R"(400 {"error":"Save operation, revision and sequence are required."})";
  const std::string unfinished = R"(409 {"error":"Finish entry and accept Save first."})";
  // An entry that has begun but is not accepted cannot be saved. The accept that follows carries
  // on with this same entry.
  ASSERT_TRUE(begin(d).starts_with("200 "));
  EXPECT_EQ(save(d), unfinished);
  accept(d);
  std::string two_byte;
  // One hundred two-byte letters make a name of 200 bytes, which is accepted at the end of the
  // test. The first row adds one more letter, 201 bytes, and is refused.
  for (int i = 0; i < 100; ++i) two_byte += "\u00e9";
  const std::string r = last_["draft"]["revision"].dump();
  const std::string s = last_["entry"]["serial"].dump();
  // Bodies are built as text so that a row can leave a member out or add an unknown one. The last
  // row has the right shape but a serial the entry does not have, so it gets the 409 about the
  // entry, not the 400 about the body.
  const struct {
    std::string body;
    std::string want;
  } rows[] = {
      {R"({"operation":")" + two_byte + R"(a","revision":)" + r + R"(,"serial":)" + s + "}",
       required},
      {R"({"operation":"","revision":)" + r + R"(,"serial":)" + s + "}", required},
      {R"({"operation":"x","serial":)" + s + "}", required},
      {R"({"operation":"x","revision":)" + r + "}", required},
      {R"({"operation":"x","revision":)" + r + R"(,"serial":)" + s + R"(,"more":1})", required},
      {R"({"operation":"x","revision":)" + r + R"(,"serial":99})", unfinished},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(post("/api/saves/" + d, row.body), row.want) << row.body;
  }
  // Succeeds only if none of the refused bodies left a save pending on the draft.
  EXPECT_TRUE(save(d, two_byte).starts_with("200 "));
  EXPECT_EQ(command_["save"]["operation"], two_byte);
}

TEST_F(DurableSaveTest, ProblemsOnLinesReopenEntryOnTheirGrid) {
  save_hooks_->before = [](const Context&, work::Unit&,
                           record::Draft&) -> Result<std::optional<app::Replacement>> {
    return std::unexpected(MakeError(engine::Invalid{{{"ORDER_LINES", 0, "QTY", "Too many"}}}));
  };
  const std::string d = acceptedOrder();
  ASSERT_TRUE(save(d).starts_with("200 "));
  EXPECT_TRUE(command_["complete"]);
  EXPECT_EQ(command_["result"]["outcome"], "invalid");
  EXPECT_EQ(command_["result"]["message"], "Please correct the highlighted fields.");
  // Taken before the close, because reopening the entry raises the serial by one.
  const std::int64_t serial = last_["entry"]["serial"];
  const json closed = ok(close());
  EXPECT_TRUE(closed["closed"]);
  EXPECT_EQ(closed["problems"], json::parse(R"([{"Field":"QTY","Line":0,"Message":"Too many",)"
                                            R"("Relation":"ORDER_LINES"}])"));
  // QTY belongs to a line, so the form's cursor and the message both go to the field that stands
  // for the whole grid.
  EXPECT_EQ(closed["editing"]["entry"]["active"], "$lines.ORDER_LINES");
  EXPECT_EQ(closed["editing"]["entry"]["serial"], serial + 1);
  EXPECT_EQ(closed["editing"]["entry"]["issues"]["$lines.ORDER_LINES"], "Too many");
  EXPECT_TRUE(get("/api/entry/" + d).starts_with("200 "));
}

TEST_F(DurableSaveTest, ASaveThroughAVirtualOrderStaysOnALineThatStillLeadsThere) {
  order("A1", {"X", "Y"});
  const std::string d =
      ok(post("/api/virtual/ORDER", R"({"key":"BYITEM","source":["A1","1"]})"))["draft"];
  ASSERT_TRUE(begin(d).starts_with("200 "));
  // The jump is needed only when entry starts on another field; the row can then be removed from
  // the grid.
  if (last_["entry"]["active"] != "$lines.ORDER_LINES") {
    ASSERT_TRUE(act(d, {{"action", "jump"}, {"field", "$lines.ORDER_LINES"}}).starts_with("200 "));
  }
  ASSERT_TRUE(row(d, "remove", {{"relation", "ORDER_LINES"}, {"index", 0}, {"remove", true}})
                  .starts_with("200 "));
  accept(d);
  ASSERT_TRUE(save(d).starts_with("200 "));
  const json closed = ok(close());
  EXPECT_EQ(closed["saved"]["order"],
            json::parse(R"({"key":"BYITEM","relation":"ORDER_LINES","source":["A1","2"]})"));
}

TEST_F(DurableSaveTest, ACancelledSaveReopensWithoutAMessage) {
  askBeforeWrite();
  const std::string d = acceptedOrder();
  ASSERT_TRUE(save(d).starts_with("200 "));
  ASSERT_FALSE(command_["complete"]);
  const json fingerprint = command_["fingerprint"];
  // An unanswered question keeps the command open, so it cannot be closed yet and the draft stays
  // blocked.
  EXPECT_EQ(close(), R"(409 {"error":"Finish the command before closing it."})");
  EXPECT_EQ(get("/api/entry/" + d), kPending);
  ASSERT_TRUE(press("no").starts_with("200 "));
  EXPECT_EQ(command_["result"]["outcome"], "cancelled");
  EXPECT_EQ(command_["fingerprint"], fingerprint);
  const json closed = ok(close());
  // Unlike a refusal, a cancel brings back no problems and no issues. The entry is not ready
  // either, so Save has to be accepted again.
  EXPECT_FALSE(closed.contains("problems"));
  EXPECT_TRUE(closed["editing"]["entry"]["issues"].is_null());
  EXPECT_FALSE(closed["editing"]["entry"]["ready"]);
}

// A run whose write fails and takes nothing with it has that failure for
// its outcome: nothing to confirm or retry. Its close reopens the form
// with what was entered, and the form saves again, once.
TEST_F(DurableSaveTest, AWriteThatFailsIsTheOutcomeAndTheFormSavesAgain) {
  int writes = 0;
  save_hooks_->after = [&](const Context&, work::Unit&, record::Draft&,
                           const record::ID&) -> Status {
    // Just the first write fails; the counter lives in the test, so the second save passes through
    // the same hook.
    if (++writes == 1) return std::unexpected(Error::New("disk on fire"));
    return {};
  };
  const std::string d = acceptedOrder();
  ASSERT_TRUE(save(d).starts_with("200 "));
  EXPECT_TRUE(command_["complete"]);
  EXPECT_EQ(command_["result"]["outcome"], "failed");
  const std::string message = command_["result"]["message"];
  // The reference in the middle differs from run to run, so only the two ends of the message are
  // compared.
  EXPECT_TRUE(message.starts_with("The action could not be completed (reference ")) << message;
  EXPECT_TRUE(message.ends_with("Nothing was saved; correct the entry and save again."))
      << message;
  json closed = ok(close());
  const json& issues = closed["editing"]["entry"]["issues"];
  ASSERT_TRUE(issues.is_object() && issues.size() == 1) << closed.dump();
  EXPECT_EQ(issues.begin().value(), message);
  EXPECT_EQ(closed["editing"]["draft"]["values"], last_["draft"]["values"]);
  // close does not update last_, so the reopened entry is put there by hand; accept and save then
  // use its revision and serial.
  last_ = closed["editing"];
  accept(d);
  ASSERT_TRUE(save(d, "s2").starts_with("200 "));
  EXPECT_EQ(command_["result"]["outcome"], "done");
  // One call for each save: the failed run was not repeated behind the scenes.
  EXPECT_EQ(save_hooks_->before_calls, 2);
  EXPECT_EQ(ok(close())["saved"]["version"], 2);
}

TEST_F(DurableSaveTest, AnEarlierFingerprintDoesNotFitChangedInputs) {
  bool refuse = true;
  // The flag is captured by reference, so clearing it further down lets the second save through
  // without setting a new hook.
  save_hooks_->before = [&](const Context&, work::Unit&,
                            record::Draft&) -> Result<std::optional<app::Replacement>> {
    if (refuse) return std::unexpected(MakeError(engine::Invalid{{{"", -1, "NOTE", "Say more"}}}));
    return std::nullopt;
  };
  const std::string d = acceptedOrder();
  ASSERT_TRUE(save(d).starts_with("200 "));
  const std::string fingerprint = command_["fingerprint"];
  last_ = ok(close())["editing"];
  // The problem moved the cursor to NOTE, which is why the input that follows needs no field name.
  ASSERT_EQ(last_["entry"]["active"], "NOTE");
  ASSERT_TRUE(act(d, {{"action", "input"}, {"text", "more"}}).starts_with("200 "));
  accept(d);
  refuse = false;
  // NOTE has changed since the first save, so its fingerprint no longer fits. The same name
  // without a fingerprint is accepted, for a refused save does not use up its operation name.
  EXPECT_EQ(save(d, "s1", fingerprint),
            R"(409 {"error":"This Save operation belongs to different inputs."})");
  ASSERT_TRUE(save(d, "s1").starts_with("200 "));
  EXPECT_NE(command_["fingerprint"], fingerprint);
  EXPECT_EQ(command_["result"]["outcome"], "done");
}

TEST_F(DurableSaveTest, ADoneSaveClosesAlsoWhenTheRecordIsGone) {
  const std::string d = customer();
  accept(d);
  ASSERT_TRUE(save(d).starts_with("200 "));
  {
    // Written by someone allowed past the draft's edit lock.
    const Context owner = store::WithEditOwner(Context::Background(), d);
    auto tx =
        bed_->engine.db->Begin(owner, store::TxMode::Write, {"bob", bed_->engine.clock->Now()})
            .value();
    const record::ID c1{webtest::Text("C1")};
    const record::Record stored = tx->Get(owner, "CUSTOMER", c1).value();
    // The record disappears between the finished save and its close. The close has nothing left to
    // reopen, yet it still reports success, with a message and no saved draft.
    const Status gone = tx->HardDelete(owner, "CUSTOMER", c1, stored.Version);
    ASSERT_TRUE(gone) << gone.error().message();
    ASSERT_TRUE(tx->Commit());
  }
  EXPECT_EQ(close(),
            R"(200 {"closed":true,"message":"That record no longer exists.","saved":null})");
  EXPECT_TRUE(get("/api/entry/" + d).starts_with("410 "));
  EXPECT_TRUE(get("/api/command/" + invocation()).starts_with("410 "));
  // The edit lock went with the draft: a record stored again under its
  // key is free for others.
  const record::Record again =
      bed_->engine.Insert("CUSTOMER", {{"CUSTNO", webtest::Text("C1")}}).value();
  auto& locks = dynamic_cast<store::EditLocker&>(*bed_->engine.db);
  const Status locked = locks.LockEdit(Context::Background(), "someone else", again);
  EXPECT_TRUE(locked) << locked.error().message();
}

TEST_F(DurableSaveTest, AnExpiredSaveFreesItsDraft) {
  askBeforeWrite();
  const std::string d = acceptedOrder();
  ASSERT_TRUE(save(d).starts_with("200 "));
  bed_->engine.clock->Advance(std::chrono::hours(7));
  EXPECT_EQ(get("/api/entry/" + d), kPending);
  // Thirteen hours after the save it has expired, while at seven it had not. The refused read in
  // between did not prolong it, and the test runs no sweep: the next request finds the draft free.
  bed_->engine.clock->Advance(std::chrono::hours(6));
  EXPECT_TRUE(get("/api/entry/" + d).starts_with("200 "));
  EXPECT_EQ(peer().Held(d)->saving, "");
  EXPECT_TRUE(get("/api/command/" + invocation()).starts_with("410 "));
}

TEST_F(DurableSaveTest, ASaveWhoseOutcomeNobodyCameForGoesWithItsDraftAndLock) {
  // The tab went before the answer came, the save refused or done.
  for (const bool refused : {true, false}) {
    SCOPED_TRACE(refused ? "refused" : "done");
    const std::string no = refused ? "A1" : "A2";
    refuse(refused);
    const std::string d = acceptedOrder(no);
    ASSERT_TRUE(save(d, "s-" + no).starts_with("200 "));
    ASSERT_TRUE(command_["complete"]);
    const std::string id = invocation();
    // The limit itself still counts as in time: at exactly saveUnread the command and lock are
    // there, and one second later they are gone.
    expireAfter(saveUnread);
    EXPECT_NE(peer().Command(id), nullptr);
    EXPECT_TRUE(lockedElsewhere(no));
    expireAfter(std::chrono::seconds(1));
    EXPECT_EQ(peer().Command(id), nullptr);
    EXPECT_EQ(peer().Held(d), nullptr);
    EXPECT_FALSE(lockedElsewhere(no));
    EXPECT_EQ(get("/api/command/" + id), R"(410 {"error":"This command session expired."})");
    EXPECT_EQ(get("/api/entry/" + d),
              R"(410 {"error":"This edit session expired. Reopen the record."})");
  }
  // What was saved stays saved and can still be recovered.
  EXPECT_EQ(ok(get("/api/saved/ORDER/s-A2"))["result"]["outcome"], "done");
}

TEST_F(DurableSaveTest, ASaveItsTabStillDrivesKeepsItsRecord) {
  // A1 asks before it writes; A2 is refused and its outcome read late; A3
  // is a form left open.
  askBeforeWrite();
  const std::string asking = acceptedOrder("A1");
  ASSERT_TRUE(save(asking, "s-A1").starts_with("200 "));
  ASSERT_FALSE(command_["complete"]);
  // Kept now, because the next save replaces command_ and with it the current invocation.
  const std::string question = invocation();
  refuse(true);
  const std::string refused = acceptedOrder("A2");
  ASSERT_TRUE(save(refused, "s-A2").starts_with("200 "));
  ASSERT_TRUE(command_["complete"]);
  order("A3");
  const std::string left = open("ORDER", R"(["A3"])");
  ASSERT_TRUE(begin(left).starts_with("200 "));

  // The outcome of A2 is read one minute before the limit. Two minutes later the save is a minute
  // past it, but the read was only two minutes ago, so the command stays.
  expireAfter(saveUnread - std::chrono::minutes(1));
  ASSERT_TRUE(get("/api/command/" + invocation()).starts_with("200 "));
  expireAfter(std::chrono::minutes(2));
  // This command went unread for longer than saveUnread and is kept all the same, since it still
  // waits for an answer and has no outcome.
  EXPECT_NE(peer().Command(question), nullptr);
  EXPECT_NE(peer().Command(invocation()), nullptr);
  for (const char* no : {"A1", "A2", "A3"}) EXPECT_TRUE(lockedElsewhere(no)) << no;
  const json closed = ok(close());
  EXPECT_EQ(closed["problems"][0]["Message"], "Say more");
  // Closing a refused save returns to editing, so the lock has to stay with the draft.
  EXPECT_TRUE(lockedElsewhere("A2"));
  EXPECT_TRUE(get("/api/entry/" + left).starts_with("200 "));
}

}  // namespace
}  // namespace tessaly::web
