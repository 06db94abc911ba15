// The report sources: the rows of each plan's listing with the computed
// fields of its parent order, service lines and technician rows, the
// costing sheets' order selections, the fixed table listings and the range
// lookups.
#include "quillstone/tessalyqs/workspace/reports.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "quillstone/store/costing.h"
#include "quillstone/tessalyqs/workspace/natives.h"
#include "quillstone/tessalyqs/workspace/statements.h"
#include "tessaly/app/report.h"
#include "tessaly/engine/errors.h"

namespace quillstone::tessalyqs {
namespace {

namespace store = tessaly::store;
namespace value = tessaly::value;
namespace zarerid = tessaly::store::zarerid;
using tessaly::Context;
using tessaly::Result;
using tessaly::Status;
using tessaly::record::Record;

constexpr std::string_view kOrders = "ORDERS";
constexpr std::string_view kServiceLines = "OR_LINES";
constexpr std::string_view kTechRows = "TE_LINES";

// Where a plan field's value comes from.
enum class Source {
  Plain,    // the row's own field
  Company,  // R.COMPANY
  Slot,     // R.SLOT
  Used,     // R.USED
  Found,    // O.FOUND
  Order,    // O. and a field of the parent order
  Service,  // S1. or S2. and a field of a service line
  Tech,     // T1. or T2. and a field of a technician row
  Nothing,  // any other prefixed name
};

struct Column {
  std::string name{};
  Source source = Source::Nothing;
  std::string field{};  // the field read, without its prefix
  int line = 0;         // 0 or 1: the first or second line of S and T
  value::Kind kind{};
  std::size_t orderField = 0;  // of O.: its place among a parent's fields
};

Column columnOf(std::string name, value::Kind kind) {
  Column out{.name = std::move(name), .kind = kind};
  const std::size_t dot = out.name.find('.');
  if (dot == std::string::npos) {
    out.source = Source::Plain;
    out.field = out.name;
    return out;
  }
  const std::string_view prefix = std::string_view(out.name).substr(0, dot);
  out.field = out.name.substr(dot + 1);
  if (prefix == "R") {
    out.source = out.field == "COMPANY" ? Source::Company
                 : out.field == "SLOT"  ? Source::Slot
                 : out.field == "USED"  ? Source::Used
                                        : Source::Nothing;
  } else if (prefix == "O") {
    out.source = out.field == "FOUND" ? Source::Found : Source::Order;
  } else if (prefix == "S1" || prefix == "S2") {
    out.source = Source::Service;
    out.line = prefix[1] - '1';
  } else if (prefix == "T1" || prefix == "T2") {
    out.source = Source::Tech;
    out.line = prefix[1] - '1';
  }
  return out;
}

// A long read tells how far it has come after each this many rows.
constexpr std::size_t kRowsPerProgress = 5000;

// The records of a dataset as its progress names them.
std::string_view datasetName(std::string_view dataset) {
  static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
      {"ORDERS", "the orders"},      {"OR_LINES", "the service lines"},
      {"TE_LINES", "the technician rows"}, {"CUSTOMER", "the customers"},
      {"REGISTER", "the receipts"},  {"CATALOG", "the catalog"}};
  for (const auto& [name, said] : kNames) {
    if (name == dataset) return said;
  }
  return dataset;
}

// 40000 as "40,000".
std::string withThousands(std::size_t n) {
  std::string digits = std::to_string(n);
  for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3) {
    digits.insert(static_cast<std::size_t>(at), ",");
  }
  return digits;
}

// A line dataset's key of its parent order: work order number and day.
using JobKey = std::pair<std::string, std::string>;
// A job's key hashed, for the parents of a report's lines, which every row
// of a year's lines looks up.
struct JobKeyHash {
  std::size_t operator()(const JobKey& key) const noexcept {
    const std::size_t order = std::hash<std::string>{}(key.first);
    return order ^ (std::hash<std::string>{}(key.second) + 0x9e3779b97f4a7c15U + (order << 6) +
                    (order >> 2));
  }
};
// COMPANY_ID and the O. fields of the first live, not voided order of a
// job, in the order of the plan's orderFields.
using ParentFields = std::vector<value::Value>;
// The parent order of a job: its record number and its fields.
struct Parent {
  std::int64_t id = 0;
  ParentFields fields{};
};
using Parents = std::unordered_map<JobKey, Parent, JobKeyHash>;

// A plan as its source reads it, resolved once when it is bound.
struct SourcePlan {
  std::string id{};
  std::string dataset{};
  std::vector<Column> columns{};
  // The job fields of a line dataset; empty for any other dataset.
  std::string jobField{}, dayField{};
  // What a parent keeps: COMPANY_ID, then the field of each O. column.
  std::vector<std::string> orderFields{};
  // The stored fields the rows are made of, so that a walk reads no
  // others.
  std::vector<std::string> readFields{};
};

void addField(std::vector<std::string>& fields, const std::string& name) {
  if (std::ranges::find(fields, name) == fields.end()) fields.push_back(name);
}

// The stored fields of the dataset that `column` reads.
void addColumnFields(SourcePlan& plan, const Column& column) {
  switch (column.source) {
    case Source::Plain:
      addField(plan.readFields, column.field);
      break;
    case Source::Company:
      if (plan.dataset == kServiceLines) {
        addField(plan.readFields, "C_ID");
      } else if (plan.dataset != kTechRows) {
        addField(plan.readFields, "COMPANY_ID");
      }
      break;
    case Source::Slot:
      addField(plan.readFields, "WORK_TIME");
      break;
    case Source::Used:
      addField(plan.readFields, "CHAIN_LINK");
      break;
    default:
      break;
  }
}

// Visits the active records of `entity` in the order `key`, each carrying
// only `fields`. A plan may name a field its table lacks, which its rows
// then report as missing; a walk asked for such a field fails before its
// first record, and the records are then read whole, so that they do.
Status visitReading(const Context& ctx, store::Reader& reader, std::string_view entity,
                    std::string_view key, const std::vector<store::Condition>& conditions,
                    const RecordTaker& take, const std::vector<std::string>& fields) {
  bool visited = false;
  const RecordTaker counted = [&](Record&& record) {
    visited = true;
    return take(std::move(record));
  };
  Status status = takeZareridKey(ctx, reader, entity, key, store::DeletedScope::ActiveOnly,
                                 conditions, counted, fields);
  if (status || visited || fields.empty() || !status.error().Is(store::ErrUnknown)) return status;
  return takeZareridKey(ctx, reader, entity, key, store::DeletedScope::ActiveOnly, conditions,
                        take);
}

