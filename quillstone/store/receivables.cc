/*
 * Ages customers' invoices by billing account and charges interest on overdue ones. Ageing folds
 * the orders into accounts, finds each account's customer, decides which accounts are eligible and
 * yields one row per order that points at shared account and interest values, which report
 * expressions then read by name. Finishing works on the rendered document: it charges interest
 * record by record, optionally writing each charge, and then corrects the totals and statement
 * footers. Both passes total accounts by the same rule for an open posted invoice, and finishing
 * must charge before it totals, because charges change the orders in place.
 */
#include "quillstone/store/receivables.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quillstone/orders/money.h"
#include "quillstone/store/invoice.h"
#include "quillstone/store/order_labels.h"
#include "quillstone/store/register_report.h"
#include "quillstone/store/values.h"
#include "tessaly/base/unicode.h"
#include "tessaly/expression/civil/civil.h"

namespace quillstone::store {

namespace {

namespace expression = tessaly::expression;
using tessaly::Errorf;
using tessaly::report::definition::Document;
using tessaly::report::definition::Section;

// Returned when the charge leaves 128 bits while it is calculated or 64 bits as a result.
inline constexpr ErrorKind ErrInterestRange{"interest exceeds supported amount"};

// Day 30.42 of a month and the rate in hundredths of a per cent.
constexpr __int128 kInterestDivisor = 304200;

// Totals of one account in cents. `due` is the part of `principal` already due and holds no
// interest; readers add `interest` themselves.
struct receivableBalance {
  std::int64_t principal = 0;
  std::int64_t interest = 0;
  std::int64_t due = 0;
  std::int64_t count = 0;
};

// A missing parameter reads as an empty text, so callers cannot tell the two apart.
std::string param(const std::map<std::string, std::string>& params, std::string_view name) {
  const auto found = params.find(std::string(name));
  return found == params.end() ? std::string() : found->second;
}

int fieldWidth(const schema::Catalog& catalog, std::string_view table, std::string_view field) {
  const schema::Table* t = catalog.Table(table);
  const schema::Field* f = t == nullptr ? nullptr : t->Field(field);
  return f == nullptr ? 0 : f->Width;
}

// Days as serial numbers, so that subtracting two gives a count of days; a text that cannot be
// read is passed on as an error.
Result<std::int64_t> receivableDay(std::string_view text) {
  return expression::civil::Serial(text);
}

// A whole number of days; a text that is none counts as 0.
std::int64_t wholeDays(std::string_view text) {
  // The number must fill the trimmed text: " 30 " gives 30, while "30d", an empty text and a
  // number beyond 64 bits give 0.
  const std::string_view trimmed = tessaly::unicode::TrimSpace(text);
  std::int64_t days = 0;
  const auto [end, failure] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), days);
  if (failure != std::errc() || end != trimmed.data() + trimmed.size()) return 0;
  return days;
}

// The fitting of account keys: BILL_PHONE and BILL_TO at their ORDERS widths.
struct receivableKey {
  // Orders and customers must both be keyed with these ORDERS widths. Fitting a customer's phone
  // and name at the widths of its own table could give another key for the same party, and the
  // account would lose its customer.
  int phone = 0;
  int name = 0;
  std::string operator()(std::string_view number, std::string_view account) const {
    return reportFixed(number, phone) + reportFixed(account, name);
  }
};

receivableKey keyOf(const schema::Catalog& catalog) {
  return {.phone = fieldWidth(catalog, "ORDERS", "BILL_PHONE"),
          .name = fieldWidth(catalog, "ORDERS", "BILL_TO")};
}

// The texts of an order the ageing reads, in View's order.
constexpr std::string ReceivableOrder::*kViewed[] = {
    &ReceivableOrder::balance,  &ReceivableOrder::bill_phone, &ReceivableOrder::bill_to,
    &ReceivableOrder::company,  &ReceivableOrder::company_id, &ReceivableOrder::due,
    &ReceivableOrder::interest, &ReceivableOrder::work};
constexpr std::string_view ReceivableOrders::View::*kViews[] = {
    &ReceivableOrders::View::balance,    &ReceivableOrders::View::bill_phone,
    &ReceivableOrders::View::bill_to,    &ReceivableOrders::View::company,
    &ReceivableOrders::View::company_id, &ReceivableOrders::View::due,
    &ReceivableOrders::View::interest,   &ReceivableOrders::View::work};
