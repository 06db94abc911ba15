/*
 * Drives the commission review through a small order header, from typing an amount to answering
 * the question it raises. The fixture wires two runtimes together: the header's Valid calls the
 * review with a stand-alone agent rule, and a question that needs an amount opens the dialog
 * runtime. Between steps everything lives in the draft, so the tests inspect field values and the
 * stored JSON text after each answer. Further tests call the review, the dialog's check and the
 * undo declaration directly, to reach answers and memory that the runtime would not normally
 * produce.
 */
#include "quillstone/tessalyqs/orders/commission_review.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "quillstone/commission/percentage.h"
#include "tessaly/entry/runtime.h"
#include "tessaly/entry/testing.h"
#include "tessaly/value/value.h"

namespace quillstone::tessalyqs {
namespace {

namespace entry = tessaly::entry;
namespace record = tessaly::record;
namespace value = tessaly::value;
namespace work = tessaly::work;
using entry::testing::AnswerTo;
using entry::testing::InDialog;
using entry::testing::Move;
using entry::testing::NextWith;
using ::testing::ElementsAre;

const tessaly::Context ctx = tessaly::Context::Background();

// The value() call throws on text that does not parse, so a bad literal stops the test at once.
value::Value decimal(const std::string& text) { return value::ParseDecimal(text, 2).value(); }
value::Value text(const std::string& t) { return value::NewText(t).value(); }

// Returns the stored JSON as it is, so tests can look for exact fragments. A memory must already
// have been stored in the draft.
std::string memoryText(const record::Draft& draft) {
  auto bytes = draft.Working->at(std::string(kOrderCompensationMemory)).Bytes().value();
  return std::string(bytes.begin(), bytes.end());
}

// The declaration the order definition makes of the amount dialog.
tessaly::dict::Dialog amountDialog() {
  // Scale 2 agrees with what the dialog's Valid demands. The declaration is checked in the last
  // test; the fixture builds its dialog runtime from the field name alone.
  tessaly::dict::Field amount{.name = "COMPENSATION",
                              .label = "New compensation (up to 99,999.99)",
                              .type = value::Decimal,
                              .scale = 2,
                              .width = 8,
                              .picture = "@K 999999.99",
                              .blank = "empty"};
  return tessaly::dict::Dialog{.name = std::string(kCompensationDialog),
                               .title = "Compensation",
                               .fields = {amount},
                               .groups = {{.title = "Compensation", .fields = {"COMPENSATION"}}}};
}

// These four are copied into the rule's values before each run and written back as two-decimal
// amounts after it.
constexpr const char* kCommissionFields[] = {"SOURCE_PRC", "SOURCE_COM", "AGENT_PRC", "AGENT_COM"};

// The agent's commission as the header will run it: the four fields from the
// draft's values, their hidden keys and the minimum from its working
// memory, a fresh input-edit token when the amount was typed, and the
// reviewed fields written back.
CommissionRun agentRun(record::Draft& draft, int& tokens) {
  // The returned function holds the draft and the counter by reference, so both must outlive it.
  // It has to be made for the same draft that the review is given.
  return [&draft, &tokens](
             const commission::Evaluation& eval,
             orderCompensationMemory& memory) -> tessaly::Result<commission::Reviewed> {
    commission::Values& v = *memory.Values;
    for (const char* field : kCommissionFields) v[field] = draft.Values->at(field).String();
    v["POSTED"] = draft.Values->at("POSTED").String();
    // A leading underscore marks the hidden values. The review's own memory is stored under
    // qs.order.compensation, so this test keeps it from being copied into itself.
    for (const auto& [name, held] : *draft.Working) {
      if (name.starts_with("_")) v[name] = held.String();
    }
    // Only a typed amount gets a new token, and the counter makes each one different. A rerun
    // after an answer has no input and keeps the old token.
    if (eval.Input.contains("AGENT_COM")) {
      v["_INPUT_EDIT_AGENT_COM"] = "token" + std::to_string(++tokens);
    }
    // The 500 is the amount the percentages are taken of: a commission of 50.00 comes out as 10.00
    // percent and 450.00 as 90.00. If the rule fails, the step ends here and the draft's values
    // stay untouched.
    TY_ASSIGN_OR_RETURN(auto question,
                        commission::PartyCompensation(eval, v, "AGENT", "0.00",
                                                      commission::Exact(500), false, true));
    for (const char* field : kCommissionFields) (*draft.Values)[field] = decimal(*v[field]);
    for (const auto& [name, held] : v) {
      // Values with these two prefixes stay in the review memory and are not copied out to the
      // draft's working memory.
      if (!name.starts_with("_") || name.starts_with("_COMPENSATION_") ||
          name.starts_with("_COMMISSION_DEPENDENCY_")) {
        continue;
      }
      if (held) {
        record::SetWorking(draft, name, text(*held));
      } else {
        // A hidden value the rule has emptied is removed from the draft. Left in place, it would
        // be loaded again on the next run.
        draft.Working->erase(name);
      }
    }
    // Read after the rule has run, so it is the reviewed amount and not the one typed.
    return commission::Reviewed{.Amount = commission::Amount(v, "AGENT_COM"), .Question = question};
  };
}

// An order header of AGENT_COM and WORK_DATE whose Valid of AGENT_COM runs
// the review, and whose GetBox is the amount dialog.
class HeaderReviewTest : public ::testing::Test {
 protected:
  // The dialog runtime is built first because the header's Dialog hook hands it out.
  void SetUp() override {
    entry::Hooks dialog_hooks;
    dialog_hooks.ParseInput = parse;
    // Runs the real dialog entry with an empty session and no reader, as its amount check needs
    // neither.
    dialog_hooks.Valid = [this](const tessaly::Context& c, record::Draft& d, const entry::Eval& e) {
      return dialog_entry.Valid(c, tessaly::app::Session{}, nullptr, d, e);
    };
    dialog_rt = entry::NewDialogRuntime({{.Name = "COMPENSATION"}}, dialog_hooks).value();

    entry::Hooks hooks;
    hooks.ParseInput = parse;
    hooks.Valid = [this](const tessaly::Context&, record::Draft& d,
                         const entry::Eval& e) -> tessaly::Result<entry::Result> {
      // WORK_DATE has no rule of its own and is accepted as it is.
      if (e.Field != "AGENT_COM") return entry::Result{.Accept = true};
      // The fixed call text replaces the random one, so a question's key can be compared word for
      // word.
      auto step = reviewOrderCommission(d, e, 1, 1, "AGENT_COM", agentRun(d, tokens),
                                        [] { return "call"; });
      if (!step) return entry::Result{.Message = step.error().message()};
      // A decision goes back without Accept, which holds the user at AGENT_COM until it is
      // answered.
      if (step->Decision) return entry::Result{.Decision = step->Decision};
      return entry::Result{.Accept = true};
    };
    hooks.Dialog = [this](const tessaly::Context&,
                          work::DialogRef ref) -> tessaly::Result<entry::DialogEntry> {
      // Recorded so that a test can check which dialog was opened and with which preset.
      dialogs.push_back(ref);
      return entry::DialogEntry{.Runtime = dialog_rt,
                                .Draft = record::NewTemporaryDraft(
                                    ref.Name, "session", ref.Initial.value_or(record::ValueMap{}))};
    };
    // WORK_DATE gives an accepted AGENT_COM a field to move on to, which the tests read from
    // Active.
    rt = entry::NewRuntime({{.Name = "AGENT_COM"}, {.Name = "WORK_DATE"}}, hooks).value();
  }

