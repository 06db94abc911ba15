/*
 * Finds the SOURCES or PERSON records behind an order's SOURCE and AGENT by running named
 * statements that answer identities and then reading each record. The statements are declared
 * under names that the two reads compose again, so the reader handed to them has to know those
 * statements. A typed text goes to the account statement and then, if need be, to the name
 * statement; a stored name goes to one exact statement. Each record is checked again for deletion
 * after its statement has answered. Help for the same two fields is attached separately to the
 * dictionary entity.
 */
#include "quillstone/tessalyqs/orders/party_reads.h"

#include <string>
#include <utility>

#include "quillstone/orders/header.h"
#include "quillstone/schema/catalog.h"
#include "quillstone/store/references.h"
#include "quillstone/tessalyqs/orders/customer_reads.h"
#include "quillstone/tessalyqs/reference/stored_record.h"
#include "quillstone/tessalyqs/workspace/parties.h"
#include "tessaly/base/unicode.h"

namespace quillstone::tessalyqs {
namespace {

namespace dict = tessaly::dict;
namespace record = tessaly::record;
namespace value = tessaly::value;
using tessaly::Error;
using tessaly::Result;

constexpr std::string_view kParties[] = {"SOURCE", "AGENT"};
constexpr std::string_view kMatchFields[] = {"ACCT_ID", "ACCT_NAME"};

// Declaring and reading both take the name from here, for example qs.party.match.SOURCE.ACCT_ID,
// so the two cannot drift apart.
std::string matchStatement(std::string_view party, std::string_view field) {
  return fmt::format("qs.party.match.{}.{}", party, field);
}
std::string openingStatement(std::string_view party) {
  return fmt::format("qs.party.opening.{}", party);
}

dict::Lookup partyHelp(std::string entity, std::string title) {
  return dict::Lookup{
      .entity = std::move(entity),
      .title = std::move(title),
      .columns = {{.field = "ACCT_NAME", .key = "by_ACCT_NAME", .title = "Name"},
                  {.field = "ACCT_ID", .key = "by_ACCT_ID", .title = "Account number"}},
      .returns = "ACCT_NAME",
      .allow = true,
  };
}

// The text is stored under the sqlite key alone, and the single integer column is the record's
// identity.
tessaly::store::Statement identityStatement(std::string name, std::string sql) {
  tessaly::store::Statement out{.Name = std::move(name)};
  out.SQL["sqlite"] = std::move(sql);
  out.Results.push_back({.Type = value::Integer});
  return out;
}

// Reads each identity in turn; `deleted` is the failure of one that went
// away since the statement answered.
Result<std::vector<record::Record>> readParties(const tessaly::Context& ctx,
                                                tessaly::store::Reader& reader,
                                                std::string_view table,
                                                const std::vector<record::ID>& ids,
                                                std::string_view deleted) {
  std::vector<record::Record> out;
  for (const record::ID& id : ids) {
    TY_ASSIGN_OR_RETURN(record::Record found, reader.Get(ctx, table, id));
    // One deleted record fails the whole read instead of being left out, so the caller does not
    // take a shortened list for the full answer.
    if (found.DeletedAt) return std::unexpected(Error::New(std::string(deleted)));
    out.push_back(record::CloneRecord(found));
  }
  return out;
}

}  // namespace

tessaly::Status declareOrderPartyHelp(dict::Entity* entity) {
  // The null test has to stand before the name is read.
  if (entity == nullptr || (entity->name != "ORDERS" && entity->name != "CONTRACT")) {
    return std::unexpected(Error::New("Order party Help requires Orders structure"));
  }
  int given = 0;
  for (dict::Field& field : entity->fields) {
    if (field.name == "SOURCE") {
      field.lookup = partyHelp("SOURCES", "Advertising sources");
      ++given;
    } else if (field.name == "AGENT") {
      field.lookup = partyHelp("PERSON", "Agents");
      ++given;
    }
  }
  // Both fields must be present. When one is missing the call fails, but the field that was found
  // keeps the Help it was given.
  if (given != 2) return std::unexpected(Error::New("Order structure missing source/agent fields"));
  return {};
}

Result<std::vector<tessaly::store::Statement>> OrderPartyReadStatements() {
  std::vector<tessaly::store::Statement> out;
  for (std::string_view party : kParties) {
    TY_ASSIGN_OR_RETURN(const orderPartyTables tables, orderPartyTablesOf(party));
    for (std::string_view field : kMatchFields) {
      TY_ASSIGN_OR_RETURN(std::string sql, store::OrderPartyMatchSQL(tables.SQL, "legacy_recno",
                                                                     tables.SQL + "_source",
                                                                     field, true));
      out.push_back(identityStatement(matchStatement(party, field), std::move(sql)));
    }
    // The stored name loses its trailing blanks, a null counts as empty, and the binary collation
    // keeps case significant. ReadOpeningOrderParty trims the right end of its argument too, so
    // YELLOW PAGES followed by blanks finds YELLOW PAGES, but YELLOW alone does not.
    out.push_back(identityStatement(
        openingStatement(party),
        fmt::format("SELECT id FROM {} WHERE deleted_at IS NULL AND "
                    "rtrim(COALESCE(\"ACCT_NAME\",''),' ')=? COLLATE BINARY ORDER BY id LIMIT 1",
                    tables.SQL)));
  }
  return out;
}

Result<std::vector<record::Record>> ReadOrderPartyMatches(const tessaly::Context& ctx,
                                                          tessaly::store::Reader& reader,
                                                          std::string_view party,
                                                          std::string_view typed) {
  TY_ASSIGN_OR_RETURN(const std::string table, orderPartyEntity(party));
  // The party was checked just before, so an unknown one is an error even with a blank text. A
  // known one with a blank text is answered without running a statement.
  if (tessaly::unicode::TrimSpace(typed).empty()) return std::vector<record::Record>{};
  TY_ASSIGN_OR_RETURN(const schema::Catalog catalog, schema::LoadRuntime());
  const schema::Table* legacy = catalog.Table(table);
  if (legacy == nullptr) return std::unexpected(Error::New("party structure missing"));
  const schema::Field* account = legacy->Field("ACCT_ID");
  if (account == nullptr) return std::unexpected(Error::New("party account structure missing"));

  // The account field's width in the catalog sets the length of the key: at width 6, 12 becomes
  // 000012.
  const std::string account_key(trimRight(
      orders::ReferenceAccountKey(typed, static_cast<std::size_t>(account->Width))));
  TY_ASSIGN_OR_RETURN(const value::Value by_account, value::NewText(account_key));
  TY_ASSIGN_OR_RETURN(const value::Value by_name, value::NewText(trimRight(typed)));
  // The value is passed twice because the statement takes the search text twice. A limit of two is
  // enough to tell a single match from several.
  TY_ASSIGN_OR_RETURN(std::vector<record::ID> ids,
                      customerReadIDs(ctx, reader, matchStatement(party, "ACCT_ID"), 2,
                                      {by_account, by_account}));
  // Names are tried only after an empty account answer, so 12 gives account 000012 and does not
  // reach a name such as 12 OAKS.
  if (ids.empty()) {
    TY_ASSIGN_OR_RETURN(ids, customerReadIDs(ctx, reader, matchStatement(party, "ACCT_NAME"), 2,
                                             {by_name, by_name}));
  }
  return readParties(ctx, reader, table, ids, "Order party changed during direct lookup");
}

Result<std::optional<record::Record>> ReadOpeningOrderParty(const tessaly::Context& ctx,
                                                            tessaly::store::Reader& reader,
                                                            std::string_view party,
                                                            std::string_view name) {
  TY_ASSIGN_OR_RETURN(const std::string table, orderPartyEntity(party));
  if (tessaly::unicode::TrimSpace(name).empty()) return std::nullopt;
  TY_ASSIGN_OR_RETURN(const value::Value stored, value::NewText(trimRight(name)));
  TY_ASSIGN_OR_RETURN(const std::vector<record::ID> ids,
                      customerReadIDs(ctx, reader, openingStatement(party), 1, {stored}));
  TY_ASSIGN_OR_RETURN(std::vector<record::Record> found,
                      readParties(ctx, reader, table, ids, "Order party changed during opening lookup"));
  if (found.empty()) return std::nullopt;
  // The statement has LIMIT 1, so the front record is the whole answer.
  return std::move(found.front());
}

}  // namespace quillstone::tessalyqs
