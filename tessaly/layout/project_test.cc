/*
 * Runs Project over the ORDER fixture and compares what is left with expected strings. A test
 * starts from the map built by everything(), takes names out of it or edits the layout, and calls
 * project(); ids() and titles() then flatten the result so that one string shows which controls
 * and sections stayed and in what order. Whole layouts are compared as JSON through mapped(). The
 * expected strings spell out the IDs and titles of OrderLayout(), so a change to that layout has
 * to be carried over here.
 */
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tessaly/layout/layout.h"
#include "tessaly/layout/testing.h"

namespace tessaly::layout {
namespace {

using testing::Find;
using testing::OrderLayout;

// Every field of every entity, and every virtual field on its source.
Visibility everything(const dict::Dictionary& dictionary) {
  Visibility visible;
  for (const dict::Entity& entity : dictionary.entities) {
    for (const dict::Field& field : entity.fields) visible[entity.name][field.name] = true;
  }
  // Project takes a name the map lacks as not visible, so without this second pass controls bound
  // to virtual fields would be pruned even under full visibility. The entry goes under the entity
  // the relation starts from, because that is where the pruner looks the name up.
  for (const dict::Relation& relation : dictionary.relations) {
    for (const dict::VirtualField& field : relation.virtual_fields) {
      visible[relation.from][field.name] = true;
    }
  }
  return visible;
}

// The IDs of the controls, depth first, tab pages included.
std::string ids(const std::vector<Control>& controls) {
  std::string out;
  for (const Control& c : controls) {
    out += (out.empty() ? "" : " ") + c.id;
    std::string nested = ids(c.controls);
    // A container prints its own ID before its contents, and page IDs are not printed. A tabs
    // control whose pages were all emptied therefore shows as its bare ID, such as "more".
    for (const Tab& page : c.pages) nested += (nested.empty() ? "" : " ") + ids(page.controls);
    if (!nested.empty()) out += " " + nested;
  }
  return out;
}

std::string titles(const std::vector<MobileSection>& sections) {
  std::string out;
  for (const MobileSection& s : sections) out += (out.empty() ? "" : " ") + s.title;
  return out;
}

// Trees are compared in place of Form values. A failed Map gives a null tree, and two of those
// would compare equal, so the EXPECT is what makes the test fail then. The streamed message is
// evaluated only on failure, so error() is not called on a good result.
nlohmann::json mapped(const Form& form) {
  Result<nlohmann::json> tree = Map(form);
  EXPECT_TRUE(tree) << tree.error().message();
  return tree ? *tree : nlohmann::json();
}

Form project(const Form& layout, const Visibility& visible,
             std::optional<std::string_view> form_name = std::nullopt) {
  Result<std::optional<Form>> projected =
      Project(testing::Orders(), "ORDER", layout, visible, form_name);
  EXPECT_TRUE(projected) << projected.error().message();
  EXPECT_TRUE(projected && projected->has_value());
  // A failed projection is already recorded above; the empty Form only lets the caller go on, and
  // it has no screens to index.
  return projected && *projected ? **projected : Form{};
}

// What ids() gives for the two screens and the card of OrderLayout() with nothing pruned. Table
// rows use these where a case must leave that canvas alone.
const std::string fullFirst =
    "title head ORDNO ordno_caption ORDDATE CUSTNO pick CUSTNAME CUSTCITY more DUE PRIORITY AGE "
    "HEADING NOTE";
const std::string fullSecond = "title lines quick ITEM1 QTY1 ITEM2 QTY2 ITEM3 QTY3 scroll";
const std::string fullCard = "LINENO ITEM QTY PRICE AMOUNT";

TEST(Project, NoLayoutAndFullVisibility) {
  const dict::Dictionary orders = testing::Orders();
  Result<std::optional<Form>> none = Project(orders, "ORDER", std::nullopt, Visibility{});
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  const Form layout = OrderLayout();
  // Equality of the whole trees also covers what ids() leaves out, such as bounds, captions and
  // narrow-screen sections. It holds only if everything() has each name the layout binds.
  EXPECT_EQ(mapped(project(layout, everything(orders))), mapped(layout));
}

// A hidden field goes with its field control, its captions and the buttons
// for it, from the screens and the narrow-screen sections alike; neither
// the layout nor the caller's map changes.
TEST(Project, HiddenFieldsAreKeptFromEveryUser) {
  Form layout = OrderLayout();
  layout.hidden_fields = {"CUSTNO"};
  // OrderLayout() has no caption for CUSTNO, so one is added to show that labels go with their
  // field.
  Find(layout.screens[0], "head")
      .controls.push_back({.id = "custno_caption",
                           .kind = "label",
                           .bounds = {0, 40, 100, 18},
                           .for_field = "CUSTNO"});
  // Copied after the edits above, so that the later comparison shows only what Project itself
  // might change.
  const Form before = layout;
  const Visibility visible = everything(testing::Orders());

  Form projected = project(layout, visible);
  EXPECT_TRUE(projected.hidden_fields.empty());
  // Three controls are gone: CUSTNO, the added caption through its for_field, and "pick" through
  // its target. CUSTNAME stays because its visibility is looked up under its own name.
  EXPECT_EQ(ids(projected.screens[0].controls),
            "title head ORDNO ordno_caption ORDDATE CUSTNAME CUSTCITY more DUE PRIORITY AGE "
            "HEADING NOTE");
  const MobileSection& order = projected.screens[0].mobile[0];
  EXPECT_EQ(order.fields, (std::vector<std::string>{"ORDNO", "ORDDATE", "CUSTNAME"}));
  EXPECT_EQ(order.summary, std::vector<std::string>{"ORDNO"});
  // CUSTNO was the sole compact entry. An empty compact or summary list does not remove a section;
  // only an empty fields list does.
  EXPECT_TRUE(order.compact.empty());
  EXPECT_EQ(mapped(layout), mapped(before));
  EXPECT_EQ(visible, everything(testing::Orders()));

  // Hiding works for an owner the map does not have at all.
  projected = project(layout, Visibility{{"LINE", {{"ITEM", true}}}});
  // Nothing of ORDER is visible here, yet "title", "head" and "more" bind no field and so remain.
  EXPECT_EQ(ids(projected.screens[0].controls), "title head more");
  // "lines" needs only an entry for the LINE entity in the map, whatever fields that entry holds.
  // The scrollbar goes because its offset and slots belong to ORDER.
  EXPECT_EQ(ids(projected.screens[1].controls), "title lines quick");
  // If the card had been dropped, operator[] would insert an empty canvas and the string would be
  // "", so the check still fails as it should.
  EXPECT_EQ(ids(projected.cards["ORDER_LINES"].controls), "ITEM");
}

TEST(Project, LeavesOutWhatTheUserMayNotSee) {
  struct Case {
    std::string name;
    std::function<void(Form&)> change;
    std::function<void(Visibility&)> hide;
    std::optional<std::string_view> form_name;
    std::string first, second, card;  // IDs left; "-" when the card went
    std::string first_sections, second_sections;
  };
  auto unchanged = [](Form&) {};
  const Case cases[] = {
      // Emptied containers stay; a field section without visible fields goes.
      {"owner fields", unchanged,
       [](Visibility& v) {
         // These five are all the fields of the two tab pages and of the "More" section, so "more"
         // is left without contents and that section disappears.
         for (const char* f : {"DUE", "PRIORITY", "AGE", "HEADING", "NOTE"}) v["ORDER"].erase(f);
       },
       std::nullopt, "title head ORDNO ordno_caption ORDDATE CUSTNO pick CUSTNAME CUSTCITY more",
       fullSecond, fullCard, "Order", "Lines Quick"},
      {"false means not visible", unchanged, [](Visibility& v) { v["ORDER"]["ORDNO"] = false; },
       std::nullopt,
       "title head ORDDATE CUSTNO pick CUSTNAME CUSTCITY more DUE PRIORITY AGE HEADING NOTE",
       fullSecond, fullCard, "Order More", "Lines Quick"},
      // A window slot, its offset or a column's source out of sight takes
      // the scrollbar and its window section.
      {"window slot", unchanged, [](Visibility& v) { v["ORDER"].erase("QTY2"); }, std::nullopt,
       fullFirst, "title lines quick ITEM1 QTY1 ITEM2 ITEM3 QTY3", fullCard, "Order More", "Quick"},
      {"window offset", unchanged, [](Visibility& v) { v["ORDER"].erase("LINEOFS"); }, std::nullopt,
       fullFirst, "title lines quick ITEM1 QTY1 ITEM2 QTY2 ITEM3 QTY3", fullCard, "Order More",
       "Quick"},
      {"window source", unchanged, [](Visibility& v) { v["LINE"].erase("QTY"); }, std::nullopt,
       fullFirst, "title lines quick ITEM1 QTY1 ITEM2 QTY2 ITEM3 QTY3", "LINENO ITEM PRICE AMOUNT",
       "Order More", "Quick"},
      {"lines entity", unchanged, [](Visibility& v) { v.erase("LINE"); }, std::nullopt, fullFirst,
       "title quick ITEM1 QTY1 ITEM2 QTY2 ITEM3 QTY3", "-", "Order More", "Quick"},
      // Only a scrollbar directly on the canvas keeps a window section.
      {"scrollbar in a panel",
       [](Form& f) {
         // Copied before pop_back(), which destroys the element that back() refers to. The
         // scrollbar must be the last control of the second screen. Inside "quick" it follows
         // QTY3, so ids() still gives fullSecond and only the section titles tell the difference.
         Control scroll = f.screens[1].controls.back();
         f.screens[1].controls.pop_back();
         Find(f.screens[1], "quick").controls.push_back(scroll);
       },
       [](Visibility&) {}, std::nullopt, fullFirst, fullSecond, fullCard, "Order More", "Quick"},
      {"form without the window", unchanged, [](Visibility&) {}, "lines", fullFirst,
       "title lines quick ITEM1 QTY1 ITEM2 QTY2 ITEM3 QTY3", fullCard, "Order More", "Quick"},
      {"form with the window", unchanged, [](Visibility&) {}, "main", fullFirst, fullSecond,
       fullCard, "Order More", "Lines Quick"},
  };
  const Visibility all = everything(testing::Orders());
  for (const Case& c : cases) {
    Form layout = OrderLayout();
    c.change(layout);
    // Each case gets its own copy of the map and a new layout, so that what one case hides does
    // not carry over to the next.
    Visibility visible = all;
    c.hide(visible);
    Form projected = project(layout, visible, c.form_name);
    // An ASSERT, because the lines below index both screens.
    ASSERT_EQ(projected.screens.size(), 2u) << c.name;
    EXPECT_EQ(ids(projected.screens[0].controls), c.first) << c.name;
    EXPECT_EQ(ids(projected.screens[1].controls), c.second) << c.name;
    auto card = projected.cards.find("ORDER_LINES");
    // "-" keeps a dropped card apart from one that stayed but lost its controls, which would print
    // as "".
    EXPECT_EQ(card == projected.cards.end() ? "-" : ids(card->second.controls), c.card) << c.name;
    EXPECT_EQ(titles(projected.screens[0].mobile), c.first_sections) << c.name;
    EXPECT_EQ(titles(projected.screens[1].mobile), c.second_sections) << c.name;
  }
}

}  // namespace
}  // namespace tessaly::layout
