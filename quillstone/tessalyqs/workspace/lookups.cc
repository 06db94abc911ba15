// The small lookups of order entry, the catalog and the customer file: the
// profile rows of a user, commission parties by number or name, the people
// and sources that bear a name, postal records and the other jobs that hold
// a technician in a time slot.
#include <algorithm>
#include <optional>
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
using tessaly::Status;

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

// The technician order keys TECH + DTOS(T_DATE) + T_TIME as stored, case
// and leading blanks kept, while a name matches folded and trimmed.
constexpr std::string_view kTechOrder = "by_TECH";
constexpr std::size_t kTechWidth = 25;

// Whether an active technician row's TECH begins with `prefix`.
Result<bool> techPrefixHeld(const Context& ctx, zarerid::Reader& reader,
                            const std::string& prefix) {
  TY_ASSIGN_OR_RETURN(value::Value v, value::NewText(prefix));
  TY_ASSIGN_OR_RETURN(
      const store::Page page,
      reader.Select(ctx, {.Entity = "TE_LINES",
                          .Where = store::Filter{.All = true,
                                                 .Conditions = {{.Field = "TECH",
                                                                 .Op = std::string(store::OpPrefix),
                                                                 .Value = std::move(v)}}},
                          .Key = std::string(kTechOrder),
                          .From = store::Position::First,
                          .Limit = 1,
                          .Deleted = store::DeletedScope::ActiveOnly}));
  return !page.Rows.empty();
}

// Adds to `out` every stored TECH text, as far as the rows hold it, that
// reads as `name` (folded, non-blank at both ends) once folded and
// trimmed: the name's letters in either case after any leading blanks.
// Each branch is followed only while some row's TECH begins with it, so
// the seeks grow with the spellings present, not with the rows.
Status techSpellings(const Context& ctx, zarerid::Reader& reader, const std::string& name,
                     std::string prefix, std::size_t at, std::vector<std::string>& out) {
  if (at == name.size()) {
    out.push_back(std::move(prefix));
    return {};
  }
  if (at == 0 && prefix.size() + 1 + name.size() <= kTechWidth) {
    TY_ASSIGN_OR_RETURN(const bool blank, techPrefixHeld(ctx, reader, prefix + ' '));
    if (blank) TY_TRY(techSpellings(ctx, reader, name, prefix + ' ', 0, out));
  }
  const char c = name[at];
  if (c < 'a' || c > 'z') return techSpellings(ctx, reader, name, prefix + c, at + 1, out);
  for (const char variant : {static_cast<char>(c - 'a' + 'A'), c}) {
    TY_ASSIGN_OR_RETURN(const bool held, techPrefixHeld(ctx, reader, prefix + variant));
    if (held) TY_TRY(techSpellings(ctx, reader, name, prefix + variant, at + 1, out));
  }
  return {};
}

