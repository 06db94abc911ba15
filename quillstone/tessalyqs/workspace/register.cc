// The cash register's lookups of billing customers, jobs and receipts, the
// open jobs of a billing account and the allocation of receipts to orders.
#include "quillstone/tessalyqs/workspace/register.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "quillstone/orders/money.h"
#include "quillstone/tessalyqs/workspace/natives.h"
#include "quillstone/tessalyqs/workspace/statements.h"
#include "tessaly/base/json_codec.h"

namespace quillstone::tessalyqs {

namespace store = tessaly::store;
namespace value = tessaly::value;
namespace zarerid = tessaly::store::zarerid;
using tessaly::Context;
using tessaly::Result;
using tessaly::Status;
using tessaly::record::Record;

// Names both the bucket of stored allocations and the sequence from which writer.Next draws their
// IDs.
constexpr std::string_view kAllocations = "receipt_allocations";

// The member names are the ones ReadJSON looks up; a name changed on one side only no longer reads
// back.
Status zareridAllocation::WriteJSON(tessaly::json::Writer& out) const {
  out.BeginObject();
  TY_TRY(tessaly::json::WriteMember(out, "ID", ID));
  TY_TRY(tessaly::json::WriteMember(out, "Principal", Principal));
  TY_TRY(tessaly::json::WriteMember(out, "Interest", Interest));
  TY_TRY(tessaly::json::WriteMember(out, "Tax", Tax));
  TY_TRY(tessaly::json::WriteMember(out, "Tax2", Tax2));
  TY_TRY(tessaly::json::WriteMember(out, "Created", Created));
  out.EndObject();
  return {};
}

// A tree that ReadObject reports as not present gives a default allocation, not an error.
Result<zareridAllocation> zareridAllocation::ReadJSON(const nlohmann::json& tree) {
  zareridAllocation out;
  TY_ASSIGN_OR_RETURN(const bool present, tessaly::json::ReadObject(tree, "allocation"));
  if (!present) return out;
  TY_TRY(tessaly::json::ReadMember(tree, "ID", out.ID));
  TY_TRY(tessaly::json::ReadMember(tree, "Principal", out.Principal));
  TY_TRY(tessaly::json::ReadMember(tree, "Interest", out.Interest));
  TY_TRY(tessaly::json::ReadMember(tree, "Tax", out.Tax));
  TY_TRY(tessaly::json::ReadMember(tree, "Tax2", out.Tax2));
  TY_TRY(tessaly::json::ReadMember(tree, "Created", out.Created));
  return out;
}

// The receipt comes first: values printing as 7 and 12 give "7/12", a different pair from "12/7".
std::string allocationKey(const value::Value& receipt, const value::Value& order) {
  return receipt.String() + "/" + order.String();
}

// A pair without an entry gives a default allocation, whose ID of 0 tells zareridAllocate that it
// is new. A stored entry must therefore have a positive ID, and any other is reported as a schema
// mismatch.
Result<zareridAllocation> allocationAt(const zarerid::Bucket& allocations, std::string_view key) {
  auto stored = allocations.find(std::string(key));
  if (stored == allocations.end()) return zareridAllocation{};
  TY_ASSIGN_OR_RETURN(zareridAllocation found, readZareridJSON<zareridAllocation>(stored->second));
  if (found.ID <= 0) {
    return std::unexpected(schemaMismatch(fmt::format("receipt allocation {}", key)));
  }
  return found;
}

namespace {

// The arguments are receipt, order, principal, interest, tax and second tax. The amounts are added
// to what the pair already holds, so repeating a call adds them again.
Result<std::int64_t> zareridAllocate(const Context& ctx, zarerid::Writer& writer,
                                     const std::vector<value::Value>& args,
                                     const tessaly::Clock& clock) {
  if (args.size() != 6) return std::unexpected(unknownArguments());
  // The records themselves are not used; an error from either read ends the call before anything
  // is written.
  TY_TRY(writer.Get(ctx, "REGISTER", {args[0]}));
  TY_TRY(writer.Get(ctx, "ORDERS", {args[1]}));
  const std::string key = allocationKey(args[0], args[1]);
  TY_ASSIGN_OR_RETURN(const zarerid::Bucket allocations, bucketOf(writer, kAllocations));
  TY_ASSIGN_OR_RETURN(zareridAllocation allocation, allocationAt(allocations, key));
  // The order must follow args[2] to args[5], because the loop pairs them by position.
  std::int64_t* amounts[] = {&allocation.Principal, &allocation.Interest, &allocation.Tax,
                             &allocation.Tax2};
  for (std::size_t i = 0; i < std::size(amounts); ++i) {
    TY_ASSIGN_OR_RETURN(const std::int64_t added, args[i + 2].Integer());
    // With 500 stored as principal and 200 in args[2], the new principal is 700. The sums go into
    // a local copy, so an error on a later amount leaves the stored allocation as it was.
    TY_ASSIGN_OR_RETURN(*amounts[i], orders::MoneySum({*amounts[i], added}));
  }
  // Only a new pair draws an ID and a creation time; later additions keep both. Drawing after the
  // sums means a refused amount uses up no ID.
  if (allocation.ID == 0) {
    TY_ASSIGN_OR_RETURN(allocation.ID, writer.Next(ctx, kAllocations));
    allocation.Created = clock.Now();
  }
  return saveZareridJSON(writer, kAllocations, key, allocation);
}

Result<NativeRows> zareridRegisterOrders(const Context& ctx, zarerid::Reader& reader,
                                         const std::vector<value::Value>& args) {
  if (args.size() != 2) return std::unexpected(unknownArguments());
  // The tuple's order is the sort order: posted jobs (0) before unposted ones (1), then work date
  // and work order as text, then identity to settle ties. A posted job thus precedes an unposted
  // one of an earlier date.
  std::vector<std::tuple<int, std::string, std::string, std::int64_t>> jobs;
  // The account's jobs through the order by billing account, which holds
  // every job under its account: the lookup reads the account's jobs, not
  // the whole file.
  TY_TRY(visitZareridKey(ctx, reader, "ORDERS", "by_BILL_TO", store::DeletedScope::ActiveOnly,
                         {equalTo("BILL_PHONE", args[0]), equalTo("BILL_TO", args[1])},
                         [&jobs](const Record& order) -> Status {
                           // Returning success skips the voided job and lets the walk go on; an
                           // error would end the whole lookup.
                           if (isTrue(order, "VOIDED")) return {};
                           TY_ASSIGN_OR_RETURN(const std::int64_t id, identityOf(order));
                           jobs.emplace_back(isTrue(order, "POSTED") ? 0 : 1,
                                             textOf(order, "WORK_DATE"),
                                             textOf(order, "WORK_ORDER"), id);
                           return {};
                         }));
  std::ranges::sort(jobs);
  NativeRows rows;
  for (const auto& job : jobs) rows.push_back({value::NewInteger(std::get<3>(job))});
  return rows;
}

// One register lookup: the table, its key, the conditions of the
// arguments, a further filter and the most identities answered.
struct lookup {
  // These are views, and the registered function keeps them, so the text must outlive it; the
  // string literals used below do.
  std::string_view table, key;
  std::vector<std::string_view> fields;
  bool billingOnly = false;
  // The fields that must equal the last arguments, in order, beyond the
  // conditions.
  std::vector<std::string_view> also{};
  // With a limit of two, one identity in the answer means a single match and two mean at least
  // two.
  std::size_t most = 2;
};

zarerid::ReadFunction registerLookup(lookup spec) {
  // The function is kept in the statements after registerLookup has returned, so it owns its spec.
  return [spec = std::move(spec)](const Context& ctx, zarerid::Reader& reader,
                                  const std::vector<value::Value>& args) -> Result<NativeRows> {
    // Arguments for the key's fields come first, then those for also: the receipt lookup by
    // company takes RECEIPT_NO, CUST_ID and COMPANY_ID, three in all.
    const std::size_t arity = spec.fields.size() + spec.also.size();
    if (args.size() != arity) return std::unexpected(unknownArguments());
    std::vector<store::Condition> conditions;
    for (std::size_t i = 0; i < spec.fields.size(); ++i) {
      conditions.push_back(equalTo(std::string(spec.fields[i]), args[i]));
    }
    std::vector<std::int64_t> ids;
    Status walked =
        visitZareridKey(ctx, reader, spec.table, spec.key, store::DeletedScope::ActiveOnly,
                        conditions, [&](const Record& record) -> Status {
                          if (spec.billingOnly && !billingCustomer(record)) return {};
                          for (std::size_t i = 0; i < spec.also.size(); ++i) {
                            // The also fields are not passed as conditions of the walk but
                            // compared record by record. With one key field, also[0] is checked
                            // against args[1].
                            if (!fieldOf(record, spec.also[i])
                                     .Equal(args[spec.fields.size() + i])) {
                              return {};
                            }
                          }
                          TY_ASSIGN_OR_RETURN(const std::int64_t id, identityOf(record));
                          ids.push_back(id);
                          return {};
                        });
    // Sorting before the cut keeps the lowest identities whatever order the walk met them in: 9,
    // 4, 7 with a limit of two answers 4 and 7.
    std::ranges::sort(ids);
    if (ids.size() > spec.most) ids.resize(spec.most);
    NativeRows rows;
    for (std::int64_t id : ids) rows.push_back({value::NewInteger(id)});
    // A walk that failed partway answers with its error, not with the identities gathered until
    // then.
    if (!walked) return std::unexpected(walked.error());
    return rows;
  };
}

}  // namespace

void zareridRegisterWrites(zarerid::Statements& out, const tessaly::Clock& clock) {
  // The clock is captured by reference and read at each new allocation, so it must outlive the
  // statements.
  out.Writes["qs.register.allocate"] = [&clock](const Context& ctx, zarerid::Writer& writer,
                                                const std::vector<value::Value>& args) {
    return zareridAllocate(ctx, writer, args, clock);
  };
  out.Reads["qs.register.orders"] = zareridRegisterOrders;
}

void zareridRegister(zarerid::Statements& out) {
  // Both customer lookups walk by_phone and drop records that billingCustomer rejects; the second
  // also requires the account name.
  out.Reads["qs.register.phone"] = registerLookup(
      {.table = "CUSTOMER", .key = "by_phone", .fields = {"PHONE"}, .billingOnly = true});
  out.Reads["qs.register.pair"] = registerLookup({.table = "CUSTOMER",
                                                  .key = "by_phone",
                                                  .fields = {"PHONE", "ACCT_NAME"},
                                                  .billingOnly = true});
  out.Reads["qs.register.job"] =
      registerLookup({.table = "ORDERS", .key = "by_WORK_ORDER", .fields = {"WORK_ORDER"}});
  // The customer is compared on each receipt of that number. If several still match, the limit of
  // one leaves the lowest identity.
  out.Reads["qs.order.receipt_opening"] = registerLookup({.table = "REGISTER",
                                                          .key = "receipt_number",
                                                          .fields = {"RECEIPT_NO"},
                                                          .also = {"CUST_ID"},
                                                          .most = 1});
  // Under company numbering receipt numbers repeat across companies: the
  // order's company tells its receipt from another company's.
  out.Reads["qs.order.receipt_opening.company"] =
      registerLookup({.table = "REGISTER",
                      .key = "receipt_number",
                      .fields = {"RECEIPT_NO"},
                      .also = {"CUST_ID", "COMPANY_ID"},
                      .most = 1});
}

}  // namespace quillstone::tessalyqs