// The asserts catch a text missing from one list, but not two that are swapped. Entry t must name
// the same text in both lists, because `Add` stores by the first and `operator[]` reads back by
// the second.
static_assert(std::size(kViewed) == std::size(kViews));
static_assert(std::size(kViews) == ReceivableOrders::kTexts);

// The view's texts point into `order`, so it must not outlive the order or a change to it.
ReceivableOrders::View viewOf(const ReceivableOrder& order) {
  ReceivableOrders::View view{.ID = order.ID, .posted = order.posted, .voided = order.voided};
  for (std::size_t t = 0; t < std::size(kViews); ++t) view.*kViews[t] = order.*kViewed[t];
  return view;
}

// The filter of the legacy receivables index.
bool receivableIndex(const ReceivableOrders::View& order) {
  // Unposted orders always belong to the index. A posted balance is compared as text, so a credit
  // such as "-5.00" stays in, although `addBalance` leaves it out of the totals.
  if (!order.posted) return true;
  return !order.voided && !order.balance.empty() && order.balance != "0.00";
}

// The report's parameters that select orders, read once.
struct selection {
  // An absent company, an empty one and "00" all mean no restriction by company.
  std::string from, to, customers;
  std::optional<std::string> company;

  explicit selection(const std::map<std::string, std::string>& params)
      : from(param(params, "FROM")), to(param(params, "TO")), customers(param(params, "CUSTOMERS")) {
    if (const auto found = params.find("COMPANY"); found != params.end()) company = found->second;
  }
};

// Whether the report's parameters select the order.
bool receivableFor(const ReceivableOrders::View& order, const selection& chosen) {
  if (!order.posted) return false;
  // Dates are compared as texts, which orders YYYY-MM-DD correctly; both ends are included.
  if (order.work < chosen.from || order.work > chosen.to) return false;
  // Only the order's company is normalised. The parameter is compared as given, so it must already
  // be in the form `reportCompanyCode` returns.
  if (chosen.company && !chosen.company->empty() && *chosen.company != "00" &&
      reportCompanyCode(order.company_id) != *chosen.company) {
    return false;
  }
  const bool commercial = !tessaly::unicode::TrimSpace(order.company).empty();
  // Any value other than these three, a missing parameter included, selects no order.
  if (chosen.customers == "B") return true;
  if (chosen.customers == "C") return commercial;
  if (chosen.customers == "R") return !commercial;
  return false;
}

Status add(std::int64_t& total, std::int64_t amount) {
  TY_ASSIGN_OR_RETURN(total, orders::MoneySum({total, amount}));
  return {};
}

// Account key to the totals of its open posted invoices.
using balanceMap = std::unordered_map<std::string, receivableBalance>;

// Adds `order` to the totals of its account, when it is an open posted
// invoice; `now` decides what is due.
Status addBalance(receivableBalance& account, const ReceivableOrders::View& order,
                  std::string_view now) {
  if (!order.posted || order.voided) return {};
  TY_ASSIGN_OR_RETURN(const std::int64_t balance, orders::Money(order.balance));
  // A settled or credit invoice adds nothing, not even interest still standing on it, so credits
  // do not lower what other invoices owe.
  if (balance <= 0) return {};
  TY_ASSIGN_OR_RETURN(const std::int64_t interest, orders::Money(order.interest));
  TY_TRY(add(account.principal, balance));
  TY_TRY(add(account.interest, interest));
  // A text comparison: an invoice due on the day itself counts as due, and so does one with an
  // empty due date, which sorts before every date.
  if (order.due <= now) TY_TRY(add(account.due, balance));
  ++account.count;
  return {};
}

// Cents as the exact number a report expression reads; not the order
// form's cents, which rounds an exact amount into a field's decimal value.
expression::Value cents(std::int64_t amount) {
  return expression::Rational(mpq_class(mpz_class(static_cast<long>(amount)), 100));
}