// The rows of other live, unvoided jobs naming the technician `args[0]`
// (folded and trimmed) on the days from `first` to `last` and, unless
// `slot` is absent, in that slot, excluding the job `order`: row id, row
// version, job id, job version, WORK_ORDER and TIME, then the row's T_DATE
// and T_TIME when `dated`; by job, then in record order within one job.
Result<NativeRows> technicianBookingRows(const Context& ctx, zarerid::Reader& reader,
                                         const std::string& name, const std::string& first,
                                         const std::string& last,
                                         const std::optional<std::string>& slot,
                                         const value::Value& order_id, bool dated) {
  NativeRows rows;
  const RecordVisitor visit = [&](const tessaly::record::Record& line) -> tessaly::Status {
    const value::Value& order = fieldOf(line, "qs_order_id");
    if (order.IsNull() || !order.Kind().Valid() || order.Equal(order_id)) return {};
    const std::string day = textOf(line, "T_DATE");
    if (day < first || day > last || (slot && textOf(line, "T_TIME") != *slot)) return {};
    if (trimBlanks(zareridFold(textOf(line, "TECH"))) != name) return {};
    TY_ASSIGN_OR_RETURN(const tessaly::record::Record job, reader.Get(ctx, "ORDERS", {order}));
    if (job.DeletedAt || isTrue(job, "VOIDED")) return {};
    TY_ASSIGN_OR_RETURN(const std::int64_t id, identityOf(line));
    TY_ASSIGN_OR_RETURN(value::Value time, value::NewText(textOf(line, "TIME")));
    std::vector<value::Value> row{
        value::NewInteger(id),          value::NewInteger(line.Version), order,
        value::NewInteger(job.Version), fieldOf(job, "WORK_ORDER"),      std::move(time)};
    if (dated) {
      TY_ASSIGN_OR_RETURN(row.emplace_back(), value::NewText(day));
      TY_ASSIGN_OR_RETURN(row.emplace_back(), value::NewText(textOf(line, "T_TIME")));
    }
    rows.push_back(std::move(row));
    return {};
  };
  Result<value::Value> from = value::ParseDate(first);
  Result<value::Value> to = value::ParseDate(last);
  const bool seekable = from && from->String() == first && to && to->String() == last &&
                        name.size() <= kTechWidth && trimBlanks(name).size() == name.size();
  if (seekable) {
    // Each spelling of the name is one key range of the technician order
    // over those days (and that slot).
    std::vector<std::string> spellings;
    if (name.empty()) {
      spellings.emplace_back();
    } else {
      TY_TRY(techSpellings(ctx, reader, name, "", 0, spellings));
    }
    for (const std::string& spelling : spellings) {
      TY_ASSIGN_OR_RETURN(value::Value tech, value::NewText(spelling));
      std::vector<store::Condition> range{equalTo("TECH", std::move(tech))};
      if (first == last) {
        range.push_back(equalTo("T_DATE", *from));
        if (slot) {
          TY_ASSIGN_OR_RETURN(value::Value time, value::NewText(*slot));
          range.push_back(equalTo("T_TIME", std::move(time)));
        }
      } else {
        range.push_back(
            {.Field = "T_DATE", .Op = std::string(store::OpGreaterEqual), .Value = *from});
        range.push_back({.Field = "T_DATE", .Op = std::string(store::OpLessEqual), .Value = *to});
      }
      TY_TRY(visitZareridKey(ctx, reader, "TE_LINES", kTechOrder, store::DeletedScope::ActiveOnly,
                             range, visit));
    }
  } else {
    // A day or name no key can hold is compared row by row.
    TY_TRY(visitZarerid(ctx, reader, "TE_LINES", store::DeletedScope::ActiveOnly, visit));
  }
  // By order, then in record order within one order: the key ranges of
  // several spellings come in no common order.
  std::ranges::sort(rows, {}, [](const std::vector<value::Value>& row) {
    return std::pair{integerOr0(row[2]), integerOr0(row[0])};
  });
  return rows;
}

// Technician, date, slot and the job to leave out.
Result<NativeRows> technicianContext(const Context& ctx, zarerid::Reader& reader,
                                     const std::vector<value::Value>& args) {
  if (args.size() != 4) return std::unexpected(unknownArguments());
  const std::string date = args[1].String();
  return technicianBookingRows(ctx, reader, zareridFold(args[0].String()), date, date,
                               args[2].String(), args[3], false);
}

// Technician, first and last date and the job to leave out.
Result<NativeRows> technicianBookings(const Context& ctx, zarerid::Reader& reader,
                                      const std::vector<value::Value>& args) {
  if (args.size() != 4) return std::unexpected(unknownArguments());
  return technicianBookingRows(ctx, reader, zareridFold(args[0].String()), args[1].String(),
                               args[2].String(), std::nullopt, args[3], true);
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
  out.Reads["qs.technician.bookings"] = technicianBookings;
}

}  // namespace quillstone::tessalyqs
