/*
 * Checks ordered entry from two sides: first the translation of one JSON body into an intent
 * without a server, then whole conversations with the entry routes over loopback. The route tests
 * share a fixture whose last accepted response supplies the revision and serial of the next
 * action, so the order of calls matters within each test. A refused request leaves that response
 * as it was, which lets a test go on from the same point after a refusal. Some tests also look at
 * the server's held drafts directly, for locks and for state that the wire does not show.
 */
#include "tessaly/web/entry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "tessaly/engine/enginetest/entry_hooks.h"
#include "tessaly/engine/enginetest/record_hooks.h"
#include "tessaly/web/entry_testing.h"
#include "tessaly/web/held.h"
#include "tessaly/web/internal.h"
#include "tessaly/web/webtest/webtest.h"

namespace tessaly::web {
namespace {

using nlohmann::json;
using webtest::Bed;

// The intent a body makes for `state`, in short, or the refusal.
std::string translate(std::string_view body, const entry::State& state) {
  const Result<entryRequest> req = entryRequest::Read(json::parse(body));
  if (!req) return "undecodable";
  // The lambda gives TY_ASSIGN_OR_RETURN a function returning Result to return from, so a refusal
  // by kind() and one by intent() arrive in the same place. The fixed 7 stands for the held
  // revision and is the stamp an answer must carry, as in "kind 7 answer q/yes/f/7".
  const Result<entry::Intent> in = [&]() -> Result<entry::Intent> {
    TY_ASSIGN_OR_RETURN(const entry::IntentKind kind, req->kind());
    return req->intent(kind, 7, state);
  }();
  if (!in) {
    const failure f = classify(in.error());
    return fmt::format("{} {}", f.status, f.message);
  }
  // Optional parts are added only when present and in a fixed order. An exact match therefore also
  // proves what is absent: "kind 2" says that there was no stay, buffer, value, answer, args or
  // nested intent.
  std::string out = fmt::format("kind {}", static_cast<int>(in->Kind));
  if (in->StayAtEnd) out += " stay";
  if (in->Buffer) out += " buffer " + *in->Buffer;
  if (!in->Value.empty()) out += " value " + in->Value;
  if (in->Answer) {
    out += fmt::format(" answer {}/{}/{}/{}", in->Answer->DecisionID, in->Answer->Button,
                       in->Answer->Facts, in->Answer->Revision);
  }
  if (!in->Args.empty()) out += " args";
  // Only the kind of the nested intent is shown, so a GetBox step that answers the box's own
  // question reads "kind 15 nested 7".
  if (in->Dialog) out += fmt::format(" nested {}", static_cast<int>(in->Dialog->Kind));
  return out;
}

TEST(EntryRequestTest, TranslatesActionsIntoIntents) {
  // "next" and "down" share kind 2 and differ only in StayAtEnd. "input" and "dialog" are left to
  // the cases below, because a bare body is refused for both: one needs text, the other a pending
  // GetBox.
  const std::pair<std::string, int> words[] = {
      {"next", 2},    {"down", 2},        {"previous", 3},   {"jump", 4},    {"page", 5},
      {"undo", 6},    {"answer", 7},      {"shortcut", 9},   {"accept", 10}, {"save", 11},
      {"cancel", 12}, {"last-field", 14}, {"duplicate", 16},
  };
  for (const auto& [word, kind] : words) {
    const std::string got = translate(R"({"action":")" + word + R"("})", entry::State());
    // Only the start is compared, since an action may add to its kind: "down" gives "kind 2 stay".
    EXPECT_TRUE(got.starts_with(fmt::format("kind {}", kind))) << word << ": " << got;
  }

  // Three states drive the cases: `idle` has nothing pending, `asking` has a question, and `boxed`
  // has the same question plus a GetBox. `boxed` is a copy, so giving it a dialog leaves `asking`
  // without one, and the cases that expect "No pending GetBox" for `asking` rely on that.
  entry::State asking;
  asking.Pending.emplace();
  asking.Pending->Decision = work::Decision{.ID = "q"};
  entry::State boxed = asking;
  auto box = std::make_shared<entry::State>();
  record::Draft memory;
  // A nested request is matched against the box's own draft revision, not the 7 passed for the
  // outer one. With 3 here, a nested revision of 3 goes through, while 2 or none at all yields
  // "409 The dialog changed."
  memory.Revision = 3;
  box->Draft = std::make_shared<const record::Draft>(memory);
  boxed.Pending->Dialog = box;
  const entry::State idle;
  struct Case {
    std::string body;
    const entry::State* state;
    std::string want;
  } cases[] = {
      {R"({"action":"nosuch"})", &idle, "400 unknown entry action"},
      {R"({})", &idle, "400 unknown entry action"},
      {R"({"action":"input"})", &idle, "400 input text is required"},
      {R"({"action":"input","text":"x","edited":true})", &idle, "kind 1 value x"},
      {R"({"action":"down","text":"x"})", &idle, "kind 2 stay buffer x"},
      {R"({"action":"next","args":{}})", &idle,
       "400 Shortcut arguments are not valid for this action."},
      {R"({"action":"next","name":"F2"})", &idle,
       "400 Shortcut arguments are not valid for this action."},
      {R"({"action":"next","args":null})", &idle, "kind 2"},
      {R"({"action":"shortcut","name":"F2","args":{"a":"b"}})", &idle, "kind 9 args"},
      {R"({"action":"next","edited":true})", &idle, "400 Reader assignment state requires text."},
      {R"({"action":"cancel","edited":false})", &idle, "kind 12"},
      {R"({"action":"undo","text":"x"})", &idle, "400 Text is not valid for this action."},
      {R"({"action":"answer","text":"x"})", &asking, "400 Text is not valid for this action."},
      {R"({"action":"dialog","text":"x"})", &idle, "400 Text is not valid for this action."},
      {R"({"action":"duplicate","text":"x"})", &idle, "400 Text is not valid for this action."},
      {R"({"action":"next","text":"x"})", &asking, "400 Text cannot replace a pending step."},
      {R"({"action":"save","text":"x"})", &boxed, "400 Text cannot replace a pending step."},
      {R"({"action":"next","answer":{"id":"q"}})", &asking, "400 Unexpected answer."},
      {R"({"action":"answer","answer":{"id":"q","button":"yes","facts":"f"}})", &asking,
       "kind 7 answer q/yes/f/7"},
      {R"({"action":"dialog","dialog":{"action":"next","revision":3}})", &idle,
       "409 No pending GetBox in this scope."},
      {R"({"action":"dialog","dialog":{"action":"next","revision":3}})", &asking,
       "409 No pending GetBox in this scope."},
      {R"({"action":"dialog"})", &boxed, "409 No pending GetBox in this scope."},
      {R"({"action":"dialog","dialog":{"action":"next","revision":2}})", &boxed,
       "409 The dialog changed."},
      {R"({"action":"dialog","dialog":{"action":"next"}})", &boxed, "409 The dialog changed."},
      {R"({"action":"dialog","dialog":{"action":"nosuch","revision":3}})", &boxed,
       "400 unknown entry action"},
      {R"({"action":"dialog","dialog":{"action":"answer","revision":3,"answer":{"id":"d"}}})",
       &boxed, "kind 15 nested 7"},
      {R"({"action":"next","dialog":{"action":"next"}})", &idle, "400 Unexpected dialog action."},
      {R"({"action":"next","revision":"7"})", &idle, "undecodable"},
  };
  // The body is printed on a mismatch because the cases have no names of their own.
  for (const Case& c : cases) EXPECT_EQ(translate(c.body, *c.state), c.want) << c.body;
}

}  // namespace
}  // namespace tessaly::web

