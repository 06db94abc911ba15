#include "cmd/quillstone-zarerid/shopday_checks.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>

namespace quillstone::zarerid::shopday {
namespace {

using nlohmann::json;

bool isTrue(const Row& row, std::string_view field) { return row[field] == "true"; }

std::string trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return std::string(text);
}

std::string upper(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

std::int64_t cents(const Row& row, std::string_view field) {
  return Cents(row[field]).value_or(0);
}

// A technician's time, "001:15" or the earlier release's "  1:15", in
// minutes; -1 for "O/S" and anything else that is no time.
int minutesOf(std::string_view text) {
  const std::string t = trimmed(text);
  const std::size_t colon = t.find(':');
  if (colon == std::string::npos) return t.empty() ? 0 : -1;
  const std::string hours = t.substr(0, colon), minutes = t.substr(colon + 1);
  const auto digits = [](const std::string& s) {
    return std::ranges::all_of(s, [](unsigned char c) { return std::isdigit(c); });
  };
  if (!digits(hours) || !digits(minutes) || minutes.empty()) return -1;
  return (hours.empty() ? 0 : std::stoi(hours)) * 60 + std::stoi(minutes);
}

// The order's job is a visit of a monthly-billed contract (it carries the
// contract's offset line) or one of its instalments.
bool hasLine(const Workspace& ws, const Row& order, std::string_view name) {
  for (const Row* line : LinesOf(ws, order)) {
    if ((*line)["I_NAME"] == name) return true;
  }
  return false;
}

// The order's live lines, item and price, in order.
Ledger::Lines linesOf(const Workspace& ws, const Row& order) {
  Ledger::Lines out;
  for (const Row* line : LinesOf(ws, order)) out.emplace_back((*line)["I_NAME"], cents(*line, "PRICE"));
  return out;
}

// Rounded half away from zero: numerator / denominator in whole units.
std::int64_t roundedDivision(std::int64_t numerator, std::int64_t denominator) {
  if (denominator < 0) {
    numerator = -numerator;
    denominator = -denominator;
  }
  const std::int64_t half = denominator / 2;
  return numerator >= 0 ? (numerator + half) / denominator : -((-numerator + half) / denominator);
}

class Findings {
 public:
  template <typename... Args>
  void add(Rule rule, fmt::format_string<Args...> format, Args&&... args) {
    out.push_back({rule, fmt::format(format, std::forward<Args>(args)...)});
  }
  std::vector<Finding> out;
};

// The orders of `after` that the day created or changed: the global
// rules hold the day to what it wrote, not to what the earlier release
// left in the files.
std::vector<const Row*> touchedRows(const Workspace& start, const Workspace& after,
                                    std::string_view table) {
  std::vector<const Row*> out;
  const Table& was = start.table(table);
  for (const Row& row : after.table(table).rows) {
    const Row* old = was.at(row.number);
    if (old == nullptr || old->raw != row.raw) out.push_back(&row);
  }
  return out;
}

// The principal the live receipts allocated to each order, and what each
// receipt allocated in all, by record number.
struct allocations {
  std::map<std::int64_t, std::int64_t> paid;
  // The principal each live receipt allocated to each order, by (order,
  // receipt).
  std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t> by_receipt;
  std::map<std::int64_t, std::int64_t> applied;
  std::set<std::int64_t> receipts;
};

allocations allocationsOf(const Workspace& ws) {
  allocations out;
  const Table& register_ = ws.table("REGISTER");
  const auto found = ws.annotations.find("receipt_allocations");
  if (found == ws.annotations.end()) return out;
  for (const auto& [key, text] : found->second) {
    const std::size_t slash = key.find('/');
    if (slash == std::string::npos) continue;
    const std::int64_t receipt = Number(key.substr(0, slash));
    const std::int64_t order = Number(key.substr(slash + 1));
    const json allocation = json::parse(text, nullptr, false);
    if (!allocation.is_object()) continue;
    const std::int64_t principal = allocation.value("Principal", std::int64_t{0});
    const std::int64_t interest = allocation.value("Interest", std::int64_t{0});
    out.applied[receipt] += principal + interest;
    out.receipts.insert(receipt);
    const Row* row = register_.at(receipt);
    if (row != nullptr && !row->deleted && (*row)["RECE_TYPE"] != "V") {
      out.paid[order] += principal;
      out.by_receipt[{order, receipt}] += principal;
    }
  }
  return out;
}

// 1. Every posted order the day wrote: net and taxes make the total, its
// live lines sell the net, and it owes its total less what the live
// receipts paid of it (the balance the earlier release left, for an
// invoice posted before the day).
void postedMoney(const Ledger& ledger, const Workspace& after, const allocations& alloc,
                 Findings& f) {
  const Table& start = ledger.start().table("ORDERS");
  for (const Row* order : touchedRows(ledger.start(), after, "ORDERS")) {
    if (order->deleted || !isTrue(*order, "POSTED")) continue;
    const std::string job = (*order)["WORK_ORDER"];
    const std::int64_t net = cents(*order, "BASE_PRICE");
    const std::int64_t total = cents(*order, "WORK_TOTAL");
    const std::int64_t taxes = cents(*order, "TAX_TOTAL") + cents(*order, "OTHER_TAX");
    if (net + taxes != total) {
      f.add(Rule::PostedMoney, "job {} (ORDERS {}): net {} + taxes {} != total {}", job,
            order->number, MoneyText(net), MoneyText(taxes), MoneyText(total));
    }
    std::int64_t lines = 0;
    for (const Row* line : LinesOf(after, *order)) lines += cents(*line, "PRICE");
    if (lines != net) {
      f.add(Rule::PostedMoney, "job {} (ORDERS {}){}: its lines sum to {}, its net is {}", job,
            order->number,
            hasLine(after, *order, "Monthly Contract") ? ", a visit of a monthly-billed contract" : "",
            MoneyText(lines), MoneyText(net));
    }
    if (isTrue(*order, "VOIDED")) continue;
    const Row* was = start.at(order->number);
    std::int64_t owed = total;
    const std::set<std::int64_t>* before_reinstated = ledger.ReinstatedWithout(order->number);
    if (was != nullptr && isTrue(*was, "POSTED") && before_reinstated == nullptr) {
      // An invoice of the earlier release: what it owed as the day began,
      // its own payments then being unknown.
      if (isTrue(*was, "VOIDED")) continue;
      owed = cents(*was, "BALANCE");
    }
    // Reinstated without its payment, it owes its total less what was
    // paid since: the receipts of before and their refunds are the void's.
    std::int64_t paid = 0;
    for (auto at = alloc.by_receipt.lower_bound({order->number, 0});
         at != alloc.by_receipt.end() && at->first.first == order->number; ++at) {
      if (before_reinstated == nullptr || !before_reinstated->contains(at->first.second)) {
        paid += at->second;
      }
    }
    const std::int64_t expected = std::max<std::int64_t>(0, owed - paid);
    if (cents(*order, "BALANCE") != expected) {
      f.add(Rule::PostedMoney,
            "job {} (ORDERS {}): balance {}, but it owes {} less {} its live receipts paid", job,
            order->number, (*order)["BALANCE"], MoneyText(owed), MoneyText(paid));
    }
  }
}

// 2. Every receipt the day wrote: what it allocated is its amount, its
// over/short is its amount less its tenders, and a debited over/short is
// the debit's amount.
void receipts(const Ledger& ledger, const Workspace& after, const allocations& alloc,
              const Report& report, Findings& f) {
  const std::size_t before = ledger.start().table("REGISTER").rows.size();
  const Table& register_ = after.table("REGISTER");
  for (std::size_t i = before; i < register_.rows.size(); ++i) {
    const Row& receipt = register_.rows[i];
    if (receipt.deleted) continue;
    const std::int64_t amount = cents(receipt, "AMOUNT");
    const auto applied = alloc.applied.find(receipt.number);
    const std::int64_t allocated = applied == alloc.applied.end() ? 0 : applied->second;
    if (allocated != amount) {
      f.add(Rule::Receipts, "receipt {} (REGISTER {}): amount {}, allocations sum to {}",
            receipt["RECEIPT_NO"], receipt.number, MoneyText(amount), MoneyText(allocated));
    }
    const std::int64_t tendered = cents(receipt, "CHECK_AMN") + cents(receipt, "CRED_AMN") +
                                  cents(receipt, "CASH_AMN") + cents(receipt, "OTHER_AMN");
    if (cents(receipt, "OVER_SHORT") != amount - tendered) {
      f.add(Rule::Receipts, "receipt {} (REGISTER {}): over/short {}, amount {} less tenders {}",
            receipt["RECEIPT_NO"], receipt.number, receipt["OVER_SHORT"], MoneyText(amount),
            MoneyText(tendered));
    }
  }
  // A debit row of an order the day wrote stands against a receipt that
  // paid its job: a correction copies the job's technician rows, its debit
  // with them, while the receipt stays allocated to the invoice it paid.
  const Table& orders = after.table("ORDERS");
  std::map<std::string, std::vector<const Row*>> receiptsOf;
  if (const auto found = after.annotations.find("receipt_allocations"); found != after.annotations.end()) {
    for (const auto& [key, text] : found->second) {
      const std::size_t slash = key.find('/');
      if (slash == std::string::npos) continue;
      const Row* receipt = register_.at(Number(key.substr(0, slash)));
      const Row* order = orders.at(Number(key.substr(slash + 1)));
      if (receipt != nullptr && order != nullptr) receiptsOf[(*order)["WORK_ORDER"]].push_back(receipt);
    }
  }
  for (const Row* order : touchedRows(ledger.start(), after, "ORDERS")) {
    const auto paid = receiptsOf.find((*order)["WORK_ORDER"]);
    if (order->deleted || paid == receiptsOf.end()) continue;
    for (const Row* row : TechniciansOf(after, *order)) {
      if (trimmed((*row)["TIME"]) != "O/S") continue;
      const bool matched = std::ranges::any_of(paid->second, [&](const Row* receipt) {
        return cents(*row, "LABOR") == -cents(*receipt, "OVER_SHORT");
      });
      if (!matched) {
        f.add(Rule::Receipts, "job {} (ORDERS {}): debit of {} to {}, and no receipt of the job "
              "is short or over by it", (*order)["WORK_ORDER"], order->number, (*row)["LABOR"],
              (*row)["TECH"]);
      }
    }
  }
  if (report.debit && report.outcome == Report::Outcome::Done) {
    const Row* order = after.table("ORDERS").at(report.saved);
    bool debited = false;
    if (order != nullptr) {
      for (const Row* row : TechniciansOf(after, *order)) {
        debited |= trimmed((*row)["TIME"]) == "O/S" && (*row)["TECH"] == *report.debit;
      }
    }
    if (!debited) {
      f.add(Rule::Receipts, "the over/short was debited to {}, and the job has no debit row",
            *report.debit);
    }
  }
}

using stockLines = Ledger::Stock;

stockLines stockOf(const Workspace& ws) {
  stockLines out;
  for (const Row& order : ws.table("ORDERS").rows) {
    if (order.deleted || isTrue(order, "VOIDED")) continue;
    const bool posted = isTrue(order, "POSTED");
    for (const Row* line : LinesOf(ws, order)) {
      if (!isTrue(*line, "STOCK")) continue;
      const std::int64_t quantity = Cents((*line)["QUANTITY"]).value_or(0);
      if (quantity == 0) continue;
      const std::string item = upper(trimmed((*line)["I_NAME"]));
      (posted ? out.consumed : out.reserved)[item] += quantity;
      if (quantity % 100 != 0) out.fractional.insert(item);
    }
  }
  return out;
}

// 3. Every stocked item: what it has on hand and what the live posted
// lines consumed add up to what they did as the day began, and what it
// has frozen is what the open jobs reserve.
void stock(const Ledger& ledger, const Workspace& after, Findings& f) {
  const stockLines& then = ledger.start_stock();
  const stockLines now = stockOf(after);
  const Table& start = ledger.start().table("CATALOG");
  for (const Row& item : after.table("CATALOG").rows) {
    if (item.deleted) continue;
    const std::string name = upper(trimmed(item["ITEM_NAME"]));
    if (then.fractional.contains(name) || now.fractional.contains(name)) continue;
    const Row* was = start.at(item.number);
    if (was == nullptr) continue;
    const auto units = [](const Row& row, std::string_view field) {
      return Cents(row[field]).value_or(0);
    };
    const auto of = [&](const std::map<std::string, std::int64_t>& held) {
      const auto found = held.find(name);
      return found == held.end() ? 0 : found->second;
    };
    if (units(item, "ON_HAND") + of(now.consumed) != units(*was, "ON_HAND") + of(then.consumed)) {
      f.add(Rule::Stock,
            "{} (CATALOG {}): on hand {} and {} consumed by live invoices, against {} and {} "
            "as the day began",
            name, item.number, item["ON_HAND"], MoneyText(of(now.consumed)), (*was)["ON_HAND"],
            MoneyText(of(then.consumed)));
    }
    if (units(item, "FROZEN") - of(now.reserved) != units(*was, "FROZEN") - of(then.reserved)) {
      f.add(Rule::Stock,
            "{} (CATALOG {}): frozen {} with {} reserved by open jobs, against {} and {} as the "
            "day began",
            name, item.number, item["FROZEN"], MoneyText(of(now.reserved)), (*was)["FROZEN"],
            MoneyText(of(then.reserved)));
    }
  }
}

// How the step changed the orders: the jobs it posted for the first time,
// and the invoices it replaced (the voided one and its replacement).
struct postings {
  std::vector<const Row*> first;
  std::vector<std::pair<const Row*, const Row*>> replaced;
};

postings postingsOf(const Workspace& before, const Workspace& after) {
  postings out;
  const Table& was = before.table("ORDERS");
  std::map<std::string, const Row*> voided;
  for (const Row& row : after.table("ORDERS").rows) {
    const Row* old = was.at(row.number);
    if (old != nullptr && !isTrue(*old, "VOIDED") && isTrue(row, "VOIDED")) {
      voided[row["WORK_ORDER"]] = old;
    }
  }
  for (const Row& row : after.table("ORDERS").rows) {
    const Row* old = was.at(row.number);
    if (row.deleted || !isTrue(row, "POSTED") || isTrue(row, "VOIDED")) continue;
    if (old != nullptr && isTrue(*old, "POSTED")) continue;
    const auto replaced = voided.find(row["WORK_ORDER"]);
    if (old == nullptr && replaced != voided.end()) {
      out.replaced.emplace_back(replaced->second, &row);
    } else {
      out.first.push_back(&row);
    }
  }
  return out;
}

// A redo: the call-back of a job, posted under the job's number as an
// invoice of its own, which counts no visit. Its corrections stay redos.
bool redo(const Row& order) { return trimmed(order["TYPE"]) == "R"; }

// The site and billing customers of an order, as its saved accounts name
// them.
std::set<std::int64_t> customersOf(const Workspace& ws, const Row& order) {
  std::set<std::int64_t> out;
  const std::optional<std::string> accounts =
      ws.annotation("order_accounts", std::to_string(order.number));
  if (!accounts) return out;
  const std::size_t comma = accounts->find(',');
  if (comma == std::string::npos) return out;
  for (const std::int64_t id : {Number(accounts->substr(0, comma)), Number(accounts->substr(comma + 1))}) {
    if (id > 0) out.insert(id);
  }
  return out;
}

constexpr const char* kStatistics[] = {"TIMES",    "LAST_JOB", "LAST_TOTAL", "AVG_TOTAL",
                                       "AVG_WAIT", "LAST_WAIT", "MASTER_JOB"};

// 4. A customer's visits: a job posted for the first time counts one more
// visit and becomes the last job, its total averaged in; a corrected
// invoice counts none and moves the average by what it changed; a redo,
// posted or corrected, counts nothing, and the last job of its number is
// the job it redoes; nothing else touches them.
void visits(const Workspace& before, const Workspace& after, Findings& f) {
  const postings step = postingsOf(before, after);
  std::map<std::int64_t, const Row*> posted, redone;
  std::map<std::int64_t, std::pair<const Row*, const Row*>> corrected;
  for (const Row* order : step.first) {
    std::map<std::int64_t, const Row*>& by = redo(*order) ? redone : posted;
    for (const std::int64_t c : customersOf(after, *order)) by[c] = order;
  }
  // A correction saved for another customer (the site taken as a new
  // record, say) moves its visit: the customer it was posted for loses it,
  // the one it is posted for now meets it as a first posting.
  std::map<std::int64_t, const Row*> withdrawn;
  for (const auto& pair : step.replaced) {
    const std::set<std::int64_t> now_for = customersOf(after, *pair.second);
    // A job of the earlier release is linked to its customers when it is
    // first saved here, the correction's save among them; one never linked
    // was posted for those its correction is.
    std::set<std::int64_t> was_for = customersOf(before, *pair.first);
    if (was_for.empty()) was_for = customersOf(after, *pair.first);
    if (was_for.empty()) was_for = now_for;
    for (const std::int64_t c : now_for) {
      if (redo(*pair.second)) {
        redone[c] = pair.second;
      } else if (redo(*pair.first) || !was_for.contains(c)) {
        // Counted nowhere before, the replacement counts as a first posting.
        posted[c] = pair.second;
      } else {
        corrected[c] = pair;
      }
    }
    if (redo(*pair.first)) continue;
    for (const std::int64_t c : was_for) {
      if (!now_for.contains(c)) withdrawn[c] = pair.first;
    }
  }
  const Table& was = before.table("CUSTOMER");
  for (const Row& customer : after.table("CUSTOMER").rows) {
    const Row* old = was.at(customer.number);
    if (old == nullptr || customer.deleted) continue;
    const std::string who = fmt::format("customer {} (CUSTOMER {})", customer["PHONE"], customer.number);
    const std::int64_t times = Number((*old)["TIMES"]);
    if (const auto p = posted.find(customer.number); p != posted.end()) {
      const Row& order = *p->second;
      const std::int64_t n = std::min<std::int64_t>(999, times + 1);
      if (Number(customer["TIMES"]) != n) {
        f.add(Rule::Visits, "{}: {} visits after job {} was posted, {} before", who,
              customer["TIMES"], order["WORK_ORDER"], (*old)["TIMES"]);
      }
      if (customer["LAST_JOB"] != order["WORK_ORDER"] ||
          cents(customer, "LAST_TOTAL") != cents(order, "WORK_TOTAL")) {
        f.add(Rule::Visits, "{}: last job {} of {} after job {} of {} was posted", who,
              customer["LAST_JOB"], customer["LAST_TOTAL"], order["WORK_ORDER"], order["WORK_TOTAL"]);
      }
      const std::int64_t average =
          times == 0 ? cents(order, "WORK_TOTAL")
                     : roundedDivision(cents(*old, "AVG_TOTAL") * (n - 1) + cents(order, "WORK_TOTAL"), n);
      if (cents(customer, "AVG_TOTAL") != average) {
        f.add(Rule::Visits, "{}: average {} after job {} of {} was posted, {} expected", who,
              customer["AVG_TOTAL"], order["WORK_ORDER"], order["WORK_TOTAL"], MoneyText(average));
      }
      continue;
    }
    if (const auto c = corrected.find(customer.number); c != corrected.end()) {
      const Row& voided = *c->second.first;
      const Row& replacement = *c->second.second;
      const std::string job = replacement["WORK_ORDER"];
      for (const char* field : {"TIMES", "LAST_JOB", "AVG_WAIT", "LAST_WAIT", "MASTER_JOB"}) {
        // Every save of a job names it the last job of a customer who has
        // none.
        if (std::string_view(field) == "LAST_JOB" && (*old)[field].empty()) continue;
        if (customer[field] != (*old)[field]) {
          f.add(Rule::Visits, "{}: {} {} -> {} when the invoice of job {} was corrected", who,
                field, (*old)[field], customer[field], job);
        }
      }
      // The job named the last one of a customer who had none carries its
      // total there too; one the invoice was posted for without a visit (a
      // customer who only pays the bill, or a site first met at this
      // correction of a job of the earlier release) has no visit for the
      // correction to change, its last total among them.
      const bool last_job = times > 0 && ((*old)["LAST_JOB"] == job ||
                                          ((*old)["LAST_JOB"].empty() && customer["LAST_JOB"] == job));
      const std::int64_t last =
          last_job ? cents(replacement, "WORK_TOTAL") : cents(*old, "LAST_TOTAL");
      if (cents(customer, "LAST_TOTAL") != last) {
        f.add(Rule::Visits, "{}: last total {} when the invoice of job {} was corrected, {} "
              "expected", who, customer["LAST_TOTAL"], job, MoneyText(last));
      }
      if (times > 0) {
        const std::int64_t moved = cents(*old, "AVG_TOTAL") * times +
                                   cents(replacement, "WORK_TOTAL") - cents(voided, "WORK_TOTAL");
        const std::int64_t expected = roundedDivision(moved, times);
        if (std::abs(cents(customer, "AVG_TOTAL") - expected) > 1) {
          f.add(Rule::Visits, "{}: average {} -> {} when the invoice of job {} was corrected from {} to "
              "{}, {} expected",
                who, (*old)["AVG_TOTAL"], customer["AVG_TOTAL"], job, voided["WORK_TOTAL"],
                replacement["WORK_TOTAL"], MoneyText(expected));
        }
      }
      continue;
    }
    if (const auto w = withdrawn.find(customer.number); w != withdrawn.end()) {
      const Row& voided = *w->second;
      const std::string job = voided["WORK_ORDER"];
      // One the invoice was posted for without a visit has none to lose.
      const std::int64_t n = times == 0 ? 0 : times - 1;
      if (Number(customer["TIMES"]) != n) {
        f.add(Rule::Visits, "{}: {} visits after the invoice of job {} was corrected for another "
              "customer, {} before", who, customer["TIMES"], job, (*old)["TIMES"]);
      }
      for (const char* field : {"LAST_JOB", "LAST_TOTAL", "AVG_WAIT", "LAST_WAIT", "MASTER_JOB"}) {
        if (customer[field] != (*old)[field]) {
          f.add(Rule::Visits, "{}: {} {} -> {} when the invoice of job {} was corrected for "
                "another customer", who, field, (*old)[field], customer[field], job);
        }
      }
      const std::int64_t average =
          n == 0 ? (times == 0 ? cents(*old, "AVG_TOTAL") : 0)
                 : roundedDivision(cents(*old, "AVG_TOTAL") * times - cents(voided, "WORK_TOTAL"), n);
      if (std::abs(cents(customer, "AVG_TOTAL") - average) > 1) {
        f.add(Rule::Visits, "{}: average {} -> {} when the invoice of job {} of {} was corrected "
              "for another customer, {} expected", who, (*old)["AVG_TOTAL"], customer["AVG_TOTAL"],
              job, voided["WORK_TOTAL"], MoneyText(average));
      }
      continue;
    }
    const auto r = redone.find(customer.number);
    const std::string step_did =
        r == redone.end() ? "in a step that posted none of its jobs"
                          : fmt::format("when the redo of job {} was posted as invoice {}",
                                        (*r->second)["WORK_ORDER"], (*r->second)["INVOICE_NO"]);
    for (const char* field : kStatistics) {
      if (std::string_view(field) == "LAST_JOB" && (*old)[field].empty()) continue;
      if (customer[field] != (*old)[field]) {
        f.add(Rule::Visits, "{}: {} {} -> {} {}", who, field, (*old)[field], customer[field],
              step_did);
      }
    }
  }
}

// The jobs a contract generated: ORDERS rows marked "CON#" and its number.
bool ofContract(const Row& order, const std::string& number) {
  return trimmed(order["PO_NO"]) == "CON#" + number;
}

// 5. The jobs of a contract: a save generates one job a visit date, none
// on or before the day of a save that re-plans it, and retires the open
// jobs of the earlier plan ahead of that day; its instalments bill what
// its visits sell; a posted visit of a monthly-billed contract nets to
// zero, tax included, and a posted instalment keeps its tax.
void contracts(const Ledger& ledger, const Workspace& before, const Workspace& after,
               const Report& report, Findings& f) {
  if (report.contract_save && report.outcome == Report::Outcome::Done) {
    const Row* contract = after.table("CONTRACT").at(report.saved);
    if (contract != nullptr) {
      const std::string number = trimmed((*contract)["WORK_ORDER"]);
      const bool resave = report.contract > 0;
      std::set<std::string> visitDates, billingDates;
      std::set<std::int64_t> inserted;
      std::int64_t billed = 0, sold = 0;
      bool monthly = false;
      const Table& was = before.table("ORDERS");
      // The live jobs of the contract on each day, visits and billings
      // apart: a job the save made shares its day with none.
      std::map<std::pair<std::string, bool>, int> onDay;
      for (const Row& order : after.table("ORDERS").rows) {
        if (order.deleted || !ofContract(order, number)) continue;
        ++onDay[{order["WORK_DATE"], hasLine(after, order, "Monthly Billing")}];
      }
      for (const Row& order : after.table("ORDERS").rows) {
        if (was.at(order.number) != nullptr || order.deleted || !ofContract(order, number)) continue;
        inserted.insert(order.number);
        const bool billing = hasLine(after, order, "Monthly Billing");
        if (billing) {
          // What an instalment bills before its tax: its billing line.
          monthly = true;
          for (const Row* line : LinesOf(after, order)) {
            if ((*line)["I_NAME"] == "Monthly Billing") billed += cents(*line, "PRICE");
          }
        }
        for (const Row* line : LinesOf(after, order)) {
          if ((*line)["I_NAME"] == "Monthly Contract") sold -= cents(*line, "PRICE");
        }
        if (onDay[{order["WORK_DATE"], billing}] > 1 &&
            (billing ? billingDates : visitDates).insert(order["WORK_DATE"]).second) {
          f.add(Rule::Contracts, "contract {}: {} {} jobs on {}, job {} (ORDERS {}) made by this "
                "save", number, onDay[{order["WORK_DATE"], billing}], billing ? "billing" : "visit",
                order["WORK_DATE"], order["WORK_ORDER"], order.number);
        }
        if (resave && !billing && order["WORK_DATE"] <= report.today) {
          f.add(Rule::Contracts,
                "contract {} saved again on {}: new job {} (ORDERS {}) dated {}", number,
                report.today, order["WORK_ORDER"], order.number, order["WORK_DATE"]);
        }
      }
      if (monthly && billed != sold) {
        f.add(Rule::Contracts, "contract {}: its instalments bill {}, its visits sell {}", number,
              MoneyText(billed), MoneyText(sold));
      }
      // What lies ahead is this save's plan alone.
      for (const Row& order : after.table("ORDERS").rows) {
        if (order.deleted || !ofContract(order, number) || isTrue(order, "POSTED")) continue;
        if (order["WORK_DATE"] <= report.today || inserted.contains(order.number)) continue;
        f.add(Rule::Contracts, "contract {} saved on {}: job {} (ORDERS {}) of {} of an earlier "
              "save is still open", number, report.today, order["WORK_ORDER"], order.number,
              order["WORK_DATE"]);
      }
    }
  }
  for (const Row* order : touchedRows(ledger.start(), after, "ORDERS")) {
    if (order->deleted || !isTrue(*order, "POSTED") || isTrue(*order, "VOIDED")) continue;
    if (!trimmed((*order)["PO_NO"]).starts_with("CON#")) continue;
    const std::string job = (*order)["WORK_ORDER"];
    const std::int64_t taxes = cents(*order, "TAX_TOTAL") + cents(*order, "OTHER_TAX");
    // Posted as it was generated, a visit nets to zero, tax included; a
    // line changed at the post sells the change, and is taxed on it alone.
    const Ledger::Lines* generated = ledger.GeneratedVisit(job);
    const std::int64_t net = cents(*order, "BASE_PRICE");
    if (hasLine(after, *order, "Monthly Contract") &&
        ((generated != nullptr && *generated == linesOf(after, *order) && (taxes != 0 || net != 0)) ||
         (net == 0 && taxes != 0))) {
      f.add(Rule::Contracts, "visit {} (ORDERS {}) of a monthly-billed contract posted with net "
            "{} and taxes {}: its instalments bill it", job, order->number, (*order)["BASE_PRICE"],
            MoneyText(taxes));
    }
    if (hasLine(after, *order, "Monthly Billing")) {
      const std::optional<std::int64_t> generated = ledger.GeneratedTax(job);
      if (generated && *generated != 0 && taxes == 0) {
        f.add(Rule::Contracts, "instalment {} (ORDERS {}) posted without the tax of {} it bills",
              job, order->number, MoneyText(*generated));
      }
    }
  }
}

// The add-on rate of each technician of Personnel, by name.
std::map<std::string, std::int64_t> addonRates(const Workspace& ws) {
  std::map<std::string, std::int64_t> out;
  for (const Row& person : ws.table("PERSON").rows) {
    if (!person.deleted) out[upper(person["ACCT_NAME"])] = cents(person, "ADDON_RATE");
  }
  return out;
}

// 6. The technicians of the job a step edited: the rows it did not type
// are as they were (but for the pay a post computes where none was
// computed, a rate row's commission where the job's net moved, and a
// bonus of a correction), and a bonus is paid only on
// what was added after the job's first posting, at the technician's
// add-on rate.
void technicians(const Workspace& before, const Workspace& after, const Report& report,
                 Findings& f) {
  if (report.outcome != Report::Outcome::Done || !report.kept_technicians || report.job == 0 ||
      report.table != "ORDERS") {
    return;
  }
  const Row* was = before.table("ORDERS").at(report.job);
  const Row* now = after.table("ORDERS").at(report.saved);
  if (was == nullptr || now == nullptr) return;
  const bool posted = !isTrue(*was, "POSTED") && isTrue(*now, "POSTED");
  const bool corrected = isTrue(*was, "POSTED") && now->number != was->number;
  const auto rows = [](const Workspace& ws, const Row& order) {
    std::vector<const Row*> out;
    for (const Row* row : TechniciansOf(ws, order)) {
      if (trimmed((*row)["TIME"]) != "O/S") out.push_back(row);
    }
    return out;
  };
  std::vector<const Row*> then = rows(before, *was), then_kept, now_kept;
  const std::vector<const Row*> after_rows = rows(after, *now);
  for (std::size_t i = 0; i < then.size(); ++i) {
    if (!report.technicians.contains(static_cast<int>(i))) then_kept.push_back(then[i]);
  }
  for (std::size_t i = 0; i < after_rows.size(); ++i) {
    if (report.removed_technician || !report.technicians.contains(static_cast<int>(i))) {
      now_kept.push_back(after_rows[i]);
    }
  }
  const std::string job = (*now)["WORK_ORDER"];
  if (then_kept.size() != now_kept.size()) {
    f.add(Rule::Technicians, "job {}: {} technician rows the step did not type, {} after it", job,
          then_kept.size(), now_kept.size());
    return;
  }
  const bool net_changed = cents(*now, "BASE_PRICE") != cents(*was, "BASE_PRICE");
  for (std::size_t i = 0; i < then_kept.size(); ++i) {
    const Row& a = *then_kept[i];
    const Row& b = *now_kept[i];
    const bool unpriced = cents(a, "LABOR") == 0 && cents(a, "TECH_COM") == 0;
    const auto differs = [&](const char* field) {
      if (std::string_view(field) == "TIME") return minutesOf(a[field]) != minutesOf(b[field]);
      return Cents(a[field]).value_or(-1) != Cents(b[field]).value_or(-1);
    };
    std::vector<std::string> changed;
    if (upper(a["TECH"]) != upper(b["TECH"])) changed.push_back("TECH " + a["TECH"] + " -> " + b["TECH"]);
    // The bonus has its rule below.
    for (const char* field : {"TIME", "TECH_PRC", "LABOR", "TECH_COM"}) {
      const std::string_view name(field);
      if (!differs(field)) continue;
      if (posted && unpriced && (name == "LABOR" || name == "TECH_COM")) continue;
      // A rate row's commission is the rate's share of the commissionable
      // base, which follows the job's lines.
      if (net_changed && name == "TECH_COM" && (corrected || Cents(a["TECH_PRC"]).value_or(0) > 0)) {
        continue;
      }
      changed.push_back(fmt::format("{} {} -> {}", field, a[field], b[field]));
    }
    if (!changed.empty()) {
      std::string text;
      for (const std::string& c : changed) text += (text.empty() ? "" : ", ") + c;
      f.add(Rule::Technicians, "job {}: technician row {} ({}), which the step did not type: {}",
            job, i + 1, a["TECH"], text);
    }
  }
  // The bonus follows what the job sells beyond its first invoice, the
  // one its corrections replaced in turn: a redo's own, not the job's it
  // redoes under the same number.
  std::int64_t first = 0;
  for (const Row& order : after.table("ORDERS").rows) {
    if (order["WORK_ORDER"] == job && isTrue(order, "POSTED") && redo(order) == redo(*now)) {
      first = cents(order, "BASE_PRICE");
      break;
    }
  }
  const std::int64_t added = std::max<std::int64_t>(0, cents(*now, "BASE_PRICE") - first);
  const std::map<std::string, std::int64_t> rates = addonRates(after);
  for (std::size_t i = 0; i < after_rows.size(); ++i) {
    const Row& row = *after_rows[i];
    const std::int64_t bonus = cents(row, "BONUS");
    if (posted && !corrected) {
      const Row* old = i < then.size() ? then[i] : nullptr;
      if (bonus != 0 && (old == nullptr || cents(*old, "BONUS") != bonus)) {
        f.add(Rule::Technicians, "job {}: a bonus of {} to {} at its first posting", job,
              row["BONUS"], row["TECH"]);
      }
      continue;
    }
    if (!corrected) continue;
    const auto rate = rates.find(upper(row["TECH"]));
    const std::int64_t most =
        roundedDivision(added * (rate == rates.end() ? 0 : rate->second), 10000) + 1;
    if (bonus > most || bonus < 0) {
      f.add(Rule::Technicians, "job {}: a bonus of {} to {} on {} added since its first invoice "
            "of {}", job, row["BONUS"], row["TECH"], MoneyText(added), MoneyText(first));
    }
  }
}

// 7. A booking made by the step reads back, by the earlier release's
// rule, at the time picked.
void booking(const Workspace& after, const Report& report, Findings& f) {
  if (!report.booking || report.outcome != Report::Outcome::Done) return;
  const std::int64_t id = report.saved != 0 && report.table == "ORDERS" ? report.saved : report.job;
  const Row* order = after.table("ORDERS").at(id);
  if (order == nullptr) return;
  const Booking& b = *report.booking;
  const std::string job = (*order)["WORK_ORDER"];
  if (trimmed((*order)["SCHEDULER"]) != b.route || (*order)["WORK_DATE"] != b.date) {
    f.add(Rule::Bookings, "job {} (ORDERS {}) booked on {} {}, stored on {} {}", job, id, b.route,
          b.date, (*order)["SCHEDULER"], (*order)["WORK_DATE"]);
    return;
  }
  const std::optional<int> start = LegacyStart(after.dir, (*order)["WORK_TIME"], (*order)["BEST_TIME"]);
  const std::optional<int> wanted = b.mode == "exact" ? std::optional<int>(b.minute)
                                                      : SlotStart(after.dir, b.slot);
  // A slot booked keeps a best time within it; the slot ends where the
  // next begins, the last as long as the one before it.
  bool within = start == wanted;
  if (b.mode == "slot" && start && wanted) {
    std::optional<int> end = SlotStart(after.dir, b.slot + 1);
    if (!end) {
      const std::optional<int> before_it = SlotStart(after.dir, b.slot - 1);
      end = *wanted + (before_it ? *wanted - *before_it : 120);
    }
    within = *start >= *wanted && *start < *end;
  }
  if (!within) {
    f.add(Rule::Bookings, "job {} (ORDERS {}) booked {} at {}, stored \"{}\"/\"{}\", which reads "
          "back at {}", job, id, b.mode, wanted ? fmt::format("{:02}:{:02}", *wanted / 60, *wanted % 60) : "none",
          (*order)["WORK_TIME"], (*order)["BEST_TIME"],
          start ? fmt::format("{:02}:{:02}", *start / 60, *start % 60) : "no time");
  }
}

// 8. Every table as long as its header says.
void lengths(const Workspace& after, Findings& f) {
  for (const auto& [name, table] : after.tables) {
    if (table && table->size != table->counted_size) {
      f.add(Rule::Files, "{}.DBF: {} bytes, its header counts {}", name, table->size,
            table->counted_size);
    }
  }
  for (const std::string& problem : after.problems) f.add(Rule::Files, "{}", problem);
}

// 9. A done step is on disk; a refused one changed no table or index.
void answers(const Workspace& before, const Workspace& after, const Report& report, Findings& f) {
  if (report.outcome == Report::Outcome::Done) {
    for (const Report::Typed& typed : report.typed) {
      const std::string table = typed.table.empty() ? report.table : typed.table;
      const std::int64_t id = typed.record != 0 ? typed.record : report.saved;
      const Row* row = after.table(table).at(id);
      if (row == nullptr || row->deleted) {
        f.add(Rule::Answers, "{} {}: no such live record after the step was done", table, id);
        continue;
      }
      if (upper(trimmed((*row)[typed.field])) != upper(trimmed(typed.value))) {
        f.add(Rule::Answers, "{} {}: {} is \"{}\" after \"{}\" was typed and the step was done",
              table, id, typed.field, (*row)[typed.field], typed.value);
      }
    }
    return;
  }
  const std::set<std::string> changed = ChangedFiles(before, after);
  if (!changed.empty()) {
    std::string files;
    for (const std::string& file : changed) files += (files.empty() ? "" : ", ") + file;
    f.add(Rule::Answers, "the step was {}, and it changed {}",
          report.outcome == Report::Outcome::Refused ? "refused (" + report.refusal.substr(0, 300) + ")"
                                                     : "not done",
          files);
  }
}

// The labels of the slots in TIME_GRP.DBF: the saved array "TIME_GROUP"
// of five character elements, each a three-digit length, the type "C"
// and the label's bytes. The released default slots without one.
std::vector<std::string> slotLabels(const std::string& dir) {
  std::ifstream in(dir + "/TIME_GRP.DBF", std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), {}};
  std::vector<std::string> out;
  std::size_t at = 13;
  for (int i = 0; i < 5 && bytes.size() > 12 && at + 4 <= bytes.size(); ++i) {
    const std::size_t length = static_cast<std::size_t>(Number(trimmed(bytes.substr(at, 3))));
    if (bytes[at + 3] != 'C' || at + 4 + length > bytes.size()) break;
    out.push_back(bytes.substr(at + 4, length));
    at += 4 + length;
  }
  if (out.size() != 5) out = {"08-10", "10-12", "12-02", "02-04", "04-06"};
  for (std::string& label : out) {
    while (!label.empty() && label.back() == ' ') label.pop_back();
  }
  return out;
}

// A label's start or end hour in ten-thousandths of an hour, as the
// earlier release read "08" or "8.5".
std::int64_t hourUnits(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
  std::int64_t units = 0;
  int decimals = -1;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '.' && decimals < 0) {
      decimals = 0;
      continue;
    }
    if (c < '0' || c > '9') break;
    if (decimals < 0) {
      units = units * 10 + (c - '0');
    } else if (decimals < 4) {
      units = units * 10 + (c - '0');
      ++decimals;
    }
  }
  for (int d = decimals < 0 ? 0 : decimals; d < 4; ++d) units *= 10;
  return negative ? -units : units;
}

