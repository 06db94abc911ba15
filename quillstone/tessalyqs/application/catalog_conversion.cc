/*
 * Builds the conversions that copy the catalog table into its qs_ty_ form, alone or grouped with
 * counters, profiles and orders, and the migration that adds its search indexes. The catalog's own
 * statements are carried along with their table names rewritten to the copies. The conversion and
 * the index migration start from the same canonical entity, so the two must change together. The
 * wider groups are built on the narrower ones, and an error in one part ends the whole build.
 */
#include "quillstone/tessalyqs/application/catalog_conversion.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quillstone/schema/catalog.h"
#include "quillstone/tessalyqs/orders/order_services_conversion.h"
#include "quillstone/tessalyqs/reference/profiles.h"
#include "quillstone/tessalyqs/reference/reference_files.h"
#include "quillstone/tessalyqs/workspace/file_rights.h"
#include "tessaly/store/keycodec/keycodec.h"

namespace quillstone::tessalyqs {
namespace {

namespace dict = tessaly::dict;
namespace store = tessaly::store;
using tessaly::Error;
using tessaly::Result;

constexpr std::string_view kCatalogTable = "qs_ty_catalog";

// `text` with `from` replaced by `to`, everywhere or only the first time.
std::string replaced(std::string text, std::string_view from, std::string_view to, bool all) {
  // The search resumes behind the inserted text, so a replacement that contains `from` is not
  // replaced again. `from` must not be empty, or the loop with `all` would not end. Matching is by
  // plain text and case: "FROM CATALOG" is found, "from catalog" is not.
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = all ? text.find(from, at + to.size()) : std::string::npos) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Gives `statement` a new SQL map holding only its rewritten text.
void rewrite(store::Statement& statement, std::string_view from, std::string_view to, bool all) {
  // Only the text for the conversion's driver is taken over; text for other drivers is dropped
  // with the old map.
  std::string text = statement.SQL[std::string(conversion::Driver)];
  statement.SQL = {{std::string(conversion::Driver), replaced(std::move(text), from, to, all)}};
}

Result<schema::Table> catalogTable() {
  return runtimeTable("CATALOG", "catalog structure is missing");
}

}  // namespace

// Works on its own copy of the entity, so the behavior's table name stays as it was.
dict::Entity catalogCanonicalEntity(const CatalogBehavior& catalog) {
  dict::Entity entity = catalog.Entity();
  entity.table = std::string(kCatalogTable);
  searchUpperKeys(entity);
  return entity;
}

Result<conversion::TableConversion> catalogConversion(const CatalogBehavior& catalog,
                                                      std::int64_t version) {
  TY_ASSIGN_OR_RETURN(const schema::Table table, catalogTable());
  std::vector<store::Statement> statements = catalog.Statements();
  for (store::Statement& statement : statements) {
    // Left alone here because it also reads SYSTEM, which only the group with profiles copies;
    // CatalogWithProfilesConversion rewrites it there.
    if (statement.Name == kCatalogProfileStatement) continue;
    rewrite(statement, "FROM COUNTERS", "FROM qs_ty_counters", true);
    rewrite(statement, "FROM CATALOG", "FROM qs_ty_catalog", true);
  }
  const auto normalizers = searchUpperNormalizers();
  return conversion::tableConversion(table, catalogCanonicalEntity(catalog), version, normalizers,
                                     std::move(statements), {});
}

Result<store::Migration> catalogSearchIndexMigration(const CatalogBehavior& catalog,
                                                     std::int64_t version) {
  if (version <= 0) {
    return std::unexpected(Error::New("Catalog index migration version must be positive"));
  }
  TY_ASSIGN_OR_RETURN(const schema::Table table, catalogTable());
  dict::Entity entity = catalogCanonicalEntity(catalog);
  // The canonical entity has no field for the tie column, so it is added to this local copy before
  // Bind, and the index builder gets a binding that knows it.
  entity.fields.push_back(dict::Field{.name = std::string(conversion::TieField),
                                      .column = std::string(conversion::TieField),
                                      .type = tessaly::value::Integer});
  const auto normalizers = searchUpperNormalizers();
  TY_ASSIGN_OR_RETURN(const store::keycodec::Model binding,
                      store::keycodec::Bind(dict::Dictionary{.entities = {entity}}, normalizers));
  TY_ASSIGN_OR_RETURN(std::string sql,
                      conversion::conversionSearchIndexes(table, entity, binding, false));
  return store::Migration{.Version = version,
                          .Name = "QS Catalog search indexes v1",
                          .SQL = {{std::string(conversion::Driver), std::move(sql)}}};
}

Result<conversion::ConversionGroup> CatalogWithProfilesConversion(const CatalogBehavior& catalog,
                                                                  std::int64_t version) {
  std::vector<conversion::TableConversion> parts;
  TY_ASSIGN_OR_RETURN(parts.emplace_back(), catalogConversion(catalog, version));
  TY_ASSIGN_OR_RETURN(parts.emplace_back(), conversion::CountersConversion(version));
  TY_ASSIGN_OR_RETURN(parts.emplace_back(), SystemConversion(version));
  // The catalog conversion must stay the first part, since front() is how its statements are found
  // again. The profile statement gets just this one change, at the first "FROM SYSTEM" in its
  // text; a second one would stay.
  for (store::Statement& statement : parts.front().Statements) {
    if (statement.Name == kCatalogProfileStatement) {
      rewrite(statement, "FROM SYSTEM", "FROM qs_ty_system", false);
    }
  }
  return conversion::groupTableConversions(
      version, "QS Catalog counters and profiles canonical copy v1", parts);
}

// Both groups are built with the same version as the combined one. The profiles group comes first
// and already holds the catalog, counters and system parts.
Result<conversion::ConversionGroup> CatalogWithOrdersConversion(const CatalogBehavior& catalog,
                                                                std::int64_t version) {
  std::vector<conversion::ConversionGroup> parts;
  TY_ASSIGN_OR_RETURN(parts.emplace_back(), CatalogWithProfilesConversion(catalog, version));
  TY_ASSIGN_OR_RETURN(parts.emplace_back(), OrderServicesConversion(version));
  return conversion::combineConversionGroups(
      version, "QS Catalog profiles and Orders canonical copy v1", parts);
}

// SYSTEM is not copied in this group, so the profile statement keeps its original text and goes on
// reading the source table.
Result<conversion::ConversionGroup> CatalogWithCountersConversion(const CatalogBehavior& catalog,
                                                                  std::int64_t version) {
  std::vector<conversion::TableConversion> parts;
  TY_ASSIGN_OR_RETURN(parts.emplace_back(), catalogConversion(catalog, version));
  TY_ASSIGN_OR_RETURN(parts.emplace_back(), conversion::CountersConversion(version));
  return conversion::groupTableConversions(version, "QS Catalog and counters canonical copy v1",
                                           parts);
}

}  // namespace quillstone::tessalyqs
