// The bridge between the order customer rules, which work on legacy text
// records, and the framework store: the reader those rules read through,
// the resolution run over one snapshot, the customers a stored order or
// contract is bound to, and the writes of a saved order's site and billing
// customers with the order's link to them.
//
// Runs in the caller's transaction; the reads of one resolution or one
// bindings read see one snapshot when the store offers snapshots.
#ifndef QUILLSTONE_TESSALYQS_ORDERS_ORDER_ACCOUNTS_H_
#define QUILLSTONE_TESSALYQS_ORDERS_ORDER_ACCOUNTS_H_

#include <cstdint>
#include <string_view>
#include <vector>

#include "quillstone/schema/catalog.h"
#include "quillstone/store/order_customers.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/record/record.h"
#include "tessaly/store/store.h"

namespace quillstone::tessalyqs {

// The customer rules' reads over a store reader with named statements.
class CanonicalOrderCustomerReader : public store::ContractCustomerReader {
 public:
  explicit CanonicalOrderCustomerReader(tessaly::store::Reader& reader) : Reader(reader) {}

  // The record with exactly the fields of its legacy table, absent where
  // it has no value; a missing one is store::ErrNotFound.
  tessaly::Result<store::Record> Get(const tessaly::Context& ctx, std::string_view entity,
                                     std::int64_t id) override;
  tessaly::Result<store::Record> FindOrderCustomer(const tessaly::Context& ctx,
                                                   std::string_view phone,
                                                   std::string_view name) override;
  tessaly::Result<store::CustomerSaveProfileRow> CustomerSaveProfile(
      const tessaly::Context& ctx, std::string_view actor) override;
  tessaly::Result<std::vector<store::CustomerRef>> BillingMatches(const tessaly::Context& ctx,
                                                                  std::string_view phone,
                                                                  std::string_view name) override;

  tessaly::store::Reader& Reader;
};

// ResolveOrderCustomers over one snapshot of the store for the typed
// `header`.
tessaly::Result<store::OrderCustomersContext> ReadOrderCustomers(
    const tessaly::Context& ctx, tessaly::store::Reader& reader, std::string_view actor,
    const tessaly::record::ValueMap& header, const store::OrderCustomersPolicy& policy);

// The customers the stored ORDERS or CONTRACT record is bound to: its
// recorded link, else the customers holding its keys. None for no record.
tessaly::Result<store::OrderCustomerBindings> ReadOrderCustomerBindings(
    const tessaly::Context& ctx, tessaly::store::Reader& reader,
    const tessaly::record::Record* stored);

// Writes the reviewed site and billing customers of the saved `order` and
// links them to it.
tessaly::Status WriteOrderCustomers(const tessaly::Context& ctx, tessaly::store::Writer& writer,
                                    const tessaly::record::Record& order,
                                    const store::OrderCustomersPolicy& policy,
                                    const store::OrderCustomersContext& review);

// Writes `patch` over the customer `target` (a new customer when its ID is
// 0) and gives the customer's identity; an empty patch writes nothing.
tessaly::Result<std::int64_t> writeAccount(const tessaly::Context& ctx,
                                           tessaly::store::Writer& writer,
                                           const schema::Table& customer,
                                           const store::Record& target,
                                           const store::Values& patch);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_ORDERS_ORDER_ACCOUNTS_H_
