/*
 * Turns a description typed on an order's service line, or an item picked for it, into field
 * changes for that line. Validation first settles an answer to an earlier question, then resolves
 * the entry by pick, unchanged text or catalog match. Picks, unique matches, newly defined items
 * and text kept as typed all pass through one selection routine, which returns a patch and leaves
 * the line's values alone. The pricing basis and last detail texts go into the line's working
 * memory. Without a unique match the user is asked, and the answer comes back through validation.
 */
#include "quillstone/tessalyqs/orderform/service_catalog.h"

#include <fmt/format.h>

#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "quillstone/orders/errors.h"
#include "quillstone/orders/money.h"
#include "quillstone/orders/service.h"
#include "quillstone/store/values.h"
#include "quillstone/tessalyqs/orderform/item_definition.h"
#include "quillstone/tessalyqs/orders/calculation_state.h"
#include "quillstone/tessalyqs/orders/service_basis.h"
#include "quillstone/tessalyqs/orders/not_found_question.h"
#include "quillstone/tessalyqs/orders/service_details.h"
#include "quillstone/tessalyqs/reference/stored_record.h"
#include "quillstone/tessalyqs/reference/typed_values.h"
#include "tessaly/base/unicode.h"
#include "tessaly/value/value.h"

namespace quillstone::tessalyqs {
namespace {

namespace entry = tessaly::entry;
namespace record = tessaly::record;
namespace store = tessaly::store;
namespace value = tessaly::value;
using tessaly::Context;
using tessaly::Error;
using tessaly::Errorf;
using tessaly::Result;

constexpr std::size_t kItemNumberWidth = 5;
constexpr std::string_view kDefineItemDialog = "qs_order_define_item";

// Carries a refusal the user can act on; a broken precondition or a failed read goes out as an
// unexpected Error instead.
entry::Result message(std::string text) { return {.Message = std::move(text)}; }

// Besides being the text to match, this is the facts string of the missing-item question and is
// compared with the facts of a define-item answer.
std::string description(const record::Draft& line) { return canonicalText(line.Values, "I_NAME"); }

// The row helper takes a Line, so the draft's working memory is wrapped in one; nothing else of
// the line is passed on.
Result<orders::Basis> lineBasis(const record::Draft& line) {
  return serviceRowBasis(record::Line{.Working = line.Working});
}

// The identities the match statement `field` gives for `term`.
Result<std::vector<std::int64_t>> matches(const Context& ctx, store::Reader& reader,
                                          std::string_view field, std::string_view term) {
  // The statement strips trailing spaces from the stored column, so the term must lose them too:
  // "OIL " would never equal the first four characters of a stored "OIL".
  TY_ASSIGN_OR_RETURN(value::Value argument, value::NewText(trimRight(term)));
  TY_ASSIGN_OR_RETURN(std::unique_ptr<store::Rows> rows,
                      reader.Query(ctx, fmt::format("qs.services.match.{}", field), {argument}));
  std::vector<std::int64_t> out;
  // Reading runs in a lambda so that an error inside it still reaches Close below. A read error is
  // reported ahead of a close error.
  Result<void> read = [&]() -> Result<void> {
    while (rows->Next()) {
      const std::vector<value::Value> row = rows->Values();
      // The shape is checked before the dereference below, so a null or a value of another kind
      // becomes an error.
      if (row.size() != 1 || row[0].Kind() != value::Integer || row[0].IsNull()) {
        return std::unexpected(Error::New("invalid Catalog match shape"));
      }
      out.push_back(*row[0].Integer());
    }
    return rows->Err();
  }();
  tessaly::Status closed = rows->Close();
  if (!read) return std::unexpected(read.error());
  if (!closed) return std::unexpected(closed.error());
  return out;
}

// A null choice tells the selection to work from the line's own text, with no catalog item behind
// it.
Result<entry::Result> typedAsTyped(const Context& ctx, store::Reader& reader, record::Draft& line,
                                   std::int64_t other_net, const schema::Table& lines) {
  return SelectServiceCatalog(ctx, reader, line, nullptr, other_net, lines);
}

tessaly::work::Decision missingQuestion(std::string facts) {
  return notFoundQuestion(
      std::string(kCatalogMissingDecision), "Item not found",
      "No unique Catalog item matches this description. How would you like to continue?",
      std::move(facts));
}

}  // namespace

Result<std::int64_t> ServiceSelectionOtherNet(const record::Draft& draft, std::int64_t index) {
  std::int64_t net = 0;
  const std::span<const record::Line> lines = serviceLines(draft);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (static_cast<std::int64_t>(i) == index || !liveLine(lines[i])) continue;
    TY_ASSIGN_OR_RETURN(const orders::Exact price,
                        orders::Fixed(canonicalText(lines[i].Values, "PRICE"), 2));
    TY_ASSIGN_OR_RETURN(const std::int64_t cents, orders::Rounded(price, 2));
    // The builtin reports a sum that does not fit in 64 bits, where a plain signed addition would
    // be undefined.
    if (__builtin_add_overflow(net, cents, &net)) {
      return std::unexpected(Error::New("service subtotal exceeds supported range"));
    }
  }
  return net;
}

