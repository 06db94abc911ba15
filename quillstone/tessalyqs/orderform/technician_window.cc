/*
 * Builds a scrolling grid of technician rows, with a fixed number of slots laid over the live rows
 * of a draft. The factory makes one GET per column and slot. After that the window is constant,
 * and the scroll offset lives in the draft under kTechniciansOffsetField. Preparing a GET first
 * fills up missing rows, then runs the rules, and only then works out which rows are shown and
 * projects them into a patch. After an entry at either edge of the grid, the window moves by one
 * row if enough live rows exist.
 */
#include "quillstone/tessalyqs/orderform/technician_window.h"

#include <algorithm>
#include <utility>

#include "quillstone/conversion/conversion.h"
#include "quillstone/schema/catalog.h"
#include "quillstone/tessalyqs/orderform/service_window.h"
#include "quillstone/tessalyqs/orders/party_numbers.h"
#include "quillstone/tessalyqs/orders/technician_memory.h"
#include "quillstone/tessalyqs/orders/technician_reads.h"
#include "quillstone/tessalyqs/reference/reference_files.h"
#include "quillstone/tessalyqs/reference/refusals.h"

namespace quillstone::tessalyqs {
namespace {

namespace dict = tessaly::dict;
namespace entry = tessaly::entry;
namespace record = tessaly::record;
namespace scroll = tessaly::entry::scroll;
namespace value = tessaly::value;
using tessaly::Error;
using tessaly::Errorf;
using tessaly::Result;
using tessaly::Status;

struct columnSpec {
  std::string_view source;
  std::string_view picture;
};

// The order here becomes the order of columns_ and fields_. BONUS comes last but technicianWhen
// never lets it be entered, so moveAfterEntry treats TECH_COM as the end of a row.
constexpr columnSpec kColumns[] = {
    {"TECH", "@K!"},
    {"TIME", "999:99"},
    {"LABOR", "@KZ 99,999.99"},
    {"TECH_PRC", "@KZ 999.99"},
    {"TECH_COM", "@KZ 99,999.99"},
    {"BONUS", "@KZ 99,999.99"},
};

dict::Lookup technicianHelp() {
  return {.entity = "PERSON",
          .title = "Technicians",
          .columns = {{.field = "ACCT_NAME", .key = "by_ACCT_NAME", .title = "Name"},
                      {.field = "ACCT_ID", .key = "by_ACCT_ID", .title = "Account number"}},
          .returns = "ACCT_NAME",
          .allow = true};
}

// Returns a copy because the catalog is local and a pointer into it would dangle.
// ensureOrderTechnicianRows compares the text of the missing-structure error, so the two strings
// must stay equal.
Result<schema::Table> technicianTable() {
  TY_ASSIGN_OR_RETURN(const schema::Catalog catalog, schema::LoadRuntime());
  const schema::Table* table = catalog.Table("TE_LINES");
  if (table == nullptr) return std::unexpected(Error::New("TE_LINES structure missing"));
  return *table;
}

// The span views the draft's own vector, so appending a row can invalidate it; take it only after
// rows have been added.
std::span<const record::Line> linesOf(const record::Draft& draft) {
  const std::vector<record::Line>* lines = technicianLines(draft);
  return lines == nullptr ? std::span<const record::Line>() : std::span(*lines);
}

// A line without values, or without the field, reads as "", the same as an empty field.
std::string lineText(const record::Line& line, std::string_view field) {
  if (!line.Values) return "";
  auto found = line.Values->find(std::string(field));
  return found == line.Values->end() ? "" : found->second.String();
}

// Empty text counts as blank, since all_of holds for no characters; a tab does not.
bool blankText(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c == ' '; });
}

}  // namespace

Result<std::shared_ptr<const OrderTechnicianWindow>> NewOrderTechnicianWindow(
    std::int64_t visible) {
  if (visible < 1 || visible > kMaxTechnicianRows) {
    return std::unexpected(Error::New("technician window must show 1..9 rows"));
  }
  TY_ASSIGN_OR_RETURN(const schema::Table table, technicianTable());
  const dict::Entity storage = conversion::compositionStorageEntity(table, table.Name);
  std::shared_ptr<OrderTechnicianWindow> window(new OrderTechnicianWindow());
  for (const columnSpec& spec : kColumns) {
    // The legacy field supplies the blank value and the storage field the shape of the GET, so
    // both must exist before either is used.
    const schema::Field* legacy = table.Field(spec.source);
    auto stored = std::ranges::find(storage.fields, spec.source, &dict::Field::name);
    if (legacy == nullptr || stored == storage.fields.end()) {
      return std::unexpected(Errorf("technician field {} missing", spec.source));
    }
    scroll::Column column{.Source = std::string(spec.source)};
    TY_ASSIGN_OR_RETURN(column.Blank, sourceDefaultValue(*legacy));
    for (std::int64_t slot = 1; slot <= visible; ++slot) {
      dict::Field get = windowGETField(*stored, slot, spec.picture);
      get.blank = "empty";
      get.undo_keys = technicianGETUndoKeys(get.name, spec.source);
      if (spec.source == "TECH") get.lookup = technicianHelp();
      // The name is copied before the next line moves the GET away. Slots run from 1, so slot 1
      // lands at index 0 of GETs.
      column.GETs.push_back(get.name);
      window->fields_.push_back(std::move(get));
    }
    window->columns_.push_back(std::move(column));
  }
  return std::shared_ptr<const OrderTechnicianWindow>(std::move(window));
}

