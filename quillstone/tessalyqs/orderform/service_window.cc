/*
 * Maps a fixed grid of numbered GETs onto the live service lines of a draft. newServiceWindow
 * builds the columns and GET definitions once; after that the window is read-only and the draft
 * carries all that changes. Prepare projects lines onto GETs, while the three operations for
 * leaving a GET differ only in the line check they pass to validate. That method folds the GETs
 * into a copy of the lines, runs the check on one of them and stores the copy only on acceptance.
 */
#include "quillstone/tessalyqs/orderform/service_window.h"

#include <algorithm>
#include <string>
#include <utility>

#include "quillstone/conversion/conversion.h"
#include "quillstone/tessalyqs/orderform/service_catalog.h"
#include "quillstone/tessalyqs/orderform/service_values.h"
#include "quillstone/tessalyqs/orders/calculation_state.h"
#include "quillstone/tessalyqs/reference/reference_files.h"

namespace quillstone::tessalyqs {
namespace {

namespace dict = tessaly::dict;
namespace entry = tessaly::entry;
namespace record = tessaly::record;
namespace scroll = tessaly::entry::scroll;
using tessaly::Error;
using tessaly::Errorf;
using tessaly::Result;

// The refusal text in newServiceWindow spells this limit out, so the two must change together.
constexpr std::int64_t kMostVisibleRows = 99;

// Both views point at string literals in columnSpecs, so they outlive the vector that holds them.
struct columnSpec {
  std::string_view source;
  std::string_view picture;
};

std::vector<columnSpec> columnSpecs(bool descriptions, std::string_view table) {
  std::vector<columnSpec> out = {
      {"AREA", "@K!"},   {"ROOM_LEN", "@KZ 999.9"},    {"ROOM_WID", "@KZ 99.9"},
      {"I_UNIT", "@K!"}, {"QUANTITY", "@KZ 99999.99"}, {"I_TIME", ""},
      {"I_TAX", "9"},    {"PRICE", "@KZ 99,999.99"},
  };
  // Index 5 is I_TIME only while I_NAME is not yet in the list, so this replacement has to come
  // before the insertion below.
  if (table == "CO_LINES") out[5] = {"FREQUENCY", "@KZ 999.9"};
  // Lands after ROOM_WID and before I_UNIT; the order here is the column order of the window.
  if (descriptions) out.insert(out.begin() + 3, {"I_NAME", "@K!"});
  return out;
}

dict::Lookup catalogHelp() {
  return {.entity = "CATALOG",
          .title = "Services & items",
          .columns = {{.field = "ITEM_NAME", .key = "by_ITEM_NAME", .title = "Description"},
                      {.field = "ITEM_ID", .key = "by_ITEM_ID", .title = "Item ID"}},
          .returns = "ITEM_NAME",
          .allow = true};
}

// Any entity other than CONTRACT is taken to be an order.
std::string_view relationOf(const record::Draft& draft) {
  return draft.Entity == "CONTRACT" ? "contract_services" : "order_services";
}

// The index in `lines` of live line `live` (from 0); none past the last.
std::optional<std::size_t> liveIndex(std::span<const record::Line> lines, std::int64_t live) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!liveLine(lines[i])) continue;
    // Counts down over live lines only, while i counts them all: with a live, a dead and a live
    // line, live 1 gives index 2.
    if (live-- == 0) return i;
  }
  return std::nullopt;
}

}  // namespace

dict::Field windowGETField(dict::Field stored, std::int64_t row, std::string_view picture) {
  // Works on its own copy, so the stored definition can serve the next row; AREA in row 1 becomes
  // AREA1. What is not reset below carries over from the stored field.
  stored.name += std::to_string(row);
  stored.column.clear();
  stored.physical.clear();
  stored.import.reset();
  stored.entry_only = true;
  stored.picture = std::string(picture);
  return stored;
}