// Visits the active records of `entity` that `conditions` select through
// the order `key`, in record-number order, as a walk of every record
// meets them.
Status visitInRecordOrder(const Context& ctx, store::Reader& reader, std::string_view entity,
                          std::string_view key, const std::vector<store::Condition>& conditions,
                          const RecordVisitor& visit, const std::vector<std::string>& fields) {
  std::vector<std::pair<std::int64_t, Record>> found;
  TY_TRY(visitReading(
      ctx, reader, entity, key, conditions,
      [&found](Record&& record) -> Status {
        TY_ASSIGN_OR_RETURN(const std::int64_t id, identityOf(record));
        found.emplace_back(id, std::move(record));
        return {};
      },
      fields));
  std::ranges::sort(found, {}, &std::pair<std::int64_t, Record>::first);
  for (const auto& [id, record] : found) TY_TRY(visit(record));
  return {};
}

// What a request for one account's open invoices costs, in records a walk
// reads for the same time.
constexpr std::int64_t kRecordsPerSeek = 8;

// The orders of the receivables of a span of jobs, each once, in no order
// of note: those worked in the span (`worked`), and the open invoices of
// the accounts they bill, which the order by_BILL_PHONE alone keeps, since
// an account's balance counts every one of them. The open invoices of
// many accounts are read in one walk of that order, which costs less than
// a request of each account's.
Status visitReceivables(const Context& ctx, zarerid::Reader& reader,
                        const std::vector<store::Condition>& worked, const RecordVisitor& visit,
                        std::vector<std::string> fields) {
  if (!fields.empty()) {
    addField(fields, "BILL_PHONE");
    addField(fields, "BILL_TO");
  }
  std::unordered_set<std::int64_t> seen;
  const auto once = [&](const Record& order) -> Status {
    TY_ASSIGN_OR_RETURN(const std::int64_t id, identityOf(order));
    if (!seen.insert(id).second) return {};
    return visit(order);
  };
  std::set<std::pair<std::string, std::string>> accounts;
  TY_TRY(visitReading(
      ctx, reader, kOrders, "by_WORK_DATE", worked,
      [&](Record&& order) -> Status {
        accounts.emplace(textOf(order, "BILL_PHONE"), textOf(order, "BILL_TO"));
        return once(order);
      },
      fields));
  if (accounts.empty()) return {};
  const RecordTaker theirs = [&](Record&& order) -> Status {
    if (!accounts.contains({textOf(order, "BILL_PHONE"), textOf(order, "BILL_TO")})) return {};
    return once(order);
  };
  const store::Select open{
      .Entity = std::string(kOrders), .Where = store::Filter{.All = true}, .Key = "by_BILL_PHONE"};
  TY_ASSIGN_OR_RETURN(const std::int64_t invoices, reader.CountKeys(ctx, open));
  if (static_cast<std::int64_t>(accounts.size()) * kRecordsPerSeek >= invoices) {
    return visitReading(ctx, reader, kOrders, open.Key, {}, theirs, fields);
  }
  for (const auto& [phone, name] : accounts) {
    TY_ASSIGN_OR_RETURN(const value::Value p, value::NewText(phone));
    TY_ASSIGN_OR_RETURN(const value::Value n, value::NewText(name));
    TY_TRY(visitReading(ctx, reader, kOrders, open.Key,
                        {equalTo("BILL_PHONE", p), equalTo("BILL_TO", n)}, theirs, fields));
  }
  return {};
}

// The first and the last day of the span a window reads, included.
struct daySpan {
  value::Value first, last;
};

// The lowest and the highest text of a range of a window's key field: a
// row's text lies within it when it is at or above the lowest and at or
// below the highest or begins with it.
struct textRange {
  value::Value low, high;
};

// The conditions that keep the texts of `field` within `range`, which the
// order of a key beginning with the field bounds as well. A text that
// begins with the highest text sorts below that text and the highest
// character there is. Code points and the order of UTF-8 bytes agree.
Result<std::vector<store::Condition>> textWindow(std::string_view field, const textRange& range) {
  TY_ASSIGN_OR_RETURN(value::Value beyond,
                      value::NewText(range.high.String() + "\xF4\x8F\xBF\xBF"));
  return std::vector<store::Condition>{
      {.Field = std::string(field), .Op = std::string(store::OpGreaterEqual), .Value = range.low},
      {.Field = std::string(field),
       .Op = std::string(store::OpLessEqual),
       .Value = std::move(beyond)},
  };
}

SourcePlan sourcePlanOf(const ReportPlan& plan) {
  SourcePlan out{.id = plan.ID, .dataset = plan.Dataset};
  if (plan.Dataset == kServiceLines) {
    out.jobField = "LINE_OF";
    out.dayField = "I_DATE";
  } else if (plan.Dataset == kTechRows) {
    out.jobField = "TECH_OF";
    out.dayField = "T_DATE";
  }
  out.orderFields.push_back("COMPANY_ID");
  for (std::size_t i = 0; i < plan.Fields.size(); ++i) {
    const std::size_t at = i + 2;
    const value::Kind kind = at < plan.Results.size() ? plan.Results[at].Type : value::Kind{};
    Column column = columnOf(plan.Fields[i], kind);
    if (column.source == Source::Order) {
      column.orderField = out.orderFields.size();
      out.orderFields.push_back(column.field);
    }
    addColumnFields(out, column);
    out.columns.push_back(std::move(column));
  }
  if (!out.jobField.empty()) {
    addField(out.readFields, out.jobField);
    addField(out.readFields, out.dayField);
  }
  return out;
}

// Keeps in `parents` each order it is handed that may be its job's parent:
// a job's parent is its first live order in record order, the one of the
// lowest record number, whatever order the orders are read in.
RecordVisitor parentTaker(const SourcePlan& plan, Parents& parents) {
  return [&plan, &parents](const Record& order) -> Status {
    if (isTrue(order, "VOIDED")) return {};
    TY_ASSIGN_OR_RETURN(const std::int64_t id, identityOf(order));
    auto [at, added] =
        parents.try_emplace(JobKey{textOf(order, "WORK_ORDER"), textOf(order, "WORK_DATE")});
    Parent& parent = at->second;
    if (!added && parent.id < id) return {};
    parent.id = id;
    parent.fields.clear();
    parent.fields.reserve(plan.orderFields.size());
    for (const std::string& field : plan.orderFields) {
      parent.fields.push_back(fieldOf(order, field));
    }
    return {};
  };
}

// The fields a parent order is read with.
std::vector<std::string> parentFields(const SourcePlan& plan) {
  std::vector<std::string> fields = {"VOIDED", "WORK_ORDER", "WORK_DATE"};
  for (const std::string& field : plan.orderFields) addField(fields, field);
  return fields;
}

// The parent orders of a line dataset's rows: those of every order, or,
// for the rows of a span of their days (`days`), those worked in the span
// alone, since a line's parent is an order of the line's job and day.
Result<Parents> parentsOf(const Context& ctx, store::Reader& reader, const SourcePlan& plan,
                          const daySpan* days) {
  Parents parents;
  const RecordVisitor take = parentTaker(plan, parents);
  if (days == nullptr) {
    TY_TRY(visitReading(ctx, reader, kOrders, "by_recno", {}, take, parentFields(plan)));
    return parents;
  }
  TY_ASSIGN_OR_RETURN(const std::vector<store::Condition> worked,
                      zareridDateWindow("WORK_DATE", days->first, days->last));
  TY_TRY(visitReading(ctx, reader, kOrders, "by_WORK_DATE", worked, take, parentFields(plan)));
  return parents;
}

