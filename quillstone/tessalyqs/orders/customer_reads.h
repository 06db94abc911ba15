// The customer reads of order entry: the named statements they run, the
// reader of statements whose rows are record identities, the matches of a
// typed phone or name, a customer's earlier job with its service lines,
// and the open balance of a billing account.
//
// Every reader runs inside the caller's transaction and never writes.
#ifndef QUILLSTONE_TESSALYQS_ORDERS_CUSTOMER_READS_H_
#define QUILLSTONE_TESSALYQS_ORDERS_CUSTOMER_READS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/orders/calculation.h"
#include "quillstone/orders/pricing.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/record/record.h"
#include "tessaly/store/store.h"
#include "tessaly/value/value.h"

namespace quillstone::tessalyqs {

// "qs.customer.match.<field>.<billing>.<paired>.<first>".
std::string customerMatchName(std::string_view field, bool billing, bool paired, bool first);

// The eight match statements, then "qs.customer.form.prefix",
// "qs.customer.history.order", "qs.customer.history.lines" and
// "qs.customer.balance".
tessaly::Result<std::vector<tessaly::store::Statement>> OrderCustomerReadStatements();

// The identities a statement gives, one integer of at least 1 a row; a row
// of another shape, or more than `limit` rows, is an error.
tessaly::Result<std::vector<tessaly::record::ID>> customerReadIDs(
    const tessaly::Context& ctx, tessaly::store::Reader& reader, std::string_view statement,
    std::size_t limit, const std::vector<tessaly::value::Value>& args);

// The live customers whose `field` (ACCT_NAME or PHONE) begins with
// `typed`, or, with `paired_name`, the billing customer of exactly that
// phone and name; at most two, for the entry to open its Help list on two.
tessaly::Result<std::vector<tessaly::record::Record>> ReadOrderCustomerMatches(
    const tessaly::Context& ctx, tessaly::store::Reader& reader, std::string_view field,
    std::string_view typed, bool billing, const std::optional<std::string>& paired_name);

struct CustomerHistoryLine {
  tessaly::record::Record Record{};
  std::optional<orders::Basis> Basis{};
};

// A customer's earlier job as read for copying into a new order.
struct CustomerOrderHistory {
  tessaly::record::Record Customer{};
  tessaly::record::Record Order{};
  std::vector<CustomerHistoryLine> Lines{};
  // The job's stored calculation, read in mode "history".
  orders::CalculationSnapshot Calculation{};
};

// The customer's last job (`last`), else its master job when it has one.
tessaly::Result<CustomerOrderHistory> ReadCustomerOrderHistory(
    const tessaly::Context& ctx, tessaly::store::Reader& reader,
    const tessaly::record::Record* customer, bool last);

struct CustomerBalance {
  std::int64_t Balance = 0;  // cents
  std::int64_t PastDue = 0;  // cents, with all interest
};

// The open posted invoices of the billing account at `business_date`.
tessaly::Result<CustomerBalance> ReadCustomerBalance(const tessaly::Context& ctx,
                                                     tessaly::store::Reader& reader,
                                                     std::string_view phone, std::string_view name,
                                                     const tessaly::value::Value& business_date);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_ORDERS_CUSTOMER_READS_H_
