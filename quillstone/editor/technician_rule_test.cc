/*
 * Drives the technician rule through its public entry point against a fake backend. A Job plays
 * the order form: it leaves one field, writes the patches back into the order and records answers,
 * so consecutive departures build on each other just as questions and repeated evaluations do.
 * Tables cover the figures and the order of the questions, and a random test checks how wages
 * follow the time. Two further tests prepare rows from file values first and confirm that passing
 * over them changes nothing. Tests that stand for a new visit have to raise the focus numbers
 * themselves, because answers are bound to them.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "quillstone/editor/technician.h"
#include "quillstone/editor/technician_testing.h"
#include "quillstone/orders/money.h"

namespace quillstone::editor {
namespace {

using entry::Values;

// The total of 300.00 is 280.00 plus taxes of 15.00 and 5.00. Typed wages are measured against it,
// while commissions and proposed wages are measured against the 200.00 commissionable, so 10% of
// commission is 20.00.
constexpr char kTotals[] =
    R"({"subtotal":"280.00","tax1":"15.00","tax2":"5.00","total":"300.00","commissionable":"200.00"})";

// How a field is left. The defaults describe the usual case of a clerk who types into the field
// and goes on to the next; a test names only what differs.
struct Movement {
  std::int64_t direction = 1;
  std::string action = "next";
  std::string target{};
  bool typed = true;  // the field was typed into in this departure
  // Whether the clerk is in the field itself. If not, leave() names another field as the calling
  // one, as on a jump across the row.
  bool calling = true;
};

// An order with technician rows, left field by field as the order form
// would, writing each decision's row patch back.
struct Job {
  // Counts its calls and can be given conflicts or a context error, so a test can show which path
  // was taken as well as its result.
  fakeTechnicianBackend backend;
  entry::State state;
  TechnicianRuleContext scope{.OrderID = 12};

  // Each person has a purpose: SMITH has both rates, MINNIE only a minimum commission, CARL
  // minimum wages, and PENNY a rate so small that ordinary wages give an enormous time.
  Job() {
    backend.people = {
        technicianPerson(1, "SMITH", {{"LABOR_RATE", "20.00"}, {"COMM_RATE", "10.00"}}),
        technicianPerson(2, "MINNIE",
                         {{"LABOR_RATE", "20.00"}, {"COMM_RATE", "0.00"}, {"MIN_COMM", "15.00"}}),
        technicianPerson(3, "CARL", {{"LABOR_RATE", "30.00"}, {"MIN_LABOR", "25.00"}}),
        technicianPerson(4, "PENNY", {{"LABOR_RATE", "0.01"}}),
    };
    state.Values = {{"TIME_TOTAL", "1:30"},
                    {"WORK_DATE", "2026-03-10"},
                    {"WORK_TIME", "AM"},
                    {"_TOTALS", kTotals}};
    // Both numbers are parts of question keys. Left at 1, repeated departures count as one visit
    // and answers stay valid.
    state.CallingFocus = 1;
    state.FocusSerial = 1;
  }

  // Row T001 as accepted for `tech`, with its other values.
  Job& row(std::string tech, Values values = {}) {
    values["TECH"] = tech;
    values["_TECH_ACCEPTED"] = tech;
    values["_TECH_RESOLVED_FOCUS"] = "1";
    for (auto& [field, value] : values) state.Values["T001." + field] = value;
    return *this;
  }

  // The value has to be in the state before the call: a typed departure only copies it into the
  // intent. Patches are written back even when the decision is a question or a message, so the
  // next departure starts from the row as the rule left it. After an error the values are
  // unchanged.
  Result<entry::Decision> leave(std::string_view name, Movement move = {},
                                std::optional<entry::Selection> selected = {}) {
    const std::string field = "T001." + std::string(name);
    state.CallingField = move.calling ? field : "AREA1";
    entry::Evaluation eval{.State = &state,
                           .Field = field,
                           .Direction = move.direction,
                           .Intent = {.Action = move.action, .Target = move.target}};
    // An entry in Intent.Values is what the rule takes as typed, even if the value is the same as
    // before.
    if (move.typed) eval.Intent.Values[field] = orders::ValueOf(state.Values, field);
    auto decision = EvaluateTechnicianRule(Context::Background(), &backend, scope, {.Key = "T001"},
                                           name, eval, selected);
    if (decision) {
      for (const auto& [key, value] : decision->Patches) state.Values[key] = value;
    }
    return decision;
  }

  // Leaves the field expecting a question, and answers it.
  entry::Question ask(std::string_view name, std::string_view choice, Values details = {},
                      Movement move = {}) {
    auto decision = leave(name, move);
    EXPECT_TRUE(decision) << decision.error().message();
    // Returns an empty question instead of reading one that is not there, so the test reports the
    // failure and carries on.
    if (!decision || !decision->Question) {
      ADD_FAILURE() << "no question on " << name;
      return {};
    }
    state.Approved[decision->Question->Code] = decision->Question->Key;
    state.Approved[decision->Question->Code + "_choice"] = std::string(choice);
    state.Details[decision->Question->Code] = std::move(details);
    return *decision->Question;
  }

  std::string value(std::string_view field) const {
    return std::string(orders::TextOf(state.Values, "T001." + std::string(field)));
  }
};

// Each case leaves one field once and has to complete without a question or message. For the
// first, 1:30 at 20.00 an hour gives 30.00 and 10% of 200.00 gives 20.00. MINNIE's flat 15.00 of
// 200.00 shows as a rate of 7.50. CARL's 45.00 at 30.00 an hour gives 001:30.
TEST(TechnicianRuleTest, Figures) {
  const struct {
    std::string name;
    std::string tech;
    // Values of the row, laid over an accepted technician; the member after it holds values of the
    // order as a whole. The technician X is not among the people, so his cases depend on nothing
    // from Personnel.
    Values row;
    Values order;
    std::string field;
    bool typed;
    // Compared as optional values, so a null is told apart from an empty text. The null expected
    // for _TECH_REVIEW shows that the proposal was completed.
    Values want;
  } cases[] = {
      {"looked-up technician",
       "smith",
       {},
       {},
       "TECH",
       true,
       {{"TECH", "SMITH"},
        {"TIME", "001:30"},
        {"LABOR", "30.00"},
        {"TECH_COM", "20.00"},
        {"TECH_PRC", "10.00"},
        {"_TECH_PERSON_ID", "1"},
        {"_TECH_REVIEW", std::nullopt}}},
      {"minimum commission without a rate",
       "MINNIE",
       {},
       {},
       "TECH",
       true,
       {{"TIME", "001:30"}, {"LABOR", "30.00"}, {"TECH_COM", "15.00"}, {"TECH_PRC", "7.50"}}},
      {"typed commission sets the rate",
       "X",
       {{"TECH_COM", "30.00"}},
       {},
       "TECH_COM",
       true,
       {{"TECH_COM", "30.00"}, {"TECH_PRC", "15.00"}}},
      {"zero commission",
       "X",
       {{"TECH_COM", "0.00"}, {"TECH_PRC", "4.00"}},
       {},
       "TECH_COM",
       true,
       {{"TECH_COM", "0.00"}, {"TECH_PRC", "0.00"}}},
      {"wages follow the time",
       "X",
       {{"TIME", "002:00"}, {"_LAST_TIME", "001:00"}, {"LABOR", "30.00"}},
       {},
       "TIME",
       true,
       {{"TIME", "002:00"}, {"LABOR", "60.00"}}},
      {"wages per hour without an earlier time",
       "X",
       {{"TIME", "2:00"}, {"LABOR", "30.00"}},
       {},
       "TIME",
       true,
       {{"TIME", "002:00"}, {"LABOR", "60.00"}, {"_LAST_TIME", "002:00"}}},
      {"blank time typed over",
       "X",
       {{"TIME", "   :  "}, {"_LAST_TIME", "002:00"}, {"LABOR", "60.00"}},
       {},
       "TIME",
       true,
       {{"TIME", "000:00"}, {"LABOR", "0.00"}}},
      {"blank time takes the job's",
       "X",
       {{"TIME", ""}, {"LABOR", "0.00"}},
       {},
       "TIME",
       false,
       {{"TIME", "001:30"}}},
      {"blank time over the longest",
       "X",
       {{"TIME", ""}},
       {{"TIME_TOTAL", "1000:00"}},
       "TIME",
       false,
       {{"TIME", "000:00"}}},
      {"time from the hourly rate",
       "CARL",
       {{"LABOR", "45.00"}},
       {},
       "LABOR",
       true,
       {{"TIME", "001:30"}, {"LABOR", "45.00"}}},
      {"wages capture their person",
       "SMITH",
       {{"LABOR", "40.00"}},
       {},
       "LABOR",
       true,
       {{"TIME", "002:00"},
        {"_TECH_WAGE_REF", R"({"Field":"LABOR","Name":"SMITH","ID":1,"Version":1})"}}},
  };
  for (const auto& c : cases) {
    Job job;
    job.row(c.tech, c.row);
    // row() has marked the name as accepted. Clearing the mark makes it count as another
    // technician, which is what starts the lookup.
    if (c.field == "TECH") job.state.Values["T001._TECH_ACCEPTED"] = "";
    for (const auto& [key, value] : c.order) job.state.Values[key] = value;
    auto decision = job.leave(c.field, {.typed = c.typed});
    ASSERT_TRUE(decision) << c.name << ": " << decision.error().message();
    EXPECT_FALSE(decision->Question) << c.name << ": " << decision->Question->Title;
    EXPECT_EQ(decision->Message, "") << c.name;
    for (const auto& [field, want] : c.want) {
      EXPECT_EQ(orders::ValueOf(job.state.Values, "T001." + field), want) << c.name << " " << field;
    }
    // Completion copies the final values into the _LAST_ fields, and the next departure compares
    // with them to tell a passed field from a changed one.
    EXPECT_EQ(job.value("_LAST_" + c.field), job.value(c.field)) << c.name;
  }
}

// Wages of 40.00 at 0.01 an hour are 4,000 hours, or 240,000 minutes, where a row holds 59,999 at
// most. The wages stay as typed, so the clerk can correct them.
TEST(TechnicianRuleTest, TimeBeyondTheLongestFromTheRate) {
  Job job;
  job.row("PENNY", {{"LABOR", "40.00"}});
  auto decision = job.leave("LABOR");
  ASSERT_TRUE(decision);
  EXPECT_EQ(decision->Message, "Calculated technician time exceeds 999:59.");
  EXPECT_EQ(job.value("LABOR"), "40.00");

  // A time typed directly is checked by its own reading, not by the wage calculation. 60 is no
  // valid minutes part, so the text is refused although it looks close to the limit.
  job.state.Values["T001.TIME"] = "999:60";
  decision = job.leave("TIME");
  ASSERT_TRUE(decision);
  EXPECT_EQ(decision->Message, "technician time must fit 000:00 through 999:59");
}

// The field name handed over has to agree with the field in the evaluation, or the rule would work
// on one field with the intent of another.
TEST(TechnicianRuleTest, RefusesAnEvaluationOfAnotherField) {
  Job job;
  job.row("SMITH");
  const entry::Evaluation eval{.State = &job.state, .Field = "T001.TIME"};
  // Both names disagree with the evaluated T001.TIME, the first although it is a field of the row.
  for (std::string_view name : {"LABOR", "T_DATE"}) {
    auto decision = EvaluateTechnicianRule(Context::Background(), &job.backend, job.scope,
                                           {.Key = "T001"}, name, eval, std::nullopt);
    ASSERT_FALSE(decision) << name;
    EXPECT_EQ(decision.error().message(), "invalid technician evaluation context");
  }
  // Name and field agree here, so the null backend alone is the reason for the refusal.
  EXPECT_FALSE(EvaluateTechnicianRule(Context::Background(), nullptr, job.scope, {.Key = "T001"},
                                      "TIME", eval, std::nullopt));
}

// The answer to a double booking belongs to the exact set of bookings. The test follows it from
// being given, through being honoured, to lapsing when one booking changes.
TEST(TechnicianRuleTest, DoubleBooking) {
  Job job;
  job.backend.conflicts["SMITH"] = {
      {.ID = 31, .OrderID = 70, .Number = "A17", .Duration = "001:00"},
      {.ID = 32, .OrderID = 71, .Number = "B2", .Duration = "000:30"}};
  // With identity and version given and the name accepted, the row goes straight to the context,
  // where the conflicts are found, without a lookup.
  job.row("SMITH", {{"_TECH_PERSON_ID", "1"}, {"_TECH_PERSON_VERSION", "1"}});
  const entry::Question asked = job.ask("TECH", "continue");
  EXPECT_EQ(asked.Code, "tech_conflict_T001");
  EXPECT_EQ(asked.Title, "Technician already assigned");
  // All bookings go into one question, one line for each, so a single answer covers them.
  EXPECT_EQ(asked.Message,
            "Already assigned to job A17 on this date and time slot (duration 001:00).\n"
            "Already assigned to job B2 on this date and time slot (duration 000:30).");
  ASSERT_EQ(asked.Options.size(), 2u);
  EXPECT_EQ(asked.Options[1], (entry::Choice{"review", "Review technician"}));

  auto decision = job.leave("TECH");
  ASSERT_TRUE(decision);
  EXPECT_FALSE(decision->Question);
  // The fingerprint stored in the row is also the question's key, which is how the rule recognises
  // its own answer.
  EXPECT_EQ(job.value("_TECH_CONTEXT"), asked.Key);

  // A changed duration alters the context's fingerprint, so the earlier "continue" does not cover
  // it.
  job.backend.conflicts["SMITH"][1].Duration = "002:00";
  decision = job.leave("TECH");
  ASSERT_TRUE(decision);
  ASSERT_TRUE(decision->Question);
  EXPECT_NE(decision->Question->Key, asked.Key);

  // The question raised just above is still unanswered, so it comes again here and is answered
  // with "review". The rule then blocks the name with a message instead of asking once more.
  job.ask("TECH", "review");
  decision = job.leave("TECH");
  ASSERT_TRUE(decision);
  EXPECT_EQ(decision->Message, "Review the technician name or scheduling before continuing.");

  // A fresh job has no answers recorded, so the absence of a question is due to the jump across
  // the name alone.
  Job passing;
  passing.backend.conflicts = job.backend.conflicts;
  passing.row("SMITH", {{"_TECH_PERSON_ID", "1"}, {"_TECH_PERSON_VERSION", "1"}});
  decision = passing.leave("TECH", {.action = "jump", .target = "T001.BONUS", .calling = false});
  ASSERT_TRUE(decision);
  EXPECT_FALSE(decision->Question);
}

// Follows the three wage questions: above the work total, below the minimum, and no hourly rate.
// Each answer only opens the way to the next check, so several departures are needed to finish one
// visit.
TEST(TechnicianRuleTest, WageQuestions) {
  Job over;
  // 500.00 is above the work total of 300.00, and X is unknown in Personnel. The excess is asked
  // about first and the rate after it.
  over.row("X", {{"LABOR", "500.00"}});
  const entry::Question exceed = over.ask("LABOR", "yes");
  EXPECT_EQ(exceed.Code, "tech_wages_exceed_T001");
  // The amounts appear as plain numbers, 500 and not 500.00, so another way of writing the same
  // wages keeps the key. The 1 at the end is the focus of the visit.
  EXPECT_EQ(exceed.Key, "500/300/" + over.value("_TECH_CONTEXT") + "/T001.LABOR/1");
  EXPECT_EQ(exceed.Message,
            "Wages of 500.00 for X exceed the work total of 300.00. Keep these wages? Choose No to "
            "review the amount.");
  EXPECT_TRUE(exceed.Options.empty());
  // Answered: the same visit goes on to the missing rate.
  EXPECT_EQ(over.ask("LABOR", "continue").Code, "tech_missing_rate_T001");
  auto decision = over.leave("LABOR");
  ASSERT_TRUE(decision);
  EXPECT_FALSE(decision->Question);
  // "continue" without a rate sets the time to zero and leaves the wages alone.
  EXPECT_EQ(over.value("TIME"), "000:00");
  EXPECT_EQ(over.value("LABOR"), "500.00");
  // A later visit asks again.
  over.state.CallingFocus = 2;
  decision = over.leave("LABOR");
  ASSERT_TRUE(decision);
  ASSERT_TRUE(decision->Question);
  EXPECT_EQ(decision->Question->Code, "tech_wages_exceed_T001");

  // CARL's 10.00 is below his minimum of 25.00. The choice decides the wages, but the time is the
  // same for both, since it comes from the amount typed.
  for (const auto& [choice, labor] : {std::pair{"increase", "25.00"}, std::pair{"keep", "10.00"}}) {
    Job low;
    low.row("CARL", {{"LABOR", "10.00"}});
    const entry::Question minimum = low.ask("LABOR", choice);
    EXPECT_EQ(minimum.Code, "tech_min_wages_T001");
    EXPECT_EQ(minimum.Title, "Compensation is below the minimum");
    EXPECT_EQ(minimum.Message,
              "Wages of 10.00 for CARL are below the configured minimum of 25.00. Increase them?");
    EXPECT_EQ(minimum.Default, "increase");
    decision = low.leave("LABOR");
    ASSERT_TRUE(decision) << choice;
    EXPECT_FALSE(decision->Question) << choice;
    EXPECT_EQ(low.value("LABOR"), labor) << choice;
    EXPECT_EQ(low.value("TIME"), "000:20") << choice;  // 10.00 at 30.00 an hour
  }

  Job unknown;
  // 50.00 is within the work total and no person is found to supply a minimum, so the question
  // about the rate is the first to come up.
  unknown.row("NOBODY", {{"LABOR", "50.00"}, {"TIME", "003:00"}});
  const entry::Question missing = unknown.ask("LABOR", "review");
  EXPECT_EQ(missing.Key, "NOBODY/50/" + unknown.value("_TECH_CONTEXT") + "/T001.LABOR/1");
  EXPECT_EQ(missing.Default, "continue");
  decision = unknown.leave("LABOR");
  ASSERT_TRUE(decision);
  EXPECT_EQ(decision->Message, "Choose a Personnel technician to use an hourly rate.");
}

// A name without a Personnel record can be kept. The rule then runs again as if the name had been
// entered by hand, and the row gets identity 0 and no proposed time or wages.
TEST(TechnicianRuleTest, NameNotFoundAcceptedAsTyped) {
  Job job;
  // Only the name is set, without an accepted one, so it is looked up. It comes back in capitals,
  // as newly typed names do.
  job.state.Values["T001.TECH"] = "nobody";
  const entry::Question missing = job.ask("TECH", "accept");
  EXPECT_EQ(missing.Title, "Name not found");
  EXPECT_EQ(missing.Code, "reference_missing_T001.TECH");
  auto decision = job.leave("TECH");
  ASSERT_TRUE(decision) << decision.error().message();
  EXPECT_FALSE(decision->Question);
  EXPECT_EQ(job.value("TECH"), "NOBODY");
  EXPECT_EQ(job.value("_TECH_PERSON_ID"), "0");
  EXPECT_EQ(job.value("_TECH_ACCEPTED"), "NOBODY");
  EXPECT_EQ(job.value("TIME"), "");
  EXPECT_EQ(job.value("LABOR"), "");

  // Leaving backwards restores the name the field had on entry.
  job.state.EntryValue = "NOBODY";
  job.state.Values["T001.TECH"] = "someone else";
  // An unchanged count shows that leaving backwards is answered before any lookup or reading of
  // the context.
  const int before = job.backend.calls;
  decision = job.leave("TECH", {.direction = -1});
  ASSERT_TRUE(decision);
  EXPECT_EQ(job.value("TECH"), "NOBODY");
  EXPECT_EQ(job.backend.calls, before);

  // A Help request opens the list without patches.
  job.state.Values["T001.TECH"] = "SM";
  decision = job.leave("TECH", {.action = "help"});
  ASSERT_TRUE(decision);
  ASSERT_TRUE(decision->Lookup);
  EXPECT_EQ(decision->Lookup->Kind, "technician");
  EXPECT_EQ(decision->Lookup->Seed, "SM");
  // Patches would overwrite what the clerk has typed while the list is open, so a Help request
  // must carry none.
  EXPECT_TRUE(decision->Patches.empty());
}

// A conflict from the context means that the record changed after the row was opened. Going
// forward is stopped with a message, while going back works with the facts the row remembers.
TEST(TechnicianRuleTest, PersonnelChangedWhileTheRowWasOpen) {
  Job job;
  job.row("SMITH", {{"_TECH_PERSON_ID", "1"},
                    {"_TECH_PERSON_VERSION", "1"},
                    {"_TECH_HOURLY", "20.00"},
                    {"_TECH_CONTEXT", "remembered"}});
  job.backend.context_error = tessaly::Error(store::ErrConflict);
  // BONUS serves here because the name and the rate return early when left backwards and would not
  // reach the context at all.
  auto decision = job.leave("BONUS");
  ASSERT_TRUE(decision);
  EXPECT_EQ(decision->Message,
            "Personnel changed. Use F1 on the technician name to review the current record.");

  decision = job.leave("BONUS", {.direction = -1});
  ASSERT_TRUE(decision) << decision.error().message();
  EXPECT_EQ(decision->Message, "");
  // The remembered fingerprint is written back as it was, so the row still counts as outdated and
  // the next step forward is checked again.
  EXPECT_EQ(job.value("_TECH_CONTEXT"), "remembered");

  // Only the conflict itself stands for a changed person.
  job.backend.context_error = tessaly::Errorf("{}: read", store::ErrConflict);
  EXPECT_FALSE(job.leave("BONUS", {.direction = -1}));

  job.scope.Contract = true;
  // The earlier error is taken away first, so the refusal can come only from the fake backend
  // lacking the interface for contracts.
  job.backend.context_error.reset();
  decision = job.leave("BONUS");
  ASSERT_FALSE(decision);
  EXPECT_EQ(decision.error().message(), "Contract technician context is unavailable");
}

// Four entries that change how the row is read: the same name with blanks, an emptied name, a rate
// left backwards, and a job time that cannot be read.
TEST(TechnicianRuleTest, NameEntry) {
  Job typed;
  typed.row("SMITH");
  typed.state.Values["T001._TECH_ACCEPTED"] = "Smith";
  // Only the trailing blanks differ from the accepted name, so it is neither looked up nor put in
  // capitals.
  typed.state.Values["T001.TECH"] = "Smith  ";
  ASSERT_TRUE(typed.leave("TECH"));
  EXPECT_EQ(typed.value("TECH"), "Smith");  // the accepted name keeps its case

  Job cleared;
  cleared.row("SMITH", {{"TIME", "001:00"},
                        {"LABOR", "20.00"},
                        {"TECH_PRC", "10.00"},
                        {"TECH_COM", "5.00"},
                        {"BONUS", "3.00"},
                        {"_TECH_CONTEXT", "x"}});
  // A name of blanks counts as emptied. What depends on the technician goes with it, while BONUS
  // stays at 3.00.
  cleared.state.Values["T001.TECH"] = "   ";
  auto decision = cleared.leave("TECH");
  ASSERT_TRUE(decision);
  for (const char* field : {"TIME", "LABOR", "TECH_PRC", "TECH_COM", "_TECH_CONTEXT"}) {
    EXPECT_EQ(cleared.value(field), "") << field;
  }
  EXPECT_EQ(cleared.value("BONUS"), "3.00");

  Job rate;
  // Leaving the rate backwards has to undo both the value and the edit mark. If the mark stayed,
  // the next pass would take the restored 10.00 for a typed rate.
  rate.row("SMITH", {{"TECH_PRC", "12.00"}, {"_INPUT_EDIT_TECH_PRC", "token"}});
  rate.state.EntryValue = "10.00";
  ASSERT_TRUE(rate.leave("TECH_PRC", {.direction = -1}));
  EXPECT_EQ(rate.value("TECH_PRC"), "10.00");
  EXPECT_EQ(rate.value("_INPUT_EDIT_TECH_PRC"), "");

  Job unreadable;
  unreadable.state.Values["T001.TECH"] = "SMITH";
  unreadable.state.Values["TIME_TOTAL"] = "an hour";
  // The proposal needs the job's time, so an unreadable one fails the whole evaluation and is not
  // turned into a message on the name.
  EXPECT_FALSE(unreadable.leave("TECH"));
}

// A choice from the list is checked before it is taken: the version has to match the listed one,
// the record must be a technician, and bookings and negative identities are refused.
TEST(TechnicianRuleTest, SelectedFromTheList) {
  const struct {
    std::string name;
    entry::Selection selection;
    // Null where the selection is accepted, otherwise the kind of error expected.
    const tessaly::ErrorKind* refused;
  } cases[] = {
      {"selected", {.ID = 1, .Version = 1}, nullptr},
      {"changed since listed", {.ID = 1, .Version = 2}, &store::ErrConflict},
      {"not a technician", {.ID = 5, .Version = 1}, &store::ErrInvalid},
      {"negative identity", {.ID = -1}, &store::ErrInvalid},
      {"a booking", {.Booking = "{}", .ID = 1, .Version = 1}, &store::ErrInvalid},
  };
  for (const auto& c : cases) {
    Job job;
    // This record has the right identity and version but another class, so the class check is the
    // only one that can refuse it.
    store::Record office = technicianPerson(5, "OFFICE", {});
    office.Values["CLASS"] = "O";
    job.backend.people.push_back(office);
    // The fragment in the field does not matter once a record is selected: the name is taken from
    // the record.
    job.state.Values["T001.TECH"] = "SM";
    auto decision = job.leave("TECH", {}, c.selection);
    if (c.refused == nullptr) {
      ASSERT_TRUE(decision) << c.name << ": " << decision.error().message();
      EXPECT_EQ(job.value("TECH"), "SMITH") << c.name;
      EXPECT_EQ(job.value("_TECH_PERSON_ID"), "1") << c.name;
      continue;
    }
    ASSERT_FALSE(decision) << c.name;
    EXPECT_TRUE(decision.error().Is(*c.refused)) << c.name;
  }
}

TEST(TechnicianRuleTest, ProposalsAreReviewed) {
  // Proposed wages below the minimum are asked about at once.
  Job low;
  low.state.Values["T001.TECH"] = "CARL";
  // Half an hour at 30.00 is 15.00, below CARL's minimum of 25.00. The question comes while the
  // name is left, without the clerk visiting the wages.
  low.state.Values["TIME_TOTAL"] = "0:30";
  auto decision = low.leave("TECH");
  ASSERT_TRUE(decision);
  ASSERT_TRUE(decision->Question);
  EXPECT_EQ(decision->Question->Code, "tech_min_wages_T001");
  // The mark has to survive the question, or the next departure would take the proposed amounts
  // for reviewed ones.
  EXPECT_EQ(low.value("_TECH_REVIEW"), "true");

  // A commission above the commissionable total asks for the amount, which
  // the field holds meanwhile.
  Job excess;
  // 250.00 is above the commissionable 200.00 though below the work total of 300.00, which shows
  // which of the two limits a commission.
  excess.row("X", {{"TECH_COM", "250.00"}});
  decision = excess.leave("TECH_COM");
  ASSERT_TRUE(decision);
  ASSERT_TRUE(decision->Question);
  EXPECT_EQ(decision->Question->Code, "tech_excess_comm_T001");
  EXPECT_EQ(excess.value("TECH_COM"), "250.00");

  // Wages of zero capture no reference and keep the time.
  Job none;
  // Zero wages skip the person and the calculation from the rate. The typed 0.00 would otherwise
  // turn the two hours into none.
  none.row("CARL", {{"LABOR", "0.00"}, {"TIME", "002:00"}});
  ASSERT_TRUE(none.leave("LABOR"));
  EXPECT_EQ(none.value("_TECH_WAGE_REF"), "");
  EXPECT_EQ(none.value("TIME"), "002:00");
}

TEST(TechnicianRuleTest, ARaiseToTheMinimumKeepsTheRate) {
  // 10% of the commissionable 200.00 is below the minimum of 25.00: the
  // answer raises this job's amount, while the rate stays what the lookup
  // or the clerk gave, so that a later save pays at that rate.
  const struct {
    std::string name;
    std::string field;
    Values row;
    std::string rate;
  } cases[] = {
      {"looked up", "TECH", {}, "10.00"},
      {"typed", "TECH_COM", {{"TECH_COM", "18.00"}, {"_TECH_MIN_COMM", "25.00"}}, "9.00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Job job;
    job.backend.people.push_back(technicianPerson(
        5, "MAXINE", {{"LABOR_RATE", "20.00"}, {"COMM_RATE", "10.00"}, {"MIN_COMM", "25.00"}}));
    if (c.field == "TECH") {
      job.state.Values["T001.TECH"] = "MAXINE";
    } else {
      // This row is not looked up, so its minimum commission is supplied by the case and not by
      // the person's record.
      job.row("MAXINE", c.row);
    }
    const entry::Question asked = job.ask(c.field, "increase");
    EXPECT_EQ(asked.Code, "tech_min_commission_T001");
    auto decision = job.leave(c.field);
    ASSERT_TRUE(decision) << decision.error().message();
    EXPECT_FALSE(decision->Question);
    EXPECT_EQ(job.value("TECH_COM"), "25.00");
    EXPECT_EQ(job.value("TECH_PRC"), c.rate);
    // Passing over the raised amount later leaves both as they are.
    auto passed = job.leave("TECH_COM", {.typed = false});
    ASSERT_TRUE(passed) << passed.error().message();
    EXPECT_EQ(job.value("TECH_COM"), "25.00");
    EXPECT_EQ(job.value("TECH_PRC"), c.rate);
  }
}

TEST(TechnicianRuleTest, TheMinimumOnASmallJobLeavesTheRowAtTheLargestRate) {
  // KEVIN at 18% on a job of 0.10 commissionable: the clerk types his
  // minimum of 15.00, 15,000% of the job, and keeps it over the total. The
  // row is left with that amount and the rate at the largest the field
  // holds, and passing over it later changes neither.
  Job job;
  job.backend.people.push_back(technicianPerson(
      8, "KEVIN O'NEIL", {{"LABOR_RATE", "20.00"}, {"COMM_RATE", "18.00"}, {"MIN_COMM", "15.00"}}));
  job.state.Values["_TOTALS"] =
      R"({"subtotal":"0.10","tax1":"0.00","tax2":"0.00","total":"0.10","commissionable":"0.10"})";
  job.row("KEVIN O'NEIL", {{"TECH_COM", "15.00"}, {"_TECH_MIN_COMM", "15.00"}});
  // 15.00 equals the minimum, so only the excess over the commissionable 0.10 is asked about.
  EXPECT_EQ(job.ask("TECH_COM", "keep").Code, "tech_excess_comm_T001");
  // The first round completes the typed amount and sets the rate: 15.00 / 0.10 is 15,000%, held at
  // 999.99. The second passes over it and must not start from that capped rate, which would give
  // about 1.00.
  for (const bool typed : {true, false}) {
    SCOPED_TRACE(typed ? "typed" : "passed over");
    auto left = job.leave("TECH_COM", {.typed = typed});
    ASSERT_TRUE(left) << left.error().message();
    EXPECT_FALSE(left->Question) << left->Question->Code;
    EXPECT_EQ(left->Message, "");
    EXPECT_EQ(job.value("TECH_COM"), "15.00");
    EXPECT_EQ(job.value("TECH_PRC"), "999.99");
    EXPECT_EQ(job.value("_TECH_REVIEW"), "");
  }
}

TEST(TechnicianRuleTest, ARaiseOnAJobWithNothingCommissionableKeepsTheRate) {
  // ERIC, looked up on a job of no time and nothing commissionable: his
  // wages of 0.00 are raised to his minimum, the raise over the
  // commissionable total kept, his commission of 0.00 left below its
  // minimum. Each question is asked once, naming him and the amount, and
  // the row keeps his rate.
  Job job;
  job.backend.people.push_back(technicianPerson(7, "ERIC MÜLLER",
                                                {{"LABOR_RATE", "11.00"},
                                                 {"MIN_LABOR", "40.00"},
                                                 {"COMM_RATE", "18.00"},
                                                 {"MIN_COMM", "15.00"}}));
  // No time means proposed wages of 0.00, so the minimum is asked about first. The raised 40.00 is
  // then above the commissionable total of 0.00 and leads to the second question.
  job.state.Values["TIME_TOTAL"] = "0:00";
  job.state.Values["_TOTALS"] =
      R"({"subtotal":"430.00","tax1":"33.33","tax2":"0.00","total":"463.33","commissionable":"0.00"})";
  job.state.Values["T001.TECH"] = "ERIC MÜLLER";
  // The questions in the order they have to appear, each with the answer that leads to the next.
  // The details hold what the clerk enters into the question's input.
  const struct {
    const char* code;
    const char* choice;
    Values details;
    const char* message;
  } asked[] = {
      {"tech_min_wages_T001",
       "increase",
       {},
       "Wages of 0.00 for ERIC MÜLLER are below the configured minimum of 40.00. Increase them?"},
      {"tech_initial_wages_exceed_T001",
       "apply",
       {{"COMPENSATION", "40.00"}},
       "Wages of 40.00 for ERIC MÜLLER exceed the commissionable total of 0.00. Enter the wages "
       "to use. Cancel keeps the original amount."},
      {"tech_min_commission_T001",
       "keep",
       {},
       "Commission of 0.00 for ERIC MÜLLER is below the configured minimum of 15.00. Increase "
       "it?"},
  };
  // Each round leaves the name again. It counts as accepted after the first, so the row is not
  // proposed anew; the review mark in the row keeps the remaining questions coming.
  for (const auto& a : asked) {
    const entry::Question question = job.ask("TECH", a.choice, a.details);
    EXPECT_EQ(question.Code, a.code);
    EXPECT_EQ(question.Message, a.message);
  }
  auto decision = job.leave("TECH");
  ASSERT_TRUE(decision) << decision.error().message();
  EXPECT_FALSE(decision->Question) << decision->Question->Code;
  EXPECT_EQ(job.value("TIME"), "000:00");
  EXPECT_EQ(job.value("LABOR"), "40.00");
  EXPECT_EQ(job.value("TECH_COM"), "0.00");
  // With a base of zero there is no rate to derive from the commission, so the 18.00 from
  // Personnel stays.
  EXPECT_EQ(job.value("TECH_PRC"), "18.00");
}

TEST(TechnicianRuleTest, ARaiseToTheMinimumKeepsTheTime) {
  // TOM works 22 minutes at 12.00 an hour, below his minimum wages of
  // 40.00: the raise pays this job the minimum while the time stays what
  // the job or the clerk gave, whether the clerk then passes over the
  // wages or types them again.
  const struct {
    std::string name;
    // An empty text stands for a departure that passes over the wages without typing.
    std::vector<std::string> typed;  // the departures of LABOR that type it, in turn
    std::string labor;
    std::string time;
  } cases[] = {
      {"passed over", {""}, "40.00", "000:22"},
      {"passed over twice", {"", ""}, "40.00", "000:22"},
      {"typed again", {"40.00"}, "40.00", "003:20"},
      {"typed lower", {"6.00"}, "40.00", "000:30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Job job;
    job.backend.people.push_back(
        technicianPerson(6, "TOM", {{"LABOR_RATE", "12.00"}, {"MIN_LABOR", "40.00"}}));
    job.state.Values["T001.TECH"] = "TOM";
    // 22 minutes at 12.00 an hour are 4.40, far below the minimum. Turned back into time, the
    // raised 40.00 would be 200 minutes, or 003:20, and that is right only in the case where the
    // clerk really types 40.00.
    job.state.Values["TIME_TOTAL"] = "0:22";
    EXPECT_EQ(job.ask("TECH", "increase").Code, "tech_min_wages_T001");
    auto named = job.leave("TECH");
    ASSERT_TRUE(named) << named.error().message();
    ASSERT_FALSE(named->Question);
    EXPECT_EQ(job.value("LABOR"), "40.00");
    EXPECT_EQ(job.value("TIME"), "000:22");
    for (const std::string& typed : c.typed) {
      // Begins a new visit, so neither earlier answers nor the labor fingerprint can hide a
      // question that should come up.
      ++job.state.CallingFocus;
      ++job.state.FocusSerial;
      if (!typed.empty()) job.state.Values["T001.LABOR"] = typed;
      auto left = job.leave("LABOR", {.typed = !typed.empty()});
      ASSERT_TRUE(left) << left.error().message();
      // Of these cases only the typed 6.00 is below the minimum and asks. It is answered by hand,
      // because ask() would fail the cases that have no question.
      if (left->Question) {
        EXPECT_EQ(left->Question->Code, "tech_min_wages_T001");
        job.state.Approved[left->Question->Code] = left->Question->Key;
        job.state.Approved[left->Question->Code + "_choice"] = "increase";
        // The same departure again, now answered. The field still holds 6.00, so the time becomes
        // 30 minutes although the wages are raised to 40.00.
        left = job.leave("LABOR", {.typed = !typed.empty()});
        ASSERT_TRUE(left) << left.error().message();
      }
      ASSERT_FALSE(left->Question) << left->Question->Title;
      EXPECT_EQ(left->Message, "");
    }
    EXPECT_EQ(job.value("LABOR"), c.labor);
    EXPECT_EQ(job.value("TIME"), c.time);
  }
}

// Posting leaves a job's BASE_PRICE net of both taxes: for a job posted
// before, its stored taxes are no add-on sales.
TEST(TechnicianRuleTest, AddonSalesOfAJobPostedBefore) {
  Job job;
  job.state.Values["POSTED"] = "true";
  // The net now is 107.00 less 5.00 and 2.00, that is 100.00. Against the stored 90.00 the add-on
  // sales are 10.00, and at 10% the bonus is 1.00. Taking the stored taxes off the 90.00 once more
  // would give 15.00.
  job.state.Values["_TOTALS"] =
      R"({"total":"107.00","tax1":"5.00","tax2":"2.00","commissionable":"100.00"})";
  job.state.Values["T001._TECH_ADDON"] = "10.00";
  job.state.Original = Values{
      {"POSTED", "true"}, {"BASE_PRICE", "90.00"}, {"TAX_TOTAL", "4.00"}, {"OTHER_TAX", "1.00"}};
  job.row("SMITH", {{"TECH_COM", "0.00"}, {"BONUS", "0.00"}});
  const entry::Question asked =
      job.ask("TECH_COM", "apply", {{"SALES", "10.00"}, {"RATE", "10.00"}, {"BONUS", "1.00"}});
  ASSERT_EQ(asked.Inputs.size(), 3u);
  EXPECT_EQ(asked.Inputs[0].Value, "10.00");
  EXPECT_EQ(asked.Inputs[2].Value, "1.00");
}

// Follows the add-on question from the first offer through answers, repeated departures and
// changed figures, and covers the cases in which it must not appear.
TEST(TechnicianRuleTest, AddonSales) {
  // Returns a fresh job for each part, so answers and patches from one do not reach the next. The
  // net of 100.00 against the stored 85.00 makes add-on sales of 15.00, and at 10% a bonus of
  // 1.50.
  auto posted = [] {
    Job job;
    job.state.Values["POSTED"] = "true";
    job.state.Values["_TOTALS"] =
        R"({"total":"107.00","tax1":"5.00","tax2":"2.00","commissionable":"100.00"})";
    job.state.Values["T001._TECH_ADDON"] = "10.00";
    // Posted at a net of 85.00.
    job.state.Original = Values{
        {"POSTED", "true"}, {"BASE_PRICE", "85.00"}, {"TAX_TOTAL", "4.00"}, {"OTHER_TAX", "1.00"}};
    job.row("SMITH", {{"TECH_COM", "0.00"}, {"BONUS", "0.00"}});
    return job;
  };
  Job job = posted();
  // The answer differs from the offer in all three figures. 5% of 20.00 would be 1.00, so the 1.25
  // found afterwards shows that the entered bonus is taken and not worked out again.
  const entry::Question asked =
      job.ask("TECH_COM", "apply", {{"SALES", "20.00"}, {"RATE", "5.00"}, {"BONUS", "1.25"}});
  EXPECT_EQ(asked.Code, "tech_addon_T001");
  EXPECT_EQ(asked.Title, "Add-on sales compensation — SMITH");
  ASSERT_EQ(asked.Inputs.size(), 3u);
  EXPECT_EQ(asked.Inputs[0].Value, "15.00");
  EXPECT_EQ(asked.Inputs[1].Value, "10.00");
  EXPECT_EQ(asked.Inputs[2].Value, "1.50");
  EXPECT_EQ(asked.CancelChoice, "keep");

  auto decision = job.leave("TECH_COM");
  ASSERT_TRUE(decision);
  EXPECT_FALSE(decision->Question);
  EXPECT_EQ(job.value("BONUS"), "1.25");
  EXPECT_EQ(job.value("_TECH_ADDON"), "5.00");
  // The sales belong to the order, so the patch has no row key and passes through withRow under
  // its own name.
  EXPECT_EQ(orders::TextOf(decision->Patches, "_ADDON_SALES"), "20.00");
  job.state.Values["_ADDON_SALES"] = "20.00";
  // Settled figures are not asked again on saving, nor in the same visit.
  decision = job.leave("TECH_COM", {.action = "save"});
  ASSERT_TRUE(decision);
  EXPECT_FALSE(decision->Question);
  decision = job.leave("TECH_COM");
  ASSERT_TRUE(decision);
  EXPECT_FALSE(decision->Question);
  // A commission that differs from the last completed one opens the question again. It now offers
  // the settled sales of 20.00 and not the 15.00 first worked out.
  job.state.Values["T001.TECH_COM"] = "5.00";
  job.state.Values["T001._LAST_TECH_COM"] = "0.00";
  decision = job.leave("TECH_COM");
  ASSERT_TRUE(decision);
  ASSERT_TRUE(decision->Question);
  EXPECT_EQ(decision->Question->Inputs[0].Value, "20.00");
  // While asked, the row is not completed.
  EXPECT_EQ(job.value("_LAST_TECH_COM"), "0.00");

  // A job posted by this very save, stored open, earns no add-on; nor one
  // neither stored nor entered as posted.
  for (const char* entered : {"true", "false"}) {
    // The stored order is open in both rounds, so what is entered as POSTED makes no difference.
    Job open = posted();
    (*open.state.Original)["POSTED"] = "false";
    open.state.Values["POSTED"] = entered;
    decision = open.leave("TECH_COM");
    ASSERT_TRUE(decision);
    EXPECT_FALSE(decision->Question) << entered;
  }

  // Counted from the net the job was first posted at: 100.00 less 95.00,
  // the first invoice's, after a replacement at 90.00.
  Job replaced = posted();
  // This base takes the place of the stored 85.00: 100.00 less 95.00 leaves 5.00, and 10% of that
  // is 0.50.
  replaced.state.Values[std::string(kAddonBase)] = "95.00";
  const entry::Question counted =
      replaced.ask("TECH_COM", "apply", {{"SALES", "5.00"}, {"RATE", "10.00"}, {"BONUS", "0.50"}});
  EXPECT_EQ(counted.Inputs[0].Value, "5.00");
  EXPECT_EQ(counted.Inputs[2].Value, "0.50");

  // The additions taken back: a row holding a bonus is asked again at no
  // add-on sales, one holding none is not.
  for (const char* held : {"2.00", "0.00"}) {
    Job back = posted();
    // The base is above the present net of 100.00, which leaves no add-on sales. Only a bonus
    // still held in the row gives a reason to ask.
    back.state.Values[std::string(kAddonBase)] = "120.00";
    back.state.Values["T001.BONUS"] = held;
    decision = back.leave("TECH_COM");
    ASSERT_TRUE(decision);
    ASSERT_EQ(decision->Question.has_value(), std::string(held) != "0.00") << held;
    if (decision->Question) {
      EXPECT_EQ(decision->Question->Inputs[0].Value, "0.00");
      EXPECT_EQ(decision->Question->Inputs[2].Value, "0.00");
    }
  }

  Job kept = posted();
  // With "keep", the figures entered in the question are ignored and the row's bonus stays.
  kept.ask("TECH_COM", "keep", {{"SALES", "15.00"}, {"RATE", "10.00"}, {"BONUS", "1.50"}});
  ASSERT_TRUE(kept.leave("TECH_COM"));
  EXPECT_EQ(kept.value("BONUS"), "0.00");

  Job back = posted();
  // The amount has no early return for leaving backwards, so the evaluation runs its full course
  // and still must not ask.
  decision = back.leave("TECH_COM", {.direction = -1});
  ASSERT_TRUE(decision);
  EXPECT_FALSE(decision->Question);
}

// Compares the rule with the formula wage * new time / old time in exact arithmetic. This would
// show any rounding of an intermediate result, which a few round figures could miss.
TEST(TechnicianRuleTest, WagesFollowTheTimeExactly) {
  // The fixed seed gives the same sequence in each run, so a failure can be repeated.
  std::mt19937_64 random(1789);
  auto between = [&random](std::int64_t low, std::int64_t high) {
    return std::uniform_int_distribution<std::int64_t>(low, high)(random);
  };
  for (int i = 0; i < 300; ++i) {
    // Wages are drawn in hundredths, up to 99,999.99, and times in minutes, up to the 999:59 a row
    // can hold.
    const std::int64_t wage = between(0, 9999999);
    const std::int64_t t1 = between(0, 59999);
    const std::int64_t t2 = between(0, 59999);
    Job job;
    job.row("X", {{"LABOR", orders::Format(orders::Exact(wage) / orders::Exact(100), 2).value()},
                  {"_LAST_TIME", technicianTime(t1 * 60)},
                  {"TIME", technicianTime(t2 * 60)}});
    auto decision = job.leave("TIME");
    ASSERT_TRUE(decision) << decision.error().message();
    // An earlier time of zero counts as one hour, as in the rule.
    const orders::Exact expected = orders::Exact(wage) / orders::Exact(100) *
                                   orders::Exact(t2 * 60) / orders::Exact(t1 == 0 ? 3600 : t1 * 60);
    // Equal times leave the wages alone. This has to be tested apart because of zero: with both
    // times at 0 the formula would give 0.00, while the rule sees no change and keeps the amount.
    if (t1 == t2) {
      EXPECT_EQ(job.value("LABOR"),
                orders::Format(orders::Exact(wage) / orders::Exact(100), 2).value());
      continue;
    }
    auto want = orders::Format(expected, 2);
    if (!want) continue;  // beyond what a money text holds
    EXPECT_EQ(job.value("LABOR"), *want) << wage << " " << t1 << " " << t2;
  }
}

// Rows as the file holds them, prepared as the order form prepares them,
// and walked field by field with Enter and nothing typed: every row keeps
// what it held, and no question is asked, whether the job is being posted
// or only edited, split between technicians or raised earlier.
TEST(TechnicianRuleTest, PassingRowsKeepsWhatTheFileHeld) {
  using Row = std::map<std::string, std::string>;
  // The figures are chosen so that working them out again would show. LUIS PENA's 0:42 at 13.00 an
  // hour is 9.10, but one row holds 40.00; another holds amounts below both of his minimums, and
  // the split rows have rates other than those in Personnel.
  const struct {
    std::string name;
    std::string time_total;
    std::string posted;
    std::vector<Row> rows;
  } cases[] = {
      {"the post of a split job",
       "2:06",
       "false",
       {{{"TECH", "LUIS PENA"},
         {"TIME", "1:00"},
         {"LABOR", "13.00"},
         {"TECH_PRC", "11.00"},
         {"TECH_COM", "0.00"},
         {"BONUS", "0.00"}},
        {{"TECH", "TOM BAKER"},
         {"TIME", "1:00"},
         {"LABOR", "12.00"},
         {"TECH_PRC", "10.00"},
         {"TECH_COM", "0.00"},
         {"BONUS", "0.00"}}}},
      {"an ordinary edit of a posted job",
       "1:00",
       "true",
       {{{"TECH", "LUIS PENA"},
         {"TIME", "000:30"},
         {"LABOR", "6.50"},
         {"TECH_PRC", "9.00"},
         {"TECH_COM", "18.00"},
         {"BONUS", "0.00"}},
        {{"TECH", "TOM BAKER"},
         {"TIME", "000:30"},
         {"LABOR", "6.00"},
         {"TECH_PRC", "10.00"},
         {"TECH_COM", "20.00"},
         {"BONUS", "0.00"}}}},
      {"wages raised to the minimum",
       "0:42",
       "false",
       {{{"TECH", "LUIS PENA"},
         {"TIME", "000:42"},
         {"LABOR", "40.00"},
         {"TECH_PRC", "22.00"},
         {"TECH_COM", "44.00"},
         {"BONUS", "0.00"}}}},
      {"amounts kept below the minimums",
       "0:42",
       "false",
       {{{"TECH", "LUIS PENA"},
         {"TIME", "000:42"},
         {"LABOR", "9.10"},
         {"TECH_PRC", "1.00"},
         {"TECH_COM", "2.00"},
         {"BONUS", "0.00"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakeTechnicianBackend backend;
    backend.people = {technicianPerson(1, "LUIS PENA",
                                       {{"LABOR_RATE", "13.00"},
                                        {"MIN_LABOR", "40.00"},
                                        {"COMM_RATE", "22.00"},
                                        {"MIN_COMM", "30.00"},
                                        {"ADDON_RATE", "5.00"}}),
                      technicianPerson(2, "TOM BAKER",
                                       {{"LABOR_RATE", "12.00"}, {"COMM_RATE", "20.00"}})};
    entry::State state;
    state.Values = {{"TIME_TOTAL", c.time_total},
                    {"WORK_DATE", "2026-03-10"},
                    {"WORK_TIME", "AM"},
                    {"POSTED", c.posted},
                    {"_TOTALS", kTotals}};
    // The original gets the prepared rows as well, since the rule falls back on it where a row has
    // no last value yet.
    state.Original = Values{{"BASE_PRICE", "300.00"}, {"TAX_TOTAL", "15.00"}, {"OTHER_TAX", "5.00"}};
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      const std::string key = fmt::format("T{:03d}", i + 1);
      Values file(c.rows[i].begin(), c.rows[i].end());
      auto prepared = InitializeTechnicianRuleRow(Context::Background(), backend, key, file, false);
      ASSERT_TRUE(prepared) << prepared.error().message();
      for (const auto& [field, value] : *prepared) {
        state.Values[key + "." + field] = value;
        (*state.Original)[key + "." + field] = value;
      }
    }
    // Each field gets its own visit number, so no earlier fingerprint can suppress a question that
    // the walk ought to reveal.
    std::int64_t visit = 0;
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      const std::string key = fmt::format("T{:03d}", i + 1);
      for (std::string_view name : technicianFields) {
        const std::string field = key + "." + std::string(name);
        state.CallingField = field;
        state.CallingFocus = state.FocusSerial = ++visit;
        // Intent.Values stays empty, which is what makes this a walk without typing.
        entry::Evaluation eval{.State = &state, .Field = field, .Intent = {.Action = "next"}};
        auto decision = EvaluateTechnicianRule(Context::Background(), &backend,
                                               {.OrderID = 12, .Original = *state.Original},
                                               {.Key = key}, name, eval, std::nullopt);
        ASSERT_TRUE(decision) << field << ": " << decision.error().message();
        EXPECT_FALSE(decision->Question) << field << ": " << decision->Question->Title;
        EXPECT_EQ(decision->Message, "") << field;
        // Written back at once, so a change made at one field would be carried into the later ones
        // and show in the comparison after the walk.
        for (const auto& [patched, value] : decision->Patches) state.Values[patched] = value;
      }
      for (const auto& [field, held] : c.rows[i]) {
        // The time is the one field whose writing may change: "1:00" in the file comes back as
        // "001:00". The others must match character for character.
        const std::string want = field == "TIME" ? technicianTime(*technicianSeconds(held)) : held;
        EXPECT_EQ(orders::TextOf(state.Values, key + "." + field), want) << key << "." << field;
      }
    }
  }
}

// A name that names another technician, typed or chosen, is looked up and
// the row proposed from the job and his rates. The row's own technician,
// typed again as he stands (letter case and trailing blanks aside) or
// chosen again from the list, keeps the row's time and pay; chosen, the
// row takes his record as it now stands.
TEST(TechnicianRuleTest, OnlyAnotherTechnicianIsLookedUp) {
  // The row holds half an hour and 10.00 on a job of 1:30. If the row's own technician were
  // proposed again, it would show 001:30 and 30.00, which is what the case with JONES expects.
  const struct Case {
    const char* name;
    const char* typed;  // null: SMITH chosen from the list
    const char *tech, *time, *labor, *version;
  } cases[] = {
      {"typed again", "SMITH", "SMITH", "000:30", "10.00", "1"},
      {"typed in lower case with blanks", "smith  ", "SMITH", "000:30", "10.00", "1"},
      {"chosen again", nullptr, "SMITH", "000:30", "10.00", "2"},
      {"another typed", "jones", "JONES", "001:30", "30.00", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakeTechnicianBackend backend;
    backend.people = {technicianPerson(1, "SMITH", {{"LABOR_RATE", "20.00"}}),
                      technicianPerson(2, "JONES", {{"LABOR_RATE", "20.00"}})};
    entry::State state;
    state.Values = {{"TIME_TOTAL", "1:30"}, {"WORK_DATE", "2026-03-10"}, {"_TOTALS", kTotals}};
    auto prepared = InitializeTechnicianRuleRow(
        Context::Background(), backend, "T001",
        Values{{"TECH", "SMITH"}, {"TIME", "000:30"}, {"LABOR", "10.00"}}, false);
    ASSERT_TRUE(prepared);
    for (const auto& [field, value] : *prepared) state.Values["T001." + field] = value;
    std::optional<entry::Selection> selected;
    if (c.typed == nullptr) {
      // Personnel changed SMITH's record since the row was opened.
      backend.people[0].Version = 2;
      selected = entry::Selection{.ID = 1, .Version = 2};
    } else {
      state.Values["T001.TECH"] = c.typed;
    }
    state.CallingField = "T001.TECH";
    // A visit of its own, different from the one in which the row was prepared.
    state.CallingFocus = state.FocusSerial = 2;
    entry::Evaluation eval{.State = &state, .Field = "T001.TECH", .Intent = {.Action = "next"}};
    if (c.typed != nullptr) eval.Intent.Values["T001.TECH"] = c.typed;
    auto decision = EvaluateTechnicianRule(Context::Background(), &backend, {.OrderID = 12},
                                           {.Key = "T001"}, "TECH", eval, selected);
    ASSERT_TRUE(decision) << decision.error().message();
    // Read from the patches and not from the state, which is not updated here. The decision
    // carries the whole row, so values that did not change can be checked there too.
    EXPECT_EQ(orders::TextOf(decision->Patches, "T001.TECH"), c.tech);
    EXPECT_EQ(orders::TextOf(decision->Patches, "T001.TIME"), c.time);
    EXPECT_EQ(orders::TextOf(decision->Patches, "T001.LABOR"), c.labor);
    EXPECT_EQ(orders::TextOf(decision->Patches, "T001._TECH_PERSON_VERSION"), c.version);
    EXPECT_FALSE(decision->Question) << decision->Question->Title;
  }
}

}  // namespace
}  // namespace quillstone::editor
