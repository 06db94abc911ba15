/*
 * Makes the technician rows of an order draft ready to be saved. PrepareOrderTechnicianSave reads
 * the stored rows, matches the draft's lines to them by identity and version, has the technician
 * rule check each line, then stamps, converts and numbers the lines that stay. It works on a copy
 * of the lines and puts them into the draft as its last step, so a failure leaves the draft as it
 * was. Nothing is written to the store here.
 */
#include "quillstone/tessalyqs/orders/technician_save.h"

#include <fmt/format.h>

#include <charconv>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "quillstone/store/values.h"
#include "quillstone/tessalyqs/orders/calculation_state.h"
#include "quillstone/tessalyqs/orders/technician_memory.h"
#include "quillstone/tessalyqs/orders/technician_reads.h"
#include "quillstone/tessalyqs/reference/stored_record.h"
#include "quillstone/tessalyqs/reference/typed_values.h"

namespace quillstone::tessalyqs {
namespace {

namespace record = tessaly::record;
namespace value = tessaly::value;
using tessaly::Error;
using tessaly::Result;
using tessaly::Status;

constexpr std::string_view kRelation = "order_technicians";

// The one integer identity of a stored record.
Result<std::int64_t> identityOf(const record::Record& stored) {
  // A missing identity or one of several parts is refused, so `front` is only reached with exactly
  // one value.
  if (!stored.ID || stored.ID->size() != 1) return std::unexpected(Error(store::ErrInvalid));
  return stored.ID->front().Integer();
}

// Only the space character is trimmed; a tab counts as text.
std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// Whether the line names a technician.
bool named(const record::Line& line) {
  if (!line.Values) return false;
  auto found = line.Values->find("TECH");
  return found != line.Values->end() && !trimBlanks(found->second.String()).empty();
}

// An absent key and a key without a value both read as the empty text.
std::string memoryText(const entry::Values& values, std::string_view key) {
  auto found = values.find(std::string(key));
  return found == values.end() || !found->second ? "" : *found->second;
}

// Empty text is 0, and otherwise the whole text must be a number that fits. "12x" fails because
// characters are left over, and " 12" fails because from_chars does not skip blanks.
Result<std::int64_t> memoryInteger(const entry::Values& values, std::string_view key) {
  const std::string text = memoryText(values, key);
  if (text.empty()) return 0;
  std::int64_t out = 0;
  auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), out, 10);
  if (failed != std::errc() || end != text.data() + text.size()) {
    return std::unexpected(tessaly::Errorf("{}: not an integer: {}", key, text));
  }
  return out;
}

// The row's values brought to the stored forms of the TE_LINES fields.
Status storedForms(record::ValueMap& row, const schema::Table& technicians) {
  // Goes through the table's fields and not the row's keys, so a field the row lacks is also
  // converted, from no value, and is present afterwards. Keys that are no field of the table stay
  // untouched.
  for (const schema::Field& field : technicians.Fields) {
    auto found = row.find(field.Name);
    const std::optional<std::string> text =
        found == row.end() ? std::nullopt : catalogString(found->second);
    Result<std::optional<std::string>> stored = store::CanonicalFieldValue(field, text);
    if (!stored) {
      return std::unexpected(stored.error().Wrap(
          fmt::format("technician {}: {}", field.Name, stored.error().message())));
    }
    TY_ASSIGN_OR_RETURN(row[field.Name], catalogTyped(field, *stored));
  }
  return {};
}

}  // namespace

Result<editor::OrderTechnicianDraft> technicianDraft(const record::Line& line) {
  editor::OrderTechnicianDraft out;
  const store::Values values = legacyTexts(line.Values);
  // Clearing the name deletes the row: a stored line whose TECH is now only blanks counts as
  // deleted even without its Remove mark.
  out.Deleted = line.Remove || !named(line);
  out.Values = values;
  if (line.Base) {
    TY_ASSIGN_OR_RETURN(out.ID, identityOf(*line.Base));
    out.Version = line.Base->Version;
  }
  // These rows return before the rule memory is read, so their person is 0 and their context is
  // empty, and a damaged memory cannot stop the removal of a row.
  if (out.Deleted || overShortLine(line)) return out;
  Result<technicianRuleMemoryState> memory = loadTechnicianRuleMemory(line);
  if (!memory) {
    return std::unexpected(memory.error().Wrap(
        fmt::format("review technician row before Save: {}", memory.error().message())));
  }
  const entry::Values rule = memory->Values.value_or(entry::Values{});
  TY_ASSIGN_OR_RETURN(out.PersonID, memoryInteger(rule, "_TECH_PERSON_ID"));
  TY_ASSIGN_OR_RETURN(out.PersonVersion, memoryInteger(rule, "_TECH_PERSON_VERSION"));
  out.Context = memoryText(rule, "_TECH_CONTEXT");
  const std::string wage = memoryText(rule, "_TECH_WAGE_REF");
  if (!wage.empty()) {
    // Parsing with exceptions turned off gives a discarded value for bad text, which becomes an
    // ordinary error here.
    const nlohmann::json tree = nlohmann::json::parse(wage, nullptr, false);
    if (tree.is_discarded()) {
      return std::unexpected(Error::New("_TECH_WAGE_REF is not JSON"));
    }
    TY_ASSIGN_OR_RETURN(out.WageReference,
                        entry::OrderPartyReference::ReadJSON(tree, "_TECH_WAGE_REF"));
  }
  return out;
}

