/*
 * Reads the technicians of an order and their availability, and answers the technician rule's
 * questions from those reads. A context is built in three steps: the Personnel facts, the bookings
 * on other jobs, and a seal made with the name, date, slot and order. The helpers that do this
 * open no snapshot of their own; their callers run them inside inReadSnapshot, so that person and
 * bookings come from one state of storage. Backend methods translate store errors through
 * productError, while the free functions return them as they come. Order lines are read
 * separately, page by page, with a limit that refuses rather than cuts.
 */
#include "quillstone/tessalyqs/orders/technician_reads.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "quillstone/contracts/technicians.h"
#include "quillstone/schema/catalog.h"
#include "quillstone/store/values.h"
#include "quillstone/tessalyqs/orders/party_reads.h"
#include "quillstone/tessalyqs/orders/technician_conversion.h"
#include "quillstone/tessalyqs/reference/refusals.h"
#include "quillstone/tessalyqs/reference/stored_record.h"
#include "tessaly/base/unicode.h"
#include "tessaly/store/tables.h"

namespace quillstone::tessalyqs {
namespace {

namespace record = tessaly::record;
namespace value = tessaly::value;
using tessaly::Context;
using tessaly::Error;
using tessaly::Result;
using tessaly::Status;

// Technicians are Personnel records, found as the AGENT party finds them.
constexpr std::string_view kPersonnelParty = "AGENT";
// Limits a single page only; readOrderLines follows the cursors until no page is left.
constexpr std::int64_t kPage = 100;

// Strips the space character alone, so tabs and line ends stay. The result is a view into the
// caller's text.
std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// Success passes through unchanged. A Status can be passed too, which is how TechnicianContexts
// translates the outcome of a whole snapshot.
template <class T>
Result<T> mapped(Result<T> result) {
  if (!result) return std::unexpected(productError(result.error()));
  return result;
}

// A rate of a person read: its text, "0" when it has none.
std::string rateOf(const store::Record& person, std::string_view field) {
  std::string text = store::Text(person.Values, field);
  return text.empty() ? std::string("0") : text;
}

// The Personnel facts of a technician's context, no bookings yet.
Result<editor::TechnicianContext> personFacts(const Context& ctx, tessaly::store::Reader& reader,
                                              std::string_view name, std::int64_t person_id,
                                              std::int64_t person_version) {
  // These rates stand when no person id is given, so a name not tied to a record has "0.00"
  // throughout. A person whose rate field is empty gets "0" from rateOf instead, so the two cases
  // differ as text.
  editor::TechnicianContext out{.LaborRate = "0.00",
                                .MinimumLabor = "0.00",
                                .CommissionRate = "0.00",
                                .MinimumCommission = "0.00",
                                .AddonRate = "0.00"};
  if (person_id > 0) {
    TY_ASSIGN_OR_RETURN(const record::Record read,
                        reader.Get(ctx, "PERSON", {value::NewInteger(person_id)}));
    TY_ASSIGN_OR_RETURN(const store::Record person, legacyStoredRecord(&read));
    // A person_version of 0 accepts whatever version is stored. Otherwise it must match exactly:
    // asking for 3 when 4 is stored is a conflict, so rates are not taken from a record that
    // changed since the caller read it.
    if (person.Deleted || (person_version > 0 && person_version != person.Version)) {
      return std::unexpected(Error(store::ErrConflict));
    }
    // The id and the name must belong together, ignoring case and outer blanks: " smith " matches
    // "SMITH". A mismatch is ErrInvalid and not a conflict, since the record is current but is
    // another person's.
    if (tessaly::unicode::ToUpper(trimBlanks(store::Text(person.Values, "ACCT_NAME"))) !=
        tessaly::unicode::ToUpper(trimBlanks(name))) {
      return std::unexpected(Error(store::ErrInvalid));
    }
    out.PersonID = person_id;
    // The version read is reported, not the one asked for, so a caller that passed 0 learns it
    // here.
    out.PersonVersion = person.Version;
    out.LaborRate = rateOf(person, "LABOR_RATE");
    out.MinimumLabor = rateOf(person, "MIN_LABOR");
    out.CommissionRate = rateOf(person, "COMM_RATE");
    out.MinimumCommission = rateOf(person, "MIN_COMM");
    out.AddonRate = rateOf(person, "ADDON_RATE");
  }
  return out;
}

// Runs the bookings statement `statement` with `args`, each row's booking
// passed to `take` with the row's other columns past the first six.
Status readBookings(
    const Context& ctx, tessaly::store::Reader& reader, std::string_view statement,
    const std::vector<value::Value>& args, std::size_t columns,
    const std::function<void(editor::TechnicianConflict, const std::vector<value::Value>&)>& take) {
  TY_ASSIGN_OR_RETURN(std::unique_ptr<tessaly::store::Rows> rows,
                      reader.Query(ctx, statement, args));
  // Early exits go through here so that the rows are closed. The result of Close is dropped
  // because the error already at hand is the one to report.
  const auto fail = [&](Error error) -> Status {
    (void)rows->Close();
    return std::unexpected(std::move(error));
  };
  while (rows->Next()) {
    const std::vector<value::Value> row = rows->Values();
    // Has to come before the row is indexed. The context statement gives 6 columns, the bookings
    // statement 8, with day and slot at the end.
    if (row.size() != columns) return fail(Error::New("invalid technician availability shape"));
    // The row "3|1|2|5|000102|002:30" gives ID 3, Version 1, OrderID 2 and OrderVersion 5, then
    // Number and Duration as text.
    std::int64_t numbers[4];
    for (int i = 0; i < 4; ++i) {
      Result<std::int64_t> n = row[i].Integer();
      if (!n) return fail(n.error());
      numbers[i] = *n;
    }
    // The booking is handed over by value for the callback to move from; the row is only borrowed
    // for the call.
    take({.ID = numbers[0],
          .Version = numbers[1],
          .OrderID = numbers[2],
          .OrderVersion = numbers[3],
          .Number = row[4].String(),
          .Duration = row[5].String()},
         row);
  }
  // Next also returns false after a failure, so Err tells a broken read from the end of the rows.
  // Close runs before either error is returned, and the read error takes precedence.
  Status failed = rows->Err();
  Status closed = rows->Close();
  TY_TRY(failed);
  TY_TRY(closed);
  return {};
}

Result<editor::TechnicianContext> readContext(const Context& ctx, tessaly::store::Reader& reader,
                                              std::string_view name, std::string_view date,
                                              std::string_view slot, std::int64_t order_id,
                                              std::int64_t person_id, std::int64_t person_version) {
  // The person is checked first, so a stale version or a wrong name fails before the bookings are
  // queried.
  TY_ASSIGN_OR_RETURN(editor::TechnicianContext out,
                      personFacts(ctx, reader, name, person_id, person_version));
  // The query gets the name without outer blanks, while the seal below gets it as the caller gave
  // it.
  TY_ASSIGN_OR_RETURN(const value::Value typed, value::NewText(trimBlanks(name)));
  TY_ASSIGN_OR_RETURN(const value::Value on, value::NewText(date));
  TY_ASSIGN_OR_RETURN(const value::Value at, value::NewText(slot));
  TY_TRY(readBookings(ctx, reader, kTechnicianContextStatement,
                      {typed, on, at, value::NewInteger(order_id)}, 6,
                      [&](editor::TechnicianConflict booking, const std::vector<value::Value>&) {
                        out.Conflicts.push_back(std::move(booking));
                      }));
  return editor::SealTechnicianContext(name, date, slot, order_id, std::move(out));
}

// Whether `text` is a date as the bookings' T_DATE holds it.
bool bookingDay(std::string_view text) {
  // A round trip: the text must parse and print back unchanged. This matters because readContexts
  // later finds bookings by comparing day texts, where another spelling of the same date would
  // find nothing.
  Result<value::Value> day = value::ParseDate(text);
  return day && day->String() == text;
}

// One read of the person and one query serve the whole list. The result has one context per
// requested pair, in the order asked and with repeated pairs repeated.
Result<std::vector<editor::TechnicianContext>> readContexts(
    const Context& ctx, tessaly::store::Reader& reader, std::string_view name,
    const std::vector<std::pair<std::string, std::string>>& days, std::int64_t order_id,
    std::int64_t person_id, std::int64_t person_version) {
  std::vector<editor::TechnicianContext> out;
  out.reserve(days.size());
  // An empty list has no first or last day, and the iterators from minmax_element below could not
  // be dereferenced.
  if (days.empty()) return out;
  // Days of no date the bookings hold are read one at a time.
  if (!std::ranges::all_of(days, [](const auto& day) { return bookingDay(day.first); })) {
    // One such day is enough to send the whole list this way, because the range query needs a
    // usable first and last day.
    for (const auto& [date, slot] : days) {
      TY_ASSIGN_OR_RETURN(out.emplace_back(), readContext(ctx, reader, name, date, slot, order_id,
                                                          person_id, person_version));
    }
    return out;
  }
  TY_ASSIGN_OR_RETURN(const editor::TechnicianContext facts,
                      personFacts(ctx, reader, name, person_id, person_version));
  // Comparing texts finds the earliest and latest day because the form is fixed in width with the
  // year first, as in 2024-03-05. The projection names a reference as its return type, since a
  // plain lambda would copy each string.
  const auto [first, last] = std::ranges::minmax_element(
      days, {}, [](const auto& day) -> const std::string& { return day.first; });
  TY_ASSIGN_OR_RETURN(const value::Value typed, value::NewText(trimBlanks(name)));
  TY_ASSIGN_OR_RETURN(const value::Value from, value::NewText(first->first));
  TY_ASSIGN_OR_RETURN(const value::Value to, value::NewText(last->first));
  // The bookings of each day and slot, in the order of the read: by job,
  // then by row, as each day's own read gives them.
  std::map<std::pair<std::string, std::string>, std::vector<editor::TechnicianConflict>> booked;
  TY_TRY(readBookings(
      ctx, reader, kTechnicianBookingsStatement, {typed, from, to, value::NewInteger(order_id)}, 8,
      [&](editor::TechnicianConflict booking, const std::vector<value::Value>& row) {
        // Columns 6 and 7 are the day and the slot. A row without a slot gives an empty text,
        // which matches a request for the slot "".
        booked[{row[6].String(), row[7].String()}].push_back(std::move(booking));
      }));
  // The range may bring days and slots nobody asked for; they simply stay in the map. Asked for AM
  // and PM of one day with only AM booked, the first context gets the bookings and the second
  // keeps the empty list from facts.
  for (const auto& [date, slot] : days) {
    editor::TechnicianContext context = facts;
    if (auto found = booked.find({date, slot}); found != booked.end()) {
      // Copied and not moved, because the same day and slot may be asked for more than once.
      context.Conflicts = found->second;
    }
    out.push_back(editor::SealTechnicianContext(name, date, slot, order_id, std::move(context)));
  }
  return out;
}

}  // namespace

Result<store::Record> CanonicalTechnicianBackend::Get(const Context& ctx, std::string_view entity,
                                                      std::int64_t id) {
  TY_ASSIGN_OR_RETURN(const record::Record read,
                      mapped(Reader.Get(ctx, entity, {value::NewInteger(id)})));
  return legacyStoredRecord(&read);
}

Result<store::Record> CanonicalTechnicianBackend::Get(const Context& ctx, std::string_view table,
                                                      std::int64_t id) const {
  // The const form goes through a temporary backend on the same reader, since the other Get cannot
  // be called on a const object.
  return CanonicalTechnicianBackend(Reader).Get(ctx, table, id);
}

Result<std::optional<std::string>> CanonicalTechnicianBackend::CanonicalValue(
    std::string_view entity, std::string_view field, const std::optional<std::string>& text) {
  TY_ASSIGN_OR_RETURN(const schema::Catalog catalog, schema::LoadRuntime());
  // The entity is found in any case but the field name must match exactly. The pointer reaches
  // into the local catalog and must not leave this function.
  const schema::Table* table = catalog.Table(tessaly::unicode::ToUpper(entity));
  if (table == nullptr) return std::unexpected(Error(store::ErrInvalid));
  for (const schema::Field& candidate : table->Fields) {
    if (candidate.Name == field) return store::CanonicalFieldValue(candidate, text);
  }
  return std::unexpected(Error(store::ErrInvalid));
}

// Finding nobody is a success in which Found is not set here, so a caller has to look at Found
// before using Record.
Result<editor::PersonFound> CanonicalTechnicianBackend::OpeningOrderPerson(const Context& ctx,
                                                                           std::string_view name) {
  editor::PersonFound out;
  Status read =
      inReadSnapshot(ctx, Reader, [&](const Context& c, tessaly::store::Reader& r) -> Status {
        TY_ASSIGN_OR_RETURN(const std::optional<record::Record> person,
                            ReadOpeningOrderParty(c, r, kPersonnelParty, name));
        if (!person) return Status{};
        TY_ASSIGN_OR_RETURN(out.Record, legacyStoredRecord(&*person));
        // Set after the conversion, so Found is true only when Record has been filled.
        out.Found = true;
        return Status{};
      });
  if (!read) return std::unexpected(productError(read.error()));
  return out;
}

Result<store::OrderReferenceReader::PersonLookup> CanonicalTechnicianBackend::OpeningOrderPerson(
    const Context& ctx, std::string_view name) const {
  TY_ASSIGN_OR_RETURN(editor::PersonFound found,
                      CanonicalTechnicianBackend(Reader).OpeningOrderPerson(ctx, name));
  // Only the result type differs from the other overload: record and flag are carried over.
  return PersonLookup{.Person = std::move(found.Record), .Found = found.Found};
}

// Several matches are no error: the first becomes Record and Unique is false, so Record alone does
// not say that the text named one person.
Result<editor::PersonMatch> CanonicalTechnicianBackend::MatchTechnician(const Context& ctx,
                                                                        std::string_view text) {
  editor::PersonMatch out;
  Status read =
      inReadSnapshot(ctx, Reader, [&](const Context& c, tessaly::store::Reader& r) -> Status {
        TY_ASSIGN_OR_RETURN(const std::vector<record::Record> matches,
                            ReadOrderPartyMatches(c, r, kPersonnelParty, text));
        if (matches.empty()) return Status{};
        out.Unique = matches.size() == 1;
        TY_ASSIGN_OR_RETURN(out.Record, legacyStoredRecord(&matches.front()));
        return Status{};
      });
  if (!read) return std::unexpected(productError(read.error()));
  return out;
}

Result<editor::TechnicianContext> CanonicalTechnicianBackend::TechnicianContext(
    const Context& ctx, std::string_view name, std::string_view date, std::string_view slot,
    std::int64_t order_id, std::int64_t person_id, std::int64_t person_version) {
  // The free function opens the snapshot; what is added here is the translation of its errors.
  return mapped(ReadOrderTechnicianContext(ctx, Reader, name, date, slot, order_id, person_id,
                                           person_version));
}

Result<std::vector<editor::TechnicianContext>> CanonicalTechnicianBackend::TechnicianContexts(
    const Context& ctx, std::string_view name,
    const std::vector<std::pair<std::string, std::string>>& days, std::int64_t order_id,
    std::int64_t person_id, std::int64_t person_version) {
  // Filled from inside the callback, because the snapshot hands back only a Status. An error
  // returns before this list is used.
  std::vector<editor::TechnicianContext> out;
  TY_TRY(mapped(
      inReadSnapshot(ctx, Reader, [&](const Context& c, tessaly::store::Reader& r) -> Status {
        TY_ASSIGN_OR_RETURN(out,
                            readContexts(c, r, name, days, order_id, person_id, person_version));
        return {};
      })));
  return out;
}

Result<editor::TechnicianContext> CanonicalTechnicianBackend::ContractTechnicianContext(
    const Context& ctx, std::string_view name, std::string_view date, std::string_view slot,
    std::int64_t contract_id, std::int64_t contract_version, std::int64_t person_id,
    std::int64_t person_version) {
  editor::TechnicianContext out;
  TY_TRY(inReadSnapshot(ctx, Reader, [&](const Context& c, tessaly::store::Reader& r) -> Status {
    // With contract_id 0 there is no record to compare, so the check is skipped. Otherwise the
    // contract must be live and at exactly the version the caller saw, checked in the same
    // snapshot as the availability.
    if (contract_id != 0) {
      TY_ASSIGN_OR_RETURN(const record::Record contract,
                          mapped(r.Get(c, "CONTRACT", {value::NewInteger(contract_id)})));
      if (contract.DeletedAt || contract.Version != contract_version) {
        return std::unexpected(Error(store::ErrConflict));
      }
    }
    // Order id 0 leaves no job out, so bookings on the technician's orders all count against the
    // contract.
    TY_ASSIGN_OR_RETURN(out,
                        mapped(readContext(c, r, name, date, slot, 0, person_id, person_version)));
    return {};
  }));
  // The proof is derived from the sealed fingerprint together with the contract's id and version,
  // so it can only be made once the context is complete.
  out.Fingerprint =
      contracts::contractTechnicianProof(contract_id, contract_version, out.Fingerprint);
  return out;
}

Result<editor::TechnicianContext> ReadOrderTechnicianContext(
    const Context& ctx, tessaly::store::Reader& reader, std::string_view name,
    std::string_view date, std::string_view slot, std::int64_t order_id, std::int64_t person_id,
    std::int64_t person_version) {
  editor::TechnicianContext out;
  // Person and bookings are two reads; the snapshot keeps a change between them from giving a
  // context that mixes two states.
  TY_TRY(inReadSnapshot(ctx, reader, [&](const Context& c, tessaly::store::Reader& r) -> Status {
    TY_ASSIGN_OR_RETURN(out,
                        readContext(c, r, name, date, slot, order_id, person_id, person_version));
    return {};
  }));
  return out;
}

Result<std::vector<record::Line>> readOrderLines(const Context& ctx, tessaly::store::Reader& reader,
                                                 const record::Record& parent,
                                                 std::string_view entity, std::size_t most,
                                                 std::string_view too_many) {
  // Decides which lines belong to the picture: a live order is read with its active lines, a
  // deleted one with deleted lines only.
  const bool deleted = parent.DeletedAt.has_value();
  // The filter takes the first part of the parent's ID without a check here, so the caller must
  // have made sure there is one, as ReadOrderTechnicians does.
  tessaly::store::Select select{
      .Entity = std::string(entity),
      .Where = tessaly::store::Filter{.All = true,
                                      .Conditions = {{.Field = "qs_order_id",
                                                      .Op = std::string(tessaly::store::OpEqual),
                                                      .Value = parent.ID->front()}}},
      .Key = "by_order",
      .From = tessaly::store::Position::First,
      .Limit = kPage,
      .Deleted = deleted ? tessaly::store::DeletedScope::DeletedOnly
                         : tessaly::store::DeletedScope::ActiveOnly};
  std::vector<record::Line> lines;
  while (true) {
    TY_ASSIGN_OR_RETURN(tessaly::store::Page page, reader.Select(ctx, select));
    for (record::Record& row : page.Rows) {
      // A deleted order shows the lines deleted with it, not those removed
      // before.
      if (deleted && row.DeletedAt != parent.DeletedAt) continue;
      // Tested before the line is added, so exactly most lines are accepted: with a limit of 9 the
      // tenth is refused, and no shortened list is returned. Lines skipped above do not count.
      if (lines.size() == most) return std::unexpected(Refused(std::string(too_many)));
      record::Line& line = lines.emplace_back();
      // The values are copied before the row is moved into Base; the other way round they would be
      // read from a moved-from record.
      line.Values = row.Values;
      line.Base = std::move(row);
    }
    // The cursor check also protects the back() call below, which needs at least one cursor.
    if (!page.HasNext || page.Cursors.empty()) break;
    // The same select is used again, now starting behind the last row read; without this the first
    // page would repeat.
    select.From = tessaly::store::Position::After;
    select.At = page.Cursors.back();
  }
  return lines;
}

Result<std::vector<record::Line>> ReadOrderTechnicians(const Context& ctx,
                                                       tessaly::store::Reader& reader,
                                                       const record::Record& parent) {
  // Makes sure of a single-part ID, which the filter in readOrderLines relies on.
  if (parent.Entity != "ORDERS" || !parent.ID || parent.ID->size() != 1) {
    return std::unexpected(Error::New("technician composition requires Order identity"));
  }
  return readOrderLines(ctx, reader, parent, "TE_LINES", kMaxTechnicianRows,
                        kTooManyTechnicianRows);
}

}  // namespace quillstone::tessalyqs
