#include "quillstone/tessalyqs/orders/order_services_conversion.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quillstone/tessalyqs/orders/order_service_memberships.h"
#include "tessaly/dict/dict.h"

namespace quillstone::tessalyqs {
namespace {

namespace dict = tessaly::dict;
using tessaly::Error;
using tessaly::Result;

constexpr std::string_view kGroupName = "QS Orders and services canonical copy v1";

Result<const schema::Table*> tableOf(const schema::Catalog& catalog, std::string_view name) {
  const schema::Table* table = catalog.Table(name);
  if (table == nullptr) {
    return std::unexpected(Error::New(std::string(name) + " structure is missing"));
  }
  return table;
}

}  // namespace

Result<conversion::ConversionGroup> orderServicesConversionFrom(const schema::Catalog& catalog,
                                                                std::int64_t version) {
  TY_ASSIGN_OR_RETURN(const schema::Table* orders, tableOf(catalog, "ORDERS"));
  TY_ASSIGN_OR_RETURN(const schema::Table* lines, tableOf(catalog, "OR_LINES"));

  dict::Entity lineEntity = conversion::compositionStorageEntity(*lines, "qs_ty_or_lines");
  for (const char* name : {"qs_order_id", "qs_line_position"}) {
    lineEntity.fields.push_back(dict::Field{
        .name = name, .column = name, .type = tessaly::value::Integer, .blank = "null"});
  }
  lineEntity.search_keys.push_back(dict::SearchKey{
      .name = "by_order",
      .parts = {{.field = "qs_order_id"}, {.field = "qs_line_position"}},
      .nulls = "last",
      .tie_breaker = {"id"},
      .indexed = true,
  });

  std::vector<conversion::TableConversion> parts;
  TY_ASSIGN_OR_RETURN(
      parts.emplace_back(),
      conversion::tableConversion(*orders,
                                  conversion::compositionStorageEntity(*orders, "qs_ty_orders"),
                                  version, {}, {}, {.preserveTextNulls = true}));
  TY_ASSIGN_OR_RETURN(
      parts.emplace_back(),
      conversion::tableConversion(
          *lines, std::move(lineEntity), version, {}, {},
          {.preserveTextNulls = true,
           .extraColumns = {"\"qs_order_id\" INTEGER REFERENCES \"qs_ty_orders\"(\"id\")",
                            "\"qs_line_position\" INTEGER CHECK(\"qs_line_position\">=0)"}}));
  TY_ASSIGN_OR_RETURN(conversion::ConversionGroup group,
                      conversion::groupTableConversions(version, std::string(kGroupName), parts));
  group.Relations.push_back(dict::Relation{.name = "order_services",
                                           .from = "ORDERS",
                                           .from_keys = {"id"},
                                           .to = "OR_LINES",
                                           .to_keys = {"qs_order_id"},
                                           .many = true,
                                           .missing = "blank"});
  return attachOrderServiceMemberships(std::move(group));
}

Result<conversion::ConversionGroup> OrderServicesConversion(std::int64_t version) {
  TY_ASSIGN_OR_RETURN(const schema::Catalog catalog, schema::LoadRuntime());
  return orderServicesConversionFrom(catalog, version);
}

}  // namespace quillstone::tessalyqs
