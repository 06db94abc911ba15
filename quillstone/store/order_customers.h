// The customers of an order at save: which CUSTOMER record stands for the
// service site and which for the billed party, whether the order's header
// is written into it, whether the user must choose between updating the
// bound record and creating a new one, and whether its servicing company
// changes; sealed with a fingerprint so that the questions asked from it
// and the write that carries it out refer to exactly this resolution. And
// the CUSTOMER values an order writes back to each side.
//
// Pure rules over legacy values: every read goes through the caller's
// OrderCustomerReader, nothing is written and nothing survives a call. Any
// thread may call them.
#ifndef QUILLSTONE_STORE_ORDER_CUSTOMERS_H_
#define QUILLSTONE_STORE_ORDER_CUSTOMERS_H_

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quillstone/schema/catalog.h"
#include "quillstone/store/customer_form.h"
#include "quillstone/store/errors.h"
#include "quillstone/store/record.h"
#include "tessaly/base/context.h"
#include "tessaly/base/json.h"

namespace quillstone::store {

// The customers an order is bound to. JSON members "BillingUnbound" (left
// out when false), "Site", "Billing".
struct OrderCustomerBindings {
  // The stored order billed its own site when it was opened.
  bool BillingUnbound = false;
  CustomerRef Site{};
  CustomerRef Billing{};

  friend bool operator==(const OrderCustomerBindings&, const OrderCustomerBindings&) = default;
  Status WriteJSON(tessaly::json::Writer& out) const;
  static Result<OrderCustomerBindings> ReadJSON(const nlohmann::json& tree,
                                                std::string_view where = "OrderCustomerBindings");
};

// The decision for one side. JSON members named as the fields.
struct CustomerSavePlan {
  // The record the side is bound or matched to; empty (ID 0) when none.
  Record Base{};
  // Where the order's customer values go: Base, an empty record (a new
  // customer), or on the site side after "new" the live customer that
  // already holds the order's key.
  Record Target{};
  // Base is stored under another key than the order's: "new" or "update"?
  bool NeedsChoice = false;
  // "", "new" or "update".
  std::string Action{};
  bool WriteHeader = false;
  // Target is serviced under another company than the order's.
  bool CompanyChange = false;

  friend bool operator==(const CustomerSavePlan&, const CustomerSavePlan&) = default;
  Status WriteJSON(tessaly::json::Writer& out) const;
  static Result<CustomerSavePlan> ReadJSON(const nlohmann::json& tree,
                                           std::string_view where = "CustomerSavePlan");
};

// The sealed resolution of one order. JSON members named as the fields.
struct OrderCustomersContext {
  CustomerSavePlan Site{};
  // All empty when Combined.
  CustomerSavePlan Billing{};
  // The order bills its own site: one record serves both sides.
  bool Combined = false;
  // CUST_GROUP, COMMENTS, EMAIL, MAIL_AS, NEXT_DATE and MAIL_OK offered for
  // the site record.
  Values Attributes{};
  std::string Fingerprint{};
  // The user's profile names a default company.
  bool CompanyEnabled = false;

  friend bool operator==(const OrderCustomersContext&, const OrderCustomersContext&) = default;
  Status WriteJSON(tessaly::json::Writer& out) const;
  static Result<OrderCustomersContext> ReadJSON(const nlohmann::json& tree,
                                                std::string_view where = "OrderCustomersContext");
};

// What the caller brings to a resolution and what the user decided. JSON
// members named as the fields.
struct OrderCustomersPolicy {
  // A stored order being edited.
  bool Editing = false;
  OrderCustomerBindings Bindings{};
  // The answers to the identity questions: "", "new" or "update".
  std::string SiteAction{};
  std::string BillingAction{};
  // The answers to the company questions.
  bool ChangeSiteCompany = false;
  bool ChangeBillingCompany = false;
  // The attributes as the user confirmed them.
  Values Attributes{};
  std::string Today{};  // YYYY-MM-DD
  // The fingerprint of the resolution the answers were given to.
  std::string Context{};