// The start minute of the slot labelled `label` (the last slot's for a
// label no slot bears).
int slotMinute(const std::vector<std::string>& labels, std::string_view label) {
  std::int64_t previous = -10000, units = 0;
  for (const std::string& slot : labels) {
    const std::size_t dash = slot.find('-');
    units = dash == std::string::npos ? 0 : hourUnits(std::string_view(slot).substr(0, dash));
    if (units < previous) units += 120000;
    previous = units;
    if (slot == label) break;
  }
  if (units == 0) units = 80000;
  return units >= 0 ? static_cast<int>((units + 500) / 1000 * 6)
                    : -static_cast<int>((500 - units) / 1000 * 6);
}

// "HH:MM" of the 24-hour clock; none for anything else.
std::optional<int> clock(std::string_view text) {
  const std::string t = trimmed(text);
  const std::size_t colon = t.find(':');
  if (colon == std::string::npos || colon == 0 || colon > 2 || t.size() - colon - 1 != 2) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (i != colon && !std::isdigit(static_cast<unsigned char>(t[i]))) return std::nullopt;
  }
  const int hour = std::stoi(t.substr(0, colon)), minute = std::stoi(t.substr(colon + 1));
  if (hour > 23 || minute > 59) return std::nullopt;
  return hour * 60 + minute;
}

}  // namespace

