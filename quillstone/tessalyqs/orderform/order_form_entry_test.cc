// The Orders form driven as a user drives it: a copy of the legacy
// workspace opened with the product's whole definition, and new ORDERS
// drafts entered through the engine's entry runtime alone.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quillstone/tessalyqs/orderform/order_lines.h"
#include "quillstone/tessalyqs/orders/calculation_state.h"
#include "quillstone/tessalyqs/orders/order_entry_test_util.h"
#include "quillstone/tessalyqs/posting/contract_retirement.h"
#include "quillstone/tessalyqs/reference/header_checks.h"

namespace quillstone::tessalyqs {
namespace {

namespace entry = tessaly::entry;
namespace record = tessaly::record;
namespace value = tessaly::value;

::testing::AssertionResult ok(const tessaly::Status& status) {
  if (status) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << status.error().message();
}

class OrderFormEntryTest : public testing::OrderEntryTest {
 public:
  // Begins entry of a new order, `change` applied to it first.
  tessaly::Status begin(const std::function<void(record::Draft&)>& change = {}) {
    TY_ASSIGN_OR_RETURN(record::Draft draft,
                        ws_.engine().NewDraftSession(ws_.ctx(), ws_.session(), "ORDERS"));
    if (change) change(draft);
    return entry_.Begin(draft);
  }
  const record::Draft& draft() const { return *entry_.state().Draft; }
  std::string shown(const std::string& field) const { return draftText(draft(), field); }
  std::string issue(const std::string& field) const {
    auto found = entry_.state().Issues.find(field);
    return found == entry_.state().Issues.end() ? "" : found->second;
  }
  // Where entry stands, for a failure's message.
  std::string describe() const {
    const entry::State& at = entry_.state();
    std::string out = "at " + at.Active;
    if (at.Pending && at.Pending->Decision) out += " asked " + at.Pending->Decision->ID;
    for (const auto& [field, message] : at.Issues) out += " [" + field + ": " + message + "]";
    return out;
  }
  // Jumps to `field`, the questions on the way settled; whether the
  // cursor is there.
  bool reaches(const std::string& field) {
    for (int tries = 0; tries < 4 && entry_.state().Active != field; ++tries) {
      const tessaly::Status moved = entry_.Step({.Kind = entry::IntentKind::Jump, .Field = field});
      EXPECT_TRUE(ok(moved)) << field;
      if (!moved || !entry_.state().Pending) break;
      EXPECT_TRUE(ok(entry_.Settle())) << field;
    }
    return entry_.state().Active == field;
  }
  // Begins a new order and copies DR. ZOË ALLEN's header, found by her
  // phone.
  tessaly::Status beginForCustomer(const std::function<void(record::Draft&)>& change = {}) {
    TY_TRY(begin(change));
    TY_TRY(entry_.Step({.Kind = entry::IntentKind::Jump, .Field = "PHONE"}));
    TY_TRY(
        entry_.Step({.Kind = entry::IntentKind::Next, .Buffer = "(217)432-4564", .Edited = true}));
    TY_TRY(entry_.Answer("header"));
    return entry_.Settle();
  }
  // Types `text` into `field` and leaves it forward, leaving any question
  // on the way unanswered.
  tessaly::Status typeInto(const std::string& field, std::string text) {
    if (!reaches(field)) return std::unexpected(tessaly::Errorf("{} is not entered", field));
    return entry_.Step(
        {.Kind = entry::IntentKind::Next, .Buffer = std::move(text), .Edited = true});
  }

