#include "tessaly/report/definition/pages.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "tessaly/base/utf8.h"

namespace tessaly::report::definition {

namespace {

// The heights of the stylesheet, in pixels: table and form text runs on
// 14 px lines, a table cell adds 3 px of padding above and below and a
// 1 px rule, and so on for every piece below.
constexpr int kTableLine = 14;
constexpr int kCellExtra = 7;
constexpr int kFormLabelLine = 14;
// The type of a form's labels and values, 9 pt on paper.
constexpr int kFormFont = 12;
constexpr int kFormBandExtra = 6;
constexpr int kFormExtra = 18;
constexpr int kSheetTitleLine = 22;
constexpr int kSheetHeader = 54;
constexpr int kTitleLine = 18;
constexpr int kTitleExtra = 10;
constexpr int kHeaderLine = 20;
constexpr int kHeaderExtra = 14;
constexpr int kFooterLine = 18;
constexpr int kFooterExtra = 10;
constexpr int kWritingSpace = 58;
// A mailing label runs on the page's 12 px text with 1.45 line heights; an
// empty line keeps 1.2 em; the label pads 3 mm all round, is at least
// 25 mm high, and rows of labels are 10 mm apart (96 px to the inch).
constexpr double kLabelLine = 12 * 1.45;
constexpr double kLabelEmptyLine = 12 * 1.2;
constexpr double kLabelPadding = 2 * 3 * 96 / 25.4;
constexpr double kLabelMinimum = 25 * 96 / 25.4;
constexpr int kLabelGap = 38;
// A label is 40 characters of the monospaced report font (0.63 of its
// size, as for tables) wide, and labels side by side are 5 mm apart.
constexpr double kLabelWidth = 40 * 0.63 * 12;
constexpr double kLabelSpace = 5 * 96 / 25.4;
// A continuous table prints on a Letter page within 12 mm margins, on the
// page's 12 px text with 1.45 line heights, its cells padded 5 px above and
// below with a 1 px rule and its column headings repeated atop every page.
// A column is as wide as its characters of the monospaced font (0.602 of
// its size) and 16 px. Chromium shrinks a table wider than the page to fit
// it, by at most 1.5, and so fits as many more rows on the page.
constexpr double kPrintedShort = 8.5 * 96 - 24 * 96 / 25.4;
constexpr double kPrintedLong = 11 * 96 - 24 * 96 / 25.4;
constexpr double kPrintedLine = 12 * 1.45;
constexpr double kPrintedCellExtra = 2 * 5 + 1;
constexpr double kPrintedCharacter = 0.602 * 12;
constexpr double kPrintedColumnExtra = 16;
constexpr double kMostShrink = 1.5;

// Newlines plus one.
int textLines(std::string_view text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
}

bool hasSummary(const Section& section) {
  return section.Summary.HasTotal || section.Summary.HasAverage;
}

bool hasFooter(const Section& section) {
  return std::ranges::any_of(section.Footer, [](const std::string& f) { return !f.empty(); });
}

class Planner {
 public:
  Planner(const Document& document, const ColumnLayout& columns)
      : document_(document),
        definition_(document.Definition),
        columns_(columns),
        form_(definition_.Layout.Kind == "form"),
        labels_(definition_.Layout.Kind == "labels") {
    bool landscape = definition_.Layout.Orientation == "landscape";
    width_ = landscape ? 960 : 720;
    height_ = landscape ? 720 : 960;
    int heading = 1;
    for (int i : columns_.visible) {
      heading = std::max(heading, textLines(definition_.Columns[i].Title));
    }
    table_head_ = heading * kTableLine + kCellExtra;
    budget_ = height_;
    if (!definition_.HideHeader) {
      budget_ -= lineRows(definition_.Title, width_ / 11) * kSheetTitleLine + kSheetHeader;
    }
    if (labels_) {
      // A browser shrinks a page of labels wider than the sheet to fit it,
      // and so fits as many more rows on it.
      const double across = static_cast<double>(labelColumns());
      const double wide = across * kLabelWidth + (across - 1) * kLabelSpace;
      if (wide > width_) budget_ = static_cast<int>(budget_ * wide / width_);
      // Every row of labels pays the gap above it, the first of a sheet too.
      budget_ += kLabelGap;
    }
  }