std::string_view RuleName(Rule rule) {
  switch (rule) {
    case Rule::PostedMoney: return "1 posted money";
    case Rule::Receipts: return "2 receipts";
    case Rule::Stock: return "3 stock";
    case Rule::Visits: return "4 visits";
    case Rule::Contracts: return "5 contracts";
    case Rule::Technicians: return "6 technicians";
    case Rule::Bookings: return "7 bookings";
    case Rule::Files: return "8 files";
    case Rule::Answers: return "9 answers";
  }
  return "?";
}

std::int64_t Number(std::string_view text) {
  const std::string t = trimmed(text);
  if (t.empty() || !std::ranges::all_of(t, [](unsigned char c) { return std::isdigit(c); })) {
    return 0;
  }
  return std::stoll(t);
}

std::vector<const Row*> Chain(const Workspace& ws, std::string_view table, std::int64_t first) {
  std::vector<const Row*> out;
  const Table& t = ws.table(table);
  std::set<std::int64_t> seen;
  for (std::int64_t at = first; at > 0 && seen.insert(at).second;) {
    const Row* row = t.at(at);
    if (row == nullptr) break;
    if (!row->deleted) out.push_back(row);
    const std::int64_t next = Number((*row)["CHAIN_LINK"]);
    if (next == at) break;
    at = next;
  }
  return out;
}

