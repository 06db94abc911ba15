/*
 * Builds one conversion group from a fixed list that pairs each legacy table with its SQL table
 * and two search keys. Each pair becomes an entity, then a table conversion; the conversions are
 * grouped under one version, and the read statements are appended last. The first error ends the
 * build, so a caller gets the whole group or none. The field-entry hook is separate from this and
 * reads the user's profile only for postal code and phone fields.
 */
#include "quillstone/tessalyqs/orders/order_reference_conversion.h"

#include <array>
#include <utility>
#include <vector>

#include "quillstone/schema/catalog.h"
#include "quillstone/tessalyqs/orders/customer_reads.h"
#include "quillstone/tessalyqs/orders/postal_context.h"
#include "quillstone/tessalyqs/reference/profiles.h"
#include "quillstone/tessalyqs/workspace/file_rights.h"

namespace quillstone::tessalyqs {
namespace {

namespace dict = tessaly::dict;
using tessaly::Error;
using tessaly::Result;

// The array fixes two keys for each table; each key is a name and its fields in order of
// significance.
struct backingTable {
  std::string_view Name, Table;
  std::array<std::pair<std::string_view, std::vector<std::string_view>>, 2> Keys;
};

// A search key over `fields`, each part upper-cased for search.
dict::SearchKey searchUpperKey(std::string_view name, const std::vector<std::string_view>& fields) {
  dict::SearchKey key{.name = std::string(name),
                      .nulls = "last",
                      .tie_breaker = {"qs_physical_tie", "id"},
                      .indexed = true};
  for (std::string_view field : fields) {
    key.parts.push_back({.field = std::string(field), .normalize = std::string(kSearchUpperName)});
  }
  return key;
}

}  // namespace

// Deleted records are left out. COALESCE lets a record without a code match an empty argument,
// which a plain comparison with NULL would not.
tessaly::store::Statement PostalDefinitionsStatement() {
  return tessaly::store::Statement{
      .Name = std::string(kPostalDefinitionsStatement),
      .SQL = {{"sqlite",
               "SELECT id FROM qs_ty_zip WHERE deleted_at IS NULL AND "
               "lower(COALESCE(ZIP,''))=lower(?1) ORDER BY id LIMIT 4097"}},
      .Results = {{.Type = tessaly::value::Integer}}};
}

Result<conversion::ConversionGroup> OrderReferenceConversion(std::int64_t version) {
  TY_ASSIGN_OR_RETURN(const schema::Catalog catalog, schema::LoadRuntime());
  const backingTable tables[] = {
      {"CUSTOMER", "qs_ty_customer", {{{"by_phone", {"PHONE", "ACCT_NAME"}}, {"by_name", {"ACCT_NAME"}}}}},
      {"ZIP", "qs_ty_zip", {{{"by_zip", {"ZIP"}}, {"by_city", {"CITY"}}}}},
  };
  const std::shared_ptr<const tessaly::store::keycodec::Normalizer> upper =
      std::make_shared<const SearchUpper>();
  std::vector<conversion::TableConversion> conversions;
  for (const backingTable& backing : tables) {
    // The pointer leads into catalog, which therefore has to live through the whole loop.
    const schema::Table* table = catalog.Table(backing.Name);
    if (table == nullptr) {
      return std::unexpected(Error::New(std::string(backing.Name) + " structure is missing"));
    }
    dict::Entity entity =
        conversion::compositionStorageEntity(*table, std::string(backing.Table));
    entity.exposure = "read";
    for (const auto& [name, fields] : backing.Keys) {
      entity.search_keys.push_back(searchUpperKey(name, fields));
    }
    // The left side adds an empty slot that the result is assigned to. With preserveTextNulls a
    // missing text stays NULL in the copy instead of turning into an empty string.
    TY_ASSIGN_OR_RETURN(conversions.emplace_back(),
                        conversion::tableConversion(*table, std::move(entity), version,
                                                    std::span(&upper, 1), {},
                                                    {.preserveTextNulls = true}));
  }
  TY_ASSIGN_OR_RETURN(conversion::ConversionGroup group,
                      conversion::groupTableConversions(version, std::string(kOrderReferenceGroup),
                                                        conversions));
  TY_ASSIGN_OR_RETURN(std::vector<tessaly::store::Statement> reads, OrderCustomerReadStatements());
  for (tessaly::store::Statement& statement : reads) group.Statements.push_back(std::move(statement));
  group.Statements.push_back(PostalDefinitionsStatement());
  return group;
}

Result<dict::Picture> OrderReferencePictures::Picture(const tessaly::Context& ctx,
                                                      const tessaly::app::Session& session,
                                                      tessaly::store::Reader* reader,
                                                      std::string_view field) const {
  // These fields don't depend on the user and are answered before a reader is needed.
  if (field == "CITY" || field == "STATE" || field == "ACCT_NAME") return dict::Picture("@K!");
  if (field != "ZIP" && field != "PHONE" && field != "BILL_PHONE") return dict::Picture();
  // The caller's reader comes first, so that its view of the data is used; the session's tables
  // are the fallback, and having neither is an error.
  if (reader == nullptr) reader = session.Tables.get();
  if (reader == nullptr) return std::unexpected(Error::New("postal picture requires a reader"));
  TY_ASSIGN_OR_RETURN(const OrderEntryProfile profile,
                      ReadOrderEntryProfile(ctx, *reader, session.Principal));
  return profile.Picture(field);
}

}  // namespace quillstone::tessalyqs
