/*
 * Drives the traversal steps against a reference workspace with a five-row window, building order
 * drafts in memory and checking both the stored lines and the result handed back to the form. A
 * draft gets its lines first and then the window's GETs projected from them, so a step sees the
 * pair it would meet on a form. The fixture's form points at its own clock and window, which SetUp
 * must fill before a line can be built. Line names double as identities: the list of live names
 * shows at once what was added, kept or removed.
 */
#include "quillstone/tessalyqs/orderform/traversal.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "quillstone/schema/catalog.h"
#include "quillstone/tessalyqs/orderform/line_shortcuts.h"
#include "quillstone/tessalyqs/orderform/order_lines.h"
#include "quillstone/tessalyqs/orderform/service_window.h"
#include "quillstone/tessalyqs/orders/calculation_state.h"
#include "quillstone/tessalyqs/reference/reference_test_util.h"
#include "tessaly/entry/scroll/scroll.h"

namespace quillstone::tessalyqs {
namespace {

namespace entry = tessaly::entry;
namespace record = tessaly::record;
namespace store = tessaly::store;
namespace qstore = quillstone::store;
namespace value = tessaly::value;
using tessaly::Context;
using testing::textValue;

// MARY's Security profile in the workspace.
constexpr std::int64_t kMary = 2;

// The form holds a pointer to this clock, so a test that sets `at` later changes the date of lines
// added from then on without rebuilding the form.
struct fixedClock : tessaly::Clock {
  tessaly::Instant Now() const override { return at; }
  tessaly::Instant at{};
};

class TraversalTest : public testing::ReferenceWorkspace {
 protected:
  void SetUp() override {
    open({});
    auto catalog = schema::LoadRuntime();
    ASSERT_TRUE(catalog);
    auto window = NewServiceWindow(5, *catalog->Table("OR_LINES"));
    ASSERT_TRUE(window) << window.error().message();
    form_.Window = *window;
    form_.Clock = &clock_;
  }

  // Sets the user's line limit in the SYSTEM row; an empty text stores null, which is a different
  // case from a stored "0".
  void setJobLines(std::string_view lines) {
    auto done = inWrite([&](store::Writer& w) -> tessaly::Status {
      // The row is read inside the same write because Update needs its current Version.
      TY_ASSIGN_OR_RETURN(auto row, w.Get(Context::Background(), "SYSTEM", {value::NewInteger(kMary)}));
      return w.Update(Context::Background(), "SYSTEM", {value::NewInteger(kMary)}, row.Version,
                      {{"JOB_LINES", lines.empty()
                                         ? value::Null(value::Integer)
                                         : value::NewInteger(std::stoll(std::string(lines)))}});
    });
    ASSERT_TRUE(done) << done.error().message();
  }

  // A line named `name`; a blank one for an empty name.
  record::Line line(std::string_view name) {
    auto blank = blankServiceLine(*form_.Window, {.At = clock_.Now()});
    EXPECT_TRUE(blank) << blank.error().message();
    (*blank->Values)["I_NAME"] = textValue(name);
    return *blank;
  }

  // An order whose lines are named by `names` ("" for a blank line), shown
  // from `offset`, with the window's GETs in its values.
  record::Draft draftOf(const std::vector<std::string>& names, std::int64_t offset) {
    // The order matters: the lines go in first, the GETs are projected from them, the offset is
    // recorded to match that projection, and the calculation state is captured last, from the
    // finished draft.
    record::Draft draft;
    draft.Entity = "ORDERS";
    std::vector<record::Line> lines;
    for (const std::string& name : names) lines.push_back(line(name));
    setServiceLines(draft, std::move(lines));
    auto projected = entry::scroll::Array2Gets(*(*draft.Lines)["order_services"],
                                               form_.Window->Columns(), offset);
    EXPECT_TRUE(projected) << projected.error().message();
    draft.Values = projected->Values;
    setServiceOffset(draft, offset);
    auto captured = captureOrderCalculation(Context::Background(), *tables_, &draft, "edit");
    EXPECT_TRUE(captured) << captured.error().message();
    return draft;
  }

  // Builds the event of leaving a GET. CallingField stays unset, and a backward move has to pass
  // its direction, since Previous alone leaves it Forward.
  static entry::Eval leaving(std::string field, entry::IntentKind kind,
                             entry::Direction direction = entry::Direction::Forward) {
    return {.Field = std::move(field), .Direction = direction, .Intent = {.Kind = kind}};
  }

