/*
 * Drives the Search reader routes through a served test bed, from creating a reader through steps,
 * questions and dialogs to its close or expiry. The fixture keeps the latest successful answer in
 * reader_, and its helpers take the path, revision and serial of the next request from there, so
 * the calls in a test form a chain whose order matters. A refused step leaves reader_ alone, which
 * lets a later GET be compared with it to show that the server changed nothing. Refusals are
 * compared as whole strings of status and body.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tessaly/engine/enginetest/entry_hooks.h"
#include "tessaly/entry/testing.h"
#include "tessaly/web/webtest/webtest.h"

namespace tessaly::web {
namespace {

using nlohmann::json;

// The answer for an unknown id, another user's reader and an idle one alike, because lockedSearch
// checks the three together.
const std::string kExpired =
    R"(410 {"error":"This Search session expired. Enter the value again."})";
// The answer when the user matches but the request comes from another frame.
const std::string kOther = R"(410 {"error":"This Search belongs to another or closed session."})";

class entryHandlers : public app::EntryHandlersHook {
 public:
  std::vector<std::string> EntryHandlers() const override { return {"order.item.valid"}; }
};

// CUSTOMER's BYNAME field takes any text (upper-cased by its PICTURE);
// ORDER's BYITEM field is checked by `fields_`: "ASK" asks yes or no and
// "HELP" opens the items' Help list; "DIALOG" asks the dialog "period";
// "NONE" is taken as no value.
class SearchReaderTest : public webtest::ServedTest {
 protected:
  void SetUp() override {
    ServedTest::SetUp();
    fields_->valid = [](record::Draft& d, const entry::Eval& eval) -> Result<entry::Result> {
      entry::Result out{.Accept = true};
      // On resumption the field still holds "ASK" or "DIALOG", so without this return the same
      // question would be asked again and the field would never complete.
      if (eval.Resume) return out;
      const std::string text = (*d.Values)[eval.Field].String();
      if (text == "ASK") out.Decision = entry::testing::Question("sure");
      // Assigns a whole new result, which drops the Accept set above. The question and the dialog
      // only add a Decision to it.
      if (text == "HELP") out = entry::Result{.Lookup = "LINE"};
      // Accept stays set, so the field completes although its value is null.
      if (text == "NONE") (*d.Values)[eval.Field] = value::Null(value::Text);
      if (text == "DIALOG") {
        work::Decision pick{.ID = "pick", .Title = "Pick", .Question = "Which?"};
        // Two fields, so that a test can step from the first to the second and ask for Help there.
        pick.Dialog = work::DialogRef{
            .Name = "period", .GetList = std::vector<work::GET>{{"FROM", ""}, {"CUSTNO", ""}}};
        out.Decision = std::move(pick);
      }
      return out;
    };
    hooks_->FieldEntry = fields_;
    hooks_->EntryHandlers = std::make_shared<entryHandlers>();
    bed_->SetBehavior("ORDER", hooks_);
  }

  // Reports a refusal as a test failure and gives a null json, so an error body is never taken for
  // a reader. The four characters cut off are "200 ".
  static json ok(const std::string& answer) {
    EXPECT_TRUE(answer.starts_with("200 ")) << answer;
    return answer.starts_with("200 ") ? json::parse(answer.substr(4)) : json();
  }
  // Creates a reader and keeps it as the current one.
  json create(const std::string& entity = "CUSTOMER", const std::string& key = "BYNAME") {
    // Goes through ok and not keep: a refused create replaces reader_ with null.
    reader_ = ok(post("/api/search-entry/" + entity, json{{"key", key}}.dump()));
    return reader_;
  }
  std::string path() const { return "/api/search-reader/" + reader_["reader"].get<std::string>(); }
  // The two numbers that currentScope compares. The revision is the draft's, while the serial
  // counts the changes made to the reader.
  json scope() const {
    return {{"revision", reader_["draft"]["revision"]}, {"serial", reader_["entry"]["serial"]}};
  }
  // An action built on the current reader; a success becomes it.
  std::string step(json body) {
    // update overwrites members of the same name, so a stale revision or serial cannot be sent
    // through step. Tests that need one post the body themselves.
    body.update(scope());
    return keep(post(path(), body.dump()));
  }
  std::string arrive() { return keep(post(path() + "/arrive", scope().dump())); }
  // Returns the answer unchanged, so the caller can check a refusal while reader_ still holds the
  // last good state.
  std::string keep(std::string got) {
    if (got.starts_with("200 ")) reader_ = json::parse(got.substr(4));
    return got;
  }

  // Shared with hooks_, so a test that sets prepare or when after SetUp still changes how the
  // ORDER field behaves.
  std::shared_ptr<engine::enginetest::FieldEntryFake> fields_ =
      std::make_shared<engine::enginetest::FieldEntryFake>();
  std::shared_ptr<app::EntityOverrides> hooks_ = std::make_shared<app::EntityOverrides>();
  json reader_;
};

TEST_F(SearchReaderTest, AValueIsQualifiedIntoACriterionAndEnteredAgainOnArrival) {
  create();
  EXPECT_EQ(reader_["entity"], "CUSTOMER");
  EXPECT_EQ(reader_["key"], "BYNAME");
  // searchWire passes an empty draft id; the reader is addressed by its own "reader" member.
  EXPECT_EQ(reader_["draft"]["draft"], "");
  EXPECT_EQ(reader_["entry"]["form"], "BYNAME");
  EXPECT_EQ(reader_["entry"]["serial"], 1);
  // Nothing is pending or ready yet, so this is true because the field was arrived at.
  EXPECT_EQ(reader_["available"], true);
  EXPECT_FALSE(reader_.contains("criterion"));

  ASSERT_TRUE(step({{"action", "next"}, {"text", "smith"}}).starts_with("200 "));
  EXPECT_EQ(reader_["entry"]["ready"], true);
  EXPECT_EQ(reader_["criterion"], "SMITH");
  EXPECT_EQ(reader_["entry"]["serial"], 2);
  // The current serial is sent, so the scope check passes and the completed state is what refuses.
  EXPECT_EQ(step({{"action", "next"}}),
            R"(409 {"error":"This Search criterion is already complete."})");
  EXPECT_EQ(ok(get(path())), reader_);

  ASSERT_TRUE(arrive().starts_with("200 "));
  // Arriving counts as a change too: 1 on create, 2 after next, 3 here. The fresh entry state is
  // no longer ready, so the criterion goes.
  EXPECT_EQ(reader_["entry"]["serial"], 3);
  EXPECT_FALSE(reader_.contains("criterion"));
  // An empty value is still a criterion.
  ASSERT_TRUE(step({{"action", "next"}, {"text", ""}}).starts_with("200 "));
  EXPECT_EQ(reader_["criterion"], "");

  EXPECT_EQ(post(path() + "/close", ""), R"(200 {"closed":true})");
  // The first close erased the reader from the registry, so the second one no longer finds it and
  // gets the expired answer.
  EXPECT_EQ(post(path() + "/close", ""), kExpired);
  EXPECT_EQ(get(path()), kExpired);
}

TEST_F(SearchReaderTest, RefusesMalformedStaleAndForeignRequestsChangingNothing) {
  struct test {
    std::string name;
    std::string target;
    std::string body;
    std::string want;
  };
  const std::string field = R"(400 {"error":"Choose a Search field."})";
  const std::string coordinates =
      R"(400 {"error":"Current Search revision and serial are required."})";
  const std::string unavailable = R"(400 {"error":"That action is not available in Search."})";
  const std::string changed = R"(409 {"error":"Search changed. Enter the value again."})";
  create();
  const std::string p = path();
  // The scope of a reader just created. Rows that use it are refused for their action or extra
  // member, not for being stale.
  const std::string at = R"("revision":0,"serial":1)";
  // The expected answers follow the order of the checks in stepSearch: body and scope members
  // first, then the action, then the reader with its serial and revision. A single mismatch is
  // enough, such as serial 0 against 1 or revision 5 against 0.
  const std::vector<test> tests = {
      {"no key", "/api/search-entry/CUSTOMER", "{}", field},
      {"empty key", "/api/search-entry/CUSTOMER", R"({"key":""})", field},
      {"unknown member", "/api/search-entry/CUSTOMER", R"({"key":"BYNAME","x":1})", field},
      {"undeclared field", "/api/search-entry/CUSTOMER", R"({"key":"BYPHONE"})",
       R"(422 {"error":"undeclared Search GET"})"},
      {"step without serial", p, R"({"action":"next","revision":0})", coordinates},
      {"step with unknown member", p, R"({"action":"next","x":1,)" + at + "}", coordinates},
      {"previous", p, R"({"action":"previous",)" + at + "}", unavailable},
      {"jump", p, R"({"action":"jump","field":"BYNAME",)" + at + "}", unavailable},
      {"save", p, R"({"action":"save",)" + at + "}", unavailable},
      {"older serial", p, R"({"action":"next","revision":0,"serial":0})", changed},
      {"other revision", p, R"({"action":"next","revision":5,"serial":1})", changed},
      {"arrive without revision", p + "/arrive", R"({"serial":1})", coordinates},
      {"arrive at an older serial", p + "/arrive", R"({"serial":0,"revision":0})", changed},
  };
  // All rows run against the same server, so a refused request that still changed the reader would
  // show in the GET after the loop.
  for (const test& t : tests) {
    EXPECT_EQ(post(t.target, t.body), t.want) << t.name;
  }
  EXPECT_EQ(ok(get(p)), reader_);

  webtest::Client bob = bed_->Connect().value();
  bob.user = "bob";
  EXPECT_EQ(webtest::Said(bob.Get(p)), kExpired);
  EXPECT_EQ(webtest::Said(bob.Post(p + "/close")), kExpired);
  // This frame is of the reader's own user, so the registry lookup succeeds and the frame check
  // refuses instead.
  webtest::Client framed = bed_->Connect().value();
  framed.session = peer().AddFrame("ann").value();
  EXPECT_EQ(webtest::Said(framed.Get(p)), kOther);
  EXPECT_EQ(webtest::Said(framed.Post(p + "/close")), kOther);
  // Neither foreign close took effect.
  EXPECT_EQ(ok(get(p)), reader_);
}

TEST_F(SearchReaderTest, ReadersAreLimitedPerUserAndExpireWhenIdle) {
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < draftsPerUser; ++i) ids.push_back(create()["reader"]);
  EXPECT_EQ(post("/api/search-entry/CUSTOMER", R"({"key":"BYNAME"})"),
            R"(429 {"error":"Close old Search windows before opening another."})");
  // The limit counts readers by user, so another user can still open one while this user is at the
  // limit.
  webtest::Client bob = bed_->Connect().value();
  bob.user = "bob";
  EXPECT_TRUE(webtest::Said(bob.Post("/api/search-entry/CUSTOMER", R"({"key":"BYNAME"})"))
                  .starts_with("200 "));

  // Exactly the idle limit is not yet expired; a second more is, before
  // any sweep.
  bed_->engine.clock->Advance(searchIdle);
  // This use also renews the reader's last use, which is why it survives the sweep further down.
  EXPECT_TRUE(get("/api/search-reader/" + ids[0]).starts_with("200 "));
  bed_->engine.clock->Advance(std::chrono::seconds(1));
  EXPECT_EQ(get("/api/search-reader/" + ids[1]), kExpired);
  // The full set of the first user plus bob's one. The lookup refuses an expired reader but does
  // not remove it.
  EXPECT_EQ(peer().SearchReaderCount(), draftsPerUser + 1);
  // The next create sweeps every expired reader, of any user (bob's too):
  // the one used a second ago and the new one are left.
  create();
  // The sweep comes before the count in beginSearch, so a user at the limit can create again once
  // the old readers are idle.
  EXPECT_EQ(peer().SearchReaderCount(), 2);
  EXPECT_TRUE(get("/api/search-reader/" + ids[0]).starts_with("200 "));

  // Drops readers as well: the one created a moment ago is far from idle and is still gone.
  bed_->server->ClearSessions();
  EXPECT_EQ(get(path()), kExpired);
}

TEST_F(SearchReaderTest, QuestionsAreAnsweredAndHelpListsRefused) {
  create("ORDER", "BYITEM");
  ASSERT_TRUE(step({{"action", "next"}, {"text", "ASK"}}).starts_with("200 "));
  ASSERT_TRUE(reader_["entry"].contains("question")) << reader_.dump();
  // True because a question is pending, even though no criterion exists yet.
  EXPECT_EQ(reader_["available"], true);
  EXPECT_FALSE(reader_.contains("criterion"));
  EXPECT_EQ(arrive(),
            R"(409 {"error":"Finish the current Search question before changing fields."})");
  // The id repeats the one the field check gave its question.
  ASSERT_TRUE(step({{"action", "answer"}, {"answer", {{"id", "sure"}, {"button", "yes"}}}})
                  .starts_with("200 "));
  EXPECT_EQ(reader_["entry"]["ready"], true);
  // The criterion is the text entered, not the button pressed.
  EXPECT_EQ(reader_["criterion"], "ASK");

  // A step that opens a Help list keeps the reader as it was.
  ASSERT_TRUE(arrive().starts_with("200 "));
  const json before = reader_;
  // advanceSearch refuses before it stores the new state, so draft, entry and serial all stay as
  // they were.
  EXPECT_EQ(
      step({{"action", "next"}, {"text", "HELP"}}),
      R"(501 {"error":"This Search option is not available. Choose another field or cancel Search."})");
  EXPECT_EQ(ok(get(path())), before);

  // So does a create whose field opens one on arrival, keeping no reader.
  const std::size_t held = peer().SearchReaderCount();
  // Set only now, because it would also have stopped the create at the top of the test.
  fields_->prepare = [](record::Draft&, const entry::Eval&) -> Result<entry::Result> {
    return entry::Result{.Lookup = "LINE"};
  };
  EXPECT_EQ(
      post("/api/search-entry/ORDER", R"({"key":"BYITEM"})"),
      R"(501 {"error":"This Search option is not available. Choose another field or cancel Search."})");
  // The refusal comes before the reader is put into the registry, so the count does not move.
  EXPECT_EQ(peer().SearchReaderCount(), held);
}

TEST_F(SearchReaderTest, NextNeedsAFieldArrivedAt) {
  // The field's condition is false, so it is not arrived at. The create succeeds all the same and
  // reports the field as unavailable.
  fields_->when = [](record::Draft&, const entry::Eval&) -> Result<bool> { return false; };
  create("ORDER", "BYITEM");
  EXPECT_EQ(reader_["available"], false);
  EXPECT_EQ(step({{"action", "next"}, {"text", "X"}}),
            R"(422 {"error":"Choose an available Search field before continuing."})");
  // The refusal comes before the runtime steps, so the serial is not raised.
  EXPECT_EQ(reader_["entry"]["serial"], 1);
}

TEST_F(SearchReaderTest, ADialogOfTheFieldIsSteppedAndItsHelpSelected) {
  const auto text = [](std::string_view s) { return value::Parse(value::Text, s).value(); };
  // Gives the dialog's CUSTNO Help a row to offer.
  ASSERT_TRUE(bed_->engine.Insert("CUSTOMER", {{"CUSTNO", text("C1")}, {"NAME", text("Ann")}}));
  create("ORDER", "BYITEM");
  ASSERT_TRUE(step({{"action", "next"}, {"text", "DIALOG"}}).starts_with("200 "));
  // Reads reader_ anew on each call, since every successful step replaces it.
  const auto dialog = [&] { return reader_["entry"]["question"]["dialog"]; };
  ASSERT_TRUE(dialog().is_object()) << reader_.dump();
  EXPECT_EQ(dialog()["entry"]["active"], "FROM");
  EXPECT_EQ(arrive(),
            R"(409 {"error":"Finish the current Search question before changing fields."})");
  // A dialog action carries the dialog's own revision inside, while step adds the reader's
  // revision and serial outside.
  const auto inner = [&](const std::string& action) {
    return step({{"action", "dialog"},
                 {"dialog", {{"action", action}, {"revision", dialog()["draft"]["revision"]}}}});
  };
  ASSERT_TRUE(inner("next").starts_with("200 "));
  EXPECT_EQ(dialog()["entry"]["active"], "CUSTNO");

  // Taken after the move to CUSTNO, and hides the fixture's scope() from here on. The Help page
  // and the selection both send it, so both refer to the same state.
  const json scope{{"depth", 1},
                   {"serial", reader_["entry"]["serial"]},
                   {"revision", reader_["draft"]["revision"]},
                   {"dialog_revision", dialog()["draft"]["revision"]}};
  std::string query;
  // The values are numbers, so their dump can go into the query without escaping.
  for (const auto& [name, value] : scope.items()) {
    query += (query.empty() ? "?" : "&") + name + "=" + value.dump();
  }
  const json page = ok(get(path() + "/dialog/help" + query));
  ASSERT_FALSE(page["rows"].empty()) << page.dump();
  EXPECT_EQ(page["rows"][0]["id"], json::parse(R"(["C1"])"));
  json pick = scope;
  pick["id"] = page["rows"][0]["id"];
  pick["version"] = page["rows"][0]["version"];
  pick["value"] = "C1";
  // Read before the selection, whose answer replaces reader_.
  const std::int64_t serial = reader_["entry"]["serial"];
  ASSERT_TRUE(keep(post(path() + "/dialog/select", pick.dump())).starts_with("200 "));
  EXPECT_EQ(reader_["entry"]["serial"], serial + 1);
  // The selection fills a field inside the dialog; the Search field itself is still waiting.
  EXPECT_FALSE(reader_.contains("criterion"));

  ASSERT_TRUE(inner("accept").starts_with("200 "));
  EXPECT_EQ(reader_["entry"]["ready"], true);
  // Accepting the dialog resumes the field check, which accepts the field. The criterion is the
  // text typed into it, not the C1 selected in the dialog.
  EXPECT_EQ(reader_["criterion"], "DIALOG");
}

TEST_F(SearchReaderTest, AFieldLeftWithoutAValueGivesANullCriterion) {
  create("ORDER", "BYITEM");
  ASSERT_TRUE(step({{"action", "next"}, {"text", "NONE"}}).starts_with("200 "));
  EXPECT_EQ(reader_["entry"]["ready"], true);
  // Needed before the comparison below: indexing a json object by a missing name yields null, so
  // an absent criterion would pass as a null one.
  ASSERT_TRUE(reader_.contains("criterion")) << reader_.dump();
  EXPECT_EQ(reader_["criterion"], nullptr);
}

TEST_F(SearchReaderTest, ADiscardedFieldGivesNoCriterion) {
  // Prepare asks first; its cancel abandons the field.
  fields_->prepare = [](record::Draft&, const entry::Eval& eval) -> Result<entry::Result> {
    // The first call has no Resume and asks; the answer brings a second call that has one.
    if (!eval.Resume) return entry::Result{.Decision = entry::testing::Question("go")};
    if (eval.Resume->Answer && eval.Resume->Answer->Button == "no") {
      // Cancelling on "no" leaves the entry discarded, and searchWire writes no criterion for a
      // discarded entry even if it is ready.
      return std::unexpected(Error(work::ErrCancelled));
    }
    return entry::Result{.Accept = true};
  };
  create("ORDER", "BYITEM");
  EXPECT_EQ(reader_["available"], true);
  ASSERT_TRUE(reader_["entry"].contains("question")) << reader_.dump();
  ASSERT_TRUE(step({{"action", "answer"}, {"answer", {{"id", "go"}, {"button", "no"}}}})
                  .starts_with("200 "));
  EXPECT_EQ(reader_["entry"]["discarded"], true) << reader_.dump();
  EXPECT_FALSE(reader_.contains("criterion"));
}

}  // namespace
}  // namespace tessaly::web