// Copies the order's own values over the row's, whatever the row held before. A header value that
// is absent leaves the row's value alone, and the pair with no source sets TE_TYPE to empty text.
void stampOrderTechnician(record::ValueMap& row, const record::ValueMap& order,
                          const schema::Table& technicians) {
  constexpr std::pair<std::string_view, std::string_view> kStamps[] = {
      {"WORK_ORDER", "TECH_OF"}, {"WORK_DATE", "T_DATE"}, {"WORK_TIME", "T_TIME"},
      {"COMPANY_ID", "C_ID"},    {"", "TE_TYPE"},
  };
  for (const auto& [from, to] : kStamps) {
    if (technicians.Field(to) == nullptr) continue;
    if (from.empty()) {
      row[std::string(to)] = value::NewText("").value();
      continue;
    }
    auto found = order.find(std::string(from));
    if (found != order.end()) row[std::string(to)] = found->second;
  }
}

Status PrepareOrderTechnicianSave(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                                  record::Draft& draft) {
  if (draft.Entity != "ORDERS") {
    return std::unexpected(Error::New("technician Save requires an Order"));
  }
  std::int64_t order_id = 0;
  // Stays empty for a new order, which has no Base; any line that claims a stored row is then a
  // conflict.
  std::map<std::int64_t, std::int64_t> stored;  // id to version
  if (draft.Base) {
    TY_ASSIGN_OR_RETURN(order_id, identityOf(*draft.Base));
    TY_ASSIGN_OR_RETURN(const std::vector<record::Line> rows,
                        ReadOrderTechnicians(ctx, reader, *draft.Base));
    for (const record::Line& row : rows) {
      TY_ASSIGN_OR_RETURN(const std::int64_t id, identityOf(*row.Base));
      stored[id] = row.Base->Version;
    }
  }
  TY_ASSIGN_OR_RETURN(const schema::Catalog catalog, schema::LoadRuntime());
  const schema::Table* technicians = catalog.Table("TE_LINES");
  if (technicians == nullptr) return std::unexpected(Error::New("TE_LINES structure missing"));
  const store::Values header = legacyTexts(draft.Values);
  const record::ValueMap order = draft.Values.value_or(record::ValueMap{});

  std::vector<record::Line> lines;
  // A draft without technician lines leaves the list empty, which passes only if the order has no
  // stored rows either.
  if (const std::vector<record::Line>* held = technicianLines(draft)) lines = *held;
  CanonicalTechnicianBackend backend(reader);
  int kept = 0;
  std::int64_t position = 0;
  std::set<std::int64_t> matched;
  for (record::Line& line : lines) {
    if (line.Base && line.Base->DeletedAt) continue;
    // A new line that is removed or names nobody was never stored, so it is only marked and takes
    // no place in the count or the numbering.
    if (!line.Base && (line.Remove || !named(line))) {
      line.Remove = true;
      continue;
    }
    if (++kept > kMaxTechnicianRows) {
      return std::unexpected(
          Error::New("an Order supports at most nine technician/adjustment rows"));
    }
    TY_ASSIGN_OR_RETURN(const editor::OrderTechnicianDraft row, technicianDraft(line));
    if (line.Base) {
      auto found = stored.find(row.ID);
      // The stored row must still be there, at the version the draft was made from, and may be
      // claimed by one line only.
      if (found == stored.end() || matched.contains(row.ID) || found->second != row.Version) {
        return std::unexpected(Error(store::ErrConflict));
      }
      matched.insert(row.ID);
    }
    // Checked before stamping, so the rule sees the row as it was drafted, next to the order's
    // header. Rows to be deleted are checked too.
    TY_TRY(editor::ValidateTechnicianDraftReference(ctx, backend, order_id, header, row));
    line.Remove = row.Deleted;
    if (row.Deleted) continue;
    if (!line.Values) line.Values.emplace();
    // Stamping comes before the conversion so that the values copied from the order are also
    // brought to the stored forms of the row's fields. The position is set last and counts
    // surviving rows only: if the second of three is deleted, the others get 0 and 1.
    stampOrderTechnician(*line.Values, order, *technicians);
    TY_TRY(storedForms(*line.Values, *technicians));
    (*line.Values)["qs_tech_position"] = value::NewInteger(position++);
  }
  // Each stored row must be accounted for, and removal has to be marked on its line. With three
  // stored rows and only two in the draft, the save is refused rather than dropping or ignoring
  // the third.
  if (matched.size() < stored.size()) return std::unexpected(Error(store::ErrConflict));
  if (!draft.Lines) draft.Lines.emplace();
  (*draft.Lines)[std::string(kRelation)] = std::move(lines);
  return {};
}

}  // namespace quillstone::tessalyqs
