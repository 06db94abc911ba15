/*
 * Runs a two-row technician window against drafts built in memory and checks which line each GET
 * shows, where the focus goes, and what is kept in the draft. Arrivals pass through
 * prepareTechnicianGET, scrolling through moveAfterEntry, and the undo copies through the seed,
 * take and publish functions, which share the draft's Working map under keys built from the GET's
 * name. A copy belongs to a line only while the identity in the GET's row key matches that line's
 * rule memory, so several tests bind a GET first and then change one side. The last test covers
 * the JSON form of that memory.
 */
#include "quillstone/tessalyqs/orderform/technician_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillstone/tessalyqs/orderform/technician_test_util.h"
#include "quillstone/tessalyqs/orders/party_numbers.h"
#include "quillstone/tessalyqs/orders/technician_memory.h"
#include "quillstone/tessalyqs/reference/reference_test_util.h"

namespace quillstone::tessalyqs {
namespace {

using testing::textValue;

namespace entry = tessaly::entry;
namespace record = tessaly::record;
namespace value = tessaly::value;
using tessaly::Context;

// The window is immutable and can serve every draft a test builds; anything a step changes is
// looked up in the draft or in the returned Patch.
class TechnicianWindowTest : public testing::technicianTokens {
 public:
  void SetUp() override {
    technicianTokens::SetUp();
    auto window = NewOrderTechnicianWindow(2);
    ASSERT_TRUE(window) << window.error().message();
    window_ = *window;
  }
  // An Order (or Contract) draft with `count` lines named T0, T1 …; TIME
  // of line `overShort` is "O/S".
  record::Draft draft(int count, std::string_view entity = "ORDERS", int overShort = -1) {
    // Entity decides how far an arrival fills the lines up, and Values must exist before a test
    // writes the offset into it. With a count of 0 the draft has no technician lines, which leaves
    // the filling entirely to the arrival.
    record::Draft out;
    out.Entity = std::string(entity);
    out.Values.emplace();
    if (count == 0) return out;
    // ensureOrderTechnicianRows refuses a minimum of ten, so it supplies nine at most and the loop
    // below copies the last line for the rest. A count of 11 gives nine numbered lines and two
    // copies, which lets a test hold more lines than entry itself would create.
    EXPECT_TRUE(ensureOrderTechnicianRows(out, std::min(count, 9)));
    std::vector<record::Line>& lines = *technicianLines(out);
    while (static_cast<int>(lines.size()) < count) lines.push_back(lines.back());
    // Naming comes after the copying, so copied lines get technicians of their own and a shown
    // value such as T2 tells which line a slot is on.
    for (int i = 0; i < count; ++i) {
      (*lines[i].Values)["TECH"] = textValue("T" + std::to_string(i));
      if (i == overShort) (*lines[i].Values)["TIME"] = textValue("O/S");
    }
    return out;
  }
  // Names the same GET as the field being evaluated and as the target of the intent; the kind is
  // what separates an ordinary step from a jump.
  entry::Eval arrival(std::string_view get, entry::IntentKind kind = entry::IntentKind::Next) {
    return entry::Eval{.Field = std::string(get),
                       .Intent = {.Kind = kind, .Field = std::string(get)}};
  }
  tessaly::Result<entry::Result> arrive(record::Draft& d, const entry::Eval& eval) {
    return prepareTechnicianGET(Context::Background(), reader_, d, eval, *window_);
  }
  static std::string shown(const entry::Result& result, std::string_view get) {
    auto found = result.Patch.find(std::string(get));
    return found == result.Patch.end() ? "<none>" : found->second.String();
  }
  static std::string working(const record::Draft& d, const std::string& key) {
    if (!d.Working || !d.Working->contains(key)) return "<none>";
    return d.Working->at(key).String();
  }

