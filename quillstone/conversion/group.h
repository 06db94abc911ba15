// Conversion groups: tables that belong together (a parent and its detail
// lines, a table with the tables its hooks read) converted under one
// migration, and the conversions of the counters and of the recurring
// contracts.
//
// A group's invariants: every entity has a name and a table name, and no
// two entities share either; every statement and every relation has a name
// that no other one shares; every member brought a migration (SQL, a step
// or both). The builders refuse anything else and produce no group.
#ifndef QUILLSTONE_CONVERSION_GROUP_H_
#define QUILLSTONE_CONVERSION_GROUP_H_

#include <cstdint>
#include <string>
#include <vector>

#include "quillstone/conversion/conversion.h"
#include "tessaly/dict/dict.h"
#include "tessaly/store/store.h"

namespace quillstone::conversion {

struct ConversionGroup {
  // Between the members' entities, added by the group's builder.
  std::vector<tessaly::dict::Relation> Relations{};
  // The members' entities and statements, in member order.
  std::vector<tessaly::dict::Entity> Entities{};
  std::vector<tessaly::store::Statement> Statements{};
  // The group's version and name; its SQL is the members' texts joined by
  // one line feed, its step runs the members' steps in member order.
  tessaly::store::Migration Migration{};
};

// Groups table conversions; the members' own migration versions and names
// are not used. The step wraps a member's failure as
// "conversion <entity>: <cause>".
Result<ConversionGroup> groupTableConversions(std::int64_t version, std::string name,
                                              const std::vector<TableConversion>& parts);

// Joins groups of the same version; only SQL texts for Driver are taken.
// The step passes a member's failure on unchanged.
Result<ConversionGroup> combineConversionGroups(std::int64_t version, std::string name,
                                                const std::vector<ConversionGroup>& parts);

// The number counters table COUNTERS as a plain storage entity on
// "qs_ty_counters", null text copied as empty text.
Result<TableConversion> CountersConversion(std::int64_t version);

// The recurring contracts CONTRACT and their service lines CO_LINES,
// grouped, with the lines and the TE_LINES entity of `dictionary` (which
// an earlier conversion of the technician rows must have put there, and
// which gains them here) linked to their contract through the fields
// qs_contract_id and qs_contract_position and the key by_contract. The
// step copies both tables, then attaches every link of the earlier store
// and fails unless all of them were attached.
Result<ConversionGroup> contractConversion(std::int64_t version,
                                           tessaly::dict::Dictionary& dictionary);

// The same over a given catalog in place of the run-time one.
Result<ConversionGroup> contractConversionFrom(const schema::Catalog& catalog, std::int64_t version,
                                               tessaly::dict::Dictionary& dictionary);

}  // namespace quillstone::conversion

#endif  // QUILLSTONE_CONVERSION_GROUP_H_
