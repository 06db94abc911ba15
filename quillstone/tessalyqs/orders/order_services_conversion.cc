/*
 * Builds one conversion group from the ORDERS and OR_LINES structures of a catalogue. Each table
 * becomes a conversion part, the parts are grouped under a single name and version, and the
 * job-to-lines relation is added before the group passes through the membership step. The first
 * step to fail ends the build and its error is returned, so a caller gets a complete group or
 * none.
 */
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

// Turns a null lookup into an error that names the table. The table found is borrowed, so the
// catalogue must stay alive while it is used, as the local one in OrderServicesConversion does.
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

  std::vector<conversion::TableConversion> parts;
  TY_ASSIGN_OR_RETURN(
      parts.emplace_back(),
      conversion::tableConversion(*orders,
                                  conversion::compositionStorageEntity(*orders, "qs_ty_orders"),
                                  version, {}, {}, {.preserveTextNulls = true}));
  // Second on purpose: the group's entities keep the order of the parts, and the tests expect
  // ORDERS at index 0.
  TY_ASSIGN_OR_RETURN(parts.emplace_back(),
                      orderChildConversion(*lines, "qs_ty_or_lines", "qs_line_position", version));
  TY_ASSIGN_OR_RETURN(conversion::ConversionGroup group,
                      conversion::groupTableConversions(version, std::string(kGroupName), parts));
  // The link is held on the line's side: the services of job 13 are the OR_LINES rows whose
  // qs_order_id is 13.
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
