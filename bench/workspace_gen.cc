// Grows a copy of the demo workspace to a given number of orders, the same
// for the same seed, for the benchmarks that time order work at a shop's
// size:
//
//   workspace_gen DEMO OUT ORDERS [SEED]
//
// OUT must not exist. Every new record is a copy of a live record of the
// demo with its identity, its owner and its dates made its own, so that
// what one order touches stays consistent: new customers (each billed to
// itself or to the billing account its model bills to) with their notes;
// new contracts with their service and technician lines, their notes and
// the jobs they generated (PO_NO "CON#" and the contract); orders with
// their service lines, technician lines and notes as record chains, their
// invoice and their cash-register receipt; each customer's job history
// fields; the counters of COUNTERS at the last numbers used. A counter whose
// decimal range cannot hold the new numbers is turned to base 16, as the
// product's numbering allows, its existing numbers keeping their texts.
//
// The records are appended without indexes; then every CDX tag of every
// changed table is rebuilt from its key and FOR expressions through the
// xBase layer, and every tag of every table is checked against its records.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bench/key_variables.h"
#include "bench/report_day.h"
#include "tessaly/base/error.h"
#include "xbase/env.h"
#include "xbase/expression.h"
#include "xbase/order.h"
#include "xbase/table.h"
#include "xbase/value.h"
#include "xbase/work_area.h"

namespace {

namespace fs = std::filesystem;
using tessaly::Error;
using tessaly::Result;
using tessaly::Status;

// A small generator of our own, so that a seed gives the same workspace
// whatever the standard library.
class rng {
 public:
  explicit rng(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull) {}
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // From 0 to n - 1.
  std::size_t Below(std::size_t n) { return static_cast<std::size_t>(Next() % n); }

 private:
  std::uint64_t state_;
};

std::string trimmed(std::string_view text) {
  const std::size_t end = text.find_last_not_of(' ');
  if (end == std::string_view::npos) return "";
  const std::size_t begin = text.find_first_not_of(' ');
  return std::string(text.substr(begin, end - begin + 1));
}

// One table held in memory: its records as the file holds them and the
// ones appended, written together at the end.
class table {
 public:
  static Result<std::unique_ptr<table>> Load(const std::string& dir, const std::string& name) {
    auto t = std::unique_ptr<table>(new table());
    TY_ASSIGN_OR_RETURN(t->file_,
                        xbase::Table::Open(xbase::Env::Default(), dir + "/" + name + ".DBF",
                                           {.shared = false, .read_only = false}));
    for (const xbase::Field& f : t->file_->fields()) t->fields_[f.name] = f;
    TY_ASSIGN_OR_RETURN(const std::uint32_t count, t->file_->RefreshCount());
    t->records_.resize(count);
    for (std::uint32_t n = 1; n <= count; ++n) TY_TRY(t->file_->ReadInto(n, t->records_[n - 1]));
    t->stored_ = count;
    return t;
  }

  std::uint32_t count() const { return static_cast<std::uint32_t>(records_.size()); }
  std::uint32_t stored() const { return stored_; }
  std::string& record(std::uint32_t recno) { return records_[recno - 1]; }
  const std::string& record(std::uint32_t recno) const { return records_[recno - 1]; }
  bool live(std::uint32_t recno) const { return records_[recno - 1][0] != '*'; }

