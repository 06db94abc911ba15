/*
 * Exercises number allocation against a workspace store: creating a counter, stepping, wrapping
 * and exhausting its range, duplicate counter rows, and repeated calls in one transaction. Most
 * checks run inside a write that is then rolled back, so the allocation and the look at the
 * counter row have to happen in the same lambda. Expected failures are checked inside it too, and
 * the lambda itself returns success.
 */
#include "quillstone/tessalyqs/reference/file_numbers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "quillstone/tessalyqs/reference/personnel.h"
#include "quillstone/tessalyqs/reference/reference_test_util.h"
#include "tessaly/store/store.h"

namespace quillstone::tessalyqs {
namespace {

namespace store = tessaly::store;
namespace value = tessaly::value;
using tessaly::Context;
using testing::textValue;

value::Value integer(std::int64_t n) { return value::NewInteger(n); }

class FileNumbersTest : public testing::ReferenceWorkspace {
 protected:
  // The personnel occupancy statement comes from the personnel module's own list, while the
  // catalog one is declared here by hand, with its single integer result. Both have to be known
  // before the workspace opens.
  void SetUp() override {
    auto person = NewPersonnel();
    ASSERT_TRUE(person) << person.error().message();
    std::vector<store::Statement> statements = (*person)->Statements();
    statements.push_back({.Name = "qs.catalog.number_occupied", .Results = {{.Type = value::Integer}}});
    open({.Statements = std::move(statements)});
  }

