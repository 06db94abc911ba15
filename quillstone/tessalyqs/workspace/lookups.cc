// The small lookups of order entry, the catalog and the customer file: the
// profile rows of a user, commission parties by number or name, the people
// and sources that bear a name, postal records and the other jobs that hold
// a technician in a time slot.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "quillstone/tessalyqs/workspace/natives.h"
#include "quillstone/tessalyqs/workspace/parties.h"
#include "quillstone/tessalyqs/workspace/statements.h"

namespace quillstone::tessalyqs {
namespace {

namespace store = tessaly::store;
namespace value = tessaly::value;
namespace zarerid = tessaly::store::zarerid;
using tessaly::Context;
using tessaly::Result;

constexpr std::int64_t kPostalLimit = 4097;
constexpr std::int64_t kTaxPostalPage = 64;

bool nonNullText(const value::Value& v) { return v.Kind() == value::Text && !v.IsNull(); }

// The first two SYSTEM rows of a user name, compared folded and trimmed;
// with a column, each row also holds the version and that column.
zarerid::ReadFunction profile(std::string column) {
  return [column = std::move(column)](const Context& ctx, zarerid::Reader& reader,
                                      const std::vector<value::Value>& args) -> Result<NativeRows> {
    if (args.size() != 1 || !nonNullText(args[0])) return std::unexpected(unknownArguments());
    const std::string user(trimBlanks(zareridFold(args[0].String())));
    NativeRows rows;
    TY_TRY(visitZarerid(ctx, reader, "SYSTEM", store::DeletedScope::ActiveOnly,
                        [&](const tessaly::record::Record& record) -> tessaly::Status {
                          if (rows.size() == 2 ||
                              trimBlanks(zareridFold(textOf(record, "USER_NAME"))) != user) {
                            return {};
                          }
                          TY_ASSIGN_OR_RETURN(const std::int64_t id, identityOf(record));
                          std::vector<value::Value> row = {value::NewInteger(id)};
                          if (!column.empty()) {
                            row.push_back(value::NewInteger(record.Version));
                            row.push_back(fieldOf(record, column));
                          }
                          rows.push_back(std::move(row));
                          return {};
                        }));
    return rows;
  };
}

zarerid::ReadFunction partyMatch(std::string party, std::string field) {
  return [party = std::move(party), field = std::move(field)](
             const Context& ctx, zarerid::Reader& reader,
             const std::vector<value::Value>& args) -> Result<NativeRows> {
    if (args.size() != 2 || !args[0].Equal(args[1])) return std::unexpected(unknownArguments());
    TY_ASSIGN_OR_RETURN(const std::string table, orderPartyEntity(party));
    return zareridMatchIDs(ctx, reader, table, "by_" + field, 2,
                           {.Field = field, .Op = std::string(store::OpPrefix), .Value = args[0]});
  };
}

zarerid::ReadFunction partyOpening(std::string party) {
  return [party = std::move(party)](const Context& ctx, zarerid::Reader& reader,
                                    const std::vector<value::Value>& args) -> Result<NativeRows> {
    if (args.size() != 1) return std::unexpected(unknownArguments());
    TY_ASSIGN_OR_RETURN(const std::string table, orderPartyEntity(party));
    return zareridMatchIDs(ctx, reader, table, "by_ACCT_NAME", 1, equalTo("ACCT_NAME", args[0]));
  };
}

// A key without letters is found by the key order; one with letters by a
// walk that compares the folded keys, since the order is case-sensitive.
Result<NativeRows> postalDefinitions(const Context& ctx, zarerid::Reader& reader,
                                     const std::vector<value::Value>& args) {
  if (args.size() != 1 || args[0].IsNull()) return std::unexpected(unknownArguments());
  const std::string key = zareridFold(args[0].String());
  if (std::ranges::none_of(key, [](char c) { return c >= 'a' && c <= 'z'; })) {
    return zareridMatchIDs(ctx, reader, "ZIP", "by_zip", kPostalLimit, equalTo("ZIP", args[0]));
  }
  NativeRows rows;
  TY_TRY(visitZarerid(ctx, reader, "ZIP", store::DeletedScope::ActiveOnly,
                      [&](const tessaly::record::Record& record) -> tessaly::Status {
                        if (std::ssize(rows) == kPostalLimit ||
                            zareridFold(textOf(record, "ZIP")) != key) {
                          return {};
                        }
                        TY_ASSIGN_OR_RETURN(const std::int64_t id, identityOf(record));
                        rows.push_back({value::NewInteger(id)});
                        return {};
                      }));
  return rows;
}

// The last record of the key whose district matches, read backwards a
// page at a time.
Result<NativeRows> taxPostal(const Context& ctx, zarerid::Reader& reader,
                             const std::vector<value::Value>& args) {
  if (args.size() != 2) return std::unexpected(unknownArguments());
  const std::string district = args[1].String();
  store::Select select{
      .Entity = "ZIP",
      .Where = store::Filter{.All = true, .Conditions = {equalTo("ZIP", args[0])}},
      .Key = "by_zip",
      .From = store::Position::Last,
      .Limit = kTaxPostalPage,
      .Deleted = store::DeletedScope::ActiveOnly,
  };
  for (;;) {
    TY_ASSIGN_OR_RETURN(const store::Page page, reader.Select(ctx, select));
    for (auto row = page.Rows.rbegin(); row != page.Rows.rend(); ++row) {
      if (trimBlanks(textOf(*row, "DISTRICT")) != district) continue;
      TY_ASSIGN_OR_RETURN(const std::int64_t id, identityOf(*row));
      return NativeRows{{value::NewInteger(id)}};
    }
    if (!page.HasPrevious || page.Cursors.empty()) return NativeRows{};
    select.From = store::Position::Before;
    select.At = page.Cursors.front();
  }
}

std::int64_t integerOr0(const value::Value& v) {
  Result<std::int64_t> n = v.Integer();
  return n ? *n : 0;
}

Result<NativeRows> technicianContext(const Context& ctx, zarerid::Reader& reader,
                                     const std::vector<value::Value>& args) {
  if (args.size() != 4) return std::unexpected(unknownArguments());
  const std::string name = zareridFold(args[0].String());
  const std::string date = args[1].String();
  const std::string slot = args[2].String();
  NativeRows rows;
  TY_TRY(visitZarerid(
      ctx, reader, "TE_LINES", store::DeletedScope::ActiveOnly,
      [&](const tessaly::record::Record& line) -> tessaly::Status {
        const value::Value& order = fieldOf(line, "qs_order_id");
        if (order.IsNull() || !order.Kind().Valid() || order.Equal(args[3])) return {};
        if (textOf(line, "T_DATE") != date || textOf(line, "T_TIME") != slot) return {};
        if (trimBlanks(zareridFold(textOf(line, "TECH"))) != name) return {};
        TY_ASSIGN_OR_RETURN(const tessaly::record::Record job, reader.Get(ctx, "ORDERS", {order}));
        if (job.DeletedAt || isTrue(job, "VOIDED")) return {};
        TY_ASSIGN_OR_RETURN(const std::int64_t id, identityOf(line));
        TY_ASSIGN_OR_RETURN(value::Value time, value::NewText(textOf(line, "TIME")));
        rows.push_back({value::NewInteger(id), value::NewInteger(line.Version), order,
                        value::NewInteger(job.Version), fieldOf(job, "WORK_ORDER"),
                        std::move(time)});
        return {};
      }));
  std::ranges::stable_sort(rows, {},
                           [](const std::vector<value::Value>& row) { return integerOr0(row[2]); });
  return rows;
}

}  // namespace

void zareridLookups(zarerid::Statements& out) {
  out.Reads["qs.catalog.profile"] = profile("COUNTRY");
  out.Reads["qs.order.profile_owner"] = profile("");
  out.Reads["qs.customer.save.profile"] = profile("DEF_COMP");
  for (const char* party : {"SOURCE", "AGENT"}) {
    for (const char* field : {"ACCT_ID", "ACCT_NAME"}) {
      out.Reads[fmt::format("qs.party.match.{}.{}", party, field)] = partyMatch(party, field);
    }
    out.Reads[fmt::format("qs.party.opening.{}", party)] = partyOpening(party);
  }
  out.Reads["qs.postal.definitions"] = postalDefinitions;
  out.Reads["qs.order.tax.postal"] = taxPostal;
  out.Reads["qs.technician.context"] = technicianContext;
}

}  // namespace quillstone::tessalyqs
