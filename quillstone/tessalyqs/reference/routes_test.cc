/*
 * Runs RoutesBehavior against the real ROUTES structure loaded by NewRoutes, following a record
 * from field entry through saving to the entity, its conversion and the form's geometry. The
 * fixture builds a new behaviour for each test, and leave() turns the possible outcomes of Valid
 * into one string that a table of cases can compare. A separate test without the fixture covers
 * sourceDefaultValue, the blank value for each legacy type.
 */
#include "quillstone/tessalyqs/reference/routes.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "quillstone/tessalyqs/reference/reference_files.h"
#include "quillstone/tessalyqs/reference/reference_test_util.h"
#include "tessaly/app/test_stubs.h"
#include "tessaly/engine/errors.h"

namespace quillstone::tessalyqs {
namespace {

namespace entry = tessaly::entry;
namespace value = tessaly::value;
using tessaly::Context;
using tessaly::record::Draft;

class RoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = NewRoutes();
    // A fatal failure here keeps the test body from running, so no test dereferences an empty
    // routes_.
    ASSERT_TRUE(made) << made.error().message();
    routes_ = *made;
  }

  // Leaves `field` holding `typed`: the message of a refusal, or the
  // canonical text patched.
  std::string leave(std::string field, value::Value typed) {
    Draft draft = testing::draftOf("ROUTES", {{field, typed}});
    // The null reader holds as long as Valid needs no store; a lookup added there would need a
    // reader here.
    auto result = routes_->Valid(Context::Background(), {}, nullptr, draft,
                                 {.Field = field, .Handler = "routes"});
    // The order matters: a failed result has no Accept to read, and a refusal has no patch to look
    // in. The prefixes keep a failed call and a refused value apart in the expected texts.
    if (!result) return "error: " + result.error().message();
    if (!result->Accept) return "refused: " + result->Message;
    return result->Patch.at(field).String();
  }

  std::shared_ptr<const RoutesBehavior> routes_;
};