Result<std::shared_ptr<const ServiceDetailWindow>> newServiceWindow(
    std::int64_t visible, bool descriptions, const schema::Table& source,
    std::shared_ptr<const CatalogBehavior> catalog) {
  if (visible < 1 || visible > kMostVisibleRows) {
    return std::unexpected(Error::New("service window must show 1..99 lines"));
  }
  // The constructor is private and open to this friend function, which std::make_shared could not
  // use.
  std::shared_ptr<ServiceDetailWindow> window(new ServiceDetailWindow());
  window->catalog_ = std::move(catalog);
  window->source_ = source;
  const dict::Entity storage = conversion::compositionStorageEntity(source, source.Name);
  for (const columnSpec& spec : columnSpecs(descriptions, source.Name)) {
    const schema::Field* legacy = source.Field(spec.source);
    auto stored = std::ranges::find(storage.fields, spec.source, &dict::Field::name);
    // Each field is needed twice, from the source table for its blank value and from the storage
    // entity for its GET definition.
    if (legacy == nullptr || stored == storage.fields.end()) {
      return std::unexpected(Errorf("service field {} is missing", spec.source));
    }
    scroll::Column column{.Source = std::string(spec.source)};
    TY_ASSIGN_OR_RETURN(column.Blank, sourceDefaultValue(*legacy));
    // Names count rows from 1 but positions in GETs count from 0, so AREA1 is GETs[0]. ColumnOf
    // and validate rely on this.
    for (std::int64_t row = 1; row <= visible; ++row) {
      dict::Field get = windowGETField(*stored, row, spec.picture);
      if (spec.source == "I_NAME") get.lookup = catalogHelp();
      column.GETs.push_back(get.name);
      window->fields_.push_back(std::move(get));
    }
    window->columns_.push_back(std::move(column));
  }
  // From here on callers hold the window as const, which is what lets drafts share it.
  return std::shared_ptr<const ServiceDetailWindow>(std::move(window));
}

Result<std::shared_ptr<const ServiceDetailWindow>> NewServiceWindow(
    std::int64_t visible, const schema::Table& source,
    std::shared_ptr<const CatalogBehavior> catalog) {
  return newServiceWindow(visible, true, source, std::move(catalog));
}

// Every column is built with the same number of GETs, so the first one speaks for all.
std::int64_t ServiceDetailWindow::Rows() const {
  return columns_.empty() ? 0 : static_cast<std::int64_t>(columns_.front().GETs.size());
}

const scroll::Column* ServiceDetailWindow::ColumnOf(std::string_view get, std::int64_t* row) const {
  for (const scroll::Column& column : columns_) {
    auto found = std::ranges::find(column.GETs, get);
    if (found == column.GETs.end()) continue;
    // Written only on a match, so a caller's row keeps its value when null is returned; PRICE5
    // gives 4.
    if (row != nullptr) *row = found - column.GETs.begin();
    return &column;
  }
  return nullptr;
}

Result<entry::Result> ServiceDetailWindow::Prepare(const record::Draft& draft,
                                                   std::int64_t offset) const {
  TY_ASSIGN_OR_RETURN(scroll::Projection projected,
                      scroll::Array2Gets(serviceLines(draft), columns_, offset));
  return entry::Result{.Accept = true, .Patch = std::move(projected.Values)};
}

Result<entry::Result> ServiceDetailWindow::Valid(record::Draft& draft, std::int64_t offset,
                                                 const entry::Eval& eval) const {
  const schema::Table& source = source_;
  return validate(
      draft, offset,
      [&source](record::Draft& line, std::int64_t, const entry::Eval& field) {
        return ValidateServiceDetail(line, source, field);
      },
      eval);
}

Result<entry::Result> ServiceDetailWindow::ValidDescription(
    const tessaly::Context& ctx, tessaly::store::Reader& reader, record::Draft& draft,
    std::int64_t offset, const tessaly::app::Session& session, const entry::Eval& eval) const {
  // The check prices against the form's stored lines, which are unchanged at that point because
  // validate writes back only after the check has accepted.
  const record::Draft& form = draft;
  return validate(
      draft, offset,
      [&](record::Draft& line, std::int64_t index,
          const entry::Eval& field) -> Result<entry::Result> {
        TY_ASSIGN_OR_RETURN(const std::int64_t net, ServiceSelectionOtherNet(form, index));
        return ValidateServiceDescription(ctx, catalog_.get(), reader, line, net, session, source_,
                                          field);
      },
      eval);
}

