/*
 * Exercises the record routes by posting JSON to them and comparing the answers, each a string
 * made of the status, a space and the body. A test first inserts rows through the engine, then
 * opens or starts a record to get a draft id, which later requests carry in the path or as an
 * origin. The server keeps the state behind that id, and tests reach it through peer() to check it
 * or to put a draft into a state directly. Field edits also depend on order, since an accepted one
 * moves the draft to its next revision. The last test skips the routes and calls the peer's
 * methods itself.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "tessaly/app/contract.h"
#include "tessaly/engine/enginetest/draft_hooks.h"
#include "tessaly/engine/enginetest/entry_hooks.h"
#include "tessaly/web/held.h"
#include "tessaly/web/webtest/webtest.h"

namespace tessaly::web {
namespace {

using nlohmann::json;
using webtest::Bed;

// Unwraps the parse without checking it, so pass only literals that are valid text values.
value::Value Text(std::string_view s) { return value::Parse(value::Text, s).value(); }

// Hands every choice back unchanged. What matters to the field test is that an entity has such a
// hook at all, because that alone turns plain field edits away.
class saveChoice : public app::SaveDecision {
 public:
  Result<app::Choice> SaveChoice(const Context&, const app::Session&, record::Draft&,
                                 app::Choice choice) const override {
    return choice;
  }
};

class RecordsTest : public webtest::ServedTest {
 protected:
  // The answer's JSON; fails the test unless the status is 200.
  json ok(const std::string& answer) {
    // EXPECT rather than ASSERT, because gtest's fatal assertions need a function returning void.
    // After a failure the caller gets a null JSON value, so reading a draft id from it as a string
    // throws and ends the test there.
    EXPECT_TRUE(answer.starts_with("200 ")) << answer;
    return answer.starts_with("200 ") ? json::parse(answer.substr(4)) : json();
  }

  // Leaves CITY out of the row when none is given. A failed ASSERT here returns from this helper
  // only, and the calling test goes on.
  void customer(std::string no, std::string city = "") {
    record::ValueMap values{{"CUSTNO", Text(no)}, {"NAME", Text("Name " + no)}};
    if (!city.empty()) values["CITY"] = Text(city);
    ASSERT_TRUE(bed_->engine.Insert("CUSTOMER", values));
  }

  // The id is spliced in as raw JSON, so it must be the whole key array: ["C1"] becomes
  // {"id":["C1"]}.
  std::string open(const std::string& entity, const std::string& id) {
    return ok(post("/api/open/" + entity, R"({"id":)" + id + "}"))["draft"];
  }
};

// The key must have the right count and types of parts, otherwise the answer is 400. A null part
// passes that check and ends as 404, since no record is found under it.
TEST_F(RecordsTest, OpenParsesTheIdentityByTheKeyFields) {
  customer("C1");
  struct Case {
    std::string entity;
    std::string body;
    std::string want;  // a prefix of the answer
  } cases[] = {
      {"CUSTOMER", R"({"id":["C1"]})", R"(200 {"draft":")"},
      {"CUSTOMER", R"({"id":["C1"],"other":1})", R"(200 {"draft":")"},
      {"CUSTOMER", R"({"id":[]})", R"(400 {"error":"bad record id"})"},
      {"CUSTOMER", R"({"id":["C1","C2"]})", R"(400 {"error":"bad record id"})"},
      {"CUSTOMER", R"({"id":[1]})", R"(400 {"error":"bad record id"})"},
      {"CUSTOMER", R"(not json)", R"(400 {"error":"bad record id"})"},
      {"CUSTOMER", R"({"id":[null]})", R"(404 )"},
      {"LINE", R"({"id":["A1","x"]})", R"(400 {"error":"bad record id"})"},
      {"SECRET", R"({"id":["C1"]})", R"(404 {"error":"unknown entity SECRET"})"},
      {"NOSUCH", R"({"id":["C1"]})", R"(404 {"error":"unknown entity NOSUCH"})"},
  };
  // Only a prefix is compared, because the draft id in a successful answer isn't known beforehand.
  for (const Case& c : cases) {
    const std::string got = post("/api/open/" + c.entity, c.body);
    EXPECT_TRUE(got.starts_with(c.want)) << c.body << ": " << got;
  }
  const json opened = ok(post("/api/open/CUSTOMER", R"({"id":["C1"]})"));
  EXPECT_EQ(opened["id"], json::array({"C1"}));
  EXPECT_EQ(opened["values"]["NAME"], "Name C1");
  EXPECT_FALSE(opened.contains("order"));
}

TEST_F(RecordsTest, NewStartsARecordAndKeepsItsOrigin) {
  customer("C1");
  // An ORDER draft, used below as an origin that a new CUSTOMER must refuse.
  const std::string order = ok(post("/api/new/ORDER", ""))["draft"];
  const std::string c1 = open("CUSTOMER", R"(["C1"])");
  struct Case {
    std::string body;
    std::string want;
  } cases[] = {
      {R"({"form":"nosuch"})", R"(422 {"error":"unknown form"})"},
      {R"({"form":"main","extra":1})", R"(400 {"error":"bad new-record request"})"},
      {R"([)", R"(400 {"error":"bad new-record request"})"},
      {R"({"origin":")" + order + R"("})", R"(400 {"error":"wrong source file"})"},
      {R"({"origin":"0123"})", R"(410 {"error":"This edit session expired. Reopen the record."})"},
  };
  for (const Case& c : cases) EXPECT_EQ(post("/api/new/CUSTOMER", c.body), c.want) << c.body;

  // An empty body is a valid request. Nothing is stored yet, so the id is null and the version 0.
  const json fresh = ok(post("/api/new/CUSTOMER", ""));
  EXPECT_EQ(fresh["id"], nullptr);
  EXPECT_EQ(fresh["version"], 0);

  ASSERT_TRUE(bed_->engine.Insert("ORDER", {{"ORDNO", Text("A1")}}));
  const std::string a1 = open("ORDER", R"(["A1"])");
  const virtualPointer pointer{
      "BYITEM", "ORDER_LINES", store::DeletedScope::ActiveOnly, {Text("A1"), value::NewInteger(1)}};
  // Set straight on the held draft, so that the source has a virtual order for the copy to take
  // over.
  peer().Held(a1)->order = pointer;
  const json copy = ok(post("/api/new/ORDER", R"({"form":"main","origin":")" + a1 + R"("})"));
  const std::shared_ptr<held> h = peer().Held(copy["draft"].get<std::string>());
  // Fatal, since the lines below dereference the pointer.
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(h->duplicateSource);
  EXPECT_EQ(h->duplicateSource->ID, record::ID{Text("A1")});
  ASSERT_TRUE(h->returnOrder);
  // The source's order goes to returnOrder, the place to go back to, while the copy's own order
  // stays empty.
  EXPECT_EQ(h->returnOrder->SourceID, pointer.SourceID);
  EXPECT_EQ(h->session.Form, "main");
  EXPECT_FALSE(h->order);

  // An entry state marks the source as being edited, and that blocks starting a new record from
  // it.
  peer().Held(c1)->entry = entry::State();
  EXPECT_EQ(post("/api/new/CUSTOMER", R"({"origin":")" + c1 + R"("})"),
            R"(409 {"error":"Save or cancel the current edit first."})");
}

TEST_F(RecordsTest, CloseAnswersClosedAlsoTheSecondTime) {
  customer("C1");
  const std::string id = open("CUSTOMER", R"(["C1"])");
  EXPECT_EQ(post("/api/close/" + id, ""), R"(200 {"closed":true})");
  EXPECT_EQ(post("/api/close/" + id, ""), R"(200 {"closed":true})");
  // The first close dropped the held draft, so the second one succeeds with nothing left to close.
  EXPECT_EQ(peer().Held(id), nullptr);
}

TEST_F(RecordsTest, FieldSetsOneFieldOutsideOrderedEntry) {
  customer("C1");
  ASSERT_TRUE(bed_->engine.Insert("ORDER", {{"ORDNO", Text("A1")}}));
  const std::string order = ok(post("/api/new/ORDER", ""))["draft"];
  const std::string stored = open("CUSTOMER", R"(["C1"])");
  const std::string missing = R"(400 {"error":"field, text and revision are required"})";
  const std::string stale = R"(409 {"error":"The draft changed; use its current revision."})";
  // The cases run in sequence on shared drafts. The refused ones leave the order at revision 0,
  // the accepted CUSTNO edit moves it to 1, and the same body sent again is then stale. The stored
  // customer counts its own revisions, so its edit starts from 0. CUSTNAME in the accepted answer
  // comes from the customer inserted above.
  struct Case {
    std::string draft;
    std::string body;
    std::string want;
  } cases[] = {
      {order, R"({"text":"C1","revision":0})", missing},
      {order, R"({"field":"","text":"C1","revision":0})", missing},
      {order, R"({"field":"CUSTNO","revision":0})", missing},
      {order, R"({"field":"CUSTNO","text":null,"revision":0})", missing},
      {order, R"({"field":"CUSTNO","text":"C1"})", missing},
      {order, R"({"field":"CUSTNO","text":"C1","revision":4})", stale},
      {"0123", R"({"field":"CUSTNO","text":"C1","revision":0})",
       R"(410 {"error":"This edit session expired. Reopen the record."})"},
      {order, R"({"field":"CUSTNO","text":"C1","revision":0})",
       R"(200 {"accepted":true,"field":"CUSTNO","value":"C1",)"
       R"("virtual":{"AGE":"0","CUSTCITY":null,"CUSTNAME":"Name C1","HEADING":" Name C1"},)"
       R"("revision":1})"},
      {order, R"({"field":"CUSTNO","text":"C1","revision":0})", stale},
      {stored, R"({"field":"NAME","text":"Renamed","revision":0})",
       R"(200 {"accepted":true,"field":"NAME","value":"Renamed","virtual":{},"revision":1})"},
  };
  for (const Case& c : cases) EXPECT_EQ(post("/api/field/" + c.draft, c.body), c.want) << c.body;

  // Sent with the current revision 1, so the refusal is about the value: February 2024 has 29
  // days.
  const std::string problem =
      post("/api/field/" + order, R"({"field":"ORDDATE","text":"2024-02-30","revision":1})");
  EXPECT_TRUE(problem.starts_with("422 ")) << problem;
  EXPECT_NE(problem.find(R"("Field":"ORDDATE")"), std::string::npos) << problem;

  peer().Held(stored)->entry = entry::State();
  EXPECT_EQ(post("/api/field/" + stored, R"({"field":"NAME","text":"X","revision":1})"),
            R"(409 {"error":"Use ordered entry while this form is being edited."})");
  // Installed only now, because the accepted ORDER edit above needs the entity without a save
  // decision. The lambda is called on the spot, and its result is what gets passed.
  bed_->SetBehavior("ORDER", [] {
    auto hooks = std::make_shared<app::EntityOverrides>();
    hooks->SaveDecision = std::make_shared<saveChoice>();
    return hooks;
  }());
  EXPECT_EQ(post("/api/field/" + order, R"({"field":"NOTE","text":"X","revision":1})"),
            R"(409 {"error":"Use ordered entry for this form."})");
}

// Sends one body to a stored and to a new record of the same entity, so that only the guard's
// answer can differ.
TEST_F(RecordsTest, FieldOnAStoredRecordAsksItsEditGuard) {
  // The engine asks the guard of a stored record itself; a new record's
  // was asked when it was made.
  auto guard = std::make_shared<engine::enginetest::EditGuardFake>(
      [](auth::Action, const record::Record* r) -> Result<app::Verdict> {
        // No record means Continue, which lets the new record be made. Any record given is refused
        // with the message expected below.
        if (r == nullptr) return app::Verdict{.Outcome = app::Outcome::Continue};
        return app::Verdict{.Outcome = app::Outcome::Cancel, .Message = "Closed for the audit."};
      });
  // The guard is an engine option and has to be there when the bed is built, so this test makes
  // its own instead of using bed_.
  std::unique_ptr<Bed> bed = Bed::Build({.engine_options = {engine::WithEditGuards(
                                             engine::enginetest::HookFor("CUSTOMER", guard))}})
                                 .value();
  ASSERT_TRUE(bed->Serve());
  webtest::Client client = bed->Connect().value();
  record::ValueMap c1{{"CUSTNO", Text("C1")}, {"NAME", Text("Name C1")}};
  ASSERT_TRUE(bed->engine.Insert("CUSTOMER", c1));
  const std::string stored =
      ok(webtest::Said(client.Post("/api/open/CUSTOMER", R"({"id":["C1"]})")))["draft"];
  const std::string fresh = ok(webtest::Said(client.Post("/api/new/CUSTOMER", "")))["draft"];
  const std::string body = R"({"field":"NAME","text":"Renamed","revision":0})";
  EXPECT_EQ(webtest::Said(client.Post("/api/field/" + stored, body)),
            R"(403 {"error":"Closed for the audit.","guard_refused":true})");
  EXPECT_TRUE(webtest::Said(client.Post("/api/field/" + fresh, body)).starts_with("200 "));
}

TEST_F(RecordsTest, SuggestListsAtMostTwentyValues) {
  // Two digits with a leading zero make text order match number order, CITY00 to CITY24. That is
  // five values more than the limit.
  for (int i = 0; i < 25; ++i) customer(fmt::format("C{:02}", i), fmt::format("CITY{:02}", i));
  const json all = ok(get("/api/suggest/CUSTOMER/CITY"));
  ASSERT_EQ(all["values"].size(), 20u);
  EXPECT_EQ(all["values"][0], "CITY00");
  // These five lie beyond the first twenty, so the answer shows that the prefix is applied before
  // the limit.
  EXPECT_EQ(get("/api/suggest/CUSTOMER/CITY?prefix=CITY2"),
            R"(200 {"values":["CITY20","CITY21","CITY22","CITY23","CITY24"]})");
  EXPECT_EQ(get("/api/suggest/CUSTOMER/CITY?prefix=X"), R"(200 {"values":[]})");
  // CUSTOMER has a NAME field, yet the route offers no suggestions for it.
  EXPECT_EQ(get("/api/suggest/CUSTOMER/NAME"), R"(404 {"error":"Not found."})");
  EXPECT_EQ(get("/api/suggest/SECRET/NAME"), R"(404 {"error":"unknown entity SECRET"})");
}

TEST_F(RecordsTest, ACancelledNewRecordGoesBackToItsSourceInItsVirtualOrder) {
  const auth::Principal ann = webtest::Principal("ann");
  const Context ctx = engine::enginetest::DatedContext(ann);
  ASSERT_TRUE(bed_->engine.Insert("ORDER", {{"ORDNO", Text("A1")}}));
  for (std::int64_t no : {1, 2}) {
    ASSERT_TRUE(bed_->engine.Insert(
        "LINE",
        {{"ORDNO", Text("A1")}, {"LINENO", value::NewInteger(no)}, {"ITEM", Text("BOLT")}}));
  }
  const record::Draft a1 = bed_->engine.engine->Load(ctx, ann, "ORDER", {Text("A1")}).value();
  const auto line = [](std::int64_t no) { return record::ID{Text("A1"), value::NewInteger(no)}; };
  const auto pointer = [](record::ID source) {
    return virtualPointer{"BYITEM", "ORDER_LINES", store::DeletedScope::ActiveOnly,
                          std::move(source)};
  };

  // The pointer's own row is gone: the first of the draft's rows renews it.
  const virtualPointer gone = pointer(line(9));
  const auto back = peer().rebindVirtual(ctx, ann, a1, &gone);
  ASSERT_TRUE(back) << back.error().message();
  ASSERT_TRUE(back->order);
  EXPECT_EQ(back->order->SourceID, line(1));
  EXPECT_EQ(back->order->Key, "BYITEM");
  const virtualPointer second = pointer(line(2));
  EXPECT_EQ(peer().rebindVirtual(ctx, ann, a1, &second)->order->SourceID, line(2));
  EXPECT_FALSE(peer().rebindVirtual(ctx, ann, a1, nullptr)->order);

  // Built by hand and never registered with the server; cancelNewReturn gets all it needs from the
  // argument.
  held fresh;
  fresh.d.Entity = "ORDER";
  // Without a duplicateSource there is nothing to go back to, which is a success with no draft.
  EXPECT_FALSE(peer().cancelNewReturn(ctx, ann, fresh)->draft);
  fresh.duplicateSource = a1.Base;
  fresh.returnOrder = gone;
  const auto shown = peer().cancelNewReturn(ctx, ann, fresh);
  ASSERT_TRUE(shown && shown->draft && shown->order);
  EXPECT_EQ(shown->draft->Base->ID, record::ID{Text("A1")});
  EXPECT_EQ(shown->order->SourceID, line(1));

  // A source that no longer exists, or may no longer be viewed: no record.
  fresh.duplicateSource->ID = record::ID{Text("A9")};
  const auto missing = peer().cancelNewReturn(ctx, ann, fresh);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->draft);
  // Puts the existing source back, so that the denied view is the only reason left for getting no
  // record.
  fresh.duplicateSource = a1.Base;
  bed_->engine.authorizer->Deny("ann", "view", "ORDER", "");
  const auto denied = peer().cancelNewReturn(ctx, ann, fresh);
  // A denied view must come back as a success without a draft, not as an error, so cancelling
  // still works.
  ASSERT_TRUE(denied) << denied.error().message();
  EXPECT_FALSE(denied->draft);
}

}  // namespace
}  // namespace tessaly::web
