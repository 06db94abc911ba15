/*
 * Drives held commands through the HTTP routes, with a script standing for the command's work, and
 * checks the replies, the registry and the number of runs. Most tests begin a command on a
 * customer draft, keep the latest reply in command_ and take the id and serial for the next step
 * from it. The serial shows how far an invocation has come, as runs and question steps both raise
 * it. One plain test at the end calls questionToAsk directly, without a server.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tessaly/record/draft.h"
#include "tessaly/store/memstore/memstore.h"
#include "tessaly/web/command_testing.h"
#include "tessaly/web/invocation.h"

namespace tessaly::web {
namespace {

using nlohmann::json;

// One second over the limit, because an invocation idle for exactly 12 hours is still live.
constexpr std::chrono::seconds kIdle = std::chrono::hours(12) + std::chrono::seconds(1);

class InvocationTest : public webtest::CommandTest {
 protected:
  // Every run asks "sure" until it is answered.
  void askOnce() {
    script_ = [](const Context& ctx, work::Unit& unit,
                 const work::Request&) -> Result<work::Result> {
      // The script starts from the top on each run. Without an answer Require returns early with
      // the question; once the answer has joined the request, the same call yields it and the
      // script goes on.
      TY_ASSIGN_OR_RETURN(const work::Answer a, unit.Require(ctx, webtest::YesNo("sure")));
      // A cancelled answer ends the script with an error, which the invocation reports as the
      // outcome "cancelled" rather than as a failed request.
      if (a.Cancelled) return std::unexpected(Error(work::ErrCancelled));
      return work::Result{.Message = "pressed " + a.Button};
    };
  }
};

TEST_F(InvocationTest, AButtonQuestionIsAnsweredOnceAndTheCommandRunsAgain) {
  askOnce();
  const std::string d = customer();
  command(start(d, "cmd.a"));
  EXPECT_FALSE(command_["complete"]);
  // One run has been counted, the one that stopped on the question.
  EXPECT_EQ(command_["serial"], 1);
  // The question is mounted as a draft of its own, under the id of the invocation.
  EXPECT_EQ(command_["draft"]["entity"], "$command");
  EXPECT_EQ(command_["draft"]["draft"], invocation());
  EXPECT_EQ(command_["entry"]["serial"], 1);
  EXPECT_EQ(command_["entry"]["question"]["buttons"],
            json::parse(R"([{"id":"yes","label":"Yes"},{"id":"no","label":"No"}])"));
  EXPECT_FALSE(command_.contains("result"));
  // Looks at the held object itself, for the owner and the temporary mark of the question's draft.
  const std::shared_ptr<heldCommand> c = peer().Command(invocation());
  ASSERT_TRUE(c && c->interaction);
  EXPECT_EQ(c->interaction->d.Owner, "ann");
  EXPECT_TRUE(record::IsTemporary(c->interaction->d));
  // Kept to show below that adding an answer leaves the fingerprint as it was.
  const json fingerprint = command_["fingerprint"];
  EXPECT_EQ(fingerprint.get<std::string>().size(), 64u);

  ASSERT_TRUE(press("yes").starts_with("200 "));
  // The run, the step, and the run again.
  EXPECT_EQ(command_["serial"], 3);
  EXPECT_TRUE(command_["complete"]);
  EXPECT_FALSE(command_.contains("entry"));
  EXPECT_EQ(command_["result"]["message"], "pressed yes");
  EXPECT_EQ(command_["fingerprint"], fingerprint);
  // The script ran once up to the question and once with the answer.
  EXPECT_EQ(a_->executed, 2);
}

TEST_F(InvocationTest, KeepsTheLatestAnswerPerDecisionAndEndsCancelled) {
  // "sure" is asked again with other facts once it was answered.
  std::vector<std::size_t> seen;
  // Asks "sure" with the facts "first" until there is an answer and with "second" afterwards, so
  // the first answer does not fit the question of the second run.
  script_ = [&](const Context& ctx, work::Unit& unit,
                const work::Request& r) -> Result<work::Result> {
    seen.push_back(r.Answers.size());
    TY_ASSIGN_OR_RETURN(
        const work::Answer a,
        unit.Require(ctx, webtest::YesNo("sure", r.Answers.empty() ? "first" : "second")));
    return work::Result{.Message = a.Facts};
  };
  const std::string d = customer();
  command(start(d, "cmd.a"));
  // The answer names the facts it was given for, so it settles only the question as it was shown.
  ASSERT_TRUE(step({{"action", "answer"},
                    {"answer", {{"id", "sure"}, {"button", "yes"}, {"facts", "first"}}}})
                  .starts_with("200 "));
  ASSERT_FALSE(command_["complete"]);
  // The command ran again, found its question changed and stopped once more.
  EXPECT_EQ(command_["entry"]["question"]["facts"], "second");
  ASSERT_TRUE(step({{"action", "answer"},
                    {"answer", {{"id", "sure"}, {"button", "yes"}, {"facts", "second"}}}})
                  .starts_with("200 "));
  EXPECT_EQ(command_["result"]["message"], "second");
  // The first run saw no answer and the next two saw one each: the second answer to "sure"
  // replaced the first instead of being added to it.
  EXPECT_EQ(seen, (std::vector<std::size_t>{0, 1, 1}));

  askOnce();
  // A new operation id begins a separate invocation on the same draft.
  command(start(d, "cmd.a", "op2"));
  ASSERT_TRUE(step({{"action", "answer"}, {"answer", {{"id", "sure"}, {"button", "no"}}}})
                  .starts_with("200 "));
  EXPECT_TRUE(command_["complete"]);
  EXPECT_EQ(command_["result"]["outcome"], "cancelled");
}

TEST_F(InvocationTest, StepsNameTheCurrentSerialAndTheMountedQuestion) {
  askOnce();
  const std::string d = customer();
  command(start(d, "cmd.a"));
  const std::string route = "/api/command/" + invocation();
  const std::string revision = command_["draft"]["revision"].dump();
  // The reply when the serial is right but the step does not fit the mounted question.
  const std::string current = R"(409 {"error":"Use the current command interaction."})";
  // The reply when the body cannot be read, be it an unknown member or broken JSON.
  const std::string unread = R"(400 {"error":"Invalid command intent."})";
  // The invocation stands at serial 1 with a question open. Serial 0 and no serial are both stale,
  // a retry without a revision meets the open question, a retry with the right revision is no
  // entry action, and revision 99 names another question.
  const struct {
    std::string body;
    std::string want;
  } rows[] = {
      {R"({"action":"retry","serial":0})", R"(409 {"error":"The command interaction changed."})"},
      {R"({"action":"retry"})", R"(409 {"error":"The command interaction changed."})"},
      {R"({"action":"retry","serial":1})", current},
      {R"({"action":"retry","serial":1,"revision":)" + revision + "}",
       R"(400 {"error":"unknown entry action"})"},
      {R"({"action":"next","serial":1,"revision":99})", current},
      {R"({"action":"next","serial":1,"bogus":1})", unread},
      {R"([)", unread},
  };
  for (const auto& row : rows) EXPECT_EQ(post(route, row.body), row.want) << row.body;
  // The refused steps changed nothing, so the command is still waiting and cannot be closed.
  EXPECT_EQ(post(route + "/close", ""), R"(409 {"error":"Finish the command before closing it."})");

  ASSERT_TRUE(press("yes").starts_with("200 "));
  const std::string done = get(route);
  ASSERT_TRUE(done.starts_with("200 "));
  // Once complete, even a meaningless action with serial -4 gets the result again, byte for byte
  // the same as a read.
  EXPECT_EQ(post(route, R"({"action":"bogus","serial":-4})"), done);
  EXPECT_EQ(post(route + "/close", ""), R"(200 {"closed":true})");
  // Closing removed the id from the registry, and a removed id answers like an expired one.
  EXPECT_EQ(get(route), R"(410 {"error":"This command session expired."})");
}

// A run whose outcome cannot be told (its commit failed, and may have
// landed) stays incomplete until a retry of the same invocation succeeds;
// one whose work failed and wrote nothing has that failure for its
// outcome, with nothing to retry.
TEST_F(InvocationTest, AFailedRunIsItsOutcomeOrStaysIncompleteUntilARetrySucceeds) {
  // Counts the calls of the script itself, so that a repeat of the work shows.
  int runs = 0;
  script_ = [&](const Context&, work::Unit&, const work::Request&) -> Result<work::Result> {
    ++runs;
    return work::Result{.Message = "ran"};
  };
  const std::string d = customer();
  // The script succeeds and the commit after it fails, so the error does not tell whether anything
  // was written.
  dynamic_cast<store::memstore::FaultInjector&>(*bed_->engine.db)
      .FailCommit(Error::New("disk on fire"));
  const std::string failed = start(d, "cmd.a");
  ASSERT_TRUE(failed.starts_with("500 ")) << failed;
  const json body = json::parse(failed.substr(4));
  EXPECT_EQ(body["error"], commandRetryText);
  // The run never reached settleRun, so nothing was counted.
  EXPECT_EQ(body["serial"], 0);
  // The failure body carries the id and serial, which is all the next requests need to go on with
  // this invocation.
  command_ = body;
  command(get("/api/command/" + invocation()));
  EXPECT_FALSE(command_["complete"]);
  EXPECT_EQ(command_["serial"], 0);
  // The retry names serial 0 and runs the same operation again; this commit goes through.
  ASSERT_TRUE(step({{"action", "retry"}}).starts_with("200 "));
  EXPECT_TRUE(command_["complete"]);
  EXPECT_EQ(command_["serial"], 1);
  EXPECT_EQ(command_["result"]["message"], "ran");
  // The script ran for the failed commit and again for the retry.
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(post("/api/command/" + invocation() + "/close", ""), R"(200 {"closed":true})");

  // This time the work itself fails before any commit, so it is known that nothing was written.
  script_ = [&](const Context&, work::Unit&, const work::Request&) -> Result<work::Result> {
    return std::unexpected(Error::New("disk on fire"));
  };
  const std::string refused = start(d, "cmd.a", "op2");
  // The request succeeds although the command failed: the failure is the outcome, and the
  // invocation is complete and can be closed at once.
  ASSERT_TRUE(refused.starts_with("200 ")) << refused;
  command_ = json::parse(refused.substr(4));
  EXPECT_TRUE(command_["complete"]);
  EXPECT_EQ(command_["result"]["outcome"], "failed");
  const std::string message = command_["result"]["message"];
  EXPECT_TRUE(message.ends_with(" Nothing was changed.")) << message;
  EXPECT_EQ(post("/api/command/" + invocation() + "/close", ""), R"(200 {"closed":true})");
}

TEST_F(InvocationTest, TheResultShowsOnlyWhatTheUserMayView) {
  // One entity the user may view and one the user may not, mixed in the rows below.
  const work::Ref customer_ref{.Entity = "CUSTOMER", .ID = record::ID{webtest::Text("C1")}};
  const work::Ref secret{.Entity = "SECRET", .ID = record::ID{webtest::Text("S1")}};
  // An empty result shows the defaults, with "done" as the outcome and null data. The second row
  // loses its navigation, one created record and the pair with a hidden half, and keeps the rest.
  // The third shows that a viewable navigation does come through.
  const struct {
    work::Result result;
    std::string want;
  } rows[] = {
      {work::Result{},
       R"({"created":[],"data":null,"message":"","navigation":null,"outcome":"done","replacements":[]})"},
      {work::Result{.Outcome = "posted",
                    .Message = "Posted.",
                    .Navigation = secret,
                    .Created = {secret, customer_ref},
                    .Replacements = {{customer_ref, secret}, {customer_ref, customer_ref}},
                    .Data = {{"b", "2"}, {"a", "1"}}},
       R"({"created":[{"entity":"CUSTOMER","id":["C1"]}],"data":{"a":"1","b":"2"},)"
       R"("message":"Posted.","navigation":null,"outcome":"posted","replacements":[)"
       R"({"original":{"entity":"CUSTOMER","id":["C1"]},)"
       R"("replacement":{"entity":"CUSTOMER","id":["C1"]}}]})"},
      {work::Result{.Navigation = customer_ref},
       R"({"created":[],"data":null,"message":"",)"
       R"("navigation":{"entity":"CUSTOMER","id":["C1"]},"outcome":"done","replacements":[]})"},
  };
  const std::string d = customer();
  int n = 0;
  for (const auto& row : rows) {
    // Replaced on each pass, so every begin returns the result of its own row.
    script_ = [&](const Context&, work::Unit&, const work::Request&) -> Result<work::Result> {
      return row.result;
    };
    // Each row has its own operation id, so none is taken for a repeat of the row before.
    command(start(d, "cmd.a", "op" + std::to_string(++n)));
    // Compared as parsed JSON, so the order of the keys plays no part here.
    EXPECT_EQ(json(command_["result"]), json::parse(row.want)) << row.want;
  }
}

TEST_F(InvocationTest, ABeginCountsTheUsersLiveInvocationsOnly) {
  const std::string d = customer();
  std::vector<std::string> early;
  // These 30 grow old first; with the 19 below and one more they fill the limit of 50.
  for (int i = 0; i < 30; ++i) {
    command(start(d, "cmd.a", "early" + std::to_string(i)));
    early.push_back(invocation());
  }
  // Sets the two groups six hours apart, so that a later step of the clock can expire one and
  // spare the other.
  bed_->engine.clock->Advance(std::chrono::hours(6));
  for (int i = 0; i < 19; ++i) command(start(d, "cmd.a", "late" + std::to_string(i)));
  // The 50th is accepted, the 51st refused.
  ASSERT_TRUE(start(d, "cmd.a", "late19").starts_with("200 "));
  EXPECT_EQ(start(d, "cmd.a", "late20"),
            R"(429 {"error":"Close old command windows before opening another."})");
  // The refused begin removed nothing, as the early ones were only six hours idle.
  EXPECT_NE(peer().Command(early[0]), nullptr);

  // The early invocations are now idle for 12 hours and one second, the late ones for six hours
  // and one second. The next begin sweeps the 30, counts the 20 late ones and is accepted.
  bed_->engine.clock->Advance(kIdle - std::chrono::hours(6));
  ASSERT_TRUE(start(d, "cmd.a", "late20").starts_with("200 "));
  for (const std::string& id : early) EXPECT_EQ(peer().Command(id), nullptr);
}

// No begin happens after the clock moves, so no sweep runs: each route has to notice the expiry on
// its own.
TEST_F(InvocationTest, AnIdleInvocationExpiresOnEveryRouteBeforeAnySweep) {
  askOnce();
  const std::string d = customer();
  command(start(d, "cmd.a"));
  const std::string route = "/api/command/" + invocation();
  bed_->engine.clock->Advance(kIdle);
  const std::string expired = R"(410 {"error":"This command session expired."})";
  EXPECT_EQ(get(route), expired);
  EXPECT_EQ(post(route, R"({"action":"retry","serial":1})"), expired);
  EXPECT_EQ(post(route + "/close", ""), expired);
  EXPECT_EQ(get(route + "/dialog/help"), expired);
  EXPECT_EQ(post(route + "/dialog/select", "{}"), expired);
  // Still in the registry after five refusals, which shows that the refusals came from the idle
  // check and not from a missing entry.
  EXPECT_NE(peer().Command(invocation()), nullptr);
}

TEST_F(InvocationTest, ADialogQuestionOpensAtOnceAndOnlyItsAcceptAnswers) {
  script_ = [](const Context& ctx, work::Unit& unit, const work::Request&) -> Result<work::Result> {
    work::Decision pick{.ID = "pick", .Title = "Pick", .Question = "Which?"};
    // The dialog opens with CUSTNO set to C1 and visits FROM before CUSTNO.
    pick.Dialog = work::DialogRef{.Name = "period",
                                  .Initial = record::ValueMap{{"CUSTNO", webtest::Text("C1")}},
                                  .GetList = std::vector<work::GET>{{"FROM", ""}, {"CUSTNO", ""}}};
    TY_ASSIGN_OR_RETURN(const work::Answer a, unit.Require(ctx, pick));
    return work::Result{.Message = a.Values.at("CUSTNO").String()};
  };
  const std::string d = customer();
  command(start(d, "cmd.a"));
  const json& dialog = command_["entry"]["question"]["dialog"];
  ASSERT_TRUE(dialog.is_object()) << command_.dump();
  EXPECT_EQ(dialog["name"], "period");
  EXPECT_EQ(dialog["entry"]["active"], "FROM");
  // Acts inside the dialog. The revision is read from the latest reply on each call, since the
  // dialog's draft has a revision apart from that of the question.
  const auto inner = [&](const std::string& action) {
    return step({{"action", "dialog"},
                 {"dialog",
                  {{"action", action},
                   {"revision", command_["entry"]["question"]["dialog"]["draft"]["revision"]}}}});
  };
  // Moving to the next field is a step without an answer: the serial goes from 1 to 2 and the
  // script is not run again.
  ASSERT_TRUE(inner("next").starts_with("200 "));
  EXPECT_EQ(command_["serial"], 2);
  EXPECT_EQ(command_["entry"]["serial"], 2);
  EXPECT_EQ(command_["entry"]["question"]["dialog"]["entry"]["active"], "CUSTNO");
  EXPECT_EQ(a_->executed, 1);

  // The dialog's Help and choice are pinned to the question's serial.
  const std::string route = "/api/command/" + invocation() + "/dialog/";
  // Everything a Help or select request has to name: the depth, the serial, and the revisions of
  // both the question and its dialog.
  const auto scope = [&](int depth) {
    return json{{"depth", depth},
                {"serial", command_["serial"]},
                {"revision", command_["draft"]["revision"]},
                {"dialog_revision", command_["entry"]["question"]["dialog"]["draft"]["revision"]}};
  };
  const auto query = [](const json& members) {
    std::string out;
    for (const auto& [name, value] : members.items()) {
      out += (out.empty() ? "?" : "&") + name + "=" + value.dump();
    }
    return out;
  };
  const std::string help = get(route + "help" + query(scope(1)));
  ASSERT_TRUE(help.starts_with("200 ")) << help;
  const json rows = json::parse(help.substr(4))["rows"];
  ASSERT_FALSE(rows.empty()) << help;
  EXPECT_EQ(rows[0]["id"], json::parse(R"(["C1"])"));
  // Only one dialog is open, so depth 2 is refused.
  EXPECT_FALSE(get(route + "help" + query(scope(2))).starts_with("200 "));
  // A choice is the scope of its Help page plus the id and version of the chosen row.
  json pick = scope(1);
  pick["id"] = rows[0]["id"];
  pick["version"] = rows[0]["version"];
  pick["value"] = "C1";
  const std::string picked = post(route + "select", pick.dump());
  ASSERT_TRUE(picked.starts_with("200 ")) << picked;
  command_ = json::parse(picked.substr(4));
  // Choosing a value counts as a step but does not answer the question, so the script has still
  // run just once.
  EXPECT_EQ(command_["serial"], 3);
  EXPECT_EQ(a_->executed, 1);

  ASSERT_TRUE(inner("accept").starts_with("200 "));
  // Accepting is step 4, and the run it sets off makes 5.
  EXPECT_EQ(command_["serial"], 5);
  // The script reads CUSTNO from the answer, so the value chosen in the dialog reached the
  // command.
  EXPECT_EQ(command_["result"]["message"], "C1");
  EXPECT_EQ(a_->executed, 2);
}

TEST(QuestionToAskTest, AsksADialogAgainWithTheLatestUncancelledAnswer) {
  const auto text = [](std::string_view s) { return value::Parse(value::Text, s).value(); };
  work::Decision pick{.ID = "pick"};
  pick.Dialog = work::DialogRef{.Name = "period", .Initial = record::ValueMap{{"KIND", text("A")}}};
  const engine::CommandExecution current{.Decision = pick, .Scope = "s"};
  // The answer holds a field the dialog does not preset, CUSTNO, and another value for the one it
  // does, KIND.
  const work::Answer answered{
      .Scope = "s", .DecisionID = "pick", .Values = {{"CUSTNO", text("C2")}, {"KIND", text("B")}}};
  const record::ValueMap initial{{"KIND", text("A")}};
  // CUSTNO is taken over from the answer, while KIND stays A: a value the dialog itself presets
  // wins over the earlier answer.
  const record::ValueMap again{{"CUSTNO", text("C2")}, {"KIND", text("A")}};
  // Copies the good answer and changes one thing, so each row fails for a single reason.
  const auto with = [&](auto change) {
    work::Answer a = answered;
    change(a);
    return a;
  };
  engine::CommandExecution other_scope = current;
  other_scope.Scope = "t";
  // The same decision without a dialog: a question that was asked with buttons before has no
  // dialog values to bring back.
  engine::CommandExecution buttons = current;
  buttons.Decision->Dialog.reset();
  const struct {
    std::string name;
    std::vector<work::Answer> answers;
    engine::CommandExecution previous;
    // What the dialog should open with: the merged values only where the scope, the decision and
    // the earlier dialog all match and the answer was not cancelled, otherwise the plain preset.
    record::ValueMap want;
  } rows[] = {
      {"same dialog", {answered}, current, again},
      {"cancelled", {with([](work::Answer& a) { a.Cancelled = true; })}, current, initial},
      {"other decision", {with([](work::Answer& a) { a.DecisionID = "other"; })}, current, initial},
      {"answer of another scope", {with([](work::Answer& a) { a.Scope = "t"; })}, current, initial},
      {"asked first in another scope", {answered}, other_scope, initial},
      {"asked first with buttons", {answered}, buttons, initial},
      {"first run", {answered}, engine::CommandExecution{}, initial},
  };
  for (const auto& row : rows) {
    const work::Decision asked = questionToAsk(row.answers, current, row.previous);
    EXPECT_EQ(asked.Dialog->Initial, row.want) << row.name;
  }
}

}  // namespace
}  // namespace tessaly::web