  // Names only the live lines, in stored order, so a line marked for removal drops out here
  // although it may still be in the list.
  std::vector<std::string> names(const record::Draft& draft) {
    std::vector<std::string> out;
    for (const record::Line& l : *(*draft.Lines).at("order_services")) {
      if (liveLine(l)) out.push_back(l.Values->at("I_NAME").String());
    }
    return out;
  }

  std::int64_t offsetOf(const record::Draft& draft) { return *serviceOffset(draft); }

  fixedClock clock_;
  serviceLineForm form_;
};

TEST_F(TraversalTest, TheLineLimitOfTheProfile) {
  // Null and 0 both give 10, 3 is raised to 6, and 12 is taken as it stands. A change to the
  // default or to the lower bound shows up in one of these rows.
  struct Case {
    std::string job_lines;
    std::int64_t limit;
  } cases[] = {{"", 10}, {"0", 10}, {"3", 6}, {"12", 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.job_lines);
    setJobLines(c.job_lines);
    auto limit = serviceCapacity(Context::Background(), session(), *tables_);
    ASSERT_TRUE(limit) << limit.error().message();
    EXPECT_EQ(*limit, c.limit);
  }
  // A user without a profile is no error and gets 99, not the 10 of a profile whose limit is null.
  auto nobody = serviceCapacity(Context::Background(), session("NOBODY"), *tables_);
  ASSERT_TRUE(nobody) << nobody.error().message();
  EXPECT_EQ(*nobody, 99) << "no profile";
}

TEST_F(TraversalTest, EnterOnPrice) {
  // Null gives the limit of 10 that the case with ten lines depends on; a larger limit would let
  // that case add a line.
  setJobLines("");
  const std::vector<std::string> five = {"A", "B", "C", "D", "E"};
  std::vector<std::string> ten = five;
  for (const char* name : {"F", "G", "H", "I", "J"}) ten.push_back(name);
  // For an unhandled case the last three members are placeholders: the loop checks that the lines
  // are unchanged and goes on without reading them.
  struct Case {
    std::string name;
    std::vector<std::string> lines;
    std::int64_t offset;
    std::string get;
    bool handled;
    std::vector<std::string> after;  // the live lines' names
    std::int64_t offset_after;
    std::string focus;
  } cases[] = {
      {"a sixth line after five", five, 0, "PRICE5", true, {"A", "B", "C", "D", "E", ""}, 1,
       "AREA5"},
      {"a blank last line ends the list", {"A", ""}, 0, "PRICE2", false, {}, 0, ""},
      {"the limit reached", ten, 5, "PRICE5", false, {}, 0, ""},
      {"an earlier new blank line", {"A", "", "C"}, 0, "PRICE3", true, {"A", "", "C"}, 0,
       "AREA2"},
      {"the last row scrolls", {"A", "B", "C", "D", "E", "F", "G"}, 0, "PRICE5", true,
       {"A", "B", "C", "D", "E", "F", "G"}, 1, "AREA5"},
      {"an inner row moves by itself", {"A", "B", "C", "D", "E", "F"}, 0, "PRICE4", false, {}, 0,
       ""},
      {"a row without a line", {"A"}, 0, "PRICE3", false, {}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    record::Draft draft = draftOf(c.lines, c.offset);
    auto step = advanceService(Context::Background(), session(), *tables_, form_, draft,
                               leaving(c.get, entry::IntentKind::Next));
    ASSERT_TRUE(step) << step.error().message();
    EXPECT_EQ(step->Handled, c.handled);
    if (!c.handled) {
      EXPECT_EQ(names(draft), c.lines);
      continue;
    }
    EXPECT_TRUE(step->Result.Accept);
    EXPECT_EQ(step->Result.Focus, c.focus);
    EXPECT_EQ(names(draft), c.after);
    EXPECT_EQ(offsetOf(draft), c.offset_after);
    // The patch must cover the window's last row even when the offset stays 0, as when focus goes
    // back to an earlier blank line.
    EXPECT_TRUE(step->Result.Patch.contains("PRICE5"));
  }
  // Only Enter forward, on this very GET.
  record::Draft draft = draftOf(five, 0);
  // The same GET and lines were handled for Next in the first case above, so the intent alone
  // makes the difference here.
  entry::Eval jump = leaving("PRICE5", entry::IntentKind::Jump);
  EXPECT_FALSE(advanceService(Context::Background(), session(), *tables_, form_, draft, jump)->Handled);
  entry::Eval passing = leaving("PRICE5", entry::IntentKind::Next);
  // The event is still for PRICE5, but another GET is named as the calling one, so the step must
  // leave it alone.
  passing.CallingField = "AREA1";
  EXPECT_FALSE(
      advanceService(Context::Background(), session(), *tables_, form_, draft, passing)->Handled);
}

TEST_F(TraversalTest, UpFromTheFirstRow) {
  const std::vector<std::string> eight = {"A", "B", "C", "D", "E", "F", "G", "H"};
  // Offset 3 shows D to H. One row up gives offset 2, showing C to G, so D moves from row 1 to row
  // 2. KITCHEN, typed into AREA1 but not yet in the stored line, must therefore come back in
  // AREA2.
  record::Draft draft = draftOf(eight, 3);
  (*draft.Values)["AREA1"] = textValue("KITCHEN");
  auto step = retreatService(*form_.Window, draft,
                             leaving("AREA1", entry::IntentKind::Previous, entry::Direction::Reverse));
  ASSERT_TRUE(step) << step.error().message();
  ASSERT_TRUE(step->Handled);
  EXPECT_EQ(step->Result.Focus, "PRICE1");
  EXPECT_EQ(offsetOf(draft), 2);
  EXPECT_EQ(step->Result.Patch.at("I_NAME1").String(), "C");
  EXPECT_EQ(step->Result.Patch.at("AREA2").String(), "KITCHEN") << "the typed value is kept";

  // At offset 0 nothing is scrolled above the first row, so the step declines and leaves the move
  // to the caller.
  record::Draft top = draftOf(eight, 0);
  auto none = retreatService(*form_.Window, top,
                             leaving("AREA1", entry::IntentKind::Previous, entry::Direction::Reverse));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->Handled);
}

TEST_F(TraversalTest, AnEmptiedDescription) {
  // Only the window's GET is emptied; the stored line still has its name. EntryValue is the text
  // the GET held on entry, which the "review" answer puts back.
  auto at = [&](std::string get, entry::IntentKind kind) {
    record::Draft draft = draftOf({"A", "B", "C"}, 0);
    (*draft.Values)[get] = textValue("");
    entry::Eval eval = leaving(std::move(get), kind);
    eval.EntryValue = textValue("C");
    return std::pair{std::move(draft), std::move(eval)};
  };
  auto finish = [&](record::Draft& draft, const entry::Eval& eval) {
    return finishServiceDetails(Context::Background(), session(), *tables_, *form_.Window, draft,
                                eval);
  };
  // Replays the same event with an answer attached. The decision ID is fixed, so the button and
  // the facts are what the cases vary.
  auto answered = [](entry::Eval eval, std::string button, std::string facts) {
    eval.Resume = entry::ResumeInput{.Answer = tessaly::work::Answer{
                                         .DecisionID = std::string(kServiceDoneDecision),
                                         .Button = std::move(button),
                                         .Facts = std::move(facts)}};
    return eval;
  };

  auto [asked, enter] = at("I_NAME3", entry::IntentKind::Next);
  auto question = finish(asked, enter);
  ASSERT_TRUE(question) << question.error().message();
  ASSERT_TRUE(question->Handled);
  ASSERT_TRUE(question->Result.Decision);
  EXPECT_EQ(question->Result.Decision->Title, "Done with details?");
  EXPECT_FALSE(question->Result.Accept);
  // The facts are taken from the question itself, so the answers below match the line it was asked
  // about without the test spelling out their format.
  const std::string facts = question->Result.Decision->Facts;

  // Asking and reviewing both leave the three lines in place, which lets the later answers run on
  // this same draft.
  auto review = finish(asked, answered(enter, "review", facts));
  ASSERT_TRUE(review) << review.error().message();
  EXPECT_FALSE(review->Result.Accept);
  EXPECT_EQ(review->Result.Patch.at("I_NAME3").String(), "C");
  EXPECT_EQ(names(asked).size(), 3u);

  // An answer about another line is refused.
  auto stale = finish(asked, answered(enter, "remove", "I_NAME3/2"));
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().message(), "unexpected service completion answer");
  auto odd = finish(asked, answered(enter, "maybe", facts));
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().message(), "invalid service completion choice");

