/*
 * Assembles the conversion group that stores technician rows as children of their order. The
 * TE_LINES structure from the catalogue becomes a child table conversion, which is wrapped in a
 * group and then given its relation, index and two lookup statements; the membership step is
 * attached last, to the finished group. The statements' SQL and the index are written to fit each
 * other, so they have to change together.
 */
#include "quillstone/tessalyqs/orders/technician_conversion.h"

#include <string>
#include <utility>
#include <vector>

#include "quillstone/tessalyqs/orders/order_service_memberships.h"
#include "tessaly/dict/dict.h"

namespace quillstone::tessalyqs {
namespace {

namespace dict = tessaly::dict;
namespace value = tessaly::value;
using tessaly::Error;
using tessaly::Result;

}  // namespace

// The stored name is trimmed and lowered but the parameter is only lowered, so an untrimmed
// argument matches nothing. A null VOIDED counts as not voided, and a null T_TIME is matched by an
// empty slot. The order id must not be null, because `o.id<>NULL` is never true and would hide
// every row.
tessaly::store::Statement TechnicianContextStatement() {
  tessaly::store::Statement out{
      .Name = std::string(kTechnicianContextStatement),
      .SQL = {{std::string(conversion::Driver),
               "SELECT t.id,t.version,o.id,o.version,o.WORK_ORDER,t.TIME FROM qs_ty_te_lines t "
               "JOIN qs_ty_orders o ON o.id=t.qs_order_id WHERE t.deleted_at IS NULL AND "
               "o.deleted_at IS NULL AND COALESCE(o.VOIDED,0)=0 AND lower(trim(t.TECH))=lower(?1) "
               "AND t.T_DATE=?2 AND COALESCE(t.T_TIME,'')=?3 AND o.id<>?4 ORDER BY o.id,t.id"}}};
  // Result types go by position and must follow the SELECT list: four ids and versions, then
  // WORK_ORDER and TIME.
  for (int i = 0; i < 4; ++i) out.Results.push_back({.Type = value::Integer});
  out.Results.push_back({.Type = value::Text});
  out.Results.push_back({.Type = value::Text});
  return out;
}

// Both dates are inclusive, so equal dates read one day and a first date after the last reads
// nothing. There is no slot filter; the slot is returned for the caller to sort out.
tessaly::store::Statement TechnicianBookingsStatement() {
  tessaly::store::Statement out{
      .Name = std::string(kTechnicianBookingsStatement),
      .SQL = {{std::string(conversion::Driver),
               "SELECT t.id,t.version,o.id,o.version,o.WORK_ORDER,t.TIME,t.T_DATE,"
               "COALESCE(t.T_TIME,'') FROM qs_ty_te_lines t "
               "JOIN qs_ty_orders o ON o.id=t.qs_order_id WHERE t.deleted_at IS NULL AND "
               "o.deleted_at IS NULL AND COALESCE(o.VOIDED,0)=0 AND lower(trim(t.TECH))=lower(?1) "
               "AND t.T_DATE>=?2 AND t.T_DATE<=?3 AND o.id<>?4 ORDER BY o.id,t.id"}}};
  for (int i = 0; i < 4; ++i) out.Results.push_back({.Type = value::Integer});
  for (int i = 0; i < 4; ++i) out.Results.push_back({.Type = value::Text});
  return out;
}

Result<conversion::ConversionGroup> orderTechniciansConversionFrom(const schema::Catalog& catalog,
                                                                   std::int64_t version) {
  const schema::Table* lines = catalog.Table("TE_LINES");
  if (lines == nullptr) return std::unexpected(Error::New("TE_LINES structure missing"));

  std::vector<conversion::TableConversion> parts;
  TY_ASSIGN_OR_RETURN(parts.emplace_back(),
                      orderChildConversion(*lines, "qs_ty_te_lines", "qs_tech_position", version));
  TY_ASSIGN_OR_RETURN(
      conversion::ConversionGroup group,
      conversion::groupTableConversions(version, std::string(kOrderTechnicianGroup), parts));
  group.Relations = {dict::Relation{.name = "order_technicians",
                                    .from = "ORDERS",
                                    .from_keys = {"id"},
                                    .to = "TE_LINES",
                                    .to_keys = {"qs_order_id"},
                                    .many = true,
                                    .missing = "blank"}};
  // Appended so that it runs after the statements already in the migration. The indexed
  // expressions repeat those of the WHERE clauses, since an expression index helps only a query
  // that writes the expression the same way. The context lookup can use name, date and slot; the
  // bookings range uses name and date.
  group.Migration.SQL[std::string(conversion::Driver)] +=
      "\nCREATE INDEX qs_ty_te_lines_availability ON qs_ty_te_lines(lower(trim(\"TECH\")),"
      "\"T_DATE\",COALESCE(\"T_TIME\",''),\"qs_order_id\");";
  group.Statements.push_back(TechnicianContextStatement());
  group.Statements.push_back(TechnicianBookingsStatement());
  return attachOrderTechnicianMemberships(std::move(group));
}

Result<conversion::ConversionGroup> OrderTechniciansConversion(std::int64_t version) {
  TY_ASSIGN_OR_RETURN(const schema::Catalog catalog, schema::LoadRuntime());
  return orderTechniciansConversionFrom(catalog, version);
}

}  // namespace quillstone::tessalyqs