// Each column gets the same number of GETs, so the first one gives the row count.
std::int64_t OrderTechnicianWindow::Rows() const {
  return columns_.empty() ? 0 : static_cast<std::int64_t>(columns_.front().GETs.size());
}

Result<entry::Result> OrderTechnicianWindow::Prepare(const record::Draft& draft,
                                                     std::int64_t offset) const {
  if (liveTechnicianIndices(draft).size() > kMaxTechnicianRows) {
    return std::unexpected(Refused(std::string(kTooManyTechnicianRows)));
  }
  TY_ASSIGN_OR_RETURN(scroll::Projection projected,
                      scroll::Array2Gets(linesOf(draft), columns_, offset));
  return entry::Result{.Accept = true, .Patch = std::move(projected.Values)};
}

// Start counts live rows, while Lines holds indices into the whole line array. The offset is
// clamped so that the last page stays full: with 5 live rows, 2 visible and offset 4, Start
// becomes 3. With 1 live row the limit is -1, which is raised to 0, and one line is shown.
technicianVisibleRows OrderTechnicianWindow::visibleRows(const record::Draft& draft) const {
  const std::vector<std::size_t> live = liveTechnicianIndices(draft);
  std::int64_t offset = 0;
  auto found = draft.Values ? draft.Values->find(std::string(kTechniciansOffsetField))
                            : record::ValueMap::const_iterator();
  // Values is tested first because the iterator is only comparable when the map exists. An offset
  // that is not an integer leaves 0.
  if (draft.Values && found != draft.Values->end()) {
    Result<std::int64_t> kept = found->second.Integer();
    if (kept) offset = *kept;
  }
  const std::int64_t count = static_cast<std::int64_t>(live.size());
  technicianVisibleRows out;
  out.Start = std::max<std::int64_t>(0, std::min(offset, count - Rows()));
  const std::int64_t end = std::min(count, out.Start + Rows());
  for (std::int64_t i = out.Start; i < end; ++i) out.Lines.push_back(live[i]);
  return out;
}

// Slot is zero-based: the second GET of TECH gives slot 1.
technicianGETPlace OrderTechnicianWindow::technicianGET(std::string_view get) const {
  for (const scroll::Column& column : columns_) {
    auto found = std::ranges::find(column.GETs, get);
    if (found != column.GETs.end()) return {column.Source, found - column.GETs.begin()};
  }
  return {};
}

// Scrolls only on Next from the last slot's TECH_COM or Previous from the first slot's TECH; other
// moves return the result as it came. With 2 visible, Start 0 and 3 live rows, Next gives target 1
// and focus TECH2, which now shows the third live row.
Result<entry::Result> OrderTechnicianWindow::moveAfterEntry(record::Draft& draft,
                                                            const entry::Eval& eval,
                                                            std::string_view column,
                                                            std::int64_t slot,
                                                            entry::Result accepted) const {
  const std::int64_t visible = Rows();
  const technicianVisibleRows shown = visibleRows(draft);
  std::string focus;
  std::int64_t target = 0;
  if (eval.Intent.Kind == entry::IntentKind::Next && column == "TECH_COM" && slot == visible - 1) {
    focus = "TECH" + std::to_string(visible);
    target = shown.Start + 1;
  } else if (eval.Intent.Kind == entry::IntentKind::Previous && column == "TECH" && slot == 0 &&
             shown.Start >= 1) {
    focus = "TECH_COM1";
    target = shown.Start - 1;
  } else {
    return accepted;
  }
  const std::int64_t live = static_cast<std::int64_t>(liveTechnicianIndices(draft).size());
  // Without a full page at the target nothing scrolls, and the focus is cleared while the rest of
  // the accepted result stays.
  if (static_cast<std::int64_t>(shown.Lines.size()) < visible || live < target + visible) {
    accepted.Focus.clear();
    return accepted;
  }
  // Projecting before the offset is stored means that a refusal leaves the draft's offset as it
  // was.
  TY_ASSIGN_OR_RETURN(entry::Result projected, Prepare(draft, target));
  if (!draft.Values) draft.Values.emplace();
  (*draft.Values)[std::string(kTechniciansOffsetField)] = value::NewInteger(target);
  // GET names belong to slots, not rows, so after a scroll the projected values must replace
  // accepted ones of the same name.
  for (auto& [name, shownValue] : projected.Patch) accepted.Patch[name] = std::move(shownValue);
  accepted.Patch[std::string(kTechniciansOffsetField)] = value::NewInteger(target);
  accepted.Focus = std::move(focus);
  return accepted;
}