// One prefix search per field, under the names that matches() builds, so the two formats must
// change together. "OIL" finds "OIL CHANGE" as well as "OIL". Two rows are enough to tell a unique
// hit from an ambiguous one, hence LIMIT 2; the identities returned are not a full list.
std::vector<store::Statement> ServiceCatalogMatchStatements() {
  std::vector<store::Statement> out;
  for (std::string_view field : {"ITEM_ID", "ITEM_NAME"}) {
    out.push_back(
        {.Name = fmt::format("qs.services.match.{}", field),
         .SQL = {{"sqlite",
                  fmt::format("SELECT id FROM qs_ty_catalog WHERE deleted_at IS NULL "
                              "AND substr(rtrim(\"{0}\", ' '), 1, length(?1)) = ?1 "
                              "ORDER BY CAST(\"{0}\" AS BLOB), qs_physical_tie, id LIMIT 2",
                              field)}},
         .Results = {{.Type = value::Integer}}});
  }
  return out;
}

Result<std::optional<record::Record>> MatchServiceCatalog(const Context& ctx, store::Reader& reader,
                                                          std::string_view text) {
  // An empty term is a prefix of every row, so blank text is turned away before any query.
  if (tessaly::unicode::TrimSpace(text).empty()) return std::nullopt;
  // Terms are tried in the order given. No hit moves on to the next term, one hit settles the
  // match, and two end the search at once, so a later term cannot override an ambiguous earlier
  // one. The caller gets the same empty result for blank, unknown and ambiguous text.
  for (const orders::LookupTerm& term : orders::CatalogLookupTerms(text, kItemNumberWidth)) {
    TY_ASSIGN_OR_RETURN(const std::vector<std::int64_t> found,
                        matches(ctx, reader, term.Field, term.Text));
    if (found.size() == 1) {
      TY_ASSIGN_OR_RETURN(record::Record item,
                          reader.Get(ctx, "CATALOG", {value::NewInteger(found.front())}));
      return item;
    }
    if (found.size() > 1) return std::nullopt;
  }
  return std::nullopt;
}

Result<entry::Result> SelectServiceCatalog(const Context& ctx, store::Reader& reader,
                                           record::Draft& line, const record::Record* chosen,
                                           std::int64_t other_net, const schema::Table& lines) {
  TY_ASSIGN_OR_RETURN(const orders::Basis basis, lineBasis(line));
  std::optional<orders::CatalogService> item;
  if (chosen != nullptr) {
    // A chosen record has to be a stored catalog row with a single-part key and a version of at
    // least 1, since both are used to read it again.
    if (chosen->Entity != "CATALOG" || !chosen->ID || chosen->ID->size() != 1 ||
        chosen->Version < 1) {
      return std::unexpected(Error(orders::ErrCatalogSelection));
    }
    const Result<std::int64_t> id = chosen->ID->front().Integer();
    if (!id || *id < 1) return std::unexpected(Error::New("invalid Catalog identity"));
    // The row is read afresh because it may have changed since it was picked. A deletion or
    // another version is a conflict, and the values used below come from this read, not from
    // `chosen`.
    TY_ASSIGN_OR_RETURN(const record::Record current, reader.Get(ctx, "CATALOG", *chosen->ID));
    if (current.DeletedAt || current.Version != chosen->Version) {
      return std::unexpected(storedConflict("CATALOG", *chosen->ID, chosen->Version, current));
    }
    item = orders::CatalogService{
        .ID = *id, .Version = current.Version, .Values = legacyTexts(current.Values)};
  }
  Result<orders::SelectedService> selected =
      orders::SelectService(legacyTexts(line.Values), basis, item, other_net);
  if (!selected) return message(selected.error().message());
  // With an item the cursor goes on to QUANTITY; text kept as typed names no field to focus.
  return serviceSelectionPatch(line, selected->Values, item ? "QUANTITY" : "", lines,
                               selected->Basis);
}