// Five digits and a dash give the five digits; a code whose seventh place
// (at the customer field's width) is not a blank stays as stored.
std::string tidyZip(std::string_view zip, int width) {
  std::string fitted = reportFixed(zip, width);
  // "94103-" has a blank in seventh place and goes on to become "94103"; "94103-1234" has a digit
  // there and is returned unfitted. A text too short to have a seventh place is returned as stored
  // too.
  if (fitted.size() < 7 || fitted[6] != ' ') return std::string(zip);
  std::ranges::replace(fitted, '-', ' ');
  // For an all-blank code the search finds nothing, and npos + 1 wraps to 0, so the whole text is
  // erased.
  fitted.erase(fitted.find_last_not_of(' ') + 1);
  return fitted;
}

// Serves one call. `columns` works from its arguments and `now_` alone; `finish` fills `orders_`
// and `at_` first, and `charge` and `totals` depend on them.
class receivablesReport {
 public:
  receivablesReport(std::int64_t rate, std::string now) : rate_(rate), now_(std::move(now)) {}

  Result<ReceivableAgeing> columns(const schema::Catalog& catalog, const ReceivableOrders& orders,
                                   const AccountCustomers& customers,
                                   const std::map<std::string, std::string>& params);
  Status finish(const schema::Catalog& catalog, std::vector<ReceivableOrder> orders, Document& doc,
                const std::map<std::string, std::string>& params, const ReceivableWrite& write);

 private:
  Status charge(const schema::Catalog& catalog, Section& section, std::optional<std::size_t> column,
                bool zero_blank, std::int64_t threshold,
                const std::map<std::string, std::string>& params, const ReceivableWrite& write,
                std::map<std::int64_t, std::int64_t>& changes);
  Result<std::int64_t> totals(Section& section, std::optional<std::size_t> column, bool zero_blank,
                              bool statements, const balanceMap& balances,
                              const std::map<std::int64_t, std::int64_t>& changes);

  // The orders of finish, changed in place by the charges, and the
  // position of each ID's last order among them.
  std::vector<ReceivableOrder> orders_{};
  std::unordered_map<std::int64_t, std::size_t> at_{};
  std::int64_t rate_ = 0;
  std::string now_{};
};