std::vector<const Row*> LinesOf(const Workspace& ws, const Row& order) {
  return Chain(ws, "OR_LINES", Number(order["ORDER_LINK"]));
}

std::vector<const Row*> TechniciansOf(const Workspace& ws, const Row& order) {
  return Chain(ws, "TE_LINES", Number(order["TECH_LINK"]));
}

std::vector<std::string> SlotLabels(const std::string& dir) { return slotLabels(dir); }

std::optional<int> SlotStart(const std::string& dir, int slot) {
  const std::vector<std::string> labels = slotLabels(dir);
  if (slot < 0 || slot >= static_cast<int>(labels.size())) return std::nullopt;
  return slotMinute(labels, labels[static_cast<std::size_t>(slot)]);
}

std::optional<int> LegacyStart(const std::string& dir, std::string_view label,
                               std::string_view best) {
  std::string slot(label);
  while (!slot.empty() && slot.back() == ' ') slot.pop_back();
  const int start = slot == "*****" ? 0 : slotMinute(slotLabels(dir), slot);
  const std::string time = trimmed(best);
  if (time.find_first_not_of(": ") == std::string::npos) {
    if (start < 0 || start >= 1440) return std::nullopt;
    return start;
  }
  std::optional<int> minute = clock(time);
  if (!minute) return std::nullopt;
  if (*minute < start && *minute < 720) *minute += 720;
  if (*minute >= 1440) return std::nullopt;
  return minute;
}

