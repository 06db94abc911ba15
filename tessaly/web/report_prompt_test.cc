/*
 * Drives the report prompt routes over HTTP against a served test bed whose reports come from a
 * scripted hook object. Opening a reader keeps its JSON in reader_, and the helpers take the id,
 * revision and serial they send from there, so a successful step has to replace reader_ before the
 * next one. A movable clock, withdrawn rights, a second user and a hook that blocks on demand
 * bring about expiry, refusals and races. Many checks compare the whole answer, so status, wording
 * and member order count.
 */
#include "tessaly/web/report_prompt.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tessaly/engine/enginetest/reports.h"
#include "tessaly/store/tables.h"
#include "tessaly/web/webtest/webtest.h"

namespace tessaly::web {
namespace {

using engine::enginetest::ScriptedReports;
using nlohmann::json;
using ::testing::ElementsAre;

value::Value Text(std::string_view s) { return value::Parse(value::Text, s).value(); }

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// PARAMS with `from` put in place of the declaration of FROM's default.
app::ReportDefinition withFrom(std::string_view from) {
  app::ReportDefinition d = engine::enginetest::ParameterReport();
  std::string body(d.Body.begin(), d.Body.end());
  // Must match the body character for character: if it is not found, replace throws. The first
  // match is the one replaced, so FROM's default has to come before any equal one.
  const std::string_view old = R"("default":"2024-03-01")";
  body.replace(body.find(old), old.size(), from);
  d.Body = bytes(body);
  return d;
}

// Reporting whose Help bounds wait at their first call until released.
class latchedReports : public ScriptedReports, public app::Lookup {
 public:
  Result<app::LookupSpec> LookupFor(const Context&, const app::Session&, record::Draft&,
                                    std::string_view field) const override {
    Log("LookupFor " + std::string(field));
    // The exchange lets exactly one caller see false. That matters beyond timing, because setting
    // the promise or taking its future a second time would throw.
    if (!waited_.exchange(true)) {
      entered.set_value();
      released.get_future().wait();
    }
    // Leaves the declared list in force, so the latch changes when the step finishes and not what
    // it finds.
    return std::unexpected(Error(app::UseDeclared));
  }

  // Mutable because LookupFor is const and still has to signal and wait through them.
  mutable std::promise<void> entered;
  mutable std::promise<void> released;

 private:
  mutable std::atomic<bool> waited_{false};
};

class PromptTest : public ::testing::Test {
 protected:
  void SetUp() override { Build(std::make_shared<ScriptedReports>()); }

  // Replaces the whole bed, so a test can bring its own hooks. The client goes before the bed it
  // is connected to, and the reports are set before the new bed is built. PARAMS is reports[0],
  // which some tests replace by index.
  void Build(std::shared_ptr<ScriptedReports> hooks) {
    client_.reset();
    bed_.reset();
    hooks_ = std::move(hooks);
    hooks_->reports = {engine::enginetest::ParameterReport(), engine::enginetest::PlainReport()};
    bed_ = webtest::Bed::Build({.engine_options = {engine::WithReporting(hooks_)}}).value();
    ASSERT_TRUE(bed_->Serve());
    client_ = std::make_unique<webtest::Client>(bed_->Connect().value());
  }

  // The answer comes back as the status, a space and the body, for example 200 {"closed":true}.
  std::string get(const std::string& target) { return webtest::Said(client_->Get(target)); }
  std::string post(const std::string& target, const std::string& body) {
    return webtest::Said(client_->Post(target, body));
  }
  // The answer's JSON; fails the test unless the status is 200.
  static json ok(const std::string& answer) {
    EXPECT_TRUE(answer.starts_with("200 ")) << answer;
    // Skips the status and its space. After a failure the caller gets a null value and the test
    // goes on.
    return answer.starts_with("200 ") ? json::parse(answer.substr(4)) : json();
  }
  engine::enginetest::Authorizer& rights() { return *bed_->engine.authorizer; }

