// Validate: a layout against the declared form it lays out.
//
// Each canvas is checked against its bindings: the names it may and must
// bind. A screen binds exactly the fields of its rows and the relations of
// its lines regions; a card binds the columns of its relation's lines.
#include <algorithm>
#include <cmath>
#include <set>

#include "tessaly/base/unicode.h"
#include "tessaly/base/utf8.h"
#include "tessaly/layout/layout.h"

namespace tessaly::layout {
namespace {

// The budgets that bound the work of one validation.
constexpr int maxNesting = 12;
constexpr int maxControls = 4096;

constexpr double maxCanvasSize = 10000;
constexpr double maxFontSize = 128;
constexpr std::size_t maxCaptionBytes = 4096;
constexpr std::size_t maxIdentifierBytes = 128;
constexpr std::size_t maxTabTitleBytes = 256;
constexpr std::size_t maxPages = 64;
// A control may overrun its body by this much, for the rounding of design
// tools that compute positions in floating point.
constexpr double boundsTolerance = 0.001;

using Names = std::set<std::string, std::less<>>;

// What one canvas may bind; while a canvas is checked, the same record
// holds what it has bound so far.
struct bindings {
  Names fields{};     // bound by field controls, once each; caption owners of labels
  Names relations{};  // bound by collection controls, once each
  Names targets{};    // fields a button may be for
  Names windows{};    // scroll windows a scrollbar may scroll
};

// Control IDs, tab page IDs and button action names.
bool isIdentifier(std::string_view id) {
  return !id.empty() && id.size() <= maxIdentifierBytes && unicode::TrimSpace(id) == id &&
         utf8::Valid(id) && id.find_first_of(std::string_view("\0\r\n", 3)) == id.npos;
}

bool isSize(double number, double max) {
  return std::isfinite(number) && number > 0 && number <= max;
}

bool isCaption(std::string_view text) {
  return text.size() <= maxCaptionBytes && utf8::Valid(text);
}

bool fits(const Rect& r, double width, double height) {
  for (double number : {r.x, r.y, r.width, r.height}) {
    if (!std::isfinite(number)) return false;
  }
  return r.x >= 0 && r.y >= 0 && r.width > 0 && r.height > 0 &&
         r.x + r.width <= width + boundsTolerance && r.y + r.height <= height + boundsTolerance;
}

// A binding key set on a kind that may not carry it.
bool misplacedBinding(const Control& c) {
  auto misplaced = [&](const std::string& value, std::initializer_list<std::string_view> kinds) {
    return !value.empty() && std::ranges::find(kinds, c.kind) == kinds.end();
  };
  return misplaced(c.field, {"field"}) || misplaced(c.relation, {"collection"}) ||
         misplaced(c.for_field, {"label"}) || misplaced(c.action, {"button"}) ||
         misplaced(c.target, {"button"}) || misplaced(c.title, {"button", "scrollbar"}) ||
         misplaced(c.window, {"scrollbar"});
}

bool misplacedContainer(const Control& c) {
  bool tabs = c.kind == "tabs";
  bool holder = c.kind == "frame" || c.kind == "panel";
  return (!tabs && (!c.pages.empty() || c.header != 0)) || (!holder && !c.controls.empty());
}

// One canvas under check. IDs and bound names are shared by every control
// of the canvas, however deeply nested.
struct canvasScope {
  const bindings& allowed;
  double font_size = 0;
  Names ids{};
  bindings bound{};
};

class checker {
 public:
  void Add(std::string_view place, std::string_view text) {
    problems_.push_back(Error::New(fmt::format("layout: {}: {}", place, text)));
  }

  void Canvas(const layout::Canvas& canvas, const std::string& place, const bindings& allowed) {
    if (!isSize(canvas.width, maxCanvasSize) || !isSize(canvas.height, maxCanvasSize)) {
      return Add(place, "invalid canvas dimensions");
    }
    if (!isSize(canvas.font_size, maxFontSize)) return Add(place, "invalid source font size");
    canvasScope scope{.allowed = allowed, .font_size = canvas.font_size};
    controls(canvas.controls, place, 0, canvas.width, canvas.height, scope);
    for (const std::string& field : allowed.fields) {
      if (!scope.bound.fields.contains(field)) Add(place, "missing field binding " + field);
    }
    for (const std::string& relation : allowed.relations) {
      if (!scope.bound.relations.contains(relation)) {
        Add(place, "missing collection binding " + relation);
      }
    }
  }

  Status Result() && { return Join(std::move(problems_)); }

 private:
  void controls(const std::vector<Control>& list, const std::string& place, int depth, double width,
                double height, canvasScope& scope) {
    if (depth > maxNesting) return Add(place, "nesting exceeds budget");
    for (const Control& c : list) {
      if (++count_ > maxControls) return Add(place, "control count exceeds budget");
      control(c, place + "/" + c.id, depth, width, height, scope);
    }
  }

