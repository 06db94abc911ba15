/*
 * Checks the plain save against a served bed whose database keeps no durable commands. A test
 * opens a record to get a draft id, posts edits to the save route, and looks at both the answer
 * and the draft the server holds afterwards. registered() hands out the server's own held object,
 * so tests also use it to set revisions, entry state and values that the requests would not reach.
 * A saved draft moves to a new id, a refused one must stay under its old id, and one lost to a
 * conflict is dropped.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "tessaly/app/hooks.h"
#include "tessaly/engine/engine.h"
#include "tessaly/store/capabilities.h"
#include "tessaly/web/held.h"
#include "tessaly/web/webtest/webtest.h"

namespace tessaly::web {
namespace {

using nlohmann::json;

// For test values known to parse; value() throws on any other.
value::Value Text(std::string_view s) { return value::Parse(value::Text, s).value(); }

// Hooks that change nothing: the test that uses them needs them registered, not run.
class noSaveHooks : public app::SaveHooks {
 public:
  Result<std::optional<app::Replacement>> BeforeWrite(const Context&, work::Unit&,
                                                      record::Draft&) const override {
    // No replacement, so the draft would be written as it stands.
    return std::nullopt;
  }
  Status AfterWrite(const Context&, work::Unit&, record::Draft&, const record::ID&) const override {
    return {};
  }
};

class SaveTest : public ::testing::Test {
 protected:
  void SetUp() override { build({}); }

  // Serves a bed over a database without durable commands.
  void build(std::vector<engine::Option> engine_options) {
    // A test may call build() again after SetUp(), so the old client goes before the bed it is
    // connected to, and stored_ is cleared because the new database has none of those records.
    client_.reset();
    bed_.reset();
    stored_.clear();
    webtest::BedOptions options;
    options.durable = false;
    options.engine_options = std::move(engine_options);
    bed_ = webtest::Bed::Build(std::move(options)).value();
    ASSERT_TRUE(bed_->Serve());
    client_ = std::make_unique<webtest::Client>(bed_->Connect().value());
  }

  std::string post(const std::string& target, const std::string& body) {
    return webtest::Said(client_->Post(target, body));
  }
  json ok(const std::string& answer) {
    EXPECT_TRUE(answer.starts_with("200 ")) << answer;
    return answer.starts_with("200 ") ? json::parse(answer.substr(4)) : json();
  }
  std::shared_ptr<held> registered(const std::string& id) {
    // Null once the server holds no draft under the id, which the tests use to tell a dropped
    // draft from a kept one.
    return webtest::Peer(*bed_->server).Held(id);
  }

  // Stores customer `no` once and holds a draft of it.
  std::string customer(const std::string& no) {
    // A second insert of the same key would fail, so the record is stored once per bed, while the
    // open below runs on each call.
    if (!stored_.contains(no)) {
      EXPECT_TRUE(bed_->engine.Insert("CUSTOMER", {{"CUSTNO", Text(no)}, {"NAME", Text(no)}}));
      stored_.insert(no);
    }
    return ok(post("/api/open/CUSTOMER", R"({"id":[")" + no + R"("]})"))["draft"];
  }
  // Stores order A1 with one line once and holds a draft of it.
  std::string order() {
    if (!stored_.contains("A1")) {
      // The order comes first, as the line refers to it by its number.
      EXPECT_TRUE(bed_->engine.Insert("ORDER", {{"ORDNO", Text("A1")}}));
      EXPECT_TRUE(bed_->engine.Insert(
          "LINE", {{"ORDNO", Text("A1")}, {"LINENO", value::NewInteger(1)}, {"ITEM", Text("X")}}));
      stored_.insert("A1");
    }
    return ok(post("/api/open/ORDER", R"({"id":["A1"]})"))["draft"];
  }

  const Context ctx_ = Context::Background();
  std::set<std::string> stored_;
  std::unique_ptr<webtest::Bed> bed_;
  std::unique_ptr<webtest::Client> client_;
};

TEST_F(SaveTest, TheBodyIsCheckedBeforeAnythingIsSaved) {
  struct Case {
    bool lines;  // on the order, else on a customer
    std::string body;
    std::string want;  // a prefix of the answer
  } cases[] = {
      {false, "[", R"(400 {"error":"bad edits"})"},
      {false, R"({"values":{"NAME":1}})", R"(400 {"error":"bad edits"})"},
      {false, R"({"revision":1})",
       R"(409 {"error":"The draft changed; use its current revision."})"},
      {false, R"({"lines":{"NOPE":[]}})", R"(400 {"error":"unknown lines NOPE"})"},
      {false, R"({"values":{"NOPE":"x","NAME":"New"}})",
       R"(422 {"error":"Please correct the highlighted fields.","problems":[{"Relation":"","Line":-1,"Field":"NOPE","Message":"is not a field"}]})"},
      {false, R"({"values":{"CREDIT":"1"}})",
       R"(403 {"error":"You do not have the right to do that."})"},
      {true, R"({"lines":{"ORDER_LINES":[{"line":0},{"line":0}]}})",
       R"(400 {"error":"bad line 1"})"},
      {true, R"({"lines":{"ORDER_LINES":[{"line":1}]}})", R"(400 {"error":"bad line 0"})"},
      {true, R"({"lines":{"ORDER_LINES":[{"line":-2}]}})", R"(400 {"error":"bad line 0"})"},
      {true,
       R"({"lines":{"ORDER_LINES":[{"line":0,"values":{"ITEM":"Y"}},{"line":-1,"values":{"NOPE":"1"}}]}})",
       R"(422 {"error":"Please correct the highlighted fields.","problems":[{"Relation":"ORDER_LINES","Line":1,"Field":"NOPE","Message":"is not a field"}]})"},
  };
  for (const Case& c : cases) {
    const std::string id = c.lines ? order() : customer("C1");
    // A copy, taken before the request, to compare the held draft with.
    const record::Draft before = registered(id)->d;
    const std::string got = post("/api/save/" + id, c.body);
    EXPECT_TRUE(got.starts_with(c.want)) << c.body << ": " << got;
    const std::shared_ptr<held> h = registered(id);
    // The save takes the draft out of the register before it applies the edits, so finding it
    // again shows that the failure put it back.
    ASSERT_NE(h, nullptr) << c.body;
    EXPECT_EQ(h->d.ToJSON().value(), before.ToJSON().value()) << c.body;
  }
}

TEST_F(SaveTest, ADeeplyNestedBodyIsRefusedAndTheServerKeepsServing) {
  // nested(2) gives "[[]]", so the number of levels is the depth.
  const auto nested = [](int levels) {
    return std::string(levels, '[') + std::string(levels, ']');
  };
  const std::string too_deep =
      R"(400 {"error":"The request is nested more than 1000 levels deep."})";
  // The bodies of 60,000 levels are about 120,000 bytes, well under the size limit of a save, so
  // it is the depth that refuses them. With 999 arrays inside two objects the depth is 1001, one
  // too many.
  const struct {
    std::string body, want;
  } cases[] = {
      {nested(60000), too_deep},
      {R"({"values":{"NAME":)" + nested(60000) + "}}", too_deep},
      {R"({"values":{"NAME":)" + nested(999) + "}}", too_deep},
      // Two objects and 998 arrays reach the limit: read, then refused as
      // a value of the wrong type.
      {R"({"values":{"NAME":)" + nested(998) + "}}", R"(400 {"error":"bad edits"})"},
  };
  // One draft serves all the cases, because the body is read before the draft is taken.
  const std::string c1 = customer("C1");
  for (const auto& c : cases) {
    EXPECT_EQ(post("/api/save/" + c1, c.body), c.want) << c.body.substr(0, 24);
  }
  // Shows that the server still answers and that the draft is still good after the refusals.
  const json saved = ok(post("/api/save/" + c1, R"({"values":{"NAME":"Kept"}})"));
  EXPECT_EQ(saved["values"]["NAME"], "Kept");
}

TEST_F(SaveTest, ASaveHoldsTheReloadedRecordUnderANewId) {
  const std::string c1 = customer("C1");
  // Set directly on the held draft, so that a body without a revision no longer fits it.
  registered(c1)->d.Revision = 1;
  EXPECT_EQ(post("/api/save/" + c1, "{}"),
            R"(409 {"error":"The draft changed; use its current revision."})");
  // Null stands for empty text, so the name is cleared rather than left as it was.
  const json saved = ok(post("/api/save/" + c1, R"({"revision":1,"values":{"NAME":null}})"));
  EXPECT_NE(saved["draft"], c1);
  EXPECT_EQ(saved["values"]["NAME"], "");
  // The stored record was at version 1, and the save made it 2; the answer shows the reloaded
  // record, not the draft sent.
  EXPECT_EQ(saved["version"], 2);
  EXPECT_EQ(post("/api/save/" + c1, "{}"),
            R"(410 {"error":"This edit session expired. Reopen the record."})");

  const std::string a1 = order();
  // The first edit names no line and so means row 0. The second adds a line and removes it at
  // once, which is skipped before its values are read, so the unknown field raises no problem.
  const json lines = ok(post("/api/save/" + a1, R"({"lines":{"ORDER_LINES":[
      {"values":{"ITEM":"Y"}},{"line":-1,"remove":true,"values":{"NOPE":"1"}}]}})"));
  ASSERT_EQ(lines["lines"]["ORDER_LINES"].size(), 1u);
  EXPECT_EQ(lines["lines"]["ORDER_LINES"][0]["values"]["ITEM"], "Y");
}

TEST_F(SaveTest, OrderedEntrySavesOnlyWhatItAccepted) {
  const std::string c1 = customer("C1");
  const std::shared_ptr<held> h = registered(c1);
  // An entry state makes this a draft of ordered entry, whose edits must come through the entry
  // and not with the save.
  h->entry = entry::State();
  EXPECT_EQ(post("/api/save/" + c1, "{}"),
            R"(409 {"error":"Finish entry and accept Save first."})");
  h->entry->Ready = true;
  h->serial = 4;
  // A relation with an empty list still counts as an edit, so the request is refused.
  EXPECT_EQ(post("/api/save/" + c1, R"({"lines":{"ORDER_LINES":[]}})"),
            R"(409 {"error":"Ordered entry must accept edits before Save."})");
  // This refusal puts the draft back untouched, so the accepted Save still stands and the serial
  // stays at 4.
  EXPECT_TRUE(h->entry->Ready);
  EXPECT_EQ(h->serial, 4);

  // The entered draft fails the save: the entry must accept Save again.
  (*h->d.Values)["NAME"] = Text(std::string(40, 'n'));
  h->entry->Done = true;
  // An empty values object counts as no edits, so the save goes ahead and the engine refuses the
  // long name.
  EXPECT_TRUE(post("/api/save/" + c1, R"({"values":{}})").starts_with("422 "));
  // The same object is back under the same id, so h can be used for the checks below.
  ASSERT_EQ(registered(c1), h);
  EXPECT_FALSE(h->entry->Ready);
  EXPECT_FALSE(h->entry->Done);
  // From 4 to 5: a failed save counts as a step, as what the browser shows has to change.
  EXPECT_EQ(h->serial, 5);

  // Stands for the user accepting Save again, without which the next request would be refused.
  h->entry->Ready = true;
  (*h->d.Values)["NAME"] = Text("Entered");
  const json saved = ok(post("/api/save/" + c1, R"({"values":{}})"));
  EXPECT_EQ(saved["values"]["NAME"], "Entered");
}

TEST_F(SaveTest, AConflictDropsTheDraftAndFreesItsLock) {
  const std::string c1 = customer("C1");
  // A copy, since the held draft is gone by the time the record is needed again at the end.
  const record::Record opened = *registered(c1)->d.Base;
  // The draft's id is the owner of the lock, the same owner that the save uses.
  ASSERT_TRUE(bed_->engine.engine->LockEdit(ctx_, c1, &opened));
  {
    // Another user changes the record while the draft's lock lets them.
    const Context owner = store::WithEditOwner(ctx_, c1);
    auto tx =
        bed_->engine.db->Begin(owner, store::TxMode::Write, {"bob", bed_->engine.clock->Now()})
            .value();
    ASSERT_TRUE(tx->Update(owner, "CUSTOMER", {Text("C1")}, 1, {{"NAME", Text("Bob's")}}));
    ASSERT_TRUE(tx->Commit());
  }
  // The draft was opened at the version before Bob's change, so the save meets a conflict.
  EXPECT_TRUE(post("/api/save/" + c1, R"({"values":{"NAME":"Mine"}})")
                  .starts_with(R"(409 {"error":"bob changed this record at )"));
  // After a conflict the draft is not put back, as its base is out of date; the record has to be
  // opened again.
  EXPECT_EQ(registered(c1), nullptr);
  record::Record changed = opened;
  changed.Version = 2;
  // Another owner can take the lock, so the failed save has released it. The copy carries version
  // 2, which Bob's update gave the record.
  EXPECT_TRUE(bed_->engine.engine->LockEdit(ctx_, "other", &changed));
}

TEST_F(SaveTest, TheEngineRefusesEntitiesWithSaveHooks) {
  auto hooks = std::make_shared<noSaveHooks>();
  // Replaces the bed of SetUp() with one that has hooks for CUSTOMER and for no other entity.
  build(
      {engine::WithSaveHooks([hooks](std::string_view entity) -> std::shared_ptr<const app::Hook> {
        return entity == "CUSTOMER" ? hooks : nullptr;
      })});
  const std::string c1 = customer("C1");
  // The engine refuses it as input that needs the durable save.
  EXPECT_EQ(post("/api/save/" + c1, "{}"),
            R"(422 {"error":"registered SaveHooks require SaveSession with durable operation identity"})");
  // This failure is not a conflict, so the draft is held again under its id.
  EXPECT_NE(registered(c1), nullptr);
}

}  // namespace
}  // namespace tessaly::web