  // Opens a reader and keeps it as the current one.
  json open(const std::string& report = "PARAMS", const std::string& body = "{}") {
    reader_ = ok(post("/api/report-prompts/" + report, body));
    return reader_;
  }
  std::string id() const { return reader_.value("reader", std::string()); }
  // The revision and serial of the current reader as members.
  std::string scope() const {
    return R"("revision":)" + std::to_string(reader_["draft"]["revision"].get<std::int64_t>()) +
           R"(,"serial":)" + std::to_string(reader_["entry"]["serial"].get<std::int64_t>());
  }
  // Posts an action with the current scope and `members`; a 200 answer
  // becomes the current reader.
  std::string step(const std::string& action, const std::string& members = "") {
    // The members follow the scope. Jumping to CUST right after opening posts
    // {"action":"jump","revision":0,"serial":1,"field":"CUST"}.
    const std::string answer =
        post("/api/report-prompt/" + id(), R"({"action":")" + action + R"(",)" + scope() +
                                               (members.empty() ? "" : ",") + members + "}");
    // A refused step leaves reader_ alone, so the next call still sends the scope that the server
    // holds.
    if (answer.starts_with("200 ")) reader_ = json::parse(answer.substr(4));
    return answer;
  }
  // Types into the active field and leaves it forward.
  void type(const std::string& text) {
    // Status 200 means that the step was carried out, not that the value was accepted. A refused
    // value also answers 200, with the same field active and an issue beside it, so tests check
    // active() as well.
    ASSERT_TRUE(
        step("next", R"("text":)" + json(text).dump() + R"(,"edited":true)").starts_with("200 "));
  }
  void jump(const std::string& field) {
    ASSERT_TRUE(step("jump", R"("field":")" + field + R"(")").starts_with("200 "));
  }
  // The name must be among the draft's values, since indexing const JSON with a missing key is
  // undefined. A null value comes back as the word null, which keeps it apart from an empty text.
  std::string value(const std::string& name) const {
    const json& v = reader_["draft"]["values"][name];
    return v.is_null() ? "null" : v.get<std::string>();
  }
  std::string active() const { return reader_["entry"]["active"]; }
  // The query is appended as it stands, so it has to begin with an ampersand.
  std::string help(const std::string& query = "") {
    return get("/api/report-prompt/" + id() + "/help?revision=" +
               std::to_string(reader_["draft"]["revision"].get<std::int64_t>()) +
               "&serial=" + std::to_string(reader_["entry"]["serial"].get<std::int64_t>()) + query);
  }
  std::string select(const std::string& members) {
    const std::string answer =
        post("/api/report-prompt/" + id() + "/select", "{" + scope() + "," + members + "}");
    if (answer.starts_with("200 ")) reader_ = json::parse(answer.substr(4));
    return answer;
  }