// Compares the selected values with the line and returns just the differences. It walks the
// table's fields, so a selected name the table lacks is ignored, and a field the selection does
// not mention keeps its value.
Result<entry::Result> serviceSelectionPatch(record::Draft& line,
                                            const orders::ServiceValues& selected,
                                            std::string_view focus, const schema::Table& lines,
                                            const orders::Basis& basis) {
  const orders::ServiceValues current = legacyTexts(line.Values);
  entry::Result out{.Accept = true, .Focus = std::string(focus)};
  for (const schema::Field& field : lines.Fields) {
    auto chosen = selected.find(field.Name);
    if (chosen == selected.end()) continue;
    auto held = current.find(field.Name);
    const std::optional<std::string> before = held == current.end() ? std::nullopt : held->second;
    // Text that is already held is skipped before conversion, so an old value is not refused for
    // its format. A field absent from the line is not treated as a held null: it goes on and is
    // patched.
    if (held != current.end() && before == chosen->second) continue;
    Result<std::optional<std::string>> canonical =
        quillstone::store::CanonicalFieldValue(field, chosen->second);
    if (!canonical) return message(canonical.error().message());
    TY_ASSIGN_OR_RETURN(value::Value typed, catalogTyped(field, *canonical));
    const value::Value* existing = nullptr;
    if (line.Values) {
      auto found = line.Values->find(field.Name);
      if (found != line.Values->end()) existing = &found->second;
    }
    // Different texts can still convert to the same typed value, which needs no patch.
    if (existing == nullptr || !existing->Equal(typed)) {
      out.Patch.insert_or_assign(field.Name, std::move(typed));
    }
  }
  serviceDetailsMemory memory{.Basis = basis};
  for (std::string_view name : kServiceDetailTexts) {
    auto found = selected.find(std::string(name));
    if (found != selected.end()) memory.Last.emplace(name, found->second.value_or(std::string()));
  }
  // Stored only after every field has converted, so a refusal above leaves the working memory
  // untouched. It is written even when the patch is empty, because the basis may have changed.
  TY_TRY(putServiceDetails(line, memory));
  return out;
}

// The order of the cases matters: a pick beats everything, then a cancelled answer, then moving
// back, and only then is the text looked at. Handled is false in one case, text without a unique
// match, which tells the caller to ask.
Result<ServiceResolution> ResolveServiceDescription(const Context& ctx, store::Reader& reader,
                                                    record::Draft& line, std::int64_t other_net,
                                                    const schema::Table& lines,
                                                    const entry::Eval& eval) {
  // Moving back writes the entry value into I_NAME, so an evaluation of another field would put
  // that field's value there.
  if (eval.Field != "I_NAME") {
    return std::unexpected(Errorf("not a service description GET: {}", eval.Field));
  }
  const record::Record* picked = nullptr;
  if (eval.Resume && eval.Resume->Selection) {
    picked = &*eval.Resume->Selection;
  } else if (eval.Intent.Selection) {
    picked = &*eval.Intent.Selection;
  }
  if (picked != nullptr) {
    TY_ASSIGN_OR_RETURN(entry::Result applied,
                        SelectServiceCatalog(ctx, reader, line, picked, other_net, lines));
    return ServiceResolution{.Handled = true, .Result = std::move(applied)};
  }
  if (eval.Resume && eval.Resume->Answer && eval.Resume->Answer->Cancelled) {
    return ServiceResolution{.Handled = true};
  }
  // Going back restores the value the field had on entry and runs no lookup, so a half-typed
  // description does not hold the user.
  if (eval.Direction == entry::Direction::Reverse) {
    return ServiceResolution{.Handled = true,
                             .Result = {.Accept = true, .Patch = {{"I_NAME", eval.EntryValue}}}};
  }
  const std::string typed = description(line);
  if (tessaly::unicode::TrimSpace(typed).empty()) {
    return ServiceResolution{
        .Handled = true,
        .Result = message("Enter a service description, or choose an item from Help.")};
  }
  TY_ASSIGN_OR_RETURN(const orders::Basis basis, lineBasis(line));
  // Unchanged text is accepted as it stands, without selecting again and replacing the line's
  // other values. Blank text has already returned, so a missing entry value, read as "", cannot
  // match here.
  if (typed == catalogString(eval.EntryValue).value_or(std::string()) || typed == basis.Name) {
    return ServiceResolution{.Handled = true, .Result = {.Accept = true}};
  }
  TY_ASSIGN_OR_RETURN(const std::optional<record::Record> match,
                      MatchServiceCatalog(ctx, reader, typed));
  if (!match) return ServiceResolution{};
  TY_ASSIGN_OR_RETURN(entry::Result applied,
                      SelectServiceCatalog(ctx, reader, line, &*match, other_net, lines));
  return ServiceResolution{.Handled = true, .Result = std::move(applied)};
}