  int font() const {
    // A form keeps the type a reader reads on paper and wraps a band wider
    // than the sheet onto further lines of the same record instead.
    if (form_) return kFormFont;
    std::map<int, int> bands;
    bool banded = definition_.Layout.Kind == "form" || definition_.Layout.Kind == "matrix";
    for (int i : columns_.visible) {
      bands[banded ? definition_.Columns[i].Band : 0] += columns_.widths.at(i) + 1;
    }
    int widest = 0;
    for (const auto& [band, sum] : bands) widest = std::max(widest, sum);
    if (widest < 2) widest = 1;
    return std::clamp((width_ * 100 - 2800) / (widest * 63), 5, 12);
  }

  std::vector<Sheet> plan() {
    start();
    walk(document_.Root, 0);
    return std::move(sheets_);
  }

 private:
  void start() {
    sheets_.push_back({.number = static_cast<int>(sheets_.size()) + 1});
    fragments_.clear();
    used_ = 0;
    next_ = false;
  }

  bool summaryBox(const Section& section) const {
    return definition_.SummaryBox || (definition_.Layout.GrandSummaryBox && section.Level == 0);
  }

  int openingCost(bool table) const {
    int cost = 0;
    for (const Section* section : path_) {
      if (fragments_.contains(section)) continue;
      if (!section->Title.empty()) {
        cost += lineRows(section->Title, width_ / 9) * kTitleLine + kTitleExtra;
      }
      for (const HeaderText& header : section->Header) {
        if (!header.Text.empty()) {
          cost += lineRows(header.Text, width_ / 9) * kHeaderLine + kHeaderExtra;
        }
      }
    }
    if (table && !fragments_.contains(path_.back())) cost += table_head_;
    return cost;
  }

  Fragment* ensure(int cost, bool table) {
    if (used_ > 0 && (next_ || openingCost(table) + cost + used_ > budget_)) start();
    used_ += cost + openingCost(table);
    Fragment* parent = nullptr;
    for (const Section* section : path_) {
      auto found = fragments_.find(section);
      if (found != fragments_.end()) {
        parent = found->second;
        continue;
      }
      auto made = std::make_unique<Fragment>();
      made->section = section;
      Fragment* fragment = made.get();
      if (parent == nullptr) {
        sheets_.back().root = std::move(made);
      } else {
        parent->children.push_back(std::move(made));
      }
      fragments_[section] = fragment;
      parent = fragment;
    }
    return parent;
  }

  int recordHeight(const Record& record) const {
    auto cellLines = [&](int i) {
      return i < static_cast<int>(record.Cells.size()) ? textLines(record.Cells[i].Text) : 1;
    };
    if (!form_) {
      int lines = 1;
      for (int i : columns_.visible) lines = std::max(lines, cellLines(i));
      return lines * kTableLine + kCellExtra;
    }
    // The characters a line of the form holds; each column takes its
    // width and the gap after it, and one that does not fit the line
    // begins the next.
    const int across = std::max(1, (width_ * 100 - 2800) / (kFormFont * 63));
    int height = kFormExtra;
    for (int band : columns_.bands) {
      int used = 0;
      int content = 1;
      int label = 1;
      for (int i : columns_.visible) {
        if (definition_.Columns[i].Band != band) continue;
        const int wide = columns_.widths.at(i) + 1;
        if (used > 0 && used + wide > across) {
          height += content * kTableLine + label * kFormLabelLine;
          used = 0;
          content = 1;
          label = 1;
        }
        used += wide;
        content = std::max(content, cellLines(i));
        label = std::max(label, textLines(definition_.Columns[i].Title));
      }
      height += content * kTableLine + label * kFormLabelLine + kFormBandExtra;
    }
    return height;
  }