// The orders read through the order of job numbers for each job, rather
// than the span's orders all, when the jobs are this many times fewer.
constexpr std::int64_t kOrdersPerJob = 8;

// The parent orders of the jobs `jobs` (of rows found in a span of days):
// each job's orders read through the order of job numbers when the jobs
// are few against the orders worked in the span, else the span's orders.
Result<Parents> parentsOfJobs(const Context& ctx, zarerid::Reader& reader, const SourcePlan& plan,
                              const daySpan& days, const std::set<std::string>& jobs) {
  Parents parents;
  if (jobs.empty()) return parents;
  TY_ASSIGN_OR_RETURN(std::vector<store::Condition> worked,
                      zareridDateWindow("WORK_DATE", days.first, days.last));
  TY_ASSIGN_OR_RETURN(
      const std::int64_t span,
      reader.CountKeys(ctx, {.Entity = std::string(kOrders),
                             .Where = store::Filter{.All = true, .Conditions = worked},
                             .Key = "by_WORK_DATE"}));
  if (std::ssize(jobs) * kOrdersPerJob >= span) return parentsOf(ctx, reader, plan, &days);
  const RecordVisitor take = parentTaker(plan, parents);
  const std::vector<std::string> fields = parentFields(plan);
  for (const std::string& job : jobs) {
    TY_ASSIGN_OR_RETURN(value::Value number, value::NewText(job));
    TY_TRY(visitReading(ctx, reader, kOrders, "by_WORK_ORDER",
                        {equalTo("WORK_ORDER", std::move(number))}, take, fields));
  }
  return parents;
}

// The first two lines in `file` of each order of a batch, deleted ones
// included, read for the whole batch at once, each carrying only `fields`
// (all of them when none are named). A field the table lacks fails the
// read before any record is read; the lines are then read whole, so that
// their rows report it missing as before.
class OrderLines {
 public:
  OrderLines(const Context& ctx, zarerid::Reader& reader, std::string_view file,
             std::vector<std::string> fields)
      : ctx_(ctx), reader_(reader), file_(file), fields_(std::move(fields)) {}

  // Reads the lines of the orders `orders` (their record numbers).
  Status read(std::span<const value::Value> orders) {
    store::Select select{
        .Entity = std::string(file_),
        .Fields = fields_,
        .Key = "by_order",
        .From = store::Position::First,
        .Limit = 2,
        .Deleted = store::DeletedScope::ActiveAndDeleted,
    };
    Result<std::vector<store::Page>> pages =
        reader_.SelectEach(ctx_, select, "qs_order_id", orders);
    if (!pages && !fields_.empty() && pages.error().Is(store::ErrUnknown)) {
      fields_.clear();
      select.Fields.clear();
      pages = reader_.SelectEach(ctx_, select, "qs_order_id", orders);
    }
    if (!pages) return std::unexpected(std::move(pages.error()));
    pages_ = std::move(*pages);
    return {};
  }

  // The line `n` (0 or 1) of the order `at` of the batch read last; null
  // when the order has no such line.
  const Record* line(std::size_t at, int n) const {
    const std::vector<Record>& lines = pages_[at].Rows;
    return n < std::ssize(lines) ? &lines[static_cast<std::size_t>(n)] : nullptr;
  }

 private:
  const Context& ctx_;
  zarerid::Reader& reader_;
  std::string_view file_;
  std::vector<std::string> fields_;
  std::vector<store::Page> pages_;
};

// The stored value of `field`, which the record of `table` must have.
Result<value::Value> storedValue(const Record& record, std::string_view table,
                                 const std::string& field) {
  if (record.Values) {
    if (auto found = record.Values->find(field); found != record.Values->end()) {
      return found->second;
    }
  }
  return std::unexpected(tessaly::Errorf("{}: missing {}.{}", store::ErrSchema, table, field));
}

// The value of one column for a record of the dataset; a column of a line
// of the record is filled in later (fillLines).
struct RowContext {
  const SourcePlan& plan;
  const Record& record;
  const ParentFields* parent;
};

// Whether a line dataset's column shows its parent order's value.
bool fromParent(const SourcePlan& plan, const Column& column) {
  return column.source == Source::Found || column.source == Source::Order ||
         (column.source == Source::Company && plan.dataset == kTechRows);
}

// The value of a column that shows the parent order's (fromParent); null
// parent for a line without one.
value::Value parentValue(const Column& column, const ParentFields* parent) {
  if (column.source == Source::Found) return value::NewBool(parent != nullptr);
  if (parent == nullptr) return value::Null(column.kind);
  return column.source == Source::Order ? (*parent)[column.orderField] : parent->front();
}

Result<value::Value> columnValue(const RowContext& row, const Column& column) {
  const value::Value null = value::Null(column.kind);
  if (fromParent(row.plan, column)) return parentValue(column, row.parent);
  switch (column.source) {
    case Source::Plain:
      return storedValue(row.record, row.plan.dataset, column.field);
    case Source::Company:
      if (row.plan.dataset == kServiceLines) return fieldOf(row.record, "C_ID");
      return fieldOf(row.record, "COMPANY_ID");
    case Source::Slot:
      return fieldOf(row.record, "WORK_TIME");
    case Source::Used: {
      TY_ASSIGN_OR_RETURN(const std::int64_t link, fieldOf(row.record, "CHAIN_LINK").Integer());
      return value::NewBool(link != 0);
    }
    case Source::Found:
    case Source::Order:
    case Source::Service:
    case Source::Tech:
    case Source::Nothing:
      break;
  }
  return null;
}

// Visits the records of the rows of reportRows (the same arguments): in
// record order, but for a span, whose records come in the order of its
// window and whose rows reportRows puts in record order once they are
// made, since a record is lighter freed at once than held until the end.
Status visitRows(const Context& ctx, zarerid::Reader& reader, const SourcePlan& plan,
                 const ReportWindow* window, const daySpan* days, const textRange* texts,
                 bool by_key, const RecordVisitor& emit) {
  if (window == nullptr) {
    return visitReading(ctx, reader, plan.dataset, "by_recno", {}, emit, plan.readFields);
  }
  TY_ASSIGN_OR_RETURN(std::vector<store::Condition> span,
                      zareridDateWindow(window->Field, days->first, days->last));
  if (texts != nullptr) {
    std::vector<std::string> fields = plan.readFields;
    addField(fields, window->KeyField);
    if (!by_key) {
      // The span's records through its own order, those within the range
      // kept: a text within it is at or above the lowest and at or below
      // the highest or begins with it.
      const std::string low = texts->low.String(), high = texts->high.String();
      const RecordVisitor within = [&](const Record& record) -> Status {
        const std::string text = textOf(record, window->KeyField);
        if (text < low || (text > high && !text.starts_with(high))) return {};
        return emit(record);
      };
      return visitReading(ctx, reader, plan.dataset, window->Order, span, within, fields);
    }
    TY_ASSIGN_OR_RETURN(const std::vector<store::Condition> range,
                        textWindow(window->KeyField, *texts));
    span.insert(span.end(), range.begin(), range.end());
    return visitReading(ctx, reader, plan.dataset, window->KeyOrder, span, emit, fields);
  }
  if (window->Accounts) return visitReceivables(ctx, reader, span, emit, plan.readFields);
  return visitReading(ctx, reader, plan.dataset, window->Order, span, emit, plan.readFields);
}

