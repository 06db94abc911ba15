// Table conversions: how one legacy DBF table enters the product's
// storage-neutral definition. A conversion holds the dictionary entity
// through which the framework sees the table (its storage entity), the
// named statements the product's hooks run against it, and a schema
// migration that creates the table's canonical SQL form and copies the rows
// of the earlier SQL store into it, checking every row by reading it back
// and leaving a provenance row per copied row and one reconciliation row.
//
// The migration and the conversion statements (whose names contain
// ".convert.") serve an SQL storage driver; their texts are written for the
// driver name "sqlite". A DBF workspace keeps only the entity and the
// statement names.
//
// Everything here is built once, while the definition is assembled; the
// results are plain values. The migration's step keeps no state between
// runs and may run from any thread with its own writer.
#ifndef QUILLSTONE_CONVERSION_CONVERSION_H_
#define QUILLSTONE_CONVERSION_CONVERSION_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/schema/catalog.h"
#include "tessaly/base/error.h"
#include "tessaly/dict/dict.h"
#include "tessaly/store/keycodec/keycodec.h"
#include "tessaly/store/store.h"
#include "tessaly/value/value.h"

namespace quillstone::conversion {

using tessaly::Result;
using tessaly::Status;

// The driver name under which every SQL text here is kept.
inline constexpr std::string_view Driver = "sqlite";
// The integer field every converted entity ends with: the physical-order
// tie, the record number in a DBF workspace.
inline constexpr std::string_view TieField = "qs_physical_tie";
// The schema version of the earlier store that a copy reads from.
inline constexpr std::int64_t SourceSchemaVersion = 16;

using Normalizers = std::span<const std::shared_ptr<const tessaly::store::keycodec::Normalizer>>;

// How rows are copied.
struct tableCopyPolicy {
  // False makes every C column of the canonical table NOT NULL DEFAULT ''
  // and copies a null C value as empty text; true lets C columns hold null
  // and keeps nulls.
  bool preserveTextNulls = false;
  // Column definitions appended, as they stand, to the canonical table's
  // column list.
  std::vector<std::string> extraColumns{};
};

// One legacy table prepared for storage.
struct TableConversion {
  // The storage entity, ending with the tie field.
  tessaly::dict::Entity Entity{};
  // The caller's statements in their order, then the seven conversion
  // statements.
  std::vector<tessaly::store::Statement> Statements{};
  // The table's canonical copy: SQL under Driver and the copy step as Up.
  tessaly::store::Migration Migration{};
};

// The kind of a legacy field's values: C text, N decimal with decimals and
// integer without, D date, L bool; any other type letter has no kind.
tessaly::value::Kind legacyKind(const schema::Field& field);

// The dictionary entity of a legacy table: key "id", then one field per
// legacy field in record order (kind, width and blank policy by the DBF
// type, the DBF shape kept as the import representation), the five stamp
// columns, soft delete, exposure "none". The tie field is not added here.
tessaly::dict::Entity compositionStorageEntity(const schema::Table& source, std::string table);

// Converts `source` with the dictionary entity the caller declares for it
// (usually the storage entity with labels and search keys added); the
// normalizers are those its keys name. Fails for a version below 1 with
// "<label> conversion version must be positive"; errors of binding the
// entity's keys come back unchanged.
Result<TableConversion> tableConversion(const schema::Table& source, tessaly::dict::Entity entity,
                                        std::int64_t version, Normalizers normalizers,
                                        std::vector<tessaly::store::Statement> statements,
                                        tableCopyPolicy policy);

// One stored stamp of the earlier store as a timestamp value: RFC 3339, or
// "YYYY-MM-DD HH:MM:SS" with an optional fraction taken as UTC. A deletion
// stamp may be null (a null timestamp) or the text "legacy" (the start of
// 1970 UTC); any other stamp must be there.
Result<tessaly::value::Value> legacySourceTimestamp(const tessaly::value::Value& raw,
                                                    bool deletion);

// The CREATE INDEX statements of the entity's indexed search keys over its
// table, one after the other; empty when it has none. `binding` must hold
// the entity. With `nullableText` the C columns of `source` count as
// nullable; "id" never does, and derived key columns always do.
Result<std::string> conversionSearchIndexes(const schema::Table& source,
                                            const tessaly::dict::Entity& entity,
                                            const tessaly::store::keycodec::Model& binding,
                                            bool nullableText);

}  // namespace quillstone::conversion

#endif  // QUILLSTONE_CONVERSION_CONVERSION_H_