  // A row of labels: its tallest label and the gap above it.
  int labelRow(const std::vector<Record>& records, std::size_t first) const {
    double tallest = kLabelMinimum;
    const std::size_t end = std::min(records.size(), first + labelColumns());
    for (std::size_t r = first; r < end; ++r) {
      double height = kLabelPadding;
      for (int i : columns_.visible) {
        const std::vector<Cell>& cells = records[r].Cells;
        const bool empty = i >= static_cast<int>(cells.size()) || cells[i].Text.empty();
        height += empty ? kLabelEmptyLine : textLines(cells[i].Text) * kLabelLine;
      }
      tallest = std::max(tallest, height);
    }
    return static_cast<int>(std::ceil(tallest)) + kLabelGap;
  }

  std::size_t labelColumns() const { return definition_.Layout.LabelColumns == 3 ? 3 : 1; }

  int tail(const Section& section) const {
    int height = 0;
    for (const std::string& footer : section.Footer) {
      if (!footer.empty()) height += lineRows(footer, width_ / 8) * kFooterLine + kFooterExtra;
    }
    // Labels show no totals.
    if (!hasSummary(section) || labels_) return height;
    const Summary& summary = section.Summary;
    const std::string& kind = definition_.Layout.Kind;
    if (kind == "form") {
      height += 24;
      for (int i : columns_.visible) {
        if (summary.HasTotal && !summary.Total[i].Text.empty()) height += 18;
        if (summary.HasAverage && !summary.Average[i].Text.empty()) height += 18;
      }
    } else if (kind == "matrix") {
      height += static_cast<int>(columns_.bands.size()) * (table_head_ + 54);
    } else if (summaryBox(section)) {
      height += static_cast<int>(columns_.visible.size()) * 24 + 72;
    } else {
      if (summary.HasTotal) height += definition_.Layout.CompactTotals ? 22 : 44;
      if (summary.HasAverage) height += 44;
      if (document_.SummaryOnly) height += table_head_;
    }
    return height;
  }

  void walk(const Section& section, int closing) {
    path_.push_back(&section);
    if (section.NewPage && used_ > 0) next_ = true;
    int own_tail = tail(section);
    for (std::size_t i = 0; i < section.Children.size(); ++i) {
      bool last = i + 1 == section.Children.size() && section.Records.empty();
      walk(section.Children[i], last ? closing + own_tail : 0);
    }
    const Layout& layout = definition_.Layout;
    for (std::size_t i = 0; i < section.Records.size(); ++i) {
      // Only forms print a page per record.
      if (layout.PagePerRecord && !labels_ && used_ > 0) next_ = true;
      // A row of labels is placed whole, with its first label.
      const std::size_t across = labels_ ? labelColumns() : 1;
      const bool row = i % across == 0;
      bool last = row && i + across >= section.Records.size();
      int reserve = last && layout.BlankRecords == 0 ? closing + own_tail : 0;
      int height = !labels_ ? recordHeight(section.Records[i])
                   : row    ? labelRow(section.Records, i)
                            : 0;
      Fragment* fragment = ensure(height + reserve, !form_ && !labels_);
      used_ -= reserve;
      fragment->records.push_back(&section.Records[i]);
    }
    bool nested = !section.Records.empty() || !section.Children.empty();
    if (hasSummary(section) || hasFooter(section) || !nested) {
      bool table = hasSummary(section) && layout.Kind == "table" && !document_.SummaryOnly &&
                   !summaryBox(section);
      Fragment* fragment = ensure(own_tail, table);
      fragment->closing = true;
      if (table && fragment->records.empty() && fragment->children.empty()) {
        fragment->continuation = true;
      }
    }
    if (!section.Records.empty()) {
      for (int i = 0; i < layout.BlankRecords; ++i) ensure(kWritingSpace, false)->blanks++;
    }
    path_.pop_back();
  }