// Fails unless `v` is of the kind the plan declares for `column`.
Status checkKind(const SourcePlan& plan, const Column& column, const value::Value& v) {
  if (v.Kind() == column.kind) return {};
  return std::unexpected(tessaly::Errorf("{}: report {} column {} expects {}, got {}",
                                         store::ErrSchema, plan.id, column.name,
                                         column.kind.String(), v.Kind().String()));
}

// The orders whose lines one read asks for together.
constexpr std::size_t kOrdersPerLineRead = 512;

// Fills in the columns of `rows` (each beginning with its record number)
// that show a field of a record's first or second service line or
// technician row, the lines of a batch of rows read at once.
Status fillLines(const Context& ctx, zarerid::Reader& reader, const SourcePlan& plan,
                 NativeRows& rows) {
  std::vector<std::string> service_fields, tech_fields;
  for (const Column& column : plan.columns) {
    if (column.source == Source::Service) addField(service_fields, column.field);
    if (column.source == Source::Tech) addField(tech_fields, column.field);
  }
  if (service_fields.empty() && tech_fields.empty()) return {};
  const bool services_read = !service_fields.empty(), techs_read = !tech_fields.empty();
  OrderLines services(ctx, reader, kServiceLines, std::move(service_fields)),
      techs(ctx, reader, kTechRows, std::move(tech_fields));
  std::vector<value::Value> orders;
  for (std::size_t first = 0; first < rows.size(); first += kOrdersPerLineRead) {
    const std::size_t end = std::min(rows.size(), first + kOrdersPerLineRead);
    orders.clear();
    for (std::size_t r = first; r < end; ++r) orders.push_back(rows[r].front());
    if (services_read) TY_TRY(services.read(orders));
    if (techs_read) TY_TRY(techs.read(orders));
    for (std::size_t r = first; r < end; ++r) {
      for (std::size_t c = 0; c < plan.columns.size(); ++c) {
        const Column& column = plan.columns[c];
        if (column.source != Source::Service && column.source != Source::Tech) continue;
        const OrderLines& lines = column.source == Source::Service ? services : techs;
        const Record* line = lines.line(r - first, column.line);
        value::Value v = line != nullptr ? fieldOf(*line, column.field) : value::Null(column.kind);
        TY_TRY(checkKind(plan, column, v));
        rows[r][c + 2] = std::move(v);
      }
    }
  }
  return {};
}

// The keys of the span `days` in the window's order.
Result<std::int64_t> spanKeys(const Context& ctx, zarerid::Reader& reader, const SourcePlan& plan,
                              const ReportWindow& window, const daySpan& days) {
  TY_ASSIGN_OR_RETURN(std::vector<store::Condition> span,
                      zareridDateWindow(window.Field, days.first, days.last));
  return reader.CountKeys(ctx, {.Entity = plan.dataset,
                                .Where = store::Filter{.All = true, .Conditions = std::move(span)},
                                .Key = window.Order});
}

// The keys of the range `texts` in the window's key order, whatever their
// days.
Result<std::int64_t> rangeKeys(const Context& ctx, zarerid::Reader& reader, const SourcePlan& plan,
                               const ReportWindow& window, const textRange& texts) {
  TY_ASSIGN_OR_RETURN(std::vector<store::Condition> range, textWindow(window.KeyField, texts));
  return reader.CountKeys(ctx, {.Entity = plan.dataset,
                                .Where = store::Filter{.All = true, .Conditions = std::move(range)},
                                .Key = window.KeyOrder});
}

// Fills in the columns of `rows` that show their parent order's value,
// the parents of their jobs `jobs` (one a row) read now.
Status fillParents(const Context& ctx, zarerid::Reader& reader, const SourcePlan& plan,
                   const daySpan& days, const std::vector<JobKey>& jobs, NativeRows& rows) {
  std::set<std::string> numbers;
  for (const JobKey& job : jobs) numbers.insert(job.first);
  TY_ASSIGN_OR_RETURN(const Parents parents, parentsOfJobs(ctx, reader, plan, days, numbers));
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const auto found = parents.find(jobs[r]);
    const ParentFields* parent = found == parents.end() ? nullptr : &found->second.fields;
    for (std::size_t c = 0; c < plan.columns.size(); ++c) {
      const Column& column = plan.columns[c];
      if (!fromParent(plan, column)) continue;
      value::Value v = parentValue(column, parent);
      TY_TRY(checkKind(plan, column, v));
      rows[r][c + 2] = std::move(v);
    }
  }
  return {};
}

// The day of "YYYY-MM-DD" `text`, when it is one.
std::optional<std::chrono::sys_days> dayOf(std::string_view text) {
  const tessaly::Result<value::Value> date = value::ParseDate(text);
  if (!date) return std::nullopt;
  const tessaly::Result<value::CivilDate> parts = date->DateParts();
  if (!parts) return std::nullopt;
  return std::chrono::sys_days(std::chrono::year(parts->year) /
                               static_cast<unsigned>(parts->month) /
                               static_cast<unsigned>(parts->day));
}

// The "YYYY-MM-DD" text of `day`.
std::string dayText(std::chrono::sys_days day) {
  const std::chrono::year_month_day date{day};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
}

// The spans cut in proportion that firstDayWithin counts, at most.
constexpr int kSpanCuts = 4;