Result<ReceivableAgeing> receivablesReport::columns(
    const schema::Catalog& catalog, const ReceivableOrders& orders,
    const AccountCustomers& customers, const std::map<std::string, std::string>& params) {
  if (catalog.Table("ORDERS") == nullptr || catalog.Table("CUSTOMER") == nullptr) {
    return std::unexpected(Errorf("{}: the legacy catalogue has no ORDERS or CUSTOMER", ErrInvalid));
  }
  const receivableKey key = keyOf(catalog);
  // An ID given twice stands for its last order, as a record read twice
  // would: `last` is the position of the order each position stands for.
  const std::size_t count = orders.size();
  std::vector<std::size_t> last(count);
  {
    std::unordered_map<std::int64_t, std::size_t> at;
    at.reserve(count);
    // Later positions overwrite earlier ones. For IDs 5, 8, 5 the map ends with 5 at 2 and 8 at 1,
    // so `last` becomes 2, 1, 2.
    for (std::size_t i = 0; i < count; ++i) at[orders[i].ID] = i;
    for (std::size_t i = 0; i < count; ++i) last[i] = at[orders[i].ID];
  }
  // Each order's account key, made once per order and held once per
  // account: `account[i]` is the position of order i's among `keys`.
  std::vector<std::size_t> account(count);
  // Points at the keys inside `known`. Growing an unordered_map leaves its elements where they are
  // and nothing is erased, so the pointers hold to the end.
  std::vector<const std::string*> keys;
  std::unordered_map<std::string, std::size_t> known;
  known.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const ReceivableOrders::View order = orders[i];
    auto [at, fresh] = known.try_emplace(key(order.bill_phone, order.bill_to), keys.size());
    if (fresh) keys.push_back(&at->first);
    account[i] = at->second;
  }
  // Each account's customer, the first of its key: only the accounts the
  // orders bill are looked for.
  std::vector<std::optional<std::size_t>> customer_of(keys.size());
  for (std::size_t c = 0; c < customers.size(); ++c) {
    const auto found = known.find(key(customers.Text(c, "PHONE"), customers.Text(c, "ACCT_NAME")));
    // The check for an empty slot makes the first matching customer win; customers no order bills
    // are passed over.
    if (found != known.end() && !customer_of[found->second]) customer_of[found->second] = c;
  }
  std::vector<receivableBalance> balances(keys.size());
  for (std::size_t i = 0; i < count; ++i) {
    // Totals cover all open posted invoices of an account, whatever the parameters select, since a
    // statement shows what the customer owes altogether. Counting only last positions keeps a
    // repeated ID from being added twice.
    if (last[i] == i) TY_TRY(addBalance(balances[account[i]], orders[i], now_));
  }

  const std::int64_t min_days = wholeDays(param(params, "MIN_DAYS"));
  // A missing or unreadable limit becomes 0, not unlimited: with both limits missing, only an
  // invoice due on CALC_DATE itself makes its account eligible.
  const std::int64_t max_days = wholeDays(param(params, "MAX_DAYS"));
  TY_ASSIGN_OR_RETURN(const std::int64_t cutoff, receivableDay(param(params, "CALC_DATE")));
  const selection chosen(params);

  // The earliest-due selected open invoice at least MIN_DAYS overdue decides
  // its account, so one beyond MAX_DAYS leaves the account out whole. Due
  // dates only grow past the earliest, so only it can decide.
  std::vector<std::optional<std::string_view>> earliest_due(keys.size());
  for (std::size_t i = 0; i < count; ++i) {
    const ReceivableOrders::View order = orders[i];
    if (last[i] != i || !receivableIndex(order) || !receivableFor(order, chosen) ||
        order.voided) {
      continue;
    }
    TY_ASSIGN_OR_RETURN(const std::int64_t balance, orders::Money(order.balance));
    if (balance <= 0) continue;
    // The views kept here point into `orders`, which outlives this function's work.
    std::optional<std::string_view>& first = earliest_due[account[i]];
    if (!first || order.due < *first) first = order.due;
  }
  std::vector<bool> eligible(keys.size());
  for (std::size_t a = 0; a < keys.size(); ++a) {
    // An account without a selected open invoice stays ineligible.
    if (!earliest_due[a]) continue;
    TY_ASSIGN_OR_RETURN(const std::int64_t due, receivableDay(*earliest_due[a]));
    const std::int64_t days = cutoff - due;
    // With CALC_DATE 2026-03-31 and limits of 30 and 60 days, an account with invoices due
    // 2026-01-10 and 2026-02-20 is left out: the earliest is 80 days old, although the other, at
    // 39, would fit.
    eligible[a] = days >= min_days && days <= max_days;
  }

  TY_ASSIGN_OR_RETURN(const std::int64_t earliest, receivableDay("1980-01-01"));
  // The oldest due date still in the window, never before 1980. From 2026-03-31 with 60 days it is
  // 2026-01-30, and an invoice due that day is included.
  const std::int64_t window = std::max(earliest, cutoff - max_days);
  const int zip_width = fieldWidth(catalog, "CUSTOMER", "ZIP");
  // What an account's orders share, made once for the account rather than
  // for each of its orders: `shared[a]` is the position among the result's
  // accounts of the one of `keys[a]`.
  std::vector<std::optional<std::size_t>> shared(keys.size());
  // The orders share few interest amounts: each is read as a number once,
  // and an order without one charges none.
  ReceivableAgeing out;
  // Position 0 is the zero amount, which `charged` below starts at; it must be pushed before any
  // other.
  out.interests.push_back(expression::Numeric("0").value_or(expression::Value()));
  std::unordered_map<std::string_view, std::uint32_t> interests;
  out.rows.reserve(count);
  out.accounts.reserve(keys.size());
  for (std::size_t i = 0; i < count; ++i) {
    const ReceivableOrders::View order = orders[i];
    // A repeated ID takes the account of its last order, in case the two were billed differently.
    const std::size_t a = account[last[i]];
    const std::string& text = *keys[a];
    const std::string_view due_date = order.due;
    // Read for every order, selected or not, so one unreadable due date fails the whole ageing.
    TY_ASSIGN_OR_RETURN(const std::int64_t due, receivableDay(due_date));
    std::uint32_t charged = 0;
    if (!order.interest.empty()) {
      // The size passed in is the position the new amount gets when it is pushed right after. The
      // map's keys are views into `orders`, so no text is copied.
      auto [read, fresh] =
          interests.try_emplace(order.interest, static_cast<std::uint32_t>(out.interests.size()));
      if (fresh) {
        TY_ASSIGN_OR_RETURN(expression::Value amount, expression::Numeric(order.interest));
        out.interests.push_back(std::move(amount));
      }
      charged = read->second;
    }
    // Accounts are numbered by first use here, which need not be their position among `keys`; rows
    // must go through `shared`.
    if (!shared[a]) {
      shared[a] = out.accounts.size();
      ReceivableAccount& common = out.accounts.emplace_back();
      common.account = expression::Text(text);
      common.eligible = expression::Boolean(eligible[a]);
      const std::optional<std::size_t> customer = customer_of[a];
      const auto party = [&](std::string_view field) {
        return customer ? std::string(customers.Text(*customer, field)) : std::string();
      };
      if (customer) common.recipient = expression::Text(std::to_string(customers.ID(*customer)));
      static constexpr std::string_view kFields[] = {"SALUTATION", "F_NAME", "L_NAME",
                                                     "STREET",     "CITY",   "STATE"};
      // Eight texts in the order of the C names from SALUTATION to COMPANY: these six, then ZIP
      // and the company name. `Of` finds them by position alone, so a change here must be matched
      // in the enum and in `Names`.
      common.party.reserve(std::size(kFields) + 2);
      for (const std::string_view field : kFields) {
        common.party.push_back(expression::Text(party(field)));
      }
      common.party.push_back(expression::Text(tidyZip(party("ZIP"), zip_width)));
      // The account name appears as the company just for customers marked commercial; others get
      // an empty text.
      common.party.push_back(
          expression::Text(party("COMMERCIAL") == "true" ? party("ACCT_NAME") : std::string()));
      const receivableBalance& balance = balances[a];
      // The interest of all open invoices is added, also of those not yet due: 60.00 due and 2.50
      // interest make 62.50.
      TY_ASSIGN_OR_RETURN(const std::int64_t owed,
                          orders::MoneySum({balance.due, balance.interest}));
      common.balance = cents(balance.principal);
      common.due = cents(owed);
      common.invoices = expression::Integer(balance.count);
    }
    // One row per position, repeated IDs included, so that row i always belongs to order i.
    out.rows.push_back({.account = *shared[a],
                        .interest = charged,
                        .indexed = receivableIndex(order),
                        .in_window = !due_date.empty() && due >= window});
  }
  return out;
}

