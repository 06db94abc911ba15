/*
 * Pins down how a service detail edit is checked, recalculated and remembered. Each test builds a
 * line draft with a seeded pricing memory, puts a typed value straight into its Values as the form
 * would, and calls ValidateServiceDetail with the value the field held on entry. The expectations
 * then cover the patch as text, the refusal message, or the memory left in Working. The last test
 * covers the seeding itself.
 */
#include "quillstone/tessalyqs/orderform/service_values.h"

#include <gtest/gtest.h>

#include <map>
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

// A line of `name` with every field blank but `values`, its memory seeded
// from its own figures.
record::Draft line(const record::ValueMap& values, std::string_view name = "OR_LINES") {
  // The basis is inferred from the draft's texts after blankLineDraft has filled it, so fields a
  // test leaves out take part with their blank values.
  record::Draft out = blankLineDraft(name, values, std::nullopt);
  EXPECT_TRUE(SeedServiceDetails(
      out, orders::Infer("RUG", canonicalText(out.Values, "QUANTITY"),
                         canonicalText(out.Values, "PRICE"), canonicalText(out.Values, "I_TIME"))
               .value()));
  return out;
}

// Comparing texts checks the scale as well as the amount, and "<null>" keeps a null apart from an
// empty string.
std::map<std::string, std::string> texts(const record::ValueMap& patch) {
  std::map<std::string, std::string> out;
  for (const auto& [name, v] : patch) out[name] = catalogString(v).value_or("<null>");
  return out;
}

// The value is units divided by ten to the power of scale, so decimal(125, 1) is 12.5.
value::Value decimal(std::int64_t units, int scale) {
  return value::NewDecimal(units, scale).value();
}

