// Test helpers of the layout package: a valid layout of the fixture
// dictionary's form ORDER.main, and ways to reach into it.
#ifndef TESSALY_LAYOUT_TESTING_H_
#define TESSALY_LAYOUT_TESTING_H_

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tessaly/base/check.h"
#include "tessaly/dict/testing.h"
#include "tessaly/layout/layout.h"

namespace tessaly::layout::testing {

// The body is compiled wherever this header is included, so TY_DICT_TESTDATA must be defined
// there, and with the same value everywhere because the function is inline.
inline dict::Dictionary Orders() { return dict::testing::Fixture(TY_DICT_TESTDATA); }

// The ID equals the bound field name, so ID strings in tests also read as lists of bound fields.
// The position is relative to the containing body. Rows placed 20 apart leave a gap of 2 below the
// height of 18.
inline Control FieldAt(std::string name, double x, double y) {
  return Control{.id = name, .kind = "field", .bounds = {x, y, 200, 18}, .field = name};
}

// The first control with that ID on the canvas, at any depth.
inline Control* Find(std::vector<Control>& controls, std::string_view id) {
  // A control is tested before its contents, and its nested controls before its tab pages. Page
  // IDs are not matched, so "dates" finds nothing. The pointer refers into the vectors themselves,
  // and adding or removing controls in a vector that holds the result, directly or further up, can
  // invalidate it.
  for (Control& c : controls) {
    if (c.id == id) return &c;
    if (Control* found = Find(c.controls, id)) return found;
    for (Tab& page : c.pages) {
      if (Control* found = Find(page.controls, id)) return found;
    }
  }
  return nullptr;
}

// Lets tests edit a control without a null check. It relies on Fatal not returning, since the
// pointer is dereferenced right after.
inline Control& Find(Canvas& canvas, std::string_view id) {
  Control* found = Find(canvas.controls, id);
  if (found == nullptr) Fatal("no control " + std::string(id));
  return *found;
}

// Screen 1 places the header fields in a frame and a tabs control, with a
// caption and a button; screen 2 places the lines, the quick-entry slots
// in a panel and the scrollbar of the LINES window; the card places one
// line's columns. Both screens have narrow-screen sections.
inline Form OrderLayout() {
  // The three top-level controls fill the height exactly: 20 + 200 + 180 = 400. The tabs control
  // sets no header, so Validate takes twice the font size, 20, and leaves page bodies of 160; the
  // lowest field, NOTE, ends at 40 + 18 = 58.
  Canvas first{
      .mobile =
          {
              {.compact = {"CUSTNO"},
               .title = "Order",
               .fields = {"ORDNO", "ORDDATE", "CUSTNO", "CUSTNAME"},
               .summary = {"ORDNO", "CUSTNO"}},
              {.title = "More", .fields = {"DUE", "PRIORITY", "AGE", "HEADING", "NOTE"}},
          },
      .width = 600,
      .height = 400,
      .font_size = 10,
      .controls =
          {
              {.id = "title", .kind = "label", .bounds = {0, 0, 600, 20}, .text = "Order"},
              {.id = "head",
               .kind = "frame",
               .bounds = {0, 20, 600, 200},
               .text = "Header",
               .controls =
                   {
                       FieldAt("ORDNO", 100, 0),
                       {.id = "ordno_caption",
                        .kind = "label",
                        .bounds = {0, 0, 100, 18},
                        .text = "Order",
                        .for_field = "ORDNO"},
                       FieldAt("ORDDATE", 100, 20),
                       FieldAt("CUSTNO", 100, 40),
                       {.id = "pick",
                        .kind = "button",
                        .bounds = {300, 40, 60, 18},
                        .action = "order.pick",
                        .target = "CUSTNO",
                        .text = "Pick"},
                       FieldAt("CUSTNAME", 100, 60),
                       FieldAt("CUSTCITY", 100, 80),
                   }},
              {.id = "more",
               .kind = "tabs",
               .bounds = {0, 220, 600, 180},
               .pages =
                   {
                       {.id = "dates",
                        .title = "Dates",
                        .controls = {FieldAt("DUE", 0, 0), FieldAt("PRIORITY", 0, 20)}},
                       {.id = "info",
                        .title = "Info",
                        .controls = {FieldAt("AGE", 0, 0), FieldAt("HEADING", 0, 20),
                                     FieldAt("NOTE", 0, 40)}},
                   }},
          },
  };
  // The panel is 580 wide so that the scrollbar fits beside it, 580 + 20 = 600. Keep "scroll" last
  // and directly on the canvas: a test takes it with back(), and pruning keeps the "Lines" section
  // only while such a scrollbar is there. "Quick" lists just the first slot pair, so hiding QTY2
  // does not alter it.
  Canvas second{
      .mobile =
          {
              {.columns = {"ITEM"}, .title = "Lines", .window = "LINES", .item = "Line"},
              {.title = "Quick", .fields = {"ITEM1", "QTY1"}},
          },
      .width = 600,
      .height = 400,
      .font_size = 10,
      .controls =
          {
              {.id = "title", .kind = "label", .bounds = {0, 0, 600, 20}, .text = "Lines"},
              {.id = "lines",
               .kind = "collection",
               .bounds = {0, 20, 600, 200},
               .relation = "ORDER_LINES"},
              {.id = "quick",
               .kind = "panel",
               .bounds = {0, 220, 580, 180},
               .controls = {FieldAt("ITEM1", 0, 0), FieldAt("QTY1", 200, 0),
                            FieldAt("ITEM2", 0, 20), FieldAt("QTY2", 200, 20),
                            FieldAt("ITEM3", 0, 40), FieldAt("QTY3", 200, 40)}},
              {.window = "LINES",
               .id = "scroll",
               .kind = "scrollbar",
               .bounds = {580, 220, 20, 180},
               .title = "Lines"},
          },
  };
  // The names here are columns of the lines' entity, not fields of ORDER, and pruning looks them
  // up there. Two fields of 200 side by side use the full width of 400.
  Canvas card{
      .width = 400,
      .height = 100,
      .font_size = 10,
      .controls = {FieldAt("LINENO", 0, 0), FieldAt("ITEM", 200, 0), FieldAt("QTY", 0, 20),
                   FieldAt("PRICE", 200, 20), FieldAt("AMOUNT", 0, 40)},
  };
  // The card's key has to equal the relation bound by the "lines" collection, since both Validate
  // and Project look cards up by relation name. No hidden fields are set; a test that needs them
  // adds its own.
  return Form{.format = Format, .screens = {first, second}, .cards = {{"ORDER_LINES", card}}};
}

}  // namespace tessaly::layout::testing

#endif  // TESSALY_LAYOUT_TESTING_H_