  std::shared_ptr<ScriptedReports> hooks_;
  std::unique_ptr<webtest::Bed> bed_;
  std::unique_ptr<webtest::Client> client_;
  json reader_;
};

std::vector<std::string> names(const json& fields) {
  std::vector<std::string> out;
  for (const json& f : fields) out.push_back(f["name"]);
  return out;
}

TEST_F(PromptTest, OpenShowsTheDialogTheDraftAndTheEntry) {
  const json r = open();
  EXPECT_EQ(id().size(), 32u);
  EXPECT_EQ(r["dialog"]["name"], "$report.PARAMS");
  EXPECT_EQ(r["dialog"]["title"], "Parameters");
  EXPECT_TRUE(r["dialog"]["groups"].is_null());
  // The hidden SECRET is left out of both lists, NOTE out of the entry's
  // while KIND is not "A".
  EXPECT_THAT(names(r["dialog"]["fields"]),
              ElementsAre("FROM", "TO", "KIND", "DAY", "LABEL", "NOTE", "CUST", "CITY"));
  EXPECT_THAT(names(r["entry"]["fields"]),
              ElementsAre("FROM", "TO", "KIND", "DAY", "LABEL", "CUST", "CITY"));
  EXPECT_EQ(r["entry"]["fields"][0].dump(), R"({"name":"FROM","page":0})");
  // The parsed JSON sorts its members by name when dumped, so the expected text is alphabetical
  // and not in the order the server writes. NOTE depends on KIND being "A", hence the two jump
  // members.
  EXPECT_EQ(r["dialog"]["fields"][5].dump(),
            R"({"hint":"A remark","items":null,"jump_choices":["A"],"jump_from":"KIND",)"
            R"("label":"Note","name":"NOTE","picture":"","required":false,"scale":0,)"
            R"("suggest":false,"type":"text","width":0})");
  EXPECT_EQ(r["dialog"]["fields"][2]["items"].dump(),
            R"([{"label":"Any","value":""},{"label":"Active","value":"A"}])");
  EXPECT_EQ(r["dialog"]["fields"][0]["required"], true);
  EXPECT_EQ(r["dialog"]["fields"][6]["suggest"], true);
  EXPECT_FALSE(r["dialog"]["fields"][6].contains("jump_from"));
  EXPECT_EQ(r["draft"]["entity"], "$report.PARAMS");
  EXPECT_EQ(r["draft"]["draft"], "");
  EXPECT_EQ(value("SECRET"), "x");
  EXPECT_EQ(value("FROM"), "2024-03-01");
  EXPECT_EQ(r["entry"]["serial"], 1);
  EXPECT_EQ(active(), "FROM");
  EXPECT_EQ(r["entry"]["done"], false);
  // The wire form begins with the reader and keeps its members in order.
  EXPECT_TRUE(post("/api/report-prompts/PARAMS", "{}").starts_with(R"(200 {"reader":")"));

  // Reading a reader must not advance it. The post just above did not go through open(), so
  // reader_ still holds the first reader's answer.
  EXPECT_EQ(ok(get("/api/report-prompt/" + id())).dump(), reader_.dump());
}

// With nothing to enter, the entry is done from the start, yet the reader exists and can be read.
// The scope sent is current, so each step passes that check and is stopped by the one for a done
// entry.
TEST_F(PromptTest, AReportWithoutParametersOpensDone) {
  const json r = open("PLAIN");
  EXPECT_EQ(r["entry"]["done"], true);
  EXPECT_EQ(r["entry"]["ready"], true);
  EXPECT_TRUE(r["dialog"]["fields"].empty());
  for (const std::string action : {"next", "accept", "cancel"}) {
    EXPECT_EQ(step(action), R"(409 {"error":"The report parameters are already complete."})");
  }
}

TEST_F(PromptTest, BodiesAreOneValueOfAtMost64KiB) {
  // Builds a valid object of exactly the given size: two braces and size - 2 blanks between them.
  // The limit is inclusive, so 65,536 bytes pass and one more gives a 413.
  const auto padded = [](std::size_t size) { return "{" + std::string(size - 2, ' ') + "}"; };
  struct Case {
    std::string name;
    std::string body;
    std::string want;  // a prefix of the answer
  } cases[] = {
      {"65,536 bytes", padded(65536), R"(200 {"reader":)"},
      {"65,537 bytes", padded(65537),
       R"(413 {"error":"The request body is larger than the 65536 bytes this route takes."})"},
      {"two objects", "{}{}", R"(400 {"error":"Send one report reader request."})"},
      {"trailing blanks", "{} \n\t ", R"(200 {"reader":)"},
      {"unknown member", R"({"drafts":""})", R"(400 {"error":"Invalid report reader request."})"},
      {"empty", "", R"(400 {"error":"Invalid report reader request."})"},
      {"a list", "[]", R"(400 {"error":"Invalid report reader request."})"},
  };
  for (const Case& c : cases) {
    const std::string answer = post("/api/report-prompts/PARAMS", c.body);
    EXPECT_TRUE(answer.starts_with(c.want)) << c.name << ": " << answer.substr(0, 200);
  }
}

TEST_F(PromptTest, ReadersAreLimitedPerUserAndExpireWhenIdle) {
  std::vector<std::string> ids;
  // Fifty readers fill the user's quota and the next open is refused. Bob has a count of his own
  // and can still open one.
  for (int i = 0; i < 50; ++i) ids.push_back(open()["reader"]);
  EXPECT_EQ(post("/api/report-prompts/PARAMS", "{}"),
            R"(429 {"error":"Close old report windows before opening another."})");
  webtest::Client bob = bed_->Connect().value();
  bob.user = "bob";
  EXPECT_TRUE(webtest::Said(bob.Post("/api/report-prompts/PARAMS", "{}")).starts_with("200 "));

  // Exactly 15 minutes is not yet past the limit. Reading ids[0] renews its last use, while the
  // others keep the time they were opened.
  bed_->engine.clock->Advance(std::chrono::minutes(15));
  EXPECT_TRUE(get("/api/report-prompt/" + ids[0]).starts_with("200 "));
  // Has been idle as long as ids[2], but the mark protects it from the sweep one second later.
  bed_->peer().ReportPrompt(ids[1])->inFlight = true;
  bed_->engine.clock->Advance(std::chrono::seconds(1));
  const std::string expired =
      R"(410 {"error":"This report reader expired. Reopen its parameters."})";
  EXPECT_EQ(get("/api/report-prompt/" + ids[2]), expired);
  // Nobody asked for ids[3]; the request for ids[2] swept the whole registry. That also frees
  // places for the open that follows.
  EXPECT_EQ(bed_->peer().ReportPrompt(ids[3]), nullptr);
  EXPECT_TRUE(post("/api/report-prompts/PARAMS", "{}").starts_with("200 "));
  // After another hour the reader in flight is still served, whereas ids[0], renewed earlier but
  // without the mark, has expired.
  bed_->engine.clock->Advance(std::chrono::hours(1));
  EXPECT_TRUE(get("/api/report-prompt/" + ids[1]).starts_with("200 "));
  EXPECT_EQ(get("/api/report-prompt/" + ids[0]), expired);
}

TEST_F(PromptTest, ReadersBelongToTheirUserAndFrame) {
  open();
  const std::string expired =
      R"(410 {"error":"This report reader expired. Reopen its parameters."})";
  const std::string other = R"(410 {"error":"This report belongs to another or closed session."})";
  webtest::Client bob = bed_->Connect().value();
  bob.user = "bob";
  // Bob gets the same text for ann's reader as for an id that nobody holds.
  EXPECT_EQ(webtest::Said(bob.Get("/api/report-prompt/" + id())), expired);
  EXPECT_EQ(webtest::Said(bob.Get("/api/report-prompt/0123456789abcdef0123456789abcdef")), expired);
  webtest::Client framed = bed_->Connect().value();
  // The user is the same but the frame is not. The reader is found, and the frame check then
  // refuses both reading and closing it.
  framed.session = bed_->peer().AddFrame("ann").value();
  EXPECT_EQ(webtest::Said(framed.Get("/api/report-prompt/" + id())), other);
  EXPECT_EQ(webtest::Said(framed.Post("/api/report-prompt/" + id() + "/close")), other);
  // A refused action is answered before the reader is looked up.
  for (const std::string action : {"save", "answer", "shortcut", "dialog", "duplicate"}) {
    EXPECT_EQ(
        webtest::Said(bob.Post("/api/report-prompt/" + id(), R"({"action":")" + action + R"("})")),
        R"(400 {"error":"That action is not available in report parameters."})")
        << action;
  }
  EXPECT_EQ(webtest::Said(bob.Post("/api/report-prompt/" + id(), R"({"action":"fly"})")),
            R"(400 {"error":"unknown entry action"})");
}

TEST_F(PromptTest, StepsCheckTheirScopeInOrder) {
  open();
  const std::string path = "/api/report-prompt/" + id();
  const std::string required =
      R"(400 {"error":"Current report revision and serial are required."})";
  const std::string moved =
      R"(409 {"error":"The report reader moved or changed. Use its current state."})";
  // The cases show the order of the checks. A serial sent as text fails while the body is read,
  // missing and outdated numbers fail on the scope, and the unexpected answer and the missing
  // input text are noticed once the scope has passed.
  struct Case {
    std::string body;
    std::string want;
  } cases[] = {
      {R"({"action":"next"})", required},
      {R"({"action":"next","revision":null,"serial":1})", required},
      {R"({"action":"next","revision":0})", required},
      {R"({"action":"next","revision":0,"serial":2})", moved},
      {R"({"action":"next","revision":5,"serial":1})", moved},
      {R"({"action":"next","serial":1,"revision":0,"text":"x","answer":{"id":"q"}})",
       R"(400 {"error":"Unexpected answer."})"},
      {R"({"action":"input","serial":1,"revision":0})",
       R"(400 {"error":"input text is required"})"},
      {R"({"action":"next","serial":"1","revision":0})",
       R"(400 {"error":"Invalid report reader request."})"},
  };
  for (const Case& c : cases) EXPECT_EQ(post(path, c.body), c.want) << c.body;
  // None of the refused bodies moved the reader, so the scope kept from opening is still good for
  // the next step.
  EXPECT_EQ(reader_["entry"]["serial"], 1);
  EXPECT_TRUE(step("next").starts_with("200 "));
  EXPECT_EQ(reader_["entry"]["serial"], 2);
  EXPECT_EQ(active(), "TO");
}

TEST_F(PromptTest, CloseEndsTheReaderEvenWithoutRights) {
  open();
  const std::string path = "/api/report-prompt/" + id();
  EXPECT_EQ(post(path + "/close", R"({"x":1})"),
            R"(400 {"error":"Invalid report reader request."})");
  // Losing the report right on ORDER stops both the step and the read, since each authorises the
  // prompt again. Closing skips that check and still succeeds.
  rights().Deny("ann", "report", "ORDER", "");
  EXPECT_EQ(step("cancel"), R"(403 {"error":"You do not have the right to do that."})");
  EXPECT_EQ(get(path), R"(403 {"error":"You do not have the right to do that."})");
  EXPECT_EQ(post(path + "/close", "{}"), R"(200 {"closed":true})");
  EXPECT_EQ(get(path), R"(410 {"error":"This report reader expired. Reopen its parameters."})");
  EXPECT_EQ(bed_->peer().ReportPrompt(id()), nullptr);
}

TEST_F(PromptTest, ForgettingAllSessionsEmptiesTheReaders) {
  open();
  // Keeps the reader alive after it has left the registry, so that its closed flag can still be
  // read.
  const std::shared_ptr<heldReportPrompt> r = bed_->peer().ReportPrompt(id());
  bed_->peer().clearReportPrompts();
  EXPECT_EQ(get("/api/report-prompt/" + id()),
            R"(410 {"error":"This report reader expired. Reopen its parameters."})");
  EXPECT_TRUE(r->h->closed);
}

TEST_F(PromptTest, OpeningWithAHeldDraftCarriesItsStoredRecord) {
  ASSERT_TRUE(bed_->engine.Insert("CUSTOMER", {{"CUSTNO", Text("C1")}}));
  const std::string stored = ok(post("/api/open/CUSTOMER", R"({"id":["C1"]})"))["draft"];
  const std::string fresh = ok(post("/api/new/CUSTOMER", "{}"))["draft"];
  // Opens PLAIN with the given draft, builds a run request from the reader's prompt and puts the
  // record it carries into words. Record C1 at version 1 becomes "CUSTOMER C1 v1".
  const auto current = [&](const std::string& draft) -> std::string {
    open("PLAIN", R"({"draft":")" + draft + R"("})");
    const std::shared_ptr<heldReportPrompt> r = bed_->peer().ReportPrompt(id());
    if (!r) return "no reader";
    auto request =
        r->prompt->Request(Context::Background(), r->h->session, *r->h->entry, {.ID = "op"}, 0);
    if (!request) return request.error().message();
    if (!request->Current) return "none";
    return request->Current->Entity + " " + request->Current->ID.front().String() + " v" +
           std::to_string(request->Current->Version);
  };
  EXPECT_EQ(current(stored), "CUSTOMER C1 v1");
  // A new record has no stored id yet, so the report opens as it does without a draft.
  EXPECT_EQ(current(fresh), "none");
  EXPECT_EQ(current(""), "none");
  // A record of another entity than the report's is refused.
  EXPECT_EQ(post("/api/report-prompts/PARAMS", R"({"draft":")" + stored + R"("})").substr(0, 4),
            "422 ");
  EXPECT_EQ(post("/api/report-prompts/PLAIN", R"({"draft":"0123456789abcdef0123456789abcdef"})"),
            R"(410 {"error":"This edit session expired. Reopen the record."})");
  EXPECT_EQ(post("/api/report-prompts/NOPE", "{}"),
            R"(404 {"error":"That record no longer exists."})");
}

TEST_F(PromptTest, HelpPagesServeTheActiveField) {
  for (const auto& [no, city] : {std::pair{"C1", "Oslo"}, {"C2", "Rome"}, {"C3", "Oslo"}}) {
    ASSERT_TRUE(bed_->engine.Insert("CUSTOMER", {{"CUSTNO", Text(no)}, {"CITY", Text(city)}}));
  }
  open();
  // FROM is active after opening and has no lookup.
  EXPECT_EQ(help(), R"(404 {"error":"This report field has no Help list."})");
  jump("CUST");
  const json page = ok(help());
  EXPECT_EQ(page["can_zoom"], false);
  EXPECT_EQ(page["returns"], "CUSTNO");
  ASSERT_EQ(page["rows"].size(), 3u);
  EXPECT_EQ(page["rows"][0]["id"].dump(), R"(["C1"])");
  // Compared as raw text because the parsed form does not keep the order of the members.
  EXPECT_TRUE(help().ends_with(R"("can_zoom":false})"));
  EXPECT_EQ(ok(help("&from=last"))["rows"].size(), 3u);
  EXPECT_EQ(help("&column=9"), R"(400 {"error":"bad Help column"})");

  const std::string path = "/api/report-prompt/" + id() + "/help";
  const std::string required =
      R"(400 {"error":"Current report revision and serial are required."})";
  EXPECT_EQ(get(path + "?revision=0"), required);
  // A number that cannot be read counts as missing, which gives a 400 and not the 409 of an
  // outdated one.
  EXPECT_EQ(get(path + "?revision=x&serial=1"), required);
  // The revision is current, but the jump has raised the serial to 2, so serial 1 is out of date.
  EXPECT_EQ(get(path + "?revision=" + std::to_string(reader_["draft"]["revision"].get<int>()) +
                "&serial=1"),
            R"(409 {"error":"The report reader moved or changed. Use its current state."})");
  EXPECT_TRUE(step("next").starts_with("200 "));
  EXPECT_EQ(active(), "CITY");
  const json cities = ok(help());
  // A distinct list offers values and not records, so its rows have no id.
  EXPECT_EQ(cities["distinct"], true);
  EXPECT_TRUE(cities["rows"][0]["id"].is_null());
}

TEST_F(PromptTest, SelectionsAssignTheChosenValue) {
  ASSERT_TRUE(bed_->engine.Insert("CUSTOMER", {{"CUSTNO", Text("C1")}, {"CITY", Text("Oslo")}}));
  ASSERT_TRUE(bed_->engine.Insert("CUSTOMER", {{"CUSTNO", Text("C2")}, {"CITY", Text("Rome")}}));
  open();
  jump("CUST");
  // Row 1 is C2, whose version the cases below send.
  const std::int64_t version = ok(help())["rows"][1]["version"];
  const std::string v = std::to_string(version);
  // Each case spoils one part of a pick of C2: the value, the version or the id. The last one
  // gives the right id and version with the value of C1, so the record is found and the mismatch
  // alone causes the refusal.
  struct Case {
    std::string members;
    std::string want;
  } refused[] = {
      {R"("id":["C2"],"version":)" + v, R"(400 {"error":"The selected value is required."})"},
      {R"("id":["C2"],"version":)" + v + R"(,"value":12)",
       R"(400 {"error":"Selected value must be text or null."})"},
      {R"("id":["C2"],"value":"C2")",
       R"(400 {"error":"Selection identity and version required."})"},
      {R"("id":["C2","x"],"version":)" + v + R"(,"value":"C2")",
       R"(400 {"error":"Selection identity and version required."})"},
      {R"("id":[2],"version":)" + v + R"(,"value":"C2")",
       R"(400 {"error":"Invalid report reader request."})"},
      {R"("cancelled":true)", R"(400 {"error":"Cancel only the active pending selection."})"},
      {R"("id":["C2"],"version":)" + v + R"(,"value":"C1")",
       R"(422 {"error":"Please correct the highlighted fields.","problems":[{"Relation":"",)"
       R"("Line":-1,"Field":"CUST","Message":"That selection changed. Open Help and choose it )"
       R"(again."}]})"},
  };
  for (const Case& c : refused) EXPECT_EQ(select(c.members), c.want) << c.members;
  // The jump made the serial 2 and no refusal raised it, which is why one scope could serve for
  // all the cases.
  EXPECT_EQ(reader_["entry"]["serial"], 2);

  EXPECT_TRUE(select(R"("id":["C2"],"version":)" + v + R"(,"value":"C2")").starts_with("200 "));
  EXPECT_EQ(reader_["entry"]["serial"], 3);
  EXPECT_EQ(value("CUST"), "C2");

  // A record changed since its page was read is refused; the field keeps
  // its value.
  ASSERT_TRUE(step("next").starts_with("200 "));
  jump("CUST");
  const json row = ok(help())["rows"][0];
  // Updates the record directly in the store, past the reader. No field changes, yet the version
  // shown on the page is out of date afterwards.
  std::unique_ptr<store::Tables> tables =
      store::NewTables(bed_->engine.db.get(), [] { return store::Stamp{.Actor = "setup"}; });
  ASSERT_TRUE(tables->Transaction(
      Context::Background(), [&](const Context& ctx, store::Writer& writer) -> Status {
        return writer.Update(ctx, "CUSTOMER", {Text("C1")}, row["version"].get<std::int64_t>(), {});
      }));
  EXPECT_EQ(
      select(R"("id":["C1"],"version":)" + row["version"].dump() + R"(,"value":"C1")").substr(0, 4),
      "409 ");
  EXPECT_EQ(value("CUST"), "C2");

  // A distinct list's rows have no identity and no version.
  ASSERT_TRUE(step("next").starts_with("200 "));
  // Sending version 0 still counts as sending a version.
  EXPECT_EQ(select(R"("id":[],"version":0,"value":"Oslo")"),
            R"(400 {"error":"Distinct selection has no identity or version."})");
  EXPECT_EQ(select(R"("id":["Oslo"],"value":"Oslo")"),
            R"(400 {"error":"Distinct selection has no identity or version."})");
  EXPECT_TRUE(select(R"("id":[],"value":"Oslo")").starts_with("200 "));
  EXPECT_EQ(value("CITY"), "Oslo");
}