Result<entry::Result> ValidateServiceDescription(
    const Context& ctx, const CatalogBehavior* catalog, store::Reader& reader,
    record::Draft& line, std::int64_t other_net, const tessaly::app::Session& session,
    const schema::Table& lines,
    const entry::Eval& eval) {
  const tessaly::work::Answer* answer =
      eval.Resume && eval.Resume->Answer ? &*eval.Resume->Answer : nullptr;
  // Leaving the lookup list without a pick resets the line through the same patch routine, with
  // the basis the reset gives.
  if (answer != nullptr && answer->DecisionID == kCatalogSelectLookup && answer->Cancelled) {
    Result<orders::SelectedService> reset = orders::ResetServiceLookup(legacyTexts(line.Values));
    if (!reset) return message(reset.error().message());
    return serviceSelectionPatch(line, reset->Values, "", lines, reset->Basis);
  }
  if (answer != nullptr && answer->DecisionID == kCatalogAddDecision) {
    // The definition belongs to the description it was opened for; if the text has changed since,
    // the answer is rejected before anything is saved.
    if (eval.Resume->Dialog != kDefineItemDialog || answer->Facts != description(line)) {
      return std::unexpected(Error::New("item definition no longer matches this line"));
    }
    if (answer->Cancelled) return typedAsTyped(ctx, reader, line, other_net, lines);
    if (catalog == nullptr) return message("Item definition is unavailable.");
    TY_ASSIGN_OR_RETURN(const record::Record item,
                        saveOrderItem(*catalog, ctx, session, reader, *answer));
    // The saved record takes the same path as a pick, including the fresh read and version check.
    return SelectServiceCatalog(ctx, reader, line, &item, other_net, lines);
  }
  if (answer != nullptr && answer->DecisionID == kCatalogMissingDecision) {
    if (answer->Button == "add") {
      // Only defining an item needs the catalog behavior; matching, picking and keeping the text
      // work without it.
      if (catalog == nullptr) return message("Item definition is unavailable.");
      value::Value typed;
      if (line.Values && line.Values->contains("I_NAME")) typed = line.Values->at("I_NAME");
      return newOrderItem(*catalog, ctx, session, reader, typed);
    }
    if (answer->Button == "accept") return typedAsTyped(ctx, reader, line, other_net, lines);
    if (answer->Button == "review") return message("Continue editing the service description.");
    if (answer->Button == "select") {
      // The list's pick returns as a resumed selection and is applied by
      // ResolveServiceDescription; its cancel is caught at the top of this function.
      return entry::Result{.Lookup = std::string(kCatalogSelectLookup)};
    }
    return std::unexpected(Error::New("unknown missing Catalog choice"));
  }
  TY_ASSIGN_OR_RETURN(ServiceResolution resolved,
                      ResolveServiceDescription(ctx, reader, line, other_net, lines, eval));
  if (resolved.Handled) return std::move(resolved.Result);
  // The current description goes along as the question's facts.
  return entry::Result{.Decision = missingQuestion(description(line))};
}

}  // namespace quillstone::tessalyqs