// Every case starts from the same line, so a patch can be read against known figures: quantity
// 1.00, price 25.00 and 00:30:00, which make a rate of 25 and half an hour for each unit.
TEST(ServiceDetailValues, ChecksAndRecalculatesTheEditedField) {
  struct Case {
    std::string name;
    std::string field;
    value::Value typed;
    value::Value entered;
    // Also decides the outcome: an empty message means the case must be accepted.
    std::string message{};                       // a refusal
    std::map<std::string, std::string> patch{};  // an acceptance
    entry::Direction direction = entry::Direction::Forward;
  };
  // Doubling the quantity to 2.00 gives 2 x 25 = 50.00 and 2 x 30 minutes = 01:00:00. The amount
  // past the range is 99999.99 x 25 = 2499999.75. A patch must match in full, so a field that is
  // recalculated but not listed fails the case.
  const std::vector<Case> cases = {
      {"a short time", "I_TIME", text("1:30"), text(""), "", {{"I_TIME", "01:30:00"}}},
      {"a blank time", "I_TIME", text(""), text("01:00:00"), "", {{"I_TIME", "00:00:00"}}},
      {"a time past the range", "I_TIME", text("100:00"), text(""),
       "service duration must fit 00:00:00 through 99:59:59"},
      {"four groups", "I_TIME", text("1:2:3:4"), text(""), "use HH:MM or HH:MM:SS"},
      {"a long group", "I_TIME", text("1:2345"), text(""), "use HH:MM or HH:MM:SS"},
      {"a blank quantity",
       "QUANTITY",
       value::Null(value::Decimal),
       money(100),
       "",
       {{"QUANTITY", "0.00"}, {"PRICE", "0.00"}, {"I_TIME", "00:00:00"}}},
      {"tax 4", "I_TAX", text("4"), text("0"), "Choose no tax, tax 1, tax 2, or both."},
      {"no tax code", "I_TAX", text(""), text("1"), "", {{"I_TAX", ""}}},
      {"tax left backwards",
       "I_TAX",
       text("9"),
       text("2"),
       "",
       {{"I_TAX", "2"}},
       entry::Direction::Reverse},
      {"a changed area", "AREA", text("liv rm"), text("LR"), "", {{"AREA", "LIV RM"}}},
      {"an unchanged area", "AREA", text("liv rm"), text("liv rm"), "", {{"AREA", "liv rm"}}},
      {"a doubled quantity",
       "QUANTITY",
       money(200),
       money(100),
       "",
       {{"QUANTITY", "2.00"}, {"PRICE", "50.00"}, {"I_TIME", "01:00:00"}}},
      {"an amount past the range", "QUANTITY", money(9999999), money(100),
       "Calculated line amount 2499999.75 is outside the supported range -99999.99 to 999999.99. "
       "Reduce the quantity or price before continuing."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    record::Draft edited = line({{"QUANTITY", money(100)},
                                 {"PRICE", money(2500)},
                                 {"I_TIME", text("00:30:00")},
                                 {"UN_PRICE", money(2500)}});
    // Copied before the call, because an accepted check rewrites Working in place.
    const record::ValueMap working = *edited.Working;
    (*edited.Values)[c.field] = c.typed;
    auto checked = ValidateServiceDetail(
        edited, table("OR_LINES"),
        {.Field = c.field, .EntryValue = c.entered, .Direction = c.direction});
    // A refusal is still a successful Result, so this stops only on broken state.
    ASSERT_TRUE(checked) << checked.error().message();
    EXPECT_EQ(checked->Message, c.message);
    EXPECT_EQ(checked->Accept, c.message.empty());
    EXPECT_EQ(texts(checked->Patch), c.patch);
    if (!checked->Accept) {
      EXPECT_EQ(*edited.Working, working) << "a refusal keeps the memory";
    }
  }
}

// Follows one draft through two edits, so the second check depends on the memory the first one
// stored.
TEST(ServiceDetailValues, KeepsTheLastTextsOfWhatWasRecalculated) {
  // I_TIME is left out here, so the time for each unit is zero and the recalculated time stays at
  // 00:00:00.
  record::Draft edited = line({{"QUANTITY", money(100)},
                               {"PRICE", money(2500)},
                               {"ROOM_LEN", decimal(125, 1)},
                               {"I_TAX", text("1")}});
  (*edited.Values)["QUANTITY"] = money(200);
  auto checked = ValidateServiceDetail(edited, table("OR_LINES"),
                                       {.Field = "QUANTITY", .EntryValue = money(100)});
  ASSERT_TRUE(checked && checked->Accept);
  auto memory = readServiceDetails(edited.Working);
  ASSERT_TRUE(memory) << memory.error().message();
  // The memory holds the figures after the edit, PRICE at 2 x 25 = 50.00 included, next to fields
  // the edit did not touch, such as ROOM_LEN.
  EXPECT_EQ(memory->Last, (std::map<std::string, std::string>{{"I_TAX", "1"},
                                                              {"I_TIME", "00:00:00"},
                                                              {"PRICE", "50.00"},
                                                              {"QUANTITY", "2.00"},
                                                              {"ROOM_LEN", "12.5"},
                                                              {"ROOM_WID", "0.0"}}));
  EXPECT_EQ(memory->Basis.Rate, "25");

  // A typed price derives the rate back.
  (*edited.Values)["PRICE"] = money(3000);
  // QUANTITY is still 2.00 in Values, so a typed 30.00 gives a rate of 30 / 2 = 15, and the patch
  // names nothing but PRICE.
  checked = ValidateServiceDetail(edited, table("OR_LINES"),
                                  {.Field = "PRICE", .EntryValue = money(5000)});
  ASSERT_TRUE(checked && checked->Accept);
  EXPECT_EQ(texts(checked->Patch), (std::map<std::string, std::string>{{"PRICE", "30.00"}}));
  EXPECT_EQ(readServiceDetails(edited.Working)->Basis.Rate, "15");
}

// Sets the one field that needs no pricing memory beside the errors that stand for broken state.
TEST(ServiceDetailValues, FrequencyAndBrokenState) {
  record::Draft contract = line({{"FREQUENCY", value::Null(value::Decimal)}}, "CO_LINES");
  auto frequency = ValidateServiceDetail(contract, table("CO_LINES"), {.Field = "FREQUENCY"});
  ASSERT_TRUE(frequency) << frequency.error().message();
  EXPECT_TRUE(frequency->Accept);
  EXPECT_EQ(texts(frequency->Patch), (std::map<std::string, std::string>{{"FREQUENCY", "0.0"}}));

  record::Draft bare = line({});
  bare.Working.reset();
  frequency = ValidateServiceDetail(contract, table("CO_LINES"), {.Field = "FREQUENCY"});
  EXPECT_TRUE(frequency) << "frequency never reads the memory";
  // The order of the checks shows here: NO_SUCH and GROUP fail on their names although the line
  // has no memory, and only QUANTITY gets as far as reading it.
  const struct {
    std::string field;
    std::string error;
  } cases[] = {
      {"QUANTITY", "service basis is not prepared: value: wrong kind for operation"},
      {"NO_SUCH", "unknown service detail NO_SUCH"},
      {"GROUP", "not a service detail GET: GROUP"},
  };
  for (const auto& c : cases) {
    auto checked = ValidateServiceDetail(bare, table("OR_LINES"), {.Field = c.field});
    ASSERT_FALSE(checked) << c.field;
    // Only the start is compared, which leaves room for further detail after the wrapped error.
    EXPECT_TRUE(checked.error().message().starts_with(c.error)) << checked.error().message();
  }
}

// A second seed succeeds without replacing anything, so seeding again cannot wipe out a rate
// derived from earlier edits. A rate that is not a number fails even though a memory is already
// there.
TEST(ServiceDetailValues, SeedingTwiceKeepsTheFirstMemory) {
  record::Draft seeded = line({{"QUANTITY", money(100)}, {"PRICE", money(2500)}});
  const record::ValueMap first = *seeded.Working;
  ASSERT_TRUE(SeedServiceDetails(seeded, {.Rate = "7", .Seconds = "0", .Name = "OTHER"}));
  EXPECT_EQ(*seeded.Working, first);
  EXPECT_FALSE(SeedServiceDetails(seeded, {.Rate = "x", .Seconds = "0", .Name = ""}));
}

}  // namespace
}  // namespace quillstone::tessalyqs