// A first day, as early as a few counts find it, of a span that ends where
// `days` does and whose keys in the window's order are no more than a
// report may select, `keys` being those of `days`: found by counting a few
// spans cut in proportion to what each counts, each a tenth shorter than
// its share, and then as many more halving the days between the day found
// and the latest first day known to select too many, so that keys crowded
// on a few days do not leave the day named long after them; none when the
// span runs on to the last day there is, or no such cut is found so.
Result<std::optional<std::string>> firstDayWithin(const Context& ctx, zarerid::Reader& reader,
                                                  const SourcePlan& plan,
                                                  const ReportWindow& window, const daySpan& days,
                                                  std::int64_t keys) {
  const std::optional<std::chrono::sys_days> first = dayOf(days.first.String()),
                                             last = dayOf(days.last.String());
  if (!first || !last || days.last.String() == "9999-12-31" || *last < *first) {
    return std::optional<std::string>();
  }
  const auto keysFrom = [&](std::chrono::sys_days from) -> Result<std::int64_t> {
    TY_ASSIGN_OR_RETURN(value::Value start, value::NewText(dayText(from)));
    return spanKeys(ctx, reader, plan, window, {.first = start, .last = days.last});
  };
  std::chrono::sys_days too_many = *first;
  std::optional<std::chrono::sys_days> fits;
  for (int cut = 0; cut < kSpanCuts && !fits; ++cut) {
    const std::int64_t length = (*last - too_many).count() + 1;
    const std::int64_t kept = length * kReportRowLimit * 9 / (keys * 10);
    if (kept < 1) return std::optional<std::string>();
    const std::chrono::sys_days from = *last - std::chrono::days(kept - 1);
    TY_ASSIGN_OR_RETURN(const std::int64_t counted, keysFrom(from));
    if (counted > kReportRowLimit) {
      too_many = from;
      keys = counted;
    } else {
      fits = from;
    }
  }
  if (!fits) return std::optional<std::string>();
  for (int half = 0; half < kSpanCuts && (*fits - too_many).count() > 1; ++half) {
    const std::chrono::sys_days middle = too_many + (*fits - too_many) / 2;
    TY_ASSIGN_OR_RETURN(const std::int64_t counted, keysFrom(middle));
    if (counted > kReportRowLimit) {
      too_many = middle;
    } else {
      fits = middle;
    }
  }
  return std::optional<std::string>(dayText(*fits));
}

// Refuses a read that comes to more rows than a report may select, `given`
// being the rows it made before the next, and tells after each
// kRowsPerProgress rows how far it has come.
Status countRow(const Context& ctx, const SourcePlan& plan, std::size_t given) {
  if (given >= static_cast<std::size_t>(kReportRowLimit)) {
    return std::unexpected(reportTooBroad());
  }
  if (given != 0 && given % kRowsPerProgress == 0) {
    tessaly::app::ReportProgress(ctx, fmt::format("Reading {}: {} records",
                                                  datasetName(plan.dataset), withThousands(given)));
  }
  return {};
}

// The fields of the parent order of `job`; none when it was not read.
const ParentFields* parentOf(const Parents& parents, const JobKey& job) {
  const auto found = parents.find(job);
  return found == parents.end() ? nullptr : &found->second.fields;
}

// The row of `record`: its identity and version, then its columns, those
// of its parent order from `parent`, none when `later` (fillParents fills
// them), and those of its lines left for fillLines.
Result<std::vector<value::Value>> recordRow(const SourcePlan& plan, const Record& record,
                                            const ParentFields* parent, bool later) {
  TY_ASSIGN_OR_RETURN(const std::int64_t id, identityOf(record));
  const RowContext context{plan, record, parent};
  std::vector<value::Value> row;
  row.reserve(plan.columns.size() + 2);
  row.push_back(value::NewInteger(id));
  row.push_back(value::NewInteger(record.Version));
  for (const Column& column : plan.columns) {
    if (column.source == Source::Service || column.source == Source::Tech ||
        (later && fromParent(plan, column))) {
      row.emplace_back();
      continue;
    }
    TY_ASSIGN_OR_RETURN(value::Value v, columnValue(context, column));
    TY_TRY(checkKind(plan, column, v));
    row.push_back(std::move(v));
  }
  return row;
}

// The rows of the dataset's active records in record order; with `window`
// and `days`, only those whose date lies within the days, found through
// the window's order rather than by reading every record; with `texts`
// as well, of those only the ones whose key field lies within the texts,
// found through the window's key order (`by_key`) or the span's, and a
// line's parent order read for the rows found alone. A span of more records than a report may
// select is refused before any is read: its keys in the order it is read through, deleted records
// among them, tell (`keys`, counted by the caller, or counted here).
Result<NativeRows> reportRows(const Context& ctx, zarerid::Reader& reader, const SourcePlan& plan,
                              const ReportWindow* window = nullptr, const daySpan* days = nullptr,
                              const textRange* texts = nullptr, std::int64_t keys = -1,
                              bool by_key = true) {
  if (window != nullptr && keys < 0 && texts == nullptr && !window->Accounts) {
    TY_ASSIGN_OR_RETURN(keys, spanKeys(ctx, reader, plan, *window, *days));
  }
  if (keys > kReportRowLimit) {
    if (window == nullptr || (texts != nullptr && by_key)) {
      return std::unexpected(reportTooBroad());
    }
    TY_ASSIGN_OR_RETURN(const std::optional<std::string> from,
                        firstDayWithin(ctx, reader, plan, *window, *days, keys));
    return std::unexpected(reportTooBroad(from.value_or("")));
  }
  Parents parents;
  const bool lines = !plan.jobField.empty();
  // The rows' days are their parents' days.
  const bool own_days = window != nullptr && window->Field == plan.dayField;
  // A range's rows are few: their parents are read once they are found.
  const bool later = lines && own_days && texts != nullptr;
  if (lines && !later) {
    TY_ASSIGN_OR_RETURN(parents, parentsOf(ctx, reader, plan, own_days ? days : nullptr));
  }
  NativeRows rows;
  std::vector<JobKey> jobs;  // of each row, when its parent is read later
  const RecordVisitor emit = [&](const Record& record) -> Status {
    TY_TRY(countRow(ctx, plan, rows.size()));
    const ParentFields* parent = nullptr;
    if (lines) {
      JobKey job{textOf(record, plan.jobField), textOf(record, plan.dayField)};
      if (later) {
        jobs.push_back(std::move(job));
      } else {
        parent = parentOf(parents, job);
      }
    }
    TY_ASSIGN_OR_RETURN(std::vector<value::Value> row, recordRow(plan, record, parent, later));
    rows.push_back(std::move(row));
    return {};
  };
  TY_TRY(visitRows(ctx, reader, plan, window, days, texts, by_key, emit));
  if (later) TY_TRY(fillParents(ctx, reader, plan, *days, jobs, rows));
  if (window != nullptr) {
    std::ranges::sort(rows, {}, [](const std::vector<value::Value>& row) {
      return row.front().Integer().value_or(0);
    });
  }
  TY_TRY(fillLines(ctx, reader, plan, rows));
  return rows;
}

zarerid::ReadFunction rowSource(const ReportPlan& plan) {
  return [plan = sourcePlanOf(plan)](const Context& ctx, zarerid::Reader& reader,
                                     const std::vector<value::Value>& args) -> Result<NativeRows> {
    if (!args.empty()) return std::unexpected(unknownArguments());
    return reportRows(ctx, reader, plan);
  };
}

// The rows of reportRows without a window, a batch at a time: the
// dataset's active records in record order, each batch's lines read with
// it, so that a read of many records holds only the batch in hand.
class recordOrderRows {
 public:
  // The rows of `plan`, the parents of a line dataset read first.
  static Result<recordOrderRows> start(const Context& ctx, zarerid::Reader& reader,
                                       SourcePlan plan) {
    recordOrderRows made(std::move(plan));
    if (made.lines_) {
      TY_ASSIGN_OR_RETURN(made.parents_, parentsOf(ctx, reader, made.plan_, nullptr));
    }
    return made;
  }