  // Shared by both runtimes: apart from WORK_DATE, what is typed is parsed with two decimals, the
  // dialog's COMPENSATION included.
  static tessaly::Result<value::Value> parse(const tessaly::Context&, const std::string& field,
                                             const std::string& typed, const entry::ParseContext&) {
    if (field == "WORK_DATE") return value::NewText(typed);
    return value::ParseDecimal(typed, 2);
  }

  // Starts at AGENT_COM with an amount of 0.00. The minimum goes into working memory under an
  // underscore name, which is how the agent rule picks it up.
  entry::State begin(const std::string& minimum) {
    record::Draft draft;
    draft.Entity = "ORDERS";
    draft.Values =
        record::ValueMap{{"AGENT_COM", decimal("0.00")},    {"AGENT_PRC", decimal("0.00")},
                         {"SOURCE_COM", decimal("5.00")},   {"SOURCE_PRC", decimal("1.00")},
                         {"POSTED", value::NewBool(false)}, {"WORK_DATE", text("")}};
    record::SetWorking(draft, "_AGENT_MIN", text(minimum));
    return entry::testing::MustBegin(*rt, draft);
  }

  std::string valueOf(const entry::State& s, const std::string& field) {
    return entry::testing::ValueText(s, field);
  }

  OrderCompensationDialogEntry dialog_entry;
  std::shared_ptr<const entry::Runtime> dialog_rt;
  std::shared_ptr<const entry::Runtime> rt;
  std::vector<work::DialogRef> dialogs;
  // Starts at 0 for each test, since the fixture is built anew.
  int tokens = 0;
};

TEST_F(HeaderReviewTest, MinimumQuestionWithItsButtons) {
  // 40.00 is below the minimum of 50, so the step stops with a question.
  entry::State asked = entry::testing::MustStep(*rt, begin("50"), NextWith("40.00"));
  ASSERT_TRUE(asked.Pending && asked.Pending->Decision);
  const work::Decision& d = *asked.Pending->Decision;
  EXPECT_EQ(d.ID, "qs.order.compensation.minimum_AGENT");
  EXPECT_EQ(d.Title, "Compensation is below the minimum");
  EXPECT_EQ(d.Severity, work::Severity::Warning);
  EXPECT_EQ(d.Default, "increase");
  EXPECT_EQ(d.Cancel, "keep");
  EXPECT_THAT(d.Buttons, ElementsAre(work::Button{.ID = "increase", .Label = "Increase to minimum"},
                                     work::Button{.ID = "keep", .Label = "Keep entered amount"}));
  EXPECT_FALSE(d.Dialog);
  // The key holds the call text, the minimum, the 500 and the typed 40. A change in one of them
  // makes another key, and an old answer no longer fits.
  EXPECT_EQ(d.Facts, R"(call/["AGENT_COM","50","500",""]/1/40)");
  // The question has to be in the stored memory by now, because the answer arrives in a later step
  // and is matched against it.
  EXPECT_THAT(memoryText(*asked.Draft),
              ::testing::HasSubstr(R"("Pending":{"Code":"minimum_AGENT","Key":)"));

  entry::State raised =
      entry::testing::MustStep(*rt, asked, entry::testing::Answering(AnswerTo(asked, "increase")));
  EXPECT_FALSE(raised.Pending);
  EXPECT_EQ(raised.Active, "WORK_DATE");
  // The minimum replaces the typed 40.00, and the rate follows: 50 of 500 is 10.00 percent.
  EXPECT_EQ(valueOf(raised, "AGENT_COM"), "50.00");
  EXPECT_EQ(valueOf(raised, "AGENT_PRC"), "10.00");
  // The source's commission takes no part in the agent's review and must come back unchanged.
  EXPECT_EQ(valueOf(raised, "SOURCE_COM"), "5.00");
  EXPECT_THAT(memoryText(*raised.Draft),
              ::testing::HasSubstr(R"("minimum_AGENT_choice":"increase")"));
  // With the question answered, nothing is pending that the same answer could match again.
  EXPECT_THAT(memoryText(*raised.Draft), ::testing::HasSubstr(R"("Pending":null)"));
}

TEST_F(HeaderReviewTest, ExcessAmountThroughTheDialog) {
  // A minimum of 0 rules out the other question; 600.00 is above the 500 the commission is taken
  // of.
  entry::State asked = entry::testing::MustStep(*rt, begin("0"), NextWith("600.00"));
  ASSERT_TRUE(asked.Pending && asked.Pending->Decision && asked.Pending->Dialog);
  const work::Decision& d = *asked.Pending->Decision;
  EXPECT_EQ(d.ID, "qs.order.compensation.excess_AGENT");
  // A question for an amount is answered through the dialog, so it offers no buttons of its own.
  EXPECT_TRUE(d.Buttons.empty());
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].Name, "qs_compensation_amount");
  // The dialog opens with the amount the user typed.
  EXPECT_EQ(dialogs[0].Initial->at("COMPENSATION"), decimal("600.00"));

