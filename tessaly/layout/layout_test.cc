/*
 * Runs generic JSON through Parse and Map and checks the resulting records, trees and exact error
 * texts. Most inputs are JSON literals that the tree helper turns into generic values; values that
 * JSON text cannot hold, or that depend on a computed size or depth, are built in code. Successful
 * cases compare whole trees or single members, and refusals compare the full message, so the
 * prefixes and the path to the faulty value are part of what is fixed here. The tests share no
 * state and can run in any order.
 */
#include "tessaly/layout/layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "tessaly/base/json.h"
#include "tessaly/layout/testing.h"

namespace tessaly::layout {
namespace {

// A bad literal fails the test without stopping it and yields null. Parse accepts null as no
// layout, so a mistyped literal in a refusal case also trips that case's ASSERT_FALSE.
nlohmann::json tree(std::string_view text) {
  Result<nlohmann::json> parsed = json::Parse(text);
  EXPECT_TRUE(parsed) << parsed.error().message();
  return parsed ? *parsed : nlohmann::json();
}

TEST(Parse, AbsentObjectGivesNoLayout) {
  // A default-constructed value is null. The outer Result succeeds while the optional inside it is
  // empty, so the two are checked separately.
  Result<std::optional<Form>> form = Parse(nlohmann::json());
  ASSERT_TRUE(form) << form.error().message();
  EXPECT_FALSE(form->has_value());
}

// Every key of every record, read and mapped back unchanged.
TEST(Parse, EveryKeyRoundTripsThroughMap) {
  // Each value that the encoder may omit is non-empty here, since a false, 0 or "" would vanish in
  // Map and break the comparison. The empty lists of the page and the card are null because that
  // is how Map writes them. Parse does not tie members to a kind, so one scrollbar can carry them
  // all.
  const nlohmann::json every = tree(R"({
    "hidden_fields": ["NOTE"],
    "format": 1,
    "screens": [{
      "mobile": [{"default_open": true, "show_empty": true, "tab_group": "g",
                  "compact": ["ITEM"], "insert": "line.add", "columns": ["ITEM", "QTY"],
                  "title": "Lines", "fields": ["ORDNO"], "summary": ["ORDNO"],
                  "window": "LINES", "item": "Line", "shortcut": "F4"}],
      "float": true, "fill_width": true, "width": 600.5, "height": 400, "font_size": 10,
      "controls": [
        {"desktop_only": true, "window": "LINES", "id": "a", "kind": "scrollbar",
         "bounds": [1, 2.25, 3, 4], "field": "F", "action": "act", "target": "T",
         "relation": "R", "text": "<caption & more>", "title": "Title", "for": "F",
         "align": "center", "header": 30,
         "controls": [{"id": "b", "kind": "label", "bounds": [0, 0, 1, 1]}],
         "pages": [{"id": "p", "title": "Page", "controls": null}]}
      ]
    }],
    "cards": {"ORDER_LINES": {"width": 1, "height": 2, "font_size": 3, "controls": null}}
  })");
  Result<std::optional<Form>> form = Parse(every);
  ASSERT_TRUE(form) << form.error().message();
  ASSERT_TRUE(form->has_value());
  // A mix-up made alike in both directions would survive the round trip, so a few members are
  // checked directly: two whose keys differ from their C++ names, and one coordinate of the
  // rectangle.
  EXPECT_TRUE((*form)->screens[0].floating);
  EXPECT_EQ((*form)->screens[0].controls[0].for_field, "F");
  EXPECT_EQ((*form)->screens[0].controls[0].bounds.y, 2.25);