TEST_F(PromptTest, SelectionsAreReadAsTheListsFields) {
  app::ReportDefinition lines = engine::enginetest::PlainReport();
  lines.ID = "LINES";
  lines.Body = bytes(
      R"({"id":"LINES","table":"CUSTOMER","title":"Lines","columns":[{"id":"NO","title":"No",)"
      R"("expression":"NAME"}],"layout":{"kind":"table","orientation":"portrait"},)"
      R"("parameters":[{"name":"LINE","title":"Line","kind":"number","help":"line",)"
      R"("default":"1"},)"
      R"({"name":"CODE","title":"Code","kind":"text","help":"secret","allow_empty":true}]})");
  // A LINE record is identified by two parts, such as O1 and 1, and the list returns a number. So
  // "x" is refused both as the value and as the second part of the id, and a single part is too
  // few. The entity SECRET is unknown to the engine, which comes to light when a row is selected.
  lines.Help = {{"line",
                 {.entity = "LINE",
                  .columns = {{.field = "ITEM", .key = "BYITEM"}},
                  .returns = "LINENO",
                  .allow = true}},
                {"secret",
                 {.entity = "SECRET",
                  .columns = {{.field = "CODE", .key = "BYCODE"}},
                  .returns = "CODE",
                  .allow = true}}};
  // The running bed shares this hook object, so a report added now can be opened without building
  // the bed again.
  hooks_->reports.push_back(lines);
  open("LINES");
  struct Case {
    std::string members;
    std::string want;
  } cases[] = {
      {R"("id":["O1","1"],"version":1,"value":"x")", R"(400 {"error":"Invalid selected value."})"},
      {R"("id":["O1","x"],"version":1,"value":"1")",
       R"(400 {"error":"Invalid selection identity."})"},
      {R"("id":["O1"],"version":1,"value":"1")",
       R"(400 {"error":"Selection identity and version required."})"},
  };
  for (const Case& c : cases) EXPECT_EQ(select(c.members), c.want) << c.members;
  jump("CODE");
  EXPECT_EQ(active(), "CODE");
  EXPECT_EQ(select(R"("id":["A"],"version":1,"value":"A")"),
            R"(404 {"error":"unknown entity SECRET"})");
}

