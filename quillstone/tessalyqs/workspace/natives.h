// What the native statements of the DBF workspace share: the binders that
// add each family to the statement table, the ASCII fold of name
// comparisons, the one-page identity query, the field reads of a stored
// record and the JSON entries of the annotation buckets.
//
// Every function here runs inside the caller's store transaction and keeps
// no state.
#ifndef QUILLSTONE_TESSALYQS_WORKSPACE_NATIVES_H_
#define QUILLSTONE_TESSALYQS_WORKSPACE_NATIVES_H_

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/calendar/config.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/base/json.h"
#include "tessaly/base/time.h"
#include "tessaly/record/record.h"
#include "tessaly/store/store.h"
#include "tessaly/store/zarerid/statements.h"
#include "tessaly/value/value.h"

namespace quillstone::tessalyqs {

using NativeRows = std::vector<std::vector<tessaly::value::Value>>;

// The counter row, numbering mode and number-occupied questions of the
// allocators.
void zareridCounters(tessaly::store::zarerid::Statements& out);
// The sibling, new-order, move and history statements of the note lists.
void zareridNotes(tessaly::store::zarerid::Statements& out);
// The profile, party, postal and technician lookups.
void zareridLookups(tessaly::store::zarerid::Statements& out);
// The customer matches, account pairs, form key, last job, its lines, the
// open balance and the two accounts of an order.
void zareridCustomers(tessaly::store::zarerid::Statements& out);
// The receipt allocation, whose first allocation of a pair takes its
// creation time from `clock`, and the open jobs of a billing account.
void zareridRegisterWrites(tessaly::store::zarerid::Statements& out,
                           const tessaly::Clock& clock = tessaly::SystemClock());
// The register's customer, job and receipt lookups.
void zareridRegister(tessaly::store::zarerid::Statements& out);
// The board's statements (zareridBoard), the booking reservations and the
// calendar's configuration and display settings of the workspace
// `folder`, whose configuration is `config`.
void zareridCalendar(tessaly::store::zarerid::Statements& out, const std::string& folder,
                     const calendar::Config& config);
// The calendar board's jobs and day notes of a date range, the calendar
// names, symbols and crews, the test-date flag, the symbol counter and the
// audit journal, whose entries take their time from `clock`.
void zareridBoard(tessaly::store::zarerid::Statements& out,
                  const tessaly::Clock& clock = tessaly::SystemClock());
// The catalog matches and names, the stock bindings of service lines and
// the journal of stock movements.
void zareridInventory(tessaly::store::zarerid::Statements& out,
                      const tessaly::Clock& clock = tessaly::SystemClock());
// The invoice history: postings, payments and events with their
// replacement links, the copy of a reservation to a replacing order, and
// the lines, payments and freed-slot reads of the invoice commands.
void zareridInvoices(tessaly::store::zarerid::Statements& out,
                     const tessaly::Clock& clock = tessaly::SystemClock());

// `text` with the ASCII letters A to Z made a to z; nothing else changes.
std::string zareridFold(std::string_view text);
// `text` without the space characters at either end (no other white space).
std::string_view trimBlanks(std::string_view text);

// A record number as bucket keys and payloads write it: decimal digits
// only, above 0; none for any other text.
std::optional<std::int64_t> positiveNumber(std::string_view text);

// The identities of the first page of `entity` in the order `order`, at
// most `limit` active records meeting `condition`, in the page's order.
tessaly::Result<NativeRows> zareridMatchIDs(const tessaly::Context& ctx,
                                            tessaly::store::Reader& reader, std::string_view entity,
                                            std::string_view order, std::int64_t limit,
                                            tessaly::store::Condition condition);

// The identities of the records of `entity` that a walk in the order of
// its search key `key` meets within the deleted scope and `conditions`
// and that `keep` accepts (every one without it), in walk order.
tessaly::Result<NativeRows> zareridWalkIDs(
    const tessaly::Context& ctx, tessaly::store::Reader& reader, std::string_view entity,
    std::string_view key, tessaly::store::DeletedScope deleted,
    const std::vector<tessaly::store::Condition>& conditions,
    const std::function<bool(const tessaly::record::Record&)>& keep = {});

// The store's refusal of a call with the wrong arguments.
tessaly::Error unknownArguments();
// The store's refusal of side data that does not decode or breaks its range.
tessaly::Error schemaMismatch(std::string_view what);

// The value of `field` of a record (the zero value when absent), its
// canonical text, and whether it is the bool true.
const tessaly::value::Value& fieldOf(const tessaly::record::Record& record, std::string_view field);
std::string textOf(const tessaly::record::Record& record, std::string_view field);
bool isTrue(const tessaly::record::Record& record, std::string_view field);
// Whether a CUSTOMER record is a billing account: SITE_BILL "B" (billing
// only) or "2" (both).
bool billingCustomer(const tessaly::record::Record& customer);
// The condition that `field` equals `v`.
tessaly::store::Condition equalTo(std::string field, tessaly::value::Value v);
// The record's identity, which must be one integer (else the kind error).
tessaly::Result<std::int64_t> identityOf(const tessaly::record::Record& record);

// A bucket as the transaction sees it; empty when never written.
tessaly::Result<tessaly::store::zarerid::Bucket> bucketOf(tessaly::store::zarerid::Reader& reader,
                                                          std::string_view bucket);
tessaly::Result<tessaly::store::zarerid::Bucket> bucketOf(tessaly::store::zarerid::Writer& writer,
                                                          std::string_view bucket);

// Stores `value` (a record that writes its JSON, members in declaration
// order) under `key` of `bucket`, replacing any entry, and answers 1. An
// empty bucket name or key is refused with the store's unknown error.
template <class T>
tessaly::Result<std::int64_t> saveZareridJSON(tessaly::store::zarerid::Writer& writer,
                                              std::string_view bucket, std::string_view key,
                                              const T& value) {
  tessaly::json::Writer out;
  TY_TRY(value.WriteJSON(out));
  TY_TRY(writer.Annotate(bucket, key, out.text()));
  return 1;
}

// Appends `detail` (a record that writes its JSON) to the journal `bucket`
// as {"OccurredAt": the clock's time in UTC, "Detail": detail} under the
// decimal text of the next value of the sequence of the same name, and
// answers 1. The sequence steps first: a later failure still consumes the
// number, and the caller's transaction decides what persists.
template <class T>
tessaly::Result<std::int64_t> zareridEvent(const tessaly::Context& ctx,
                                           tessaly::store::zarerid::Writer& writer,
                                           std::string_view bucket, const tessaly::Clock& clock,
                                           const T& detail) {
  TY_ASSIGN_OR_RETURN(const std::int64_t number, writer.Next(ctx, bucket));
  tessaly::json::Writer out;
  out.BeginObject().Key("OccurredAt").String(tessaly::FormatRFC3339(clock.Now())).Key("Detail");
  TY_TRY(detail.WriteJSON(out));
  out.EndObject();
  TY_TRY(writer.Annotate(bucket, std::to_string(number), out.text()));
  return 1;
}

// Decodes a bucket entry with `read`; text that is no JSON, or that `read`
// refuses (a fraction or a string for an integer member, among others),
// is the store's schema error.
tessaly::Status decodeZareridJSON(
    std::string_view text, const std::function<tessaly::Status(const nlohmann::json&)>& read);

template <class T>
tessaly::Result<T> readZareridJSON(std::string_view text) {
  T out{};
  TY_TRY(decodeZareridJSON(text, [&out](const nlohmann::json& tree) -> tessaly::Status {
    TY_ASSIGN_OR_RETURN(out, T::ReadJSON(tree));
    return {};
  }));
  return out;
}

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_WORKSPACE_NATIVES_H_