namespace tessaly::web {
namespace {

using EntryRoutesTest = webtest::EntryTest;

TEST_F(EntryRoutesTest, AnOrderIsEnteredFieldByFieldToTheSaveQuestion) {
  // Enters `d` on its form and steps "next" until a question appears, returning the active fields
  // in the order they came up. Text is sent for three fields only; the others are passed with what
  // they hold.
  const auto asked = [this](const std::string& d) {
    std::vector<std::string> visited;
    EXPECT_TRUE(begin(d).starts_with("200 "));
    // The bound ends the loop if entry stops advancing. The expected walk takes 13 steps, well
    // inside the 40.
    for (int i = 0; i < 40 && !last_["entry"].contains("question"); ++i) {
      const std::string field = last_["entry"]["active"];
      visited.push_back(field);
      json next = {{"action", "next"}};
      if (field == "ORDNO") next["text"] = "A7";
      if (field == "CUSTNO") next["text"] = "C1";
      if (field == "PRIORITY") next["text"] = "2";
      EXPECT_TRUE(act(d, next).starts_with("200 ")) << field;
      // Each step must pass without issues, otherwise a field that held the cursor back would show
      // up only as a repeated name in the list.
      EXPECT_TRUE(last_["entry"]["issues"].is_null()) << last_["entry"].dump();
    }
    return visited;
  };
  const std::string d = fresh("ORDER");
  // The collection field comes before its window, and the window's three rows are walked cell by
  // cell although the new order has no lines yet.
  EXPECT_EQ(asked(d), (std::vector<std::string>{"ORDNO", "ORDDATE", "CUSTNO", "DUE", "PRIORITY",
                                                "NOTE", "$lines.ORDER_LINES", "ITEM1", "QTY1",
                                                "ITEM2", "QTY2", "ITEM3", "QTY3"}));
  // The raw text is searched because parsing into nlohmann::json sorts object members by key,
  // which would hide a change in the order the server writes them.
  EXPECT_NE(
      raw_.find(R"("question":{"id":"tessaly.save","title":"Save",)"
                R"("question":"Save this record?","severity":1,)"
                R"("buttons":[{"id":"save","label":"Save"},{"id":"discard","label":"Discard"},)"
                R"({"id":"return","label":"Return to editing"}],"default":"save",)"
                R"("cancel":"return","facts":"","issues":null})"),
      std::string::npos)
      << raw_;
  // Entry counts as done while the save question is open. Returning to editing takes that back,
  // and "ready" is checked only after the save has been answered.
  EXPECT_TRUE(last_["entry"]["done"]);
  EXPECT_EQ(last_["entry"]["lookup"], "");
  // Keeping this response allows the same question to be answered a second time later with its old
  // serial and revision, since act() stamps every body from last_.
  const json question = last_;
  EXPECT_EQ(act(d, {{"action", "next"}, {"text", "x"}}),
            R"(400 {"error":"Text cannot replace a pending step."})");

  const auto answer = [this](const std::string& draft, const std::string& button) {
    return act(draft,
               {{"action", "answer"}, {"answer", {{"id", "tessaly.save"}, {"button", button}}}});
  };
  // "return" closes the question and resumes editing, which moves the form on and makes the saved
  // `question` response stale.
  ASSERT_TRUE(answer(d, "return").starts_with("200 "));
  EXPECT_FALSE(last_["entry"]["done"]);
  EXPECT_FALSE(last_["entry"].contains("question"));
  // Built on the question's answer, which is no longer the current one.
  const json resumed = last_;
  last_ = question;
  EXPECT_EQ(
      answer(d, "save"),
      R"(409 {"error":"The form moved or changed; use its current entry serial and revision."})");
  // The refused answer left last_ at the stale question, so the current response has to be put
  // back before the next action.
  last_ = resumed;
  // The earlier question is gone after "return", so "save" has to raise it again before it can be
  // answered.
  ASSERT_TRUE(act(d, {{"action", "save"}}).starts_with("200 "));
  ASSERT_TRUE(answer(d, "save").starts_with("200 "));
  EXPECT_TRUE(last_["entry"]["ready"]);
  EXPECT_TRUE(last_["entry"]["done"]);

  const std::string other = fresh("ORDER");
  asked(other);
  ASSERT_TRUE(answer(other, "discard").starts_with("200 "));
  // A new record has no stored version to fall back to, so discarding it leaves no draft. The
  // handle still answers a GET, with nulls, but entry cannot begin on it again.
  EXPECT_EQ(last_["draft"], nullptr);
  EXPECT_TRUE(last_["entry"]["discarded"]);
  EXPECT_EQ(get("/api/entry/" + other), R"(200 {"draft":null,"entry":null})");
  EXPECT_EQ(begin(other), R"(409 {"error":"Choose New or open a record first."})");
}

// A body the route cannot read is refused for what is wrong with it: over
// the route's cap with 413, else with 400 and what the route takes, on a
// draft in entry where any readable body would have been served.
TEST_F(EntryRoutesTest, UnreadableBodiesAreRefusedForWhatIsWrong) {
  const std::string d = atRows({"ITEM1"});
  // The text alone is 65536 bytes and the JSON around it adds 11, so the body has 65547 bytes and
  // exceeds the cap while still being well-formed JSON.
  const std::string large = R"({"text":")" + std::string(65536, 'x') + R"("})";
  const std::string over =
      R"(413 {"error":"The request body is larger than the 65536 bytes this route takes."})";
  const struct {
    std::string route, body, said;
  } cases[] = {
      {"", large, over},
      {"", "[", R"(400 {"error":"revision and entry serial are required"})"},
      {"", R"({"revision":"1","serial":1})",
       R"(400 {"error":"revision and entry serial are required"})"},
      {"/begin", large, over},
      {"/begin", "{", R"(400 {"error":"form and revision are required"})"},
      {"/line/begin", large, over},
      {"/line/begin", "[]",
       R"(400 {"error":"relation, index, active text, revision and serial are required"})"},
      {"/line", large, over},
  };
  // These requests go through post() directly, so last_ keeps the response from atRows(). The
  // final "next" is built on it and would be refused if one of the bodies had moved the revision
  // or serial.
  for (const auto& c : cases) {
    EXPECT_EQ(post("/api/entry/" + d + c.route, c.body), c.said)
        << c.route << " " << c.body.substr(0, 20);
  }
  // The draft is still in entry, as it was.
  EXPECT_TRUE(act(d, {{"action", "next"}}).starts_with("200 "));
}

TEST_F(EntryRoutesTest, BeginTakesTheRecordsEditLockOnce) {
  order("A1");
  const std::string d = open("ORDER", R"(["A1"])");
  const std::string revision = R"(409 {"error":"The draft changed; use its current revision."})";
  // The refusals are told apart by cause: a missing revision is 400, a revision of 3 on a draft
  // still at 0 is 409, and an unknown form is 404. None of them may start entry, since the begin
  // that follows has to succeed with serial 1.
  EXPECT_EQ(post("/api/entry/" + d + "/begin", R"({"form":"main"})"),
            R"(400 {"error":"form and revision are required"})");
  EXPECT_EQ(post("/api/entry/" + d + "/begin", R"({"form":"main","revision":3})"), revision);
  EXPECT_EQ(post("/api/entry/" + d + "/begin", R"({"form":"nosuch","revision":0})").substr(0, 4),
            "404 ");
  ASSERT_TRUE(begin(d).starts_with("200 "));
  EXPECT_EQ(last_["entry"]["serial"], 1);
  EXPECT_EQ(post("/api/entry/" + d + "/begin", R"({"form":"main","revision":0})"),
            R"(409 {"error":"This form is already being edited."})");

  // Another user's entry of the same record finds it locked, also after
  // the refused second begin above.
  webtest::Client bob = bed_->Connect().value();
  bob.user = "bob";
  // Bob can open the record while ann edits it; only beginning entry needs the lock. His requests
  // use his own client and so do not touch last_.
  const json theirs =
      json::parse(webtest::Said(bob.Post("/api/open/ORDER", R"({"id":["A1"]})")).substr(4));
  const std::string other = theirs["draft"];
  const std::string busy =
      R"(409 {"error":"This record is in use or changed. Reopen it and try again."})";
  const std::string begin_other = "/api/entry/" + other + "/begin";
  EXPECT_EQ(webtest::Said(bob.Post(begin_other, R"({"form":"main","revision":0})")), busy);

  // Discarding the entry gives the lock back and the draft as it was
  // before entry, one revision past the last one entry showed.
  ASSERT_TRUE(act(d, {{"action", "input"}, {"text", "A1"}}).starts_with("200 "));
  // The revision is read before the cancel, because the accepted cancel replaces last_.
  const std::int64_t shown = last_["draft"]["revision"];
  ASSERT_TRUE(act(d, {{"action", "cancel"}}).starts_with("200 "));
  EXPECT_TRUE(last_["entry"]["discarded"]);
  EXPECT_EQ(last_["draft"]["revision"], shown + 1);
  EXPECT_EQ(last_["draft"]["id"], json::array({"A1"}));
  const json idle = ok(get("/api/entry/" + d));
  EXPECT_EQ(idle["entry"], nullptr);
  EXPECT_EQ(idle["draft"]["revision"], shown + 1);
  // The very request that was refused as busy now succeeds, still with revision 0, so the earlier
  // refusal did not change Bob's draft.
  EXPECT_TRUE(
      webtest::Said(bob.Post(begin_other, R"({"form":"main","revision":0})")).starts_with("200 "));
  // Bob has to let go of the record here, or ann's begins below would meet his lock.
  EXPECT_EQ(webtest::Said(bob.Post("/api/close/" + other, "")), R"(200 {"closed":true})");

  // A begin that fails once the lock was taken gives it back.
  bed_->engine.authorizer->Deny("ann", "edit", "ORDER", "");
  // The revision sent is the current one, shown + 1, so the refusal can come only from the missing
  // right and not from a stale draft.
  EXPECT_EQ(post("/api/entry/" + d + "/begin",
                 fmt::format(R"({{"form":"main","revision":{}}})", shown + 1)),
            R"(403 {"error":"You do not have the right to do that."})");
  // Opening still works while the edit right is denied. This second draft of A1 then needs the
  // record's lock, which it could not get if the refused begin had kept it.
  const std::string again = open("ORDER", R"(["A1"])");
  bed_->engine.authorizer->Clear();
  bed_->engine.authorizer->Allow("*", "*", "*", "*");
  // With last_ null, begin() sends revision 0, which is where a newly opened draft stands.
  last_ = json();
  EXPECT_TRUE(begin(again).starts_with("200 "));
}

TEST_F(EntryRoutesTest, ADraftEvictedBeforeItsLockKeepsNoLock) {
  order("A1");
  const std::string d = open("ORDER", R"(["A1"])");
  const auth::Principal ann = webtest::Principal("ann");
  const Context ctx = Context::Background();
  // The shared pointer keeps the held object alive after the sweep drops it from the server's
  // table, just as a begin that had already looked it up would.
  const std::shared_ptr<held> h = peer().Held(d);
  ASSERT_NE(h, nullptr);
  // Idle past the limit, the draft is swept by another hold between the
  // lookup of a begin and its lock.
  bed_->engine.clock->Advance(std::chrono::hours(13));
  // The empty draft matters only for the sweep that holding it sets off.
  ASSERT_TRUE(peer().hold(ctx, ann, record::Draft{}));
  // The lock call must notice that `d` is no longer held, even though the object passed to it is
  // still valid. If it took the lock anyway, no held draft would be left to give it back.
  const Status locked = peer().lockHeldEdit(ctx, d, *h);
  ASSERT_FALSE(locked);
  EXPECT_EQ(classify(locked.error()).JSON(),
            R"({"error":"This edit session expired. Reopen the record."})");
  const std::string fresh = open("ORDER", R"(["A1"])");
  EXPECT_TRUE(peer().lockHeldEdit(ctx, fresh, *peer().Held(fresh)));
}

TEST_F(EntryRoutesTest, ACancelledNewRecordShowsItsSourceInItsOrder) {
  order("A1", {"BOLT"});
  const std::string a1 = open("ORDER", R"(["A1"])");
  // The source's place in an order is set by hand: key A1 and line number 1 in BYITEM. The copy
  // made from it must bring this place back when it is cancelled.
  peer().Held(a1)->order = virtualPointer{"BYITEM",
                                          "ORDER_LINES",
                                          store::DeletedScope::ActiveOnly,
                                          {webtest::Text("A1"), webtest::Int(1)}};
  const json copy = ok(post("/api/new/ORDER", R"({"origin":")" + a1 + R"("})"));
  const std::string d = copy["draft"];
  ASSERT_TRUE(begin(d).starts_with("200 "));
  const std::int64_t shown = last_["draft"]["revision"];
  ASSERT_TRUE(act(d, {{"action", "cancel"}}).starts_with("200 "));
  EXPECT_TRUE(last_["entry"]["discarded"]);
  // Unlike a new record without a source, which ends with no draft, the cancelled copy turns into
  // its source under the same handle. The revision still moves on by one, so the number is not
  // reused for different content.
  EXPECT_EQ(last_["draft"]["id"], json::array({"A1"}));
  EXPECT_EQ(last_["draft"]["revision"], shown + 1);
  // Key parts are written as text, so the integer 1 set above comes back as "1".
  EXPECT_EQ(last_["draft"]["order"]["source"], json::array({"A1", "1"}));
  const std::shared_ptr<held> h = peer().Held(d);
  // The handle must be left as a plain open record. Marks surviving from the copy would make the
  // next entry treat A1 as new or lead back to a source again.
  EXPECT_FALSE(h->noRecord);
  EXPECT_FALSE(h->duplicateSource);
  EXPECT_FALSE(h->returnOrder);
  // begin() takes the revision from last_ for the draft shown there, so this one is sent with
  // shown + 1 instead of 0.
  EXPECT_TRUE(begin(d).starts_with("200 "));
}

TEST_F(EntryRoutesTest, TextCannotReplaceAPendingLookup) {
  // The hook answers for CUSTNO with a lookup instead of accepting the value, which leaves a step
  // pending. Replacing it here takes effect because the behaviour already installed shares the
  // same fields_ object.
  fields_->valid = [](record::Draft&, const entry::Eval& eval) -> Result<entry::Result> {
    if (eval.Field == "CUSTNO") return entry::Result{.Lookup = "CUSTNO"};
    return entry::Result{.Accept = true};
  };
  order("A1");
  const std::string d = open("ORDER", R"(["A1"])");
  ASSERT_TRUE(begin(d).starts_with("200 "));
  ASSERT_TRUE(act(d, {{"action", "jump"}, {"field", "CUSTNO"}}).starts_with("200 "));
  // Leaving the field with a text runs the check, and the result is the open lookup that the loop
  // below tries to overwrite.
  ASSERT_TRUE(act(d, {{"action", "next"}, {"text", "ZZ"}}).starts_with("200 "));
  ASSERT_EQ(last_["entry"]["lookup"], "CUSTNO") << last_.dump();
  const std::string refused = R"(400 {"error":"Text cannot replace a pending step."})";
  // Text is refused with every one of these actions, "cancel" included, although a cancel without
  // text is a normal way out. Each attempt is built on the same response, because a refusal does
  // not replace last_.
  for (const std::string action : {"next", "save", "jump", "cancel"}) {
    EXPECT_EQ(act(d, {{"action", action}, {"field", "NOTE"}, {"text", "C1"}}), refused) << action;
  }
  EXPECT_EQ(last_["entry"]["lookup"], "CUSTNO");
}

TEST_F(EntryRoutesTest, WhileARowIsOpenTheHeaderTakesOnlyACancel) {
  const std::string d = atRows({"BOLT"});
  ASSERT_TRUE(row(d, "begin", {{"relation", "ORDER_LINES"}, {"index", 0}}).starts_with("200 "));
  ASSERT_TRUE(last_.contains("line"));
  const std::string busy = R"(409 {"error":"Finish the child row first."})";
  // The list holds the 14 action words other than "cancel". Several would be refused for another
  // reason without the open row: "dialog" with no box pending gives "No pending GetBox in this
  // scope." Getting `busy` for it shows that the row is checked first.
  const json actions[] = {
      {{"action", "input"}, {"text", "x"}},
      {{"action", "next"}},
      {{"action", "down"}},
      {{"action", "previous"}},
      {{"action", "jump"}, {"field", "NOTE"}},
      {{"action", "page"}, {"page", 1}},
      {{"action", "undo"}},
      {{"action", "answer"}, {"answer", {{"id", "tessaly.save"}, {"button", "save"}}}},
      {{"action", "shortcut"}, {"name", "F2"}},
      {{"action", "accept"}},
      {{"action", "save"}},
      {{"action", "last-field"}},
      {{"action", "dialog"}, {"dialog", {{"action", "next"}, {"revision", 0}}}},
      {{"action", "duplicate"}},
  };
  for (const json& body : actions) EXPECT_EQ(act(d, body), busy) << body;
  // Cancelling the header gives up the open row along with it. The answer must no longer carry a
  // "line", and the held draft must have dropped its own row too.
  const std::string cancelled = act(d, {{"action", "cancel"}});
  ASSERT_TRUE(cancelled.starts_with("200 ")) << cancelled;
  EXPECT_TRUE(last_["entry"]["discarded"]);
  EXPECT_FALSE(last_.contains("line"));
  EXPECT_FALSE(peer().Held(d)->line);
}

TEST(EntryFormsTest, ALoadedRecordEnteredOnALaterFormShowsItsScrollWindows) {
  // The order's forms the other way round: the form with the scroll
  // window second, where loading the record does not project it.
  dict::Dictionary d = webtest::Dictionary();
  // The reference points into the local copy `d`, so the forms have to be reversed before the
  // dictionary is handed to Build. The lookup result is used unchecked and relies on the
  // dictionary having ORDER.
  dict::Entity& order = *std::ranges::find(d.entities, "ORDER", &dict::Entity::name);
  std::ranges::reverse(order.forms);
  std::unique_ptr<Bed> bed = Bed::Build({.dictionary = d}).value();
  auto hooks = std::make_shared<app::EntityOverrides>();
  hooks->FieldEntry = std::make_shared<engine::enginetest::FieldEntryFake>();
  bed->SetBehavior("ORDER", hooks);
  ASSERT_TRUE(bed->engine.Insert("ORDER", {{"ORDNO", webtest::Text("A1")}}));
  // Two lines are stored for a window of three rows, so both filled rows and an empty one can be
  // checked.
  for (std::int64_t no : {1, 2}) {
    ASSERT_TRUE(bed->engine.Insert("LINE", {{"ORDNO", webtest::Text("A1")},
                                            {"LINENO", webtest::Int(no)},
                                            {"ITEM", webtest::Text(no == 1 ? "BOLT" : "NUT")}}));
  }
  ASSERT_TRUE(bed->Serve());
  webtest::Client client = bed->Connect().value();
  const json opened =
      json::parse(webtest::Said(client.Post("/api/open/ORDER", R"({"id":["A1"]})")).substr(4));
  // This is the precondition of the test: opening alone must not supply the window's values, or
  // finding them after the begin would prove nothing.
  EXPECT_FALSE(opened["values"].contains("ITEM1"));
  const std::string answer =
      webtest::Said(client.Post("/api/entry/" + opened["draft"].get<std::string>() + "/begin",
                                R"({"form":"main","revision":0})"));
  ASSERT_TRUE(answer.starts_with("200 ")) << answer;
  const json values = json::parse(answer.substr(4))["draft"]["values"];
  EXPECT_EQ(values["ITEM1"], "BOLT");
  EXPECT_EQ(values["ITEM2"], "NUT");
  // The row without a line is still sent, as an empty text, so the member must exist and not
  // merely be missing.
  EXPECT_EQ(values["ITEM3"], "");
}

}  // namespace
}  // namespace tessaly::web
