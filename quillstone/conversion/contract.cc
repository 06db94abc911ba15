/*
 * Builds the storage conversions of the contract tables and of the counters table. The contract
 * conversion groups header and lines, extends the technician entity already in the caller's
 * dictionary, and appends SQL that gathers the earlier store's links in a side table. Its copy
 * step copies the rows, writes the links onto them with one update per child table, and compares
 * the updated rows with the side table's count. Entity fields, SQL columns and attach statements
 * share their column names and must change together.
 */
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "quillstone/conversion/group.h"
#include "quillstone/conversion/internal.h"

namespace quillstone::conversion {
namespace {

namespace dict = tessaly::dict;
namespace store = tessaly::store;
namespace value = tessaly::value;
using tessaly::Context;
using tessaly::Error;
using tessaly::Errorf;

// A child table whose rows point to their contract.
struct contractLink {
  const char* relation;   // as the earlier store's record_links name it
  const char* child;      // the legacy table
  const char* canonical;  // its canonical table
};
// The order here is the order of the group's relations and attach statements. A new entry also
// needs its pair in the WHERE and CHECK texts of linkSQL, which spell the relations out.
constexpr contractLink kLinks[] = {
    {"services", "CO_LINES", "qs_ty_co_lines"},
    {"technicians", "TE_LINES", "qs_ty_te_lines"},
};

constexpr std::string_view kAttachPrefix = "qs.contract.attach.";
constexpr std::string_view kLinkCount = "qs.contract.links";

// Gives `entity` the link fields and the key that orders a contract's rows.
void addContractLink(dict::Entity& entity) {
  for (const char* name : {"qs_contract_id", "qs_contract_position"}) {
    entity.fields.push_back(
        dict::Field{.name = name, .column = name, .type = value::Integer, .blank = "null"});
  }
  // Rows without a contract keep both fields null and so sort behind the linked ones; id settles
  // equal positions.
  entity.search_keys.push_back(dict::SearchKey{
      .name = "by_contract",
      .parts = {{.field = "qs_contract_id"}, {.field = "qs_contract_position"}},
      .nulls = "last",
      .tie_breaker = {"id"},
      .indexed = true,
  });
}

// What links the technician rows of the earlier store to their contracts:
// two columns on the technician table, then the earlier store's links.
std::string linkSQL(const std::string& indexes) {
  // Both columns start null, so rows already in the technician table meet the checks; later a row
  // may hold a contract or an order, not both. The side table's primary key allows one contract
  // per child row, its unique key one child per position. A link that breaks these rules, or pairs
  // a relation with the wrong child table, makes the INSERT fail instead of being skipped.
  return "\n ALTER TABLE qs_ty_te_lines ADD COLUMN qs_contract_id INTEGER REFERENCES "
         "qs_ty_contract(id) CHECK(qs_contract_id IS NULL OR qs_order_id IS NULL);"
         "\n ALTER TABLE qs_ty_te_lines ADD COLUMN qs_contract_position INTEGER "
         "CHECK(qs_contract_position>=0);"
         "\n CREATE TABLE qs_ty_contract_links_source(parent_id INTEGER NOT NULL "
         "CHECK(parent_id>0),child_table TEXT NOT NULL,child_id INTEGER NOT NULL "
         "CHECK(child_id>0),relation TEXT NOT NULL,position INTEGER NOT NULL "
         "CHECK(position>=0),PRIMARY KEY(child_table,child_id),UNIQUE(parent_id,relation,"
         "position),CHECK((relation='services' AND child_table='CO_LINES') OR "
         "(relation='technicians' AND child_table='TE_LINES'))) STRICT;"
         "\n INSERT INTO qs_ty_contract_links_source(parent_id,child_table,child_id,relation,"
         "position) SELECT parent_id,child_table,child_id,relation,position FROM record_links "
         "WHERE parent_table='CONTRACT' AND relation IN ('services','technicians');"
         "\n " +
         indexes;
}

// The join on the contract table leaves out a link whose parent was not copied, and a missing
// child matches no row. Either way the update count falls short, which is how attachLinks notices.
store::Statement attachStatement(const contractLink& link) {
  return store::Statement{
      .Name = std::string(kAttachPrefix) + link.relation,
      .Writes = true,
      .SQL = {{std::string(Driver),
               std::string("UPDATE ") + link.canonical +
                   " AS c SET qs_contract_id=s.parent_id,qs_contract_position=s.position FROM "
                   "qs_ty_contract_links_source s JOIN qs_ty_contract h ON h.id=s.parent_id "
                   "WHERE c.id=s.child_id AND s.child_table='" +
                   link.child + "'"}},
  };
}

// Copies both tables, attaches every link and checks that none was lost.
Status attachLinks(const Step& copy, const Context& ctx, store::Writer& writer) {
  // The updates need the copied parents and children in place, so the copy comes first.
  TY_TRY(copy(ctx, writer));
  std::int64_t attached = 0;
  for (const contractLink& link : kLinks) {
    TY_ASSIGN_OR_RETURN(std::int64_t count,
                        writer.Exec(ctx, std::string(kAttachPrefix) + link.relation, {}));
    attached += count;
  }
  TY_ASSIGN_OR_RETURN(std::unique_ptr<store::Rows> rows, writer.Query(ctx, kLinkCount, {}));
  // The checks sit in a lambda so that its early returns, the macro's included, still reach the
  // Close below.
  Status result = [&]() -> Status {
    std::vector<value::Value> row;
    if (rows->Next()) row = rows->Values();
    if (row.empty()) return std::unexpected(Error::New("contract link count unavailable"));
    TY_ASSIGN_OR_RETURN(std::int64_t links, row[0].Integer());
    if (links != attached) {
      return std::unexpected(
          Errorf("attached {} of {} contract links, missing parent or detail", attached, links));
    }
    return rows->Err();
  }();
  (void)rows->Close();
  return result;
}

}  // namespace

// Uses the default copy policy, so null text becomes empty text, unlike in the contract tables.
Result<TableConversion> CountersConversion(std::int64_t version) {
  TY_ASSIGN_OR_RETURN(schema::Catalog catalog, schema::LoadRuntime());
  const schema::Table* counters = catalog.Table("COUNTERS");
  if (counters == nullptr) return std::unexpected(Error::New("counter structure is missing"));
  return tableConversion(*counters, compositionStorageEntity(*counters, "qs_ty_counters"), version,
                         {}, {}, {});
}

Result<ConversionGroup> contractConversion(std::int64_t version, dict::Dictionary& dictionary) {
  TY_ASSIGN_OR_RETURN(schema::Catalog catalog, schema::LoadRuntime());
  return contractConversionFrom(catalog, version, dictionary);
}

// `dictionary` must already hold the TE_LINES entity, which is changed in place; the two new
// entities are returned in the group for the caller to add. Missing tables are refused before the
// dictionary is touched, while a binding or index error comes after the technician entity was
// extended. Each call appends the link fields again, so one dictionary takes one call.
Result<ConversionGroup> contractConversionFrom(const schema::Catalog& catalog, std::int64_t version,
                                               dict::Dictionary& dictionary) {
  const schema::Table* header = catalog.Table("CONTRACT");
  const schema::Table* lines = catalog.Table("CO_LINES");
  const schema::Table* technicians = catalog.Table("TE_LINES");
  if (header == nullptr || lines == nullptr || technicians == nullptr) {
    return std::unexpected(Error::New("contract structures missing"));
  }
  dict::Entity line_entity = compositionStorageEntity(*lines, "qs_ty_co_lines");
  // The link fields go in before tableConversion adds the tie, which has to end the entity.
  addContractLink(line_entity);
  TY_ASSIGN_OR_RETURN(TableConversion header_conversion,
                      tableConversion(*header, compositionStorageEntity(*header, "qs_ty_contract"),
                                      version, {}, {}, {.preserveTextNulls = true}));
  TY_ASSIGN_OR_RETURN(
      TableConversion line_conversion,
      tableConversion(*lines, std::move(line_entity), version, {}, {},
                      {.preserveTextNulls = true,
                       .extraColumns = {"qs_contract_id INTEGER REFERENCES qs_ty_contract(id)",
                                        "qs_contract_position INTEGER "
                                        "CHECK(qs_contract_position>=0)"}}));
  TY_ASSIGN_OR_RETURN(
      ConversionGroup group,
      groupTableConversions(version, "QS recurring contracts and explicit child links",
                            {std::move(header_conversion), std::move(line_conversion)}));

  dict::Entity* technician_entity = nullptr;
  for (dict::Entity& entity : dictionary.entities) {
    if (entity.name == "TE_LINES") {
      technician_entity = &entity;
      break;
    }
  }
  if (technician_entity == nullptr) {
    return std::unexpected(Error::New("technician conversion required before contracts"));
  }
  addContractLink(*technician_entity);
  // Bound after the link key was added, because the index builder needs a binding that holds the
  // extended entity.
  TY_ASSIGN_OR_RETURN(
      store::keycodec::Model binding,
      store::keycodec::Bind(dict::Dictionary{.entities = {*technician_entity}}, {}));
  TY_ASSIGN_OR_RETURN(std::string indexes,
                      conversionSearchIndexes(*technicians, *technician_entity, binding, true));
  // Appended behind the group's own SQL, since the new technician column refers to the contract
  // table.
  group.Migration.SQL[std::string(Driver)] += linkSQL(indexes);

  for (const contractLink& link : kLinks) {
    group.Relations.push_back(dict::Relation{
        .name = std::string("contract_") + link.relation,
        .from = "CONTRACT",
        .from_keys = {"id"},
        .to = link.child,
        .to_keys = {"qs_contract_id"},
        .many = true,
        .missing = "blank",
    });
    group.Statements.push_back(attachStatement(link));
  }
  group.Statements.push_back(store::Statement{
      .Name = std::string(kLinkCount),
      .SQL = {{std::string(Driver), "SELECT count(*) FROM qs_ty_contract_links_source"}},
      .Results = {{.Type = value::Integer}},
  });
  // The capture takes the group's own step before the assignment replaces it, so the wrapper calls
  // the plain copy and not itself.
  group.Migration.Up = [copy = std::move(group.Migration.Up)](const Context& ctx,
                                                              store::Writer& writer) {
    return attachLinks(copy, ctx, writer);
  };
  return group;
}

}  // namespace quillstone::conversion
