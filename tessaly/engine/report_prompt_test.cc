/*
 * Drives a report prompt from opening through entry steps, Help and the finished request, using
 * two scripted reports over the ORDER entity. The fixture's hooks hold the report definitions, so
 * a test that changes them must do so before the prompt is opened. A prompt keeps no entry
 * progress: each step takes a state and gives the next one, and the tests thread that state
 * through by hand. Expected failures are compared by their error text.
 */
#include "tessaly/engine/report_prompt.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tessaly/engine/report_testing.h"

namespace tessaly::engine {
namespace {

using ::testing::ElementsAre;

// Copies the characters alone, without a terminating zero, so the body is exactly the JSON text.
std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Dates FROM and TO, a choice KIND whose "A" makes LABEL default to
// "ACTIVE" and makes NOTE available, a hidden SECRET and a number with
// Help over the orders' sequence numbers.
constexpr std::string_view kPrompted =
    R"({"id":"PROMPTED","table":"ORDER","title":"Prompted","columns":[{"id":"NO",)"
    R"("title":"No","expression":"ORDNO"}],"layout":{"kind":"table","orientation":"portrait"},)"
    R"("parameters":[)"
    R"({"name":"FROM","title":"From","kind":"date","default":"2024-03-01"},)"
    R"({"name":"TO","title":"To","kind":"date","default":"2024-03-31"},)"
    R"({"name":"KIND","title":"Kind","kind":"choice","default":"","choices":[)"
    R"({"value":"","title":"Any"},{"value":"A","title":"Active"}]},)"
    R"({"name":"STATE","title":"State","kind":"choice","default":"O","choices":[)"
    R"({"value":"O","title":"Open"},{"value":"C","title":"Closed"}]},)"
    R"({"name":"LABEL","title":"Label","kind":"text","default":"ALL","uppercase":true,)"
    R"("input_picture":"@K","allow_empty":true,"default_by":{"name":"KIND","values":{"A":"ACTIVE"}}},)"
    R"({"name":"CODE","title":"Code","kind":"text","uppercase":true,"input_picture":"@K XXX",)"
    R"("allow_empty":true},)"
    R"({"name":"NOTE","title":"Note","kind":"text","allow_empty":true,)"
    R"("when":{"name":"KIND","equal":"A"}},)"
    R"({"name":"SECRET","title":"Secret","kind":"text","default":"x","hidden":true},)"
    R"({"name":"SEQ","title":"Sequence","kind":"number","help":"seq","default":"1"})"
    R"(]})";

// Built afresh on each call with equal content, which lets a test hash a second copy and compare
// it with the hash carried by a request.
app::ReportDefinition prompted() {
  dict::Lookup seq{.entity = "ORDER",
                   .columns = {{.field = "SEQ", .key = "BYSEQ"}},
                   .returns = "SEQ",
                   .allow = true};
  // The Help key "seq" must match the "help" member of the SEQ parameter in the body; that name is
  // the only link between the parameter and its lookup.
  return {.ID = "PROMPTED",
          .Title = "Prompted",
          .Entity = "ORDER",
          .Body = bytes(kPrompted),
          .Help = {{"seq", seq}}};
}

// The body has no "parameters" member at all, which is the case where a dialog has nothing to ask.
app::ReportDefinition bare() {
  return {.ID = "BARE",
          .Title = "Bare",
          .Entity = "ORDER",
          .Body = bytes(R"({"id":"BARE","table":"ORDER","title":"Bare","columns":[{"id":"NO",)"
                        R"("title":"No","expression":"ORDNO"}],"layout":{"kind":"table",)"
                        R"("orientation":"portrait"}})")};
}

class ReportPrompts : public enginetest::ReportTest {
 protected:
  // The order matters: reports[0] is the prompted definition, and KeepToLeavesTheEnd edits it by
  // that index.
  ReportPrompts() { hooks_->reports = {prompted(), bare()}; }