TEST_F(PromptTest, DefaultsFollowTheirParameterUntilTouched) {
  open();
  jump("KIND");
  EXPECT_EQ(reader_["entry"]["items"]["KIND"].size(), 2u);
  // Choosing A makes NOTE available and recomputes the defaults that depend on KIND, so LABEL
  // becomes ACTIVE and NOTE becomes NOTED.
  type("A");
  EXPECT_EQ(active(), "DAY");
  EXPECT_EQ(value("DAY"), "2024-03-01");
  EXPECT_EQ(value("LABEL"), "ACTIVE");
  EXPECT_EQ(value("NOTE"), "NOTED");
  EXPECT_THAT(names(reader_["entry"]["fields"]),
              ElementsAre("FROM", "TO", "KIND", "DAY", "LABEL", "NOTE", "CUST", "CITY"));
  // Typing into DAY marks it as touched, so it stays at 2024-03-20 however KIND changes. LABEL was
  // never typed into and goes on following KIND, from ACTIVE to ALL and back.
  type("2024-03-20");
  jump("KIND");
  EXPECT_EQ(reader_["entry"]["items"]["KIND"].size(), 2u);
  type("");
  EXPECT_EQ(value("DAY"), "2024-03-20");
  EXPECT_EQ(value("LABEL"), "ALL");
  EXPECT_THAT(names(reader_["entry"]["fields"]),
              ElementsAre("FROM", "TO", "KIND", "DAY", "LABEL", "CUST", "CITY"));
  jump("KIND");
  type("A");
  EXPECT_EQ(value("DAY"), "2024-03-20");
  EXPECT_EQ(value("LABEL"), "ACTIVE");
  // The hidden parameter is never entered.
  ASSERT_TRUE(step("last-field").starts_with("200 "));
  EXPECT_EQ(active(), "CITY");
  ASSERT_TRUE(step("previous").starts_with("200 "));
  EXPECT_EQ(active(), "CUST");
  ASSERT_TRUE(step("previous").starts_with("200 "));
  EXPECT_EQ(active(), "NOTE");
}

