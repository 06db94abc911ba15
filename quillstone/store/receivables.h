// The accounts receivable report's arithmetic, in two passes around the
// framework's report computation: before it, the values every order row
// needs from the other invoices of its account (account key, index,
// eligibility, aging window, matched customer, balances); after it, the
// interest charged on the invoices the document shows, their totals and the
// statement footers.
//
// Orders and customers are records of canonical texts (dates as
// YYYY-MM-DD, logicals "true"/"false", money with two decimals); the
// parameters are the report's resolved texts. Nothing here reads or writes
// storage. Pure functions; any thread may call them.
#ifndef QUILLSTONE_STORE_RECEIVABLES_H_
#define QUILLSTONE_STORE_RECEIVABLES_H_

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quillstone/schema/catalog.h"
#include "quillstone/store/errors.h"
#include "quillstone/store/record.h"
#include "tessaly/expression/value.h"
#include "tessaly/report/definition/definition.h"
#include "tessaly/report/definition/document.h"

namespace quillstone::store {

// Derived name ("R.ELIGIBLE", "C.DUE", ...) to its value for one order,
// each name once, in the order they were derived. A handful of names: a
// list, not a map of its own for each of a hundred thousand orders.
class ReceivableValues {
 public:
  using Entry = std::pair<std::string_view, tessaly::expression::Value>;

  // Sets the value of `name`, which must outlive the values (a literal).
  void Set(std::string_view name, tessaly::expression::Value value);
  // The value of `name`; null when it has none.
  const tessaly::expression::Value& at(std::string_view name) const;
  bool contains(std::string_view name) const;

  std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
  std::vector<Entry>::const_iterator end() const { return entries_.end(); }

 private:
  std::vector<Entry> entries_;
};

// Called for each invoice whose interest advances, before anything of it
// changes: the order as it was, the new total interest in cents, and the new
// texts of INTEREST and INT_DATE.
using ReceivableWrite =
    std::function<Status(const Record& order, std::int64_t interest, const Values& fields)>;

// The derived values of every order by its ID. `today` is the business date
// (YYYY-MM-DD) that decides what is due; the account key widths come from
// the ORDERS fields BILL_PHONE and BILL_TO of `catalog`. Fails on a due,
// interest or calculation date that is not a date, a money text that does
// not read, or a balance beyond 64 bits.
Result<std::map<std::int64_t, ReceivableValues>> ReceivableColumns(
    const schema::Catalog& catalog, std::span<const Record> orders,
    std::span<const Record> customers, std::string_view today,
    const std::map<std::string, std::string>& params);

// Charges the interest of the invoices `doc` shows when RECALC is "true",
// at `rate` hundredths of a per cent a month, into their INTEREST cells and
// the sections' interest totals, and writes the statement footers when
// OUTPUT is "S". `orders` carry the R.ACCOUNT of the first pass; `write`
// may be empty (a preview). The first error ends the call and leaves `doc`
// partly changed.
Status FinishReceivables(const schema::Catalog& catalog, std::vector<Record> orders,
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
Result<receivableCharge> receivableInterest(const Values& order, std::int64_t rate,
                                            std::int64_t threshold, std::string_view date);

}  // namespace quillstone::store

#endif  // QUILLSTONE_STORE_RECEIVABLES_H_
