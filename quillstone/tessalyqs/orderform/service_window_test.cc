/*
 * Checks a five-row service window from two sides: the columns and fields it builds from a lines
 * table, and the way an edit typed into a row's GET reaches the right line and comes back as a
 * patch. The helpers put lines under order_services and fill the draft's Values from Prepare, so a
 * test starts with GETs that agree with its lines. It then types into Values and calls validate
 * with a check of its own, or Valid with the real detail check. The offset given to that call has
 * to be the one the form was built with, since row and offset together pick the line.
 */
#include "quillstone/tessalyqs/orderform/service_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillstone/orders/pricing.h"
#include "quillstone/schema/catalog.h"
#include "quillstone/tessalyqs/orderform/service_test_util.h"
#include "quillstone/tessalyqs/orders/service_details.h"
#include "quillstone/tessalyqs/reference/reference_files.h"
#include "quillstone/tessalyqs/reference/stored_record.h"
#include "quillstone/tessalyqs/reference/typed_values.h"
#include "quillstone/tessalyqs/workspace/natives_test_util.h"

namespace quillstone::tessalyqs {
namespace {

namespace entry = tessaly::entry;
namespace record = tessaly::record;
namespace value = tessaly::value;
using namespace testing;  // NOLINT(google-build-using-namespace)

const schema::Table& table(std::string_view name) { return legacyTable(name); }

// A failed build is recorded without stopping the test, and the result is then null.
std::shared_ptr<const ServiceDetailWindow> window(std::string_view lines = "OR_LINES") {
  auto built = NewServiceWindow(5, table(lines));
  EXPECT_TRUE(built) << built.error().message();
  return built ? *built : nullptr;
}

// A line of AREA `area` at QUANTITY 1.00 and PRICE 25.00, its memory
// seeded.
record::Line line(std::string_view area) {
  // money counts hundredths, so 100 is 1.00 and 2500 is 25.00. The price agrees with one unit at
  // the basis rate of 25, which lets a later change of quantity be checked by hand.
  return blankLine({{"AREA", text(area)}, {"QUANTITY", money(100)}, {"PRICE", money(2500)}},
                   orders::Basis{.Rate = "25", .Seconds = "0", .Name = "RUG"});
}

// An order of `lines` with the window's GETs showing them at `offset`.
record::Draft form(std::vector<record::Line> lines, std::int64_t offset = 0) {
  record::Draft draft;
  draft.Entity = "ORDERS";
  draft.Lines = record::LineMap{{"order_services", std::move(lines)}};
  // The patch of Prepare becomes the whole of Values; without it the GETs would not mirror the
  // lines before the first edit.
  auto shown = window()->Prepare(draft, offset);
  EXPECT_TRUE(shown) << shown.error().message();
  draft.Values = shown->Patch;
  return draft;
}

// Lists every line in relation order, lines marked for removal included, so a test can see that an
// edit touched one line and moved none.
std::vector<std::string> areas(const record::Draft& draft) {
  std::vector<std::string> out;
  for (const record::Line& line : *draft.Lines->at("order_services")) {
    out.push_back(canonicalText(line.Values, "AREA"));
  }
  return out;
}

TEST(ServiceWindow, BuildsItsColumnsFromTheLinesTable) {
  auto wide = newServiceWindow(99, true, table("OR_LINES"));
  ASSERT_TRUE(wide) << wide.error().message();
  EXPECT_EQ((*wide)->Columns().back().GETs.back(), "PRICE99");
  // Nine columns over 99 rows, 891 fields in all.
  EXPECT_EQ((*wide)->Fields().size(), 9u * 99u);
  // The two counts just outside the accepted range 1..99.
  for (std::int64_t rows : {0, 100}) {
    auto refused = newServiceWindow(rows, true, table("OR_LINES"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "service window must show 1..99 lines");
  }

  // With the flag false the window keeps eight sources, I_NAME not among them, and no field
  // carries a lookup.
  auto plain = newServiceWindow(5, false, table("OR_LINES"));
  ASSERT_TRUE(plain);
  std::vector<std::string> sources;
  for (const auto& column : (*plain)->Columns()) sources.push_back(column.Source);
  EXPECT_EQ(sources, (std::vector<std::string>{"AREA", "ROOM_LEN", "ROOM_WID", "I_UNIT", "QUANTITY",
                                               "I_TIME", "I_TAX", "PRICE"}));
  for (const auto& field : (*plain)->Fields()) EXPECT_FALSE(field.lookup) << field.name;

  auto contract = window("CO_LINES");
  ASSERT_NE(contract, nullptr);
  // The CO_LINES window has FREQUENCY as its seventh source and no I_TIME field. FREQUENCY1 is
  // entry-only and names no column.
  EXPECT_EQ(contract->Columns()[6].Source, "FREQUENCY");
  const auto fields = contract->Fields();
  auto frequency = std::ranges::find(fields, "FREQUENCY1", &tessaly::dict::Field::name);
  ASSERT_NE(frequency, fields.end());
  EXPECT_EQ(frequency->picture, "@KZ 999.9");
  EXPECT_TRUE(frequency->entry_only);
  EXPECT_TRUE(frequency->column.empty());
  EXPECT_EQ(std::ranges::count(fields, "I_TIME1", &tessaly::dict::Field::name), 0);

  const auto order = window()->Fields();
  auto name = std::ranges::find(order, "I_NAME3", &tessaly::dict::Field::name);
  ASSERT_NE(name, order.end());
  ASSERT_TRUE(name->lookup);
  EXPECT_EQ(name->lookup->entity, "CATALOG");
  EXPECT_EQ(name->lookup->columns.front().key, "by_ITEM_NAME");
  EXPECT_TRUE(name->lookup->allow);

  // A copy, so that dropping I_TAX leaves the table behind table() as it was.
  schema::Table lacking = table("OR_LINES");
  std::erase_if(lacking.Fields, [](const schema::Field& f) { return f.Name == "I_TAX"; });
  auto missing = NewServiceWindow(5, lacking);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "service field I_TAX is missing");
}

TEST(ServiceWindow, EditsTheLiveLineBehindTheRow) {
  record::Line removed = line("GONE");
  // A stored line marked for removal stays in the relation but takes no row of the window, so row
  // numbers and relation indexes drift apart after it.
  removed.Base = record::Record{.Entity = "OR_LINES", .ID = record::ID{integer(9)}, .Version = 1};
  removed.Remove = true;
  // The live lines are A, B, C and so on without GONE. Offset 2 skips A and B, so row 1 shows C,
  // whose index in the relation is 3.
  record::Draft draft = form(
      {line("A"), removed, line("B"), line("C"), line("D"), line("E"), line("F"), line("G")}, 2);
  EXPECT_EQ(draft.Values->at("AREA1").String(), "C");

  std::int64_t checked_index = -1;
  std::string checked_field;
  // The check sees the plain column AREA and answers in column names; the window turns its patch
  // and focus back into AREA1 and QUANTITY1.
  auto result = window()->validate(
      draft, 2,
      [&](record::Draft&, std::int64_t index,
          const entry::Eval& eval) -> tessaly::Result<entry::Result> {
        checked_index = index;
        checked_field = eval.Field;
        return entry::Result{.Accept = true, .Patch = {{"AREA", text("CC")}}, .Focus = "QUANTITY"};
      },
      {.Field = "AREA1"});
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_TRUE(result->Accept);
  EXPECT_EQ(checked_index, 3) << "the index among every line of the relation";
  EXPECT_EQ(checked_field, "AREA");
  EXPECT_EQ(result->Focus, "QUANTITY1");
  EXPECT_EQ(result->Patch.at("AREA1").String(), "CC");
  // The check only returned a patch, so it is the window that wrote CC into the line.
  EXPECT_EQ(areas(draft), (std::vector<std::string>{"A", "GONE", "B", "CC", "D", "E", "F", "G"}));
  // Keeps the GETs in step with the changed line before the next edit.
  for (const auto& [get, v] : result->Patch) (*draft.Values)[get] = v;

  // The real detail check through Valid: QUANTITY2 is the fourth live line.
  (*draft.Values)["QUANTITY2"] = money(300);
  // Row 2 at offset 2 is D, at relation index 4 because GONE sits at index 1. EntryValue is the
  // 1.00 held before the edit; 3.00 at a rate of 25 gives 75.00.
  result = window()->Valid(draft, 2, {.Field = "QUANTITY2", .EntryValue = money(100)});
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_TRUE(result->Accept) << result->Message;
  EXPECT_EQ(result->Patch.at("PRICE2").String(), "75.00");
  EXPECT_EQ(canonicalText((*draft.Lines->at("order_services"))[4].Values, "PRICE"), "75.00");
}

TEST(ServiceWindow, RefusalsAndEmptyRowsChangeNothing) {
  record::Draft draft = form({line("A"), line("B")});
  const record::Draft before = record::CloneDraft(draft);
  (*draft.Values)["AREA2"] = text("TYPED");
  // Taken after typing into AREA2, whereas the clone above was taken before it: lines are compared
  // with the clone, GETs with this copy.
  const record::ValueMap typed = *draft.Values;
  // The check alters the draft it is handed and then refuses, so the window has to drop that
  // change as well as any patch.
  auto refused = window()->validate(draft, 0,
                                    [](record::Draft& edited, std::int64_t,
                                       const entry::Eval&) -> tessaly::Result<entry::Result> {
                                      (*edited.Values)["AREA"] = text("CHANGED");
                                      return entry::Result{.Message = "no"};
                                    },
                                    {.Field = "AREA2"});
  ASSERT_TRUE(refused) << refused.error().message();
  EXPECT_EQ(refused->Message, "no");
  EXPECT_TRUE(refused->Patch.empty());
  EXPECT_EQ(areas(draft), areas(before));
  EXPECT_EQ(*draft.Values, typed) << "the typed value stays in its GET";

  (*draft.Values)["AREA2"] = text("B");
  // Two lines leave row 3 without one. Leaving its empty GET is an ordinary refusal with a message
  // for the user.
  auto empty = window()->Valid(draft, 0, {.Field = "AREA3"});
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_EQ(empty->Message, "Add a service line before entering its details.");
  EXPECT_FALSE(empty->Accept);

  (*draft.Values)["AREA3"] = text("X");
  // A value typed into a row without a line is an error, not a refusal, since there is no line to
  // hold it.
  auto assigned = window()->Valid(draft, 0, {.Field = "AREA3"});
  ASSERT_FALSE(assigned);
  EXPECT_EQ(assigned.error().message(), "scroll: insert a row before assigning unused GET AREA3");
  auto unknown = window()->Valid(draft, 0, {.Field = "COMMENTS"});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "not a service window GET: COMMENTS");
}

}  // namespace
}  // namespace quillstone::tessalyqs
