// The accounts receivable report's arithmetic, in two passes around the
// framework's report computation: before it, the values every order row
// needs from the other invoices of its account (account key, index,
// eligibility, aging window, matched customer, balances); after it, the
// interest charged on the invoices the document shows, their totals and the
// statement footers.
//
// Orders are the few fields the report reads, customers records of
// canonical texts (dates as YYYY-MM-DD, logicals "true"/"false", money with
// two decimals); the
// parameters are the report's resolved texts. Nothing here reads or writes
// storage. Pure functions; any thread may call them.
#ifndef QUILLSTONE_STORE_RECEIVABLES_H_
#define QUILLSTONE_STORE_RECEIVABLES_H_

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quillstone/schema/catalog.h"
#include "quillstone/store/account_customers.h"
#include "quillstone/store/errors.h"
#include "quillstone/store/packed_texts.h"
#include "quillstone/store/record.h"
#include "tessaly/expression/value.h"
#include "tessaly/report/definition/definition.h"
#include "tessaly/report/definition/document.h"

namespace quillstone::store {

// The fields of an order the receivables read, as canonical texts (dates
// as YYYY-MM-DD, logicals "true"/"false", money with two decimals); a field
// the order lacks is empty. `account` is the first pass's R.ACCOUNT, which
// the second pass reads.
struct ReceivableOrder {
  std::int64_t ID = 0;
  bool posted = false;
  bool voided = false;
  std::string balance{}, bill_phone{}, bill_to{}, company{}, company_id{}, due{}, interest{},
      int_date{}, work{}, account{};
};

// The orders of a receivables run as the ageing reads them, added in the
// run's order: each order's texts are held in one buffer rather than in
// strings of their own, which a run over every order would hold at once.
class ReceivableOrders {
 public:
  // An order's fields the ageing reads, as ReceivableOrder names them; the
  // texts are valid while the list lives.
  struct View {
    std::int64_t ID = 0;
    bool posted = false;
    bool voided = false;
    std::string_view balance{}, bill_phone{}, bill_to{}, company{}, company_id{}, due{}, interest{},
        work{};
  };

  // The texts of a View.
  static constexpr std::size_t kTexts = 8;

  // Makes room for `orders` orders' heads and text bounds.
  void Reserve(std::size_t orders);
  void Add(const ReceivableOrder& order);
  std::size_t size() const { return heads_.size(); }
  View operator[](std::size_t at) const;

 private:
  struct head {
    std::int64_t ID = 0;
    bool posted = false;
    bool voided = false;
  };
  std::vector<head> heads_{};
  // The texts of each order, in View's order.
  PackedTexts texts_{kTexts};
};

// What the orders of one account share.
struct ReceivableAccount {
  tessaly::expression::Value account, eligible, balance, due, invoices;
  // The matched customer's ID; none without a match.
  std::optional<tessaly::expression::Value> recipient;
  // C.SALUTATION, C.F_NAME, C.L_NAME, C.STREET, C.CITY, C.STATE, C.ZIP and
  // C.COMPANY, in that order.
  std::vector<tessaly::expression::Value> party;
};

// The derived values of every order, by its position among the orders
// given: each order's own, and its account's, shared by all its orders.
struct ReceivableAgeing {
  struct Row {
    std::size_t account = 0;  // position in `accounts`
    std::uint32_t interest = 0;  // position in `interests`
    bool indexed = false;
    bool in_window = false;
  };
  std::vector<ReceivableAccount> accounts;
  // The interest amounts of the orders, each once: orders share few.
  std::vector<tessaly::expression::Value> interests;
  std::vector<Row> rows;

  // The derived names in the order they are derived, and whether each is
  // its account's rather than its order's own.
  struct Name {
    std::string_view name;
    bool shared = false;
  };
  static std::span<const Name> Names();
  // The value of the derived name at `name` in Names() of the order at
  // `position`; nullptr when it has none.
  const tessaly::expression::Value* Of(std::size_t position, std::size_t name) const;
  // The same by the name itself ("R.ELIGIBLE", "C.DUE", ...).
  const tessaly::expression::Value* At(std::size_t position, std::string_view name) const;
};

// Called for each invoice whose interest advances, before anything of it
// changes: the order as it was, the new total interest in cents, and the new
// texts of INTEREST and INT_DATE.
using ReceivableWrite =
    std::function<Status(const ReceivableOrder& order, std::int64_t interest, const Values& fields)>;

// The derived values of every order. `today` is the business date
// (YYYY-MM-DD) that decides what is due; the account key widths come from
// the ORDERS fields BILL_PHONE and BILL_TO of `catalog`. An ID given twice
// stands for its last order. Fails on a due, interest or calculation date
// that is not a date, a money text that does not read, or a balance beyond
// 64 bits.
// An account's customer is the first of `customers` whose PHONE and
// ACCT_NAME, at the same widths, are the account's.
Result<ReceivableAgeing> AgeReceivables(const schema::Catalog& catalog,
                                        const ReceivableOrders& orders,
                                        const AccountCustomers& customers, std::string_view today,
                                        const std::map<std::string, std::string>& params);

// Charges the interest of the invoices `doc` shows when RECALC is "true",
// at `rate` hundredths of a per cent a month, into their INTEREST cells and
// the sections' interest totals, and writes the statement footers when
// OUTPUT is "S". `orders` carry the R.ACCOUNT of the first pass; `write`
// may be empty (a preview). The first error ends the call and leaves `doc`
// partly changed.
Status FinishReceivables(const schema::Catalog& catalog, std::vector<ReceivableOrder> orders,
                         std::int64_t rate, tessaly::report::definition::Document& doc,
                         const std::map<std::string, std::string>& params,
                         const ReceivableWrite& write);

// The report offered without a company choice: COMPANY dropped and every
// P.COMPANY of the conditions read as "00", all companies.
void ReceivableAllCompanies(tessaly::report::definition::Definition& report);

// The interest of one invoice up to `date`: the new total in cents, and
// whether its interest date moves on. A charge not above `threshold` cents
// moves the date and charges nothing, the legacy minimum charge.
struct receivableCharge {
  std::int64_t interest = 0;
  bool advance = false;
};
Result<receivableCharge> receivableInterest(const ReceivableOrder& order, std::int64_t rate,
                                            std::int64_t threshold, std::string_view date);

}  // namespace quillstone::store

#endif  // QUILLSTONE_STORE_RECEIVABLES_H_