  std::string Get(std::uint32_t recno, std::string_view field) const {
    return Field(records_[recno - 1], field);
  }
  std::int64_t Number(std::uint32_t recno, std::string_view field) const {
    const std::string text = Get(recno, field);
    return text.empty()
               ? 0
               : static_cast<std::int64_t>(std::llround(std::strtod(text.c_str(), nullptr)));
  }
  // The field of `record` without its surrounding blanks; empty for a
  // field the table does not have.
  std::string Field(std::string_view record, std::string_view field) const {
    auto found = fields_.find(std::string(field));
    if (found == fields_.end()) return "";
    const xbase::Field& f = found->second;
    return trimmed(
        record.substr(static_cast<std::size_t>(f.offset), static_cast<std::size_t>(f.length)));
  }
  // Text padded or cut to the field, numbers right-aligned; a field the
  // table does not have is left alone.
  void Set(std::string& record, std::string_view field, std::string_view text) const {
    auto found = fields_.find(std::string(field));
    if (found == fields_.end()) return;
    const xbase::Field& f = found->second;
    const auto length = static_cast<std::size_t>(f.length);
    std::string bytes(text.substr(0, std::min(text.size(), length)));
    if (f.type == 'N') {
      bytes.insert(0, length - bytes.size(), ' ');
    } else {
      bytes.resize(length, ' ');
    }
    record.replace(static_cast<std::size_t>(f.offset), length, bytes);
  }
  void SetNumber(std::string& record, std::string_view field, std::int64_t value) const {
    Set(record, field, std::to_string(value));
  }
  // Moves every date field of `record` by `days`; empty dates stay empty.
  void ShiftDates(std::string& record, std::int64_t days) const {
    if (days == 0) return;
    for (const auto& [name, f] : fields_) {
      if (f.type != 'D') continue;
      const xbase::Date d = xbase::DateFromText(Field(record, name));
      if (d.empty()) continue;
      Set(record, name, xbase::DateToText(xbase::DateFromDay(d.day + days)));
    }
  }

  std::uint32_t Append(std::string record) {
    records_.push_back(std::move(record));
    return count();
  }

  // Writes the changed and the appended records and closes the file.
  Status Write(const std::set<std::uint32_t>& changed) {
    for (std::uint32_t n : changed) {
      if (n <= stored_) TY_TRY(file_->Write(n, records_[n - 1]));
    }
    for (std::uint32_t n = stored_ + 1; n <= count(); ++n) {
      TY_TRY(file_->AppendHeld(records_[n - 1]));
    }
    return file_->Close();
  }

 private:
  table() = default;
  std::unique_ptr<xbase::Table> file_;
  std::map<std::string, xbase::Field, std::less<>> fields_;
  std::vector<std::string> records_;
  std::uint32_t stored_ = 0;
};

// A counter row of COUNTERS and the numbers it hands out.
class counter {
 public:
  counter(table& counters, std::string_view name, int width) : counters_(counters), width_(width) {
    for (std::uint32_t n = 1; n <= counters.count(); ++n) {
      if (counters.live(n) && counters.Get(n, "NAME") == name) row_ = n;
    }
    if (row_ == 0) return;
    value_ = counters.Number(row_, "VALUE");
    min_ = counters.Number(row_, "MIN_VALUE");
    max_ = counters.Number(row_, "MAX_VALUE");
    hex_ = counters.Get(row_, "HEX") == "T";
  }
  bool found() const { return row_ != 0; }
  std::int64_t min() const { return min_; }

  // Makes room for `more` numbers up to `limit`: a decimal range too small
  // turns to base 16 from the number whose hexadecimal text is the current
  // one, so that the numbers handed out already keep their texts.
  void Reserve(std::int64_t more, std::int64_t limit) {
    if (row_ == 0 || hex_ || value_ + more <= std::min(limit, max_)) return;
    hex_ = true;
    value_ = std::stoll(std::to_string(value_), nullptr, 16);
    max_ = std::min<std::int64_t>(9999999, (std::int64_t{1} << (4 * width_)) - 1);
  }
  // Whether the next number stays at or below `limit` (in decimal).
  bool Fits(std::int64_t limit) const {
    return found() && !hex_ && value_ + 1 <= std::min(limit, max_);
  }

  std::string Next() {
    ++value_;
    return hex_ ? fmt::format("{:0{}X}", value_, width_) : fmt::format("{:0{}}", value_, width_);
  }

  // The row with the last number used.
  void Store(std::set<std::uint32_t>& changed) {
    if (row_ == 0) return;
    std::string& record = counters_.record(row_);
    const std::string before = record;
    counters_.SetNumber(record, "VALUE", value_);
    counters_.SetNumber(record, "MAX_VALUE", max_);
    counters_.Set(record, "HEX", hex_ ? "T" : "F");
    if (record != before) changed.insert(row_);
  }