  // Comes last on this draft because it is the answer that changes it: C goes, and with no line
  // after it the focus leaves the service rows.
  auto removed = finish(asked, answered(enter, "remove", facts));
  ASSERT_TRUE(removed) << removed.error().message();
  ASSERT_TRUE(removed->Handled);
  EXPECT_EQ(removed->Result.Message, "");
  EXPECT_TRUE(removed->Result.Accept);
  EXPECT_EQ(removed->Result.Focus, "SCHEDULER");
  EXPECT_EQ(names(asked), (std::vector<std::string>{"A", "B"}));

  // A jump removes B without a question and gives no focus of its own, unlike Enter, which names
  // the next GET.
  auto [jumped, jump] = at("I_NAME2", entry::IntentKind::Jump);
  auto silent = finish(jumped, jump);
  ASSERT_TRUE(silent) << silent.error().message();
  EXPECT_TRUE(silent->Handled);
  EXPECT_EQ(silent->Result.Focus, "");
  EXPECT_EQ(names(jumped), (std::vector<std::string>{"A", "C"}));

  // The first line, a typed input and a backward move are left alone.
  for (auto [get, kind, direction] :
       {std::tuple{"I_NAME1", entry::IntentKind::Next, entry::Direction::Forward},
        std::tuple{"I_NAME2", entry::IntentKind::Input, entry::Direction::Forward},
        std::tuple{"I_NAME2", entry::IntentKind::Previous, entry::Direction::Reverse}}) {
    SCOPED_TRACE(get);
    auto [draft, eval] = at(get, kind);
    // Set by hand because `at` builds a forward event. Each of the three cases differs from a
    // handled one in a single respect: the line, the intent, or the backward move.
    eval.Direction = direction;
    auto step = finish(draft, eval);
    ASSERT_TRUE(step) << step.error().message();
    EXPECT_FALSE(step->Handled);
    EXPECT_EQ(names(draft).size(), 3u);
  }
}

