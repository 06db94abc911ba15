/*
 * Drives Validate with a fixture layout of the form ORDER.main, changed in one way per case, and
 * compares the full list of reported problems in order. OrderLayout builds a fresh valid form, a
 * case's change breaks it through Find, and problems() splits the joined error message into lines.
 * Because whole lists are compared, a case also proves which follow-up problems do not appear. The
 * expected order is that of the walk: form-level problems, then the screens with their controls in
 * layout order, each followed by its absent bindings, and the cards last. Changing the fixture's
 * control order or field set therefore shifts expectations here.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tessaly/layout/layout.h"
#include "tessaly/layout/testing.h"

namespace tessaly::layout {
namespace {

using testing::FieldAt;
using testing::Find;
using testing::OrderLayout;

// The problems of a layout of ORDER.main, one per element.
std::vector<std::string> problems(const Form& form) {
  // Entity and form are fixed, so a case can vary the layout alone; tests of other names call
  // Validate themselves.
  Status valid = Validate(testing::Orders(), "ORDER", "main", form);
  if (valid) return {};
  std::vector<std::string> lines;
  std::string_view text = valid.error().message();
  // Splits at each newline and keeps empty pieces, so a blank line in the message would show up as
  // an extra element. At the last piece `end` is npos, and substr cuts the oversized length to
  // what is left: "a\nb" gives "a" and "b".
  for (std::size_t start = 0;;) {
    std::size_t end = text.find('\n', start);
    lines.emplace_back(text.substr(start, end - start));
    if (end == text.npos) return lines;
    start = end + 1;
  }
}

// `depth` frames, each filling its body, around a label.
Control nestedFrames(int depth) {
  // The label is built first and wrapped from the inside out. Since the loop counts down from
  // `depth` to 1, frame1 ends up outermost and the frame next to the leaf carries the highest
  // number, which makes a reported path read in rising order.
  Control inner{.id = "leaf", .kind = "label", .bounds = {0, 0, 10, 10}, .text = "x"};
  for (int i = depth; i > 0; --i) {
    // The old `inner` is copied into the new frame's controls before the assignment replaces it.
    inner = Control{.id = "frame" + std::to_string(i),
                    .kind = "frame",
                    .bounds = {0, 0, 600, 400},
                    .controls = {inner}};
  }
  return inner;
}

// The absence of a layout is accepted even for NOBODY, an entity the next test shows to be refused
// once a form is given.
TEST(Validate, AcceptsTheFixtureLayoutAndNoLayout) {
  EXPECT_EQ(problems(OrderLayout()), std::vector<std::string>{});
  EXPECT_TRUE(Validate(testing::Orders(), "NOBODY", "main", std::nullopt));
}

// A failed lookup ends validation at once: the form passed here also has format 7, yet no format
// problem joins the message. The names "order" and "Main" show that the lookup minds letter case.
TEST(Validate, UnknownEntityOrFormIsTheOnlyProblem) {
  dict::Dictionary orders = testing::Orders();
  Form broken{.format = 7};
  struct Case {
    std::string owner;
    std::string form;
    std::string error;
  };
  const Case cases[] = {
      {"NOBODY", "main", "layout: unknown entity NOBODY"},
      {"order", "main", "layout: unknown entity order"},
      {"ORDER", "Main", "layout: unknown form ORDER.Main"},
  };
  for (const Case& c : cases) {
    Status valid = Validate(orders, c.owner, c.form, broken);
    ASSERT_FALSE(valid) << c.owner;
    EXPECT_EQ(valid.error().message(), c.error);
  }
  // An entity whose exposure is "none" is treated like one that does not exist, even with a layout
  // that is otherwise valid.
  orders.entities[1].exposure = "none";
  Status valid = Validate(orders, "ORDER", "main", OrderLayout());
  ASSERT_FALSE(valid);
  EXPECT_EQ(valid.error().message(), "layout: unknown entity ORDER");
}

// Each case changes a valid layout and lists the complete expected outcome; an empty list means
// the change must be accepted. Cases for limits come in pairs, one value that passes and one just
// past it.
TEST(Validate, ReportsEveryProblemAtItsPlace) {
  struct Case {
    std::string name;
    std::function<void(Form&)> change;
    std::vector<std::string> problems;
  };
  // Messages number screens from 1 while f.screens counts from 0, so `first` belongs to
  // f.screens[0] and `second` to f.screens[1].
  const std::string first = "layout: ORDER.main screen 1";
  const std::string second = "layout: ORDER.main screen 2";
  const std::string card = "layout: ORDER.main card ORDER_LINES";
  const Case cases[] = {
      {"format", [](Form& f) { f.format = 2; }, {"layout: ORDER: unsupported format"}},
      // The remaining screen is still checked against the first declared one.
      {"screen count",
       [](Form& f) {
         f.screens.pop_back();
         // NOTE loses both its field kind and its field name. A binding left on a control of
         // another kind is a problem of its own, as "missing collection" shows, and would add a
         // second line here.
         Find(f.screens[0], "NOTE").kind = "label";
         Find(f.screens[0], "NOTE").field.clear();
       },
       {"layout: ORDER: screen count differs from declared form",
        first + ": missing field binding NOTE"}},
      {"extra screen is not checked",
       [](Form& f) { f.screens.push_back(Canvas{}); },
       {"layout: ORDER: screen count differs from declared form"}},
      {"bounds within tolerance",
       [](Form& f) {
         // Together with the next case this brackets the tolerance: a right edge at 600.0005
         // passes, one at 600.002 does not.
         Find(f.screens[0], "title").bounds = {0, 0, 600.0005, 20};
       },
       {}},
      {"bounds past tolerance",
       [](Form& f) {
         Find(f.screens[0], "title").bounds = {0, 0, 600.002, 20};
       },
       {first + "/title: bounds lie outside containing body"}},
      {"bounds in a frame's body",
       [](Form& f) { Find(f.screens[0], "ORDNO").bounds.y = 190; },
       {first + "/head/ORDNO: bounds lie outside containing body"}},
      {"bounds in a tab page's body",
       [](Form& f) { Find(f.screens[0], "NOTE").bounds.y = 145; },
       {first + "/more/info/NOTE: bounds lie outside containing body"}},
      {"bounds",
       [](Form& f) {
         // Three ways to be out of bounds: a negative position, a zero width and a NaN.
         // Comparisons with NaN are false, so a check that merely looks for values too small or
         // too large would let the last one through.
         Find(f.screens[0], "title").bounds = {-1, 0, 10, 10};
         Find(f.screens[1], "title").bounds = {0, 0, 0, 10};
         Find(f.screens[1], "lines").bounds.x = std::nan("");
       },
       {first + "/title: bounds lie outside containing body",
        second + "/title: bounds lie outside containing body",
        second + "/lines: bounds lie outside containing body"}},
      // The tab strip defaults to twice the font size, 12 here; the pages of
      // a tabs control without room for them are not checked.
      {"default tab header",
       [](Form& f) {
         // A font size of 6 gives a strip of 12, which uses up the whole height of 12. The fields
         // on the skipped pages then count as unbound, hence the five lines after the header
         // problem.
         f.screens[0].font_size = 6;
         Find(f.screens[0], "more").bounds.height = 12;
       },
       {first + "/more: invalid tab header", first + ": missing field binding AGE",
        first + ": missing field binding DUE", first + ": missing field binding HEADING",
        first + ": missing field binding NOTE", first + ": missing field binding PRIORITY"}},
      {"default tab header below the height",
       [](Form& f) {
         f.screens[0].font_size = 6;
         Control& more = Find(f.screens[0], "more");
         // Half a unit above the strip of 12 is enough to make the header valid. It leaves a page
         // body 0.5 high, so the controls on the pages are shrunk to that height to stay inside.
         more.bounds.height = 12.5;
         for (Tab& page : more.pages) {
           for (Control& c : page.controls) c.bounds = {0, 0, 10, 0.5};
         }
       },
       {}},
      {"tab page IDs and count",
       [](Form& f) {
         Control& more = Find(f.screens[0], "more");
         // The second page takes the first one's ID and the first gets a title of 257 characters.
         // Each page yields its own line, but both are placed at the tabs control, so the two
         // expected lines are equal.
         more.pages[1].id = "dates";
         more.pages[0].title = std::string(257, 't');
         // The label becomes a tabs control without pages. Its text is cleared and a header set so
         // that the page count is the one thing left to report.
         Control& tabs = Find(f.screens[1], "title");
         tabs.kind = "tabs";
         tabs.text.clear();
         tabs.header = 5;
       },
       {first + "/more: invalid tab ID or title", first + "/more: invalid tab ID or title",
        second + "/title: invalid tab page count"}},
      // One ID set per canvas: both screens have a "title".
      {"IDs",
       [](Form& f) {
         // Fields are matched by their field name and not by control ID, so these renamed controls
         // still bind and no absent binding follows. The cases are a repeated sibling ID, the ID
         // of an enclosing control, a leading space and an empty ID, whose path ends in a slash.
         Find(f.screens[0], "ORDDATE").id = "ORDNO";
         Find(f.screens[0], "DUE").id = "more";
         Find(f.screens[1], "ITEM1").id = " ITEM1";
         Find(f.screens[1], "QTY1").id.clear();
       },
       {first + "/head/ORDNO: control ID must be nonempty and unique in its canvas",
        first + "/more/dates/more: control ID must be nonempty and unique in its canvas",
        second + "/quick/ ITEM1: control ID must be nonempty and unique in its canvas",
        second + "/quick/: control ID must be nonempty and unique in its canvas"}},
      {"field twice",
       [](Form& f) {
         Control due = FieldAt("DUE", 0, 300);
         // The new ID keeps the duplicate-ID rule out of this case. DUE is bound already by the
         // earlier control, so the later one is reported and DUE does not count as absent.
         due.id = "due_again";
         f.screens[0].controls.push_back(due);
         // An unknown name costs two lines: one at the control, and one at the end of the screen
         // because CUSTCITY is now bound nowhere.
         Find(f.screens[0], "CUSTCITY").field = "CITY";
       },
       {first + "/head/CUSTCITY: unknown or duplicate field CITY",
        first + "/due_again: unknown or duplicate field DUE",
        first + ": missing field binding CUSTCITY"}},
      {"wrong kinds",
       [](Form& f) {
         Find(f.screens[0], "title").title = "Order";
         Find(f.screens[0], "head").header = 10;
         // One control can yield several problems: the unknown kind is reported after the binding
         // that this kind may not carry.
         Find(f.screens[0], "ordno_caption").kind = "caption";
       },
       {first + "/title: binding used on wrong control kind",
        first + "/head: container properties used on wrong kind",
        first + "/head/ordno_caption: binding used on wrong control kind",
        first + "/head/ordno_caption: unknown control kind caption"}},
      {"captions and alignment",
       [](Form& f) {
         // 4097 characters are refused while the scroll bar's title of 4096 below passes, which
         // fixes the limit. The byte 0xff never occurs in valid UTF-8.
         Find(f.screens[0], "title").text = std::string(4097, 'x');
         Find(f.screens[0], "ordno_caption").text = "\xff";
         Find(f.screens[0], "pick").align = "right";
         Find(f.screens[1], "scroll").title = std::string(4096, 'x');
       },
       {first + "/title: invalid caption", first + "/head/ordno_caption: invalid caption",
        first + "/head/pick: unknown text alignment"}},
      {"names",
       [](Form& f) {
         // ITEM1 belongs to screen 2, so a caption on screen 1 may not name it, although a
         // button's target may lie on another screen. LINENO is refused as a target because it is
         // a column of the lines card. The expected lines follow the layout, not the order of
         // these changes.
         Find(f.screens[0], "ordno_caption").for_field = "ITEM1";
         Find(f.screens[0], "pick").action = "order pick\n";
         Find(f.screens[0], "pick").target = "LINENO";
         Find(f.screens[0], "title").kind = "scrollbar";
         Find(f.screens[0], "title").text.clear();
         Find(f.screens[0], "title").window = "LINES";
         Find(f.screens[1], "scroll").window = "OTHER";
       },
       {first + "/title: unknown scroll window LINES",
        first + "/head/ordno_caption: caption owner is not a declared field",
        first + "/head/pick: button needs an application action name",
        first + "/head/pick: unknown button target LINENO",
        second + "/scroll: unknown scroll window OTHER"}},
      // Every field of the form may be a button's target, on any screen.
      {"target on another screen", [](Form& f) { Find(f.screens[0], "pick").target = "QTY3"; }, {}},
      {"collections",
       [](Form& f) {
         // The added control takes over ORDER_LINES, so the relation stays bound exactly once and
         // the renamed one is the sole problem.
         f.screens[1].controls.push_back({.id = "again",
                                          .kind = "collection",
                                          .bounds = {0, 0, 1, 1},
                                          .relation = "ORDER_LINES"});
         Find(f.screens[1], "lines").relation = "ORDER_NOTES";
       },
       {second + "/lines: unknown or duplicate collection ORDER_NOTES"}},
      {"missing collection",
       [](Form& f) { Find(f.screens[1], "lines").kind = "panel"; },
       {second + "/lines: binding used on wrong control kind",
        second + ": missing collection binding ORDER_LINES"}},
      {"canvas sizes",
       [](Form& f) {
         // Each canvas gets a single fault and yields a single line. The NaN height in particular
         // brings no bounds problems from the controls on the card.
         f.screens[0].width = 10001;
         f.screens[1].font_size = 0;
         f.cards["ORDER_LINES"].height = std::nan("");
       },
       {first + ": invalid canvas dimensions", second + ": invalid source font size",
        card + ": invalid canvas dimensions"}},
      // A card binds its lines' columns and has no scroll windows.
      {"cards",
       [](Form& f) {
         Canvas& lines = f.cards["ORDER_LINES"];
         // ORDNO is a field of the order, not a column of its lines, so it is unknown here and
         // AMOUNT is left unbound.
         Find(lines, "AMOUNT").field = "ORDNO";
         lines.controls.push_back(
             {.window = "LINES", .id = "scroll", .kind = "scrollbar", .bounds = {380, 0, 20, 100}});
         // This button is valid, because PRICE is a column of the card; no line is expected for
         // it.
         lines.controls.push_back({.id = "price",
                                   .kind = "button",
                                   .bounds = {0, 60, 10, 10},
                                   .action = "price",
                                   .target = "PRICE"});
         // The copy carries the same faults, yet they are not repeated under ORDER_NOTES: a card
         // for an undeclared collection is refused as a whole.
         f.cards["ORDER_NOTES"] = lines;
       },
       {card + "/AMOUNT: unknown or duplicate field ORDNO",
        card + "/scroll: unknown scroll window LINES", card + ": missing field binding AMOUNT",
        "layout: ORDER_NOTES: card is not a declared owned collection"}},
      {"nesting 12", [](Form& f) { f.screens[1].controls.push_back(nestedFrames(12)); }, {}},
      {"nesting 13",
       [](Form& f) { f.screens[1].controls.push_back(nestedFrames(13)); },
       {second + "/frame1/frame2/frame3/frame4/frame5/frame6/frame7/frame8/frame9/frame10/frame11/"
                 "frame12/frame13: nesting exceeds budget"}},
      // The budget runs over the whole layout: each later list reached
      // reports it again.
      {"control count",
       [](Form& f) {
         Control& info = Find(f.screens[0], "more");
         // Screen 1 has 15 controls of its own.
         for (int i = 0; i < 4096 - 14; ++i) {
           info.pages[1].controls.push_back(
               {.id = "l" + std::to_string(i), .kind = "label", .bounds = {0, 0, 1, 1}});
         }
       },
       {first + "/more/info: control count exceeds budget",
        second + ": control count exceeds budget", second + ": missing field binding ITEM1",
        second + ": missing field binding ITEM2", second + ": missing field binding ITEM3",
        second + ": missing field binding QTY1", second + ": missing field binding QTY2",
        second + ": missing field binding QTY3",
        second + ": missing collection binding ORDER_LINES",
        card + ": control count exceeds budget", card + ": missing field binding AMOUNT",
        card + ": missing field binding ITEM", card + ": missing field binding LINENO",
        card + ": missing field binding PRICE", card + ": missing field binding QTY"}},
  };
  for (const Case& c : cases) {
    // A fresh form for each case keeps one change from leaking into the next.
    Form form = OrderLayout();
    c.change(form);
    EXPECT_EQ(problems(form), c.problems) << c.name;
  }
}

}  // namespace
}  // namespace tessaly::layout
