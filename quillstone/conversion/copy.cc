/*
 * Copies one legacy table from the earlier store into its canonical table, inside a migration
 * step. A run checks the source schema and row count, then reads pages of rows in ascending id
 * order. Each row is converted, inserted, read back and compared, and recorded with a hash of its
 * source form. The hashes gather in a digest text that the closing statement stores, itself
 * hashed, with the row count and both layouts. The first failure ends the run with an error that
 * the step returns.
 */
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quillstone/conversion/conversion.h"
#include "quillstone/conversion/internal.h"
#include "tessaly/base/hash.h"
#include "tessaly/base/json.h"
#include "tessaly/base/utf8.h"

namespace quillstone::conversion {
namespace {

namespace store = tessaly::store;
namespace value = tessaly::value;
using tessaly::Context;
using tessaly::Error;
using tessaly::Errorf;
using Row = std::vector<value::Value>;

// Where the source layout's import columns stand.
constexpr std::size_t kSourceID = 0;
constexpr std::size_t kSourceVersion = 1;
constexpr std::size_t kSourceCreated = 2;
constexpr std::size_t kSourceUpdated = 3;
constexpr std::size_t kSourceDeleted = 4;
// Positions 5 and 7 to 9 have no constant because nothing here reads them singly; they still enter
// the source JSON and so the row's hash.
constexpr std::size_t kSourceRecno = 6;
constexpr std::size_t kSourceFields = 10;

// A non-null integer, or none.
std::optional<std::int64_t> integerOf(const value::Value& v) {
  Result<std::int64_t> number = v.Integer();
  if (!number) return std::nullopt;
  return *number;
}

// Runs a query and reads its rows, all of them or only the first, closing
// the cursor on every path; the cursor's error, then that of closing it,
// is the result.
Result<std::vector<Row>> readRows(const Context& ctx, store::Writer& writer,
                                  const std::string& name, const Row& args, bool first_only) {
  TY_ASSIGN_OR_RETURN(std::unique_ptr<store::Rows> rows, writer.Query(ctx, name, args));
  // With `first_only` the loop stops as soon as one row is held, without asking the cursor for a
  // second.
  std::vector<Row> out;
  while ((out.empty() || !first_only) && rows->Next()) out.push_back(rows->Values());
  Status err = rows->Err();
  Status closed = rows->Close();
  if (!err) return std::unexpected(err.error());
  if (!closed) return std::unexpected(closed.error());
  return out;
}

// The first row of a query; none for an empty result.
Result<std::optional<Row>> firstRow(const Context& ctx, store::Writer& writer,
                                    const std::string& name, const Row& args) {
  TY_ASSIGN_OR_RETURN(std::vector<Row> rows, readRows(ctx, writer, name, args, true));
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

// Keeps the first failure in `status` and goes on, so several calls can share one status. The text
// is of use only after the caller has checked it.
std::string rowJSON(const Row& row, Status& status) {
  tessaly::json::Writer out;
  out.BeginArray();
  for (const value::Value& v : row) {
    if (Status written = v.WriteJSON(out); !written && status) status = written;
  }
  out.EndArray();
  return std::move(out).Take();
}

value::Value bytesOf(const std::string& text) {
  return value::NewBytes(
      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Holds the state of a single run: the digest text, the last id and the count. It keeps references
// only, so plan, context and writer must outlive it, and a new run needs a new copier.
class copier {
 public:
  copier(const copyPlan& plan, const Context& ctx, store::Writer& writer)
      : plan_(plan), ctx_(ctx), writer_(writer) {}

  Status Run() {
    TY_TRY(checkSchema());
    TY_ASSIGN_OR_RETURN(std::int64_t expected, sourceCount());
    // The layout opens the digest, so the same rows under another source layout give another hash.
    digest_ = plan_.sourceLayout + "\n";
    while (true) {
      // Cancellation is looked at once per page, not between the rows of a page.
      TY_TRY(ctx_.Err());
      TY_ASSIGN_OR_RETURN(std::vector<Row> batch, page());
      if (batch.empty()) break;
      for (const Row& row : batch) TY_TRY(copyRow(row));
    }
    // The count was taken before the first page, so rows that paging did not deliver show up here:
    // 3 counted and 2 copied is an error.
    if (copied_ != expected) {
      return fail("{} reconciliation count {} differs from source {}", plan_.label, copied_,
                  expected);
    }
    TY_TRY(writer_.Exec(ctx_, plan_.prefix + "finish",
                        {value::NewInteger(SourceSchemaVersion), value::NewInteger(copied_),
                         value::NewText(tessaly::Sha256Hex(digest_)).value(),
                         bytesOf(plan_.sourceLayout), bytesOf(plan_.targetLayout)}));
    return {};
  }

 private:
  // Yields a Status, which does not convert to a Result with a value; the functions returning such
  // a Result build their error themselves.
  template <class... Args>
  static Status fail(fmt::format_string<Args...> format, Args&&... args) {
    return std::unexpected(Errorf(format, std::forward<Args>(args)...));
  }

  // The earlier store must hold exactly the schema versions 1 to 16.
  Status checkSchema() {
    TY_ASSIGN_OR_RETURN(std::unique_ptr<store::Rows> rows,
                        writer_.Query(ctx_, plan_.prefix + "version", {}));
    if (!rows->Next()) {
      (void)rows->Close();
      return fail("{} source schema version unavailable", plan_.label);
    }
    Row row = rows->Values();
    // All three columns must equal 16. A null or non-integer gives no number and so counts as a
    // mismatch.
    bool complete = row.size() == 3;
    for (std::size_t i = 0; complete && i < 3; ++i) {
      complete = integerOf(row[i]) == SourceSchemaVersion;
    }
    // A cursor error is reported as an incomplete schema too, and has to be read before the cursor
    // is closed.
    complete = complete && rows->Err().has_value();
    (void)rows->Close();
    if (!complete) {
      return fail("{} conversion requires complete QS schema {}", plan_.label, SourceSchemaVersion);
    }
    return {};
  }

  Result<std::int64_t> sourceCount() {
    TY_ASSIGN_OR_RETURN(std::optional<Row> row,
                        firstRow(ctx_, writer_, plan_.prefix + "count", {}));
    if (!row || row->size() < 2) {
      return std::unexpected(Errorf("{} source count unavailable", plan_.label));
    }
    TY_ASSIGN_OR_RETURN(std::int64_t expected, (*row)[0].Integer());
    // Paging starts after id 0, so rows with lower ids would not be reached; this refuses them
    // early. A null or non-integer second column counts as 0, and for an empty table the column is
    // not looked at.
    if (expected > 0 && integerOf((*row)[1]).value_or(0) < 1) {
      return std::unexpected(Errorf("{} source identities must be positive", plan_.label));
    }
    return expected;
  }

  // The next rows after the last copied id, read completely before any of
  // them is written.
  Result<std::vector<Row>> page() {
    return readRows(ctx_, writer_, plan_.prefix + "source", {value::NewInteger(last_id_)}, false);
  }

  // `id` and `column` serve only the error text, so that a bad stamp can be found in the source.
  Result<value::Value> stamp(const value::Value& raw, bool deletion, std::int64_t id,
                             const char* column) {
    Result<value::Value> converted = legacySourceTimestamp(raw, deletion);
    if (!converted) {
      return std::unexpected(Errorf("{} {} {}: {}", plan_.label, id, column, converted.error()));
    }
    return converted;
  }

  // A legacy field's value as the canonical table takes it.
  Result<value::Value> legacyValue(const schema::Field& field, const value::Value& v,
                                   std::int64_t id) {
    // Text loses its trailing spaces before it is measured, so padding cannot make it too long. A
    // null takes this path as well, unless the policy keeps nulls, and then falls through to the
    // end unchanged.
    if (field.Type == "C" && !(v.IsNull() && plan_.preserveTextNulls)) {
      std::string text = v.String();
      while (!text.empty() && text.back() == ' ') text.pop_back();
      int allowed = field.Width;
      auto declared = plan_.entityFields.find(field.Name);
      bool canonical = declared != plan_.entityFields.end() && declared->second.width >= 1;
      // A width of at least 1 declared in the entity replaces the DBF width. With a DBF width of
      // 20 and a declared width of 30, a text of 25 characters passes; without the declaration it
      // is refused. Characters are counted, not bytes, so an accented letter counts once.
      if (canonical) allowed = declared->second.width;
      if (tessaly::utf8::RuneCount(text) > static_cast<std::size_t>(allowed)) {
        if (allowed == field.Width) {
          return std::unexpected(
              Errorf("{} {} {} exceeds source width", plan_.label, id, field.Name));
        }
        return std::unexpected(
            Errorf("{} {} {} exceeds canonical width {} (legacy source width {})", plan_.label, id,
                   field.Name, allowed, field.Width));
      }
      return value::NewText(text);
    }
    // The length is that of the printed number, sign and point included: at width 5, -12.5 fits
    // and -123.5 does not.
    if (field.Type == "N" && !v.IsNull() &&
        v.String().size() > static_cast<std::size_t>(field.Width)) {
      return std::unexpected(
          Errorf("{} {} {} exceeds numeric source width", plan_.label, id, field.Name));
    }
    return v;
  }

  Result<Row> canonicalRow(const Row& source, std::int64_t id) {
    std::optional<std::int64_t> version = integerOf(source[kSourceVersion]);
    if (!version || *version < 1)
      return std::unexpected(Errorf("{} {} has invalid version", plan_.label, id));
    // The order built here is the order of the insert's arguments and of the readback's columns,
    // so all three must change together.
    Row row = {source[kSourceID], source[kSourceVersion]};
    TY_ASSIGN_OR_RETURN(value::Value created,
                        stamp(source[kSourceCreated], false, id, "created_at"));
    TY_ASSIGN_OR_RETURN(value::Value updated,
                        stamp(source[kSourceUpdated], false, id, "updated_at"));
    TY_ASSIGN_OR_RETURN(value::Value deleted,
                        stamp(source[kSourceDeleted], true, id, "deleted_at"));
    row.insert(row.end(), {created, updated, deleted, value::NewText("").value()});
    // A row without a record number takes its id instead: id 7 with a null there gives 7.
    row.push_back(source[kSourceRecno].IsNull() ? source[kSourceID] : source[kSourceRecno]);
    for (std::size_t i = 0; i < plan_.fields.size(); ++i) {
      TY_ASSIGN_OR_RETURN(value::Value v,
                          legacyValue(plan_.fields[i], source[kSourceFields + i], id));
      row.push_back(std::move(v));
    }
    return row;
  }

  // The stored row must give back exactly what was inserted.
  Status readBack(const Row& row, std::int64_t id) {
    TY_ASSIGN_OR_RETURN(
        std::optional<Row> stored,
        firstRow(ctx_, writer_, plan_.prefix + "readback", {value::NewInteger(id)}));
    if (!stored) return fail("{} {} readback missing", plan_.label, id);
    // The whole row is compared, so a value that the store changed on the way in stops the copy.
    if (*stored != row) return fail("{} {} reconciliation failed", plan_.label, id);
    return {};
  }

  Status copyRow(const Row& source) {
    // Has to come before any indexing below, which relies on the ten leading columns and one per
    // legacy field.
    if (source.size() != kSourceFields + plan_.fields.size()) {
      return fail("{} source row has {} columns, want {}", plan_.label, source.size(),
                  kSourceFields + plan_.fields.size());
    }
    std::optional<std::int64_t> id = integerOf(source[kSourceID]);
    // Ids must rise strictly. After 5, another 5 or a 4 is refused, so no row is copied twice and
    // each page moves the loop forward.
    if (!id || *id <= last_id_)
      return fail("{} source identity is not positive and ordered", plan_.label);
    TY_ASSIGN_OR_RETURN(Row row, canonicalRow(source, *id));
    Result<std::int64_t> inserted = writer_.Exec(ctx_, plan_.prefix + "insert", row);
    if (!inserted) return fail("{} {}: {}", plan_.label, *id, inserted.error());
    if (*inserted != 1) return fail("{} {} insert count {}", plan_.label, *id, *inserted);
    TY_TRY(readBack(row, *id));

    Status serialised;
    // The hash covers the row as it was read, before trimming and stamp conversion; the converted
    // row is kept beside it in the provenance.
    std::string source_json = rowJSON(source, serialised);
    std::string projection_json = rowJSON(row, serialised);
    TY_TRY(serialised);
    std::string hex = tessaly::Sha256Hex(source_json);
    // Row 7 adds "7:", the 64 hex digits and a line break. The text stays in memory until the end,
    // so it grows with the table.
    digest_ += std::to_string(*id) + ":" + hex + "\n";
    TY_TRY(writer_.Exec(ctx_, plan_.prefix + "provenance",
                        {value::NewInteger(*id), value::NewText(hex).value(), bytesOf(source_json),
                         bytesOf(projection_json)}));
    ++copied_;
    last_id_ = *id;
    return {};
  }

  const copyPlan& plan_;
  const Context& ctx_;
  store::Writer& writer_;
  std::string digest_;  // the text the table digest hashes
  // Zero makes the first page start at the lowest positive id.
  std::int64_t last_id_ = 0;
  std::int64_t copied_ = 0;
};

}  // namespace

// The returned function owns the plan and builds a fresh copier for each call, so no count, id or
// digest carries over from one run to the next.
Step copyStep(copyPlan plan) {
  return [plan = std::move(plan)](const Context& ctx, store::Writer& writer) {
    return copier(plan, ctx, writer).Run();
  };
}

}  // namespace quillstone::conversion
