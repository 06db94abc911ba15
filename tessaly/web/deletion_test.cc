/*
 * Runs the guard, delete and restore routes against a served bed and checks both the answer and
 * what becomes of the held draft. A fake edit guard asks a yes/no question for as long as a shared
 * flag is set, so a test can switch between the prompt and the direct path without a new bed. Most
 * tests hold a stored customer, send requests under its draft id and look into the server's held
 * state through a peer. The last test builds its own bed to see which session a confirmed delete
 * runs under.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "tessaly/app/hooks.h"
#include "tessaly/engine/engine.h"
#include "tessaly/engine/enginetest/entry_hooks.h"
#include "tessaly/web/held.h"
#include "tessaly/web/webtest/webtest.h"

namespace tessaly::web {
namespace {

using nlohmann::json;

value::Value Text(std::string_view s) { return value::Parse(value::Text, s).value(); }

// Asks "Delete it?" with the buttons yes and no (the cancel) before a
// delete or restore while `ask` holds, and lets every other action go on.
std::shared_ptr<engine::enginetest::EditGuardFake> AskingGuard(
    std::shared_ptr<std::atomic<bool>> ask) {
  // The lambda shares ownership of the flag and reads it at each call, so a change made after the
  // bed is built takes effect on the next request.
  return std::make_shared<engine::enginetest::EditGuardFake>(
      [ask](auth::Action action, const record::Record*) -> Result<app::Verdict> {
        if (!*ask || (action != auth::ActionDelete && action != auth::ActionRestore)) {
          return app::Verdict{.Outcome = app::Outcome::Continue};
        }
        // The route compares the pressed button with Cancel: "no" ends the prompt with nothing
        // done, and other buttons go on to the question's Confirm.
        work::Decision d{.ID = "confirm", .Title = "Delete", .Question = "Delete it?"};
        d.Severity = work::Severity::Warning;
        d.Buttons = {{"yes", "Yes"}, {"no", "No"}};
        d.Default = "no";
        d.Cancel = "no";
        d.Facts = "facts";
        return app::Verdict{.Outcome = app::Outcome::Ask, .Decision = std::move(d)};
      });
}

// Notes the business date its delete runs under.
class datedPolicy : public app::DeletePolicy {
 public:
  // The method is const in the base class, so what it records has to be mutable. The mutex lets
  // the test read the value while the server may be calling the policy.
  Status OnDelete(const Context&, work::Unit& unit, const record::Record&) const override {
    const std::lock_guard lock(mu_);
    // The word "null" keeps a run without a date apart from no run at all, which leaves the string
    // empty.
    seen_ = unit.BusinessDate().IsNull() ? "null" : unit.BusinessDate().String();
    return {};
  }

  std::string Seen() const {
    const std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  mutable std::mutex mu_;
  mutable std::string seen_{};  // guarded by mu_
};

class DeletionTest : public ::testing::Test {
 protected:
  void SetUp() override { build(webtest::BedOptions{}); }

  // Serves a bed whose CUSTOMER has the asking guard, built from `options`.
  void build(webtest::BedOptions options) {
    // The guard has to be added before the options are moved into Build. Entities other than
    // CUSTOMER get no hook and so are not asked about.
    options.engine_options.push_back(engine::WithEditGuards(
        [g = AskingGuard(ask_)](std::string_view entity) -> std::shared_ptr<const app::Hook> {
          return entity == "CUSTOMER" ? g : nullptr;
        }));
    bed_ = webtest::Bed::Build(std::move(options)).value();
    // A failed assertion returns from build only, with client_ still null. As this happens within
    // SetUp, GoogleTest then skips the test body.
    ASSERT_TRUE(bed_->Serve());
    client_ = std::make_unique<webtest::Client>(bed_->Connect().value());
  }

  std::string get(const std::string& target) { return webtest::Said(client_->Get(target)); }
  std::string post(const std::string& target, const std::string& body) {
    return webtest::Said(client_->Post(target, body));
  }
  // A POST without any body.
  std::string bare(const std::string& target) {
    // readDeletion takes a content length of 0 as a request with all members empty, and this is
    // how the tests reach that branch.
    http::ClientRequest request{.method = "POST", .target = target};
    request.headers.Set("Content-Type", "application/json");
    return webtest::Said(client_->Do(std::move(request)));
  }
  // An answer other than 200 gives a null json. Reading a string member from it throws, so the
  // test ends there and does not go on with an empty id.
  json ok(const std::string& answer) {
    EXPECT_TRUE(answer.starts_with("200 ")) << answer;
    return answer.starts_with("200 ") ? json::parse(answer.substr(4)) : json();
  }

  // Stores customer `no` and holds it; gives the held draft's id.
  std::string held(const std::string& no) {
    // held("C1") stores the customer with C1 as both number and name, then opens it with the body
    // {"id":["C1"]}.
    EXPECT_TRUE(bed_->engine.Insert("CUSTOMER", {{"CUSTNO", Text(no)}, {"NAME", Text(no)}}));
    return ok(post("/api/open/CUSTOMER", R"({"id":[")" + no + R"("]})"))["draft"];
  }

  // Another user changes customer `no` behind the held draft's back.
  void touch(const std::string& no) {
    // The change goes straight to the store under the user bob and past the server, so the held
    // draft keeps its old base. The conflict answer later names bob.
    store::DB& db = *bed_->engine.db;
    auto tx = db.Begin(ctx_, store::TxMode::Write, {"bob", bed_->engine.clock->Now()}).value();
    ASSERT_TRUE(tx->Update(ctx_, "CUSTOMER", {Text(no)}, 1, {{"NAME", Text("Changed")}}));
    ASSERT_TRUE(tx->Commit());
  }

  // The guard asks unless a test clears the flag.
  std::shared_ptr<std::atomic<bool>> ask_ = std::make_shared<std::atomic<bool>>(true);
  const Context ctx_ = Context::Background();
  // Members are destroyed in reverse order, so the client goes before the bed it is connected to;
  // keep the two in this order.
  std::unique_ptr<webtest::Bed> bed_;
  std::unique_ptr<webtest::Client> client_;
};

TEST_F(DeletionTest, TheGuardRouteAsksRightsOnAnIdleStoredRecord) {
  const std::string c1 = held("C1");
  const std::string fresh = ok(post("/api/new/CUSTOMER", ""))["draft"];
  bed_->engine.authorizer->Deny("ann", "restore", "CUSTOMER", "");
  // With action given twice, the first value counts: delete followed by view passes, although view
  // alone is a 400. The fresh draft has no stored base and gets the same 409 as one in entry.
  struct Case {
    std::string target;
    std::string want;
  } cases[] = {
      {"/api/guard/" + c1 + "?action=edit", R"(200 {"allowed":true})"},
      {"/api/guard/" + c1 + "?action=delete&action=view", R"(200 {"allowed":true})"},
      {"/api/guard/" + c1 + "?action=view",
       R"(400 {"error":"action must be edit, delete or restore"})"},
      {"/api/guard/" + c1 + "?action=restore",
       R"(403 {"error":"You do not have the right to do that."})"},
      {"/api/guard/" + fresh + "?action=edit", R"(409 {"error":"Finish the current edit first."})"},
  };
  for (const Case& c : cases) EXPECT_EQ(get(c.target), c.want) << c.target;
  // Entry is set directly on the held state, which saves going through the entry routes.
  webtest::Peer(*bed_->server).Held(c1)->entry = entry::State();
  EXPECT_EQ(get("/api/guard/" + c1 + "?action=edit"),
            R"(409 {"error":"Finish the current edit first."})");
}

TEST_F(DeletionTest, AnUnaskingGuardDeletesAndRestoresUnderNewIds) {
  *ask_ = false;
  const std::string c1 = held("C1");
  // Allowing a prompt does not force one: the guard lets the action go on, so this request deletes
  // at once and answers with a new draft.
  const json deleted = ok(post("/api/delete/" + c1, R"({"prompt":true})"));
  EXPECT_NE(deleted["draft"], c1);
  EXPECT_TRUE(deleted.contains("deleted_at"));
  // The delete used up the old id, so a repeat finds no draft and cannot act a second time.
  EXPECT_EQ(post("/api/delete/" + c1, "{}"),
            R"(410 {"error":"This edit session expired. Reopen the record."})");
  // The restore goes to the id that the delete answered with, as the first id is gone.
  const json restored = ok(bare("/api/restore/" + deleted["draft"].get<std::string>()));
  EXPECT_NE(restored["draft"], deleted["draft"]);
  EXPECT_FALSE(restored.contains("deleted_at"));
}

TEST_F(DeletionTest, APromptIsAnsweredOnceWithItsTokenAndDirection) {
  const std::string c1 = held("C1");
  // Capitals here and small letters elsewhere show that the case of the member names does not
  // matter.
  const json prompt = ok(post("/api/delete/" + c1, R"({"PROMPT":true})"));
  const std::string token = prompt["token"];
  // 17 random bytes are 136 bits, or 28 characters at five bits each. Cutting them to 26 leaves
  // only full five-bit characters.
  EXPECT_EQ(token.size(), 26u);
  EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"), std::string::npos);
  // The decision sets no issues, which the route writes as null and not as an empty object.
  EXPECT_EQ(prompt["question"],
            json::parse(R"({"id":"confirm","title":"Delete","question":"Delete it?","severity":2,
              "buttons":[{"id":"yes","label":"Yes"},{"id":"no","label":"No"}],
              "default":"no","cancel":"no","facts":"facts","issues":null})"));

  const std::string answer = R"({"token":")" + token + R"(","button":)";
  EXPECT_EQ(post("/api/delete/" + c1, answer + R"("no"})"), R"(200 {"cancelled":true})");
  // The cancel left the draft held but spent the prompt, so the same token with the other button
  // now finds nothing to confirm.
  EXPECT_EQ(post("/api/delete/" + c1, answer + R"("yes"})"),
            R"(422 {"error":"engine: invalid input"})");

  // A restore cannot answer a delete's prompt, and spends it.
  std::string again = ok(post("/api/delete/" + c1, R"({"prompt":true})"))["token"];
  // The prompt is taken off the draft before its direction is compared. The refused restore
  // therefore spends it, and the delete after it fails even with the right token and direction.
  EXPECT_EQ(post("/api/restore/" + c1, R"({"token":")" + again + R"(","button":"yes"})"),
            R"(422 {"error":"engine: invalid input"})");
  EXPECT_EQ(post("/api/delete/" + c1, R"({"token":")" + again + R"(","button":"yes"})"),
            R"(422 {"error":"engine: invalid input"})");

  // The last row must stay last, because its delete ends the draft that the earlier rows reuse.
  // "maybe" has a valid token and is not the cancel button, so it is Confirm that refuses it.
  struct Case {
    std::string name;
    std::string body;  // after the token
    std::string want;  // a prefix of the answer
  } cases[] = {
      {"with prompt", R"(","button":"yes","prompt":true})", R"(422 {"error":"engine: invalid)"},
      {"an unknown button", R"(","button":"maybe"})", R"(403 {"error":"You do not)"},
      {"the other button", R"(","Button":"yes"})", R"(200 {"draft":")"},
  };
  for (const Case& c : cases) {
    // Each answer uses up its prompt, right or wrong, so each row needs a new token.
    again = ok(post("/api/delete/" + c1, R"({"prompt":true})"))["token"];
    const std::string got = post("/api/delete/" + c1, R"({"token":")" + again + c.body);
    EXPECT_TRUE(got.starts_with(c.want)) << c.name << ": " << got;
  }
  EXPECT_EQ(webtest::Peer(*bed_->server).Held(c1), nullptr);
}

TEST_F(DeletionTest, RefusalsKeepOrDropTheDraftAsTheyShould) {
  const std::string c1 = held("C1");
  const std::string fresh = ok(post("/api/new/CUSTOMER", ""))["draft"];
  const std::string unreadable =
      R"(400 {"error":"Send no body, or an object with Prompt, Token and Button."})";
  // Several rows share c1, which works only because these refusals keep the draft. A bad body is
  // refused before the draft is taken; the later errors put it back. The 5000 letters go over the
  // cap of 4096 bytes and give 413, not the usual 400.
  struct Case {
    std::string name;
    std::string target;
    std::string body;
    std::string want;  // a prefix of the answer
  } cases[] = {
      {"a bad body", "/api/delete/" + c1, "[", unreadable},
      {"a bad body to restore", "/api/restore/" + c1, "[", unreadable},
      {"a wrong member type", "/api/delete/" + c1, R"({"prompt":"yes"})", unreadable},
      {"a body over its limit", "/api/delete/" + c1,
       R"({"token":")" + std::string(5000, 'A') + R"("})",
       R"(413 {"error":"The request body is larger than the 4096 bytes this route takes."})"},
      {"a button without a token", "/api/delete/" + c1, R"({"button":"yes"})",
       R"(422 {"error":"engine: invalid input"})"},
      {"a new record", "/api/delete/" + fresh, "{}", R"(422 {"error":"engine: invalid input"})"},
      {"an asking guard without a prompt", "/api/delete/" + c1, "{}",
       R"(409 {"error":"Confirm the pending action before continuing.","guard_question":{)"},
  };
  for (const Case& c : cases) {
    const std::string got = post(c.target, c.body);
    EXPECT_TRUE(got.starts_with(c.want)) << c.name << ": " << got;
  }
  // Without a body the prompt flag stays false, so the guard's question comes back as an error
  // just as it does for {}.
  EXPECT_TRUE(bare("/api/delete/" + c1).starts_with(R"(409 {"error":"Confirm the pending)"));
  const std::shared_ptr<web::held> h = webtest::Peer(*bed_->server).Held(c1);
  ASSERT_NE(h, nullptr);
  // A question refused for want of the prompt flag must leave no pending confirmation on the
  // draft.
  EXPECT_EQ(h->confirmation, nullptr);

  // A prompt survives a request that entry refuses before it is read.
  ok(post("/api/delete/" + c1, R"({"prompt":true})"));
  // The entry check happens while the draft is being taken, before the pending prompt is touched.
  // This request therefore does not use up the prompt, unlike the wrong answers in the test above.
  h->entry = entry::State();
  EXPECT_EQ(post("/api/delete/" + c1, "{}"),
            R"(409 {"error":"Finish or cancel entry before deleting."})");
  EXPECT_NE(h->confirmation, nullptr);
  // Entry must be cleared again, or the deletes below would stop at it and not reach the conflict.
  h->entry.reset();

  *ask_ = false;
  // The draft still carries the version from before bob's change, so the delete is a conflict. A
  // conflict drops the draft, since its base can no longer be acted on, and the next request gets
  // 410.
  touch("C1");
  EXPECT_TRUE(post("/api/delete/" + c1, "{}").starts_with(R"(409 {"error":"bob changed this)"));
  EXPECT_EQ(post("/api/delete/" + c1, "{}"),
            R"(410 {"error":"This edit session expired. Reopen the record."})");
}

TEST_F(DeletionTest, TheEditLockOfTheOldIdIsFreeAfterADelete) {
  *ask_ = false;
  const std::string c1 = held("C1");
  const record::Record stored = *webtest::Peer(*bed_->server).Held(c1)->d.Base;
  // The lock is taken under the draft's own id. The delete passes it because the route names that
  // id as the edit owner.
  ASSERT_TRUE(bed_->engine.engine->LockEdit(ctx_, c1, &stored));
  const json deleted = ok(post("/api/delete/" + c1, "{}"));
  const json restored = ok(post("/api/restore/" + deleted["draft"].get<std::string>(), "{}"));
  const record::Record back =
      *webtest::Peer(*bed_->server).Held(restored["draft"].get<std::string>())->d.Base;
  // Another owner can lock the restored record only if the delete released the lock of c1, an id
  // that no later request could use to free it.
  EXPECT_TRUE(bed_->engine.engine->LockEdit(ctx_, "other", &back));
}

// This is a plain TEST because the dictionary, session and policy must be set before the bed is
// built.
TEST(DeletionSessionTest, AConfirmedDeleteRunsUnderTheRequestsSession) {
  // Without a calculation on the business date the wrapper binds no entry
  // session of its own, so only the route can give the policy one.
  webtest::BedOptions options;
  for (dict::Entity& entity : options.dictionary.entities) {
    for (dict::Field& field : entity.fields) {
      // Fields that have no calculation stay as they are; the others lose theirs and become
      // entry-only.
      if (field.computed.empty()) continue;
      field.computed.clear();
      field.entry_only = true;
    }
  }
  auto policy = std::make_shared<datedPolicy>();
  options.engine_options.push_back(engine::WithDeletionPolicies([policy](std::string_view entity) {
    app::EntityOverrides hooks;
    if (entity == "CUSTOMER") hooks.DeletePolicy = policy;
    return hooks;
  }));
  // The date is fixed, so the policy can be checked against one known string.
  options.options.push_back(WithEntrySession([](const Context&, const auth::Principal& p) {
    app::Session session;
    session.ID = p.user_id;
    session.BusinessDate = value::NewDate(2024, 1, 2).value();
    return Result<app::Session>(session);
  }));
  // Nothing else holds this flag, so it stays true and a direct delete cannot take the place of
  // the prompt.
  auto guard = AskingGuard(std::make_shared<std::atomic<bool>>(true));
  options.engine_options.push_back(engine::WithEditGuards(
      [guard](std::string_view) -> std::shared_ptr<const app::Hook> { return guard; }));
  Result<std::unique_ptr<webtest::Bed>> built = webtest::Bed::Build(std::move(options));
  ASSERT_TRUE(built) << built.error().message();
  std::unique_ptr<webtest::Bed> bed = *std::move(built);
  ASSERT_TRUE(bed->Serve());
  webtest::Client client = bed->Connect().value();
  ASSERT_TRUE(bed->engine.Insert("CUSTOMER", {{"CUSTNO", Text("C1")}}));
  const json opened = json::parse(client.Post("/api/open/CUSTOMER", R"({"id":["C1"]})")->body);
  const std::string c1 = opened["draft"];
  // The first request only obtains the token; the second one confirms, under a session made for
  // that request.
  const json prompt = json::parse(client.Post("/api/delete/" + c1, R"({"prompt":true})")->body);
  const std::string token = prompt["token"];
  const std::string got = webtest::Said(
      client.Post("/api/delete/" + c1, R"({"token":")" + token + R"(","button":"yes"})"));
  EXPECT_TRUE(got.starts_with(R"(200 {"draft":")")) << got;
  // The hook's date shows that the context with the request's session reached the policy through
  // Confirm. An empty string would mean the policy never ran, and "null" that it ran without a
  // date.
  EXPECT_EQ(policy->Seen(), "2024-01-02");
}

}  // namespace
}  // namespace tessaly::web