  // Gives null after a failed opening, so callers assert on the pointer before using it. The
  // streamed error() is evaluated only when the expectation fails, never on a prompt that opened.
  std::shared_ptr<const ReportPrompt> Open(std::string report = "PROMPTED") {
    auto prompt = NewReportPrompt(engine(), ctx_, session_, report);
    EXPECT_TRUE(prompt) << prompt.error().message();
    return prompt ? *prompt : nullptr;
  }
  // For steps that must succeed. A failed step is recorded and the old state returned, so the test
  // goes on with something usable; tests of a refused call use prompt.Step directly.
  entry::State Step(const ReportPrompt& prompt, const entry::State& state, entry::Intent intent) {
    auto next = prompt.Step(ctx_, session_, state, intent);
    EXPECT_TRUE(next) << next.error().message();
    return next ? *next : state;
  }
  // Types `text` into the active field and leaves it forward.
  entry::State Type(const ReportPrompt& prompt, const entry::State& state, std::string text) {
    // Edited tells typing from passing through: an empty text with Edited set clears the field,
    // while a plain Next carries no input.
    return Step(prompt, state,
                {.Kind = entry::IntentKind::Next, .Buffer = std::move(text), .Edited = true});
  }
  entry::State Jump(const ReportPrompt& prompt, const entry::State& state, std::string field) {
    return Step(prompt, state, {.Kind = entry::IntentKind::Jump, .Field = std::move(field)});
  }
  static std::string Value(const entry::State& state, const std::string& name) {
    return state.Draft->Values->at(name).String();
  }
};

TEST_F(ReportPrompts, FieldsFollowTheirParameters) {
  auto prompt = Open();
  ASSERT_TRUE(prompt);
  // Each field becomes one line of name, type, picture, width, blank and required, so a mismatch
  // shows the whole field. LABEL's "@K" with uppercase gives "@K!", and CODE's "@K XXX" gives "@K!
  // XXX", the mark going before the space. KIND offers an empty choice and has blank "empty";
  // STATE offers none and has "null". SECRET is listed although it is hidden.
  std::vector<std::string> fields;
  for (const dict::Field& f : prompt->Dialog().fields) {
    fields.push_back(f.name + " " + f.type.String() + " [" + f.picture + "] " +
                     std::to_string(f.width) + " " + f.blank + (f.required ? " required" : ""));
  }
  EXPECT_THAT(fields, ElementsAre("FROM date [] 0 null required", "TO date [] 0 null required",
                                  "KIND text [COMBOBOX] 0 empty", "STATE text [COMBOBOX] 0 null",
                                  "LABEL text [@K!] 65535 empty", "CODE text [@K! XXX] 65535 empty",
                                  "NOTE text [] 0 empty", "SECRET text [] 0 empty",
                                  "SEQ integer [] 0 null"));
  EXPECT_EQ(prompt->Dialog().name, "$report.PROMPTED");
}

TEST_F(ReportPrompts, StepsThroughTheRulesToAnAcceptedRequest) {
  auto prompt = Open();
  ASSERT_TRUE(prompt);
  entry::State s = *prompt->Begin(ctx_, session_);
  EXPECT_EQ(s.Active, "FROM");

  // Leaving FROM unchanged copies nothing; changing it copies into TO.
  s = Step(*prompt, s, {.Kind = entry::IntentKind::Next});
  EXPECT_EQ(Value(s, "TO"), "2024-03-31");
  // The plain Next has already moved on to TO, so FROM must be made active again before it can be
  // typed into.
  s = Jump(*prompt, s, "FROM");
  s = Type(*prompt, s, "2024-03-10");
  // The copy replaces the default end 2024-03-31, so both days are now 2024-03-10 until TO is
  // typed.
  EXPECT_EQ(Value(s, "TO"), "2024-03-10");
  EXPECT_EQ(s.Active, "TO");
  s = Type(*prompt, s, "2024-03-20");

  // LABEL follows KIND until it is typed into; NOTE opens with KIND "A".
  EXPECT_EQ(s.Active, "KIND");
  s = Type(*prompt, s, "A");
  // "A" is a key of LABEL's default_by values, which map it to "ACTIVE".
  EXPECT_EQ(Value(s, "LABEL"), "ACTIVE");
  s = Jump(*prompt, s, "NOTE");
  EXPECT_EQ(s.Active, "NOTE");
  s = Jump(*prompt, s, "KIND");
  s = Type(*prompt, s, "");
  // The empty KIND has no entry in default_by, so LABEL falls back to its plain default "ALL".
  EXPECT_EQ(Value(s, "LABEL"), "ALL");
  EXPECT_EQ(s.Active, "STATE");
  s = Jump(*prompt, s, "LABEL");
  s = Type(*prompt, s, "mine");
  // The parameter is declared uppercase, so "mine" is stored as "MINE".
  EXPECT_EQ(Value(s, "LABEL"), "MINE");
  s = Jump(*prompt, s, "KIND");
  s = Type(*prompt, s, "A");
  // The same change of KIND gave "ACTIVE" above; once LABEL has been typed into, it no longer
  // follows.
  EXPECT_EQ(Value(s, "LABEL"), "MINE");
  s = Jump(*prompt, s, "KIND");
  // Leaves KIND empty on purpose: the skipping of NOTE checked further down depends on it.
  s = Type(*prompt, s, "");

  // A start after its end is refused on accepting, with the issue on a
  // field of the pair.
  s = Jump(*prompt, s, "TO");
  // FROM is still 2024-03-10, so this end lies five days before the start. Typing it is allowed;
  // the pair is judged when the dialog is accepted.
  s = Type(*prompt, s, "2024-03-05");
  // A refusal is not an error result: the step succeeds and gives a state with issues that is not
  // done, and the dialog can continue from it.
  entry::State refused = Step(*prompt, s, {.Kind = entry::IntentKind::Accept});
  EXPECT_FALSE(refused.Done);
  EXPECT_TRUE(refused.Issues.contains("FROM") || refused.Issues.contains("TO"));
  // The active field is one of those with an issue, so the user lands where a correction is
  // possible.
  EXPECT_TRUE(refused.Issues.contains(refused.Active));
  s = Jump(*prompt, refused, "TO");
  s = Type(*prompt, s, "2024-03-25");

  // NOTE is skipped while KIND is not "A", SECRET always.
  s = Jump(*prompt, s, "CODE");
  // CODE may stay empty. The next two fields are passed over, NOTE because KIND is empty and
  // SECRET because it is hidden, which leaves SEQ.
  s = Step(*prompt, s, {.Kind = entry::IntentKind::Next});
  EXPECT_EQ(s.Active, "SEQ");
  s = Step(*prompt, s, {.Kind = entry::IntentKind::Accept});
  ASSERT_TRUE(s.Done && s.Ready);
  auto request = prompt->Request(ctx_, session_, s, {.ID = "op-p"}, 0);
  ASSERT_TRUE(request) << request.error().message();
  EXPECT_EQ(request->Params.at("FROM"), "2024-03-10");
  EXPECT_EQ(request->Params.at("TO"), "2024-03-25");
  EXPECT_EQ(request->Params.at("LABEL"), "MINE");
  // The hidden parameter still reaches the request with its default, although no step ever made it
  // active.
  EXPECT_EQ(request->Params.at("SECRET"), "x");
  // Ties the request to the declaration the prompt was opened on.
  EXPECT_EQ(request->DefinitionHash, *app::ReportDefinitionHash(prompted()));
  auto receipt = engine().PersistAcceptedReportRequest(ctx_, session_, *request);
  EXPECT_TRUE(receipt) << receipt.error().message();
}

TEST_F(ReportPrompts, HelpListsServeParameterFieldsWithLookups) {
  // The checks below compare with the SEQ of the listed row, not with the 7 given here, so they do
  // not depend on which number is stored.
  ASSERT_TRUE(bed_.Insert("ORDER", {{"ORDNO", *value::NewText("O1")},
                                    {"SEQ", value::NewInteger(7)},
                                    {"CUSTNO", *value::NewText("A1")}}));
  auto prompt = Open();
  ASSERT_TRUE(prompt);
  auto page = prompt->Help(ctx_, session_, "SEQ", {.Limit = 10}, nullptr);
  ASSERT_TRUE(page) << page.error().message();
  ASSERT_EQ(page->Page.Rows.size(), 1u);
  EXPECT_EQ(page->Returns, "SEQ");
  const record::Record& row = page->Page.Rows[0];
  // The row's ID, version and displayed value go back together, so the choice names the row as it
  // was listed.
  auto picked = prompt->Select(ctx_, session_, "SEQ", *row.ID, row.Version, row.Values->at("SEQ"));
  ASSERT_TRUE(picked) << picked.error().message();
  EXPECT_EQ(picked->String(), row.Values->at("SEQ").String());
  // KIND is a choice without a "help" member, so there is no list to serve.
  EXPECT_EQ(enginetest::Failure(prompt->Help(ctx_, session_, "KIND", {}, nullptr)),
            "engine: invalid input");
  app::Session other = session_;
  other.Company = "OTHER";
  EXPECT_EQ(enginetest::Failure(prompt->Help(ctx_, other, "SEQ", {.Limit = 10}, nullptr)),
            "engine: not allowed");
}

// Reporting hooks that also narrow the Help of prompt fields to orders
// whose sequence number (their append ordinal) is above 1.
class NarrowingReports : public enginetest::ScriptedReports, public app::Lookup {
 public:
  Result<app::LookupSpec> LookupFor(const Context&, const app::Session&, record::Draft& draft,
                                    std::string_view field) const override {
    // Logs the draft's entity, which lets the test see that the hook is given the prompt's own
    // draft and not one of ORDER.
    Log("LookupFor " + draft.Entity + " " + std::string(field));
    // The comparison is strict: of the orders numbered 1 and 2, only 2 remains.
    return app::LookupSpec{.Where =
                               store::Filter{.All = true,
                                             .Conditions = {{.Field = "SEQ",
                                                             .Op = std::string(store::OpGreater),
                                                             .Value = value::NewInteger(1)}}}};
  }
};

TEST_F(ReportPrompts, ReportingHooksNarrowTheHelpOfTheirPrompts) {
  auto narrowing = std::make_shared<NarrowingReports>();
  // The new hooks replace the fixture's, so they need the same definitions for "PROMPTED" to be
  // found.
  narrowing->reports = hooks_->reports;
  builder_.options = {WithReporting(narrowing)};
  // Must follow the change of options, and come before the inserts and the opening, which are to
  // use the rebuilt engine.
  Rebuild();
  for (std::string_view no : {"O1", "O2"}) {
    ASSERT_TRUE(
        bed_.Insert("ORDER", {{"ORDNO", *value::NewText(no)}, {"CUSTNO", *value::NewText("A1")}}));
  }
  auto prompt = Open();
  ASSERT_TRUE(prompt);
  const entry::State s = *prompt->Begin(ctx_, session_);
  // The narrowing hook works on a draft, and this context carries none, so the list is refused.
  EXPECT_EQ(enginetest::Failure(prompt->Help(ctx_, session_, "SEQ", {.Limit = 10}, nullptr)),
            "engine: invalid input");
  auto page =
      prompt->Help(WithLookupDraft(ctx_, *s.Draft), session_, "SEQ", {.Limit = 10}, nullptr);
  ASSERT_TRUE(page) << page.error().message();
  ASSERT_EQ(page->Page.Rows.size(), 1u);
  EXPECT_EQ(page->Page.Rows[0].Values->at("SEQ").String(), "2");
  // Exactly one entry, so the refused call above did not reach the hook. The log is read before
  // Select, which may consult the hook as well.
  EXPECT_THAT(narrowing->Calls(), ElementsAre("LookupFor $report.PROMPTED SEQ"));
  const record::Record& row = page->Page.Rows[0];
  auto picked = prompt->Select(WithLookupDraft(ctx_, *s.Draft), session_, "SEQ", *row.ID,
                               row.Version, row.Values->at("SEQ"));
  ASSERT_TRUE(picked) << picked.error().message();
  EXPECT_EQ(picked->String(), "2");
}

TEST_F(ReportPrompts, KeepToLeavesTheEnd) {
  std::string body(kPrompted);
  // The 22 characters replaced are the whole member "default":"2024-03-01". Only FROM has that
  // day, so TO's declaration is untouched.
  body.replace(body.find(R"("default":"2024-03-01")"), 22,
               R"("default":"2024-03-01","keep_to":true)");
  hooks_->reports[0].Body = bytes(body);
  auto prompt = Open();
  ASSERT_TRUE(prompt);
  entry::State s = Type(*prompt, *prompt->Begin(ctx_, session_), "2024-03-10");
  // The same typing moves TO to 2024-03-10 when keep_to is absent.
  EXPECT_EQ(Value(s, "TO"), "2024-03-31");
}

TEST_F(ReportPrompts, WithoutParametersTheRequestIsThereAtOnce) {
  auto prompt = Open("BARE");
  ASSERT_TRUE(prompt);
  entry::State s = *prompt->Begin(ctx_, session_);
  EXPECT_TRUE(s.Ready && s.Done);
  // A state that is done takes no further steps, even straight from Begin.
  EXPECT_EQ(enginetest::Failure(prompt->Step(ctx_, session_, s, {.Kind = entry::IntentKind::Next})),
            "engine: the record is not in that state");
  auto request = prompt->Request(ctx_, session_, s, {.ID = "op-b"}, 0);
  ASSERT_TRUE(request) << request.error().message();
  EXPECT_TRUE(request->Params.empty());
}

TEST_F(ReportPrompts, RefusesOtherSessionsAndBadInitialValues) {
  auto prompt = Open();
  ASSERT_TRUE(prompt);
  // Each copy differs from the prompt's session in one member, so a refusal can only come from
  // that member.
  app::Session other_day = session_, other_zone = session_, other_company = session_;
  other_day.BusinessDate = *value::NewDate(2024, 3, 6);
  other_zone.TimeZone = "Europe/Oslo";
  other_company.Company = "OTHER";
  for (const app::Session& s : {other_day, other_zone, other_company}) {
    EXPECT_EQ(enginetest::Failure(prompt->Begin(ctx_, s)), "engine: not allowed");
  }
  // An unknown name is refused at opening and named in the message, not silently dropped.
  const std::map<std::string, std::string> unknown = {{"NOPE", "1"}};
  EXPECT_EQ(enginetest::Failure(NewReportPrompt(engine(), ctx_, session_, "PROMPTED", &unknown)),
            "engine: invalid input: unknown report prompt NOPE");
  // KIND "A" alone would make LABEL "ACTIVE"; the given text wins over that dependent default and
  // is still uppercased to "GIVEN".
  const std::map<std::string, std::string> given = {{"KIND", "A"}, {"LABEL", "given"}};
  auto seeded = NewReportPrompt(engine(), ctx_, session_, "PROMPTED", &given);
  ASSERT_TRUE(seeded) << seeded.error().message();
  entry::State s = *(*seeded)->Begin(ctx_, session_);
  EXPECT_EQ(Value(s, "LABEL"), "GIVEN");
}

}  // namespace
}  // namespace tessaly::engine