  testing::technicianReader reader_;
  std::shared_ptr<const OrderTechnicianWindow> window_;
};

TEST_F(TechnicianWindowTest, WindowFields) {
  // The values just outside the permitted range of 1 to 9.
  for (int visible : {0, 10}) {
    auto refused = NewOrderTechnicianWindow(visible);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "technician window must show 1..9 rows");
  }
  const std::vector<tessaly::dict::Field> fields = window_->Fields();
  // Six columns times two visible rows.
  ASSERT_EQ(fields.size(), 12u);
  for (const auto& field : fields) {
    SCOPED_TRACE(field.name);
    EXPECT_TRUE(field.entry_only);
    EXPECT_TRUE(field.column.empty());
    // TECH_PRC and TECH_COM also begin with TECH, so the lookup check has to exclude them before
    // it can single out the TECH column. Their six undo keys are the row binding and five memory
    // values.
    const bool commission = field.name.starts_with("TECH_PRC") || field.name.starts_with("TECH_COM");
    EXPECT_EQ(field.undo_keys.size(), commission ? 6u : 0u);
    EXPECT_EQ(field.lookup.has_value(), field.name.starts_with("TECH") && !commission);
  }
  // Both slots of a column come before the next column, so the second field is TECH2 and not
  // TIME1.
  EXPECT_EQ(fields[0].name, "TECH1");
  EXPECT_EQ(fields[1].name, "TECH2");
  EXPECT_EQ(technicianGETUndoKeys("TECH_PRC1", "TECH_PRC"),
            (std::vector<std::string>{"qs.order.technician.get.TECH_PRC1.row",
                                      "qs.order.technician.get.TECH_PRC1._COMMISSION_RATE_TECH_PRC",
                                      "qs.order.technician.get.TECH_PRC1._COMMISSION_AMOUNT_TECH_PRC",
                                      "qs.order.technician.get.TECH_PRC1._COMMISSION_INPUT_ASSIGNED_TECH_PRC",
                                      "qs.order.technician.get.TECH_PRC1._COMMISSION_INPUT_CHANGED_TECH_PRC",
                                      "qs.order.technician.get.TECH_PRC1._INPUT_EDIT_TECH_PRC"}));
}

TEST_F(TechnicianWindowTest, ArrivalFillsUpAndProjects) {
  record::Draft order = draft(0);
  auto arrived = arrive(order, arrival("TECH1"));
  ASSERT_TRUE(arrived) << arrived.error().message();
  EXPECT_TRUE(arrived->Accept);
  const std::vector<record::Line>& lines = *technicianLines(order);
  ASSERT_EQ(lines.size(), 9u);
  // Positions count from 0 while the tokens count from 1: the first line has position 0 and
  // TOKEN1, the ninth position 8 and TOKEN9. This also shows that every line gets its memory on
  // arrival, including the seven outside the window.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].Values->at("qs_tech_position").String(), std::to_string(i));
    auto memory = loadTechnicianRuleMemory(lines[i]);
    ASSERT_TRUE(memory) << memory.error().message();
    EXPECT_EQ(memory->Identity, "TOKEN" + std::to_string(i + 1));
  }
  EXPECT_EQ(shown(*arrived, "TECH1"), "");
  EXPECT_EQ(shown(*arrived, "LABOR2"), "0.00");
  // The first visit takes serial 1, and the visit key of the GET entered records the same number.
  EXPECT_EQ(working(order, "qs.order.party.serial"), "1");
  EXPECT_EQ(working(order, "qs.order.party.visit.TECH1"), "1");
  // TECH has no undo copies.
  EXPECT_EQ(working(order, "qs.order.technician.get.TECH1.row"), "<none>");

  // A contract with one stored line is filled up to two, never nine.
  record::Draft contract = draft(1, "CONTRACT");
  ASSERT_TRUE(arrive(contract, arrival("TECH1")));
  EXPECT_EQ(technicianLines(contract)->size(), 2u);
  EXPECT_EQ(technicianLines(contract)->back().Values->at("qs_contract_position").String(), "1");