  const Document& document_;
  const Definition& definition_;
  const ColumnLayout& columns_;
  bool form_;
  bool labels_;
  int width_ = 0;
  int height_ = 0;
  int table_head_ = 0;
  int budget_ = 0;

  std::vector<Sheet> sheets_;
  std::vector<const Section*> path_;
  std::map<const Section*, Fragment*> fragments_;
  int used_ = 0;
  bool next_ = false;
};

}  // namespace

namespace {

// Calls `each` with the code points of every line of `text`.
void eachLineLength(std::string_view text, const auto& each) {
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
    each(static_cast<int>(utf8::RuneCount(line)));
    if (end == std::string_view::npos) return;
    start = end + 1;
  }
}

}  // namespace

int lineRows(std::string_view text, int chars) {
  int rows = 0;
  eachLineLength(text, [&](int count) { rows += std::max(1, (count + chars - 1) / chars); });
  return rows;
}

int longestLine(std::string_view text) {
  int longest = 0;
  eachLineLength(text, [&](int count) { longest = std::max(longest, count); });
  return longest;
}

namespace {

// The record each printed page of a continuous table begins with, when the
// table is all its page holds: records in its root alone, with no title,
// header, group, totals, footer or writing space around them. Empty for any
// other page, whose preview shows it whole.
std::vector<std::size_t> printedList(const Document& document, const ColumnLayout& columns) {
  const Definition& definition = document.Definition;
  const Section& root = document.Root;
  const bool headed =
      std::ranges::any_of(root.Header, [](const HeaderText& h) { return !h.Text.empty(); });
  if (definition.Layout.Kind != "table" || !root.Title.empty() || headed ||
      !root.Children.empty() || hasSummary(root) || hasFooter(root) ||
      definition.Layout.BlankRecords != 0) {
    return {};
  }
  const bool landscape = definition.Layout.Orientation == "landscape";
  double wide = 0;
  int heading = 1;
  for (int i : columns.visible) {
    wide += columns.widths.at(i) * kPrintedCharacter + kPrintedColumnExtra;
    heading = std::max(heading, textLines(definition.Columns[i].Title));
  }
  const double across = landscape ? kPrintedLong : kPrintedShort;
  const double down = landscape ? kPrintedShort : kPrintedLong;
  const double budget = down * std::clamp(wide / across, 1.0, kMostShrink) -
                        (heading * kPrintedLine + kPrintedCellExtra);
  std::vector<std::size_t> starts;
  double used = 0;
  for (std::size_t r = 0; r < root.Records.size(); ++r) {
    int lines = 1;
    for (int i : columns.visible) {
      const std::vector<Cell>& cells = root.Records[r].Cells;
      if (i < static_cast<int>(cells.size())) lines = std::max(lines, textLines(cells[i].Text));
    }
    const double height = lines * kPrintedLine + kPrintedCellExtra;
    // A row is never split, and one taller than a page has a page alone.
    if (starts.empty() || used + height > budget) {
      starts.push_back(r);
      used = 0;
    }
    used += height;
  }
  return starts;
}

}  // namespace

PagePlan paginate(const Document& document, const ColumnLayout& columns) {
  PagePlan plan;
  const Definition& definition = document.Definition;
  const std::string& kind = definition.Layout.Kind;
  // Labels come in sheets of what a printed page holds, with or without the
  // header; other layouts without the header print as one continuous page,
  // which sheets would change (their columns fill the sheet, their text is
  // scaled to it): of a plain list only the pages it prints on are found.
  const bool labels = kind == "labels";
  if (!labels &&
      (definition.HideHeader || (kind != "table" && kind != "form" && kind != "matrix"))) {
    plan.printed = printedList(document, columns);
    return plan;
  }
  Planner planner(document, columns);
  if (!labels) plan.font = planner.font();
  plan.sheets = planner.plan();
  return plan;
}

}  // namespace tessaly::report::definition