  void control(const Control& c, const std::string& place, int depth, double width, double height,
               canvasScope& scope) {
    bool fresh = scope.ids.insert(c.id).second;
    if (!isIdentifier(c.id) || !fresh) {
      Add(place, "control ID must be nonempty and unique in its canvas");
    }
    if (!fits(c.bounds, width, height)) Add(place, "bounds lie outside containing body");
    if (!isCaption(c.text) || !isCaption(c.title)) Add(place, "invalid caption");
    if (!c.align.empty() && c.align != "start" && c.align != "center" && c.align != "end") {
      Add(place, "unknown text alignment");
    }
    if (misplacedBinding(c)) Add(place, "binding used on wrong control kind");
    if (misplacedContainer(c)) Add(place, "container properties used on wrong kind");

    const bindings& allowed = scope.allowed;
    if (c.kind == "tabs") {
      tabs(c, place, depth, scope);
    } else if (c.kind == "field") {
      if (!allowed.fields.contains(c.field) || !scope.bound.fields.insert(c.field).second) {
        Add(place, "unknown or duplicate field " + c.field);
      }
    } else if (c.kind == "label") {
      if (!c.for_field.empty() && !allowed.fields.contains(c.for_field)) {
        Add(place, "caption owner is not a declared field");
      }
    } else if (c.kind == "frame" || c.kind == "panel") {
      controls(c.controls, place, depth + 1, c.bounds.width, c.bounds.height, scope);
    } else if (c.kind == "button") {
      if (!isIdentifier(c.action)) Add(place, "button needs an application action name");
      if (!c.target.empty() && !allowed.targets.contains(c.target)) {
        Add(place, "unknown button target " + c.target);
      }
    } else if (c.kind == "scrollbar") {
      if (!allowed.windows.contains(c.window)) Add(place, "unknown scroll window " + c.window);
    } else if (c.kind == "collection") {
      if (!allowed.relations.contains(c.relation) ||
          !scope.bound.relations.insert(c.relation).second) {
        Add(place, "unknown or duplicate collection " + c.relation);
      }
    } else {
      Add(place, "unknown control kind " + c.kind);
    }
  }

  void tabs(const Control& c, const std::string& place, int depth, canvasScope& scope) {
    double header = c.header == 0 ? 2 * scope.font_size : c.header;
    if (!std::isfinite(header) || header <= 0 || !(header < c.bounds.height)) {
      return Add(place, "invalid tab header");
    }
    if (c.pages.empty() || c.pages.size() > maxPages) Add(place, "invalid tab page count");
    Names page_ids;
    for (const Tab& page : c.pages) {
      bool fresh = page_ids.insert(page.id).second;
      if (!isIdentifier(page.id) || !fresh || page.title.empty() ||
          page.title.size() > maxTabTitleBytes || !utf8::Valid(page.title)) {
        Add(place, "invalid tab ID or title");
      }
      controls(page.controls, place + "/" + page.id, depth + 1, c.bounds.width,
               c.bounds.height - header, scope);
    }
  }

  std::vector<Error> problems_;
  // Controls checked so far, over every canvas and card of the layout.
  int count_ = 0;
};

void addRowFields(const dict::Region& region, Names& fields) {
  for (const std::vector<std::string>& row : region.rows) fields.insert(row.begin(), row.end());
}

// The scroll windows with a slot among `fields`.
Names windowsOver(const dict::Form& form, const Names& fields) {
  Names windows;
  for (const dict::ScrollWindow& window : form.scroll_windows) {
    for (const dict::WindowColumn& column : window.columns) {
      if (std::ranges::any_of(column.fields,
                              [&](const std::string& f) { return fields.contains(f); })) {
        windows.insert(window.name);
      }
    }
  }
  return windows;
}

}  // namespace

Status Validate(const dict::Dictionary& dictionary, std::string_view owner,
                std::string_view form_name, const std::optional<Form>& layout) {
  if (!layout) return {};
  auto entity = std::ranges::find(dictionary.entities, owner, &dict::Entity::name);
  if (entity == dictionary.entities.end() || entity->exposure == "none") {
    return std::unexpected(Error::New(fmt::format("layout: unknown entity {}", owner)));
  }
  auto declared = std::ranges::find(entity->forms, form_name, &dict::Form::name);
  if (declared == entity->forms.end()) {
    return std::unexpected(Error::New(fmt::format("layout: unknown form {}.{}", owner, form_name)));
  }

  checker check;
  if (layout->format != Format) check.Add(owner, "unsupported format");
  if (layout->screens.size() != declared->screens.size()) {
    check.Add(owner, "screen count differs from declared form");
  }

  Names targets;
  for (const dict::Screen& screen : declared->screens) {
    for (const dict::Region& region : screen.regions) addRowFields(region, targets);
  }
  std::map<std::string, bindings, std::less<>> cards;
  for (std::size_t n = 0; n < declared->screens.size(); ++n) {
    bindings screen{.targets = targets};
    for (const dict::Region& region : declared->screens[n].regions) {
      addRowFields(region, screen.fields);
      if (!region.lines) continue;
      screen.relations.insert(region.lines->relation);
      Names columns(region.lines->columns.begin(), region.lines->columns.end());
      cards[region.lines->relation] = bindings{.fields = columns, .targets = columns};
    }
    screen.windows = windowsOver(*declared, screen.fields);
    if (n < layout->screens.size()) {
      check.Canvas(layout->screens[n], fmt::format("{}.{} screen {}", owner, form_name, n + 1),
                   screen);
    }
  }

  for (const auto& [relation, canvas] : layout->cards) {
    auto card = cards.find(relation);
    if (card == cards.end()) {
      check.Add(relation, "card is not a declared owned collection");
      continue;
    }
    check.Canvas(canvas, fmt::format("{}.{} card {}", owner, form_name, relation), card->second);
  }
  return std::move(check).Result();
}

}  // namespace tessaly::layout