TEST_F(TraversalTest, EveryDraftKeepsALine) {
  // This draft has neither lines nor values, so the step has to create the list as well as the
  // line in it.
  record::Draft empty;
  empty.Entity = "ORDERS";
  ASSERT_TRUE(ensureServiceLine(Context::Background(), session(), *tables_, form_, empty));
  ASSERT_EQ(names(empty), std::vector<std::string>{""});
  EXPECT_TRUE(serviceRowBlank((*(*empty.Lines)["order_services"])[0]));

  record::Draft removed = draftOf({"A"}, 0);
  (*(*removed.Lines)["order_services"])[0].Remove = true;
  ASSERT_TRUE(ensureServiceLine(Context::Background(), session(), *tables_, form_, removed));
  // The removed line stays in the list with its mark, so one removed and one new line make 2
  // stored, of which a single blank one is live.
  EXPECT_EQ((*(*removed.Lines)["order_services"]).size(), 2u);
  EXPECT_EQ(names(removed), std::vector<std::string>{""});

  // A frequency alone makes a line worth keeping, even with an empty description.
  record::Line contract = line("");
  (*contract.Values)["FREQUENCY"] = *value::NewDecimal(20, 1);
  EXPECT_FALSE(serviceRowBlank(contract));
}

// A line added near midnight is dated by the day where the shop is, not
// where the machine is.
TEST_F(TraversalTest, ANewLineIsDatedInTheWorkspaceZone) {
  // Honolulu is 10 hours behind UTC, so 00:30 on the 31st is 14:30 on the 30th there. Kiritimati
  // is 14 hours ahead, so 23:30 on the 31st is 13:30 on January 1. The UTC row keeps the date of
  // the instant.
  struct Case {
    std::string at;
    std::string zone;
    std::string date;
  } cases[] = {{"2026-12-31T00:30:00Z", "Pacific/Honolulu", "2026-12-30"},
               {"2026-12-31T23:30:00Z", "Pacific/Kiritimati", "2027-01-01"},
               {"2026-12-31T23:30:00Z", "UTC", "2026-12-31"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    clock_.at = *tessaly::ParseRFC3339(c.at);
    tessaly::app::Session shop = session();
    shop.TimeZone = c.zone;
    record::Draft empty;
    empty.Entity = "ORDERS";
    ASSERT_TRUE(ensureServiceLine(Context::Background(), shop, *tables_, form_, empty));
    const record::Line& added = (*(*empty.Lines)["order_services"])[0];
    EXPECT_EQ(added.Values->at("I_DATE").String(), c.date);
  }
}

}  // namespace
}  // namespace quillstone::tessalyqs