  // This step and the two after it each start from the same asked state, so one answer does not
  // influence the next.
  entry::State cancelled =
      entry::testing::MustStep(*rt, asked, InDialog(Move(entry::IntentKind::Cancel)));
  EXPECT_FALSE(cancelled.Pending);
  EXPECT_EQ(valueOf(cancelled, "AGENT_COM"), "600.00");
  EXPECT_THAT(memoryText(*cancelled.Draft),
              ::testing::HasSubstr(R"("excess_AGENT_choice":"keep")"));

  // Out of range, the dialog keeps the user at its field.
  entry::State refused = entry::testing::MustStep(*rt, asked, InDialog(NextWith("100000.00")));
  ASSERT_TRUE(refused.Pending && refused.Pending->Dialog);
  EXPECT_EQ(entry::testing::IssueOf(*refused.Pending->Dialog, "COMPENSATION"),
            "Compensation must be between -99,999.99 and 99,999.99.");

  // 450.00 passes the dialog and replaces the 600.00; 450 of 500 is 90.00 percent.
  entry::State applied = entry::testing::MustStep(*rt, asked, InDialog(NextWith("450.00")));
  EXPECT_FALSE(applied.Pending);
  EXPECT_EQ(valueOf(applied, "AGENT_COM"), "450.00");
  EXPECT_EQ(valueOf(applied, "AGENT_PRC"), "90.00");
  const std::string memory = memoryText(*applied.Draft);
  EXPECT_THAT(memory, ::testing::HasSubstr(R"("excess_AGENT_choice":"apply")"));
  EXPECT_THAT(memory,
              ::testing::HasSubstr(R"("Details":{"excess_AGENT":{"COMPENSATION":"450.00"}})"));
}