  friend bool operator==(const OrderCustomersPolicy&, const OrderCustomersPolicy&) = default;
  Status WriteJSON(tessaly::json::Writer& out) const;
  static Result<OrderCustomersPolicy> ReadJSON(const nlohmann::json& tree,
                                               std::string_view where = "OrderCustomersPolicy");
};

// The signed-in user's preferences profile as the customer save reads it.
struct CustomerSaveProfileRow {
  std::int64_t ID = 0;  // 0 when none
  std::int64_t Version = 0;
  std::string DefaultCompany{};
  // How many profile rows matched the user.
  std::int64_t Count = 0;
};

// The reads a resolution needs, bound by the caller to its request.
class OrderCustomerReader {
 public:
  virtual ~OrderCustomerReader() = default;
  virtual Result<CustomerSaveProfileRow> CustomerSaveProfile(const tessaly::Context& ctx,
                                                             std::string_view actor) = 0;
  // The live CUSTOMER whose right-trimmed PHONE and ACCT_NAME equal the
  // texts; an empty record when none does.
  virtual Result<Record> FindOrderCustomer(const tessaly::Context& ctx, std::string_view phone,
                                           std::string_view name) = 0;
  virtual Result<Record> Get(const tessaly::Context& ctx, std::string_view entity,
                             std::int64_t id) = 0;
};

// The contract customers' reads: every live CUSTOMER with a key.
class ContractCustomerReader : public OrderCustomerReader {
 public:
  virtual Result<std::vector<CustomerRef>> BillingMatches(const tessaly::Context& ctx,
                                                          std::string_view phone,
                                                          std::string_view name) = 0;
};

// The customer key of a side: (PHONE, account name) on the site,
// (BILL_PHONE, BILL_TO) on the billing side, without trailing blanks.
std::pair<std::string, std::string> customerKey(const Values& values, bool billing);

// Both phones and both names equal once trailing blanks are removed; case
// and leading blanks count.
bool sameCustomerKey(std::string_view a_phone, std::string_view a_name, std::string_view b_phone,
                     std::string_view b_name);

// Each word (starting after Unicode white space) with its first character
// upper-cased and the rest lower-cased: "JOHN SMITH" gives "John Smith",
// "O'BRIEN" "O'brien".
std::string capitalized(std::string_view text);

// The record a side is bound to: the referenced record, which must be live
// at the version seen (else ErrConflict), or with no reference the live
// customer holding the key (an empty record when none does).
Result<Record> boundCustomerSave(const tessaly::Context& ctx, OrderCustomerReader& reader,
                                 const CustomerRef& reference, std::string_view phone,
                                 std::string_view name);

// The plan of one side for the given answer; `unbound` starts from no
// record at all.
Result<CustomerSavePlan> customerSavePlan(const tessaly::Context& ctx, OrderCustomerReader& reader,
                                          const Values& order, bool billing,
                                          const CustomerRef& reference, std::string_view action,
                                          bool unbound);

// Whether `customer` holds other values of its side than `header`: on the
// site WORK_PHONE, STREET, CITY, STATE, ZIP and BILL_PHONE (one of nothing
// but blanks and "()-" standing for the customer's own PHONE), on the
// billing side STREET, CITY, STATE and ZIP against the BILL_ address; each
// without trailing blanks.
bool customerHeaderDiffers(const Values& customer, const Values& header, bool billing);

// Whether `target`, a stored customer, is serviced under another company
// than the header's while the user works with companies.
bool customerCompanyChange(bool enabled, const Record& target, const Values& header);

// The header's name, phones, personal names and address of a side into
// `patch`, with SITE_BILL, COMMERCIAL, and SOURCE and AGENT where `target`
// has none; the billing side also empties BILL_PHONE and BILL_TO.
void writeCustomerHeader(Values& patch, const Values& header, const Record& target, bool billing);

// The sealed resolution of an order's customers. `order` holds every
// field of the ORDERS table (absent where null).
Result<OrderCustomersContext> ResolveOrderCustomers(const tessaly::Context& ctx,
                                                    OrderCustomerReader& reader,
                                                    std::string_view actor, const Values& order,
                                                    const OrderCustomersPolicy& policy);

// The CUSTOMER patch of one side: a key with no value clears the field, a
// missing key leaves it. For the site pass billing false, the review's
// Combined and ChangeSiteCompany; for the billing side (only when not
// combined) billing true, combined false and ChangeBillingCompany.
Values OrderCustomerWriteValues(const Values& order, const OrderCustomersPolicy& policy,
                                const OrderCustomersContext& review, const CustomerSavePlan& plan,
                                bool billing, bool combined, bool change_company);

// The customer attributes as edited at save: exactly the six keys, each
// valid for its CUSTOMER field (the first refusal as a validation error
// under "_record", "Customer %s: %s"), MAIL_OK exactly "true" or "false";
// ErrInvalid for a missing or extra key or another MAIL_OK.
Status ValidateOrderCustomerAttributes(const schema::Table& customer, const Values& attributes);

}  // namespace quillstone::store

#endif  // QUILLSTONE_STORE_ORDER_CUSTOMERS_H_
