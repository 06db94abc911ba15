/*
 * Writes one CREATE INDEX statement for each indexed search key of an entity and returns them as
 * one text, empty when there are none. The columns and directions come from the binding's order
 * for the key, and a failure there ends the build.
 */
#include <set>
#include <string>
#include <vector>

#include "quillstone/conversion/conversion.h"
#include "quillstone/conversion/internal.h"

namespace quillstone::conversion {

Result<std::string> conversionSearchIndexes(const schema::Table& source,
                                            const tessaly::dict::Entity& entity,
                                            const tessaly::store::keycodec::Model& binding,
                                            bool nullableText) {
  // Columns that cannot hold null need no null test. Text fields count among them unless nulls are
  // kept.
  std::set<std::string, std::less<>> not_null = {"id"};
  if (!nullableText) {
    for (const schema::Field& field : source.Fields) {
      if (field.Type == "C") not_null.insert(field.Name);
    }
  }
  std::string out;
  for (const tessaly::dict::SearchKey& key : entity.search_keys) {
    if (!key.indexed) continue;
    TY_ASSIGN_OR_RETURN(std::vector<tessaly::store::keycodec::Part> parts,
                        binding.Order(entity.name, key.name));
    // SQLite sorts nulls as the lowest values; a column whose direction puts
    // them at the wrong end gets a null test before it.
    bool first = key.nulls == "first";
    std::string terms;
    auto add = [&terms](const std::string& term) {
      if (!terms.empty()) terms += ',';
      terms += term;
    };
    for (const tessaly::store::keycodec::Part& part : parts) {
      std::string column = QuoteIdentifier(part.name);
      bool nullable = part.derived || !not_null.contains(part.name);
      // Ascending with nulls last needs "IS NULL ASC", where values (0) precede nulls (1);
      // descending with nulls first needs DESC. In the other two pairings SQLite's own order fits.
      if (nullable && part.descending == first) {
        add("(" + column + " IS NULL)" + (first ? " DESC" : " ASC"));
      }
      add(column + (part.type == tessaly::value::Text ? " COLLATE BINARY" : "") +
          (part.descending ? " DESC" : " ASC"));
    }
    out += "CREATE INDEX IF NOT EXISTS " + QuoteIdentifier(entity.table + "_" + key.name) + " ON " +
           QuoteIdentifier(entity.table) + "(" + terms + ");";
  }
  return out;
}

}  // namespace quillstone::conversion