  // The counter rows of `name`, live ones only.
  std::vector<tessaly::record::Record> counters(std::string_view name) {
    std::vector<tessaly::record::Record> out;
    for (tessaly::record::Record& row : records("COUNTERS")) {
      // Soft-deleted rows are still among the records, so they are filtered out here.
      if (!row.DeletedAt && valueOf(row, "NAME").String() == name) out.push_back(std::move(row));
    }
    return out;
  }
};

// With no counter row present, the first allocation creates one and advances it in the same call,
// hence VALUE 1 and not 0. The maximum of 99999 has five digits although the identifier is six
// characters wide.
TEST_F(FileNumbersTest, FirstPersonMakesTheCounter) {
  std::string number;
  ASSERT_TRUE(inWrite([&](store::Writer& w) -> tessaly::Status {
    TY_ASSIGN_OR_RETURN(number, PersonnelNumber(Context::Background(), w));
    return {};
  }));
  EXPECT_EQ(number, "000001");
  const auto rows = counters("EMPLOYEE NO");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(valueOf(rows[0], "VALUE").Equal(integer(1)));
  EXPECT_TRUE(valueOf(rows[0], "MIN_VALUE").Equal(integer(1)));
  EXPECT_TRUE(valueOf(rows[0], "MAX_VALUE").Equal(integer(99999)));
  EXPECT_TRUE(valueOf(rows[0], "HEX").Equal(value::NewBool(false)));
}

// One counter row as a test writes it; a null maximum leaves the field
// empty.
struct CounterRow {
  // The defaults describe an unused decimal counter, so a case spells out only the fields it is
  // about.
  std::int64_t Value = 0;
  std::int64_t Min = 1;
  std::optional<std::int64_t> Max = 99999;
  bool Hex = false;
};

// Each case sets up one counter row and some occupied numbers, then allocates once. A case expects
// either a number or an error, and `value` is what VALUE must hold afterwards; on failure that is
// the starting value.
TEST_F(FileNumbersTest, NextNumberOfACounterRow) {
  struct Case {
    std::string name;
    bool catalog = false;
    CounterRow row;
    std::vector<std::string> live{};
    std::vector<std::string> deleted{};
    std::string number{};
    std::string error{};
    std::int64_t value = 0;  // VALUE afterwards
  } cases[] = {
      {.name = "taken live or deleted are skipped",
       .row = {.Value = 41},
       .live = {"000042"},
       .deleted = {"000043"},
       .number = "000044",
       .value = 44},
      {.name = "wraps at the maximum", .row = {.Value = 99999}, .number = "000001", .value = 1},
      {.name = "below the minimum starts at it",
       .row = {.Value = 3, .Min = 10, .Max = 20},
       .number = "000010",
       .value = 10},
      {.name = "above the maximum starts at the minimum",
       .row = {.Value = 30, .Min = 10, .Max = 20},
       .number = "000010",
       .value = 10},
      {.name = "exhausted range writes nothing",
       .row = {.Value = 1, .Min = 1, .Max = 2},
       .live = {"000001"},
       .deleted = {"000002"},
       .error = "number range is exhausted",
       .value = 1},
      {.name = "empty maximum", .row = {.Value = 5, .Max = std::nullopt},
       .error = "invalid number range", .value = 5},
      {.name = "hexadecimal", .row = {.Value = 9, .Hex = true}, .number = "00000A", .value = 10},
      {.name = "too wide for the field",
       .catalog = true,
       .row = {.Value = 99999, .Min = 1, .Max = 9999999},
       .error = "number exceeds identifier width",
       .value = 99999},
  };
  // Some cases traced: 30 lies above the range 10 to 20, so the search restarts at 10. In
  // hexadecimal the step from 9 gives 10, written "00000A". From 99999 the next catalog number is
  // 100000, six digits for a five-character ITEM_ID, so the allocation fails although the maximum
  // would allow it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string table = c.catalog ? "CATALOG" : "PERSON";
    const std::string field = c.catalog ? "ITEM_ID" : "ACCT_ID";
    const std::string counter = c.catalog ? "ITEM NO" : "EMPLOYEE NO";
    std::string number;
    // Rolling back after each case matters: the cases reuse the same counter names, and a second
    // live row of one name is a schema fault.
    tessaly::Status run = inWrite(
        [&](store::Writer& w) -> tessaly::Status {
          const Context ctx = Context::Background();
          TY_TRY(w.Insert(ctx, "COUNTERS",
                          {{"NAME", textValue(counter)},
                           {"VALUE", integer(c.row.Value)},
                           {"MIN_VALUE", integer(c.row.Min)},
                           {"MAX_VALUE", c.row.Max ? integer(*c.row.Max) : value::Null(value::Integer)},
                           {"HEX", value::NewBool(c.row.Hex)}}));
          for (const std::string& id : c.live) TY_TRY(w.Insert(ctx, table, {{field, textValue(id)}}));
          for (const std::string& id : c.deleted) {
            TY_ASSIGN_OR_RETURN(auto made, w.Insert(ctx, table, {{field, textValue(id)}}));
            // The 1 is the version of a record just inserted.
            TY_TRY(w.SoftDelete(ctx, table, made, 1));
          }
          // The error is compared rather than returned, so that the counter row can still be read
          // in this transaction after a failed allocation.
          tessaly::Result<std::string> got =
              c.catalog ? CatalogNumber(ctx, w) : PersonnelNumber(ctx, w);
          EXPECT_EQ(got ? "" : got.error().message(), c.error);
          if (got) number = *got;
          TY_ASSIGN_OR_RETURN(auto rows, w.Query(ctx, kCounterFindStatement, {textValue(counter)}));
          EXPECT_TRUE(rows->Next());
          // The find statement answers one value, the row's identity, which serves directly as the
          // ID for Get.
          const auto id = rows->Values();
          TY_TRY(rows->Close());
          TY_ASSIGN_OR_RETURN(auto row, w.Get(ctx, "COUNTERS", id));
          EXPECT_TRUE(valueOf(row, "VALUE").Equal(integer(c.value))) << valueOf(row, "VALUE").String();
          return {};
        },
        false);
    EXPECT_TRUE(run) << run.error().message();
    EXPECT_EQ(number, c.number);
  }
}

// findCounter looks at the first row only and has no check of its own for a second. The fault
// carries the store's ErrSchema kind and must reach the caller unchanged, not end in a number from
// either row.
TEST_F(FileNumbersTest, TwoLiveRowsOfOneNameAreASchemaFault) {
  tessaly::Status run = inWrite(
      [&](store::Writer& w) -> tessaly::Status {
        const Context ctx = Context::Background();
        for (int i = 0; i < 2; ++i) {
          TY_TRY(w.Insert(ctx, "COUNTERS", {{"NAME", textValue("SOURCE NO")},
                                            {"VALUE", integer(0)},
                                            {"MIN_VALUE", integer(1)},
                                            {"MAX_VALUE", integer(99999)}}));
        }
        tessaly::Result<std::string> got = SourceNumber(ctx, w);
        EXPECT_FALSE(got);
        if (!got) {
          EXPECT_TRUE(got.error().Is(store::ErrSchema)) << got.error().message();
          EXPECT_NE(got.error().message().find("duplicate active QS counter"), std::string::npos);
        }
        return {};
      },
      false);
  EXPECT_TRUE(run) << run.error().message();
}

// No CATALOG record is written between the two calls, so the occupancy query has nothing new to
// report. The second number differs only because the counter row made and advanced by the first
// call is visible within the transaction.
TEST_F(FileNumbersTest, CatalogNumbersShareTheTransaction) {
  std::vector<std::string> numbers;
  auto twice = [&](store::Writer& w) -> tessaly::Status {
    for (int i = 0; i < 2; ++i) {
      TY_ASSIGN_OR_RETURN(std::string number, CatalogNumber(Context::Background(), w));
      numbers.push_back(number);
    }
    return {};
  };
  // The argument false rolls back, which removes the new counter row along with its advances.
  ASSERT_TRUE(inWrite(twice, false));
  EXPECT_EQ(numbers, (std::vector<std::string>{"00001", "00002"}));
  EXPECT_TRUE(counters("ITEM NO").empty()) << "a rolled-back transaction leaves no counter row";
}

}  // namespace
}  // namespace quillstone::tessalyqs