TEST_F(PromptTest, ChangingFromCarriesItIntoTo) {
  open();
  type("2024-03-10");
  // TO was untouched and still takes the value typed into FROM.
  EXPECT_EQ(value("TO"), "2024-03-10");
  EXPECT_EQ(active(), "TO");
  type("2024-03-20");
  jump("FROM");
  // Leaving FROM without an edit copies nothing, so the 20th typed into TO survives. Clearing FROM
  // below does not overwrite it either.
  ASSERT_TRUE(step("next").starts_with("200 "));
  EXPECT_EQ(value("TO"), "2024-03-20");
  jump("FROM");
  type("");
  EXPECT_EQ(value("TO"), "2024-03-20");
  jump("FROM");
  // The word is resolved to a date before it is stored, and it is that date which is carried into
  // TO. The copy replaces the 20th even though that was typed by hand.
  type("today");
  EXPECT_EQ(value("FROM"), "2024-03-05");
  EXPECT_EQ(value("TO"), "2024-03-05");
  // TO was touched by the copy: its own default never comes back.
  EXPECT_EQ(bed_->peer().ReportPrompt(id())->h->d.Working->at("parameter.touched.TO").String(),
            "true");

  // With keep_to set, an edit of FROM is not carried over and TO keeps its own 2024-03-31.
  hooks_->reports[0] = withFrom(R"("default":"2024-03-01","keep_to":true)");
  open();
  type("2024-03-10");
  EXPECT_EQ(value("TO"), "2024-03-31");
}