// Calls the review directly with answers that differ from the right one in a single respect, and
// checks that each is refused and leaves the stored memory byte for byte the same.
TEST_F(HeaderReviewTest, AnswersThatDoNotBelongAreRefused) {
  entry::State asked = entry::testing::MustStep(*rt, begin("0"), NextWith("600.00"));
  const work::Decision& d = *asked.Pending->Decision;
  // A copy of the draft with the question pending, then given the typed amount so that the answer
  // is all that can be wrong.
  record::Draft draft = record::CloneDraft(*asked.Draft);
  (*draft.Values)["AGENT_COM"] = decimal("600.00");
  const std::string before = memoryText(draft);

  struct Case {
    const char* name;
    entry::ResumeInput resume;
    const char* error;
  };
  // The first two rows fail on the match with the pending question. The last two match it and fail
  // on the amount: one does not name the dialog, the other names it but brings no value.
  const Case cases[] = {
      {"stale facts",
       {.Answer = work::Answer{.DecisionID = d.ID, .Facts = "other"},
        .Dialog = "qs_compensation_amount"},
       "compensation answer does not match current review"},
      {"another decision",
       {.Answer =
            work::Answer{.DecisionID = "qs.order.compensation.minimum_AGENT", .Facts = d.Facts}},
       "compensation answer does not match current review"},
      {"not from the dialog",
       {.Answer = work::Answer{.DecisionID = d.ID, .Button = "apply", .Facts = d.Facts}},
       "compensation amount requires its GetBox"},
      {"no amount",
       {.Answer = work::Answer{.DecisionID = d.ID, .Facts = d.Facts},
        .Dialog = "qs_compensation_amount"},
       "compensation amount missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const entry::Eval eval{.Field = "AGENT_COM", .Phase = entry::Phase::Depart, .Resume = c.resume};
    // Each case gets its own copy, as the review writes to the draft it is given.
    record::Draft copy = record::CloneDraft(draft);
    auto step = reviewOrderCommission(copy, eval, 1, 1, "AGENT_COM", agentRun(copy, tokens));
    ASSERT_FALSE(step);
    EXPECT_EQ(step.error().message(), c.error);
    EXPECT_EQ(memoryText(copy), before);
  }
}

TEST(OrderCompensationMemoryTest, RefusesMemoryWithoutItsMaps) {
  // One text has a null map, one leaves Approved out and one is null as a whole. None of them may
  // pass for an empty memory.
  for (const char* json :
       {R"({"Values":null,"Approved":{},"Details":{}})", R"({"Values":{},"Details":{}})", "null"}) {
    SCOPED_TRACE(json);
    record::Draft draft;
    record::SetWorking(
        draft, std::string(kOrderCompensationMemory),
        value::NewBytes(std::span(reinterpret_cast<const std::uint8_t*>(json), std::strlen(json))));
    // The counter is only there to build the run function; the memory is refused before that is
    // called.
    int tokens = 0;
    auto step = reviewOrderCommission(draft, entry::Eval{.Field = "AGENT_COM"}, 1, 1, "AGENT_COM",
                                      agentRun(draft, tokens));
    ASSERT_FALSE(step);
    EXPECT_EQ(step.error().message(), "invalid Order compensation memory");
  }
  record::Draft text_memory;
  // The right JSON type held as text instead of bytes fails on its kind, before parsing starts.
  record::SetWorking(text_memory, std::string(kOrderCompensationMemory), text("{}"));
  int tokens = 0;
  auto wrong_kind = reviewOrderCommission(text_memory, entry::Eval{.Field = "AGENT_COM"}, 1, 1,
                                          "AGENT_COM", agentRun(text_memory, tokens));
  EXPECT_TRUE(wrong_kind.error().Is(value::ErrKind)) << wrong_kind.error().message();
}

// Both limits themselves are accepted, and the next hundredth beyond each is refused.
TEST(OrderCompensationDialogEntryTest, ChecksScaleAndRange) {
  const OrderCompensationDialogEntry entry_hooks;
  struct Case {
    value::Value amount;
    const char* message;
  };
  const Case cases[] = {
      {value::Null(value::Decimal), "Enter a two-decimal compensation amount."},
      {value::ParseDecimal("1.000", 3).value(), "Enter a two-decimal compensation amount."},
      {decimal("100000.00"), "Compensation must be between -99,999.99 and 99,999.99."},
      {decimal("-100000.00"), "Compensation must be between -99,999.99 and 99,999.99."},
      {decimal("99999.99"), ""},
      {decimal("-99999.99"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.amount.String());
    // A fresh temporary draft with the amount as its single value, like the one the header's
    // dialog works on.
    record::Draft draft =
        record::NewTemporaryDraft("qs_compensation_amount", "s", {{"COMPENSATION", c.amount}});
    auto result = entry_hooks.Valid(ctx, {}, nullptr, draft, entry::Eval{.Field = "COMPENSATION"});
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->Message, c.message);
    // An empty message and acceptance go together, so the table needs no column of its own for
    // Accept.
    EXPECT_EQ(result->Accept, std::string(c.message).empty());
  }
  // The field name is checked before the draft is read, so a draft without values is enough.
  record::Draft draft;
  auto unknown = entry_hooks.Valid(ctx, {}, nullptr, draft, entry::Eval{.Field = "AMOUNT"});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "unknown compensation field");
}

