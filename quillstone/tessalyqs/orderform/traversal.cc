/*
 * Decides what leaving a GET of the service window does to the order's lines: going forward out of
 * PRICE moves to the next line or opens a blank one, going back out of the top AREA scrolls up,
 * and leaving a blank I_NAME can remove the line. A step that is not concerned returns an empty
 * serviceStep and changes nothing. The lines and the scroll offset live in the draft; Gets2Array
 * folds the visible values into the lines and Array2Gets projects lines back into GETs. Whenever
 * the window is projected, the offset the projection reports is the one stored.
 */
#include "quillstone/tessalyqs/orderform/traversal.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <utility>

#include "quillstone/orders/pricing.h"
#include "quillstone/store/references.h"
#include "quillstone/tessalyqs/orderform/line_shortcuts.h"
#include "quillstone/tessalyqs/orderform/order_lines.h"
#include "quillstone/tessalyqs/orderform/service_window.h"
#include "quillstone/tessalyqs/orders/calculation_state.h"
#include "quillstone/tessalyqs/posting/preview.h"
#include "quillstone/tessalyqs/reference/profiles.h"
#include "tessaly/base/unicode.h"
#include "tessaly/decimal/decimal.h"
#include "tessaly/entry/scroll/scroll.h"

namespace quillstone::tessalyqs {
namespace {

namespace entry = tessaly::entry;
namespace record = tessaly::record;
namespace scroll = tessaly::entry::scroll;
namespace value = tessaly::value;
using tessaly::Error;
using tessaly::Result;

// Receives the focus once the user has confirmed that the details are done.
constexpr std::string_view kScheduleField = "SCHEDULER";

// Where a GET of the service window stands.
struct serviceGET {
  // Null when the window has no GET of the given name; row then means nothing.
  const scroll::Column* column = nullptr;
  std::int64_t row = 0;
  // The live line it shows, from 1; 0 for none.
  std::int64_t position = 0;
  // Count of live lines, which position never exceeds.
  std::int64_t live = 0;
  std::int64_t offset = 0;
};

// Slots past the last live line keep position 0. With offset 2 and row 1, five live lines give
// position 4, while three live lines give 0 because 2 + 1 is not below 3.
Result<serviceGET> locate(const ServiceDetailWindow& window, const record::Draft& draft,
                          std::string_view field) {
  serviceGET out;
  out.column = window.ColumnOf(field, &out.row);
  TY_ASSIGN_OR_RETURN(out.offset, serviceOffset(draft));
  out.live = liveServiceCount(draft);
  if (out.column != nullptr && out.row >= 0 && out.offset + out.row < out.live) {
    out.position = out.offset + out.row + 1;
  }
  return out;
}

// A copy the callers can extend and move back with setServiceLines, so the draft keeps its old
// lines if a later step fails. It holds every line of the draft, including those that are not
// live.
std::vector<record::Line> linesOf(const record::Draft& draft) {
  std::span<const record::Line> lines = serviceLines(draft);
  return {lines.begin(), lines.end()};
}

// The GET's name and the line's position: what the completion question is
// about.
std::string completionFacts(const entry::Eval& eval, std::int64_t position) {
  // For example "I_NAME2/4" for the second row showing the fourth live line. The answer must bring
  // back the same text, so a scroll or removal in between shows up as a difference.
  return fmt::format("{}/{}", eval.Field, position);
}

// The facts travel with the question and return in the answer, where finishServiceDetails compares
// them. The button ids are matched there by their text, so both places must change together.
tessaly::work::Decision completionQuestion(std::string facts) {
  return {.ID = std::string(kServiceDoneDecision),
          .Title = "Done with details?",
          .Question = "Remove this service line and continue to scheduling? The change is kept "
                      "only when the order is saved.",
          .Severity = tessaly::work::Severity{2},
          .Buttons = {{.ID = "remove", .Label = "Yes — remove line"},
                      {.ID = "review", .Label = "No — keep editing"}},
          .Default = "remove",
          .Cancel = "review",
          .Facts = std::move(facts)};
}

// Folds the GETs into the lines, drops the live line `index` and previews
// the totals again.
Result<serviceStep> removeServiceLine(const tessaly::Context& ctx,
                                      const tessaly::app::Session& session,
                                      tessaly::store::Reader& reader,
                                      const ServiceDetailWindow& window, record::Draft& draft,
                                      const serviceGET& at, bool next) {
  const record::ValueMap gets = draft.Values.value_or(record::ValueMap{});
  // Values typed into the visible rows may not be in the lines yet. Without this fold, projecting
  // the window again would replace them with the lines' older values.
  TY_ASSIGN_OR_RETURN(std::vector<record::Line> folded,
                      scroll::Gets2Array(serviceLines(draft), window.Columns(), at.offset, gets));
  // Position counts from 1 and the index from 0, so the fourth line is removed as index 3.
  TY_ASSIGN_OR_RETURN(std::vector<record::Line> kept,
                      scroll::Remove(folded, at.position - 1));
  setServiceLines(draft, std::move(kept));
  TY_ASSIGN_OR_RETURN(scroll::Projection projection,
                      scroll::Array2Gets(serviceLines(draft), window.Columns(), at.offset));
  setServiceOffset(draft, projection.Offset);
  // The totals were worked out with the removed line, so the calculation is released before the
  // preview runs on the remaining lines.
  TY_TRY(releaseOrderCalculation(draft, true, true));
  serviceStep step{.Handled = true};
  Result<orders::Totals> totals = PreviewOrder(ctx, reader, session.Principal, draft, true);
  // A preview that fails does not fail the step: its text becomes the message of a handled result
  // that is not accepted and carries neither patch nor focus.
  if (!totals) {
    step.Result.Message = totals.error().message();
    return step;
  }
  step.Result.Accept = true;
  step.Result.Patch = std::move(projection.Values);
  if (next) step.Result.Focus = std::string(kScheduleField);
  return step;
}

}  // namespace

// Nulls are left out, so a null field counts the same as a missing one, and a line without values
// is tested on an empty map. FREQUENCY gets a test of its own after the general one: empty, zero
// or unreadable text still counts as blank, while a frequency of 2 makes the line a used one.
bool serviceRowBlank(const record::Line& line) {
  orders::FieldTexts texts;
  if (line.Values) {
    for (const auto& [name, v] : *line.Values) {
      if (!v.IsNull()) texts[name] = v.String();
    }
  }
  if (!orders::BlankServiceLine(texts)) return false;
  auto frequency = texts.find("FREQUENCY");
  if (frequency == texts.end()) return true;
  const std::string_view text = tessaly::unicode::TrimSpace(frequency->second);
  Result<std::int64_t> units = tessaly::decimal::Parse(text, 8);
  return text.empty() || !units || *units == 0;
}

tessaly::Status ensureServiceLine(const tessaly::Context& ctx, const tessaly::app::Session& session,
                                  tessaly::store::Reader& reader, const serviceLineForm& form,
                                  record::Draft& draft) {
  // Lines that are not live do not count, so a draft holding only those still gets a blank line,
  // appended after them.
  if (liveServiceCount(draft) > 0) return {};
  TY_ASSIGN_OR_RETURN(record::Line blank,
                      newServiceLine(ctx, reader, session, *form.Window, *form.Clock));
  std::vector<record::Line> lines = linesOf(draft);
  lines.push_back(std::move(blank));
  setServiceLines(draft, std::move(lines));
  return {};
}

Result<std::int64_t> serviceCapacity(const tessaly::Context& ctx,
                                     const tessaly::app::Session& session,
                                     tessaly::store::Reader& reader) {
  TY_ASSIGN_OR_RETURN(const OrderEntryProfile profile,
                      ReadOrderEntryProfile(ctx, reader, session.Principal));
  store::Values values;
  // With profile ID 0 no JOB_LINES entry is passed on at all; a profile whose JOB_LINES is null
  // passes an entry without a value. OrderServiceLineLimit derives the limit from either.
  if (profile.ID != 0) {
    const value::Value& lines = profile.Value("JOB_LINES");
    values["JOB_LINES"] =
        lines.IsNull() ? std::nullopt : std::optional<std::string>(lines.String());
  }
  return store::OrderServiceLineLimit(values);
}

// Scrolls no further than needed to show the live line `target`, counted from 0, and puts the
// focus on its AREA. With two rows at offset 0, target 2 gives 2 - 2 + 1 = 1 and the focus AREA2;
// at offset 3, target 1 becomes the top line and the focus is AREA1. A target already visible
// leaves the offset alone.
Result<entry::Result> projectServiceTarget(const ServiceDetailWindow& window,
                                           record::Draft& draft, std::vector<record::Line> lines,
                                           std::int64_t target) {
  TY_ASSIGN_OR_RETURN(const std::int64_t offset, serviceOffset(draft));
  const std::int64_t rows = window.Rows();
  std::int64_t wanted = offset;
  if (target < offset) {
    wanted = target;
  } else if (target >= offset + rows) {
    wanted = target - rows + 1;
  }
  // Projected before the lines are moved into the draft, so an error leaves both lines and offset
  // as they were. The focus is counted from the projection's offset, which need not be the one
  // asked for.
  TY_ASSIGN_OR_RETURN(scroll::Projection projection,
                      scroll::Array2Gets(lines, window.Columns(), wanted));
  setServiceLines(draft, std::move(lines));
  setServiceOffset(draft, projection.Offset);
  return entry::Result{.Accept = true,
                       .Patch = std::move(projection.Values),
                       .Focus = fmt::format("AREA{}", target - projection.Offset + 1)};
}

Result<serviceStep> advanceService(const tessaly::Context& ctx,
                                   const tessaly::app::Session& session,
                                   tessaly::store::Reader& reader, const serviceLineForm& form,
                                   record::Draft& draft, const entry::Eval& eval) {
  const ServiceDetailWindow& window = *form.Window;
  std::int64_t row = 0;
  const scroll::Column* column = window.ColumnOf(eval.Field, &row);
  // Only a plain forward step out of PRICE qualifies; jumps, shortcuts and backward moves get the
  // empty step.
  if (column == nullptr || column->Source != "PRICE" ||
      eval.Direction != entry::Direction::Forward ||
      eval.Intent.Kind != entry::IntentKind::Next || !leavingThisGET(eval)) {
    return serviceStep{};
  }
  TY_ASSIGN_OR_RETURN(const serviceGET at, locate(window, draft, eval.Field));
  if (at.position == 0) return serviceStep{};
  std::vector<record::Line> lines = linesOf(draft);
  if (at.position < at.live) {
    // Above the bottom row the next line is already visible, so no scroll is needed and the step
    // is left unhandled.
    if (row < window.Rows() - 1) return serviceStep{};
    // The position counted from 1 is also the index from 0 of the line after it. On the bottom of
    // two rows at offset 0 the position is 2, so target 2 is the third line.
    TY_ASSIGN_OR_RETURN(entry::Result moved,
                        projectServiceTarget(window, draft, std::move(lines), at.position));
    return serviceStep{.Handled = true, .Result = std::move(moved)};
  }