Status receivablesReport::finish(const schema::Catalog& catalog, std::vector<ReceivableOrder> orders,
                                 Document& doc, const std::map<std::string, std::string>& params,
                                 const ReceivableWrite& write) {
  orders_ = std::move(orders);
  at_.reserve(orders_.size());
  // The last order of a repeated ID wins, as in `columns`.
  for (std::size_t i = 0; i < orders_.size(); ++i) at_.insert_or_assign(orders_[i].ID, i);
  std::optional<std::size_t> column;
  bool zero_blank = false;
  const auto& defined = doc.Definition.Columns;
  for (std::size_t i = 0; i < defined.size(); ++i) {
    if (defined[i].ID == "INTEREST") {
      // Without an INTEREST column the position stays empty: interest is still charged and
      // written, but no cell or total is changed.
      column = i;
      zero_blank = defined[i].ZeroBlank;
    }
  }
  // Read even when nothing is recalculated, so an unreadable ABOVE fails the report either way.
  TY_ASSIGN_OR_RETURN(const std::int64_t threshold, orders::Money(param(params, "ABOVE")));
  std::map<std::int64_t, std::int64_t> changes;
  if (param(params, "RECALC") == "true") {
    TY_TRY(charge(catalog, doc.Root, column, zero_blank, threshold, params, write, changes));
  }
  balanceMap balances;
  // Goes by ID, so each order counts once, and runs after the charges so that footers show the new
  // interest.
  for (const auto& [id, i] : at_) {
    const ReceivableOrder& order = orders_[i];
    TY_TRY(addBalance(balances[order.account], viewOf(order), now_));
  }
  TY_TRY(totals(doc.Root, column, zero_blank, param(params, "OUTPUT") == "S", balances, changes));
  return {};
}