  // The rows of the next pages, at least kRowsPerBatch of them while there
  // are; none at the end.
  Result<NativeRows> next(const Context& ctx, zarerid::Reader& reader) {
    NativeRows rows;
    const RecordTaker take = [&](Record&& record) -> Status {
      visited_ = true;
      TY_TRY(countRow(ctx, plan_, given_));
      const ParentFields* parent =
          lines_ ? parentOf(parents_, {textOf(record, plan_.jobField),
                                       textOf(record, plan_.dayField)})
                 : nullptr;
      TY_ASSIGN_OR_RETURN(std::vector<value::Value> row, recordRow(plan_, record, parent, false));
      rows.push_back(std::move(row));
      ++given_;
      return {};
    };
    while (rows.size() < kRowsPerBatch) {
      Result<bool> more = walk_.next(ctx, reader, take);
      // A table that lacks a field the plan reads is read whole, as
      // visitReading does.
      if (!more && !visited_ && !plan_.readFields.empty() && !whole_ &&
          more.error().Is(store::ErrUnknown)) {
        whole_ = true;
        walk_ = wholeWalk(plan_, {});
        continue;
      }
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
    }
    TY_TRY(fillLines(ctx, reader, plan_, rows));
    return rows;
  }

 private:
  // The rows of a batch, a few pages' and the lines of four line reads.
  static constexpr std::size_t kRowsPerBatch = 4 * kOrdersPerLineRead;

  static ZareridWalk wholeWalk(const SourcePlan& plan, const std::vector<std::string>& fields) {
    return ZareridWalk(plan.dataset, "by_recno", store::DeletedScope::ActiveOnly, {}, fields);
  }

  explicit recordOrderRows(SourcePlan plan)
      : plan_(std::move(plan)),
        lines_(!plan_.jobField.empty()),
        walk_(wholeWalk(plan_, plan_.readFields)) {}

  SourcePlan plan_;
  bool lines_;
  Parents parents_;
  ZareridWalk walk_;
  std::size_t given_ = 0;  // the rows made so far
  bool visited_ = false;   // a record was taken
  bool whole_ = false;     // the walk reads every field
};

// The rows of rowSource handed over as they are read.
zarerid::StreamFunction streamedRowSource(const ReportPlan& plan) {
  return [plan = sourcePlanOf(plan)](
             const Context& ctx, zarerid::Reader& reader,
             const std::vector<value::Value>& args) -> Result<zarerid::RowBatches> {
    if (!args.empty()) return std::unexpected(unknownArguments());
    TY_ASSIGN_OR_RETURN(recordOrderRows rows, recordOrderRows::start(ctx, reader, plan));
    return [rows = std::make_shared<recordOrderRows>(std::move(rows))](
               const Context& ctx, zarerid::Reader& reader) { return rows->next(ctx, reader); };
  };
}

// The rows whose date lies from args[0] to args[1], as `window` reads them;
// `keyed`, of those only the ones whose key field lies within the texts
// from args[2] to args[3]. A range whose lowest text is empty also takes
// the rows without the field, which its key order cannot tell: its rows
// are the span's, read as the span alone is.
zarerid::ReadFunction spanSource(const ReportPlan& plan, ReportWindow window, bool keyed) {
  return [plan = sourcePlanOf(plan), window = std::move(window), keyed](
             const Context& ctx, zarerid::Reader& reader,
             const std::vector<value::Value>& args) -> Result<NativeRows> {
    if (args.size() != (keyed ? 4U : 2U)) return std::unexpected(unknownArguments());
    const daySpan days{.first = args[0], .last = args[1]};
    if (!keyed || args[2].IsNull() || args[2].String().empty()) {
      return reportRows(ctx, reader, plan, &window, &days);
    }
    // Through whichever order holds fewer keys, the range's or the
    // span's: a short name can stand for many records, a long one for few.
    const textRange texts{.low = args[2], .high = args[3]};
    TY_ASSIGN_OR_RETURN(const std::int64_t span, spanKeys(ctx, reader, plan, window, days));
    TY_ASSIGN_OR_RETURN(const std::int64_t range, rangeKeys(ctx, reader, plan, window, texts));
    const bool by_key = range < span;
    return reportRows(ctx, reader, plan, &window, &days, &texts, by_key ? range : span, by_key);
  };
}

// The most service lines an order has.
constexpr std::int64_t kMostServiceLines = 99;

// The fields after an order's identity and sequence in a costing sheet's
// rows: what its condition tests, so that an order it drops is never read
// whole, and its count of service lines, so that the rows of a span are
// known before any is read.
const std::vector<std::string> kCostingFields = {"POSTED", "ORDER_DATE", "WORK_DATE",
                                                  "COMPANY_ID", "ORDERLINES"};

// The fields a costing sheet's walk reads of each order: kCostingFields
// and the header fields of the orders it keeps, each once.
const std::vector<std::string>& costingWalkFields() {
  static const auto* fields = [] {
    auto* out = new std::vector<std::string>(kCostingFields);
    for (const std::string_view field : ::quillstone::store::kCostingHeaderFields) {
      if (std::ranges::find(*out, field) == out->end()) out->emplace_back(field);
    }
    return out;
  }();
  return *fields;
}

// A costing sheet's row of `order`: its identity twice (the record number
// is its legacy sequence), kCostingFields, then the header fields
// (store::kCostingHeaderFields), so that the orders it keeps need not be
// read again.
Result<std::vector<value::Value>> costingRow(const Record& order) {
  TY_ASSIGN_OR_RETURN(const std::int64_t id, identityOf(order));
  std::vector<value::Value> row = {value::NewInteger(id), value::NewInteger(id)};
  row.reserve(2 + kCostingFields.size() + ::quillstone::store::kCostingHeaderFields.size());
  for (const std::string& field : kCostingFields) row.push_back(fieldOf(order, field));
  for (const std::string_view field : ::quillstone::store::kCostingHeaderFields) {
    row.push_back(fieldOf(order, field));
  }
  return row;
}

