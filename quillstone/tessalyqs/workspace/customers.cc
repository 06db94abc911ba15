// The customer searches of order entry and the customer file, the last job
// of a customer with its lines, the open balance of a billing account and
// the site and billing accounts of an order.
#include <algorithm>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "quillstone/orders/money.h"
#include "quillstone/store/names.h"
#include "quillstone/tessalyqs/workspace/natives.h"
#include "quillstone/tessalyqs/workspace/statements.h"

namespace quillstone::tessalyqs {
namespace {

namespace store = tessaly::store;
namespace value = tessaly::value;
namespace zarerid = tessaly::store::zarerid;
using tessaly::Context;
using tessaly::Result;
using tessaly::Status;
using tessaly::record::Record;

constexpr std::string_view kCustomers = "CUSTOMER";
constexpr std::string_view kOrders = "ORDERS";
constexpr std::string_view kAccountsBucket = "order_accounts";
// Counted in characters. formPrefix answers a longer key with no rows, and pads each stored
// billing key with this many blanks, so that a key ending in blanks is compared with blanks and
// not with the end of the string.
constexpr std::size_t kFormKeyLimit = 48;
// Serves two limits: walkPrefixes adds leading blanks only up to this many characters, and
// formPrefix takes this many characters of a key as its phone.
constexpr std::size_t kPhoneWidth = 13;
constexpr std::int64_t kHistoryLines = 100;

store::Condition condition(std::string field, std::string_view op, value::Value v) {
  return {.Field = std::move(field), .Op = std::string(op), .Value = std::move(v)};
}

// One hit of a customer match, ordered as the matches are answered.
struct match {
  // The defaulted comparison goes through the members in this order, so moving one changes the
  // order of the answers. The id comes last and settles records that agree in both texts.
  std::string primary, secondary;
  std::int64_t id = 0;
  friend auto operator<=>(const match&, const match&) = default;
};

// The typed text of a LIKE pattern "text%": the final "%" dropped and the
// backslash escapes undone. None when the pattern lacks its "%".
std::optional<std::string> likePrefix(std::string_view pattern) {
  if (pattern.empty() || pattern.back() != '%') return std::nullopt;
  pattern.remove_suffix(1);
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // A backslash is dropped only in front of a backslash, "%" or "_"; before another character,
    // or at the very end, it stays as text. The pattern "\%10%" loses its final "%" and then its
    // escape, which gives "%10".
    if (pattern[i] == '\\' && i + 1 < pattern.size() &&
        (pattern[i + 1] == '\\' || pattern[i + 1] == '%' || pattern[i + 1] == '_')) {
      ++i;
    }
    out += pattern[i];
  }
  return out;
}

std::size_t characterCount(std::string_view text) {
  // Counts the bytes that do not continue a UTF-8 character, that is, those not of the form
  // 10xxxxxx. A letter stored in two bytes counts once.
  return std::ranges::count_if(
      text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
}

// The prefixes the case-sensitive order is walked with: up to the first
// letter in both cases, or the whole needle when it holds none.
//
// A paired phone also matches a stored phone with leading blanks. A text
// value never ends in a blank, so no walk can ask for the prefix " "
// itself (it would read as the empty prefix, the whole table, and see
// every customer twice); the same prefixes behind each count of blanks
// that still fits the field cover those phones instead, each walk narrow
// and apart from the others.
std::vector<std::string> walkPrefixes(const std::string& needle, bool paired) {
  std::vector<std::string> out;
  // The needle arrives folded, so only small letters are looked for. For "(555)call" the walks are
  // "(555)c" and "(555)C". They reach more records than were asked for, so customerMatch has to
  // test the whole needle again.
  auto letter = std::ranges::find_if(needle, [](char c) { return c >= 'a' && c <= 'z'; });
  if (letter == needle.end()) {
    out.push_back(needle);
  } else {
    std::string lower(needle.begin(), letter + 1);
    std::string upper = lower;
    upper.back() = static_cast<char>(upper.back() - 'a' + 'A');
    out.push_back(std::move(lower));
    out.push_back(std::move(upper));
  }
  if (!paired || needle.empty()) return out;
  // Fixed before the loop because `out` grows inside it: the blanks go in front of the typed
  // prefixes, not of those already padded.
  const std::size_t typed = out.size();
  // "999-000-009" has 11 characters, so one and two blanks still fit into 13 and three do not. A
  // needle of 13 characters or more gets no padded walk.
  for (std::size_t blanks = 1; blanks + characterCount(needle) <= kPhoneWidth; ++blanks) {
    for (std::size_t n = 0; n < typed; ++n) out.push_back(std::string(blanks, ' ') + out[n]);
  }
  return out;
}

// Builds the reader of one match statement. `paired` asks for a whole phone and name instead of a
// pattern and expects the field PHONE; `first` answers one row instead of up to two. The lambda
// outlives this call in the statement table, so it holds the field and the flags by value.
zarerid::ReadFunction customerMatch(std::string field, bool billing, bool paired, bool first) {
  return [=](const Context& ctx, zarerid::Reader& reader,
             const std::vector<value::Value>& args) -> Result<NativeRows> {
    if (args.size() != (paired ? 2u : 1u)) return std::unexpected(unknownArguments());
    std::string needle = zareridFold(args[0].String());
    // Only the unpaired form brings a LIKE pattern. A paired phone is taken as it was typed, and
    // no escapes are read in it.
    if (!paired) {
      std::optional<std::string> prefix = likePrefix(needle);
      if (!prefix) return std::unexpected(unknownArguments());
      needle = std::move(*prefix);
    }
    const std::string other = paired ? zareridFold(args[1].String()) : std::string();
    const std::size_t limit = first ? 1 : 2;
    const bool byPhone = field == "PHONE";
    // Shared by all the walks. The walk for the small letter and the one for the capital each see
    // their own part of the key, so their hits are merged into one folded order here.
    std::vector<match> kept;
    for (const std::string& prefix : walkPrefixes(needle, paired)) {
      TY_TRY(visitZareridKey(
          ctx, reader, kCustomers, byPhone ? "by_phone" : "by_name",
          store::DeletedScope::ActiveOnly,
          {condition(field, store::OpPrefix, value::NewText(prefix).value())},
          [&](const Record& customer) -> Status {
            // With `first` the billing flag has no effect: a site record may then be the one that
            // is answered.
            if (billing && !first && !billingCustomer(customer)) return {};
            std::string phone = zareridFold(textOf(customer, "PHONE"));
            std::string name = zareridFold(textOf(customer, "ACCT_NAME"));
            // The searched field leads the order. The two conditions choose opposite strings, so
            // each string is moved from once.
            match hit{.primary = byPhone ? std::move(phone) : std::move(name),
                      .secondary = byPhone ? std::move(name) : std::move(phone)};
            // A pair must agree in the trimmed phone and in the whole name; a pattern only has to
            // begin the searched field.
            if (paired ? (trimBlanks(hit.primary) != needle || hit.secondary != other)
                       : !hit.primary.starts_with(needle)) {
              return {};
            }
            // The id must be set before the insertion, as it is the last part of the order.
            TY_ASSIGN_OR_RETURN(hit.id, identityOf(customer));
            // Inserts in order and then drops the greatest, so no more than `limit` hits stay
            // between two visits. With a limit of 2, the hits c, a, b leave {c}, {a, c} and {a,
            // b}. std::move is only a cast here, so upper_bound still reads an intact hit,
            // whichever argument is evaluated first.
            kept.insert(std::ranges::upper_bound(kept, hit), std::move(hit));
            if (kept.size() > limit) kept.pop_back();
            return {};
          }));
    }
    NativeRows rows;
    for (const match& hit : kept) rows.push_back({value::NewInteger(hit.id)});
    return rows;
  };
}

std::vector<store::Condition> accountPair(const std::vector<value::Value>& args) {
  // Compares the values as given, without the folding of customerMatch. Two arguments are read
  // without a check, so a caller tests their count first.
  return {condition("PHONE", store::OpEqual, args[0]),
          condition("ACCT_NAME", store::OpEqual, args[1])};
}

Result<NativeRows> exactCustomer(const Context& ctx, zarerid::Reader& reader,
                                 const std::vector<value::Value>& args) {
  if (args.size() != 2) return std::unexpected(unknownArguments());
  // Asks for a single record. Where several active customers share the phone and the name, the
  // order of by_phone decides which one is answered; billingMatches lists them all.
  const store::Select select{
      .Entity = std::string(kCustomers),
      .Where = store::Filter{.All = true, .Conditions = accountPair(args)},
      .Key = "by_phone",
      .From = store::Position::First,
      .Limit = 1,
      .Deleted = store::DeletedScope::ActiveOnly,
  };
  TY_ASSIGN_OR_RETURN(const store::Page page, reader.Select(ctx, select));
  if (page.Rows.empty()) return NativeRows{};
  TY_ASSIGN_OR_RETURN(const std::int64_t id, identityOf(page.Rows.front()));
  return NativeRows{{value::NewInteger(id)}};
}

Result<NativeRows> billingMatches(const Context& ctx, zarerid::Reader& reader,
                                  const std::vector<value::Value>& args) {
  if (args.size() != 2) return std::unexpected(unknownArguments());
  NativeRows rows;
  TY_TRY(visitZareridKey(
      ctx, reader, kCustomers, "by_phone", store::DeletedScope::ActiveOnly, accountPair(args),
      [&rows](const Record& customer) -> Status {
        TY_ASSIGN_OR_RETURN(const std::int64_t id, identityOf(customer));
        rows.push_back({value::NewInteger(id), value::NewInteger(customer.Version)});
        return {};
      }));
  return rows;
}

// The first `count` characters (not bytes) of `text`.
std::string_view leadingCharacters(std::string_view text, std::size_t count) {
  // Takes one lead byte and then its continuation bytes, so the cut does not fall inside a UTF-8
  // character. A shorter text comes back whole. The result is a view of the caller's text and must
  // not outlive it.
  std::size_t at = 0;
  for (std::size_t seen = 0; at < text.size() && seen < count; ++seen) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return text.substr(0, at);
}

Result<NativeRows> formPrefix(const Context& ctx, zarerid::Reader& reader,
                              const std::vector<value::Value>& args) {
  if (args.size() != 1) return std::unexpected(unknownArguments());
  const std::string key = args[0].String();
  const std::size_t n = characterCount(key);
  // Too long a key simply matches nothing, whereas a wrong number of arguments is an error.
  if (n > kFormKeyLimit) return NativeRows{};
  // A key is the phone followed by the name: "(999)000-0001QQX G" is split after its 13th
  // character.
  std::string_view phone = leadingCharacters(key, kPhoneWidth);
  // For a phone of blanks only, find_last_not_of gives npos, and npos + 1 wraps to 0, which leaves
  // an empty view.
  phone = phone.substr(0, phone.find_last_not_of(' ') + 1);
  TY_ASSIGN_OR_RETURN(value::Value phoneValue, value::NewText(phone));
  std::vector<std::int64_t> ids;
  // Below 13 characters the phone may be unfinished and is searched as a prefix; from 13 on it
  // must be equal. This only narrows the walk, since the whole key is tested on each record.
  TY_TRY(visitZareridKey(
      ctx, reader, kCustomers, "by_phone", store::DeletedScope::ActiveOnly,
      {condition("PHONE", n < kPhoneWidth ? store::OpPrefix : store::OpEqual, phoneValue)},
      [&](const Record& customer) -> Status {
        // Letter case counts here. The key still holds the blanks that were cut from the phone
        // above, so this test is stricter than the walk.
        const std::string billingKey =
            quillstone::store::CustomerBillingKey(textOf(customer, "PHONE"),
                                                  textOf(customer, "ACCT_NAME")) +
            std::string(kFormKeyLimit, ' ');
        if (!billingKey.starts_with(key)) return {};
        TY_ASSIGN_OR_RETURN(const std::int64_t id, identityOf(customer));
        ids.push_back(id);
        return {};
      }));
  // The walk runs in the order of the phone key but the two smallest ids are wanted, so all hits
  // are gathered before the cut.
  std::ranges::sort(ids);
  NativeRows rows;
  for (std::size_t i = 0; i < ids.size() && i < 2; ++i) rows.push_back({value::NewInteger(ids[i])});
  return rows;
}

Result<NativeRows> historyOrder(const Context& ctx, zarerid::Reader& reader,
                                const std::vector<value::Value>& args) {
  if (args.size() != 3) return std::unexpected(unknownArguments());
  std::string bestDate;
  std::int64_t best = 0;
  bool found = false;
  TY_TRY(visitZareridKey(ctx, reader, kOrders, "by_WORK_ORDER", store::DeletedScope::ActiveOnly,
                         {condition("WORK_ORDER", store::OpEqual, args[0])},
                         [&](const Record& order) -> Status {
                           if (isTrue(order, "VOIDED")) return {};
                           // An order is passed over only when both phones differ; agreeing in
                           // either one is enough.
                           if (!fieldOf(order, "PHONE").Equal(args[1]) &&
                               !fieldOf(order, "BILL_PHONE").Equal(args[2])) {
                             return {};
                           }
                           TY_ASSIGN_OR_RETURN(const std::int64_t id, identityOf(order));
                           std::string date = textOf(order, "WORK_DATE");
                           // The latest date wins, and on equal dates the greater id. Dates are
                           // compared as text, which works for the year-first form "2024-05-01".
                           // `found` lets the first order in, whatever its date and id.
                           if (!found || std::tie(date, id) > std::tie(bestDate, best)) {
                             bestDate = std::move(date);
                             best = id;
                             found = true;
                           }
                           return {};
                         }));
  if (!found) return NativeRows{};
  return NativeRows{{value::NewInteger(best)}};
}

Result<NativeRows> historyLines(const Context& ctx, zarerid::Reader& reader,
                                const std::vector<value::Value>& args) {
  if (args.size() != 1) return std::unexpected(unknownArguments());
  // One page is read and no next one, so the lines after the hundredth are left out.
  const store::Select select{
      .Entity = "OR_LINES",
      .Where = store::Filter{.All = true,
                             .Conditions = {condition("qs_order_id", store::OpEqual, args[0])}},
      .Key = "by_order",
      .From = store::Position::First,
      .Limit = kHistoryLines,
      .Deleted = store::DeletedScope::ActiveOnly,
  };
  TY_ASSIGN_OR_RETURN(const store::Page page, reader.Select(ctx, select));
  TY_ASSIGN_OR_RETURN(const zarerid::Bucket bases, bucketOf(reader, "service_basis"));
  NativeRows rows;
  for (const Record& line : page.Rows) {
    TY_ASSIGN_OR_RETURN(const std::int64_t id, identityOf(line));
    // A line without an entry under its decimal id keeps this null, typed as text, so that each
    // row has two columns.
    value::Value basis = value::Null(value::Text);
    if (auto stored = bases.find(std::to_string(id)); stored != bases.end()) {
      TY_ASSIGN_OR_RETURN(basis, value::NewText(stored->second));
    }
    rows.push_back({value::NewInteger(id), std::move(basis)});
  }
  return rows;
}

// The cents of a two-place amount field; any other value does not belong
// in the field. Unlike the draft amounts the posting reads from their text
// (orders::Money), a native row's value comes from the file's own field, so
// another scale is a fault of the file, not an entry to refuse.
Result<std::int64_t> cents(const Record& order, std::string_view field) {
  // An amount of 125.50 at scale 2 gives 12550 units. A value that cannot be read as a decimal
  // fails in the same way as one of another scale.
  const value::Value& amount = fieldOf(order, field);
  Result<value::ScaledUnits> units = amount.DecimalUnits();
  if (!units || units->scale != 2) {
    return std::unexpected(schemaMismatch(fmt::format("ORDERS {} is no two-place amount", field)));
  }
  return units->units;
}

Result<NativeRows> balance(const Context& ctx, zarerid::Reader& reader,
                           const std::vector<value::Value>& args) {
  if (args.size() != 3) return std::unexpected(unknownArguments());
  const std::string asOf = args[0].String();
  std::int64_t total = 0, interest = 0, due = 0;
  TY_TRY(visitZareridKey(ctx, reader, kOrders, "by_BILL_PHONE", store::DeletedScope::ActiveOnly,
                         {condition("BILL_PHONE", store::OpEqual, args[1]),
                          condition("BILL_TO", store::OpEqual, args[2])},
                         [&](const Record& order) -> Status {
                           if (!isTrue(order, "POSTED") || isTrue(order, "VOIDED")) return {};
                           TY_ASSIGN_OR_RETURN(const std::int64_t owed, cents(order, "BALANCE"));
                           // A credit or a settled order adds nothing, so credits are not set off
                           // against other orders. INTEREST is read only after this test and
                           // therefore matters only for orders that count.
                           if (owed <= 0) return {};
                           TY_ASSIGN_OR_RETURN(const std::int64_t charged,
                                               cents(order, "INTEREST"));
                           TY_ASSIGN_OR_RETURN(total, orders::MoneySum({total, owed}));
                           TY_ASSIGN_OR_RETURN(interest, orders::MoneySum({interest, charged}));
                           // `due` is a part of `total`, and an order due on the very day is
                           // included. The comparison is one of texts, so the argument must have
                           // the same year-first form as the field.
                           if (textOf(order, "DUE_DATE") <= asOf) {
                             TY_ASSIGN_OR_RETURN(due, orders::MoneySum({due, owed}));
                           }
                           return {};
                         }));
  // One row is answered even when no order was found; it then holds three zeros.
  return NativeRows{
      {value::NewInteger(total), value::NewInteger(interest), value::NewInteger(due)}};
}

Result<NativeRows> readAccounts(const Context&, zarerid::Reader& reader,
                                const std::vector<value::Value>& args) {
  if (args.size() != 1) return std::unexpected(unknownArguments());
  TY_ASSIGN_OR_RETURN(const zarerid::Bucket accounts, bucketOf(reader, kAccountsBucket));
  auto stored = accounts.find(args[0].String());
  if (stored == accounts.end()) return NativeRows{};
  // A view into the text held by `accounts`, which lives to the end of the function.
  const std::string_view payload = stored->second;
  const std::size_t comma = payload.find(',');
  std::optional<std::int64_t> site, billing;
  if (comma != std::string_view::npos) {
    site = positiveNumber(payload.substr(0, comma));
    billing = positiveNumber(payload.substr(comma + 1));
  }
  // An order without an entry answers no rows, but an entry that does not give two positive
  // numbers, such as "17" or "0,42", is an error.
  if (!site || !billing) {
    return std::unexpected(schemaMismatch(fmt::format("order accounts {}", payload)));
  }
  return NativeRows{{value::NewInteger(*site), value::NewInteger(*billing)}};
}

Result<std::int64_t> writeAccounts(const Context& ctx, zarerid::Writer& writer,
                                   const std::vector<value::Value>& args) {
  if (args.size() != 3) return std::unexpected(unknownArguments());
  // The order, the site customer and the billing customer, as the arguments come. All three are
  // tested before the annotation, so a failed test writes nothing.
  const std::pair<std::string_view, const value::Value*> records[] = {
      {kOrders, &args[0]}, {kCustomers, &args[1]}, {kCustomers, &args[2]}};
  for (const auto& [entity, id] : records) {
    TY_ASSIGN_OR_RETURN(const Record record, writer.Get(ctx, entity, {*id}));
    // Get can answer a deleted record, which counts as absent here.
    if (record.DeletedAt) return std::unexpected(tessaly::Error(store::ErrNotFound));
  }
  // Writes "site,billing", for example "17,42". readAccounts splits this form at the comma, so the
  // two must change together.
  TY_TRY(writer.Annotate(kAccountsBucket, args[0].String(),
                         args[1].String() + "," + args[2].String()));
  return 1;
}

}  // namespace

void zareridCustomers(zarerid::Statements& out) {
  struct family {
    const char* field;
    bool billing, paired, first;
  };
  // `paired` occurs only with PHONE, as customerMatch needs it, and `first` only together with
  // `billing`.
  for (const family& f :
       {family{"PHONE", false, false, false}, family{"PHONE", true, false, false},
        family{"PHONE", true, false, true}, family{"PHONE", true, true, false},
        family{"PHONE", true, true, true}, family{"ACCT_NAME", false, false, false},
        family{"ACCT_NAME", true, false, false}, family{"ACCT_NAME", true, false, true}}) {
    // The flags are formatted as "true" and "false", which gives names like
    // "qs.customer.match.PHONE.true.true.false". Callers must use the same spelling and order.
    out.Reads[fmt::format("qs.customer.match.{}.{}.{}.{}", f.field, f.billing, f.paired, f.first)] =
        customerMatch(f.field, f.billing, f.paired, f.first);
  }
  out.Reads["qs.contract.billingMatches"] = billingMatches;
  out.Reads["qs.customer.save.exact"] = exactCustomer;
  out.Reads["qs.customer.form.prefix"] = formPrefix;
  out.Reads["qs.customer.history.order"] = historyOrder;
  out.Reads["qs.customer.history.lines"] = historyLines;
  out.Reads["qs.customer.balance"] = balance;
  out.Reads["qs.order.customers.links"] = readAccounts;
  out.Writes["qs.order.customers.link"] = writeAccounts;
}

}  // namespace quillstone::tessalyqs