Status receivablesReport::charge(const schema::Catalog& catalog, Section& section,
                                 std::optional<std::size_t> column, bool zero_blank,
                                 std::int64_t threshold,
                                 const std::map<std::string, std::string>& params,
                                 const ReceivableWrite& write,
                                 std::map<std::int64_t, std::int64_t>& changes) {
  const schema::Table* table = catalog.Table("ORDERS");
  const std::string date = param(params, "CALC_DATE");
  for (auto& record : section.Records) {
    const auto found = at_.find(record.ID);
    // A record that stands for none of the given orders keeps its cells.
    if (found == at_.end()) continue;
    ReceivableOrder& order = orders_[found->second];
    TY_ASSIGN_OR_RETURN(const receivableCharge charged,
                        receivableInterest(order, rate_, threshold, date));
    // Nothing is written for an order already charged up to this date or not yet past due.
    if (!charged.advance) continue;
    // INT_DATE moves on even when the amount stays the same because the charge did not pass the
    // threshold.
    const Values fields{{"INTEREST", moneyText(charged.interest)}, {"INT_DATE", date}};
    for (const auto& [name, text] : fields) {
      const schema::Field* field = table == nullptr ? nullptr : table->Field(name);
      if (field == nullptr) continue;
      // Both values are checked against the catalogue before the write; a field the catalogue does
      // not know goes unchecked.
      if (auto checked = CanonicalFieldValue(*field, text); !checked) {
        return std::unexpected(
            NewValidationError({{"_record", name + ": " + checked.error().message()}}));
      }
    }
    // Runs before the order and its cell change, so a failed write leaves this one as it was.
    // Records handled earlier keep their changes, and undoing their writes is up to the caller. An
    // empty `write` only recalculates the document.
    if (write) TY_TRY(write(order, charged.interest, fields));
    TY_ASSIGN_OR_RETURN(const std::int64_t before, orders::Money(order.interest));
    // Needs the old interest, so it must come before the assignment below. The difference, not the
    // new amount, is what the totals are corrected by.
    changes[record.ID] = charged.interest - before;
    order.interest = moneyText(charged.interest);
    // Also keeps a second record of the same order from charging again: its interest would start
    // on `date`, leaving no days.
    order.int_date = date;
    if (column && *column < record.Cells.size()) {
      record.Cells[*column].Text =
          charged.interest == 0 && zero_blank ? std::string() : moneyText(charged.interest);
    }
  }
  for (Section& child : section.Children) {
    TY_TRY(charge(catalog, child, column, zero_blank, threshold, params, write, changes));
  }
  return {};
}

// Returns the change of the section and all sections below it. Children are corrected first and
// their sums passed up: with changes of 1.50 and 2.00 in two children, the parent's total rises by
// 3.50.
Result<std::int64_t> receivablesReport::totals(
    Section& section, std::optional<std::size_t> column, bool zero_blank, bool statements,
    const balanceMap& balances, const std::map<std::int64_t, std::int64_t>& changes) {
  std::int64_t change = 0;
  for (const auto& record : section.Records) {
    if (const auto found = changes.find(record.ID); found != changes.end()) {
      TY_TRY(add(change, found->second));
    }
  }
  for (Section& child : section.Children) {
    TY_ASSIGN_OR_RETURN(const std::int64_t below,
                        totals(child, column, zero_blank, statements, balances, changes));
    TY_TRY(add(change, below));
  }
  auto& total = section.Summary.Total;
  // The old total is corrected by the change instead of being summed again from the cells; a
  // column without a numeric total is left alone.
  if (column && *column < total.size() && total[*column].Numeric) {
    TY_ASSIGN_OR_RETURN(const std::int64_t old, orders::Money(total[*column].Text));
    TY_ASSIGN_OR_RETURN(const std::int64_t now, orders::MoneySum({old, change}));
    total[*column].Text = now == 0 && zero_blank ? std::string() : moneyText(now);
  }
  if (statements && !section.Records.empty()) {
    // The first record decides whose statement this is, so a section's records must all belong to
    // one account. An account without open invoices shows zeros.
    const auto at = at_.find(section.Records.front().ID);
    const auto found = balances.find(
        at == at_.end() ? std::string() : orders_[at->second].account);
    const receivableBalance account = found == balances.end() ? receivableBalance{} : found->second;
    // With 100.00 principal, 60.00 of it due, and 2.50 interest, the footer shows 102.50
    // outstanding and a minimum of 62.50.
    TY_ASSIGN_OR_RETURN(const std::int64_t outstanding,
                        orders::MoneySum({account.principal, account.interest}));
    TY_ASSIGN_OR_RETURN(const std::int64_t minimum,
                        orders::MoneySum({account.due, account.interest}));
    section.Footer = {"Outstanding Balance: " + moneyText(outstanding),
                      "Minimum Payment Due: " + moneyText(minimum), "We appreciate your business."};
  }
  return change;
}

