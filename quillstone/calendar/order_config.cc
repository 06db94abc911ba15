/*
 * Finds the calendar configuration by trying the stored one, then the imported one, then the
 * built-in defaults. The lookups go through firstRow, which is a fold over forEachRow, and a
 * failure at one stage is returned and does not fall through to the next.
 */
#include "quillstone/calendar/order_config.h"

#include <memory>
#include <optional>
#include <string>

#include "tessaly/base/hex.h"
#include "tessaly/base/json_codec.h"

namespace quillstone::calendar {
namespace {

namespace store = tessaly::store;
namespace value = tessaly::value;

constexpr tessaly::ErrorKind kHex{"invalid hexadecimal TIME_GRP bytes"};

}  // namespace

Result<std::string> HexBytes(std::string_view text, const tessaly::ErrorKind& invalid) {
  std::optional<std::string> bytes = tessaly::HexDecode(text);
  if (!bytes) return std::unexpected(tessaly::Error(invalid));
  return std::move(*bytes);
}

Status forEachRow(const tessaly::Context& ctx, store::Reader& reader, std::string_view name,
                  const Row& args, const std::function<Status(const Row&)>& fold) {
  TY_ASSIGN_OR_RETURN(std::unique_ptr<store::Rows> rows, reader.Query(ctx, name, args));
  // A default Status counts as success, which lets the loop start. It is tested before Next, so no
  // further row is fetched once fold has failed.
  Status folded;
  while (folded && rows->Next()) folded = fold(rows->Values());
  // Next returns false at the end and on a failure alike, so the cursor's error has to be asked
  // for after the loop.
  Status err = rows->Err();
  // Closed before any of the three results is returned, so a failed fold does not leave the cursor
  // open.
  Status closed = rows->Close();
  TY_TRY(folded);
  TY_TRY(err);
  return closed;
}

Result<std::optional<Row>> firstRow(const tessaly::Context& ctx, store::Reader& reader,
                                    std::string_view name, const Row& args) {
  std::optional<Row> first;
  TY_TRY(forEachRow(ctx, reader, name, args, [&](const Row& row) -> Status {
    // Later rows are still walked and ignored, so an error that comes after the first row is
    // answered too.
    if (!first) first = row;
    return {};
  }));
  return first;
}

std::string rowText(const Row& row, std::size_t column) {
  return column < row.size() && !row[column].IsNull() ? row[column].String() : std::string();
}

Result<Config> orderCalendarConfig(const tessaly::Context& ctx, store::Reader& reader) {
  TY_ASSIGN_OR_RETURN(std::optional<Row> stored, firstRow(ctx, reader, "qs.report.calendar"));
  // A stored row settles the matter: bad JSON or a failed Check is an error, even when an import
  // exists.
  if (stored) {
    TY_ASSIGN_OR_RETURN(Config config, tessaly::json::FromText<Config>(rowText(*stored, 0)));
    TY_TRY(config.Check());
    return config;
  }
  TY_ASSIGN_OR_RETURN(std::optional<Row> imported,
                      firstRow(ctx, reader, "qs.report.importedSlots"));
  if (imported) {
    TY_ASSIGN_OR_RETURN(const std::string bytes, HexBytes(rowText(*imported, 0), kHex));
    return ImportedCalendarConfig(bytes, rowText(*imported, 1));
  }
  return Defaults();
}

}  // namespace quillstone::calendar