TEST_F(PromptTest, RangesAreCheckedOnDepartureOrOnAccept) {
  const std::string follows = "report From value must not follow To value";
  // With range_to on FROM the pair is checked as soon as TO is left. 2024-02-01 lies before FROM's
  // 2024-03-01, so TO stays active and shows the issue.
  hooks_->reports[0] = withFrom(R"("default":"2024-03-01","range_to":"TO")");
  open();
  jump("TO");
  type("2024-02-01");
  EXPECT_EQ(active(), "TO");
  EXPECT_EQ(reader_["entry"]["issues"]["TO"], follows);

  // Without range_to the same date passes when the field is left and the entry moves on to KIND.
  // Accept then finds the bad range and returns to TO.
  hooks_->reports[0] = engine::enginetest::ParameterReport();
  open();
  jump("TO");
  type("2024-02-01");
  EXPECT_EQ(active(), "KIND");
  ASSERT_TRUE(step("accept").starts_with("200 "));
  EXPECT_EQ(reader_["entry"]["done"], false);
  EXPECT_FALSE(reader_.contains("closed"));
  EXPECT_EQ(active(), "TO");
  EXPECT_EQ(reader_["entry"]["issues"].dump(), R"({"TO":")" + follows + R"("})");
  // One day after FROM, so the range holds and the second accept completes the entry.
  type("2024-03-02");
  ASSERT_TRUE(step("accept").starts_with("200 "));
  EXPECT_EQ(reader_["entry"]["done"], true);
  EXPECT_EQ(reader_["entry"]["ready"], true);
  // The browser's box for the parameters closes on it.
  EXPECT_EQ(reader_["closed"], true);
  EXPECT_EQ(step("next"), R"(409 {"error":"The report parameters are already complete."})");
}

