/*
 * Runs the application locator through its record and file routes with a scripted fake, and checks
 * what the hook is given, which of its results are taken, and how refusals and failures are
 * reported. Each test sets the fake's script, posts a begin and loads the reply into command_,
 * from which invocation() supplies the id for later requests. A failed run answers with an error
 * status but stays registered, so its outcome is fetched again with that id.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "tessaly/web/command_testing.h"
#include "tessaly/web/invocation.h"
#include "tessaly/web/webtest/fakes.h"

namespace tessaly::web {
namespace {

using nlohmann::json;
using webtest::Int;
using webtest::Text;

constexpr char kFailed[] = "The application locator failed. Review its result before trying again.";

// ORDER has the locator `locator_`; order A1 has one line, item X.
class LocateTest : public webtest::CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    // Set before the order is opened, so the draft's entity has its locator from the start.
    hooks_->Locator = locator_;
    order("A1", {"X"});
    draft_ = open("ORDER", R"(["A1"])");
  }

  // The default revision 0 is that of a record just opened and not saved since; any other is
  // refused as busy.
  std::string locate(const std::string& draft, const std::string& key, bool deleted = false,
                     std::int64_t revision = 0) {
    return post("/api/locate/" + draft,
                json{{"revision", revision}, {"key", key}, {"deleted", deleted}}.dump());
  }
  std::string locateFile(const std::string& entity, const std::string& body) {
    return post("/api/locate-file/" + entity, body);
  }

  webtest::CallLog log_;
  // Must stay below log_, since members are initialised in the order they are declared and the
  // fake is built on the log.
  std::shared_ptr<webtest::LocatorFake> locator_ = std::make_shared<webtest::LocatorFake>(log_);
  std::string draft_;
};

TEST_F(LocateTest, AHookThatFindsNothingIsDoneAndIsToldWhereTheFormStands) {
  std::vector<app::LocateRun> runs;
  // Keeps a copy of each run, to be compared after both routes have been used.
  locator_->script = [&](const app::LocateRun& run) -> Result<app::LocateResult> {
    runs.push_back(run);
    return app::LocateResult{};
  };
  command(locate(draft_, "BYNO", true));
  EXPECT_EQ(command_["locator"], true);
  EXPECT_EQ(command_["complete"], true);
  EXPECT_EQ(command_["serial"], 1);
  // The hook chose no order, so the key is empty and not the BYNO that was sent.
  EXPECT_EQ(command_["key"], "");
  EXPECT_EQ(command_["source"], json::array());
  EXPECT_EQ(command_["result"]["outcome"], "done");
  EXPECT_EQ(command_["result"]["navigation"], nullptr);
  EXPECT_FALSE(command_.contains("fingerprint"));
  EXPECT_EQ(invocation().size(), 32u);

  // The file route: no record, active records only, the entry order.
  command(locateFile("ORDER", R"({"key":""})"));
  EXPECT_EQ(command_["complete"], true);
  EXPECT_EQ(post("/api/command/" + invocation() + "/close", ""), R"(200 {"closed":true})");

  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].Entity, "ORDER");
  // Both the record and its ID may be absent, so they are asserted before being dereferenced.
  ASSERT_TRUE(runs[0].Record && runs[0].Record->ID);
  EXPECT_EQ(*runs[0].Record->ID, record::ID{Text("A1")});
  EXPECT_EQ(runs[0].Key, "BYNO");
  EXPECT_EQ(runs[0].Deleted, store::DeletedScope::ActiveAndDeleted);
  EXPECT_FALSE(runs[1].Record.has_value());
  EXPECT_EQ(runs[1].Key, "");
  EXPECT_EQ(runs[1].Deleted, store::DeletedScope::ActiveOnly);
}

TEST_F(LocateTest, TheHooksResultIsCheckedAgainstTheOrdersOfTheFile) {
  // LINE, keyed by order and line number, has a locator too.
  const auto line_hooks = std::make_shared<app::EntityOverrides>();
  // LINE is needed for its key of two fields: a single value can be too few for it, which it
  // cannot be for ORDER.
  line_hooks->Locator = locator_;
  bed_->SetBehavior("LINE", line_hooks);
  const std::string line = open("LINE", R"(["A1","1"])");
  const record::ID a1{Text("A1")};
  // The identity the hook returns is typed, with an integer line number, while the replies show it
  // as the texts A1 and 1.
  const record::ID row{Text("A1"), Int(1)};
  struct test {
    std::string name;
    std::string current;
    app::LocateResult result;
    // A refusal's text; empty for a result taken.
    std::string refused;
    // The defaults of these three describe a hook that selected nothing; a case that is taken
    // overrides what it expects to differ.
    json key = "";
    json source = json::array();
    json navigation = nullptr;
    // Empty means the order's draft; the case with a value too few runs on the draft of LINE.
    std::string draft{};
  };
  const std::vector<test> tests = {
      {"a record",
       "BYNO",
       {.Record = a1},
       "",
       "",
       json::array(),
       json{{"entity", "ORDER"}, {"id", {"A1"}}}},
      {"another key only", "BYNO", {.Key = "BYCUST"}, "", "BYCUST"},
      {"a virtual order and its source",
       "BYNO",
       {.Source = row, .Key = "BYITEM"},
       "",
       "BYITEM",
       json{"A1", "1"}},
      {"nothing in a virtual order", "BYITEM", {}, ""},
      {"a question and a record",
       "BYNO",
       {.Decision = webtest::YesNo("q"), .Record = a1},
       "locator cannot select a record and ask a question together"},
      {"an unknown key", "BYNO", {.Key = "BYWHAT"}, "unknown locator order"},
      {"a source outside a virtual order",
       "BYNO",
       {.Source = row},
       "locator source needs a virtual order"},
      {"a value too many", "BYNO", {.Record = {Text("A1"), Text("A2")}}, "locator record identity"},
      {"a null value", "BYNO", {.Record = {value::Null(value::Text)}}, "locator record identity"},
      {"a value of another kind", "BYNO", {.Record = {Int(1)}}, "locator record identity"},
      {"a value too few",
       "LINES",
       {.Record = a1},
       "locator record identity",
       "",
       json::array(),
       nullptr,
       line},
      {"a parent in a virtual order",
       "BYITEM",
       {.Record = a1},
       "select a virtual-order source instead of a parent identity"},
      {"a virtual order without its source",
       "BYNO",
       {.Key = "BYITEM"},
       "locator needs the virtual-order source identity"},
      {"a source of another kind",
       "BYITEM",
       {.Source = {Text("A1"), Text("1")}},
       "locator source identity"},
  };
  for (const test& t : tests) {
    // Replaced on each turn, so holding t by reference is fine: the hook runs within the request
    // that follows.
    locator_->script = [&](const app::LocateRun&) -> Result<app::LocateResult> { return t.result; };
    const std::string got = locate(t.draft.empty() ? draft_ : t.draft, t.current);
    if (t.refused.empty()) {
      ASSERT_TRUE(got.starts_with("200 ")) << t.name << ": " << got;
      command(got);
      EXPECT_EQ(command_["key"], t.key) << t.name;
      EXPECT_EQ(command_["source"], t.source) << t.name;
      EXPECT_EQ(command_["result"]["navigation"], t.navigation) << t.name;
      continue;
    }
    // The reply to the begin gives the exact reason, while the stored result read below has the
    // general failure text.
    ASSERT_TRUE(got.starts_with("422 ")) << t.name << ": " << got;
    const json body = json::parse(got.substr(4));
    EXPECT_EQ(body["error"], t.refused) << t.name;
    EXPECT_EQ(body["serial"], 1) << t.name;
    // The refusal's body carries the invocation too, so it is put in command_ for invocation() to
    // read.
    command_ = body;
    command(get("/api/command/" + invocation()));
    EXPECT_EQ(command_["complete"], true) << t.name;
    EXPECT_EQ(command_["result"]["outcome"], "failed") << t.name;
    EXPECT_EQ(command_["result"]["message"], kFailed) << t.name;
    // Empty even in the cases where the hook returned a key such as BYWHAT or BYITEM, because a
    // refused result is not stored.
    EXPECT_EQ(command_["key"], "") << t.name;
  }
}

TEST_F(LocateTest, BeginsAreRefusedUnlessTheFormIsIdleOnAKnownOrder) {
  // The this-> is needed: the new variable already hides the method of the same name within its
  // own initialiser.
  const std::string customer = this->customer();
  const std::string busy = R"(409 {"error":"Save or cancel editing before locating a record."})";
  const std::string order = R"(400 {"error":"Unknown current file order."})";
  const std::string required = R"(400 {"error":"Current form revision and order are required."})";
  struct test {
    std::string name;
    std::string target;
    std::string body;
    std::string want;
  };
  // The first three bodies get one answer, whether a member is missing, unknown, or the body is no
  // object. A wrong revision is answered like a form in use.
  const std::vector<test> tests = {
      {"no revision", "/api/locate/" + draft_, R"({"key":"BYNO"})", required},
      {"an unknown member", "/api/locate/" + draft_, R"({"revision":0,"key":"","x":1})", required},
      {"not an object", "/api/locate/" + draft_, "[]", required},
      {"another revision", "/api/locate/" + draft_, R"({"revision":3,"key":"BYNO"})", busy},
      {"an unknown order", "/api/locate/" + draft_, R"({"revision":0,"key":"BYWHAT"})", order},
      {"no locator", "/api/locate/" + customer, R"({"revision":0,"key":"BYNO"})",
       R"(404 {"error":"This file has no application locator."})"},
      {"a file not in the menu", "/api/locate-file/CUSTOMER", R"({"key":"BYNO"})",
       R"(404 {"error":"Unknown UI file."})"},
      {"a file locator with a revision", "/api/locate-file/ORDER", R"({"revision":0,"key":""})",
       R"(400 {"error":"A file locator has no record revision."})"},
  };
  // These run before CUSTOMER is given a locator further down; after that, the case without one
  // would no longer be answered 404.
  for (const test& t : tests) EXPECT_EQ(post(t.target, t.body), t.want) << t.name;

  // The entry order has the empty name only where there is a record order.
  EXPECT_TRUE(locate(draft_, "").starts_with("200 "));
  const auto customer_hooks = std::make_shared<app::EntityOverrides>();
  customer_hooks->Locator = locator_;
  bed_->SetBehavior("CUSTOMER", customer_hooks);
  // CUSTOMER has a locator by now, so it is the order that is refused: the empty name is not known
  // for this file, whereas BYNAME is.
  EXPECT_EQ(locate(customer, ""), order);
  EXPECT_TRUE(locate(customer, "BYNAME").starts_with("200 "));

  ASSERT_TRUE(begin(draft_).starts_with("200 "));
  // The revision still matches; it is the begun entry that makes the form busy.
  EXPECT_EQ(locate(draft_, "BYNO"), busy);
  // Two calls for the two begins answered 200, so none of the refused ones reached the hook.
  EXPECT_EQ(log_.Calls().size(), 2u);
}

TEST_F(LocateTest, AQuestionIsAnsweredAndTheHookRunsAgainWithTheAnswer) {
  std::vector<std::vector<work::Answer>> seen;
  // Asks as long as there is no answer. Pressing yes starts the hook from the top with that one
  // answer, and the second run selects A1.
  locator_->script = [&](const app::LocateRun& run) -> Result<app::LocateResult> {
    seen.push_back(run.Answers);
    if (run.Answers.empty()) return app::LocateResult{.Decision = webtest::YesNo("which")};
    return app::LocateResult{.Record = {Text("A1")}, .Message = "pressed " + run.Answers[0].Button};
  };
  command(locate(draft_, "BYNO"));
  EXPECT_EQ(command_["complete"], false);
  EXPECT_EQ(command_["entry"]["question"]["id"], "which");
  ASSERT_TRUE(press("yes").starts_with("200 "));
  EXPECT_EQ(command_["complete"], true);
  EXPECT_EQ(command_["serial"], 3);
  EXPECT_EQ(command_["result"]["message"], "pressed yes");
  EXPECT_EQ(command_["result"]["navigation"], (json{{"entity", "ORDER"}, {"id", {"A1"}}}));
  ASSERT_EQ(seen.size(), 2u);
  // The second run gets the answer stamped with the locator's scope, the draft's revision and the
  // id of the question, so a hook can tell which question it belongs to.
  ASSERT_EQ(seen[1].size(), 1u);
  EXPECT_EQ(seen[1][0].Scope, "locator");
  EXPECT_EQ(seen[1][0].Revision, 0);
  EXPECT_EQ(seen[1][0].DecisionID, "which");
}

TEST_F(LocateTest, AHookThatRaisesFailsTheRunWithTheMappedError) {
  // Three ways to fail: a standard exception, a thrown value that is no exception object, and a
  // returned error. Each must end in the same 500 reply and not escape from the server.
  const std::vector<std::function<Result<app::LocateResult>(const app::LocateRun&)>> scripts = {
      [](const app::LocateRun&) -> Result<app::LocateResult> {
        throw std::runtime_error("disk on fire");
      },
      [](const app::LocateRun&) -> Result<app::LocateResult> { throw 42; },
      [](const app::LocateRun&) -> Result<app::LocateResult> {
        return std::unexpected(Error::New("no index"));
      },
  };
  for (const auto& script : scripts) {
    locator_->script = script;
    const std::string got = locate(draft_, "BYNO");
    ASSERT_TRUE(got.starts_with("500 ")) << got;
    const json body = json::parse(got.substr(4));
    // Just the start is compared, so the test does not depend on the rest of the message.
    EXPECT_TRUE(body["error"].get<std::string>().starts_with("The action could not be completed"))
        << got;
    EXPECT_EQ(body["serial"], 1);
    command_ = body;
    command(get("/api/command/" + invocation()));
    // The failed run counts as complete, with the locator's general text and not the hook's own
    // words.
    EXPECT_EQ(command_["complete"], true);
    EXPECT_EQ(command_["result"]["outcome"], "failed");
    EXPECT_EQ(command_["result"]["message"], kFailed);
  }
}

TEST_F(LocateTest, TheFiftiethInvocationIsAcceptedAndTheFiftyFirstRefused) {
  // Starts at 1 and so makes one begin fewer than the limit: with 50 allowed, 49. The file route
  // takes the last place, which shows that both routes share one count. The runs are complete but
  // not closed, and they still count.
  for (std::size_t i = 1; i < commandsPerUser; ++i)
    ASSERT_TRUE(locate(draft_, "BYNO").starts_with("200 "));
  EXPECT_TRUE(locateFile("ORDER", R"({"key":"BYNO"})").starts_with("200 "));
  EXPECT_EQ(locate(draft_, "BYNO"), R"(429 {"error":"Close old action windows first."})");
}

}  // namespace
}  // namespace tessaly::web
