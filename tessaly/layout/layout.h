// Form layout documents: where the fields, line collections and scroll
// windows of one declared form of the dictionary go on the screen.
//
// A declared form says which fields each screen shows and in which rows; a
// layout places exactly those on a canvas of fixed design size per screen,
// at rectangles in design units that the client scales to the displayed
// size (the font included). It may add labels, frames, panels, tab sets and
// action buttons, give one line ("card") of each lines relation its own
// canvas, and arrange each canvas in sections for narrow screens. A layout
// never adds a field and never changes the order of entry, which stays that
// of the declared form.
//
// Layouts come from the application as generic JSON objects. The web API
// reads one with Parse, checks it against the dictionary with Validate and
// cuts it down to what one user may see with Project; code that builds a
// layout turns it into the generic object with Map.
//
// The JSON form, format 1: every record is an object whose keys come in the
// order of the members below; members marked "omitted when empty" are left
// out when false, 0 or empty, every other member is always written (an
// empty list as null). A Rect is an array of four numbers. Reading matches
// keys without regard to case, refuses any key a record does not have, at
// every depth, and reads null as the empty value.
//
// Every function here is pure: it reads its arguments, changes none of them
// and may run in any number of threads at once.
#ifndef TESSALY_LAYOUT_LAYOUT_H_
#define TESSALY_LAYOUT_LAYOUT_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/base/error.h"
#include "tessaly/base/json.h"
#include "tessaly/dict/dict.h"