  Result<nlohmann::json> mapped = Map(**form);
  ASSERT_TRUE(mapped) << mapped.error().message();
  // Objects compare by key and numbers by value, so this does not check the order in which keys
  // are written.
  EXPECT_EQ(*mapped, every);
}

TEST(Map, LeavesOutEmptyMembersAndWritesTheOthers) {
  Form form{.screens = {Canvas{.controls = {Control{}}}}};
  Result<nlohmann::json> mapped = Map(form);
  ASSERT_TRUE(mapped) << mapped.error().message();
  EXPECT_EQ(*mapped, tree(R"({"format": 0, "screens": [{"width": 0, "height": 0,
    "font_size": 0, "controls": [{"id": "", "kind": "", "bounds": [0, 0, 0, 0]}]}]})"));

  // A control leaves out its empty controls, but a page writes them as null.
  form.screens[0].controls[0].pages = {Tab{}};
  mapped = Map(form);
  ASSERT_TRUE(mapped) << mapped.error().message();
  EXPECT_EQ((*mapped)["screens"][0]["controls"][0]["pages"],
            tree(R"([{"id": "", "title": "", "controls": null}])"));
}

TEST(Map, RefusesNumbersJSONCannotHold) {
  Form form = testing::OrderLayout();
  // The encoder writes null in place of the number and carries on; Map fails on the status it kept
  // and never parses that text.
  form.screens[1].width = std::numeric_limits<double>::quiet_NaN();
  Result<nlohmann::json> mapped = Map(form);
  ASSERT_FALSE(mapped);
  EXPECT_EQ(mapped.error().message(), "json: unsupported value: NaN");
}

// The budget applies to the encoding, in which < and & take six bytes.
TEST(Parse, SizeBudgetCountsEncodedBytes) {
  const std::string frame = R"({"format":1,"hidden_fields":[""]})";
  // The frame is the encoding with empty padding, 33 bytes, which leaves 2097119 for the padding.
  const std::size_t fill = MaxBytes - frame.size();
  struct Case {
    std::string padding;
    bool accepted;
  };
  // Exactly MaxBytes passes and one byte more fails. With the escape, fill - 6 plus 6 bytes just
  // fits, while fill - 5 plus 6 is one over, although that padding is only fill - 4 bytes
  // unencoded.
  const Case cases[] = {
      {std::string(fill, 'x'), true},           {std::string(fill + 1, 'x'), false},
      {std::string(fill - 6, 'x') + "<", true}, {std::string(fill - 5, 'x') + "&", false},
      {std::string(4 * fill, 'x'), false},
  };
  for (const Case& c : cases) {
    nlohmann::json raw = {{"format", 1}, {"hidden_fields", {c.padding}}};
    Result<std::optional<Form>> form = Parse(raw);
    if (c.accepted) {
      ASSERT_TRUE(form) << c.padding.size() << ": " << form.error().message();
      // The escape is undone on reading, so the length is that of the raw padding.
      EXPECT_EQ((*form)->hidden_fields[0].size(), c.padding.size());
    } else {
      ASSERT_FALSE(form) << c.padding.size();
      EXPECT_EQ(form.error().message(), "layout: exceeds size budget");
    }
  }
}

