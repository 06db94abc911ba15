/*
 * Does the work that the behaviours of several reference files have in common: blank values,
 * layouts, checks of a draft at its save, search keys. The save checks read the draft through
 * draftValue and, where the stored record matters, storedValue; a null pointer from either means
 * that side has no such field. A check lets the save go on with an empty Status and stops it with
 * an error, built by fieldProblem when one field is to blame. Nothing is kept between calls except
 * the default save hooks that referenceBehavior holds.
 */
#include "quillstone/tessalyqs/reference/reference_files.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <utility>

#include "quillstone/conversion/conversion.h"
#include "quillstone/numbering/numbering.h"
#include "quillstone/store/values.h"
#include "quillstone/tessalyqs/reference/header_checks.h"
#include "quillstone/tessalyqs/reference/typed_values.h"
#include "quillstone/tessalyqs/workspace/file_rights.h"
#include "tessaly/app/contract.h"
#include "tessaly/base/unicode.h"
#include "tessaly/engine/errors.h"
#include "tessaly/work/unit.h"

namespace quillstone::tessalyqs {

namespace value = tessaly::value;
using tessaly::Error;
using tessaly::Result;
using tessaly::Status;

// Resolving a null entity yields the framework's defaults, of which the save hooks are kept; both
// write hooks below dereference save_ without a test, so it must not be null.
referenceBehavior::referenceBehavior()
    : save_(tessaly::app::ResolveEntity(nullptr).SaveHooks) {}

// A derived class that overrides this and does not call it skips the default hook.
Result<std::optional<tessaly::app::Replacement>> referenceBehavior::BeforeWrite(
    const tessaly::Context& ctx, tessaly::work::Unit& unit, tessaly::record::Draft& draft) const {
  return save_->BeforeWrite(ctx, unit, draft);
}

Status referenceBehavior::AfterWrite(const tessaly::Context& ctx, tessaly::work::Unit& unit,
                                     tessaly::record::Draft& draft,
                                     const tessaly::record::ID& id) const {
  return save_->AfterWrite(ctx, unit, draft, id);
}

Result<value::Value> sourceDefaultValue(const schema::Field& field) {
  if (field.Type == "C") return value::NewText("");
  if (field.Type == "N") {
    if (field.Decimals > 0) return value::NewDecimal(0, field.Decimals);
    return value::NewInteger(0);
  }
  if (field.Type == "D") return value::Null(value::Date);
  if (field.Type == "L") return value::NewBool(false);
  return std::unexpected(Error::New(fmt::format("unsupported Sources field {}", field.Name)));
}

// Values the draft already holds are overwritten. If a field's type is unsupported, the fields
// before it in table order stay filled.
Status fillBlankValues(const schema::Table& table, tessaly::record::Draft& draft) {
  if (!draft.Values) draft.Values.emplace();
  for (const schema::Field& field : table.Fields) {
    TY_ASSIGN_OR_RETURN((*draft.Values)[field.Name], sourceDefaultValue(field));
  }
  return {};
}

// The name must match the embedded file's name exactly, ending included: "routes.json", not
// "routes".
Result<tessaly::layout::Form> referenceLayout(std::string_view name) {
  for (const tessaly::EmbeddedFile& file : referenceGeometry()) {
    if (file.name != name) continue;
    // With exceptions turned off, bad JSON comes back as a discarded value, which the next test
    // turns into an error naming the layout.
    nlohmann::json tree = nlohmann::json::parse(file.bytes, nullptr, false);
    if (tree.is_discarded()) {
      return std::unexpected(Error::New(fmt::format("layout {}: invalid JSON", name)));
    }
    TY_ASSIGN_OR_RETURN(std::optional<tessaly::layout::Form> form, tessaly::layout::Parse(tree));
    // Parsing can succeed and still give no form; that counts as a failure here, so a caller with
    // a result always has a form.
    if (!form) return std::unexpected(Error::New(fmt::format("layout {}: empty", name)));
    return std::move(*form);
  }
  return std::unexpected(Error::New(fmt::format("layout {} is not compiled in", name)));
}

// The pointer leads into the draft's own values and must not outlive them. A field that is present
// but null gives a non-null pointer.
const value::Value* draftValue(const tessaly::record::Draft& draft, std::string_view field) {
  if (!draft.Values) return nullptr;
  auto found = draft.Values->find(std::string(field));
  return found == draft.Values->end() ? nullptr : &found->second;
}

const value::Value* storedValue(const tessaly::record::Draft& draft, std::string_view field) {
  if (!draft.Base || !draft.Base->Values) return nullptr;
  auto found = draft.Base->Values->find(std::string(field));
  return found == draft.Base->Values->end() ? nullptr : &found->second;
}

std::optional<std::string> valueText(const value::Value* v) {
  return v == nullptr ? std::nullopt : catalogString(*v);
}

// Only spaces are cut, not tabs, and a text of spaces alone becomes empty. The result is a view of
// the caller's characters.
std::string_view trimTrailing(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

Result<tessaly::entry::Result> paddedSearchNumber(const tessaly::record::Draft& draft,
                                                  std::string_view key, int width,
                                                  std::string refusal) {
  const value::Value* typed = draftValue(draft, key);
  if (typed == nullptr || typed->IsNull()) return tessaly::entry::Result{.Accept = true};
  TY_ASSIGN_OR_RETURN(const std::string raw, typed->Text());
  Result<std::string> padded =
      numbering::SearchIdentifier(tessaly::unicode::TrimSpace(raw), width);
  // A number that cannot be padded is an ordinary answer without Accept, carrying the caller's
  // message in place of the padding error; a failure to read the text above is returned as an
  // error instead.
  if (!padded) return tessaly::entry::Result{.Message = std::move(refusal)};
  TY_ASSIGN_OR_RETURN(value::Value text, value::NewText(*padded));
  // The patch writes the padded text back under the same key.
  return tessaly::entry::Result{.Accept = true, .Patch = {{std::string(key), std::move(text)}}};
}

Status confirmDuplicateName(const tessaly::Context& ctx, tessaly::work::Unit& unit,
                            const tessaly::record::Draft& draft, const duplicateName& rule) {
  TY_ASSIGN_OR_RETURN(const std::int64_t record_id, catalogRecordID(draft));
  const std::string name = valueText(draftValue(draft, rule.Field)).value_or("");
  const std::string key = rule.Key(name);
  // Keys are compared, not names, so an edit that leaves the key alone raises no question. Without
  // the Base test, a new record with a blank name would equal the missing stored name and skip the
  // lookup.
  if (draft.Base && rule.Key(valueText(storedValue(draft, rule.Field)).value_or("")) == key) {
    return {};
  }
  // The approval holds for one key: a name changed after entry to one with another key is looked
  // up again.
  if (workingText(draft, rule.Approval) == key) return {};
  // The record's own id is passed so that it does not count as its own duplicate.
  TY_ASSIGN_OR_RETURN(const bool taken, rule.Taken(ctx, unit.W(), record_id, name));
  if (!taken) return {};
  TY_ASSIGN_OR_RETURN(const tessaly::work::Answer answer, unit.Require(ctx, rule.Question(key)));
  // Any button but "accept" ends the save, as does a cancelled answer.
  if (answer.Cancelled || answer.Button != "accept") {
    return std::unexpected(Error(tessaly::work::ErrCancelled));
  }
  return {};
}

// The problem travels inside engine::Invalid, from which a receiver can read back the field and
// message.
Error fieldProblem(std::string field, std::string message) {
  return tessaly::MakeError(tessaly::engine::Invalid{
      .Problems = {{.Line = -1, .Field = std::move(field), .Message = std::move(message)}}});
}

Status checkRecordOrder(const tessaly::record::Draft& draft) {
  const value::Value* held = draftValue(draft, conversion::TieField);
  if (held == nullptr) return {};
  const value::Value* stored = storedValue(draft, conversion::TieField);
  // With 7 stored, a draft holding 7 passes and one holding 8 is refused; on a new record 7 is
  // refused too, since only a null integer is expected.
  const value::Value expected = stored != nullptr ? *stored : value::Null(value::Integer);
  if (held->Equal(expected)) return {};
  return std::unexpected(fieldProblem(std::string(conversion::TieField),
                                      "Record order is maintained by the application."));
}

Status checkCanonical(const schema::Table& table, const tessaly::record::Draft& draft) {
  for (const schema::Field& field : table.Fields) {
    const value::Value* held = draftValue(draft, field.Name);
    if (held == nullptr) continue;
    // Only success or failure counts: the canonical text is dropped and the draft is not
    // rewritten.
    Result<std::optional<std::string>> canonical =
        store::CanonicalFieldValue(field, catalogString(*held));
    if (!canonical) return std::unexpected(fieldProblem(field.Name, canonical.error().message()));
  }
  return {};
}

void searchUpperKeys(tessaly::dict::Entity& entity) {
  for (tessaly::dict::SearchKey& key : entity.search_keys) {
    // A key without parts has no front to fold, but still gets the tie breaker and the index
    // below.
    if (!key.parts.empty()) key.parts.front().normalize = std::string(kSearchUpperName);
    // Replaces any earlier tie breaker; the id settles the order of records whose record order is
    // equal.
    key.tie_breaker = {std::string(conversion::TieField), "id"};
    key.indexed = true;
  }
}

std::vector<std::shared_ptr<const tessaly::store::keycodec::Normalizer>> searchUpperNormalizers() {
  return {std::make_shared<const SearchUpper>()};
}

// The catalogue is loaded on each call and dies with it, so the table is returned as a copy. A
// failed load keeps its own error; `missing` is used only for an unknown name.
Result<schema::Table> runtimeTable(std::string_view name, std::string_view missing) {
  TY_ASSIGN_OR_RETURN(const schema::Catalog catalog, schema::LoadRuntime());
  const schema::Table* table = catalog.Table(name);
  if (table == nullptr) return std::unexpected(Error::New(std::string(missing)));
  return *table;
}

}  // namespace quillstone::tessalyqs