TEST_F(PromptTest, AStrictHelpListRefusesOtherValues) {
  ASSERT_TRUE(bed_->engine.Insert("CUSTOMER", {{"CUSTNO", Text("C1")}}));
  open();
  jump("CUST");
  // No customer has this number. The step itself is answered 200, so the refusal shows in the
  // active field and its issue.
  type("C9");
  EXPECT_EQ(active(), "CUST");
  EXPECT_EQ(reader_["entry"]["issues"]["CUST"], "is not in the available Help list");
  type("C1");
  EXPECT_EQ(active(), "CITY");
  EXPECT_EQ(value("CUST"), "C1");
}

TEST_F(PromptTest, StepsOnOneReaderAreSerialised) {
  auto latched = std::make_shared<latchedReports>();
  Build(latched);
  ASSERT_TRUE(bed_->engine.Insert("CUSTOMER", {{"CUSTNO", Text("C1")}}));
  open();
  jump("CUST");
  const std::string body = R"({"action":"next","text":"C1","edited":true,)" + scope() + "}";
  const std::string path = "/api/report-prompt/" + id();
  // Each thread uses a client of its own instead of sharing client_.
  auto first = std::async(std::launch::async, [&] {
    webtest::Client c = bed_->Connect().value();
    return webtest::Said(c.Post(path, body));
  });
  // Returns once the first step is inside the hook and therefore holds the reader's lock. Without
  // this wait either request might come first.
  latched->entered.get_future().wait();
  auto second = std::async(std::launch::async, [&] {
    webtest::Client c = bed_->Connect().value();
    return webtest::Said(c.Post(path, body));
  });
  // The second step waits for the reader's lock, then finds it moved on.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Both requests carry the same scope and the first already holds the lock, so the second is
  // refused however late it arrives. The pause just gives it the chance to be waiting by now.
  latched->released.set_value();
  EXPECT_TRUE(first.get().starts_with("200 "));
  EXPECT_EQ(second.get(),
            R"(409 {"error":"The report reader moved or changed. Use its current state."})");
  // One call in all: the second step was refused on its scope before any lookup.
  EXPECT_THAT(latched->Calls(), ElementsAre("LookupFor CUST"));
}

TEST_F(PromptTest, ClosesRaceSweepsOfOtherUsers) {
  webtest::Client bob = bed_->Connect().value();
  bob.user = "bob";
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(webtest::Said(bob.Post("/api/report-prompts/PLAIN", "{}")).starts_with("200 "));
  }
  // Puts bob's twenty readers past the limit. Ann's are opened after the clock has moved and stay
  // fresh, so no sweep may take them.
  bed_->engine.clock->Advance(std::chrono::minutes(16));
  std::vector<std::string> mine;
  for (int i = 0; i < 20; ++i) mine.push_back(open("PLAIN")["reader"]);
  // Closing looks up, locks and erases ann's readers while bob's opens sweep and extend the same
  // registry from the main thread.
  auto closing = std::async(std::launch::async, [&] {
    webtest::Client c = bed_->Connect().value();
    std::vector<std::string> answers;
    for (const std::string& r : mine) {
      answers.push_back(webtest::Said(c.Post("/api/report-prompt/" + r + "/close")));
    }
    return answers;
  });
  std::vector<std::string> opened;
  for (int i = 0; i < 20; ++i) {
    opened.push_back(webtest::Said(bob.Post("/api/report-prompts/PLAIN", "{}")).substr(0, 4));
  }
  // Waits for the closing thread to end, so the checks below see the registry after the last
  // close. Each close must have found its own reader, whatever was swept meanwhile.
  for (const std::string& answer : closing.get()) EXPECT_EQ(answer, R"(200 {"closed":true})");
  EXPECT_EQ(opened, std::vector<std::string>(20, "200 "));
  for (const std::string& r : mine) EXPECT_EQ(bed_->peer().ReportPrompt(r), nullptr);
}

}  // namespace
}  // namespace tessaly::web