TEST(Parse, RefusesUnknownKeysAndWrongTypesAtAnyDepth) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Missing keys are accepted, so each of these partial layouts has a single fault. The root
  // itself is reported as "." but its members carry no prefix, as in "format".
  const Case cases[] = {
      {R"({"format": 1, "colour": "red"})", R"(layout: json: .: unknown key "colour")"},
      {R"({"screens": [{"width": 1, "depth": 1}]})",
       R"(layout: json: screens[0]: unknown key "depth")"},
      {R"({"screens": [{"controls": [{"id": "a", "size": 1}]}]})",
       R"(layout: json: screens[0].controls[0]: unknown key "size")"},
      {R"({"screens": [{"controls": [{"controls": [{"id": "b", "colspan": 2}]}]}]})",
       R"(layout: json: screens[0].controls[0].controls[0]: unknown key "colspan")"},
      {R"({"screens": [{"controls": [{"pages": [{"id": "p", "icon": "x"}]}]}]})",
       R"(layout: json: screens[0].controls[0].pages[0]: unknown key "icon")"},
      {R"({"screens": [{"controls": [{"pages": [{"controls": [{"style": {}}]}]}]}]})",
       R"(layout: json: screens[0].controls[0].pages[0].controls[0]: unknown key "style")"},
      {R"({"screens": [{"mobile": [{"title": "t", "hint": ""}]}]})",
       R"(layout: json: screens[0].mobile[0]: unknown key "hint")"},
      {R"({"cards": {"ORDER_LINES": {"width": 1, "zoom": 2}}})",
       R"(layout: json: cards.ORDER_LINES: unknown key "zoom")"},
      {R"({"format": 1.5})", "layout: json: format: want a whole number, have 1.5"},
      {R"({"format": "1"})", R"(layout: json: format: want a whole number, have "1")"},
      {R"({"screens": {}})", "layout: json: screens: want a list, have {}"},
      {R"({"screens": [{"width": "600"}]})",
       R"(layout: json: screens[0].width: want a number, have "600")"},
      {R"({"screens": [{"float": 1}]})",
       "layout: json: screens[0].float: want true or false, have 1"},
      {R"({"screens": [{"controls": [{"bounds": [0, 0, 1]}]}]})",
       "layout: json: screens[0].controls[0].bounds: want four numbers, have [0,0,1]"},
      {R"({"screens": [{"controls": [{"bounds": [0, 0, 1, "2"]}]}]})",
       R"(layout: json: screens[0].controls[0].bounds[3]: want a number, have "2")"},
      {R"({"hidden_fields": [1]})", "layout: json: hidden_fields[0]: want a string, have 1"},
      {R"(["format", 1])", R"(layout: json: .: want an object, have ["format",1])"},
  };
  for (const Case& c : cases) {
    Result<std::optional<Form>> form = Parse(tree(c.text));
    ASSERT_FALSE(form) << c.text;
    EXPECT_EQ(form.error().message(), c.error) << c.text;
  }
}

TEST(Parse, MatchesKeysWithoutRegardToCaseAndReadsNullAsEmpty) {
  Result<std::optional<Form>> form = Parse(tree(R"({"FORMAT": 1, "Screens": [
      {"Font_Size": 12, "controls": [{"ID": "a", "For": "X", "bounds": null, "pages": null}]}],
      "cards": null, "hidden_fields": [null]})"));
  ASSERT_TRUE(form) << form.error().message();
  EXPECT_EQ((*form)->format, 1);
  EXPECT_EQ((*form)->screens[0].font_size, 12);
  EXPECT_EQ((*form)->screens[0].controls[0].id, "a");
  EXPECT_EQ((*form)->screens[0].controls[0].for_field, "X");
  // A null element still counts as an element, so the list holds one empty string rather than
  // none.
  EXPECT_EQ((*form)->hidden_fields, std::vector<std::string>{""});
}

TEST(Parse, RefusesObjectsWithoutAnEncoding) {
  nlohmann::json raw = {{"format", 1}, {"screens", {{{"width", std::nan("")}}}}};
  Result<std::optional<Form>> form = Parse(raw);
  ASSERT_FALSE(form);
  EXPECT_EQ(form.error().message(), "layout: encode: json: unsupported value: NaN");

  // Encoding comes before decoding, so the binary value is reported and not the unknown key that
  // holds it.
  raw = {{"format", 1}, {"extra", nlohmann::json::binary({1, 2})}};
  form = Parse(raw);
  ASSERT_FALSE(form);
  EXPECT_EQ(form.error().message(), "layout: encode: json: unsupported value of type binary");
}

// Nesting that would exhaust the stack is refused, well within the size
// budget.
TEST(Parse, RefusesNestingDeepEnoughToExhaustTheStack) {
  nlohmann::json deep;
  // Built from the inside out by moves, because copying a nested value recurses once per level.
  // The brackets take about 200000 bytes, far below MaxBytes, so only the depth limit can refuse
  // this.
  for (int i = 0; i < 100000; ++i) {
    nlohmann::json outer = nlohmann::json::array();
    outer.push_back(std::move(deep));
    deep = std::move(outer);
  }
  nlohmann::json raw = {{"format", 1}};
  raw["extra"] = std::move(deep);
  Result<std::optional<Form>> form = Parse(raw);
  ASSERT_FALSE(form);
  EXPECT_EQ(form.error().message(), "layout: encode: json: nesting exceeds 1000 levels");
}

}  // namespace
}  // namespace tessaly::layout
