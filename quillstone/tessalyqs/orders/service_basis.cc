/*
 * Carries the pricing basis of service lines between the working memory of a draft and a table
 * keyed by line id. Preparing the bases fills the memory of live lines that have none, numbering
 * the positions then refuses a line whose memory is still missing, and after the order is written
 * the bases are matched to the saved rows by those positions. The steps therefore have to run in
 * that order. What passes between them is held in the draft and the store alone.
 */
#include "quillstone/tessalyqs/orders/service_basis.h"

#include <memory>
#include <string>
#include <utility>

#include "quillstone/tessalyqs/orders/calculation_state.h"
#include "quillstone/tessalyqs/orders/service_details.h"
#include "quillstone/tessalyqs/reference/stored_record.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/value/value.h"

namespace quillstone::tessalyqs {
namespace {

namespace record = tessaly::record;
namespace store = tessaly::store;
namespace value = tessaly::value;
using tessaly::Context;
using tessaly::Error;
using tessaly::Errorf;
using tessaly::Result;
using tessaly::Status;

// Positions run from 0 to 98. The read of the saved lines asks for one row more than this, so that
// a surplus shows up as a count mismatch.
constexpr std::int64_t kMostServiceLines = 99;

// Closes `rows` and answers `result`, or the close error when the result
// itself was fine.
template <class T>
Result<T> closed(store::Rows& rows, Result<T> result) {
  Status close = rows.Close();
  // An error already in the result wins over the close error, since it came first and tells why
  // the read failed.
  if (result && !close) return std::unexpected(close.error());
  return result;
}

Result<std::optional<orders::Basis>> firstBasis(store::Rows& rows) {
  if (!rows.Next()) {
    // Next() is false both at the end and on a failure. Without this check a failed read would
    // pass for a line with no stored basis, and a caller would infer one in its place.
    TY_TRY(rows.Err());
    return std::nullopt;
  }
  const std::vector<value::Value> row = rows.Values();
  if (row.empty()) return std::unexpected(Error(orders::ErrInvalidBasis));
  TY_ASSIGN_OR_RETURN(const std::string text, row.front().Text());
  TY_ASSIGN_OR_RETURN(orders::Basis basis, orders::decodeServiceBasis(text));
  // The second Next() is there to prove that the row was the only one; Err() then tells a true end
  // from a failure.
  if (rows.Next()) return std::unexpected(Error::New("ambiguous service pricing basis"));
  TY_TRY(rows.Err());
  return basis;
}

Status checkStoredVersion(const Context& ctx, store::Reader& reader, const record::Draft& draft) {
  // A draft without a base has no stored record to compare with, so it passes.
  if (!draft.Base) return {};
  TY_ASSIGN_OR_RETURN(const record::Record current,
                      reader.Get(ctx, draft.Entity, draft.Base->ID.value_or(record::ID{})));
  if (current.Version == draft.Base->Version) return {};
  return std::unexpected(storedConflict(draft.Entity, draft.Base->ID.value_or(record::ID{}),
                                        draft.Base->Version, current));
}

// Infer works on canonical texts, so the figures are handed over as text and not as numbers.
Result<orders::Basis> inferredBasis(const record::Line& line) {
  return orders::Infer(canonicalText(line.Values, "I_NAME"), canonicalText(line.Values, "QUANTITY"),
                       canonicalText(line.Values, "PRICE"), canonicalText(line.Values, "I_TIME"));
}

// Gives null when the draft has no lines at all, no "order_services" entry, or an entry without a
// value. Otherwise the pointer leads into the draft itself, so assigning through it replaces the
// draft's lines.
std::vector<record::Line>* orderServices(record::Draft& draft) {
  if (!draft.Lines) return nullptr;
  auto found = draft.Lines->find("order_services");
  if (found == draft.Lines->end() || !found->second) return nullptr;
  return &*found->second;
}

}  // namespace

Result<std::optional<orders::Basis>> readServiceBasis(const Context& ctx, store::Reader& reader,
                                                      const record::ID& line) {
  // Checked before the query, which takes line.front(); an empty identity has no front.
  if (line.size() != 1) return std::unexpected(Error::New("service identity must have one part"));
  TY_ASSIGN_OR_RETURN(std::unique_ptr<store::Rows> rows,
                      reader.Query(ctx, "qs.service_basis.read", {line.front()}));
  // firstBasis runs while the arguments are evaluated, so the rows are read to the end before
  // closed() closes them, and they are closed when the read fails too.
  return closed(*rows, firstBasis(*rows));
}

Result<orders::Basis> serviceRowBasis(const record::Line& line) {
  Result<serviceDetailsMemory> memory = readServiceDetails(line.Working);
  if (!memory) {
    // Only an error of this kind is turned into the request to prepare the basis first; any other
    // is passed on unchanged, so that a different failure is not mistaken for a missing step.
    if (memory.error().Is(value::ErrKind)) {
      return std::unexpected(
          Errorf("prepare the service pricing basis before Save: {}", memory.error()));
    }
    return std::unexpected(memory.error());
  }
  return memory->Basis;
}

Status PrepareOrderServiceBases(const Context& ctx, store::Reader& reader, record::Draft& draft) {
  if (draft.Entity != "ORDERS" && draft.Entity != "CONTRACT") {
    return std::unexpected(Error::New("service bases require an Order"));
  }
  // Comes before any basis is read, so that bases stored for a newer version of the order are not
  // mixed into an outdated draft.
  TY_TRY(checkStoredVersion(ctx, reader, draft));
  // Works on a copy that is put back at the end, so an error at a later line leaves the draft's
  // lines as they were.
  std::vector<record::Line> lines(serviceLines(draft).begin(), serviceLines(draft).end());
  bool seeded = false;
  for (record::Line& line : lines) {
    // A line that already has a pricing memory is skipped, which keeps a basis changed during the
    // edit and makes a second call harmless to it.
    if (!liveLine(line) ||
        (line.Working && line.Working->contains(std::string(kServiceDetailsMemory)))) {
      continue;
    }
    std::optional<orders::Basis> basis;
    // Contract lines and lines not yet saved have no stored basis to look up, so they go straight
    // to the inferred one.
    if (draft.Entity == "ORDERS" && line.Base) {
      TY_ASSIGN_OR_RETURN(basis,
                          readServiceBasis(ctx, reader, line.Base->ID.value_or(record::ID{})));
    }
    if (!basis) {
      TY_ASSIGN_OR_RETURN(basis, inferredBasis(line));
    }
    // SeedServiceDetails takes a draft, so the line's values and memory are placed in a temporary
    // one; only the memory is taken back.
    record::Draft holder;
    holder.Values = line.Values;
    holder.Working = line.Working;
    TY_TRY(SeedServiceDetails(holder, *basis));
    line.Working = std::move(holder.Working);
    seeded = true;
  }
  if (seeded) {
    (*draft.Lines)[draft.Entity == "CONTRACT" ? "contract_services" : "order_services"] =
        std::move(lines);
  }
  return {};
}

Status PrepareOrderServicePositions(record::Draft& draft) {
  if (draft.Entity != "ORDERS") {
    return std::unexpected(Error::New("service positions require an Order"));
  }
  std::vector<record::Line>* services = orderServices(draft);
  if (services == nullptr) return {};
  // Numbering happens on a copy, which replaces the draft's lines only once each live line has
  // passed.
  std::vector<record::Line> lines = *services;
  std::int64_t position = 0;
  for (record::Line& line : lines) {
    // Lines that are not live take no number, so live, removed, live become 0, none, 1 and the
    // live positions have no gap.
    if (!liveLine(line)) continue;
    // Tested before a number is given: the 99th live line gets 98, and a 100th finds position at
    // 99 and fails.
    if (position == kMostServiceLines) {
      return std::unexpected(Error::New("an Order supports at most 99 service lines"));
    }
    // Called for its error alone; a line without a usable basis stops the save here, before the
    // order is written.
    TY_TRY(serviceRowBasis(line));
    if (!line.Values) line.Values.emplace();
    line.Values->insert_or_assign("qs_line_position", value::NewInteger(position));
    ++position;
  }
  *services = std::move(lines);
  return {};
}

Status WriteOrderServiceBases(const Context& ctx, tessaly::work::Unit& unit,
                              const record::Draft& draft, const record::ID& order) {
  if (order.size() != 1) return std::unexpected(Error::New("Order identity must have one part"));
  // The pointers lead into the draft's own lines, in the order in which they were numbered.
  std::vector<const record::Line*> proposed;
  if (draft.Lines) {
    auto found = draft.Lines->find("order_services");
    if (found != draft.Lines->end() && found->second) {
      for (const record::Line& line : *found->second) {
        if (liveLine(line)) proposed.push_back(&line);
      }
    }
  }
  store::Writer& writer = unit.W();
  TY_ASSIGN_OR_RETURN(
      const store::Page saved,
      writer.Select(
          ctx,
          {.Entity = "OR_LINES",
           .Where = store::Filter{.All = true, .Conditions = {{"qs_order_id", "=", order.front()}}},
           .Key = "by_order",
           .From = store::Position::First,
           .Limit = kMostServiceLines + 1,
           .MaxExamined = 1}));
  // With equal counts, index i below is valid in both lists. HasNext covers saved lines beyond the
  // page.
  if (saved.HasNext || saved.Rows.size() != proposed.size()) {
    return std::unexpected(
        Error::New("saved Order service count does not match its pricing bases"));
  }
  for (std::size_t i = 0; i < saved.Rows.size(); ++i) {
    const record::Record& row = saved.Rows[i];
    const record::Line& line = *proposed[i];
    // The rows are paired by index, so row 0 must hold position 0, row 1 position 1, and so on;
    // otherwise a basis would be stored under another line.
    if (canonicalText(row.Values, "qs_line_position") != std::to_string(i)) {
      return std::unexpected(
          Error::New("saved Order service position does not match its pricing basis"));
    }
    const record::ID id = row.ID.value_or(record::ID{});
    // A line that was saved before must also have kept its identity. A new line has no earlier one
    // and is matched by position alone.
    if (line.Base && line.Base->ID.value_or(record::ID{}) != id) {
      return std::unexpected(Error::New("saved service identity does not match its pricing basis"));
    }
    TY_ASSIGN_OR_RETURN(const orders::Basis basis, serviceRowBasis(line));
    TY_ASSIGN_OR_RETURN(const std::optional<orders::Basis> stored,
                        readServiceBasis(ctx, writer, id));
    // An unchanged basis needs neither the right to edit nor a write.
    if (stored && *stored == basis) continue;
    // The right depends on whether the line existed before the edit, not on whether a basis was
    // stored: an older line without one still needs the edit right.
    TY_TRY(unit.Authorize(ctx, line.Base ? tessaly::auth::ActionEdit : tessaly::auth::ActionAdd,
                          {.entity = "OR_LINES"}));
    TY_ASSIGN_OR_RETURN(const std::string text, tessaly::json::ToText(basis));
    TY_ASSIGN_OR_RETURN(value::Value stored_text, value::NewText(text));
    // id.front() is valid here because readServiceBasis has already refused an identity that is
    // not of one part.
    TY_TRY(writer.Exec(ctx, "qs.service_basis.save", {id.front(), std::move(stored_text)}));
  }
  return {};
}

// The save is an upsert on line_id, so new and changed bases go through one statement and a line
// keeps a single row.
std::vector<store::Statement> ServiceBasisStatements() {
  return {
      {.Name = "qs.service_basis.read",
       .SQL = {{"sqlite", "SELECT basis FROM qs_ty_service_basis WHERE line_id = ?1"}},
       .Results = {{.Type = value::Text}}},
      {.Name = "qs.service_basis.all",
       .SQL = {{"sqlite", "SELECT line_id, basis FROM qs_ty_service_basis ORDER BY line_id"}},
       .Results = {{.Type = value::Integer}, {.Type = value::Text}}},
      {.Name = "qs.service_basis.save",
       .Writes = true,
       .SQL = {{"sqlite",
                "INSERT INTO qs_ty_service_basis (line_id, basis) VALUES (?1, ?2) "
                "ON CONFLICT (line_id) DO UPDATE SET basis = excluded.basis"}}},
  };
}

store::Migration ServiceBasisMigration() {
  // The CHECK stops text that is not JSON during the copy. JSON that is no valid basis gets past
  // it and is left to the decoding in Up.
  constexpr std::string_view kSQL =
      "CREATE TABLE qs_ty_service_basis (\n"
      "  line_id INTEGER PRIMARY KEY REFERENCES qs_ty_or_lines (id),\n"
      "  basis TEXT NOT NULL CHECK (json_valid(basis))\n"
      ") STRICT;\n"
      "INSERT INTO qs_ty_service_basis (line_id, basis)\n"
      "  SELECT line_id, basis FROM service_basis;\n";
  return {
      .Version = 5,
      .Name = "QS canonical service pricing basis v1",
      .SQL = {{"sqlite", std::string(kSQL)}},
      .Up = [](const Context& ctx, store::Writer& writer) -> Status {
        // Reads the copied rows through a declared statement, so the migration has to be run with
        // ServiceBasisStatements() in place.
        TY_ASSIGN_OR_RETURN(std::unique_ptr<store::Rows> rows,
                            writer.Query(ctx, "qs.service_basis.all", {}));
        // The pass is a lambda so that each of its early returns still reaches the Close() below.
        auto pass = [&]() -> Status {
          while (rows->Next()) {
            const std::vector<value::Value> row = rows->Values();
            if (row.size() != 2) return std::unexpected(Error(orders::ErrInvalidBasis));
            const std::string line = row[0].String();
            Result<std::string> text = row[1].Text();
            Result<orders::Basis> basis =
                text ? orders::decodeServiceBasis(*text)
                     : Result<orders::Basis>(std::unexpected(text.error()));
            if (!basis) {
              return std::unexpected(Errorf("service {} pricing basis: {}", line, basis.error()));
            }
          }
          return rows->Err();
        };
        Status done = pass();
        Status close = rows->Close();
        // The decoding error goes first, as it names the line at fault.
        if (!done) return done;
        return close;
      },
  };
}

}  // namespace quillstone::tessalyqs
