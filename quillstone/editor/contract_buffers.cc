/*
 * Turns a contract's header and service lines into the buffers that reviews work on. The header
 * buffer follows the catalog's field list and picks a source for each field, while a line buffer
 * follows a fixed list of names. Both keep a key for a field without a value, so a reader finds it
 * as null.
 */
#include "quillstone/editor/contract_buffers.h"

#include "quillstone/editor/editor.h"
#include "quillstone/orders/exact.h"
#include "quillstone/schema/form.h"
#include "quillstone/store/values.h"
#include "tessaly/base/unicode.h"

namespace quillstone::editor {
namespace {

// Kept by the storage and the save, never part of a buffer.
bool unbuffered(std::string_view field) {
  return field == "NOTE_LINK" || field == "TECH_LINK" || field == "CHAIN_LINK" ||
         field == "ORDER_LINK" || field == "ORDERLINES" || field == "PROC_STAMP";
}

// A missing field and a field stored as null come out the same.
std::optional<std::string> lookup(const store::Values& values, const std::string& field) {
  const auto found = values.find(field);
  return found == values.end() ? std::nullopt : found->second;
}

}  // namespace

store::Values ContractHeaderBuffer(const schema::Catalog& catalog, const store::Values& values,
                                   const store::Values& stored, bool adding) {
  store::Values buffer;
  const schema::Table* table = catalog.Table("CONTRACT");
  if (table == nullptr) return buffer;
  for (const schema::Field& field : table->Fields) {
    if (unbuffered(field.Name)) continue;
    const bool managed = table->ManagedField(field.Name);
    std::optional<std::string> value =
        lookup(managed || field.Name == "ORDER_DATE" ? stored : values, field.Name);
    // This replaces the value just looked up, so a new contract takes no managed value from
    // `stored` for these four types.
    if (adding && managed &&
        (field.Type == "L" || field.Type == "N" || field.Type == "C" || field.Type == "D")) {
      value = store::BlankFieldValue(field);
    }
    // Runs after the blanking by type, so that the empty text wins for these fields.
    if (adding && (field.Name == "WORK_ORDER" || schema::RetiredControl(table->Name, field.Name))) {
      value = "";
    }
    buffer[field.Name] = std::move(value);
  }
  return buffer;
}

std::optional<store::Values> ContractLineBuffer(const store::Values& line, bool adding) {
  // Only new lines are dropped; a stored line keeps its buffer even when blank.
  if (adding && blankContractLine(line)) return std::nullopt;
  store::Values buffer;
  for (const std::string_view name : kContractServiceFields) {
    const std::string field(name);
    buffer[field] = lookup(line, field);
  }
  return buffer;
}

bool blankContractLine(const store::Values& line) {
  if (!blankLine(line)) return false;
  const std::string frequency = lookup(line, "FREQUENCY").value_or("");
  const std::string_view trimmed = tessaly::unicode::TrimSpace(frequency);
  if (trimmed.empty()) return true;
  // " 0.0 " is trimmed, reads as zero and leaves the line blank; "abc" does not read as a number,
  // so the line counts as filled.
  const std::optional<orders::Exact> number = orders::Exact::Read(trimmed);
  return number && number->IsZero();
}

}  // namespace quillstone::editor