TEST(DeclareOrderCommissionUndoTest, GivesCommissionFieldsTheirUndoKeys) {
  tessaly::dict::Dictionary dictionary{
      .format = tessaly::dict::FormatVersion,
      .app = "test",
      .dialogs = {amountDialog()},
  };
  // An empty list means the dialog's declaration has no faults; the dictionary needs no entities
  // for it.
  EXPECT_TRUE(tessaly::dict::ValidateDialog(dictionary.entities, dictionary.dialogs[0]).empty());

  // WORK_DATE comes with an undo key of its own, to show that a field outside the commission is
  // not touched.
  tessaly::dict::Entity orders{
      .fields = {{.name = "SOURCE_PRC"}, {.name = "WORK_DATE", .undo_keys = {"_KEEP"}}}};
  declareOrderCommissionUndo(orders);
  // The order counts as well: the rule's four hidden values first, then the input-edit key that
  // declareOrderCommissionUndo appends.
  EXPECT_THAT(orders.fields[0].undo_keys,
              ElementsAre("_COMMISSION_RATE_SOURCE_PRC", "_COMMISSION_AMOUNT_SOURCE_PRC",
                          "_COMMISSION_INPUT_ASSIGNED_SOURCE_PRC",
                          "_COMMISSION_INPUT_CHANGED_SOURCE_PRC", "_INPUT_EDIT_SOURCE_PRC"));
  EXPECT_THAT(orders.fields[1].undo_keys, ElementsAre("_KEEP"));
}

}  // namespace
}  // namespace quillstone::tessalyqs