Ledger::Ledger(Workspace start) : start_(std::move(start)), start_stock_(stockOf(start_)) {
  Note(start_);
}

void Ledger::Note(const Workspace& after, const Report* report) {
  if (report != nullptr && report->owes_total && report->outcome == Report::Outcome::Done) {
    std::set<std::int64_t>& receipts = reinstated_without_[report->job];
    for (const auto& [key, principal] : allocationsOf(after).by_receipt) {
      if (key.first == report->job) receipts.insert(key.second);
    }
  }
  for (const Row& order : after.table("ORDERS").rows) {
    if (order.deleted || isTrue(order, "POSTED") || !trimmed(order["PO_NO"]).starts_with("CON#")) {
      continue;
    }
    if (hasLine(after, order, "Monthly Contract")) {
      generated_visits_.try_emplace(order["WORK_ORDER"], linesOf(after, order));
    }
    if (!hasLine(after, order, "Monthly Billing")) continue;
    generated_tax_.try_emplace(order["WORK_ORDER"],
                               cents(order, "TAX_TOTAL") + cents(order, "OTHER_TAX"));
  }
}

const Ledger::Lines* Ledger::GeneratedVisit(const std::string& job) const {
  const auto found = generated_visits_.find(job);
  return found == generated_visits_.end() ? nullptr : &found->second;
}