 private:
  table& counters_;
  int width_;
  std::uint32_t row_ = 0;
  std::int64_t value_ = 0;
  std::int64_t min_ = 0;
  std::int64_t max_ = 0;
  bool hex_ = false;
};

struct chainCopy {
  std::uint32_t head = 0;  // 0: none
  std::int64_t count = 0;
};

// Copies the chain of `t` that starts at `head` and links through
// CHAIN_LINK, as long as its records are live and belong to `owner` in
// `owner_field`: the copies belong to `to`, their dates moved by `days`,
// and link to each other, the last to itself.
chainCopy copyChain(table& t, std::int64_t head, std::string_view owner_field,
                    std::string_view owner, std::string_view to, std::int64_t days) {
  std::vector<std::uint32_t> members;
  std::set<std::int64_t> seen;
  for (std::int64_t at = head; at >= 1 && at <= t.stored() && seen.insert(at).second;) {
    const auto n = static_cast<std::uint32_t>(at);
    if (!t.live(n) || t.Get(n, owner_field) != owner) break;
    members.push_back(n);
    const std::int64_t next = t.Number(n, "CHAIN_LINK");
    if (next == at) break;
    at = next;
  }
  if (members.empty()) return {};
  const std::uint32_t first = t.count() + 1;
  for (std::size_t i = 0; i < members.size(); ++i) {
    std::string record = t.record(members[i]);
    t.Set(record, owner_field, to);
    t.ShiftDates(record, days);
    const std::size_t next = i + 1 < members.size() ? i + 1 : i;
    t.SetNumber(record, "CHAIN_LINK", first + static_cast<std::uint32_t>(next));
    t.Append(std::move(record));
  }
  return {.head = first, .count = static_cast<std::int64_t>(members.size())};
}

std::string weekday(xbase::Date d) {
  // Julian day 0 was a Monday.
  static constexpr const char* kDays[] = {"MON", "TUE", "WED", "THU", "FRI", "SAT", "SUN"};
  return kDays[d.day % 7];
}

constexpr const char* kTables[] = {"ORDERS",   "OR_LINES", "TE_LINES", "NOTES001",
                                   "CUSTOMER", "NOTES008", "REGISTER", "CONTRACT",
                                   "CO_LINES", "NOTES011", "COUNTERS"};

class generator {
 public:
  generator(std::string dir, std::int64_t orders, std::uint64_t seed)
      : dir_(std::move(dir)), target_(orders), random_(seed) {}

  Status Run();

 private:
  Status load();
  void customers(std::int64_t more);
  void contracts(std::int64_t more);
  // A new order from the demo order `model` for `customer`, its dates moved
  // by `days`; `contract` names the contract that generated it.
  void order(std::uint32_t model, std::uint32_t customer, std::int64_t days,
             std::string_view contract);
  // Whether the demo order `model`, its dates moved by `days`, would be
  // worked in the report week or on the day before it (whose jobs the
  // week's calendar board reads too) or invoiced on the report day.
  bool inReportWeek(std::uint32_t model, std::int64_t days);
  void party(table& to, std::string& record, std::uint32_t customer) const;
  void histories();
  Status write();
  Status reindex();

  table& t(std::string_view name) { return *tables_.at(std::string(name)); }