Status ensureOrderTechnicianRows(record::Draft& draft, std::int64_t minimum) {
  if (minimum < 0 || minimum > kMaxTechnicianRows) {
    return std::unexpected(Error::New("invalid technician row count"));
  }
  if (static_cast<std::int64_t>(liveTechnicianIndices(draft).size()) >= minimum) return {};
  Result<schema::Table> table = technicianTable();
  // A missing structure is tolerated, and new rows then carry only their position; other load
  // errors are passed on.
  if (!table && table.error().message() != "TE_LINES structure missing") {
    return std::unexpected(table.error());
  }
  if (!draft.Lines) draft.Lines.emplace();
  std::optional<std::vector<record::Line>>& held =
      (*draft.Lines)[std::string(technicianRelation(draft))];
  if (!held) held.emplace();
  std::vector<record::Line>& lines = *held;
  const std::string position =
      draft.Entity == "CONTRACT" ? "qs_contract_position" : "qs_tech_position";
  // Live rows are recounted after each append, so a new row must count as live for the loop to
  // end.
  while (static_cast<std::int64_t>(liveTechnicianIndices(draft).size()) < minimum) {
    record::ValueMap values;
    if (table) {
      for (const schema::Field& field : table->Fields) {
        TY_ASSIGN_OR_RETURN(values[field.Name], sourceDefaultValue(field));
      }
    }
    // The position counts all lines, deleted ones too: after 3 lines, one of them deleted, the new
    // row gets 3.
    values[position] = value::NewInteger(static_cast<std::int64_t>(lines.size()));
    lines.push_back(record::Line{.Values = std::move(values)});
  }
  return {};
}

// Decides whether a GET may be entered: its slot must show a row, and columns other than TECH need
// a technician filled in first.
bool technicianWhen(const OrderTechnicianWindow& window, const record::Draft& draft,
                    const technicianGETPlace& place) {
  const technicianVisibleRows shown = window.visibleRows(draft);
  if (place.Slot < 0 || place.Slot >= static_cast<std::int64_t>(shown.Lines.size())) return false;
  const record::Line& line = linesOf(draft)[shown.Lines[place.Slot]];
  if (overShortLine(line) || place.Column == "BONUS") return false;
  return place.Column == "TECH" || !blankText(lineText(line, "TECH"));
}

Result<entry::Result> prepareTechnicianGET(const tessaly::Context& ctx,
                                           tessaly::store::Reader& reader, record::Draft& draft,
                                           const entry::Eval& eval,
                                           const OrderTechnicianWindow& window) {
  // Rows are added before the span below is taken, since appending could move the lines.
  TY_TRY(ensureOrderTechnicianRows(draft, draft.Entity == "ORDERS" ? kMaxTechnicianRows : 2));
  TY_TRY(PrepareOrderTechnicianRules(ctx, reader, draft));
  const bool resuming = eval.Resume.has_value();
  // A resumed evaluation skips this visit and the undo seeding below, so neither is repeated.
  if (!resuming) nextOrderPartyVisit(draft, eval.Field);
  const technicianGETPlace place = window.technicianGET(eval.Field);
  const technicianVisibleRows shown = window.visibleRows(draft);
  const std::span<const record::Line> lines = linesOf(draft);
  if (!resuming && place.Slot < static_cast<std::int64_t>(shown.Lines.size())) {
    const record::Line& line = lines[shown.Lines[place.Slot]];
    if (eval.Intent.Kind == entry::IntentKind::Jump && eval.Intent.Field == eval.Field) {
      // A jump onto an over-short line goes to the first visible line that is not one; if there is
      // none, the GET is prepared as usual.
      if (overShortLine(line)) {
        for (std::size_t row = 0; row < shown.Lines.size(); ++row) {
          if (overShortLine(lines[shown.Lines[row]])) continue;
          return entry::Result{.Accept = true, .Focus = "TECH" + std::to_string(row + 1)};
        }
      } else if (place.Column != "TECH" && blankText(lineText(line, "TECH"))) {
        // Jumping to LABOR in slot 1 while its TECH is blank lands on TECH2, the same row.
        return entry::Result{.Accept = true, .Focus = "TECH" + std::to_string(place.Slot + 1)};
      }
    }
    TY_TRY(seedTechnicianGETUndo(draft, line, eval.Field, place.Column));
  }
  // Uses the clamped start, not the stored offset, so the projection matches the rows examined
  // above.
  return window.Prepare(draft, shown.Start);
}

}  // namespace quillstone::tessalyqs