// The orders of a costing sheet whose `field` lies from `from` to `to`, of
// them the posted ones alone or the unposted ones alone when `posted` says.
// Their rows, a line each or one for an order of none, are counted as they
// are read, from the span's last day back: a span of more than a report
// may select is refused once they pass it, before the rest is read, naming
// the first day from which its orders fit, each day taken whole. The count
// reads only the fields it needs, so that a refusal is quick; a span that
// fits is then read again with the header fields of its orders.
Result<NativeRows> costingWindow(const Context& ctx, zarerid::Reader& reader,
                                 std::string_view field, std::optional<bool> posted,
                                 const value::Value& from, const value::Value& to) {
  TY_ASSIGN_OR_RETURN(const std::vector<store::Condition> window,
                      zareridDateWindow(field, from, to));
  const std::string key = "by_" + std::string(field);
  const auto given = [&](const Record& order) {
    return !posted || isTrue(order, "POSTED") == *posted;
  };
  std::int64_t counted = 0;
  // The day being read, and the first day of the span that fits so far.
  std::string day, fits;
  TY_TRY(visitZareridKeyBackward(
      ctx, reader, kOrders, key, store::DeletedScope::ActiveOnly, window,
      [&](const Record& order) -> Status {
        if (!given(order)) return {};
        if (std::string date = textOf(order, field); date != day) {
          fits = std::move(day);
          day = std::move(date);
        }
        counted += std::clamp<std::int64_t>(fieldOf(order, "ORDERLINES").Integer().value_or(0), 1,
                                            kMostServiceLines);
        if (counted > kReportRowLimit) return std::unexpected(reportTooBroad(fits));
        return {};
      },
      kCostingFields));
  NativeRows rows;
  TY_TRY(visitZareridKeyBackward(
      ctx, reader, kOrders, key, store::DeletedScope::ActiveOnly, window,
      [&](const Record& order) -> Status {
        if (!given(order)) return {};
        TY_ASSIGN_OR_RETURN(std::vector<value::Value> row, costingRow(order));
        rows.push_back(std::move(row));
        return {};
      },
      costingWalkFields()));
  std::ranges::sort(rows, {}, [](const std::vector<value::Value>& row) {
    return row.front().Integer().value_or(0);
  });
  return rows;
}

zarerid::ReadFunction costingSource(const ReportPlan& plan) {
  std::string field = plan.ID == "ORDERS_COSTING_ORDER_DATE" ? "ORDER_DATE" : "WORK_DATE";
  return [field = std::move(field), posted = plan.Posted](
             const Context& ctx, zarerid::Reader& reader,
             const std::vector<value::Value>& args) -> Result<NativeRows> {
    if (args.size() == 2) return costingWindow(ctx, reader, field, posted, args[0], args[1]);
    if (args.size() != 1) return std::unexpected(unknownArguments());
    TY_ASSIGN_OR_RETURN(const Record order, reader.Get(ctx, kOrders, {args[0]}));
    if (order.DeletedAt) return NativeRows{};
    TY_ASSIGN_OR_RETURN(std::vector<value::Value> row, costingRow(order));
    return NativeRows{std::move(row)};
  };
}

// The identities of the orders a costing sheet prints, as its reads of
// many orders are given them: one text, a JSON array of record numbers.
Result<std::vector<value::Value>> costingIdentities(const std::vector<value::Value>& args) {
  if (args.size() != 1) return std::unexpected(unknownArguments());
  const std::string text = args.front().String();
  std::string_view list = text;
  if (!list.starts_with('[') || !list.ends_with(']')) return std::unexpected(unknownArguments());
  list = list.substr(1, list.size() - 2);
  std::vector<value::Value> out;
  while (!list.empty()) {
    const std::size_t comma = std::min(list.find(','), list.size());
    const std::optional<std::int64_t> id = positiveNumber(trimBlanks(list.substr(0, comma)));
    if (!id) return std::unexpected(unknownArguments());
    out.push_back(value::NewInteger(*id));
    list.remove_prefix(std::min(comma + 1, list.size()));
  }
  return out;
}

// The live service lines of each order of a costing sheet, in their order:
// the order's identity, then the fields the sheet prints of a line. Each
// line is read whole, as the sheet of the order in hand reads it: a value
// of it that cannot be read refuses the sheet alike.
zarerid::ReadFunction costingLines() {
  return [](const Context& ctx, zarerid::Reader& reader,
            const std::vector<value::Value>& args) -> Result<NativeRows> {
    TY_ASSIGN_OR_RETURN(const std::vector<value::Value> ids, costingIdentities(args));
    static const std::vector<std::string> kFields = {"I_NAME", "PRICE", "QUANTITY"};
    const store::Select select{
        .Entity = std::string(kServiceLines),
        .Key = "by_order",
        .From = store::Position::First,
        .Limit = kMostServiceLines,
    };
    TY_ASSIGN_OR_RETURN(const std::vector<store::Page> pages,
                        reader.SelectEach(ctx, select, "qs_order_id", ids));
    NativeRows rows;
    for (std::size_t at = 0; at < pages.size() && at < ids.size(); ++at) {
      for (const Record& line : pages[at].Rows) {
        std::vector<value::Value> row = {ids[at]};
        for (const std::string& field : kFields) row.push_back(fieldOf(line, field));
        rows.push_back(std::move(row));
      }
    }
    return rows;
  };
}

