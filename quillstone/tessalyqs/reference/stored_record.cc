/*
 * Bridges the framework's records and errors and the product's. legacyStoredRecord checks the
 * identity and hands the values to legacyTexts, which turns them into texts through catalogString;
 * the other functions are independent helpers.
 */
#include "quillstone/tessalyqs/reference/stored_record.h"

#include "quillstone/tessalyqs/reference/typed_values.h"
#include "tessaly/record/conflict.h"

namespace quillstone::tessalyqs {

tessaly::Result<store::Record> legacyStoredRecord(const tessaly::record::Record* record) {
  // The size test must come before front() below, which has no defined result on an empty
  // identity.
  if (record == nullptr || !record->ID || record->ID->size() != 1) {
    return std::unexpected(tessaly::Error::New("record has no identity"));
  }
  const tessaly::Result<std::int64_t> id = record->ID->front().Integer();
  if (!id || *id <= 0) return std::unexpected(tessaly::Error::New("invalid record identity"));
  return store::Record{.ID = *id,
                       .Version = record->Version,
                       .Deleted = record->DeletedAt.has_value(),
                       .Values = legacyTexts(record->Values)};
}

store::Values legacyTexts(const std::optional<tessaly::record::ValueMap>& values) {
  store::Values out;
  if (!values) return out;
  for (const auto& [name, v] : *values) out.emplace(name, catalogString(v));
  return out;
}

// Removes only the space character, not tabs or line ends. The result points into the caller's
// text and must not outlive it.
std::string_view trimRight(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

std::string canonicalText(const std::optional<tessaly::record::ValueMap>& values,
                          std::string_view field) {
  if (!values) return "";
  auto found = values->find(std::string(field));
  return found == values->end() ? "" : found->second.String();
}

tessaly::Error storedConflict(std::string_view entity, const tessaly::record::ID& id,
                              std::int64_t expected, const tessaly::record::Record& stored) {
  // The identity held by the stored record wins; the caller's id is used only when the record has
  // none.
  return tessaly::MakeError(tessaly::record::Conflict{.Entity = std::string(entity),
                                                      .ID = stored.ID.value_or(id),
                                                      .Expected = expected,
                                                      .Found = stored.Version,
                                                      .ChangedBy = stored.UpdatedBy,
                                                      .ChangedAt = stored.UpdatedAt});
}

tessaly::Status inReadSnapshot(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                               const tessaly::store::ReadFunc& fn) {
  // The cast gives null for a reader of another type, and then fn reads without a snapshot of its
  // own.
  if (auto* tables = dynamic_cast<tessaly::store::Tables*>(&reader)) {
    return tables->Snapshot(ctx, fn);
  }
  return fn(ctx, reader);
}

tessaly::Error productError(const tessaly::Error& error) {
  // Two stores each have an ErrNotFound. The result is the product's bare error, so any text
  // wrapped around the framework's is dropped.
  if (error.Is(tessaly::store::ErrNotFound)) return tessaly::Error(store::ErrNotFound);
  return error;
}

}  // namespace quillstone::tessalyqs