// P.COMPANY replaced by the all-companies literal.
void allCompanies(std::string& condition) {
  constexpr std::string_view kName = "P.COMPANY";
  for (std::size_t at = condition.find(kName); at != std::string::npos;
       at = condition.find(kName, at + 4)) {
    condition.replace(at, kName.size(), "\"00\"");
  }
}

}  // namespace

namespace {

// The derived names, in the order Names() gives them.
enum receivableName : std::size_t {
  // `kParty` stands for eight consecutive names, hence the jump to `kBalance`. The values are
  // positions in the list `Names` returns and must follow its order.
  kAccount, kEligible, kIndexed, kInWindow, kInterest, kRecipient, kParty,
  kBalance = kParty + 8, kDue, kInvoices, kNames
};

}  // namespace

void ReceivableOrders::Reserve(std::size_t orders) {
  heads_.reserve(orders);
  texts_.Reserve(orders);
}

void ReceivableOrders::Add(const ReceivableOrder& order) {
  heads_.push_back({.ID = order.ID, .posted = order.posted, .voided = order.voided});
  // Each order appends its texts in the order of `kViewed`, and `heads_` grows by one with them,
  // so one position finds both.
  for (const auto text : kViewed) texts_.Append(order.*text);
}

ReceivableOrders::View ReceivableOrders::operator[](std::size_t at) const {
  const head& order = heads_[at];
  View view{.ID = order.ID, .posted = order.posted, .voided = order.voided};
  for (std::size_t t = 0; t < std::size(kViews); ++t) view.*kViews[t] = texts_.At(at, t);
  return view;
}

// The flag is true exactly for the names `Of` reads from the account, whose value is the same for
// all its orders, and false for those read from the row. The assert checks the number of names,
// not their order.
std::span<const ReceivableAgeing::Name> ReceivableAgeing::Names() {
  static constexpr Name kAll[] = {
      {"R.ACCOUNT", true}, {"R.ELIGIBLE", true},  {"R.INDEXED", false},  {"R.IN_WINDOW", false},
      {"R.INTEREST", false}, {"R.RECIPIENT", true}, {"C.SALUTATION", true}, {"C.F_NAME", true},
      {"C.L_NAME", true},  {"C.STREET", true},    {"C.CITY", true},      {"C.STATE", true},
      {"C.ZIP", true},     {"C.COMPANY", true},   {"C.BALANCE", true},   {"C.DUE", true},
      {"C.INVOICES", true}};
  static_assert(std::size(kAll) == kNames);
  return kAll;
}

// The pointer leads into this object or to a constant and is not the caller's to free. Null means
// a position or name out of range, or a recipient for an account without a customer.
const expression::Value* ReceivableAgeing::Of(std::size_t position, std::size_t name) const {
  if (position >= rows.size() || name >= kNames) return nullptr;
  const Row& row = rows[position];
  const ReceivableAccount& common = accounts[row.account];
  switch (name) {
    case kAccount: return &common.account;
    case kEligible: return &common.eligible;
    case kIndexed: {
      // Static, because the caller receives a pointer that must stay valid after the return.
      static const expression::Value kTrue = expression::Boolean(true),
                                     kFalse = expression::Boolean(false);
      return row.indexed ? &kTrue : &kFalse;
    }
    case kInWindow: {
      static const expression::Value kTrue = expression::Boolean(true),
                                     kFalse = expression::Boolean(false);
      return row.in_window ? &kTrue : &kFalse;
    }
    case kInterest:
      return &interests[row.interest];
    case kRecipient: return common.recipient ? &*common.recipient : nullptr;
    case kBalance: return &common.balance;
    case kDue: return &common.due;
    case kInvoices: return &common.invoices;
    default: {
      // C.ZIP is name 12 and `kParty` is 6, which gives party text 6, the seventh.
      const std::size_t p = name - kParty;
      return p < common.party.size() ? &common.party[p] : nullptr;
    }
  }
}