  // The last line: on to a blank line, while the limit allows one.
  std::vector<const record::Line*> live;
  // These pointers refer into `lines` and are not used after Insert replaces it. The list is never
  // empty here, since a position above 0 means at least one live line.
  for (const record::Line& line : lines) {
    if (liveLine(line)) live.push_back(&line);
  }
  // A blank last line does not lead to another one, so repeated steps cannot pile up blank lines.
  if (serviceRowBlank(*live.back())) return serviceStep{};
  TY_ASSIGN_OR_RETURN(const std::int64_t limit, serviceCapacity(ctx, session, reader));
  if (at.live >= limit) return serviceStep{};
  // A blank line without a Base is used again before a new one is made. It can stand before the
  // current line: if the second of four live lines is such a line, the target is index 1 and the
  // focus moves back to it.
  auto unsaved = std::ranges::find_if(
      live, [](const record::Line* line) { return !line->Base && serviceRowBlank(*line); });
  std::int64_t target = at.live;
  if (unsaved != live.end()) {
    target = unsaved - live.begin();
  } else {
    TY_ASSIGN_OR_RETURN(record::Line blank,
                        newServiceLine(ctx, reader, session, window, *form.Clock));
    // Index at.live lies just past the last live line, which is where the target already points.
    TY_ASSIGN_OR_RETURN(lines, scroll::Insert(lines, at.live, limit, blank));
  }
  TY_ASSIGN_OR_RETURN(entry::Result moved,
                      projectServiceTarget(window, draft, std::move(lines), target));
  return serviceStep{.Handled = true, .Result = std::move(moved)};
}

Result<serviceStep> retreatService(const ServiceDetailWindow& window, record::Draft& draft,
                                   const entry::Eval& eval) {
  std::int64_t row = 0;
  const scroll::Column* column = window.ColumnOf(eval.Field, &row);
  // Only the top row needs this: from a lower row the previous line is already on the screen.
  if (column == nullptr || column->Source != "AREA" || row != 0 ||
      eval.Direction != entry::Direction::Reverse ||
      eval.Intent.Kind != entry::IntentKind::Previous || !leavingThisGET(eval)) {
    return serviceStep{};
  }
  TY_ASSIGN_OR_RETURN(const std::int64_t offset, serviceOffset(draft));
  // The first line is at the top, so there is nothing to scroll back to.
  if (offset == 0) return serviceStep{};
  const record::ValueMap gets = draft.Values.value_or(record::ValueMap{});
  // Folding comes first because every visible row is about to show another line. From offset 3 the
  // window moves to 2, and PRICE1, the last GET of the line above, takes the focus.
  TY_ASSIGN_OR_RETURN(std::vector<record::Line> folded,
                      scroll::Gets2Array(serviceLines(draft), window.Columns(), offset, gets));
  TY_ASSIGN_OR_RETURN(scroll::Projection projection,
                      scroll::Array2Gets(folded, window.Columns(), offset - 1));
  setServiceLines(draft, std::move(folded));
  setServiceOffset(draft, projection.Offset);
  return serviceStep{.Handled = true,
                     .Result = {.Accept = true,
                                .Patch = std::move(projection.Values),
                                .Focus = "PRICE1"}};
}

Result<serviceStep> finishServiceDetails(const tessaly::Context& ctx,
                                         const tessaly::app::Session& session,
                                         tessaly::store::Reader& reader,
                                         const ServiceDetailWindow& window, record::Draft& draft,
                                         const entry::Eval& eval) {
  std::int64_t row = 0;
  const scroll::Column* column = window.ColumnOf(eval.Field, &row);
  if (selectionUnderWay(eval) || column == nullptr || column->Source != "I_NAME" ||
      eval.Direction == entry::Direction::Reverse || !leavingThisGET(eval)) {
    return serviceStep{};
  }
  std::string description;
  if (draft.Values) {
    if (auto found = draft.Values->find(eval.Field); found != draft.Values->end()) {
      description = found->second.String();
    }
  }
  // Any text other than white space means the line is in use; a GET missing from the draft's
  // values counts as blank.
  if (!tessaly::unicode::TrimSpace(description).empty()) return serviceStep{};
  TY_ASSIGN_OR_RETURN(const serviceGET at, locate(window, draft, eval.Field));
  const entry::IntentKind kind = eval.Intent.Kind;
  // The first line is never removed this way, and position 0 has no line to remove. Typing and
  // running a shortcut do not count as finishing the details.
  if (at.position < 2 || kind == entry::IntentKind::Input ||
      kind == entry::IntentKind::RunShortcut) {
    return serviceStep{};
  }
  // Leaving by some other way than Next drops the blank line without asking and sets no focus of
  // its own.
  if (kind != entry::IntentKind::Next) {
    return removeServiceLine(ctx, session, reader, window, draft, at, false);
  }
  const std::string facts = completionFacts(eval, at.position);
  const tessaly::work::Answer* answer =
      eval.Resume && eval.Resume->Answer ? &*eval.Resume->Answer : nullptr;
  // The first pass only asks and leaves the draft as it is; the removal waits for the step to be
  // resumed with an answer.
  if (answer == nullptr) {
    return serviceStep{.Handled = true, .Result = {.Decision = completionQuestion(facts)}};
  }
  // An answer given about another line, or another GET, must not remove
  // whatever line now sits here.
  if (answer->DecisionID != kServiceDoneDecision || answer->Facts != facts) {
    return std::unexpected(Error::New("unexpected service completion answer"));
  }
  // Cancelling and choosing to keep editing come to the same: the line stays and the GET is
  // patched with the evaluation's EntryValue.
  if (answer->Cancelled || answer->Button == "review") {
    return serviceStep{.Handled = true, .Result = {.Patch = {{eval.Field, eval.EntryValue}}}};
  }
  if (answer->Button != "remove") {
    return std::unexpected(Error::New("invalid service completion choice"));
  }
  return removeServiceLine(ctx, session, reader, window, draft, at, true);
}

}  // namespace quillstone::tessalyqs