const std::set<std::int64_t>* Ledger::ReinstatedWithout(std::int64_t order) const {
  const auto found = reinstated_without_.find(order);
  return found == reinstated_without_.end() ? nullptr : &found->second;
}

std::optional<std::int64_t> Ledger::GeneratedTax(const std::string& job) const {
  const auto found = generated_tax_.find(job);
  if (found == generated_tax_.end()) return std::nullopt;
  return found->second;
}

std::vector<Finding> Check(const Ledger& ledger, const Workspace& before, const Workspace& after,
                           const Report& report) {
  Findings f;
  const allocations alloc = allocationsOf(after);
  postedMoney(ledger, after, alloc, f);
  receipts(ledger, after, alloc, report, f);
  stock(ledger, after, f);
  visits(before, after, f);
  contracts(ledger, before, after, report, f);
  technicians(before, after, report, f);
  booking(after, report, f);
  lengths(after, f);
  answers(before, after, report, f);
  for (const auto& [date, events] : report.boards) {
    for (Finding& shown : CheckBoard(after, date, events)) f.out.push_back(std::move(shown));
  }
  for (const Finding& met : report.met) f.out.push_back(met);
  return f.out;
}

std::vector<Finding> CheckBoard(const Workspace& after, const std::string& date,
                                const json& events) {
  Findings f;
  std::map<std::int64_t, const json*> shown;
  if (events.is_array()) {
    for (const json& event : events) shown[event.value("id", std::int64_t{0})] = &event;
  }
  for (const Row& order : after.table("ORDERS").rows) {
    if (order.deleted || order["WORK_DATE"] != date) continue;
    const std::string type = trimmed(order["TYPE"]);
    if (!type.empty() && type != "J" && type != "E" && type != "R") continue;
    const auto event = shown.find(order.number);
    if (event == shown.end()) {
      f.add(Rule::Bookings, "job {} (ORDERS {}) booked on {} {} is not on the board of that day",
            order["WORK_ORDER"], order.number, order["SCHEDULER"], date);
      continue;
    }
    const std::string start = event->second->value("start", "");
    if (start.empty()) continue;
    const std::optional<int> minute = LegacyStart(after.dir, order["WORK_TIME"], order["BEST_TIME"]);
    const std::string read = minute ? fmt::format("{:02}:{:02}", *minute / 60, *minute % 60) : "";
    if (start != read) {
      f.add(Rule::Bookings, "job {} (ORDERS {}) stored \"{}\"/\"{}\" is shown at {} on the board, "
            "the earlier release reads it at {}", order["WORK_ORDER"], order.number,
            order["WORK_TIME"], order["BEST_TIME"], start, read.empty() ? "no time" : read);
    }
  }
  return f.out;
}

}  // namespace quillstone::zarerid::shopday