std::vector<std::string> words(std::string_view list) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < list.size();) {
    std::size_t end = list.find(' ', at);
    if (end == std::string_view::npos) end = list.size();
    out.emplace_back(list.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

struct Listing {
  std::string_view statement, table, columns;
  bool sorted;
};

constexpr Listing kListings[] = {
    {"qs.statement.qs_ty_customer", "CUSTOMER",
     "id PHONE ACCT_NAME COMMERCIAL SALUTATION F_NAME L_NAME STREET CITY STATE ZIP", false},
    {"qs.statement.qs_ty_person", "PERSON", "ACCT_NAME STREET CITY STATE ZIP", false},
    {"qs.statement.qs_ty_sources", "SOURCES", "ACCT_NAME STREET CITY STATE ZIP", false},
    {"qs.statement.qs_ty_complogo", "COMPLOGO",
     "COMPANY_ID COMPANY STREET STATEZIP LINE1 LINE2 SLOGAN LUSEHEADER", false},
    {"qs.report.costs", "CATALOG", "ITEM_NAME I_MATERIAL I_LABOR I_OTHER", true},
    {"qs.report.sources", "SOURCES", "ACCT_NAME PUB_DATE COST COPIES OVERHEAD", true},
};

// The row of `columns` of a record of `table`.
Result<std::vector<value::Value>> listed(const Record& record, std::string_view table,
                                         const std::vector<std::string>& columns) {
  std::vector<value::Value> row;
  for (const std::string& column : columns) {
    TY_ASSIGN_OR_RETURN(value::Value v, storedValue(record, table, column));
    row.push_back(std::move(v));
  }
  return row;
}

zarerid::ReadFunction listing(const Listing& spec) {
  return [table = std::string(spec.table), columns = words(spec.columns), sorted = spec.sorted](
             const Context& ctx, zarerid::Reader& reader,
             const std::vector<value::Value>& args) -> Result<NativeRows> {
    if (!args.empty()) return std::unexpected(unknownArguments());
    NativeRows rows;
    TY_TRY(visitReading(
        ctx, reader, table, "by_recno", {},
        [&](const Record& record) -> Status {
          TY_ASSIGN_OR_RETURN(std::vector<value::Value> row, listed(record, table, columns));
          rows.push_back(std::move(row));
          return {};
        },
        columns));
    if (sorted) {
      std::ranges::stable_sort(rows, {}, [](const auto& row) { return row.front().String(); });
    }
    return rows;
  };
}

// The customers' listing of the account of args[0] (its PHONE) and args[1]
// (its ACCT_NAME) alone, in record order: found through the order of that
// key rather than by reading every customer, and kept only when both texts
// are the arguments' as they are.
zarerid::ReadFunction accountListing() {
  return [columns = words(kListings[0].columns)](
             const Context& ctx, zarerid::Reader& reader,
             const std::vector<value::Value>& args) -> Result<NativeRows> {
    if (args.size() != 2) return std::unexpected(unknownArguments());
    const std::string phone = args[0].String(), name = args[1].String();
    const std::vector<store::Condition> account = {equalTo("PHONE", args[0]),
                                                   equalTo("ACCT_NAME", args[1])};
    NativeRows rows;
    TY_TRY(visitInRecordOrder(
        ctx, reader, "CUSTOMER", "by_phone", account,
        [&](const Record& record) -> Status {
          if (textOf(record, "PHONE") != phone || textOf(record, "ACCT_NAME") != name) return {};
          TY_ASSIGN_OR_RETURN(std::vector<value::Value> row, listed(record, "CUSTOMER", columns));
          rows.push_back(std::move(row));
          return {};
        },
        columns));
    return rows;
  };
}

// One pair of a range: the lowest and the highest value of `field`, read
// at the two ends of the order `order`, whose key begins with the field.
// Deleted records count. A dated pair passes over the empty dates, which
// such keys hold first; a pair over a filtered order counts the records
// its FOR condition keeps.
struct Span {
  std::string field, order;
  bool dated = false;
};

zarerid::ReadFunction range(std::string table, std::vector<Span> spans) {
  return [table = std::move(table), spans = std::move(spans)](
             const Context& ctx, zarerid::Reader& reader,
             const std::vector<value::Value>& args) -> Result<NativeRows> {
    if (!args.empty()) return std::unexpected(unknownArguments());
    std::vector<value::Value> row;
    for (const Span& span : spans) {
      store::Select select{
          .Entity = table,
          .Key = span.order,
          .Limit = 1,
          // Where the key cannot seek past the empty dates, the rows
          // passed over must not fail the read.
          .MaxExamined = std::numeric_limits<std::int64_t>::max() - 1,
          .Deleted = store::DeletedScope::ActiveAndDeleted,
      };
      if (span.dated) {
        TY_ASSIGN_OR_RETURN(value::Value first, value::ParseDate("0001-01-01"));
        select.Where = store::Filter{.All = true,
                                     .Conditions = {{.Field = span.field,
                                                     .Op = std::string(store::OpGreaterEqual),
                                                     .Value = std::move(first)}}};
      }
      for (const store::Position end : {store::Position::First, store::Position::Last}) {
        select.From = end;
        TY_ASSIGN_OR_RETURN(const store::Page page, reader.Select(ctx, select));
        TY_ASSIGN_OR_RETURN(
            value::Value bound,
            value::NewText(page.Rows.empty() ? "" : textOf(page.Rows.front(), span.field)));
        row.push_back(std::move(bound));
      }
    }
    return NativeRows{std::move(row)};
  };
}

void zareridReportLookups(zarerid::Statements& out) {
  for (const Listing& spec : kListings) out.Reads[std::string(spec.statement)] = listing(spec);
  out.Reads["qs.statement.qs_ty_customer.account"] = accountListing();
  out.Reads["qs.report.zipRange"] = range("CUSTOMER", {{.field = "ZIP", .order = "by_zip"}});
  // The order keeps only the open and the owed orders.
  out.Reads["qs.report.receivableRange"] =
      range("ORDERS", {{.field = "BILL_PHONE", .order = "by_BILL_PHONE"}});
  out.Reads["qs.report.costingLines"] = costingLines();
  out.Reads["qs.report.orderDates"] =
      range("ORDERS", {{.field = "WORK_DATE", .order = "by_WORK_DATE", .dated = true},
                       {.field = "ORDER_DATE", .order = "by_ORDER_DATE", .dated = true}});
}

}  // namespace

tessaly::Error reportTooBroad(std::string_view from) {
  const std::string limit = withThousands(static_cast<std::size_t>(kReportRowLimit));
  const std::string said = from.empty()
                               ? fmt::format(
                                     "This report selects more than {} rows. Run it again for a "
                                     "shorter span of dates or a narrower selection.",
                                     limit)
                               : fmt::format(
                                     "This report selects more than {} rows. Run it again from {} "
                                     "or later, or for a narrower selection.",
                                     limit, from);
  return tessaly::Errorf("{}: {}", tessaly::engine::ErrInput,
                         tessaly::Error(store::ErrTooBroad).Wrap(said));
}

std::map<std::string, zarerid::Index> zareridReportOrders(std::string_view table) {
  // The days of service lines, technician rows and customers' next
  // calls, which no tag of the legacy files begins with.
  if (table == kServiceLines) {
    return {{"by_I_DATE", zarerid::Index{.Tag = "QSI_DATE", .Expression = "DTOS(I_DATE)"}}};
  }
  if (table == kTechRows) {
    return {{"by_T_DATE", zarerid::Index{.Tag = "QST_DATE", .Expression = "DTOS(T_DATE)"}}};
  }
  if (table == "CUSTOMER") {
    return {{"by_NEXT_DATE",
             zarerid::Index{.Tag = "QSNEXTDATE", .Expression = "DTOS(NEXT_DATE)"}}};
  }
  return {};
}

Result<std::vector<store::Condition>> zareridDateWindow(std::string_view field,
                                                        const value::Value& from,
                                                        const value::Value& to) {
  TY_ASSIGN_OR_RETURN(value::Value first, value::ParseDate(from.String()));
  TY_ASSIGN_OR_RETURN(value::Value last, value::ParseDate(to.String()));
  return std::vector<store::Condition>{
      {.Field = std::string(field),
       .Op = std::string(store::OpGreaterEqual),
       .Value = std::move(first)},
      {.Field = std::string(field),
       .Op = std::string(store::OpLessEqual),
       .Value = std::move(last)},
  };
}

void zareridReports(zarerid::Statements& out, const std::string& folder, const ReportPlans* plans) {
  zareridReportDocuments(out, folder);
  zareridNoteReports(out);
  zareridReportLookups(out);
  if (plans == nullptr) return;
  for (const ReportPlan& plan : plans->Plans()) {
    if (plan.Scope.empty()) {
      if (plan.Streamed) {
        out.Reads.erase(plan.Statement);
        out.Streamed[plan.Statement] = streamedRowSource(plan);
      } else {
        out.Streamed.erase(plan.Statement);
        out.Reads[plan.Statement] = rowSource(plan);
      }
      for (const ReportWindow& window : plan.Windows) {
        out.Reads[window.Statement] = spanSource(plan, window, false);
        if (!window.KeyStatement.empty()) {
          out.Reads[window.KeyStatement] = spanSource(plan, window, true);
        }
      }
    } else if (plan.Scope == "costing") {
      out.Reads[plan.Statement] = costingSource(plan);
    }
  }
}

}  // namespace quillstone::tessalyqs
