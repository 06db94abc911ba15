/*
 * Drives the session routes through a test client and compares their answers, often to the exact
 * status and body. The client's session value names the frame it works in: a suspend parks a draft
 * and moves the client into a child frame, and a return moves it back to the parent. SessionTest
 * supplies these steps, ZoomTest adds lookups that list orders, and HookedSessionTest runs its own
 * server with login and date hooks. Tests also reach into the server's peer object to arrange or
 * inspect frames and held drafts. `last_` carries the revisions and serials that the next request
 * must quote, so steps cannot be reordered freely.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "tessaly/web/command_testing.h"
#include "tessaly/web/entry_testing.h"
#include "tessaly/web/webtest/fakes.h"

namespace tessaly::web {
namespace {

using json = nlohmann::json;

// The key is required here: the customer's main form without one is refused as an unknown session
// order, as the view cases below show.
constexpr char kCustomerView[] = R"({"key":"BYNO","form":"main"})";

// Sessions over loopback as the shell drives them: the client's session
// header follows the frame it works in.
class SessionTest : public webtest::EntryTest {
 protected:
  // The header is cleared first because a start that names an open frame is refused with 409, and
  // one that names an unknown frame with 410. Clearing it only makes the client forget: the
  // earlier frame stays open on the server and still counts towards the user's limit.
  std::string start() {
    client_->session.clear();
    const json got = ok(post("/api/session/start", "{}"));
    client_->session = got["scope"];
    return client_->session;
  }
  json context() { return ok(get("/api/session/context")); }
  // F10 on `draft` with the body's coordinates; on success the client
  // moves into the child.
  std::string suspend(const std::string& draft, json body) {
    // The default nonce makes a second plain suspend a repeat of the first rather than a new
    // request. A test that needs a distinct request passes its own nonce, such as n2.
    if (!body.contains("nonce")) body["nonce"] = "n1";
    if (!body.contains("view")) body["view"] = json::parse(kCustomerView);
    const std::string got = post("/api/session/suspend/" + draft, body.dump());
    if (got.starts_with("200 ")) {
      const json answer = json::parse(got.substr(4));
      // A repeated suspend also answers 200, but with the child's scope alone and no depth. The
      // client is then left where it was, and the test has to set the session itself.
      if (answer.contains("depth")) client_->session = answer["scope"];
    }
    return got;
  }
  // Expects the return to succeed. Tests of a refused return post to the route directly, so that
  // the client stays in the child.
  json back(const std::string& query = "") {
    const json got = ok(post("/api/session/return" + query, "{}"));
    client_->session = got["scope"];
    return got;
  }
  // Customer C1 opened in a new primary session, with its draft id.
  std::string customerInSession() {
    start();
    return open("CUSTOMER", R"(["C1"])");
  }
  // Gives null once the frame has been pruned. The pointer leads to the server's own frame, so a
  // test can change its state in place, as the view cases do with `current`.
  std::shared_ptr<sessionFrame> frame(const std::string& id) { return peer().Frame(id); }
};

TEST_F(SessionTest, StartAnswersAFrameOnlyWithoutOne) {
  const std::string scope = start();
  EXPECT_EQ(scope.size(), 32u);
  EXPECT_EQ(post("/api/session/start", "{}"), R"(409 {"error":"A session is already open."})");
  // No frame has this id, so the answer is the coded 410 for an expired session and not the 409
  // for one that is already open.
  client_->session = "f00";
  EXPECT_EQ(
      post("/api/session/start", "{}"),
      R"(410 {"code":"session_expired","error":"This session expired. Reopen the application."})");
  // With no header at all the two routes differ: end answers 409, while context answers 410 with a
  // message of its own and no code.
  client_->session.clear();
  EXPECT_EQ(post("/api/session/end", "{}"),
            R"(409 {"error":"Return to the primary session before Exit."})");
  EXPECT_EQ(get("/api/session/context"), R"(410 {"error":"No session is open."})");
}

TEST_F(SessionTest, StartPrunesEveryUsersOldClosedFramesAndCountsTheOpenOnes) {
  const Instant now = bed_->engine.clock->Now();
  // Builds the edit that turns a new frame into one closed at the given time. `endedAt` holds
  // nanoseconds since the clock's epoch, hence the cast.
  const auto closedAt = [](Instant at) {
    return [at](sessionFrame& f) {
      f.state = frameClosed;
      f.endedAt =
          std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
    };
  };
  // The two ages lie on either side of the retention limit: 13 hours is pruned and 11 hours is
  // kept. Both frames belong to bob while ann does the starting, which shows that pruning is not
  // confined to the caller's own frames.
  const std::string old = peer().AddFrame("bob", closedAt(now - std::chrono::hours(13))).value();
  const std::string recent = peer().AddFrame("bob", closedAt(now - std::chrono::hours(11))).value();
  std::vector<std::string> open;
  // With 127 frames open, ann's start makes 128 and still succeeds; the next one would be the
  // 129th and is refused.
  for (int i = 0; i < 127; ++i) open.push_back(peer().AddFrame("ann").value());
  start();
  EXPECT_EQ(frame(old), nullptr);
  EXPECT_NE(frame(recent), nullptr);
  client_->session.clear();
  EXPECT_EQ(post("/api/session/start", "{}"),
            R"(409 {"error":"Too many open sessions. Close sessions before opening another."})");
  // The limit is counted per user, so bob can start while ann is at hers. Ending one of ann's
  // frames brings her from 128 to 127, and her next start fits again.
  client_->user = "bob";
  EXPECT_TRUE(post("/api/session/start", "{}").starts_with("200 "));
  client_->user = "ann";
  client_->session = open.front();
  EXPECT_EQ(post("/api/session/end", "{}"), R"(200 {"closed":true})");
  client_->session.clear();
  EXPECT_TRUE(post("/api/session/start", "{}").starts_with("200 "));
}

TEST_F(SessionTest, ViewsAreCheckedAgainstTheCurrentForm) {
  // The order has a single line, so card 0 of ORDER_LINES exists and card 1 does not. The card
  // cases below depend on that.
  order("A1", {"X"});
  start();
  EXPECT_EQ(post("/api/session/view", R"({"form":"main"})"),
            R"(409 {"error":"No current session form."})");
  const std::string a1 = open("ORDER", R"(["A1"])");
  const std::string c1 = open("CUSTOMER", R"(["C1"])");
  struct Case {
    std::string draft, body, want;
  } cases[] = {
      {a1, R"({"form":"main","page":1})", R"(200 {"saved":true})"},
      {c1, R"({"form":"main"})", R"(400 {"error":"Unknown session order."})"},
      {c1, R"({"key":"BYNAME","form":"main"})", R"(200 {"saved":true})"},
      {a1, R"({"key":"BYITEM","form":"lines"})", R"(200 {"saved":true})"},
      {a1, R"({"key":"NOPE","form":"main"})", R"(400 {"error":"Unknown session order."})"},
      {a1, R"({"form":"main","page":2})", R"(400 {"error":"Unknown session form or page."})"},
      {a1, R"({"form":"main","page":-1})", R"(400 {"error":"Unknown session form or page."})"},
      {a1, R"({"form":"gone"})", R"(400 {"error":"Unknown session form or page."})"},
      {a1, R"({"form":"main","extra":1})", R"(400 {"error":"Invalid session view."})"},
      {a1, R"({"form":"main","help":{"column":0,"buffers":[""],"from":""}})",
       R"(400 {"error":"Help views are owned by a suspended lookup."})"},
      {a1, R"({"form":"lines","cards":{"ORDER_LINES":0}})", R"(200 {"saved":true})"},
      {a1, R"({"form":"lines","cards":{"ORDER_LINES":1}})",
       R"(400 {"error":"Unknown selected card."})"},
      {a1, R"({"form":"lines","cards":{"ORDER_LINES":-1}})",
       R"(400 {"error":"Unknown selected card."})"},
      {a1, R"({"form":"main","cards":{"ORDER_LINES":0}})",
       R"(400 {"error":"Unknown tabbed collection."})"},
  };
  for (const Case& c : cases) {
    // The frame's current draft is set by hand because a view is checked against that draft's
    // entity. The same body, form main with no key, passes for the order and fails for the
    // customer.
    frame(client_->session)->current = c.draft;
    EXPECT_EQ(post("/api/session/view", c.body), c.want) << c.body;
  }
}

TEST_F(SessionTest, AQuietRecordIsParkedAndReloadedAfterTheChildSavedIt) {
  const std::string c1 = customerInSession();
  const std::string parent = client_->session;
  // No entry has begun on this draft, so there is no field the text could belong to. The revision
  // alone is enough to park a stored record that is only being looked at.
  EXPECT_EQ(suspend(c1, {{"revision", 0}, {"text", "x"}}),
            R"(409 {"error":"Return to the current record before opening a session."})");
  const std::string got = suspend(c1, {{"revision", 0}});
  ASSERT_TRUE(got.starts_with("200 ")) << got;
  EXPECT_EQ(json::parse(got.substr(4))["depth"], 2);
  const std::string child = client_->session;
  client_->session = parent;
  // The same nonce sent again from the parent finds the child already opened and opens no second
  // one. A different nonce counts as a new request and is refused, because the draft is parked.
  EXPECT_EQ(suspend(c1, {{"revision", 0}}), ("200 " + json{{"scope", child}}.dump()));
  EXPECT_EQ(suspend(c1, {{"revision", 0}, {"nonce", "n2"}}),
            R"(409 {"error":"This form is already parked."})");
  EXPECT_EQ(frame(parent)->child, child);
  client_->session = child;

  const json inside = context();
  EXPECT_EQ(inside["depth"], 2);
  ASSERT_EQ(inside["parents"].size(), 1u);
  EXPECT_EQ(inside["parents"][0]["scope"], parent);
  EXPECT_EQ(inside["parents"][0]["draft"], c1);
  EXPECT_EQ(inside["parents"][0]["entity"], "CUSTOMER");
  // The child works on its own draft of the same record. The ids must differ, since the parent's
  // draft stays parked while the child edits and saves.
  const std::string copy = inside["current"]["draft"]["draft"];
  EXPECT_NE(copy, c1);
  EXPECT_EQ(inside["current"]["draft"]["values"]["CUSTNO"], "C1");

  // A suspended frame refuses work on its drafts, but its context request is answered with the
  // child's context. A client that still holds the old scope can find the active frame that way.
  client_->session = parent;
  EXPECT_EQ(post("/api/save/" + c1, "{}"),
            R"(409 {"error":"Return from the active session before using this one."})");
  EXPECT_EQ(context()["scope"], child);
  client_->session = child;
  EXPECT_EQ(post("/api/session/end", "{}"),
            R"(409 {"error":"Return to the primary session before Exit."})");
  // The save goes through the child's draft only. The name Bea seen in the parent after the return
  // therefore shows that the parked record was reloaded, under its old draft id.
  ASSERT_TRUE(post("/api/save/" + copy, R"({"values":{"NAME":"Bea"}})").starts_with("200 "));

  const json returned = back();
  EXPECT_EQ(returned["scope"], parent);
  EXPECT_EQ(returned["depth"], 1);
  // The view comes back completed: the client sent only key and form, and page 0 and
  // `include_deleted` false were filled in.
  EXPECT_EQ(returned["view"], json::parse(R"({"key":"BYNO","form":"main","page":0,
                                             "include_deleted":false})"));
  EXPECT_EQ(returned["current"]["draft"]["draft"], c1);
  EXPECT_EQ(returned["current"]["draft"]["values"]["NAME"], "Bea");
  EXPECT_EQ(returned["current"]["entry"], nullptr);

  // After the return the roles are swapped: the closed child refuses work, and its context request
  // leads to the parent.
  client_->session = child;
  EXPECT_EQ(post("/api/session/view", kCustomerView),
            R"(409 {"error":"Return from the active session before using this one."})");
  EXPECT_EQ(context()["scope"], parent);
  client_->session = parent;
  EXPECT_EQ(post("/api/session/end", "{}"), R"(200 {"closed":true})");
  EXPECT_EQ(get("/api/session/context"), R"(410 {"error":"This session is closed."})");
  EXPECT_EQ(post("/api/close/" + c1, "{}"),
            R"(409 {"error":"Return from the active session before using this one."})");
}

TEST_F(SessionTest, AFormInEntryIsParkedWithItsTextAndResumed) {
  order("A1");
  start();
  const std::string a1 = open("ORDER", R"(["A1"])");
  ASSERT_TRUE(begin(a1).starts_with("200 "));
  // Kept from before the suspend, as the base for both the stale serial below (serial - 1) and the
  // serial expected after the return (serial + 2).
  const std::int64_t serial = last_["entry"]["serial"];
  const std::string active = last_["entry"]["active"];
  const json view = {{"form", "main"}};
  // An entry is under way here, so the revision alone no longer suffices. Without the serial the
  // server cannot tell whether the client still sees the current field.
  EXPECT_EQ(suspend(a1, {{"revision", last_["draft"]["revision"]}, {"view", view}}),
            R"(409 {"error":"Return to the current record before opening a session."})");
  EXPECT_EQ(
      suspend(a1,
              {{"revision", last_["draft"]["revision"]}, {"serial", serial - 1}, {"view", view}}),
      R"(409 {"error":"The form moved or changed."})");
  // A line revision is only accepted while a row is open. Here the entry stands on the form
  // itself, so even 0 is refused.
  EXPECT_EQ(suspend(a1, {{"revision", last_["draft"]["revision"]},
                         {"serial", serial},
                         {"line_revision", 0},
                         {"view", view}}),
            R"(409 {"error":"There is no active row."})");
  const std::string got = suspend(a1, {{"revision", last_["draft"]["revision"]},
                                       {"serial", serial},
                                       {"text", "typed"},
                                       {"edited", true},
                                       {"view", view}});
  ASSERT_TRUE(got.starts_with("200 ")) << got;
  EXPECT_TRUE(bed_->server->PendingWork());
  // Three days is far beyond the 13 hours after which the unparked draft below no longer counts as
  // pending, so parking keeps typed text from expiring.
  bed_->engine.clock->Advance(std::chrono::hours(24 * 3));
  EXPECT_TRUE(bed_->server->PendingWork());

  const json returned = back();
  // Suspend and return together raise the serial by two, so coordinates read before the suspend
  // are stale afterwards. That is why `last_` is replaced before the next action.
  EXPECT_EQ(returned["current"]["entry"]["serial"], serial + 2);
  EXPECT_EQ(returned["current"]["entry"]["active"], active);
  EXPECT_EQ(returned["current"]["entry"]["buffer"], "typed");
  EXPECT_FALSE(peer().Held(a1)->parked.load());
  last_ = returned["current"];
  EXPECT_TRUE(act(a1, {{"action", "next"}}).starts_with("200 "));
  bed_->engine.clock->Advance(std::chrono::hours(13));
  EXPECT_FALSE(bed_->server->PendingWork());
}

TEST_F(SessionTest, AnOpenRowIsParkedAndResumedWhileItIsStillOpen) {
  start();
  const std::string a1 = atRows({"BOLT"});
  ASSERT_TRUE(row(a1, "begin", {{"relation", "ORDER_LINES"}, {"index", 0}}).starts_with("200 "));
  // Reads `last_` anew at each call, since the serial moves with a suspend and return. Calling it
  // with a new nonce after `last_` is refreshed gives a valid second request.
  const auto coordinates = [&](const std::string& nonce) {
    return json{{"revision", last_["draft"]["revision"]},
                {"serial", last_["entry"]["serial"]},
                {"line_revision", last_["line"]["draft"]["revision"]},
                {"nonce", nonce},
                {"view", {{"form", "main"}}}};
  };
  // The converse of a line revision without a row: a row is open, so leaving its revision out is
  // refused even though the draft's revision and the serial are right.
  json moved = coordinates("n0");
  moved.erase("line_revision");
  EXPECT_EQ(suspend(a1, moved), R"(409 {"error":"The row moved or changed."})");
  const std::string parent = client_->session;
  ASSERT_TRUE(suspend(a1, coordinates("n1")).starts_with("200 "));
  const json resumed = back();
  EXPECT_EQ(resumed["current"]["line"]["index"], 0);
  EXPECT_EQ(resumed["current"]["entry"]["serial"], last_["entry"]["serial"].get<int>() + 2);
  last_ = resumed["current"];

  ASSERT_TRUE(suspend(a1, coordinates("n2")).starts_with("200 "));
  const std::string child = client_->session;
  // Removes the open row behind the parked form's back. The return must then fail as a whole: the
  // child stays open, the parent stays suspended and the draft stays parked, so nothing is half
  // undone.
  peer().Held(a1)->line.reset();
  EXPECT_EQ(post("/api/session/return", "{}"), R"(409 {"error":"The parked row changed."})");
  EXPECT_EQ(frame(child)->state, frameOpen);
  EXPECT_EQ(frame(parent)->state, frameSuspended);
  EXPECT_TRUE(peer().Held(a1)->parked.load());
}

TEST_F(SessionTest, ANewDraftNeedsASerialAndOpensItsSourceOrAFreshDraft) {
  start();
  const std::string fresh_id = fresh("CUSTOMER");
  // A new draft has no stored record to reload, so unlike a quiet stored record it cannot be
  // parked by revision alone. Entry must have begun and its serial must be sent.
  EXPECT_EQ(suspend(fresh_id, {{"revision", 0}}),
            R"(409 {"error":"Return to the current record before opening a session."})");
  ASSERT_TRUE(begin(fresh_id).starts_with("200 "));
  ASSERT_TRUE(suspend(fresh_id, {{"revision", last_["draft"]["revision"]},
                                 {"serial", last_["entry"]["serial"]}})
                  .starts_with("200 "));
  const json inside = context();
  const std::string own = inside["current"]["draft"]["draft"];
  EXPECT_NE(own, fresh_id);
  // Version 0 marks a record that has never been stored. The child gets a fresh draft of its own
  // and not the parent's unsaved values under the same id.
  EXPECT_EQ(inside["current"]["draft"]["version"], 0);
  ASSERT_TRUE(begin(own).starts_with("200 "));
  // Beginning entry in the child is enough to block the return, even with nothing typed. The
  // refusal must leave the child's draft held and the client's frame current.
  EXPECT_EQ(post("/api/session/return", "{}"),
            R"(409 {"error":"Save or cancel the child edit before closing its session."})");
  EXPECT_NE(peer().Held(own), nullptr);
  EXPECT_EQ(context()["scope"], client_->session);
}

TEST_F(SessionTest, AChainIsAtMostEightDeep) {
  // The depth is set directly instead of suspending seven times. A child of this frame would be at
  // depth 9, so the suspend is refused, and the draft must not be left parked.
  const std::string deep = peer().AddFrame("ann", [](sessionFrame& f) { f.depth = 8; }).value();
  client_->session = deep;
  const std::string c1 = open("CUSTOMER", R"(["C1"])");
  EXPECT_EQ(suspend(c1, {{"revision", 0}}),
            R"(409 {"error":"Return from a session before opening another."})");
  EXPECT_FALSE(peer().Held(c1)->parked.load());
}

TEST_F(SessionTest, TheChildsDraftsCloseWithItAndClearingForgetsEverything) {
  const std::string c1 = customerInSession();
  const std::string parent = client_->session;
  ASSERT_TRUE(suspend(c1, {{"revision", 0}}).starts_with("200 "));
  const std::string child = client_->session;
  const std::string copy = context()["current"]["draft"]["draft"];
  back();
  EXPECT_EQ(get("/api/entry/" + copy).substr(0, 4), "410 ");
  EXPECT_EQ(peer().Held(copy), nullptr);

  EXPECT_FALSE(bed_->server->PendingWork());
  bed_->server->ClearSessions();
  for (const std::string& scope : {parent, child}) {
    client_->session = scope;
    // Clearing removes the frames altogether, so both scopes get the coded expiry answer. A frame
    // that was merely ended would still be known and would answer that it is closed.
    EXPECT_EQ(
        get("/api/session/context"),
        R"(410 {"code":"session_expired","error":"This session expired. Reopen the application."})");
  }
  // The parent's draft is gone as well, not just its frame. The header is dropped so that the
  // answer comes from the draft lookup and not from the missing session.
  client_->session.clear();
  EXPECT_EQ(get("/api/entry/" + c1),
            R"(410 {"error":"This edit session expired. Reopen the record."})");
}

TEST_F(SessionTest, AReturnFreesTheEditLocksOfTheChildsDrafts) {
  const std::string c1 = customerInSession();
  ASSERT_TRUE(suspend(c1, {{"revision", 0}}).starts_with("200 "));
  const std::string copy = context()["current"]["draft"]["draft"];
  // Copied while the child's draft is still held, because the return discards that draft and the
  // base would be out of reach for the second lock attempt.
  const record::Record stored = *peer().Held(copy)->d.Base;
  const Context ctx = Context::Background();
  // Takes the record's edit lock for the child's draft. The refusal of another holder shows that
  // the lock is in force, so its success after the return can only come from the release.
  ASSERT_TRUE(peer().lockHeldEdit(ctx, copy, *peer().Held(copy)));
  EXPECT_FALSE(bed_->engine.engine->LockEdit(ctx, "another", &stored));
  back();
  EXPECT_TRUE(bed_->engine.engine->LockEdit(ctx, "another", &stored));
  bed_->engine.engine->ReleaseEdit("another");
  EXPECT_EQ(get("/api/entry/" + copy).substr(0, 4), "410 ");
  EXPECT_EQ(post("/api/save/" + copy, "{}").substr(0, 4), "410 ");
}

TEST_F(SessionTest, TheContextOfADraftBeingSavedReportsTheSaveOnly) {
  const std::string c1 = customerInSession();
  peer().AddCommand("save-1", "ann");
  // Marks the draft as being saved by the registered command. While the mark stands, the context
  // withholds the draft and gives the command's id instead; once it is cleared, the draft is
  // reported again.
  peer().Held(c1)->saving = "save-1";
  const json got = context();
  EXPECT_EQ(got["current"], nullptr);
  EXPECT_EQ(got["pending_save"], "save-1");
  peer().Held(c1)->saving.clear();
  EXPECT_EQ(context()["current"]["draft"]["draft"], c1);
}

TEST_F(SessionTest, AViewOfAHiddenEntityIsUnknown) {
  start();
  // The draft is held and made current by hand, bypassing the open route. The answer is 404, so
  // the caller is not told that the entity exists but has no such form.
  record::Draft hidden;
  hidden.Entity = "SECRET";
  const std::string id =
      peer().hold(Context::Background(), webtest::Principal("ann"), std::move(hidden)).value().id;
  peer().Held(id)->frame = client_->session;
  frame(client_->session)->current = id;
  const std::string got = post("/api/session/view", R"({"form":"main"})");
  EXPECT_TRUE(got.starts_with("404 ")) << got;
}

TEST_F(SessionTest, TheContextOfAnExpiredCurrentDraftIsEmpty) {
  customerInSession();
  // The draft outlives its 13 idle hours no longer, but the frame does. The context still answers,
  // with null and empty values in place of an error.
  bed_->engine.clock->Advance(std::chrono::hours(13));
  const json got = context();
  EXPECT_EQ(got["current"], nullptr);
  EXPECT_EQ(got["pending_save"], "");
  EXPECT_EQ(got["business_date"], "");
  EXPECT_EQ(got["parents"], json::array());
}

TEST_F(SessionTest, ALookupSessionSelectsTheLastVersionSavedInIt) {
  // A customer number that is not on file asks for a new customer.
  fields_->valid = [](record::Draft& d, const entry::Eval& eval) -> Result<entry::Result> {
    entry::Result out{.Accept = true};
    // Accepts other fields, and accepts CUSTNO when a lookup resumes without a selection, which is
    // the cancelled case. A resume with a selection patches in the chosen number. Otherwise only
    // C9 asks for a lookup that creates a record.
    if (eval.Field != "CUSTNO" || (eval.Resume && !eval.Resume->Selection)) return out;
    if (eval.Resume) {
      out.Patch["CUSTNO"] = eval.Resume->Selection->Values->at("CUSTNO");
    } else if ((*d.Values)["CUSTNO"].String() == "C9") {
      out = entry::Result{.Lookup = "CUSTNO", .LookupNew = true};
    }
    return out;
  };
  order("A1");
  start();
  const std::string a1 = open("ORDER", R"(["A1"])");
  ASSERT_TRUE(begin(a1).starts_with("200 "));
  ASSERT_TRUE(act(a1, {{"action", "jump"}, {"field", "CUSTNO"}}).starts_with("200 "));
  // Brings the order to the waiting lookup and suspends it there, leaving `last_` on the child's
  // new customer. It runs twice, so each run needs its own nonce. A failed assertion in here
  // leaves only the lambda, not the test.
  const auto waiting = [&](const std::string& nonce) {
    ASSERT_TRUE(act(a1, {{"action", "next"}, {"text", "C9"}}).starts_with("200 "));
    ASSERT_EQ(last_["entry"]["lookup"], "CUSTNO");
    const json coordinates = {{"revision", last_["draft"]["revision"]},
                              {"serial", last_["entry"]["serial"]},
                              {"nonce", nonce},
                              {"view", {{"form", "main"}}}};
    // The same request with text added is refused: C9 was already taken in by the step that raised
    // the lookup, and the suspend must rest on that waiting lookup alone.
    json plain = coordinates;
    plain["lookup_new"] = true;
    plain["text"] = "C9";
    EXPECT_EQ(suspend(a1, plain),
              R"(409 {"error":"Only the active new-record lookup can open this session."})");
    json creating = coordinates;
    creating["lookup_new"] = true;
    ASSERT_TRUE(suspend(a1, creating).starts_with("200 "));
    last_ = context()["current"];
  };

  waiting("n1");
  // The new customer starts with the number typed in the order, C9, and already has status A.
  EXPECT_EQ(last_["draft"]["values"]["CUSTNO"], "C9");
  EXPECT_EQ(last_["draft"]["values"]["STATUS"], "A");
  EXPECT_EQ(last_["entry"]["active"], "CUSTNO");
  ASSERT_TRUE(act(last_["draft"]["draft"], {{"action", "cancel"}}).starts_with("200 "));
  const json cancelled = back();
  // Returning after a cancel ends the lookup without a choice. The order stands on CUSTNO again
  // with no lookup waiting, so the second run can type C9 afresh.
  EXPECT_EQ(cancelled["current"]["entry"]["active"], "CUSTNO");
  EXPECT_FALSE(cancelled["current"]["entry"].contains("lookup"));
  last_ = cancelled["current"];

  waiting("n2");
  const std::string child = client_->session;
  const std::string fresh_id = last_["draft"]["draft"];
  // Saving from entry takes three steps: the save action, the answer to the question it raises,
  // and then the save request itself. Each later save uses the draft id that the save before it
  // answered.
  ASSERT_TRUE(act(fresh_id, {{"action", "save"}}).starts_with("200 "));
  ASSERT_TRUE(act(fresh_id,
                  {{"action", "answer"}, {"answer", {{"id", "tessaly.save"}, {"button", "save"}}}})
                  .starts_with("200 "));
  const json first =
      ok(post("/api/save/" + fresh_id, json{{"revision", last_["draft"]["revision"]}}.dump()));
  const json inactive =
      ok(post("/api/save/" + first["draft"].get<std::string>(), R"({"values":{"STATUS":"I"}})"));
  EXPECT_EQ(
      post("/api/session/return", "{}"),
      R"(422 {"code":"lookup_ineligible","error":"The saved record can no longer be selected for this field."})");
  EXPECT_EQ(context()["scope"], child);
  ASSERT_TRUE(post("/api/save/" + inactive["draft"].get<std::string>(),
                   R"({"values":{"STATUS":"A","NAME":"Cy"}})")
                  .starts_with("200 "));
  const json selected = back();
  EXPECT_EQ(selected["current"]["draft"]["values"]["CUSTNO"], "C9");
  EXPECT_FALSE(selected["current"]["entry"].contains("lookup"));
}

// Customers whose NAME lists the orders, which have a record order and
// forms, so that Help offers to open an order in its own form.
class ZoomTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    webtest::BedOptions options;
    // An order's line item lists the orders too, for a zoom from a row.
    for (dict::Entity& e : options.dictionary.entities) {
      for (dict::Field& f : e.fields) {
        // Skips all fields but two, CUSTOMER.NAME and LINE.ITEM. The lookup given to them has one
        // column, which is why a Help view here must carry exactly one buffer and column 0.
        if ((e.name != "CUSTOMER" || f.name != "NAME") && (e.name != "LINE" || f.name != "ITEM")) {
          continue;
        }
        f.lookup = dict::Lookup{
            .entity = "ORDER", .columns = {{.field = "ORDNO", .key = "BYNO"}}, .returns = "ORDNO"};
      }
    }
    serve(std::move(options));
    order("A1");
  }
  // F10 on `draft` asking to open the Help row `pick` shown by `help`.
  std::string zoom(const std::string& draft, json help, json pick) {
    json body = {{"revision", last_["draft"]["revision"]},
                 {"serial", last_["entry"]["serial"]},
                 {"view", {{"key", "BYNO"}, {"form", "main"}, {"help", help}}},
                 {"lookup", pick}};
    // The row's revision is sent only when a row is open, so this one helper serves zooms from the
    // form and from a line.
    if (last_.contains("line")) body["line_revision"] = last_["line"]["draft"]["revision"];
    return suspend(draft, body);
  }
  // Version 1 is the order as first stored. The version lets the server notice a record that
  // changed after the Help page was read: asking for version 2 gives a 409.
  const json pick_ = {{"id", {"A1"}}, {"version", 1}, {"value", "A1"}};
  const json help_ = {{"column", 0}, {"buffers", {""}}, {"from", ""}};
};

TEST_F(ZoomTest, TheChosenHelpRecordOpensInTheChild) {
  const std::string c1 = customerInSession();
  ASSERT_TRUE(begin(c1).starts_with("200 "));
  ASSERT_TRUE(act(c1, {{"action", "jump"}, {"field", "NAME"}}).starts_with("200 "));
  // Hides the fixture's `zoom`, and keeps to the one draft `c1`, where no row is open.
  const auto zoom = [&](json help, json pick) {
    return suspend(c1, {{"revision", last_["draft"]["revision"]},
                        {"serial", last_["entry"]["serial"]},
                        {"view", {{"key", "BYNO"}, {"form", "main"}, {"help", help}}},
                        {"lookup", pick}});
  };
  const json pick = {{"id", {"A1"}}, {"version", 1}, {"value", "A1"}};
  const json help = {{"column", 0}, {"buffers", {""}}, {"from", ""}};
  // One character over the limit: 4097 is refused, and the accepted request further down uses
  // exactly 4096.
  const std::string long_text(4097, 'x');
  struct Case {
    json help, pick;
    std::string want;
  } cases[] = {
      {{{"column", 0}, {"buffers", {"", ""}}, {"from", ""}},
       pick,
       R"(400 {"error":"Invalid Help view."})"},
      {{{"column", 1}, {"buffers", {""}}, {"from", ""}},
       pick,
       R"(400 {"error":"Invalid Help view."})"},
      {{{"column", 0}, {"buffers", {long_text}}, {"from", ""}},
       pick,
       R"(400 {"error":"Help search text is too long."})"},
      {{{"column", 0}, {"buffers", {""}}, {"from", "after"}, {"at", {"A1", "x", "y", "z"}}},
       pick,
       R"(400 {"error":"bad Help cursor"})"},
      {help,
       {{"id", {"A1"}}, {"value", "A1"}},
       R"(400 {"error":"Help selection identity, version and value are required."})"},
      {help,
       {{"id", {"A1"}}, {"version", 1}, {"value", 5}},
       R"(400 {"error":"Invalid Help selection value."})"},
      {help, {{"id", {"A1"}}, {"version", 2}, {"value", "A1"}}, "409 "},
  };
  // A refused zoom must leave the draft unparked and the serial as it was. That is what lets the
  // cases share `last_`, and lets the accepted request after them use the same coordinates.
  for (const Case& c : cases) {
    EXPECT_TRUE(zoom(c.help, c.pick).starts_with(c.want)) << c.help << c.pick;
    EXPECT_FALSE(peer().Held(c1)->parked.load()) << c.help << c.pick;
  }
  const std::string parent = client_->session;
  const json at_limit = {{"column", 0}, {"buffers", {std::string(4096, 'x')}}, {"from", ""}};
  const std::string got = zoom(at_limit, pick);
  ASSERT_TRUE(got.starts_with("200 ")) << got;
  const json inside = context();
  EXPECT_EQ(inside["current"]["draft"]["entity"], "ORDER");
  EXPECT_EQ(inside["current"]["draft"]["values"]["ORDNO"], "A1");
  // The child opens on the order's main form with an empty key and no Help. The Help view stays
  // with the parent.
  EXPECT_EQ(inside["view"], json::parse(R"({"key":"","form":"main","page":0,
                                            "include_deleted":false})"));
  const json kept = inside["parents"][0]["view"]["help"];
  // Field, scope and selection were not part of the Help view the client sent. They come from the
  // field the entry stood on and from the picked id, and the return hands the same view back.
  EXPECT_EQ(kept["field"], "NAME");
  EXPECT_EQ(kept["scope"], "root");
  EXPECT_EQ(kept["selected"], json({"A1"}));
  const json returned = back();
  EXPECT_EQ(returned["scope"], parent);
  EXPECT_EQ(returned["view"]["help"], kept);
  EXPECT_EQ(returned["current"]["entry"]["active"], "NAME");
}

TEST_F(ZoomTest, ARecordDeletedAfterTheHelpPageWasReadIsNotOpened) {
  const std::string c1 = customerInSession();
  ASSERT_TRUE(begin(c1).starts_with("200 "));
  ASSERT_TRUE(act(c1, {{"action", "jump"}, {"field", "NAME"}}).starts_with("200 "));
  store::DB& db = *bed_->engine.db;
  const Context ctx = Context::Background();
  auto tx = db.Begin(ctx, store::TxMode::Write, {"bob", bed_->engine.clock->Now()}).value();
  // Bob deletes the order after ann's pick was made from version 1, so the pick is stale by the
  // time she suspends.
  ASSERT_TRUE(tx->SoftDelete(ctx, "ORDER", {webtest::Text("A1")}, 1));
  ASSERT_TRUE(tx->Commit());
  const std::string parent = client_->session;
  // The refusal is reported as a problem on the NAME field, with an empty relation and line -1
  // because the field is on the form and not in a row. Parent, draft and client all stay as they
  // were.
  EXPECT_EQ(
      zoom(c1, help_, pick_),
      R"(422 {"error":"Please correct the highlighted fields.","problems":[{"Relation":"",)"
      R"("Line":-1,"Field":"NAME","Message":"That selection changed. Open Help and choose it again."}]})");
  EXPECT_EQ(client_->session, parent);
  EXPECT_FALSE(peer().Held(c1)->parked.load());
  EXPECT_EQ(frame(parent)->state, frameOpen);
}

TEST_F(ZoomTest, AZoomFromAnOpenRowIsScopedToTheLine) {
  order("A2", {"BOLT"});
  start();
  const std::string a2 = open("ORDER", R"(["A2"])");
  ASSERT_TRUE(begin(a2).starts_with("200 "));
  ASSERT_TRUE(act(a2, {{"action", "jump"}, {"field", "$lines.ORDER_LINES"}}).starts_with("200 "));
  ASSERT_TRUE(row(a2, "begin", {{"relation", "ORDER_LINES"}, {"index", 0}}).starts_with("200 "));
  // Steps through the row until ITEM is active. The bound of five keeps the test from looping if
  // ITEM is never reached, and the assertion after the loop then reports it.
  for (int i = 0; i < 5 && last_["line"]["entry"]["active"] != "ITEM"; ++i) {
    ASSERT_TRUE(rowStep(a2, {{"action", "next"}}).starts_with("200 "));
  }
  ASSERT_EQ(last_["line"]["entry"]["active"], "ITEM");
  const std::string got = zoom(a2, help_, pick_);
  ASSERT_TRUE(got.starts_with("200 ")) << got;
  const json inside = context();
  EXPECT_EQ(inside["current"]["draft"]["values"]["ORDNO"], "A1");
  const json kept = inside["parents"][0]["view"]["help"];
  EXPECT_EQ(kept["field"], "ITEM");
  // Scope is line here, where a zoom from the form itself gives root. The return must reopen row 0
  // with ITEM active.
  EXPECT_EQ(kept["scope"], "line");
  const json returned = back();
  EXPECT_EQ(returned["current"]["line"]["index"], 0);
  EXPECT_EQ(returned["current"]["line"]["entry"]["active"], "ITEM");
}

using SessionCommandTest = webtest::CommandTest;

TEST_F(SessionCommandTest, AClosingFindsACommandsLostCompletionWithItsResult) {
  client_->session = ok(post("/api/session/start", "{}"))["scope"];
  const std::string c1 = customer();
  script_ = [](const Context&, work::Unit&, const work::Request&) -> Result<work::Result> {
    return work::Result{.Message = "done"};
  };
  command(start(c1, "cmd.a"));
  ASSERT_EQ(command_["complete"], true);
  // The answer of the completing run was lost: the invocation still
  // stands where the run began.
  const std::shared_ptr<heldCommand> c = peer().Command(invocation());
  // Puts the finished command back to waiting on a question, while the result of its completed run
  // remains on record.
  c->complete = false;
  c->execution = engine::CommandExecution{.Decision = webtest::YesNo("q")};
  // The parked draft makes the end fail, so the session survives and the command can still be
  // read. Even after that refused end, the command must show as complete with its result, and not
  // with the stale question.
  peer().Held(customer("C2"))->parked = true;
  EXPECT_EQ(post("/api/session/end", "{}"),
            R"(409 {"error":"Save or cancel the child edit before closing its session."})");
  const json read = ok(get("/api/command/" + invocation()));
  EXPECT_EQ(read["complete"], true);
  EXPECT_EQ(read["result"]["message"], "done");
  EXPECT_FALSE(read.contains("entry"));
}

// Sessions of an application with session hooks.
class HookedSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    webtest::BedOptions options;
    options.options.push_back(WithSessionHooks(hooks_));
    bed_ = webtest::Bed::Build(std::move(options)).value();
    // Only the shared hooks object is handed to the server, so its functions can be set or
    // replaced afterwards, here and within a test.
    ASSERT_TRUE(bed_->Serve());
    client_ = std::make_unique<webtest::Client>(bed_->Connect().value());
    hooks_->login = [](app::Session& s) -> Result<app::Verdict> {
      s.BusinessDate = value::NewDate(2024, 3, 1).value();
      s.Company = "ACME";
      return app::Verdict{.Outcome = app::Outcome::Continue};
    };
  }
  std::string post(const std::string& target, const std::string& body) {
    return webtest::Said(client_->Post(target, body));
  }

  // Must be declared before `hooks_`, whose initialiser uses it: members are initialised in the
  // order of declaration.
  webtest::CallLog log_;
  std::shared_ptr<webtest::SessionHooksFake> hooks_ =
      std::make_shared<webtest::SessionHooksFake>(log_);
  std::unique_ptr<webtest::Bed> bed_;
  std::unique_ptr<webtest::Client> client_;
};

TEST_F(HookedSessionTest, LoginDecidesTheStartAndGivesTheDate) {
  struct Case {
    std::string name;
    std::function<Result<app::Verdict>(app::Session&)> login;
    std::string want;
  } cases[] = {
      {"declined", [](app::Session&) -> Result<app::Verdict> { return app::Verdict{}; },
       R"(403 {"error":"The application declined this operation."})"},
      {"declined with a reason",
       [](app::Session&) -> Result<app::Verdict> {
         return app::Verdict{.Outcome = app::Outcome::Cancel, .Message = "Closed today."};
       },
       R"(403 {"error":"Closed today."})"},
      {"without a date",
       [](app::Session& s) -> Result<app::Verdict> {
         s.BusinessDate = value::Null(value::Date);
         return app::Verdict{.Outcome = app::Outcome::Continue};
       },
       R"(500 {"error":"A working date is required."})"},
  };
  const auto login = hooks_->login;
  for (const Case& c : cases) {
    hooks_->login = c.login;
    EXPECT_EQ(post("/api/session/start", "{}"), c.want) << c.name;
  }
  hooks_->login = [](app::Session&) -> Result<app::Verdict> {
    return std::unexpected(Error::New("login table unreadable"));
  };
  EXPECT_EQ(post("/api/session/start", "{}").substr(0, 4), "500 ");
  hooks_->login = login;
  EXPECT_EQ(post("/api/session/start", "{}").substr(0, 4), "200 ");
  // This second start succeeds because the client was never given a session to send; it opens
  // another frame and does not clash with the one just started.
  EXPECT_EQ(json::parse(post("/api/session/start", "{}").substr(4))["business_date"], "2024-03-01");
}

TEST_F(HookedSessionTest, TheDateOfAChainChangesForAllItsFrames) {
  client_->session = json::parse(post("/api/session/start", "{}").substr(4))["scope"];
  struct Case {
    std::string body, want;
  } cases[] = {
      {R"({"Date":"2024-04-02"})", R"(200 {"business_date":"2024-04-02"})"},
      {R"({"date":"2024-02-30"})", R"(422 {"error":"Enter a complete, valid calendar date."})"},
      {R"({"date":"2024-4-02"})", R"(422 {"error":"Enter a complete, valid calendar date."})"},
      {R"({"date":"2024/04/02"})", R"(422 {"error":"Enter a complete, valid calendar date."})"},
      {"", R"(400 {"error":"Enter a working date."})"},
  };
  for (const Case& c : cases) EXPECT_EQ(post("/api/session/date", c.body), c.want) << c.body;
  hooks_->change_date = [](const value::Value&) -> Result<app::Verdict> {
    return app::Verdict{.Outcome = app::Outcome::Cancel, .Message = "Period closed."};
  };
  EXPECT_EQ(post("/api/session/date", R"({"date":"2024-05-01"})"),
            R"(403 {"error":"Period closed."})");
  // A change the hook refuses leaves the earlier date, 2024-04-02, in force.
  EXPECT_EQ(
      json::parse(webtest::Said(client_->Get("/api/session/context")).substr(4))["business_date"],
      "2024-04-02");
  EXPECT_EQ(post("/api/session/end", "{}"), R"(200 {"closed":true})");
  // Six date requests were sent but only two reached the hook: the accepted 2024-04-02 and the
  // refused 2024-05-01. Malformed or missing dates are turned away before the application is
  // asked.
  EXPECT_EQ(log_.Hooks(),
            (std::vector<std::string>{"Login", "ChangeDate", "ChangeDate", "Logout"}));
}

}  // namespace
}  // namespace tessaly::web