Result<ServiceResolution> ServiceDetailWindow::ResolveDescription(const tessaly::Context& ctx,
                                                                  tessaly::store::Reader& reader,
                                                                  record::Draft& draft,
                                                                  std::int64_t offset,
                                                                  const entry::Eval& eval) const {
  const record::Draft& form = draft;
  // Tells an answer of the resolution from a validate that ended early, as when the row has no
  // live line. In that case Handled is true, so the refusal stands as the final answer.
  bool ran = false;
  bool handled = true;
  TY_ASSIGN_OR_RETURN(
      entry::Result result,
      validate(
          draft, offset,
          [&](record::Draft& line, std::int64_t index,
              const entry::Eval& field) -> Result<entry::Result> {
            TY_ASSIGN_OR_RETURN(const std::int64_t net, ServiceSelectionOtherNet(form, index));
            TY_ASSIGN_OR_RETURN(ServiceResolution resolved,
                                ResolveServiceDescription(ctx, reader, line, net, source_, field));
            ran = true;
            handled = resolved.Handled;
            return std::move(resolved.Result);
          },
          eval));
  return ServiceResolution{.Handled = ran ? handled : true, .Result = std::move(result)};
}

Result<entry::Result> ServiceDetailWindow::validate(record::Draft& draft, std::int64_t offset,
                                                    const ServiceLineCheck& check,
                                                    const entry::Eval& eval) const {
  std::int64_t row = 0;
  const scroll::Column* column = ColumnOf(eval.Field, &row);
  if (column == nullptr) return std::unexpected(Errorf("not a service window GET: {}", eval.Field));
  const record::ValueMap gets = draft.Values.value_or(record::ValueMap{});
  // Takes in all the visible GETs, not just the one being left, so values typed in other rows are
  // kept when the lines are stored.
  TY_ASSIGN_OR_RETURN(std::vector<record::Line> lines,
                      scroll::Gets2Array(serviceLines(draft), columns_, offset, gets));
  // Run only for the offset it settles on, which may differ from the one asked for; the projected
  // values are not used.
  TY_ASSIGN_OR_RETURN(const scroll::Projection merged, scroll::Array2Gets(lines, columns_, offset));
  const std::int64_t effective = merged.Offset;
  const std::optional<std::size_t> index = liveIndex(lines, effective + row);
  if (!index) return entry::Result{.Message = "Add a service line before entering its details."};

  record::Line& edited = lines[*index];
  // The check gets a draft of its own holding just this line, so whatever it changes is dropped if
  // it refuses or fails.
  record::Draft line;
  line.Entity = source_.Name;
  line.Base = edited.Base;
  line.Values = edited.Values.value_or(record::ValueMap{});
  line.Working = edited.Working;
  entry::Eval field = eval;
  // The check knows line fields, not GETs: AREA2 is passed on as AREA, with the entry value and
  // direction kept.
  field.Field = column->Source;
  TY_ASSIGN_OR_RETURN(entry::Result checked, check(line, static_cast<std::int64_t>(*index), field));
  if (!checked.Accept) return checked;

  // The patch goes on top of the line's values before projecting, so recalculated fields such as
  // PRICE show up in the answer too.
  for (auto& [name, v] : checked.Patch) line.Values->insert_or_assign(name, std::move(v));
  edited.Values = std::move(line.Values);
  edited.Working = std::move(line.Working);
  // Done before the draft is touched, since it can still fail.
  TY_ASSIGN_OR_RETURN(scroll::Projection projected, scroll::Array2Gets(lines, columns_, effective));

  std::string focus = checked.Focus;
  // A focus on QUANTITY while leaving AREA2 becomes QUANTITY2; a name that matches no column
  // passes through as it is.
  for (const scroll::Column& target : columns_) {
    if (target.Source == focus) {
      focus = target.GETs[static_cast<std::size_t>(row)];
      break;
    }
  }
  // The only write to the draft, placed after the last step that can return an error. It replaces
  // the whole relation with the merged copy, dead lines included.
  if (!draft.Lines) draft.Lines.emplace();
  (*draft.Lines)[std::string(relationOf(draft))] = std::move(lines);
  return entry::Result{.Accept = true, .Patch = std::move(projected.Values), .Focus = focus};
}

}  // namespace quillstone::tessalyqs
