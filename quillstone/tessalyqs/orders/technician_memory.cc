/*
 * Keeps the technician rule's state of each line as JSON bytes in the line's working values, and
 * mirrors commission values under keys of the draft for each GET. Preparation comes first and
 * gives live lines their memory inside one read snapshot. A GET is then seeded from a line's
 * memory, its copies are taken back before a review and published again after it. The memory's
 * Identity ties the two sides together: taking and publishing skip a GET whose stored row binding
 * differs from it. The only state outside the draft is the replaceable token source, which a mutex
 * guards.
 */
#include "quillstone/tessalyqs/orders/technician_memory.h"

#include <fmt/format.h>

#include <mutex>
#include <span>
#include <utility>

#include "quillstone/commission/percentage.h"
#include "quillstone/editor/technician.h"
#include "quillstone/tessalyqs/orders/calculation_state.h"
#include "quillstone/tessalyqs/orders/technician_reads.h"
#include "quillstone/tessalyqs/reference/refusals.h"
#include "quillstone/tessalyqs/reference/stored_record.h"
#include "tessaly/base/hash.h"
#include "tessaly/base/json.h"
#include "tessaly/base/json_codec.h"

namespace quillstone::tessalyqs {
namespace {

namespace record = tessaly::record;
namespace value = tessaly::value;
using tessaly::Error;
using tessaly::Result;
using tessaly::Status;

constexpr std::string_view kGETUndoPrefix = "qs.order.technician.get.";

// Held both when a token is drawn from a replaced source and when the source is exchanged.
std::mutex tokenMu;
// The returned reference outlives the call, so a caller must hold tokenMu for as long as it uses
// it.
technicianTokenSource& tokenSource() {
  static technicianTokenSource source;
  return source;
}

// A value without text is written as null rather than as "", so that readValues can give back the
// same difference.
void writeValues(tessaly::json::Writer& out, const entry::Values& values) {
  out.BeginObject();
  for (const auto& [name, text] : values) {
    out.Key(name);
    if (text) {
      out.String(*text);
    } else {
      out.Null();
    }
  }
  out.EndObject();
}

// The argument where names the member in the error, for example "Values.TECH must be text or
// null". Numbers and booleans are refused, not converted to text.
Result<entry::Values> readValues(const nlohmann::json& tree, std::string_view where) {
  if (!tree.is_object()) return std::unexpected(tessaly::Errorf("{} must be an object", where));
  entry::Values out;
  for (const auto& [name, item] : tree.items()) {
    if (item.is_null()) {
      out.emplace(name, std::nullopt);
    } else if (item.is_string()) {
      out.emplace(name, item.get<std::string>());
    } else {
      return std::unexpected(tessaly::Errorf("{}.{} must be text or null", where, name));
    }
  }
  return out;
}

// The column's commission keys and then its input-edit token; none for a
// column that is no commission field.
std::vector<std::string> columnUndoKeys(std::string_view column) {
  std::vector<std::string> keys = commission::UndoKeys(column);
  // An empty list is how callers recognise a column that is no commission field, so the token may
  // only join a list that already has keys. For TECH_COM it is "_INPUT_EDIT_TECH_COM".
  if (!keys.empty()) keys.push_back("_INPUT_EDIT_" + std::string(column));
  return keys;
}

// Get "TECH_PRC1" with suffix "row" gives "qs.order.technician.get.TECH_PRC1.row".
std::string getKey(std::string_view get, std::string_view suffix) {
  return fmt::format("{}{}.{}", kGETUndoPrefix, get, suffix);
}

// A missing map, a missing key and an empty text all give "". A caller comparing an identity with
// the result must therefore rule out the empty identity itself.
std::string workingText(const record::Draft& draft, const std::string& key) {
  if (!draft.Working) return "";
  auto found = draft.Working->find(key);
  return found == draft.Working->end() ? "" : found->second.String();
}

}  // namespace

std::string_view technicianRelation(const record::Draft& draft) {
  return draft.Entity == "CONTRACT" ? "contract_technicians" : "order_technicians";
}

// Null covers three cases: the draft has no Lines, the relation has no entry, or its entry is
// unset. The pointer reaches into the draft, so it must not be kept across a change that replaces
// or removes that entry.
std::vector<record::Line>* technicianLines(record::Draft& draft) {
  if (!draft.Lines) return nullptr;
  auto found = draft.Lines->find(std::string(technicianRelation(draft)));
  return found == draft.Lines->end() || !found->second ? nullptr : &*found->second;
}

// The cast only lets both overloads share one lookup; the other overload changes nothing, and the
// result is const again.
const std::vector<record::Line>* technicianLines(const record::Draft& draft) {
  return technicianLines(const_cast<record::Draft&>(draft));
}

// The indices count in the full list, removed lines included: live, removed, live gives 0 and 2.
std::vector<std::size_t> liveTechnicianIndices(const record::Draft& draft) {
  std::vector<std::size_t> out;
  const std::vector<record::Line>* lines = technicianLines(draft);
  if (lines == nullptr) return out;
  for (std::size_t i = 0; i < lines->size(); ++i) {
    if (liveLine((*lines)[i])) out.push_back(i);
  }
  return out;
}

// The comparison is exact, so other case or added blanks do not match. A line without values or
// without TIME is an ordinary one.
bool overShortLine(const record::Line& line) {
  if (!line.Values) return false;
  auto found = line.Values->find("TIME");
  return found != line.Values->end() && found->second.String() == kOverShortTime;
}

// Index 8 gives "T009". Preparation passes the place in the full list, so a removed line still
// uses up its number.
std::string technicianRowKey(std::size_t index) { return fmt::format("T{:03d}", index + 1); }

// Unset maps are written as empty objects, so a memory that went through here and FromJSON comes
// back with all four maps set. An unset Pending is written as null and stays unset.
Result<std::string> technicianRuleMemoryState::ToJSON() const {
  tessaly::json::Writer out;
  out.BeginObject().Key("Identity").String(Identity);
  out.Key("Values");
  writeValues(out, Values.value_or(entry::Values{}));
  out.Key("Original");
  writeValues(out, Original.value_or(entry::Values{}));
  out.Key("Approved").BeginObject();
  for (const auto& [code, text] : Approved.value_or(std::map<std::string, std::string>{})) {
    out.Key(code).String(text);
  }
  out.EndObject().Key("Details").BeginObject();
  for (const auto& [code, values] : Details.value_or(std::map<std::string, entry::Values>{})) {
    out.Key(code);
    writeValues(out, values);
  }
  out.EndObject().Key("Pending");
  if (Pending) {
    // The question is already JSON when it comes back from ToText, so it goes in raw; String would
    // turn it into a quoted text.
    TY_ASSIGN_OR_RETURN(const std::string question, tessaly::json::ToText(*Pending));
    out.Raw(question);
  } else {
    out.Null();
  }
  out.Key("PendingKey").String(PendingKey).EndObject();
  return out.text();
}

Result<technicianRuleMemoryState> technicianRuleMemoryState::FromJSON(std::string_view text) {
  // The last argument turns exceptions off: malformed text gives a discarded value, which the next
  // check turns into an error result.
  const nlohmann::json tree = nlohmann::json::parse(text, nullptr, false);
  if (tree.is_discarded() || !tree.is_object()) {
    return std::unexpected(Error::New("technician rule memory is not a JSON object"));
  }
  technicianRuleMemoryState out;
  // An absent member and a null one are the same: no map.
  const auto member = [&](const char* name) -> const nlohmann::json* {
    auto found = tree.find(name);
    return found == tree.end() || found->is_null() ? nullptr : &*found;
  };
  if (const nlohmann::json* identity = member("Identity")) {
    if (!identity->is_string()) return std::unexpected(Error::New("Identity must be text"));
    out.Identity = identity->get<std::string>();
  }
  // An absent member leaves the optional unset, while an empty object gives a map that is set and
  // has no entries.
  if (const nlohmann::json* values = member("Values")) {
    TY_ASSIGN_OR_RETURN(out.Values, readValues(*values, "Values"));
  }
  if (const nlohmann::json* original = member("Original")) {
    TY_ASSIGN_OR_RETURN(out.Original, readValues(*original, "Original"));
  }
  if (const nlohmann::json* approved = member("Approved")) {
    if (!approved->is_object()) return std::unexpected(Error::New("Approved must be an object"));
    // Set before the loop, so that an empty object decodes to a map that is present; otherwise it
    // would look the same as an absent member.
    out.Approved.emplace();
    for (const auto& [code, item] : approved->items()) {
      if (!item.is_string()) {
        return std::unexpected(tessaly::Errorf("Approved.{} must be text", code));
      }
      out.Approved->emplace(code, item.get<std::string>());
    }
  }
  if (const nlohmann::json* details = member("Details")) {
    if (!details->is_object()) return std::unexpected(Error::New("Details must be an object"));
    out.Details.emplace();
    for (const auto& [code, item] : details->items()) {
      TY_ASSIGN_OR_RETURN(entry::Values values, readValues(item, "Details." + code));
      out.Details->emplace(code, std::move(values));
    }
  }
  if (const nlohmann::json* pending = member("Pending")) {
    TY_ASSIGN_OR_RETURN(out.Pending, entry::Question::ReadJSON(*pending, "Pending"));
  }
  if (const nlohmann::json* key = member("PendingKey")) {
    if (!key->is_string()) return std::unexpected(Error::New("PendingKey must be text"));
    out.PendingKey = key->get<std::string>();
  }
  return out;
}

Result<std::string> newTechnicianToken() {
  {
    std::lock_guard lock(tokenMu);
    // The replaced source runs while the lock is held. It must not call back into this function or
    // into setTechnicianTokenSource, because std::mutex cannot be locked twice by one thread.
    if (tokenSource()) return tokenSource()();
  }
  // Sixteen bytes are 128 bits; at five bits a character that takes 25.6, so 26 characters.
  TY_ASSIGN_OR_RETURN(const std::vector<std::uint8_t> bytes, tessaly::RandomBytes(16));
  return tessaly::Base32Encode(bytes, false);
}

technicianTokenSource setTechnicianTokenSource(technicianTokenSource source) {
  std::lock_guard lock(tokenMu);
  // The previous source is handed back, so a caller can put it in place again afterwards.
  return std::exchange(tokenSource(), std::move(source));
}

Result<technicianRuleMemoryState> loadTechnicianRuleMemory(const record::Line& line) {
  // Starting from a null of the bytes kind lets the Bytes() call below produce the error for a
  // line without a memory, so no separate check is needed.
  value::Value stored = value::Null(value::Bytes);
  if (line.Working) {
    auto found = line.Working->find(std::string(kTechnicianRuleMemory));
    if (found != line.Working->end()) stored = found->second;
  }
  TY_ASSIGN_OR_RETURN(const std::vector<std::uint8_t> bytes, stored.Bytes());
  // The view borrows from bytes, which lives until the decoded state, with its own strings, has
  // been built.
  return technicianRuleMemoryState::FromJSON(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Status storeTechnicianRuleMemory(record::Line& line, const technicianRuleMemoryState& memory) {
  // Encoding comes before the line is touched, so a failure here leaves the line with the memory
  // it had.
  TY_ASSIGN_OR_RETURN(const std::string json, memory.ToJSON());
  if (!line.Working) line.Working.emplace();
  (*line.Working)[std::string(kTechnicianRuleMemory)] =
      value::NewBytes(std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
  return {};
}

namespace {

// The rule reviews only the rows the user reaches, so a stored row left
// alone keeps the context storage held when the order was opened: the
// save then tells a row nobody touched from one whose person or
// availability changed since. A context that cannot be read now leaves
// the row to be reviewed before it is saved.
void pinOpeningContext(const tessaly::Context& ctx, CanonicalTechnicianBackend& backend,
                       const record::Draft& draft, entry::Values& values) {
  // Without a stored base the order has no opening state that could be pinned.
  if (!draft.Base) return;
  Result<store::Record> order = legacyStoredRecord(&*draft.Base);
  if (!order) return;
  const std::string tech(orders::TextOf(values, "TECH"));
  // A blank technician has no availability to ask for.
  if (trimRight(tech).empty()) return;
  const store::Values header = legacyTexts(draft.Values);
  // Passing the order's own ID keeps its rows from counting as conflicts with itself.
  Result<editor::TechnicianContext> context = backend.TechnicianContext(
      ctx, tech, orders::TextOf(header, "WORK_DATE"), orders::TextOf(header, "WORK_TIME"),
      order->ID, editor::techInteger(values, "_TECH_PERSON_ID"),
      editor::techInteger(values, "_TECH_PERSON_VERSION"));
  if (context) values["_TECH_CONTEXT"] = context->Fingerprint;
}

}  // namespace

Status PrepareOrderTechnicianRules(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                                   record::Draft& draft) {
  if (draft.Entity != "ORDERS" && draft.Entity != "CONTRACT") {
    return std::unexpected(Error::New("technician preparation requires an Order or Contract"));
  }
  // Only live lines count towards the limits, so an Order with nine live lines and two removed
  // ones passes. The check stands before the first read, and a refusal changes nothing in the
  // draft.
  const std::size_t live = liveTechnicianIndices(draft).size();
  if (draft.Entity == "ORDERS" && live > kMaxTechnicianRows) {
    return std::unexpected(Refused(std::string(kTooManyTechnicianRows)));
  }
  if (draft.Entity == "CONTRACT" && live > 2) {
    return std::unexpected(
        Refused("a Contract has two technician assignment rows; no rows were discarded"));
  }
  std::vector<record::Line>* lines = technicianLines(draft);
  if (lines == nullptr) return {};
  // Every row reads Personnel and the availability in one snapshot, so
  // that the rows see one state of storage and an order of nine rows does
  // not open eighteen.
  return inReadSnapshot(
      ctx, reader, [&](const tessaly::Context& c, tessaly::store::Reader& r) -> Status {
        CanonicalTechnicianBackend backend(r);
        for (std::size_t i = 0; i < lines->size(); ++i) {
          record::Line& line = (*lines)[i];
          if (!liveLine(line)) continue;
          // An existing memory is kept whole, which makes a repeated call harmless to edits.
          // Building it anew would drop its approvals and its pending question, and give it an
          // Identity that GETs already bound to the row no longer match.
          if (line.Working && line.Working->contains(std::string(kTechnicianRuleMemory))) continue;
          TY_ASSIGN_OR_RETURN(
              entry::Values values,
              editor::InitializeTechnicianRuleRow(c, backend, technicianRowKey(i),
                                                  legacyTexts(line.Values), overShortLine(line)));
          // Only a stored line has an opening state to keep; a line added in this draft has no
          // Base and keeps the context the rule gave it.
          if (draft.Entity == "ORDERS" && line.Base && !overShortLine(line)) {
            pinOpeningContext(c, backend, draft, values);
          }
          // Values and Original start out equal, so the pinned context has to be in place before
          // this copy. Approved and Details are set although empty, because an unset map marks the
          // memory as invalid for a review.
          technicianRuleMemoryState memory{.Values = values,
                                           .Original = values,
                                           .Approved = std::map<std::string, std::string>{},
                                           .Details = std::map<std::string, entry::Values>{}};
          TY_ASSIGN_OR_RETURN(memory.Identity, newTechnicianToken());
          // Each memory is stored as soon as it is ready. If a later line fails, the earlier lines
          // keep theirs and the next call passes over them.
          TY_TRY(storeTechnicianRuleMemory(line, memory));
        }
        return Status{};
      });
}

// The row binding comes first and the value keys follow. Both kinds are needed: copies without
// their binding would not be taken back.
std::vector<std::string> technicianGETUndoKeys(std::string_view get, std::string_view column) {
  const std::vector<std::string> keys = columnUndoKeys(column);
  if (keys.empty()) return {};
  std::vector<std::string> out = {getKey(get, "row")};
  for (const std::string& key : keys) out.push_back(getKey(get, key));
  return out;
}

Status seedTechnicianGETUndo(record::Draft& draft, const record::Line& line, std::string_view get,
                             std::string_view column) {
  // Checked before the memory is loaded, so a GET of another column succeeds even on a line that
  // has no memory yet.
  if (columnUndoKeys(column).empty()) return {};
  TY_ASSIGN_OR_RETURN(const technicianRuleMemoryState memory, loadTechnicianRuleMemory(line));
  // An unbound GET reads as "", so an empty identity could not be told from no binding at all.
  if (memory.Identity.empty()) {
    return std::unexpected(Error::New("technician GET has no row identity"));
  }
  if (!draft.Working) draft.Working.emplace();
  TY_ASSIGN_OR_RETURN((*draft.Working)[getKey(get, "row")], value::NewText(memory.Identity));
  // Each commission key of the column is either written or erased here, so nothing copied from a
  // row bound earlier remains under the new binding.
  putTechnicianGETUndo(draft, get, column, memory.Values.value_or(entry::Values{}));
  return {};
}

void putTechnicianGETUndo(record::Draft& draft, std::string_view get, std::string_view column,
                          const entry::Values& values) {
  for (const std::string& key : columnUndoKeys(column)) {
    const std::string name = getKey(get, key);
    auto found = values.find(key);
    if (found != values.end() && found->second) {
      // A text that NewText refuses is treated like a missing one: control falls through to the
      // erase below.
      if (Result<value::Value> text = value::NewText(*found->second)) {
        if (!draft.Working) draft.Working.emplace();
        (*draft.Working)[name] = std::move(*text);
        continue;
      }
    }
    if (draft.Working) draft.Working->erase(name);
  }
}

void takeTechnicianGETUndo(const record::Draft& draft, std::string_view get,
                           std::string_view column, technicianRuleMemoryState& memory) {
  // The empty identity is ruled out first because an unbound GET also reads as "", and the two
  // would count as equal.
  if (memory.Identity.empty() || workingText(draft, getKey(get, "row")) != memory.Identity) {
    return;
  }
  if (!memory.Values) memory.Values.emplace();
  for (const std::string& key : columnUndoKeys(column)) {
    // Stays without text when the copy is missing or null. The assignment below then overwrites
    // whatever the memory held, so a commission value entered after the copy was made is cleared
    // as well.
    std::optional<std::string> copy;
    if (draft.Working) {
      auto found = draft.Working->find(getKey(get, key));
      if (found != draft.Working->end() && !found->second.IsNull()) {
        copy = found->second.String();
      }
    }
    (*memory.Values)[key] = std::move(copy);
  }
}

void publishTechnicianGETUndo(record::Draft& draft, std::int64_t slot,
                              const technicianRuleMemoryState& memory) {
  if (memory.Identity.empty()) return;
  for (std::string_view column : {"TECH_PRC", "TECH_COM"}) {
    // Slot 2 gives the GETs "TECH_PRC2" and "TECH_COM2".
    const std::string get = fmt::format("{}{}", column, slot);
    // The slot's GET may be bound to another row by now. Without this check one technician's
    // commission values would be put under another's binding.
    if (workingText(draft, getKey(get, "row")) != memory.Identity) continue;
    putTechnicianGETUndo(draft, get, column, memory.Values.value_or(entry::Values{}));
  }
}

}  // namespace quillstone::tessalyqs
