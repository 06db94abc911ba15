/*
 * These tests run the copy against the runtime catalog with a small made-up job, and change one
 * thing at a time to reach each refusal. The helpers build a history that is accepted as it
 * stands, so an error in a case comes from that case's change alone. Results are read from three
 * places: the returned patch, the draft's lines, and the working memory that holds the calculation
 * and each line's pricing basis.
 */
#include "quillstone/tessalyqs/orders/history_copy.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "quillstone/schema/catalog.h"
#include "quillstone/tessalyqs/orders/calculation_state.h"
#include "quillstone/tessalyqs/orders/order_test_util.h"
#include "quillstone/tessalyqs/orders/service_details.h"
#include "quillstone/tessalyqs/reference/reference_files.h"
#include "quillstone/tessalyqs/workspace/natives_test_util.h"
#include "tessaly/base/json_codec.h"

namespace quillstone::tessalyqs {
namespace {

namespace record = tessaly::record;
namespace value = tessaly::value;
using namespace testing;  // NOLINT(google-build-using-namespace)

// The catalog is static, so it loads once and the returned reference stays good after the call.
// `name` must be a table of the catalog, since the pointer is followed unchecked.
const schema::Table& table(std::string_view name) {
  static const schema::Catalog catalog = schema::LoadRuntime().value();
  return *catalog.Table(name);
}

// A live line at version 1 with a value for every field the copy demands. UN_PRICE is half the
// price, so 1000 gives 500.
record::Record historyLineRecord(std::int64_t id, std::int64_t job, std::int64_t cents) {
  return {.Entity = "OR_LINES",
          .ID = record::ID{integer(id)},
          .Version = 1,
          .Values = record::ValueMap{{"qs_order_id", integer(job)},
                                     {"AREA", text("LR")},
                                     {"ROOM_LEN", tessaly::value::NewDecimal(120, 1).value()},
                                     {"ROOM_WID", tessaly::value::NewDecimal(100, 1).value()},
                                     {"I_NAME", text("RUG CLEAN")},
                                     {"I_UNIT", text("SF")},
                                     {"QUANTITY", money(200)},
                                     {"I_TIME", text("0:30")},
                                     {"I_TAX", text("1")},
                                     {"PRICE", money(cents)},
                                     {"GROUP", text("")},
                                     {"PAY_COMM", tessaly::value::NewDecimal(10, 1).value()},
                                     {"STOCK", text("")},
                                     {"UN_PRICE", money(cents / 2)}}};
}

// A job of `lines` lines with its history calculation, as the customer
// read gives it.
CustomerOrderHistory history(int lines) {
  CustomerOrderHistory out;
  out.Customer = {.Entity = "CUSTOMER",
                  .ID = record::ID{integer(3)},
                  .Version = 2,
                  .Values = record::ValueMap{{"SOURCE", text("RADIO")}, {"AGENT", text("MAX")}}};
  // SOURCE and AGENT differ from the customer's on purpose, so a value taken from the wrong record
  // shows up in the patch.
  out.Order = {.Entity = "ORDERS",
               .ID = record::ID{integer(40)},
               .Version = 5,
               .Values = record::ValueMap{{"SCHEDULER", text("R1")},
                                          {"COMMENTS", text("GATE CODE 12")},
                                          {"SOURCE", text("PAPER")},
                                          {"AGENT", text("OLD")}}};
  // The lines get IDs from 100 up and name job 40, the ID of the order above; any other job number
  // would have them refused.
  for (int i = 0; i < lines; ++i) out.Lines.push_back({.Record = historyLineRecord(100 + i, 40, 1000)});
  // SourceID and Version must repeat the order's 40 and 5, and Proof must not be empty, or the
  // copy is refused before any line is read.
  out.Calculation.Policy = {.SourceID = 40, .Version = 5, .Mode = "history", .Proof = "ab12",
                            .Financial = true, .Duration = true};
  return out;
}

// The basis is stored as JSON bytes in the line's working memory. When decoding fails the error
// text is returned in place of the name, so the failed comparison shows the reason.
std::string basisName(const record::Line& line) {
  const std::vector<std::uint8_t> bytes =
      line.Working->at(std::string(kServiceDetailsMemory)).Bytes().value();
  auto memory = tessaly::json::FromText<serviceDetailsMemory>(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  return memory ? memory->Basis.Name : memory.error().message();
}

TEST(InstallCustomerOrderHistoryTest, InstallsLinesHeaderAndCalculation) {
  CustomerOrderHistory job = history(2);
  // Only the first line keeps a basis, and its name differs from the line's I_NAME, which tells a
  // kept basis from an inferred one.
  job.Lines[0].Basis = orders::Basis{"5", "900", 7, 1, "CATALOG RUG"};
  record::Draft draft = orderDraft("ORDERS");
  record::Line stored{.Base = record::Record{.Entity = "OR_LINES", .ID = record::ID{integer(9)}},
                      .Values = record::ValueMap{}};
  // Two saved lines and one unsaved one: the saved two stay, marked for removal, the unsaved one
  // goes, and two copied lines follow, which makes the four counted below.
  draft.Lines = record::LineMap{{"order_services", std::vector{stored, stored, record::Line{}}}};
  const value::Value today = date("2026-12-28");

  auto got = InstallCustomerOrderHistory(&draft, table("ORDERS"), table("OR_LINES"), job, today);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_TRUE(got->Accept);
  EXPECT_EQ(got->Patch.at("SCHEDULER"), text("R1"));
  EXPECT_EQ(got->Patch.at("COMMENTS"), text("GATE CODE 12"));
  EXPECT_EQ(got->Patch.at("SOURCE"), text("RADIO")) << "the customer's, not the job's";
  EXPECT_EQ(got->Patch.at("AGENT"), text("MAX"));

  const std::vector<record::Line>& lines = *draft.Lines->at("order_services");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(lines[0].Remove && lines[1].Remove);
  EXPECT_FALSE(lines[2].Base.has_value() || lines[2].Remove);
  EXPECT_EQ(lines[2].Values->at("PRICE"), money(1000));
  EXPECT_EQ(lines[2].Values->at("I_DATE"), today);
  EXPECT_EQ(basisName(lines[2]), "CATALOG RUG");
  EXPECT_EQ(basisName(lines[3]), "RUG CLEAN") << "inferred from the line";

  auto state = orderCalculationState(&draft);
  ASSERT_TRUE(state) << state.error().message();
  // ResetDuration is the one policy field the copy changes; the rest must come back as given.
  orders::CalculationPolicy expected = job.Calculation.Policy;
  expected.ResetDuration = true;
  EXPECT_EQ(state->Policy, expected);
}

TEST(InstallCustomerOrderHistoryTest, BlankLineAndRefusals) {
  const value::Value today = date("2026-12-28");
  record::Draft empty = orderDraft("ORDERS");
  // A job without lines still yields one service line, blank but for the date.
  auto blank = InstallCustomerOrderHistory(&empty, table("ORDERS"), table("OR_LINES"), history(0),
                                           today);
  ASSERT_TRUE(blank) << blank.error().message();
  ASSERT_EQ(empty.Lines->at("order_services")->size(), 1u);
  EXPECT_EQ(empty.Lines->at("order_services")->front().Values->at("I_DATE"), today);

  // Each case starts from its own fresh one-line history, so a change made for one cannot reach
  // another.
  auto with = [](auto change) {
    CustomerOrderHistory job = history(1);
    change(job);
    return job;
  };
  struct Case {
    std::string name;
    CustomerOrderHistory job;
    // Empty when the copy is expected to succeed. The 99 and 100 line cases stand on either side
    // of the limit. The job of identity 0 also breaks the tie to the calculation's SourceID 40,
    // and its message shows that the identity is checked first.
    std::string error;
  } cases[] = {
      {"99 lines", history(99), ""},
      {"100 lines", history(100), "invalid Order history copy context"},
      {"another version", with([](auto& j) { j.Calculation.Policy.Version = 4; }),
       "history calculation is not bound to the source job"},
      {"a line of another job",
       with([](auto& j) { j.Lines[0].Record.Values->insert_or_assign("qs_order_id", integer(41)); }),
       "history line is not an active member of the source job"},
      {"a line without its price", with([](auto& j) { j.Lines[0].Record.Values->erase("PRICE"); }),
       "history service missing PRICE"},
      {"a job without its scheduler", with([](auto& j) { j.Order.Values->erase("SCHEDULER"); }),
       "history header field missing: SCHEDULER"},
      {"a job of identity 0", with([](auto& j) { j.Order.ID = record::ID{integer(0)}; }),
       "invalid source job identity"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    record::Draft draft = orderDraft("ORDERS");
    // The JSON text of the whole draft is compared, so a change in any part it covers is noticed.
    // The missing scheduler matters most here, as that case fails only after the service lines
    // have been built.
    const std::string before = draft.ToJSON().value();
    EXPECT_EQ(failure(InstallCustomerOrderHistory(&draft, table("ORDERS"), table("OR_LINES"),
                                                  c.job, today)),
              c.error);
    if (!c.error.empty()) {
      EXPECT_EQ(draft.ToJSON().value(), before) << "a refused copy leaves the draft";
    }
  }
}

TEST(InstallCustomerOrderHistoryTest, BuiltLinesTakeOnlyTheCopiedFields) {
  CustomerOrderHistory job = history(1);
  record::ValueMap& source = *job.Lines[0].Record.Values;
  // The source line is given link values that must not reach the copy; names the catalog lacks are
  // skipped here and in the check below.
  for (std::string_view link : {"CHAIN_LINK", "LINE_OF", "LINETYPE", "C_ID"}) {
    const schema::Field* field = table("OR_LINES").Field(link);
    if (field == nullptr) continue;
    // The planted value has to suit the field: a number for type N, otherwise a text cut to one
    // character where the field is only one wide.
    source[std::string(link)] =
        field->Type == "N" ? integer(77) : text(field->Width > 1 ? "77" : "7");
  }
  // With a quantity of zero there is no per-unit share to work out, so the inferred rate and
  // seconds are both expected as "0" although the line still has a price of 1000 and a time of
  // 0:30.
  source["QUANTITY"] = money(0);
  record::Draft draft = orderDraft("ORDERS");
  ASSERT_TRUE(InstallCustomerOrderHistory(&draft, table("ORDERS"), table("OR_LINES"), job,
                                          date("2026-12-28")));
  const record::Line& built = draft.Lines->at("order_services")->front();
  for (std::string_view link : {"CHAIN_LINK", "LINE_OF", "LINETYPE", "C_ID"}) {
    const schema::Field* field = table("OR_LINES").Field(link);
    if (field == nullptr) continue;
    // The links must equal the catalog's blank value, not merely differ from 77, since the new
    // line starts from defaults.
    EXPECT_EQ(built.Values->at(std::string(link)), sourceDefaultValue(*field).value()) << link;
  }
  auto memory = readServiceDetails(built.Working);
  ASSERT_TRUE(memory) << memory.error().message();
  EXPECT_EQ(memory->Basis, (orders::Basis{.Rate = "0", .Seconds = "0", .CatalogID = 0, .CatalogVersion = 0,
                                   .Name = "RUG CLEAN"}))
      << "a zero quantity prices nothing per unit";

  // The refusals come from successive stages of building a line: the first two from the membership
  // check, the third from fitting a 13-character AREA into a field of 10, the last from seeding
  // the kept basis.
  const struct {
    std::string name;
    std::function<void(CustomerOrderHistory&)> change;
    std::string error;
  } cases[] = {
      {"a deleted line", [](auto& j) { j.Lines[0].Record.DeletedAt = tessaly::Instant{}; },
       "history line is not an active member of the source job"},
      {"a line of version 0", [](auto& j) { j.Lines[0].Record.Version = 0; },
       "history line is not an active member of the source job"},
      {"an area too wide for the field",
       [](auto& j) { j.Lines[0].Record.Values->insert_or_assign("AREA", text("LIVING ROOM 2")); },
       "maximum 10 characters"},
      {"a kept basis that is no number",
       [](auto& j) { j.Lines[0].Basis = orders::Basis{.Rate = "ten", .Seconds = "0", .CatalogID = 0,
                                                     .CatalogVersion = 0, .Name = ""}; },
       "invalid stored service pricing basis"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CustomerOrderHistory changed = history(1);
    c.change(changed);
    record::Draft target = orderDraft("ORDERS");
    EXPECT_EQ(failure(InstallCustomerOrderHistory(&target, table("ORDERS"), table("OR_LINES"),
                                                  changed, date("2026-12-28"))),
              c.error);
  }
}

}  // namespace
}  // namespace quillstone::tessalyqs