// Searches the names on each call; a caller reading many rows can look up the position once and
// use `Of`.
const expression::Value* ReceivableAgeing::At(std::size_t position, std::string_view name) const {
  const std::span<const Name> names = Names();
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (names[k].name == name) return Of(position, k);
  }
  return nullptr;
}

Result<receivableCharge> receivableInterest(const ReceivableOrder& order, std::int64_t rate,
                                            std::int64_t threshold, std::string_view date) {
  TY_ASSIGN_OR_RETURN(const std::int64_t interest, orders::Money(order.interest));
  const std::string_view due = order.due;
  const std::string_view charged_to = order.int_date;
  // Interest runs from the due date or from the day it was last charged to, whichever is later, so
  // no day is charged twice.
  TY_ASSIGN_OR_RETURN(const std::int64_t start, receivableDay(due > charged_to ? due : charged_to));
  TY_ASSIGN_OR_RETURN(const std::int64_t end, receivableDay(date));
  const std::int64_t days = end - start;
  // `advance` stays false here, which tells `charge` to leave the order and its INT_DATE
  // untouched.
  if (days <= 0) return receivableCharge{.interest = interest};
  TY_ASSIGN_OR_RETURN(const std::int64_t balance, orders::Money(order.balance));
  // Interest already standing is part of the base, so charges compound.
  TY_ASSIGN_OR_RETURN(const std::int64_t principal, orders::MoneySum({balance, interest}));
  // principal x rate fits 128 bits; the third factor may not.
  __int128 numerator = static_cast<__int128>(principal) * rate;
  if (__builtin_mul_overflow(numerator, static_cast<__int128>(days), &numerator)) {
    return std::unexpected(Error(ErrInterestRange));
  }
  // The threshold is scaled up instead of dividing the charge, so the comparison is exact and
  // happens before rounding.
  const __int128 threshold_scaled = static_cast<__int128>(threshold) * kInterestDivisor;
  // A charge equal to the threshold is not made, yet the date advances, so these days are not
  // charged later either. With 1000.00 at rate 150 for 30 days, the charge is 450000000 / 304200,
  // about 1479.3 cents; a threshold of 15.00 suppresses it.
  if (numerator <= threshold_scaled) return receivableCharge{.interest = interest, .advance = true};
  __int128 rounded = numerator / kInterestDivisor;
  // Halves round up. In the example above the remainder is 88200, less than half the divisor, so
  // the charge stays 14.79.
  if (2 * (numerator % kInterestDivisor) >= kInterestDivisor) ++rounded;
  const __int128 total = rounded + interest;
  // The sum is formed in 128 bits, so it can be checked before it is narrowed.
  if (rounded > std::numeric_limits<std::int64_t>::max() ||
      total > std::numeric_limits<std::int64_t>::max()) {
    return std::unexpected(Error(ErrInterestRange));
  }
  return receivableCharge{.interest = static_cast<std::int64_t>(total), .advance = true};
}

Result<ReceivableAgeing> AgeReceivables(const schema::Catalog& catalog,
                                        const ReceivableOrders& orders,
                                        const AccountCustomers& customers, std::string_view today,
                                        const std::map<std::string, std::string>& params) {
  // The rate is 0 because ageing does not charge; `today` decides what is due.
  receivablesReport report(0, std::string(today));
  return report.columns(catalog, orders, customers, params);
}

Status FinishReceivables(const schema::Catalog& catalog, std::vector<ReceivableOrder> orders,
                         std::int64_t rate, Document& doc,
                         const std::map<std::string, std::string>& params,
                         const ReceivableWrite& write) {
  // What is due is judged by the document's own AsOf, not by a date passed in.
  receivablesReport report(rate, doc.AsOf);
  return report.finish(catalog, std::move(orders), doc, params, write);
}

void ReceivableAllCompanies(tessaly::report::definition::Definition& report) {
  // With the parameter gone, any P.COMPANY left in a condition would name nothing, so every
  // condition is rewritten as well. "00" is the code `receivableFor` takes as all companies.
  std::erase_if(report.Parameters, [](const auto& p) { return p.Name == "COMPANY"; });
  allCompanies(report.Condition);
  for (auto& variant : report.Variants) {
    allCompanies(variant.Condition);
    allCompanies(variant.BeforeDistinct);
  }
}

}  // namespace quillstone::store
