/*
 * Builds the named SQL statements for customer reads in order entry and runs them through a store
 * reader. The statements mostly select only ids; customerReadIDs checks those, and the full
 * records are then fetched with reader.Get, so the SQL need not know the record layout.
 * OrderCustomerReadStatements must have been registered with the store before a reader function is
 * called, since they refer to statements by name. Results that break the expected shape or count
 * are returned as errors, not skipped, and the first error ends the read.
 */
#include "quillstone/tessalyqs/orders/customer_reads.h"

#include <fmt/format.h>

#include <utility>

#include "quillstone/calendar/order_config.h"
#include "quillstone/orders/errors.h"
#include "quillstone/orders/money.h"
#include "quillstone/store/customer_match.h"
#include "quillstone/tessalyqs/orders/calculation_state.h"
#include "quillstone/tessalyqs/orders/customer_binding.h"
#include "quillstone/tessalyqs/reference/stored_record.h"
#include "tessaly/base/unicode.h"

namespace quillstone::tessalyqs {
namespace {

namespace record = tessaly::record;
namespace value = tessaly::value;
using tessaly::Error;
using tessaly::Result;
using tessaly::Status;
using Row = std::vector<value::Value>;

// Results lists the column kinds in the order of the SELECT list, so a change to a statement's
// columns must change its kinds too.
tessaly::store::Statement readStatement(std::string name, std::string sql,
                                        std::vector<value::Kind> columns) {
  tessaly::store::Statement out{.Name = std::move(name), .SQL = {{"sqlite", std::move(sql)}}};
  for (value::Kind kind : columns) out.Results.push_back({.Type = kind});
  return out;
}

std::string fieldText(const record::Record& record, std::string_view field) {
  return canonicalText(record.Values, field);
}

// The text values of `texts`; a refused text is the error.
Result<Row> textArguments(const std::vector<std::string>& texts) {
  Row out;
  for (const std::string& text : texts) {
    TY_ASSIGN_OR_RETURN(value::Value v, value::NewText(text));
    out.push_back(std::move(v));
  }
  return out;
}

}  // namespace

// Registration and lookup both build the name here, so they cannot drift apart. The flags print as
// words: a billing match by phone without a paired name is
// "qs.customer.match.PHONE.true.false.false".
std::string customerMatchName(std::string_view field, bool billing, bool paired, bool first) {
  return fmt::format("qs.customer.match.{}.{}.{}.{}", field, billing, paired, first);
}

Result<std::vector<tessaly::store::Statement>> OrderCustomerReadStatements() {
  struct family {
    std::string_view field;
    bool billing, paired, first;
  };
  // Lists the combinations that have a statement. A "first" form exists only for billing, because
  // only billing matches run the second check in ReadOrderCustomerMatches, and a paired form only
  // for PHONE with billing. A new combination in that reader needs a row here, or its name will
  // not be among the registered statements.
  constexpr family kMatches[] = {
      {"ACCT_NAME", false, false, false}, {"ACCT_NAME", true, false, false},
      {"ACCT_NAME", true, false, true},   {"PHONE", false, false, false},
      {"PHONE", true, false, false},      {"PHONE", true, false, true},
      {"PHONE", true, true, false},       {"PHONE", true, true, true},
  };
  std::vector<tessaly::store::Statement> out;
  for (const family& f : kMatches) {
    TY_ASSIGN_OR_RETURN(std::string sql,
                        store::OrderCustomerMatchSQL("qs_ty_customer", "legacy_recno",
                                                     "qs_ty_customer_source", f.field, f.billing,
                                                     f.paired, f.first));
    out.push_back(readStatement(customerMatchName(f.field, f.billing, f.paired, f.first),
                                std::move(sql), {value::Integer}));
  }
  // Matches typed text against phone and name laid end to end in fixed widths of 13 and 35, each
  // cut or padded with spaces. A phone of "555-1234" is padded by five spaces, so the name starts
  // at position 14 and the typed text must hold the same padding to reach into it. COALESCE keeps
  // a customer with no phone or no name in the comparison. The limit of two is enough to tell one
  // match from several.
  out.push_back(readStatement(
      "qs.customer.form.prefix",
      "SELECT id FROM qs_ty_customer WHERE deleted_at IS NULL AND "
      "substr(printf('%-13.13s%-35.35s',COALESCE(PHONE,''),COALESCE(ACCT_NAME,'')),1,"
      "length(?1))=?1 ORDER BY id LIMIT 2",
      {value::Integer}));
  // The phone may stand on either side of the order, hence two phone parameters. If several live
  // orders share the number, the newest work date wins and the higher id breaks a tie, so the
  // choice is repeatable.
  out.push_back(readStatement(
      "qs.customer.history.order",
      "SELECT id FROM qs_ty_orders WHERE deleted_at IS NULL AND COALESCE(VOIDED,0)=0 AND "
      "WORK_ORDER=?1 AND (PHONE=?2 OR BILL_PHONE=?3) ORDER BY WORK_DATE DESC,id DESC LIMIT 1",
      {value::Integer}));
  // The left join keeps lines that have no stored basis and gives null for it. The limit of 100 is
  // one more than the reader accepts, so an order with too many lines is noticed instead of being
  // cut short.
  out.push_back(readStatement(
      "qs.customer.history.lines",
      "SELECT l.id,b.basis FROM qs_ty_or_lines l LEFT JOIN qs_ty_service_basis b ON "
      "b.line_id=l.id WHERE l.deleted_at IS NULL AND l.qs_order_id=?1 ORDER BY "
      "l.qs_line_position,l.id LIMIT 100",
      {value::Integer, value::Text}));
  // The three sums are balance, interest and the balance already due. An invoice due on the
  // business date counts as due, and so does one with no due date, because empty text sorts before
  // any date. The dates compare as text, so both sides must use the same sortable form. Trailing
  // spaces are stripped from the stored phone and name but not from the arguments, so callers
  // should pass these without them.
  out.push_back(readStatement(
      "qs.customer.balance",
      // BALANCE and INTEREST have two decimals, stored as their integer
      // units: the sums are cents already.
      "SELECT COALESCE(SUM(BALANCE),0),COALESCE(SUM(COALESCE(INTEREST,0)),0),COALESCE(SUM("
      "CASE WHEN COALESCE(DUE_DATE,'')<=?1 THEN BALANCE ELSE 0 END),0) FROM qs_ty_orders WHERE "
      "deleted_at IS NULL AND POSTED=1 AND COALESCE(VOIDED,0)=0 AND BALANCE>0 AND "
      "rtrim(COALESCE(BILL_PHONE,''),' ')=?2 AND rtrim(COALESCE(BILL_TO,''),' ')=?3",
      {value::Integer, value::Integer, value::Integer}));
  return out;
}

Result<std::vector<record::ID>> customerReadIDs(const tessaly::Context& ctx,
                                                tessaly::store::Reader& reader,
                                                std::string_view statement, std::size_t limit,
                                                const Row& args) {
  std::vector<record::ID> out;
  TY_TRY(calendar::forEachRow(ctx, reader, statement, args, [&](const Row& row) -> Status {
    // The size is tested before the row is added: with a limit of 2, two rows are accepted and a
    // third is an error. A statement's own LIMIT should therefore not exceed the limit passed
    // here.
    if (row.size() != 1 || row.front().Kind() != value::Integer || row.front().IsNull() ||
        out.size() >= limit) {
      return std::unexpected(Error::New("invalid customer query identity shape"));
    }
    if (*row.front().Integer() < 1) {
      return std::unexpected(Error::New("invalid customer query identity"));
    }
    out.push_back({row.front()});
    return {};
  }));
  return out;
}

Result<std::vector<record::Record>> ReadOrderCustomerMatches(
    const tessaly::Context& ctx, tessaly::store::Reader& reader, std::string_view field,
    std::string_view typed, bool billing, const std::optional<std::string>& paired_name) {
  TY_ASSIGN_OR_RETURN(const std::vector<std::string> texts,
                      store::OrderCustomerMatchParameters(field, typed, billing, paired_name));
  // No parameters means there is nothing to search for, so the answer is an empty list and no
  // statement runs.
  if (texts.empty()) return std::vector<record::Record>{};
  TY_ASSIGN_OR_RETURN(const Row args, textArguments(texts));
  const bool paired = paired_name.has_value();
  // Asking for two is enough: none, one, or a choice to be made by the user. The statement name
  // and the arguments come from the same field, billing and paired values and must stay matched.
  TY_ASSIGN_OR_RETURN(const std::vector<record::ID> ids,
                      customerReadIDs(ctx, reader,
                                      customerMatchName(field, billing, paired, false), 2, args));
  if (billing && ids.size() == 1) {
    // The first match of any role must still find a customer; but the one
    // billing-capable match stays the account, since the first of any role
    // may be a site-only customer of another phone.
    TY_ASSIGN_OR_RETURN(const std::vector<record::ID> first,
                        customerReadIDs(ctx, reader,
                                        customerMatchName(field, billing, paired, true), 1, args));
    if (first.size() != 1) return std::unexpected(Error::New("customer match changed in snapshot"));
  }
  std::vector<record::Record> out;
  for (const record::ID& id : ids) {
    TY_ASSIGN_OR_RETURN(record::Record customer, reader.Get(ctx, "CUSTOMER", id));
    // The match should give live customers only, so a deleted one means the query and the record
    // disagree, and the whole read fails.
    if (customer.DeletedAt) return std::unexpected(Error::New("deleted customer in active match"));
    out.push_back(record::CloneRecord(customer));
  }
  return out;
}

Result<CustomerOrderHistory> ReadCustomerOrderHistory(const tessaly::Context& ctx,
                                                      tessaly::store::Reader& reader,
                                                      const record::Record* customer, bool last) {
  // The caller's record only supplies an identity and a version, so both must be present: one key
  // column and a version of at least 1. The null test comes first because the later ones
  // dereference the pointer.
  if (customer == nullptr || customer->Entity != "CUSTOMER" || !customer->ID ||
      customer->ID->size() != 1 || customer->Version < 1) {
    return std::unexpected(Error::New("customer history requires a canonical customer identity"));
  }
  TY_ASSIGN_OR_RETURN(const std::int64_t identity, customer->ID->front().Integer());
  // From here on the fields come from the reread record, not from the caller's copy, whose other
  // values are not checked.
  TY_ASSIGN_OR_RETURN(const record::Record current,
                      rereadOrderCustomer(ctx, reader, identity, customer->Version));
  const std::string master = fieldText(current, "MASTER_JOB");
  // A blank MASTER_JOB falls back to LAST_JOB even when the last job was not asked for. With
  // MASTER_JOB "100" and LAST_JOB "250", `last` gives 250 and otherwise 100; with MASTER_JOB
  // blank, both give 250. Trimming is only for the blank test; the number is searched as stored.
  const std::string number = last || tessaly::unicode::TrimSpace(master).empty()
                                 ? fieldText(current, "LAST_JOB")
                                 : master;
  if (tessaly::unicode::TrimSpace(number).empty()) {
    return std::unexpected(Error(tessaly::store::ErrNotFound));
  }
  const std::string phone = fieldText(current, "PHONE");
  // The same phone fills both parameters, so the job is found whether the customer was its site or
  // its billing side.
  TY_ASSIGN_OR_RETURN(const Row args, textArguments({number, phone, phone}));
  TY_ASSIGN_OR_RETURN(const std::vector<record::ID> jobs,
                      customerReadIDs(ctx, reader, "qs.customer.history.order", 1, args));
  // A job number that leads to no live, unvoided order of this phone gives the same ErrNotFound as
  // a blank number, so callers handle both as "no history".
  if (jobs.empty()) return std::unexpected(Error(tessaly::store::ErrNotFound));
  TY_ASSIGN_OR_RETURN(const record::Record order, reader.Get(ctx, "ORDERS", jobs.front()));

  // The line ids and bases are collected first and the line records read afterwards, so the row
  // callback makes no further reads and the statement's line order is kept.
  std::vector<std::pair<value::Value, std::optional<orders::Basis>>> rows;
  TY_TRY(calendar::forEachRow(
      ctx, reader, "qs.customer.history.lines", {order.ID.value_or(jobs.front()).front()},
      [&](const Row& row) -> Status {
        // Only the id must be non-null. A missing basis is allowed, but its null must still carry
        // the Text kind.
        if (row.size() != 2 || row[0].Kind() != value::Integer || row[0].IsNull() ||
            row[1].Kind() != value::Text) {
          return std::unexpected(Error::New("invalid history line shape"));
        }
        // Ninety-nine lines are accepted; the hundredth row fails the read, so a partial job is
        // never returned for copying.
        if (rows.size() == 99) return std::unexpected(Error(orders::ErrCalculationInvalid));
        std::optional<orders::Basis> basis;
        if (!row[1].IsNull()) {
          TY_ASSIGN_OR_RETURN(basis, orders::decodeServiceBasis(*row[1].Text()));
        }
        rows.emplace_back(row[0], std::move(basis));
        return {};
      }));

  CustomerOrderHistory out{.Customer = current,
                           .Order = record::CloneRecord(order)};
  for (auto& [id, basis] : rows) {
    TY_ASSIGN_OR_RETURN(const record::Record line, reader.Get(ctx, "OR_LINES", {id}));
    out.Lines.push_back({.Record = record::CloneRecord(line), .Basis = std::move(basis)});
  }
  if (!order.ID || order.ID->empty()) return std::unexpected(Error(orders::ErrCalculationInvalid));
  TY_ASSIGN_OR_RETURN(const std::int64_t order_id, order.ID->front().Integer());
  // Uses the version of the order just read, so the calculation is asked for the same state of the
  // order as the one returned.
  TY_ASSIGN_OR_RETURN(out.Calculation,
                      ReadOrderCalculation(ctx, reader, order_id, order.Version, "history"));
  return out;
}

Result<CustomerBalance> ReadCustomerBalance(const tessaly::Context& ctx,
                                            tessaly::store::Reader& reader, std::string_view phone,
                                            std::string_view name,
                                            const value::Value& business_date) {
  // Kind and null are both tested because a null can still be of kind Date, and its text would
  // then serve as the cutoff for past due.
  if (business_date.Kind() != value::Date || business_date.IsNull()) {
    return std::unexpected(Error::New("customer balance requires a business date"));
  }
  TY_ASSIGN_OR_RETURN(const Row args, textArguments({business_date.String(), std::string(phone),
                                                     std::string(name)}));
  std::optional<std::array<std::int64_t, 3>> sums;
  TY_TRY(calendar::forEachRow(ctx, reader, "qs.customer.balance", args,
                              [&](const Row& row) -> Status {
                                // An aggregate without GROUP BY gives exactly one row, even when
                                // no invoice matches; an account with nothing open therefore reads
                                // as zeros. A second row, or none at all, is an error rather than
                                // a zero balance.
                                if (sums) {
                                  return std::unexpected(
                                      Error::New("ambiguous customer balance result"));
                                }
                                if (row.size() != 3) {
                                  return std::unexpected(
                                      Error::New("invalid customer balance shape"));
                                }
                                std::array<std::int64_t, 3> read{};
                                for (std::size_t i = 0; i < 3; ++i) {
                                  if (row[i].IsNull()) {
                                    return std::unexpected(
                                        Error::New("null customer balance aggregate"));
                                  }
                                  TY_ASSIGN_OR_RETURN(read[i], row[i].Integer());
                                }
                                sums = read;
                                return {};
                              }));
  if (!sums) return std::unexpected(Error::New("customer balance result missing"));
  // Interest is added in full to both totals, whether or not its invoice is due. Open balances of
  // 10000 with 4000 of them due and 150 interest give Balance 10150 and PastDue 4150, all in
  // cents. The order of the names must follow the SELECT list.
  const auto [balances, interest, due] = *sums;
  CustomerBalance out;
  TY_ASSIGN_OR_RETURN(out.Balance, orders::MoneySum({balances, interest}));
  TY_ASSIGN_OR_RETURN(out.PastDue, orders::MoneySum({due, interest}));
  return out;
}

}  // namespace quillstone::tessalyqs
