/*
 * Lets callers use a store's optional abilities through a plain Writer without knowing which ones
 * it has. The helpers that take a Writer probe it with dynamic_cast on every call, then forward
 * the call, fall back to single-row calls, or give a fixed answer. The edit-lock owner travels
 * separately, inside the Context, and FileStatus converts itself to and from JSON.
 */
#include "tessaly/store/capabilities.h"

#include <nlohmann/json.hpp>
#include <utility>

namespace tessaly::store {
namespace {

// The type under which a context carries the edit-lock owner.
struct editOwner {
  std::string owner;
};

}  // namespace

std::string FileStatus::ToJSON() const {
  json::Writer out;
  WriteJSON(out);
  return std::move(out).Take();
}

void FileStatus::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  out.Key("number").Int(Number);
  out.Key("count").Int(Count);
  out.EndObject();
}

Result<FileStatus> FileStatus::FromJSON(std::string_view text) {
  TY_ASSIGN_OR_RETURN(nlohmann::json tree, json::Parse(text));
  return ReadJSON(tree);
}

Result<FileStatus> FileStatus::ReadJSON(const nlohmann::json& tree) {
  if (!tree.is_object()) return std::unexpected(json::WrongType("FileStatus", "an object", tree));
  FileStatus status;
  // A missing or null member keeps the field's default of 0, while a present one that ReadInt64
  // rejects fails the whole read.
  if (const nlohmann::json* number = json::Member(tree, "number"); number && !number->is_null()) {
    TY_ASSIGN_OR_RETURN(status.Number, json::ReadInt64(*number, "number"));
  }
  if (const nlohmann::json* count = json::Member(tree, "count"); count && !count->is_null()) {
    TY_ASSIGN_OR_RETURN(status.Count, json::ReadInt64(*count, "count"));
  }
  return status;
}

Context WithEditOwner(const Context& ctx, std::string owner) {
  return WithValue(ctx, editOwner{std::move(owner)});
}

std::string EditOwner(const Context& ctx) {
  const editOwner* carried = ctx.Value<editOwner>();
  // An owner stored as an empty string reads the same as no owner at all.
  return carried ? carried->owner : std::string();
}

Status Reserve(const Context& ctx, Writer& writer, std::string_view entity, const record::ID& id) {
  auto* reserver = dynamic_cast<RecordReserver*>(&writer);
  if (reserver == nullptr) return {};
  return reserver->ReserveRecord(ctx, entity, id);
}

Status UpdateAll(const Context& ctx, Writer& writer, std::string_view entity,
                 std::span<const RecordUpdate> changes) {
  if (auto* bulk = dynamic_cast<BulkUpdater*>(&writer)) {
    return bulk->UpdateMany(ctx, entity, changes);
  }
  // Changes to one record must chain their versions: after a change with Expected 4, the next one
  // needs 5. The first failure ends the loop with the earlier updates already made through the
  // writer.
  for (const RecordUpdate& c : changes) {
    TY_TRY(writer.Update(ctx, entity, c.ID, c.Expected, c.Values));
  }
  return {};
}

Result<std::vector<record::ID>> InsertAll(const Context& ctx, Writer& writer,
                                          std::string_view entity,
                                          std::span<const record::ValueMap> rows) {
  if (auto* bulk = dynamic_cast<BulkInserter*>(&writer)) return bulk->InsertMany(ctx, entity, rows);
  std::vector<record::ID> ids;
  ids.reserve(rows.size());
  for (const record::ValueMap& row : rows) {
    // A failed row returns only the error: the IDs gathered so far are dropped, though their
    // inserts have already gone through the writer.
    TY_ASSIGN_OR_RETURN(record::ID id, writer.Insert(ctx, entity, row));
    ids.push_back(std::move(id));
  }
  return ids;
}

Status ReserveAll(const Context& ctx, Writer& writer, std::string_view entity,
                  std::span<const record::ID> ids) {
  auto* reserver = dynamic_cast<RecordReserver*>(&writer);
  if (reserver == nullptr) return {};
  return reserver->ReserveRecords(ctx, entity, ids);
}

bool NeedsReservations(Writer& writer) {
  auto* needer = dynamic_cast<ReservationNeeder*>(&writer);
  return needer != nullptr && needer->NeedsReservations();
}

}  // namespace tessaly::store