  // Nine live of eleven project; a tenth live line is refused as it is.
  record::Draft eleven = draft(11);
  (*technicianLines(eleven))[3].Remove = true;
  (*technicianLines(eleven))[5].Remove = true;
  // Eleven lines less the two marked for removal leave nine live, the most Prepare takes. Clearing
  // one mark makes ten, and the refusal must leave all eleven lines in the draft.
  auto nine = window_->Prepare(eleven, 0);
  ASSERT_TRUE(nine) << nine.error().message();
  EXPECT_EQ(shown(*nine, "TECH1"), "T0");
  (*technicianLines(eleven))[5].Remove = false;
  auto ten = window_->Prepare(eleven, 0);
  ASSERT_FALSE(ten);
  EXPECT_EQ(ten.error().message(),
            "more than nine technician rows require review; no rows were discarded");
  EXPECT_EQ(technicianLines(eleven)->size(), 11u);
  EXPECT_EQ(ensureOrderTechnicianRows(eleven, 10).error().message(),
            "invalid technician row count");
}

TEST_F(TechnicianWindowTest, OffsetsAndScrolling) {
  struct Case {
    std::string name;
    int lines;
    std::int64_t offset;
    std::string get;
    entry::IntentKind kind;
    std::int64_t start;     // visible start before the move
    std::string focus;      // after the move
    std::string offsetAfter;
    std::string tech2;      // TECH2 as the move shows it, or <none>
  } cases[] = {
      {"offset 7 of nine lines", 9, 7, "TECH1", entry::IntentKind::Jump, 7, "kept", "7",
       "<none>"},
      {"offset 7 of five lines", 5, 7, "TECH1", entry::IntentKind::Jump, 3, "kept", "7", "<none>"},
      {"forward from the last row scrolls", 9, 0, "TECH_COM2", entry::IntentKind::Next, 0, "TECH2",
       "1", "T2"},
      {"forward at the end does not", 9, 7, "TECH_COM2", entry::IntentKind::Next, 7, "", "7",
       "<none>"},
      {"backward from the top at 0", 9, 0, "TECH1", entry::IntentKind::Previous, 0, "kept", "0",
       "<none>"},
      {"backward from the top at 3", 9, 3, "TECH1", entry::IntentKind::Previous, 3, "TECH_COM1",
       "2", "T3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    record::Draft d = draft(c.lines);
    (*d.Values)[std::string(kTechniciansOffsetField)] = value::NewInteger(c.offset);
    const technicianVisibleRows rows = window_->visibleRows(d);
    EXPECT_EQ(rows.Start, c.start);
    ASSERT_EQ(rows.Lines.size(), 2u);
    // None of these lines is marked for removal, so the index in the draft equals the position
    // among live lines and can be compared with the start directly.
    EXPECT_EQ(rows.Lines[0], static_cast<std::size_t>(c.start));
    const technicianGETPlace place = window_->technicianGET(c.get);
    // The accepted result carries the focus "kept" to show what the move does with it. From offset
    // 0, leaving TECH_COM2 forward scrolls to 1, puts T2 in TECH2 and focuses there; from 3,
    // leaving TECH1 backward scrolls to 2 and focuses TECH_COM1. At offset 7 of nine lines there
    // is no line below, so the focus is emptied and nothing is projected.
    auto moved = window_->moveAfterEntry(d, {.Field = c.get, .Intent = {.Kind = c.kind}},
                                         place.Column, place.Slot,
                                         entry::Result{.Accept = true, .Focus = "kept"});
    ASSERT_TRUE(moved) << moved.error().message();
    EXPECT_EQ(moved->Focus, c.focus);
    EXPECT_EQ(d.Values->at(std::string(kTechniciansOffsetField)).String(), c.offsetAfter);
    EXPECT_EQ(shown(*moved, "TECH2"), c.tech2);
  }
}

TEST_F(TechnicianWindowTest, JumpsAvoidUnusableSlots) {
  struct Case {
    std::string name, get;
    int overShort;
    bool blankSecond;
    std::string focus;
  } cases[] = {
      {"TIME2 over a row without technician", "TIME2", -1, true, "TECH2"},
      {"TECH2 over a row without technician", "TECH2", -1, true, ""},
      {"LABOR1 on the over/short row", "LABOR1", 0, false, "TECH2"},
      {"an ordinary row", "LABOR1", -1, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    record::Draft d = draft(2, "ORDERS", c.overShort);
    // TIME2 needs a technician on its row, so a jump there is sent to TECH2, while a jump to TECH2
    // itself stands because TECH may be entered on a blank row. On the over/short row even LABOR1
    // is closed, and the focus goes on to the next row's TECH.
    if (c.blankSecond) (*(*technicianLines(d))[1].Values)["TECH"] = textValue("");
    auto arrived = arrive(d, arrival(c.get, entry::IntentKind::Jump));
    ASSERT_TRUE(arrived) << arrived.error().message();
    EXPECT_TRUE(arrived->Accept);
    EXPECT_EQ(arrived->Focus, c.focus);
  }
}

// Entering a commission GET binds it to its line's memory; reviews take
// the copies back and publish them to the slot's GETs still bound.
TEST_F(TechnicianWindowTest, CommissionUndoCopies) {
  record::Draft d = draft(3);
  ASSERT_TRUE(arrive(d, arrival("TECH_COM2")));
  // Taken after the arrival, which has filled the three lines up to nine and created the Working
  // map that the following lines dereference.
  std::vector<record::Line>& lines = *technicianLines(d);
  auto second = loadTechnicianRuleMemory(lines[1]);
  ASSERT_TRUE(second);
  EXPECT_EQ(working(d, "qs.order.technician.get.TECH_COM2.row"), second->Identity);

  // A key the memory has no value for removes an older copy.
  (*d.Working)["qs.order.technician.get.TECH_COM2._COMMISSION_RATE_TECH_COM"] = textValue("old");
  (*second->Values)["_COMMISSION_AMOUNT_TECH_COM"] = "12.00";
  ASSERT_TRUE(storeTechnicianRuleMemory(lines[1], *second));
  // Seeding again mirrors the memory as it is now: the amount 12.00 is copied, and the planted
  // "old" rate disappears because the memory holds no rate.
  ASSERT_TRUE(seedTechnicianGETUndo(d, lines[1], "TECH_COM2", "TECH_COM"));
  EXPECT_EQ(working(d, "qs.order.technician.get.TECH_COM2._COMMISSION_RATE_TECH_COM"), "<none>");
  EXPECT_EQ(working(d, "qs.order.technician.get.TECH_COM2._COMMISSION_AMOUNT_TECH_COM"), "12.00");

  // Taken back, a missing copy becomes null and the key stays.
  technicianRuleMemoryState taken = *second;
  (*taken.Values)["_COMMISSION_RATE_TECH_COM"] = "5.00";
  // The GET has no rate copy at this point, so the 5.00 just put into the memory must give way to
  // a null and not survive the take.
  takeTechnicianGETUndo(d, "TECH_COM2", "TECH_COM", taken);
  ASSERT_TRUE(taken.Values->contains("_COMMISSION_RATE_TECH_COM"));
  EXPECT_FALSE(taken.Values->at("_COMMISSION_RATE_TECH_COM"));
  EXPECT_EQ(taken.Values->at("_COMMISSION_AMOUNT_TECH_COM"), "12.00");

  // Publishing from a review of TECH_COM2 refreshes TECH_PRC2 when it is
  // bound to the same line, and leaves a GET bound elsewhere alone.
  ASSERT_TRUE(seedTechnicianGETUndo(d, lines[1], "TECH_PRC2", "TECH_PRC"));
  (*taken.Values)["_COMMISSION_RATE_TECH_PRC"] = "7.50";
  (*d.Working)["qs.order.technician.get.TECH_COM1.row"] = textValue("ANOTHER");
  // Slots count from 1 here, so 2 addresses the GETs whose names end in 2. The rate arrives in
  // TECH_PRC2 because that GET was seeded from the same line.
  publishTechnicianGETUndo(d, 2, taken);
  EXPECT_EQ(working(d, "qs.order.technician.get.TECH_PRC2._COMMISSION_RATE_TECH_PRC"), "7.50");
  publishTechnicianGETUndo(d, 1, taken);
  EXPECT_EQ(working(d, "qs.order.technician.get.TECH_COM1._COMMISSION_AMOUNT_TECH_COM"),
            "<none>");

  // A scrolled GET bound to another line neither takes nor publishes.
  auto third = loadTechnicianRuleMemory(lines[2]);
  ASSERT_TRUE(third);
  technicianRuleMemoryState untouched = *third;
  // TECH_COM2 is still bound to the second line, so the third line's memory has another identity
  // and must come back unchanged.
  takeTechnicianGETUndo(d, "TECH_COM2", "TECH_COM", untouched);
  EXPECT_EQ(untouched.Values, third->Values);

  // A resumed arrival keeps the serial and the copies but projects.
  const std::string serial = working(d, "qs.order.party.serial");
  (*d.Working)["qs.order.technician.get.TECH_COM2._COMMISSION_AMOUNT_TECH_COM"] = textValue("kept");
  entry::Eval resumed = arrival("TECH_COM2");
  // An engaged Resume marks a step continued after an interruption. Seeding again would overwrite
  // the planted "kept" copy, and a new serial would make the same visit look like another one.
  resumed.Resume.emplace();
  auto again = arrive(d, resumed);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(shown(*again, "TECH1"), "T0");
  EXPECT_EQ(working(d, "qs.order.party.serial"), serial);
  EXPECT_EQ(working(d, "qs.order.technician.get.TECH_COM2._COMMISSION_AMOUNT_TECH_COM"), "kept");

  // A memory without identity cannot be bound.
  technicianRuleMemoryState anonymous = *third;
  anonymous.Identity.clear();
  ASSERT_TRUE(storeTechnicianRuleMemory(lines[2], anonymous));
  // The identity is what later takes and publishes compare, so a blank one is refused when the GET
  // is seeded.
  EXPECT_EQ(seedTechnicianGETUndo(d, lines[2], "TECH_PRC1", "TECH_PRC").error().message(),
            "technician GET has no row identity");
}

TEST_F(TechnicianWindowTest, RuleMemoryDecoding) {
  struct Case {
    std::string name, json;
    bool values, approved;
  } cases[] = {
      {"every map", R"({"Identity":"A","Values":{"LABOR":null,"TECH":"X"},"Original":{},)"
                    R"("Approved":{},"Details":{},"Pending":null,"PendingKey":""})",
       true, true},
      {"a null map is no map", R"({"Identity":"A","Values":null,"Original":{},"Approved":{}})",
       false, true},
      {"an absent map is no map", R"({"Identity":"A","Values":{},"Original":{}})", true, false},
  };
  // A JSON null and a missing key both decode to a map that is not there, whereas {} decodes to an
  // empty map that is.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto memory = technicianRuleMemoryState::FromJSON(c.json);
    ASSERT_TRUE(memory) << memory.error().message();
    EXPECT_EQ(memory->Values.has_value(), c.values);
    EXPECT_EQ(memory->Approved.has_value(), c.approved);
  }
  auto full = technicianRuleMemoryState::FromJSON(cases[0].json);
  // The round trip must give back the same text, so key order and the null inside Values are both
  // preserved.
  EXPECT_EQ(full->ToJSON().value(), cases[0].json.substr(0, cases[0].json.size()));
  EXPECT_FALSE(technicianRuleMemoryState::FromJSON("[1]"));
  record::Line bare;
  EXPECT_FALSE(loadTechnicianRuleMemory(bare));
}

}  // namespace
}  // namespace quillstone::tessalyqs