// NewDecimal takes the digits and the scale, so 825 at 2 is 8.25. The negative case tells half
// away from zero (-8.3) from rounding half up (-8.2). The pair 99.95 and 99.94 sits on the width
// limit: the first rounds to 100.0, five characters for a width of 4, the second to 99.9. A null
// hour is accepted and stays null, shown as empty text.
TEST_F(RoutesTest, LeavingAFieldRoundsAndChecks) {
  struct Case {
    std::string field;
    value::Value typed;
    std::string want;
  } cases[] = {
      {"MON_START", *value::NewDecimal(825, 2), "8.3"},
      {"MON_START", *value::NewDecimal(824, 2), "8.2"},
      {"SUN_END", *value::NewDecimal(-825, 2), "-8.3"},
      {"TUE_END", *value::NewDecimal(9995, 2), "refused: value exceeds original field width 4"},
      {"TUE_END", *value::NewDecimal(9994, 2), "99.9"},
      {"WED_START", value::Null(value::Decimal), ""},
      {"SCHEDULER", *value::NewText("NINECHARS"), "refused: maximum 8 characters"},
      {"SCHEDULER", *value::NewText("VAN B"), "VAN B"},
      {"NOPE", *value::NewText("x"), "error: unknown Routes field NOPE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field + " " + c.typed.String());
    EXPECT_EQ(leave(c.field, c.typed), c.want);
  }
}

TEST_F(RoutesTest, SaveChecksRecordOrderAndWidths) {
  tessaly::app::NoUnit unit;
  // Gives "" for a draft that passes and "FIELD: message" when there is exactly one problem. With
  // more than one it falls back to the error's own message, so an unexpected second problem makes
  // the comparison fail instead of being hidden.
  auto problems = [&](Draft draft) -> std::string {
    auto result = routes_->BeforeWrite(Context::Background(), unit, draft);
    if (result) return "";
    const auto* invalid = result.error().As<tessaly::engine::Invalid>();
    if (invalid == nullptr || invalid->Problems.size() != 1) return result.error().message();
    return invalid->Problems[0].Field + ": " + invalid->Problems[0].Message;
  };
  // The stored record that the draft below starts from; its record order is 3, so 3 counts as
  // unchanged and another number as a move.
  const tessaly::record::Record stored{
      .Entity = "ROUTES",
      .ID = tessaly::record::ID{value::NewInteger(3)},
      .Version = 1,
      .Values = tessaly::record::ValueMap{{"qs_physical_tie", value::NewInteger(3)}}};
  Draft fresh = testing::draftOf("ROUTES");
  tessaly::app::NoReader reader;
  ASSERT_TRUE(routes_->Defaults(Context::Background(), {}, reader, fresh));
  EXPECT_EQ(problems(fresh), "") << "a new record without a record order passes";
  EXPECT_EQ(fresh.Values->at("SCHEDULER").String(), "");
  // An hour starts as 0.0, a number with one decimal, and not as null.
  EXPECT_TRUE(fresh.Values->at("MON_START").Equal(*value::NewDecimal(0, 1)));

  // The draft carries order 4 against the stored 3, which is refused even though SCHEDULER is
  // valid.
  Draft moved = testing::draftOf(
      "ROUTES", {{"qs_physical_tie", value::NewInteger(4)}, {"SCHEDULER", *value::NewText("VAN")}},
      stored);
  EXPECT_EQ(problems(moved), "qs_physical_tie: Record order is maintained by the application.");
  // Putting the stored number back passes: carrying the record order is allowed, changing it is
  // not.
  moved.Values->at("qs_physical_tie") = value::NewInteger(3);
  EXPECT_EQ(problems(moved), "");
  // Nine characters against a width of eight; the order is right by now, so this is the only
  // problem.
  moved.Values->at("SCHEDULER") = *value::NewText("NINECHARS");
  EXPECT_EQ(problems(moved), "SCHEDULER: maximum 8 characters");
  // The name must be valid again before the hour is tested, or there would be two problems and the
  // helper would not name the field.
  moved.Values->at("SCHEDULER") = *value::NewText("VAN");
  // MON_END is not in this draft yet, so it is added with emplace; at() would throw. The value is
  // 100.0, again five characters for a width of 4.
  moved.Values->emplace("MON_END", *value::NewDecimal(1000, 1));
  EXPECT_EQ(problems(moved), "MON_END: value exceeds original field width 4");
  // This draft has no stored record to compare with, and still may not bring a record order of its
  // own.
  Draft pushed = testing::draftOf("ROUTES", {{"qs_physical_tie", value::NewInteger(1)}});
  EXPECT_EQ(problems(pushed), "qs_physical_tie: Record order is maintained by the application.");
}

TEST_F(RoutesTest, EntityAndForm) {
  const tessaly::dict::Entity entity = routes_->Entity();
  EXPECT_EQ(entity.label, "Crews & routes");
  EXPECT_EQ(entity.exposure, "crud");
  EXPECT_EQ(entity.list, (std::vector<std::string>{"SCHEDULER", "MON_START", "MON_END"}));
  std::vector<std::string> labels;
  for (const auto& field : entity.fields) {
    if (field.name == "id") {
      EXPECT_FALSE(field.entry);
      continue;
    }
    ASSERT_TRUE(field.entry) << field.name;
    EXPECT_EQ(field.entry->valid, "routes");
    EXPECT_EQ(field.entry->when, "");
    // Labels are gathered in field order without the id, so the positions checked below are those
    // of the legacy structure.
    labels.push_back(field.label);
    if (field.name != "SCHEDULER") {
      EXPECT_EQ(field.picture, "@Z 99.99");
      EXPECT_EQ(field.input_scale, 2);
    }
  }
  // One SCHEDULER and seven days with two hours each make 15. It is an ASSERT because the lines
  // below index up to 14.
  ASSERT_EQ(labels.size(), 15u);
  EXPECT_EQ(labels[0], "Crew / route");
  EXPECT_EQ(labels[1], "Monday start");
  EXPECT_EQ(labels[14], "Sunday end");
  ASSERT_EQ(entity.forms.size(), 1u);
  const auto& regions = entity.forms[0].screens.at(0).regions;
  ASSERT_EQ(regions.size(), 2u);
  EXPECT_EQ(regions[1].rows.size(), 7u);
  EXPECT_EQ(regions[1].rows.back(), (std::vector<std::string>{"SUN_START", "SUN_END"}));

  auto conversion = routes_->Conversion(3);
  ASSERT_TRUE(conversion) << conversion.error().message();
  EXPECT_EQ(conversion->Entity.table, "qs_ty_routes");
  const auto& key = conversion->Entity.search_keys.at(0);
  EXPECT_EQ(key.parts.at(0).normalize, "quillstone.search-upper.v1");
  // Entity() names only the id as tie breaker; the conversion puts qs_physical_tie before it, so
  // records with equal keys follow the record order first.
  EXPECT_EQ(key.tie_breaker, (std::vector<std::string>{"qs_physical_tie", "id"}));
  EXPECT_TRUE(key.indexed);
}

// Numbers split on their decimals: with Decimals 2 the blank is 0.00, with none it is the integer
// 0. A date has a null as its blank, while text and logical fields get an empty text and false.
TEST(SourceDefaultValueTest, BlankValueByLegacyType) {
  struct Case {
    schema::Field field;
    value::Value want;
  } cases[] = {
      {{.Name = "NAME", .Type = "C", .Width = 20}, *value::NewText("")},
      {{.Name = "RATE", .Type = "N", .Width = 5, .Decimals = 2}, *value::NewDecimal(0, 2)},
      {{.Name = "HOUR", .Type = "N", .Width = 4, .Decimals = 1}, *value::NewDecimal(0, 1)},
      {{.Name = "COPIES", .Type = "N", .Width = 7}, value::NewInteger(0)},
      {{.Name = "DAY", .Type = "D", .Width = 8}, value::Null(value::Date)},
      {{.Name = "HEX", .Type = "L", .Width = 1}, value::NewBool(false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field.Name);
    auto got = sourceDefaultValue(c.field);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_TRUE(got->Equal(c.want)) << got->String();
  }
  // A type without a blank value is an error that names the field.
  auto memo = sourceDefaultValue({.Name = "MEMO", .Type = "M", .Width = 10});
  ASSERT_FALSE(memo);
  EXPECT_EQ(memo.error().message(), "unsupported Sources field MEMO");
}

// The day fields form a grid: the first number grows by 36 from day to day (46, 82 and so on to
// 262), and the second is 127 for a start and 140 for an end. A label carries the name of the
// field it belongs to, so the day captions point at the START fields.
TEST_F(RoutesTest, Geometry) {
  const std::vector<testing::ExpectedControl> expected = {
      {"rc-GROUPBOX-15", "frame", {5, 12, 312, 211}, "", ""},
      {"rc-GROUPBOX-19", "frame", {45, 135, 253, 18}, "", ""},
      {"rc-GROUPBOX-20", "frame", {45, 122, 253, 18}, "", ""},
      {"rc-GROUPBOX-28", "frame", {13, 40, 101, 30}, "", "Calendar"},
      {"rc-GROUPBOX-29", "frame", {13, 95, 295, 79}, "", "Availability"},
      {"rc-LTEXT-16", "label", {22, 54, 27, 8}, "SCHEDULER", "Route:"},
      {"rc-LTEXT-17", "label", {23, 129, 22, 8}, "MON_START", "Start:"},
      {"rc-LTEXT-18", "label", {24, 142, 16, 8}, "MON_END", "End:"},
      {"rc-LTEXT-21", "label", {46, 114, 35, 8}, "MON_START", "Mon."},
      {"rc-LTEXT-22", "label", {82, 114, 35, 8}, "TUE_START", "Tue."},
      {"rc-LTEXT-23", "label", {118, 114, 35, 8}, "WED_START", "Wed."},
      {"rc-LTEXT-24", "label", {154, 114, 35, 8}, "THU_START", "Thu."},
      {"rc-LTEXT-25", "label", {190, 114, 35, 8}, "FRI_START", "Fri."},
      {"rc-LTEXT-26", "label", {226, 114, 35, 8}, "SAT_START", "Sat."},
      {"rc-LTEXT-27", "label", {262, 114, 35, 8}, "SUN_START", "Sun."},
      {"rc-EDITTEXT-0", "field", {50, 53, 55, 10}, "SCHEDULER", ""},
      {"rc-EDITTEXT-1", "field", {46, 127, 35, 10}, "MON_START", ""},
      {"rc-EDITTEXT-2", "field", {46, 140, 35, 10}, "MON_END", ""},
      {"rc-EDITTEXT-3", "field", {82, 127, 35, 10}, "TUE_START", ""},
      {"rc-EDITTEXT-4", "field", {82, 140, 35, 10}, "TUE_END", ""},
      {"rc-EDITTEXT-5", "field", {118, 127, 35, 10}, "WED_START", ""},
      {"rc-EDITTEXT-6", "field", {118, 140, 35, 10}, "WED_END", ""},
      {"rc-EDITTEXT-7", "field", {154, 127, 35, 10}, "THU_START", ""},
      {"rc-EDITTEXT-8", "field", {154, 140, 35, 10}, "THU_END", ""},
      {"rc-EDITTEXT-9", "field", {190, 127, 35, 10}, "FRI_START", ""},
      {"rc-EDITTEXT-10", "field", {190, 140, 35, 10}, "FRI_END", ""},
      {"rc-EDITTEXT-11", "field", {226, 127, 35, 10}, "SAT_START", ""},
      {"rc-EDITTEXT-12", "field", {226, 140, 35, 10}, "SAT_END", ""},
      {"rc-EDITTEXT-13", "field", {262, 127, 35, 10}, "SUN_START", ""},
      {"rc-EDITTEXT-14", "field", {262, 140, 35, 10}, "SUN_END", ""},
  };
  auto layout = routes_->Layout(Context::Background(), {}, "ROUTES", "routes");
  ASSERT_TRUE(layout) << layout.error().message();
  // The JSON is parsed back into a form, so the check covers the mapping to JSON as well as the
  // stored geometry.
  auto form = tessaly::layout::Parse(*layout);
  // Both levels are tested because the parse can fail and can also succeed without a form; **form
  // needs both.
  ASSERT_TRUE(form && *form);
  testing::expectGeometry(**form, expected);
  // Each pair is wrong in one half only, which shows that Layout requires entity and form to match
  // together.
  for (auto [entity, name] : {std::pair{"ROUTES", "other"}, std::pair{"PERSON", "routes"}}) {
    auto none = routes_->Layout(Context::Background(), {}, entity, name);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->is_null());
  }
}

}  // namespace
}  // namespace quillstone::tessalyqs