  testing::OrderEntryDriver entry_{ws_};
};

// A new order gains its status and one blank line; only the rows showing
// a line and none of the display fields are entered; the first
// description left blank is questioned once.
TEST_F(OrderFormEntryTest, ANewOrderAndWhatItEnters) {
  ASSERT_TRUE(ok(begin()));
  EXPECT_EQ(shown("QS_JOBSTATUS"), "Adding New Record...");
  EXPECT_EQ(liveServiceCount(draft()), 1) << "one blank line gained";
  ASSERT_TRUE(ok(beginForCustomer()));

  // Enter on the first description left blank.
  ASSERT_TRUE(reaches("I_NAME1"));
  ASSERT_TRUE(ok(entry_.Step({.Kind = entry::IntentKind::Next})));
  ASSERT_TRUE(entry_.state().Pending && entry_.state().Pending->Decision);
  const tessaly::work::Decision asked = *entry_.state().Pending->Decision;
  EXPECT_EQ(asked.Title, "Skip missing information?");
  EXPECT_EQ(asked.Question, "The first service description is empty. Continue without it?");
  ASSERT_TRUE(ok(entry_.Answer("yes")));
  EXPECT_FALSE(entry_.state().Pending);
  EXPECT_NE(entry_.state().Active, "I_NAME1");
  ASSERT_TRUE(reaches("I_NAME1"));
  ASSERT_TRUE(ok(entry_.Step({.Kind = entry::IntentKind::Next})));
  EXPECT_FALSE(entry_.state().Pending) << "the line keeps the answer";

  ASSERT_TRUE(ok(entry_.Type("I_NAME1", "CARPET CLEANING - ROOM")));
  ASSERT_TRUE(ok(entry_.AddServices({"PET ODOR TREATMENT"})));
  ASSERT_EQ(liveServiceCount(draft()), 2);
  ASSERT_TRUE(reaches("AREA1"));
  const struct {
    std::string field;
    bool entered;
  } cases[] = {{"PRICE2", true},           {"AREA1", true},
               {"I_NAME3", false},         {"PRICE5", false},
               {"QS_DETAIL_ORDER", false}, {"QS_LINE_NO", false},
               {"QS_USED_LINES", false},   {"QS_JOBSTATUS", false}};
  for (const auto& c : cases) EXPECT_EQ(reaches(c.field), c.entered) << c.field;
}

// What a changed service GET recalculates: the money and the time after
// QUANTITY, the money after PRICE, nothing after AREA, which still shows
// the totals of the line.
TEST_F(OrderFormEntryTest, AChangedServiceGETRecalculatesWhatItOwns) {
  ASSERT_TRUE(ok(beginForCustomer()));
  ASSERT_TRUE(ok(entry_.Type("I_NAME1", "CARPET CLEANING - ROOM")));
  ASSERT_TRUE(ok(entry_.Type("QUANTITY1", "3")));
  ASSERT_EQ(shown("PRICE1"), "119.85");
  ASSERT_EQ(shown("I_TIME1"), "01:00:00");
  const struct {
    std::string field, typed, price, time, base;
  } cases[] = {
      {"AREA1", "KITCHEN", "119.85", "01:00:00", "130.34"},
      {"QUANTITY1", "6", "239.70", "02:00:00", "260.67"},
      {"PRICE1", "200.00", "200.00", "02:00:00", "217.50"},
      {"AREA1", "HALL", "200.00", "02:00:00", "217.50"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field + " " + c.typed);
    ASSERT_TRUE(ok(typeInto(c.field, c.typed)));
    EXPECT_EQ(issue(c.field), "");
    EXPECT_EQ(shown("PRICE1"), c.price);
    EXPECT_EQ(shown("I_TIME1"), c.time);
    EXPECT_EQ(shown("BASE_PRICE"), c.base);
  }
}

// A price that takes the order's total out of range is refused at its
// PRICE GET with the preview's reason, and the order keeps what it had:
// nine lines at the highest price pass, the tenth's tax does not.
TEST_F(OrderFormEntryTest, AFailingPreviewKeepsTheCursorOnPrice) {
  ASSERT_TRUE(ok(beginForCustomer()));
  const auto price = [](const std::string& at) { return at.starts_with("PRICE"); };
  std::string before;
  for (int line = 1; line <= 10; ++line) {
    SCOPED_TRACE(line);
    ASSERT_TRUE(ok(entry_.AddServices({"CARPET CLEANING - ROOM"}))) << describe();
    ASSERT_TRUE(ok(entry_.Until(price, "a price"))) << describe();
    before = shown("BASE_PRICE");
    ASSERT_TRUE(ok(entry_.Type(entry_.state().Active, "99999.99")));
    if (line < 10) {
      ASSERT_EQ(issue(entry_.state().Active), "") << describe();
    }
  }
  const std::string refused = entry_.state().Active;
  EXPECT_EQ(refused, "PRICE5") << "the window has scrolled";
  EXPECT_EQ(issue(refused),
            "Calculated total 1087499.89 is outside the supported range -99999.99 to "
            "999999.99. Reduce the quantity or price before continuing.");
  EXPECT_EQ(shown("BASE_PRICE"), before);

  // A price in range is taken.
  ASSERT_TRUE(
      ok(entry_.Step({.Kind = entry::IntentKind::Next, .Buffer = "100.00", .Edited = true})));
  EXPECT_NE(entry_.state().Active, refused);
  EXPECT_EQ(issue(refused), "");
  EXPECT_EQ(liveServiceCount(draft()), 11) << "a blank line follows the last";
}

// The shortcuts of a service GET as the user runs them: an insert before
// the active line, the Lines per Job limit (JOB_LINES 3 allows 6), and the
// deletes, each leaving the cursor on the line that takes the place or,
// after the last, on the line before it.
TEST_F(OrderFormEntryTest, InsertingAndDeletingServiceLines) {
  // MARY's Security profile.
  auto tx = ws_.db().Begin(ws_.ctx(), tessaly::store::TxMode::Write, {.Actor = "MARY"});
  ASSERT_TRUE(tx) << tx.error().message();
  const record::ID mary{value::NewInteger(2)};
  auto profile = (*tx)->Get(ws_.ctx(), "SYSTEM", mary);
  ASSERT_TRUE(profile) << profile.error().message();
  ASSERT_TRUE(ok((*tx)->Update(ws_.ctx(), "SYSTEM", mary, profile->Version,
                               {{"JOB_LINES", value::NewInteger(3)}})));
  ASSERT_TRUE(ok((*tx)->Commit()));

  ASSERT_TRUE(ok(beginForCustomer()));
  ASSERT_TRUE(ok(entry_.AddServices({"SOFA", "LOVESEAT", "DEODORIZER"})));
  const auto rows = [this] {
    std::vector<std::string> out;
    for (int row = 1; row <= liveServiceCount(draft()) && row <= 5; ++row) {
      out.push_back(shown("I_NAME" + std::to_string(row)));
    }
    return out;
  };
  const auto run = [this](const std::string& at, const std::string& shortcut) {
    EXPECT_TRUE(reaches(at)) << describe();
    return entry_.Step({.Kind = entry::IntentKind::RunShortcut, .Name = shortcut});
  };
  const struct {
    std::string at, shortcut;
    std::vector<std::string> after;
    std::string cursor, message;
  } cases[] = {
      {"AREA2", "insert_service", {"SOFA", "", "LOVESEAT", "DEODORIZER"}, "AREA2", ""},
      {"AREA1", "insert_service", {"", "SOFA", "", "LOVESEAT", "DEODORIZER"}, "AREA1", ""},
      {"AREA5", "insert_service", {"", "SOFA", "", "LOVESEAT", ""}, "AREA5", ""},
      {"AREA3",
       "insert_service",
       {"", "SOFA", "", "LOVESEAT", ""},
       "AREA3",
       "Your Lines per Job setting allows up to 6 service lines."},
      {"AREA1", "delete_service", {"SOFA", "", "LOVESEAT", "", "DEODORIZER"}, "AREA1", ""},
      {"AREA2", "delete_service", {"SOFA", "LOVESEAT", "", "DEODORIZER"}, "AREA2", ""},
      {"AREA3", "delete_service", {"SOFA", "LOVESEAT", "DEODORIZER"}, "AREA3", ""},
      {"AREA3", "delete_service", {"SOFA", "LOVESEAT"}, "AREA2", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shortcut + " at " + c.at);
    ASSERT_TRUE(ok(run(c.at, c.shortcut))) << describe();
    EXPECT_EQ(rows(), c.after);
    EXPECT_EQ(entry_.state().Active, c.cursor);
    EXPECT_EQ(issue(c.cursor), c.message);
  }
}

// A delete that would take the order's total out of range is refused
// with the preview's reason and changes nothing: nine lines at the highest
// price, a credit and one more line, whose credit stays, and entry goes on.
TEST_F(OrderFormEntryTest, ADeleteWhosePreviewFailsChangesNothing) {
  ASSERT_TRUE(ok(beginForCustomer()));
  const auto price = [](const std::string& at) { return at.starts_with("PRICE"); };
  for (int line = 1; line <= 11; ++line) {
    SCOPED_TRACE(line);
    ASSERT_TRUE(ok(entry_.AddServices({"SOFA"}))) << describe();
    ASSERT_TRUE(ok(entry_.Until(price, "a price"))) << describe();
    const std::string typed = line == 10 ? "-9999.99" : line == 11 ? "25000.00" : "99999.99";
    ASSERT_TRUE(ok(entry_.Type(entry_.state().Active, typed)));
    ASSERT_EQ(issue(entry_.state().Active), "") << describe();
  }
  const std::int64_t lines = liveServiceCount(draft());
  const std::string base = shown("BASE_PRICE");
  ASSERT_TRUE(reaches("AREA3"));
  ASSERT_EQ(shown("PRICE3"), "-9999.99");
  ASSERT_TRUE(ok(entry_.Step({.Kind = entry::IntentKind::RunShortcut, .Name = "delete_service"})));
  EXPECT_EQ(issue("AREA3"),
            "Calculated total 1005937.40 is outside the supported range -99999.99 to "
            "999999.99. Reduce the quantity or price before continuing.");
  EXPECT_EQ(liveServiceCount(draft()), lines);
  EXPECT_EQ(shown("PRICE3"), "-9999.99");
  EXPECT_EQ(shown("BASE_PRICE"), base);
  ASSERT_TRUE(reaches("PRICE3")) << describe();
}

// The stored offset of the service window: 98 is clamped to the lines
// there are, 99 is refused as soon as the form projects its lines.
TEST_F(OrderFormEntryTest, TheStoredWindowOffset) {
  ASSERT_TRUE(ok(beginForCustomer([](record::Draft& d) { setServiceOffset(d, 98); })));
  ASSERT_TRUE(reaches("AREA1"));
  EXPECT_EQ(*serviceOffset(draft()), 0);

  const tessaly::Status refused =
      beginForCustomer([](record::Draft& d) { setServiceOffset(d, 99); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "invalid service window position");
}

// Leaving SOURCE backward gives the header's restored value without a new
// preview, so an order whose totals fail still lets the user back out;
// forward the preview refuses it. WORK_TIME, which the booking review does
// not own, goes to the form root like any header field.
TEST_F(OrderFormEntryTest, HeaderDeparturesOfTheView) {
  ASSERT_TRUE(ok(beginForCustomer()));
  ASSERT_TRUE(ok(entry_.Type("I_NAME1", "CARPET CLEANING - ROOM")));
  const record::Draft unbooked = draft();
  // A new job leaves SCHEDULER only once booked.
  ASSERT_TRUE(ok(entry_.Book("2024-06-17")));
  ASSERT_TRUE(reaches("SOURCE")) << describe();
  record::Draft d = draft();
  // Two lines out of range, as a stored order could hold them.
  std::vector<record::Line> lines(serviceLines(d).begin(), serviceLines(d).end());
  lines.push_back(lines.front());
  for (record::Line& line : lines) (*line.Values)["PRICE"] = *value::NewDecimal(60000000, 2);
  setServiceLines(d, std::move(lines));
  (*d.Values)["SOURCE"] = *value::NewText("REPEAT CUSTOMER");

  auto tx = ws_.db().Begin(ws_.ctx(), tessaly::store::TxMode::ReadSnapshot, {.Actor = "MARY"});
  ASSERT_TRUE(tx) << tx.error().message();
  const std::shared_ptr<const tessaly::app::FieldEntry> entered =
      tessaly::app::EntityOverridesFor(ws_.orders()).FieldEntry;
  ASSERT_NE(entered, nullptr);
  const tessaly::app::FieldEntry& view = *entered;
  const struct {
    entry::Direction direction;
    bool accepted;
  } cases[] = {{entry::Direction::Reverse, true}, {entry::Direction::Forward, false}};
  for (const auto& c : cases) {
    record::Draft leaving = d;
    auto got = view.Valid(
        ws_.ctx(), ws_.session(), tx->get(), leaving,
        {.Field = "SOURCE",
         .EntryValue = leaving.Values->at("SOURCE"),
         .Direction = c.direction,
         .Intent = {.Kind = c.accepted ? entry::IntentKind::Previous : entry::IntentKind::Next}});
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->Accept, c.accepted) << got->Message;
    EXPECT_EQ(got->Message.starts_with("Calculated subtotal"), !c.accepted) << got->Message;
  }

  // An unchanged WORK_TIME on a new order not yet booked: the booking
  // review would open the calendar; the header takes it as it is.
  record::Draft fresh = unbooked;
  auto time = view.Valid(ws_.ctx(), ws_.session(), tx->get(), fresh,
                         {.Field = "WORK_TIME",
                          .EntryValue = fresh.Values->at("WORK_TIME"),
                          .Direction = entry::Direction::Forward,
                          .Intent = {.Kind = entry::IntentKind::Next}});
  ASSERT_TRUE(time) << time.error().message();
  EXPECT_TRUE(time->Accept) << time->Message;
  EXPECT_EQ(time->Window, "");
  EXPECT_TRUE((*tx)->Rollback());
}

// A stored contract arriving at its form takes the proof of its
// retirement review once: a later arrival keeps the one it has.
TEST_F(OrderFormEntryTest, AStoredContractTakesItsRetirementProofOnce) {
  std::optional<record::ID> first;
  {
    auto tx = ws_.db().Begin(ws_.ctx(), tessaly::store::TxMode::ReadSnapshot, {.Actor = "MARY"});
    ASSERT_TRUE(tx) << tx.error().message();
    auto page = (*tx)->Select(
        ws_.ctx(), {.Entity = "CONTRACT", .From = tessaly::store::Position::First, .Limit = 1});
    ASSERT_TRUE(page) << page.error().message();
    ASSERT_EQ(page->Rows.size(), 1u);
    first = page->Rows[0].ID;
    EXPECT_TRUE((*tx)->Rollback());
  }
  auto loaded = ws_.engine().Load(ws_.ctx(), ws_.session().Principal, "CONTRACT", *first);
  ASSERT_TRUE(loaded) << loaded.error().message();
  record::Draft contract = *loaded;
  auto tx = ws_.db().Begin(ws_.ctx(), tessaly::store::TxMode::ReadSnapshot, {.Actor = "MARY"});
  ASSERT_TRUE(tx) << tx.error().message();
  ASSERT_FALSE(contract.Working && contract.Working->contains(std::string(kContractRetirement)));
  const std::shared_ptr<const tessaly::app::FieldEntry> form =
      tessaly::app::EntityOverridesFor(ws_.contracts()).FieldEntry;
  ASSERT_NE(form, nullptr);
  auto arrived =
      form->Prepare(ws_.ctx(), ws_.session(), tx->get(), contract, {.Field = "WORK_ORDER"});
  ASSERT_TRUE(arrived) << arrived.error().message();
  EXPECT_FALSE(workingText(contract, kContractRetirement).empty());

  ASSERT_TRUE(ok(setWorkingText(contract, kContractRetirement, "earlier")));
  ASSERT_TRUE(form->Prepare(ws_.ctx(), ws_.session(), tx->get(), contract, {.Field = "AREA1"}));
  EXPECT_EQ(workingText(contract, kContractRetirement), "earlier");
  EXPECT_TRUE((*tx)->Rollback());
}

}  // namespace
}  // namespace quillstone::tessalyqs