namespace tessaly::layout {

// The only layout format.
inline constexpr int Format = 1;
// The largest accepted layout, in bytes of its JSON encoding.
inline constexpr std::size_t MaxBytes = 2097152;

// Position and size in design units, relative to the top left corner of the
// containing body: the canvas; a frame or panel, whose body is its own width
// and height; or a tab page, whose body is the tabs control's width and its
// height less the tab strip. JSON: [x, y, width, height].
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

struct Control;

// One page of a tabs control.
struct Tab {
  std::string id{};                 // "id": unique among the pages of its control
  std::string title{};              // "title": 1 to 256 bytes
  std::vector<Control> controls{};  // "controls"
};

// One placed element. Its kind decides which members it may carry:
//   "field"       places the entry control of `field`
//   "label"       static `text`; with `for_field`, that field's caption
//   "button"      runs the application action `action`, for `target` if given
//   "scrollbar"   scrolls the declared scroll window `window`
//   "collection"  places the lines of the one-to-many relation `relation`
//   "tabs"        `pages`, one shown at a time, under a strip `header` high
//   "frame"       `controls` under an optional caption `text`
//   "panel"       `controls` without caption
// `id`, `kind`, `bounds`, `text`, `align` and `desktop_only` go on any kind.
struct Control {
  // "desktop_only", omitted when empty: a field that the narrow-screen
  // arrangement leaves out unless it is open for entry or has a problem.
  bool desktop_only = false;
  std::string window{};  // "window", omitted when empty
  std::string id{};      // "id": unique within its canvas, nested controls included
  std::string kind{};    // "kind"
  Rect bounds{};         // "bounds"
  std::string field{};   // "field", omitted when empty
  std::string action{};  // "action", omitted when empty
  // "target", omitted when empty: the field the button's action is for.
  std::string target{};
  std::string relation{};  // "relation", omitted when empty
  std::string text{};      // "text", omitted when empty: at most 4096 bytes
  std::string title{};     // "title", omitted when empty: at most 4096 bytes
  // "for", omitted when empty: the field whose caption the label is.
  std::string for_field{};
  // "align", omitted when empty: "start" (the same as empty), "center" or
  // "end".
  std::string align{};
  // "header", omitted when empty: the height of the tab strip; 0 means twice
  // the canvas's font size.
  double header = 0;
  std::vector<Control> controls{};  // "controls", omitted when empty
  std::vector<Tab> pages{};         // "pages", omitted when empty: 1 to 64
};

// One section of the narrow-screen arrangement of a canvas: a field section
// lists fields; a window section (a non-empty `window`) shows the rows of a
// scroll window.
struct MobileSection {
  bool default_open = false;  // "default_open", omitted when empty
  // "show_empty", omitted when empty: a window section also shows rows past
  // the last line, and does not mark an empty window as having none.
  bool show_empty = false;
  // "tab_group", omitted when empty: consecutive sections of one group show
  // as one set of tabs.
  std::string tab_group{};
  // "compact", omitted when empty: entries shown in short form, field names
  // or, in a window section, column sources.
  std::vector<std::string> compact{};
  std::string insert{};  // "insert", omitted when empty: the action that inserts a line
  // "columns", omitted when empty: the column sources that make up each
  // row's heading.
  std::vector<std::string> columns{};
  std::string title{};                // "title"
  std::vector<std::string> fields{};  // "fields", omitted when empty
  // "summary", omitted when empty: fields whose values summarise the closed
  // section.
  std::vector<std::string> summary{};
  std::string window{};  // "window", omitted when empty
  // "item", omitted when empty: the noun for one row, shown with its number.
  std::string item{};
  // "shortcut", omitted when empty: the key of a function window offered
  // with the section.
  std::string shortcut{};
};

// One screen, or one card.
struct Canvas {
  std::vector<MobileSection> mobile{};  // "mobile", omitted when empty
  // "float", omitted when empty: shown as a floating block that keeps its
  // proportions instead of being fitted to the window's height.
  bool floating = false;
  // "fill_width", omitted when empty: stretched over the page's width
  // (`floating` then has no effect).
  bool fill_width = false;
  double width = 0;                 // "width": above 0, at most 10000
  double height = 0;                // "height": above 0, at most 10000
  double font_size = 0;             // "font_size": above 0, at most 128
  std::vector<Control> controls{};  // "controls"
};

// One layout document, for one declared form of one entity.
struct Form {
  // "hidden_fields", omitted when empty: fields of the entity that no user
  // sees through this layout; a projected layout never has any.
  std::vector<std::string> hidden_fields{};
  std::int64_t format = 0;        // "format": must be Format
  std::vector<Canvas> screens{};  // "screens": one per declared screen, in order
  // "cards", omitted when empty: by relation name, the canvas of one line
  // of a lines relation that the form shows.
  std::map<std::string, Canvas> cards{};
};

// What one user may view: by entity name, the fields marked true. An entity
// missing from the map is not visible at all.
using Visibility = std::map<std::string, std::map<std::string, bool, std::less<>>, std::less<>>;

// Reads a layout from a generic JSON object; null gives no layout. Fails
// with "layout: encode: ..." when the object has no JSON encoding (a NaN or
// infinite number, binary data) or nests deeper than 1000 levels, with
// "layout: exceeds size budget" when its encoding is longer than MaxBytes,
// and with "layout: " and the decoder's reason for an unknown key or a
// value of the wrong type anywhere.
Result<std::optional<Form>> Parse(const nlohmann::json& raw);

// The layout as a generic JSON object, keys and omissions as in its JSON
// form. Fails for a number that is NaN or infinite.
Result<nlohmann::json> Map(const Form& form);

// Writes the layout in its JSON form, keys in the order of the members.
// Fails for a number that is NaN or infinite.
Status WriteJSON(json::Writer& out, const Form& form);

// Checks a layout for the declared form `form_name` of the entity `owner`.
// No layout is valid. An owner that is not an exposed entity gives only
// "layout: unknown entity OWNER", and a form it does not declare only
// "layout: unknown form OWNER.FORM"; otherwise the error holds every problem
// found, each "layout: PLACE: TEXT", one a line.
Status Validate(const dict::Dictionary& dictionary, std::string_view owner,
                std::string_view form_name, const std::optional<Form>& layout);

// A copy of a layout that Validate accepted for `owner`, without everything
// `visible` does not let the user see and without the layout's hidden
// fields. Controls bound to invisible fields, scrollbars of windows the user
// cannot read, and collections and cards of relations to invisible entities
// are dropped; containers stay even when emptied; narrow-screen sections
// lose invisible fields, and go when they have none left or their window's
// scrollbar went. With `form_name`, scrollbars are judged by the scroll
// windows of that form only. Fails only when the copy cannot be made.
Result<std::optional<Form>> Project(const dict::Dictionary& dictionary, std::string_view owner,
                                    const std::optional<Form>& layout, const Visibility& visible,
                                    std::optional<std::string_view> form_name = std::nullopt);

}  // namespace tessaly::layout

#endif  // TESSALY_LAYOUT_LAYOUT_H_