  std::string dir_;
  std::int64_t target_;
  rng random_;
  std::map<std::string, std::unique_ptr<table>> tables_;
  std::map<std::string, std::set<std::uint32_t>> changed_;
  std::unique_ptr<counter> order_numbers_;
  std::unique_ptr<counter> estimate_numbers_;
  std::unique_ptr<counter> invoice_numbers_;
  std::unique_ptr<counter> receipt_numbers_;
  std::unique_ptr<counter> contract_numbers_;
  std::vector<std::uint32_t> customer_models_;
  std::unordered_map<std::string, std::uint32_t> customer_by_phone_;
  std::vector<std::uint32_t> all_customers_;
  std::unordered_map<std::string, std::uint32_t> receipt_by_number_;
  std::map<std::string, std::vector<std::uint32_t>> jobs_by_contract_;
  std::vector<std::uint32_t> order_models_;
  std::int32_t first_day_ = 0;
  std::int32_t last_day_ = 0;
};

Status generator::load() {
  for (const char* name : kTables) {
    TY_ASSIGN_OR_RETURN(tables_[name], table::Load(dir_, name));
  }
  table& counters = t("COUNTERS");
  order_numbers_ = std::make_unique<counter>(counters, "ORDER NO", 5);
  estimate_numbers_ = std::make_unique<counter>(counters, "ESTIMATE NO", 5);
  invoice_numbers_ = std::make_unique<counter>(counters, "INVOICE NO", 5);
  receipt_numbers_ = std::make_unique<counter>(counters, "RECEIPT NO", 6);
  contract_numbers_ = std::make_unique<counter>(counters, "CONTRACT NO", 5);
  for (const counter* c : {order_numbers_.get(), invoice_numbers_.get(), receipt_numbers_.get(),
                           contract_numbers_.get()}) {
    if (!c->found()) return std::unexpected(Error::New("COUNTERS lacks a counter row"));
  }

  const table& customers = t("CUSTOMER");
  for (std::uint32_t n = 1; n <= customers.count(); ++n) {
    if (!customers.live(n)) continue;
    customer_models_.push_back(n);
    all_customers_.push_back(n);
    customer_by_phone_[customers.Get(n, "PHONE")] = n;
  }
  const table& receipts = t("REGISTER");
  for (std::uint32_t n = 1; n <= receipts.count(); ++n) {
    if (receipts.live(n)) receipt_by_number_[receipts.Get(n, "RECEIPT_NO")] = n;
  }
  const table& orders = t("ORDERS");
  for (std::uint32_t n = 1; n <= orders.count(); ++n) {
    if (!orders.live(n)) continue;
    const xbase::Date day = xbase::DateFromText(orders.Get(n, "WORK_DATE"));
    if (day.empty() || !customer_by_phone_.contains(orders.Get(n, "PHONE"))) continue;
    const std::string po = orders.Get(n, "PO_NO");
    if (po.starts_with("CON#")) {
      jobs_by_contract_[po.substr(4)].push_back(n);
      continue;
    }
    order_models_.push_back(n);
    first_day_ = first_day_ == 0 ? day.day : std::min(first_day_, day.day);
    last_day_ = std::max(last_day_, day.day);
  }
  if (customer_models_.empty() || order_models_.empty()) {
    return std::unexpected(Error::New("the demo workspace holds no live customer or order"));
  }
  return {};
}

// The customer fields an order or a contract copies, and those of the
// account it bills to.
void generator::party(table& to, std::string& record, std::uint32_t customer) const {
  const table& customers = *tables_.at("CUSTOMER");
  const std::string& c = customers.record(customer);
  for (const char* field : {"PHONE", "SALUTATION", "F_NAME", "L_NAME", "STREET", "CITY", "STATE",
                            "ZIP", "WORK_PHONE", "COMPANY_ID"}) {
    to.Set(record, field, customers.Field(c, field));
  }
  to.Set(record, "COMPANY",
         customers.Field(c, "COMMERCIAL") == "T" ? customers.Field(c, "ACCT_NAME") : "");
  std::string bill_phone = customers.Field(c, "BILL_PHONE");
  if (bill_phone.empty()) bill_phone = customers.Field(c, "PHONE");
  auto account = customer_by_phone_.find(bill_phone);
  const std::string& b =
      account == customer_by_phone_.end() ? c : customers.record(account->second);
  to.Set(record, "BILL_PHONE", bill_phone);
  to.Set(record, "BILL_TO", customers.Field(b, "BILL_TO"));
  to.Set(record, "BILL_ST", customers.Field(b, "STREET"));
  to.Set(record, "BILL_CITY", customers.Field(b, "CITY"));
  to.Set(record, "BILL_STATE", customers.Field(b, "STATE"));
  to.Set(record, "BILL_ZIP", customers.Field(b, "ZIP"));
  to.Set(record, "BILL_SALUT", customers.Field(b, "SALUTATION"));
  to.Set(record, "BILL_LNAME", customers.Field(b, "L_NAME"));
  to.Set(record, "BILL_FNAME", customers.Field(b, "F_NAME"));
}

// New customers: a model's record under a phone, a name and a house
// number of their own, the names drawn from the demo's; billed to
// themselves unless the model bills to another account, which they then
// share. Each takes a copy of its model's notes.
void generator::customers(std::int64_t more) {
  table& customers = t("CUSTOMER");
  table& notes = t("NOTES008");
  std::vector<std::string> first;
  std::vector<std::string> last;
  for (std::uint32_t n : customer_models_) {
    if (std::string f = customers.Get(n, "F_NAME"); !f.empty()) first.push_back(std::move(f));
    if (std::string l = customers.Get(n, "L_NAME"); !l.empty()) last.push_back(std::move(l));
  }
  if (first.empty()) first.emplace_back("PAT");
  if (last.empty()) last.emplace_back("SMITH");
  for (std::int64_t i = 0; i < more; ++i) {
    const std::uint32_t model = customer_models_[random_.Below(customer_models_.size())];
    std::string phone;
    do {
      phone = fmt::format("({:03}){:03}-{:04}", 200 + random_.Below(800), 200 + random_.Below(800),
                          random_.Below(10000));
    } while (customer_by_phone_.contains(phone));
    const std::string& f = first[random_.Below(first.size())];
    const std::string& l = last[random_.Below(last.size())];
    std::string record = customers.record(model);
    const std::string name = trimmed(customers.Field(record, "SALUTATION") + " " + f + " " + l);
    if (customers.Field(record, "BILL_PHONE") == customers.Field(record, "PHONE")) {
      customers.Set(record, "BILL_PHONE", phone);
      customers.Set(record, "BILL_TO", name);
    }
    customers.Set(record, "PHONE", phone);
    customers.Set(record, "F_NAME", f);
    customers.Set(record, "L_NAME", l);
    if (customers.Field(record, "COMMERCIAL") != "T") customers.Set(record, "ACCT_NAME", name);
    customers.Set(record, "MAIL_AS", name);
    customers.Set(record, "EMAIL", fmt::format("{}{}{}@mail.example.net", f.substr(0, 1), l, i));
    const std::string street = customers.Field(record, "STREET");
    const std::size_t blank = street.find(' ');
    if (blank != std::string::npos) {
      customers.Set(record, "STREET",
                    fmt::format("{} {}", 100 + random_.Below(9800), street.substr(blank + 1)));
    }
    for (const char* history :
         {"LAST_JOB", "MASTER_JOB", "WORK_DATE", "LAST_TOTAL", "AVG_TOTAL", "TIMES"}) {
      customers.Set(record, history, "");
    }
    const chainCopy chain = copyChain(notes, customers.Number(model, "NOTE_LINK"), "PHONE",
                                      customers.Get(model, "PHONE"), phone, 0);
    customers.SetNumber(record, "NOTE_LINK", chain.head);
    const std::uint32_t n = customers.Append(std::move(record));
    customer_by_phone_[phone] = n;
    all_customers_.push_back(n);
  }
}

// New contracts, each for a customer of its own choice with a copy of a
// model's lines, technicians and notes, and with the jobs the model
// generated, on their dates.
void generator::contracts(std::int64_t more) {
  table& contracts = t("CONTRACT");
  std::vector<std::uint32_t> models;
  for (std::uint32_t n = 1; n <= contracts.count(); ++n) {
    if (!contracts.live(n)) continue;
    const std::vector<std::uint32_t>& generated = jobs_by_contract_[contracts.Get(n, "WORK_ORDER")];
    if (std::ranges::none_of(generated, [&](std::uint32_t job) { return inReportWeek(job, 0); })) {
      models.push_back(n);
    }
  }
  if (models.empty()) return;
  std::int64_t jobs = 0;
  for (std::int64_t i = 0; i < more; ++i) {
    const std::uint32_t model = models[random_.Below(models.size())];
    const std::string model_number = contracts.Get(model, "WORK_ORDER");
    const std::vector<std::uint32_t>& generated = jobs_by_contract_[model_number];
    // Contract jobs stay the share of the orders they are in the demo.
    if (t("ORDERS").count() + static_cast<std::int64_t>(generated.size()) > target_) break;
    const std::uint32_t customer = all_customers_[random_.Below(all_customers_.size())];
    const std::string number = contract_numbers_->Next();
    std::string record = contracts.record(model);
    contracts.Set(record, "WORK_ORDER", number);
    party(contracts, record, customer);
    const chainCopy services = copyChain(t("CO_LINES"), contracts.Number(model, "ORDER_LINK"),
                                         "LINE_OF", model_number, number, 0);
    const chainCopy technicians = copyChain(t("TE_LINES"), contracts.Number(model, "TECH_LINK"),
                                            "TECH_OF", model_number, number, 0);
    const chainCopy notes = copyChain(t("NOTES011"), contracts.Number(model, "NOTE_LINK"),
                                      "WORK_ORDER", model_number, number, 0);
    contracts.SetNumber(record, "ORDER_LINK", services.head);
    contracts.SetNumber(record, "ORDERLINES", services.count);
    contracts.SetNumber(record, "TECH_LINK", technicians.head);
    contracts.SetNumber(record, "NOTE_LINK", notes.head);
    contracts.Append(std::move(record));
    for (std::uint32_t job : generated) order(job, customer, 0, number);
    jobs += static_cast<std::int64_t>(generated.size());
  }
}

bool generator::inReportWeek(std::uint32_t model, std::int64_t days) {
  static const std::int32_t report_day = [] {
    std::string text = quillstone::bench::kReportDay;
    std::erase(text, '-');
    return xbase::DateFromText(text).day;
  }();
  const xbase::Date worked = xbase::DateFromText(t("ORDERS").Get(model, "WORK_DATE"));
  if (!worked.empty() && worked.day + days >= report_day - 1 &&
      worked.day + days < report_day + quillstone::bench::kReportWeekDays) {
    return true;
  }
  const xbase::Date invoiced = xbase::DateFromText(t("ORDERS").Get(model, "INV_DATE"));
  return !invoiced.empty() && invoiced.day + days == report_day;
}

void generator::order(std::uint32_t model, std::uint32_t customer, std::int64_t days,
                      std::string_view contract) {
  table& orders = t("ORDERS");
  std::string record = orders.record(model);
  const std::string model_number = orders.Get(model, "WORK_ORDER");
  const bool estimate = orders.Get(model, "ESTIMATE") == "T";
  const std::string number = estimate && estimate_numbers_->Fits(89999) ? estimate_numbers_->Next()
                                                                        : order_numbers_->Next();
  orders.Set(record, "WORK_ORDER", number);
  orders.ShiftDates(record, days);
  const xbase::Date work = xbase::DateFromText(orders.Field(record, "WORK_DATE"));
  if (!work.empty()) orders.Set(record, "WORK_DAY", weekday(work));
  party(orders, record, customer);
  if (!contract.empty()) orders.Set(record, "PO_NO", fmt::format("CON#{}", contract));

  const std::string invoice = orders.Field(record, "INVOICE_NO");
  const std::string new_invoice = invoice.empty() ? "" : invoice_numbers_->Next();
  orders.Set(record, "INVOICE_NO", new_invoice);
  std::string new_receipt;
  if (auto found = receipt_by_number_.find(orders.Field(record, "RECEIPT_NO"));
      found != receipt_by_number_.end()) {
    table& receipts = t("REGISTER");
    std::string entry = receipts.record(found->second);
    new_receipt = receipt_numbers_->Next();
    receipts.Set(entry, "RECEIPT_NO", new_receipt);
    receipts.Set(entry, "CUST_ID", orders.Field(record, "BILL_PHONE"));
    receipts.Set(entry, "CUST_NAME", orders.Field(record, "BILL_TO"));
    if (receipts.Field(entry, "RECE_DESC").starts_with("INV #") && !new_invoice.empty()) {
      receipts.Set(entry, "RECE_DESC", "INV # " + new_invoice);
    }
    receipts.ShiftDates(entry, days);
    receipts.Append(std::move(entry));
  }
  orders.Set(record, "RECEIPT_NO", new_receipt);

  const chainCopy services = copyChain(t("OR_LINES"), orders.Number(model, "ORDER_LINK"), "LINE_OF",
                                       model_number, number, days);
  const chainCopy technicians = copyChain(t("TE_LINES"), orders.Number(model, "TECH_LINK"),
                                          "TECH_OF", model_number, number, days);
  const chainCopy notes = copyChain(t("NOTES001"), orders.Number(model, "NOTE_LINK"), "WORK_ORDER",
                                    model_number, number, days);
  orders.SetNumber(record, "ORDER_LINK", services.head);
  orders.SetNumber(record, "ORDERLINES", services.count);
  orders.SetNumber(record, "TECH_LINK", technicians.head);
  orders.SetNumber(record, "NOTE_LINK", notes.head);
  orders.Append(std::move(record));
}

// Each customer's job history from its orders: the first and the last
// job, their count, the last total and the average.
void generator::histories() {
  const table& orders = t("ORDERS");
  table& customers = t("CUSTOMER");
  struct history {
    std::int32_t first = 0;
    std::int32_t last = 0;
    std::string first_job;
    std::string last_job;
    double last_total = 0;
    double sum = 0;
    std::int64_t times = 0;
  };
  std::unordered_map<std::uint32_t, history> by_customer;
  for (std::uint32_t n = 1; n <= orders.count(); ++n) {
    if (!orders.live(n)) continue;
    auto customer = customer_by_phone_.find(orders.Get(n, "PHONE"));
    if (customer == customer_by_phone_.end()) continue;
    const xbase::Date day = xbase::DateFromText(orders.Get(n, "WORK_DATE"));
    if (day.empty() || orders.Get(n, "ESTIMATE") == "T" || orders.Get(n, "VOIDED") == "T") continue;
    history& h = by_customer[customer->second];
    const double amount = std::strtod(orders.Get(n, "WORK_TOTAL").c_str(), nullptr);
    if (h.times == 0 || day.day < h.first) {
      h.first = day.day;
      h.first_job = orders.Get(n, "WORK_ORDER");
    }
    if (h.times == 0 || day.day >= h.last) {
      h.last = day.day;
      h.last_job = orders.Get(n, "WORK_ORDER");
      h.last_total = amount;
    }
    h.sum += amount;
    ++h.times;
  }
  for (std::uint32_t n : all_customers_) {
    auto found = by_customer.find(n);
    if (found == by_customer.end()) continue;
    const history& h = found->second;
    std::string& record = customers.record(n);
    const std::string before = record;
    customers.Set(record, "LAST_JOB", h.last_job);
    customers.Set(record, "MASTER_JOB", h.first_job);
    customers.Set(record, "WORK_DATE", xbase::DateToText(xbase::DateFromDay(h.last)));
    customers.Set(record, "LAST_TOTAL", fmt::format("{:.2f}", h.last_total));
    customers.Set(record, "AVG_TOTAL", fmt::format("{:.2f}", h.sum / static_cast<double>(h.times)));
    customers.SetNumber(record, "TIMES", std::min<std::int64_t>(h.times, 999));
    if (record != before) changed_["CUSTOMER"].insert(n);
  }
}

Status generator::write() {
  for (auto& [name, table] : tables_) TY_TRY(table->Write(changed_[name]));
  return {};
}

// Rebuilds every tag of every table written, then checks every tag of
// every table of the folder against its records.
Status generator::reindex() {
  TY_ASSIGN_OR_RETURN(const xbase::Variables variables, quillstone::bench::KeyVariables(dir_));
  const xbase::Functions functions = quillstone::bench::KeyFunctions();

  std::vector<std::string> bags;
  for (const auto& entry : fs::directory_iterator(dir_)) {
    if (entry.path().extension() == ".CDX") bags.push_back(entry.path().stem().string());
  }
  std::ranges::sort(bags);
  for (const std::string& name : bags) {
    const bool written = tables_.contains(name);
    TY_ASSIGN_OR_RETURN(std::unique_ptr<xbase::Table> file,
                        xbase::Table::Open(xbase::Env::Default(), dir_ + "/" + name + ".DBF",
                                           {.shared = false, .read_only = !written}));
    TY_ASSIGN_OR_RETURN(std::unique_ptr<xbase::WorkArea> area,
                        xbase::WorkArea::Open(name, std::move(file), &variables, functions));
    TY_TRY(area->OrdListAdd(dir_ + "/" + name + ".CDX"));
    if (written) TY_TRY(area->Reindex());
    TY_ASSIGN_OR_RETURN(std::vector<std::string> problems, area->CheckOrders());
    if (!problems.empty()) {
      std::string said;
      for (const std::string& line : problems) said += "\n  " + line;
      return std::unexpected(
          tessaly::Errorf("{}.CDX does not agree with its records:{}", name, said));
    }
    std::fprintf(stderr, "workspace_gen: %s: %d tags %s and checked\n", name.c_str(),
                 area->OrdCount(), written ? "rebuilt" : "kept");
    TY_TRY(area->Close());
  }
  return {};
}

Status generator::Run() {
  TY_TRY(load());
  const std::int64_t have = t("ORDERS").count();
  if (target_ < have) {
    return std::unexpected(
        tessaly::Errorf("the demo workspace holds {} orders, more than {}", have, target_));
  }
  const std::int64_t more = target_ - have;
  const double scale = static_cast<double>(more) / static_cast<double>(have);
  order_numbers_->Reserve(more, estimate_numbers_->found() ? estimate_numbers_->min() - 1 : 99999);
  invoice_numbers_->Reserve(more, 99999);
  receipt_numbers_->Reserve(more, 999999);

  customers(std::llround(static_cast<double>(customer_models_.size()) * scale));
  std::int64_t contract_count = 0;
  for (std::uint32_t n = 1; n <= t("CONTRACT").count(); ++n) {
    contract_count += t("CONTRACT").live(n) ? 1 : 0;
  }
  contract_numbers_->Reserve(std::llround(static_cast<double>(contract_count) * scale), 99999);
  contracts(std::llround(static_cast<double>(contract_count) * scale));
  while (t("ORDERS").count() < target_) {
    const std::uint32_t model = order_models_[random_.Below(order_models_.size())];
    const std::uint32_t customer = all_customers_[random_.Below(all_customers_.size())];
    const std::int32_t day =
        first_day_ + static_cast<std::int32_t>(
                         random_.Below(static_cast<std::size_t>(last_day_ - first_day_ + 1)));
    const xbase::Date work = xbase::DateFromText(t("ORDERS").Get(model, "WORK_DATE"));
    if (inReportWeek(model, day - work.day)) continue;
    order(model, customer, day - work.day, "");
  }
  histories();
  std::set<std::uint32_t>& counters = changed_["COUNTERS"];
  for (counter* c : {order_numbers_.get(), estimate_numbers_.get(), invoice_numbers_.get(),
                     receipt_numbers_.get(), contract_numbers_.get()}) {
    c->Store(counters);
  }
  std::fprintf(stderr, "workspace_gen: %u orders, %u customers, %u contracts, %u receipts\n",
               t("ORDERS").count(), t("CUSTOMER").count(), t("CONTRACT").count(),
               t("REGISTER").count());
  TY_TRY(write());
  return reindex();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5) {
    std::fprintf(stderr, "usage: workspace_gen DEMO OUT ORDERS [SEED]\n");
    return 2;
  }
  const std::string demo = argv[1];
  const std::string out = argv[2];
  char* end = nullptr;
  const long long orders = std::strtoll(argv[3], &end, 10);
  if (*end != '\0' || orders <= 0) {
    std::fprintf(stderr, "workspace_gen: ORDERS must be a positive number\n");
    return 2;
  }
  std::uint64_t seed = 1;
  if (argc == 5) {
    seed = std::strtoull(argv[4], &end, 10);
    if (*end != '\0' || *argv[4] == '\0') {
      std::fprintf(stderr, "workspace_gen: SEED must be a number\n");
      return 2;
    }
  }
  std::error_code failed;
  if (fs::exists(out, failed)) {
    std::fprintf(stderr, "workspace_gen: %s exists already\n", out.c_str());
    return 1;
  }
  fs::create_directories(out, failed);
  for (const auto& entry : fs::directory_iterator(demo, failed)) {
    if (!entry.is_regular_file()) continue;
    const fs::path to = fs::path(out) / entry.path().filename();
    fs::copy_file(entry.path(), to, failed);
    if (failed) break;
    fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
  }
  if (failed) {
    std::fprintf(stderr, "workspace_gen: cannot copy %s to %s: %s\n", demo.c_str(), out.c_str(),
                 failed.message().c_str());
    return 1;
  }
  const auto started = std::chrono::steady_clock::now();
  generator g(out, orders, seed);
  if (const Status done = g.Run(); !done) {
    std::fprintf(stderr, "workspace_gen: %s\n", done.error().message().c_str());
    return 1;
  }
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  std::fprintf(stderr, "workspace_gen: %s done in %lld ms\n", out.c_str(),
               static_cast<long long>(took.count()));
  return 0;
}
