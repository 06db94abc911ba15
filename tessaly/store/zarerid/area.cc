/*
 * Serves the tables of a workspace by sending JSON requests through the process's Bridge and
 * turning the replies into records. Each table is an area with an alias of its own; reads, counts
 * and locks pass through request, which first has the orders take in records written earlier, then
 * sends the request and turns a busy, damaged or failed reply into an error. Replies are checked
 * for width, number and order before use, and records beyond the area's count are left out, so
 * that a snapshot does not see what others appended after it learned that count. openAreas opens
 * the tables or takes over the shared pool, and release has to end every snapshot, since it gives
 * back the locks and closes what is not pooled. The snapshot's public methods hold the database's
 * mutex while they work, and reach their area through lookup.
 */
#include "tessaly/store/zarerid/area.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>

#include "tessaly/base/json.h"
#include "tessaly/base/quote.h"
#include "tessaly/store/store.h"
#include "tessaly/store/zarerid/bridge.h"
#include "tessaly/store/zarerid/chains.h"
#include "tessaly/store/zarerid/codec.h"
#include "tessaly/store/zarerid/database.h"
#include "tessaly/store/zarerid/errors.h"
#include "tessaly/store/zarerid/files.h"
#include "tessaly/store/zarerid/locks.h"
#include "tessaly/store/zarerid/metadata.h"

namespace tessaly::store::zarerid {
namespace {

// One counter for the whole process, because the areas of all databases share the one Bridge and
// their aliases must not meet there.
std::atomic<std::uint64_t> area_counter{0};

// The binding's tag descriptions, in the one layout protocol.h writes
// them.
Status addTags(const binding& b, nlohmann::json& arguments) {
  // writeIndex writes to a json::Writer while the arguments are a tree, so the text is parsed back
  // into one; building the tree by hand would be a second place that knows the layout.
  json::Writer tags;
  tags.BeginObject();
  for (const auto& [name, index] : b.tags) {
    tags.Key(name);
    writeIndex(tags, index);
  }
  tags.EndObject();
  TY_ASSIGN_OR_RETURN(arguments["tags"], json::Parse(tags.text()));
  return {};
}

// The open's tag and column descriptions.
Status addDescriptions(const binding& b, nlohmann::json& arguments) {
  TY_TRY(addTags(b, arguments));
  json::Writer columns;
  columns.BeginArray();
  for (const column& col : b.columns) writeColumn(columns, col);
  columns.EndArray();
  TY_ASSIGN_OR_RETURN(arguments["columns"], json::Parse(columns.text()));
  return {};
}

// A row holds one value per projected field.
Status checkWidth(const binding& b, const row& r) {
  // decodeInto pairs the value at a position with the projected field at the same position, so a
  // row of another width would be read past its end or into the wrong fields.
  if (r.Values.size() == b.projected.size()) return {};
  return std::unexpected(Errorf("{}: {} record {} has {} values for {} fields", ErrSchema,
                                b.entity.name, r.ID, r.Values.size(), b.projected.size()));
}

// A number too large for its field: the field filled with asterisks.
bool overflowMark(const dict::Field& field, std::string_view text, int width) {
  // The asterisks must fill the field: in a numeric field of width 3, "***" is the mark and "**"
  // is not, and goes on to be decoded as it stands. The test for an empty text keeps a width of 0
  // from matching.
  if (field.type != value::Decimal && field.type != value::Integer) return false;
  return !text.empty() && std::ssize(text) == width &&
         text.find_first_not_of('*') == std::string_view::npos;
}

}  // namespace

std::optional<fileStamp> stampOf(const area& a) { return stampOfFile(a.binding->dbf); }

// The first alias is "TY1", the tenth "TYA". Relaxed order is enough, since the numbers have only
// to differ and no other data is published with them.
std::string nextArea() {
  return fmt::format("TY{:X}", area_counter.fetch_add(1, std::memory_order_relaxed) + 1);
}

Result<std::string> exchange(const area& a, const Context& ctx, std::string_view op,
                             nlohmann::json arguments) {
  // Sets "op", "alias" and "variables" over whatever the caller put under those names. The
  // variables go with each request, so nothing depends on an earlier one having set them.
  arguments["op"] = op;
  arguments["alias"] = a.alias;
  nlohmann::json variables = nlohmann::json::object();
  for (const auto& [name, texts] : a.binding->variables) variables[name] = texts;
  arguments["variables"] = std::move(variables);
  json::Writer encoded;
  TY_TRY(json::WriteTree(encoded, arguments));
  return Bridge::Process().call(ctx, encoded.text());
}

Status replyStatus(const area& a, std::string_view op, bool busy, const std::string& error,
                   const std::string& damaged) {
  // The order decides what a reply with several marks means. Damage comes before the plain error,
  // so that the caller gets ErrDamaged, which openAreas sets aside for the one table instead of
  // failing the whole opening.
  if (busy) return std::unexpected(Error(ErrRecordBusy));
  if (!damaged.empty()) return std::unexpected(damagedTable(*a.binding, damaged));
  if (!error.empty()) {
    return std::unexpected(
        Error::New(fmt::format("DBFCDX {} {}: {}", a.binding->entity.name, op, error)));
  }
  return {};
}

Error damagedTable(const binding& b, std::string_view damage) {
  // The kind stays ErrDamaged under the text, since callers test for it with Is; the message
  // carries the file's name without its folder.
  return Error(store::ErrDamaged)
      .Wrap(fmt::format("The table {} is damaged ({}). Rebuild its indexes with the maintenance, "
                        "or restore a backup.",
                        std::filesystem::path(b.dbf).filename().string(), damage));
}

Error damagedValue(const binding& b, std::int64_t record, std::size_t position,
                   std::string_view text) {
  const dict::Field& field = b.projected[position];
  // The column's own name where there is one; a position past the described columns falls back to
  // the dictionary's field name.
  const std::string column =
      position < b.columns.size() ? b.columns[position].Name : std::string(field.name);
  std::string held;
  if (field.type == value::Text) {
    held = "a character that text cannot hold";
  } else {
    const std::string_view kind = field.type == value::Date   ? "a date"
                                  : field.type == value::Bool ? "a logical value"
                                                              : "a number";
    held = fmt::format("{}, which is not {}", Quote(text), kind);
  }
  return Error(store::ErrDamaged)
      .Wrap(fmt::format("Record {} of the table {} cannot be read: its field {} holds {}. Correct "
                        "that record with the program that wrote it, or restore a backup.",
                        record, std::filesystem::path(b.dbf).filename().string(), column, held));
}

namespace {

// Whether the request `op` with `arguments` reads or changes an order of
// the area: a read in record order, a record's image, its locks and the
// structure do not.
bool usesOrders(std::string_view op, const nlohmann::json& arguments) {
  // Operations that work by record number alone. Any other operation except the two reads counts
  // as using an order, so a new one at worst costs a refresh it did not need and does not read a
  // stale order.
  if (op == "lock" || op == "locks" || op == "unlock" || op == "unlocks" || op == "image" ||
      op == "marks" || op == "structure" || op == "close" || op == "texts") {
    return false;
  }
  if (op != "read" && op != "pointers") return true;
  // A read with an empty or absent tag and no bounds goes in record order. A tag that is not a
  // string counts as an order.
  auto tag = arguments.find("tag");
  return (tag != arguments.end() && !(tag->is_string() && tag->get<std::string>().empty())) ||
         arguments.contains("low") || arguments.contains("high");
}

}  // namespace

Result<reply> request(const area& a, const Context& ctx, std::string_view op,
                      nlohmann::json arguments) {
  // Brings the orders up to date as late as possible: after wrote has noted records 7 and 9, a
  // "count" first sends a "refresh" of those two, while a read in record order sends none.
  // "refresh" and "open" are left out, since their callers have already emptied the set.
  if (!a.untaken.empty() && op != "refresh" && op != "open" && usesOrders(op, arguments)) {
    nlohmann::json taken = {{"records", a.untaken}};
    TY_TRY(addTags(*a.binding, taken));
    // Sent with exchange and not with request, which would come back to this same step.
    TY_ASSIGN_OR_RETURN(const std::string text, exchange(a, ctx, "refresh", std::move(taken)));
    TY_ASSIGN_OR_RETURN(reply answer, decodeReply(text));
    TY_TRY(replyStatus(a, "refresh", answer.Busy, answer.Error, answer.Damaged));
    // Emptied only once the reply is known to be good: after a failure the numbers stay, and the
    // next request that uses an order tries again.
    a.untaken.clear();
  }
  TY_ASSIGN_OR_RETURN(const std::string text, exchange(a, ctx, op, std::move(arguments)));
  TY_ASSIGN_OR_RETURN(reply answer, decodeReply(text));
  TY_TRY(replyStatus(a, op, answer.Busy, answer.Error, answer.Damaged));
  return answer;
}

Status open(area& a, const Context& ctx, bool writable) {
  const binding& b = *a.binding;
  // The area's binding and alias must be set before this. The table is opened unshared in one case
  // alone: writable and not on a network.
  nlohmann::json arguments = {
      {"dbf", b.dbf},
      {"cdx", b.cdx},
      {"temporary", b.temporary},
      {"writable", writable},
      {"shared", a.network || !writable},
  };
  TY_TRY(addDescriptions(b, arguments));
  // Looked at before the table is read: a write meanwhile shows later.
  a.seen = stampOf(a);
  a.untaken.clear();
  TY_ASSIGN_OR_RETURN(reply answer, request(a, ctx, "open", std::move(arguments)));
  // decodeInto looks widths up by projected position to recognise an overflowed number, so there
  // must be one for each field.
  if (answer.Widths.size() != b.projected.size()) {
    return std::unexpected(Errorf("{}: {} open gave {} widths for {} fields", ErrSchema,
                                  b.entity.name, answer.Widths.size(), b.projected.size()));
  }
  // The reply is taken over only after it passed the checks. A failed open therefore leaves
  // widths, count and files of the one before, though `seen` and `untaken` have already changed.
  a.widths = std::move(answer.Widths);
  a.count = answer.Count;
  a.files = std::move(answer.Files);
  a.damaged.reset();
  return {};
}

// Compares the device and inode each file had when it was opened with what stands under its name
// now: a missing file or another inode counts as replaced, a file rewritten in place does not.
// `table` is the stamp the caller already has of the table file, which spares a second look at it.
bool replaced(const area& a, const std::optional<fileStamp>& table) {
  return std::ranges::any_of(a.files, [&](const auto& file) {
    const std::optional<fileStamp> now =
        file.first == a.binding->dbf ? table : stampOfFile(file.first);
    return !now || xbase::FileIdentity{.device = now->device, .inode = now->inode} != file.second;
  });
}

Status refresh(area& a, const Context& ctx) {
  nlohmann::json arguments = nlohmann::json::object();
  TY_TRY(addTags(*a.binding, arguments));
  // The temporary orders are built afresh: nothing is left to take in.
  a.untaken.clear();
  // Stamped before the request, as in open, so that a write by another process during the refresh
  // still differs from `seen` afterwards.
  a.seen = stampOf(a);
  TY_ASSIGN_OR_RETURN(reply answer, request(a, ctx, "refresh", std::move(arguments)));
  // From here on, records up to the new count are visible; number, readRows and texts all measure
  // against it.
  a.count = answer.Count;
  return {};
}

void wrote(area& a, const std::set<std::int64_t>& records, const fileStamp& now) {
  // Sends nothing: the numbers wait in `untaken` until a request uses an order, so that several
  // writes in a row cost one refresh.
  a.untaken.insert(records.begin(), records.end());
  // The set is sorted, so its last number is the largest. With a count of 10, records 4 and 12
  // raise it to 12, and record 4 alone leaves it. An empty set has no last element, hence the
  // test.
  if (!records.empty()) a.count = std::max(a.count, *records.rbegin());
  a.seen = now;
}

Result<std::int64_t> number(const area& a, const record::ID& id) {
  // An ID of the wrong number of values is a misuse and ErrUnknown; a null, another kind, or a
  // number outside 1 to the count is merely ErrNotFound. snapshot::FileStatus relies on the
  // difference.
  if (id.size() != 1) {
    return std::unexpected(
        Errorf("{}: {} ID of {} values", ErrUnknown, a.binding->entity.name, id.size()));
  }
  const value::Value& v = id[0];
  if (v.Kind() == value::Integer && !v.IsNull()) {
    Result<std::int64_t> n = v.Integer();
    if (n && *n >= 1 && *n <= a.count) return *n;
  }
  return std::unexpected(Error(ErrNotFound));
}

namespace {

// The rows of a "read" request of `arguments`, of the fields `chosen`
// alone when it names any, and at most `limit` of them.
Result<batchRead> readRows(const area& a, const Context& ctx, nlohmann::json arguments,
                           std::int64_t limit, const fieldChoice& chosen) {
  // The runtime's "pointers" read gives the fields at the positions asked
  // for, from 1, and no others.
  std::vector<std::size_t> positions;
  for (std::size_t p = 0; p < chosen.size(); ++p) {
    if (chosen[p]) positions.push_back(p);
  }
  // An empty choice means every field, and goes as a "read". A choice with nothing set is
  // something else: a "pointers" request that asks for no field.
  if (!chosen.empty()) {
    nlohmann::json asked = nlohmann::json::array();
    for (std::size_t p : positions) asked.push_back(p + 1);
    arguments["fields"] = std::move(asked);
  }
  TY_ASSIGN_OR_RETURN(reply answer,
                      request(a, ctx, chosen.empty() ? "read" : "pointers", std::move(arguments)));
  const std::string& entity = a.binding->entity.name;
  if (!chosen.empty()) {
    for (row& r : answer.Rows) {
      if (r.Values.size() != positions.size()) {
        return std::unexpected(Errorf("{}: {} record {} has {} values for {} fields asked for",
                                      ErrSchema, entity, r.ID, r.Values.size(), positions.size()));
      }
      // Spreads the values back over the full width, so that later steps need not know of the
      // choice. Of five projected fields with the second and fourth chosen, the request asks for 2
      // and 4, and the two values land at the indexes 1 and 3, with empty strings between.
      std::vector<std::string> full(a.binding->projected.size());
      for (std::size_t i = 0; i < positions.size(); ++i)
        full[positions[i]] = std::move(r.Values[i]);
      r.Values = std::move(full);
    }
  }
  if (std::ssize(answer.Rows) > limit) {
    return std::unexpected(Errorf("{}: {} read gave {} rows for a limit of {}", ErrSchema, entity,
                                  answer.Rows.size(), limit));
  }
  batchRead out;
  // Both are taken from the whole answer, before rows beyond the count are dropped below: a caller
  // that goes on from `last` thus continues where the read ended, not where the visible rows did.
  out.full = std::ssize(answer.Rows) == limit;
  if (!answer.Rows.empty()) out.last = answer.Rows.back().ID;
  for (row& r : answer.Rows) {
    if (r.ID < 1) {
      return std::unexpected(Errorf("{}: {} read gave record {}", ErrSchema, entity, r.ID));
    }
    TY_TRY(checkWidth(*a.binding, r));
    // Another process appended it after this snapshot learned the count:
    // not yet visible here.
    if (r.ID > a.count) continue;
    out.rows.push_back(std::move(r));
  }
  // Asked for after the filter, so that no request is spent on rows this snapshot does not show.
  TY_TRY(readOwners(a, ctx, out.rows));
  TY_TRY(readMembers(a, ctx, out.rows));
  return out;
}

}  // namespace

Result<batchRead> batch(const area& a, const Context& ctx, std::string_view tag, std::int64_t at,
                        std::int64_t step, std::int64_t limit, const keyScope& scope,
                        const fieldChoice& chosen) {
  // With an empty tag, a step of 0 and a limit of 1 the read gives the record `at` itself, as get
  // uses it; with a step of 1 it goes forward from the record after `at`, as getRecords does.
  nlohmann::json arguments = {{"tag", tag}, {"at", at}, {"step", step}, {"limit", limit}};
  scope.apply(arguments);
  return readRows(a, ctx, std::move(arguments), limit, chosen);
}

// The result can be shorter than `numbers`, since rows beyond the count are left out; a caller has
// to match rows by their ID and not by position.
Result<std::vector<row>> listedRows(const area& a, const Context& ctx,
                                    std::span<const std::int64_t> numbers,
                                    const fieldChoice& chosen) {
  const auto limit = static_cast<std::int64_t>(numbers.size());
  nlohmann::json listed = nlohmann::json::array();
  for (const std::int64_t n : numbers) listed.push_back(n);
  nlohmann::json arguments = {
      {"tag", ""}, {"at", 0}, {"step", 0}, {"limit", limit}, {"records", std::move(listed)}};
  TY_ASSIGN_OR_RETURN(batchRead read, readRows(a, ctx, std::move(arguments), limit, chosen));
  // Moved explicitly, because a member of a local variable would otherwise be copied into the
  // result.
  return std::move(read.rows);
}

namespace {

// Makes `out` the record `id` of the area: its identity, version, stamps
// and deletion, and in its values each field that `each(visit)` hands to
// `visit(position, text)`, decoded; other values stay as they are. Reuses
// the room `out` holds.
template <class Each>
Status decodeInto(const area& a, std::int64_t id, bool deleted, Each each, record::Record& out) {
  const binding& b = *a.binding;
  out.Entity = b.entity.name;
  if (out.ID && out.ID->size() == 1) {
    out.ID->front() = value::NewInteger(id);
  } else {
    out.ID = record::ID{value::NewInteger(id)};
  }
  // Reset first, because `out` may still hold the record decoded before it, whose stamps and
  // deletion would otherwise show on this one.
  out.Version = 0;
  out.UpdatedBy.clear();
  out.UpdatedAt = {};
  out.DeletedAt.reset();
  // A deleted record without a stamp of its own gets the zero time: that DeletedAt is set is what
  // marks the deletion, and the real time replaces it below when it is known.
  if (deleted) out.DeletedAt = stampTime{}.ToInstant();
  if (a.stamps != nullptr) {
    // With metadata at hand, a record that has no stamp is at version 1; version 0 remains for an
    // area without stamps.
    out.Version = 1;
    if (auto found = a.stamps->find(id); found != a.stamps->end()) {
      const rowStamp stamp = found->second;
      out.Version = stamp.Version;
      out.UpdatedAt = stamp.UpdatedAt.ToInstant();
      out.UpdatedBy = stamp.UpdatedBy;
      if (deleted && stamp.DeletedAt) out.DeletedAt = stamp.DeletedAt->ToInstant();
    }
  }
  record::ValueMap& values = out.Values ? *out.Values : out.Values.emplace();
  return each([&](std::size_t p, std::string_view text) -> Status {
    const dict::Field& field = b.projected[p];
    // A number that overflowed its field is read as 0 instead of being reported as damage: "*****"
    // in a numeric field of width 5 becomes "0" and decodes normally.
    if (p < a.widths.size() && overflowMark(field, text, a.widths[p])) text = "0";
    Result<value::Value> decoded = decodeField(field, text);
    if (!decoded) return std::unexpected(damagedValue(b, id, p, text));
    values[field.name] = std::move(*decoded);
    return {};
  });
}

}  // namespace

Result<record::Record> decode(const area& a, const row& r, const fieldChoice& chosen) {
  TY_TRY(checkWidth(*a.binding, r));
  record::Record out;
  // The key comes from the record's number and not from a column, so it is present even when no
  // field was chosen.
  out.Values.emplace()[a.binding->entity.key.front()] = value::NewInteger(r.ID);
  TY_TRY(decodeInto(
      a, r.ID, r.Deleted,
      [&](const auto& visit) -> Status {
        for (std::size_t p = 0; p < r.Values.size(); ++p) {
          // A field not chosen is left out of the values altogether, so it does not appear as null
          // or empty.
          if (!chosen.empty() && !chosen[p]) continue;
          TY_TRY(visit(p, r.Values[p]));
        }
        return {};
      },
      out));
  attachLinks(a, r.ID, out);
  return out;
}

bool plainColumn(const binding& b, std::size_t position) {
  // A position past the described columns is not plain either; that test also keeps the index
  // within the vector.
  return position < b.columns.size() && b.columns[position].Expression.empty();
}

Result<textRun> texts(const area& a, const Context& ctx, std::span<const std::size_t> positions,
                      std::int64_t at, std::int64_t limit) {
  const std::string& entity = a.binding->entity.name;
  nlohmann::json asked = nlohmann::json::array();
  for (std::size_t p : positions) asked.push_back(p + 1);
  TY_ASSIGN_OR_RETURN(
      reply answer,
      request(a, ctx, "texts", {{"fields", std::move(asked)}, {"at", at}, {"limit", limit}}));
  textRun out;
  out.at = at;
  out.positions.assign(positions.begin(), positions.end());
  out.records = answer.Count;
  const auto width = static_cast<std::int64_t>(positions.size());
  // The range is tested before the product, so that an absurd count is refused first. The texts
  // lie flat, record after record: 100 records of 3 fields must give exactly 300.
  if (out.records < 0 || out.records > limit || std::ssize(answer.Texts) != out.records * width) {
    return std::unexpected(Errorf("{}: {} texts gave {} texts for {} records of {} fields",
                                  ErrSchema, entity, answer.Texts.size(), out.records, width));
  }
  // The deleted numbers must ascend strictly within at + 1 to at + records. They are checked
  // against the reply's own count, before that is lowered to the visible one.
  std::int64_t previous = at;
  for (const std::int64_t n : answer.Deleted) {
    if (n <= previous || n > at + out.records) {
      return std::unexpected(
          Errorf("{}: {} texts gave deleted record {} after {}", ErrSchema, entity, n, at));
    }
    previous = n;
  }
  // Records another process appended after this snapshot learned the
  // count are not yet visible here.
  out.records = std::clamp<std::int64_t>(a.count - at, 0, out.records);
  out.texts = std::move(answer.Texts);
  // Cutting the tail takes off whole records, because the texts go record by record; the deleted
  // numbers are cut to the same end below.
  out.texts.resize(static_cast<std::size_t>(out.records * width));
  out.deletedRecords = std::move(answer.Deleted);
  std::erase_if(out.deletedRecords, [&](std::int64_t n) { return n > at + out.records; });
  return out;
}

Status textRun::record(const area& a, std::int64_t i, record::Record& out) {
  // `i` counts from 0 and `at` is the record before the run, so index 0 of a run at 200 is record
  // 201.
  const std::int64_t id = at + 1 + i;
  TY_TRY(decodeInto(
      a, id, deleted(i),
      [&](const auto& visit) -> Status {
        for (std::size_t f = 0; f < positions.size(); ++f) TY_TRY(visit(positions[f], text(i, f)));
        return {};
      },
      out));
  // A chain of which the table is the child may read the record as
  // deleted; the link values it gives are not among the fields read.
  if (!a.chains.empty()) {
    // links_ serves as a stand-by record: it takes the deletion in, receives the link values in
    // place of `out`, and hands back a deletion the chain may have changed.
    links_.DeletedAt = out.DeletedAt;
    attachLinks(a, id, links_);
    out.DeletedAt = links_.DeletedAt;
  }
  return {};
}

Result<record::Record> get(const area& a, const Context& ctx, const record::ID& id) {
  TY_ASSIGN_OR_RETURN(std::int64_t n, number(a, id));
  TY_ASSIGN_OR_RETURN(batchRead read, batch(a, ctx, "", n, 0, 1, keyScope{}));
  // The reply may hold no row or another record, so the number is compared before the row is taken
  // for the one asked for.
  if (read.rows.size() != 1 || read.rows[0].ID != n) return std::unexpected(Error(ErrNotFound));
  return decode(a, read.rows[0]);
}

Result<std::vector<record::Record>> getStamps(const area& a, const Context& ctx,
                                              std::span<const std::int64_t> numbers) {
  nlohmann::json listed = nlohmann::json::array();
  for (const std::int64_t n : numbers) {
    // Called for its check alone: a number outside the visible range fails the whole call before
    // anything is sent.
    TY_TRY(number(a, {value::NewInteger(n)}));
    listed.push_back(n);
  }
  TY_ASSIGN_OR_RETURN(reply answer, request(a, ctx, "marks", {{"records", std::move(listed)}}));
  const std::set<std::int64_t> marked(answer.Deleted.begin(), answer.Deleted.end());
  // Rows of no field, decoded as get decodes a row of every field.
  const fieldChoice none(a.binding->projected.size(), false);
  std::vector<row> rows;
  rows.reserve(numbers.size());
  for (const std::int64_t n : numbers) {
    // Empty texts at full width satisfy decode's width check and are then skipped, so none of them
    // is decoded. The rows follow the order of `numbers`, one for each.
    rows.push_back({.ID = n, .Deleted = marked.contains(n), .Values = {none.size(), std::string()}});
  }
  TY_TRY(readOwners(a, ctx, rows));
  TY_TRY(readMembers(a, ctx, rows));
  std::vector<record::Record> out;
  out.reserve(rows.size());
  for (const row& r : rows) {
    TY_ASSIGN_OR_RETURN(record::Record decoded, decode(a, r, none));
    out.push_back(std::move(decoded));
  }
  return out;
}

Result<std::int64_t> keyCount(const area& a, const Context& ctx, std::string_view tag,
                              const keyScope& scope) {
  nlohmann::json arguments = {{"tag", tag}};
  scope.apply(arguments);
  // "count" uses an order, so request first has it take in the records written since.
  TY_ASSIGN_OR_RETURN(reply answer, request(a, ctx, "count", std::move(arguments)));
  if (answer.Count < 0) {
    return std::unexpected(
        Errorf("{}: {} count gave {}", ErrSchema, a.binding->entity.name, answer.Count));
  }
  return answer.Count;
}

Result<std::vector<record::Record>> getRecords(const area& a, const Context& ctx,
                                               std::span<const std::int64_t> numbers,
                                               readAhead* ahead, const fieldChoice& chosen) {
  std::vector<record::Record> out;
  out.reserve(numbers.size());
  for (std::size_t i = 0; i < numbers.size();) {
    TY_ASSIGN_OR_RETURN(const std::int64_t first, number(a, {value::NewInteger(numbers[i])}));
    // Splits the numbers into runs that one read can serve: 4, 5, 6, 9 become 4 to 6 and 9. A
    // number beyond the count does not join a run; it starts the next one and fails there in
    // number.
    std::size_t run = 1;
    while (i + run < numbers.size() && numbers[i + run] == first + static_cast<std::int64_t>(run) &&
           numbers[i + run] <= a.count) {
      ++run;
    }
    const auto size = static_cast<std::int64_t>(run);
    // Rows picked earlier serve a run only if all of it is among them and the same fields were
    // chosen; otherwise the run is read as a whole.
    if (ahead != nullptr && !ahead->picked.empty() && ahead->pickedChosen == chosen) {
      const auto picked = std::ranges::all_of(numbers.subspan(i, run), [&](std::int64_t n) {
        return ahead->picked.contains(n);
      });
      if (picked) {
        for (std::size_t k = 0; k < run; ++k) {
          TY_ASSIGN_OR_RETURN(record::Record r, decode(a, ahead->picked.at(numbers[i + k]), chosen));
          out.push_back(std::move(r));
        }
        i += run;
        continue;
      }
    }
    // Evaluated when called, against the rows held at that moment. The choice must match too,
    // since a row read for other fields has empty strings where these belong.
    const auto held = [&] {
      return ahead != nullptr && ahead->chosen == chosen && first >= ahead->first &&
             first + size <= ahead->first + std::ssize(ahead->rows);
    };
    if (!held()) {
      std::int64_t reach = size;
      if (ahead != nullptr) {
        // Records just past those read ahead: the walks go on through the
        // table, and the next read reaches further.
        const std::int64_t end = ahead->first + std::ssize(ahead->rows);
        const bool following = !ahead->rows.empty() && ahead->chosen == chosen && first >= end &&
                               first - end < ahead->reach;
        // Each read that follows on reaches four times as far, up to kMostRows, and a jump
        // elsewhere starts again at 1. Walking from record 10, the reads give 10, then 11 to 14,
        // then 15 to 30, as far as the limit and the count allow.
        ahead->reach = following ? std::min(ahead->reach * 4, readAhead::kMostRows) : 1;
        // Never less than the run itself, and not past the last visible record; the run already
        // ends within the count, so the second bound cannot cut it.
        reach = std::min(std::max(size, ahead->reach), a.count - first + 1);
      }
      // A run of one is the record itself; a longer one a forward read from
      // the record before it.
      TY_ASSIGN_OR_RETURN(batchRead read, reach == 1
                                              ? batch(a, ctx, "", first, 0, 1, keyScope{}, chosen)
                                              : batch(a, ctx, "", first - 1, 1, reach,
                                                      keyScope{}, chosen));
      for (std::int64_t k = 0; k < size; ++k) {
        const auto at = static_cast<std::size_t>(k);
        // Every record of the run has to be there, in sequence; gaps are tolerated only among the
        // rows read beyond it.
        if (at >= read.rows.size() || read.rows[at].ID != first + k) {
          return std::unexpected(Error(ErrNotFound));
        }
      }
      if (ahead == nullptr) {
        for (std::int64_t k = 0; k < size; ++k) {
          TY_ASSIGN_OR_RETURN(record::Record r,
                              decode(a, read.rows[static_cast<std::size_t>(k)], chosen));
          out.push_back(std::move(r));
        }
        i += run;
        continue;
      }
      // Only the rows that follow one another from the first are held.
      std::size_t kept = 0;
      while (kept < read.rows.size() &&
             read.rows[kept].ID == first + static_cast<std::int64_t>(kept)) {
        ++kept;
      }
      read.rows.resize(kept);
      // The first number, the rows and the choice change together, since held judges by all three.
      ahead->first = first;
      ahead->rows = std::move(read.rows);
      ahead->chosen = chosen;
    }
    for (std::int64_t k = 0; k < size; ++k) {
      TY_ASSIGN_OR_RETURN(
          record::Record r,
          decode(a, ahead->rows[static_cast<std::size_t>(first - ahead->first + k)], chosen));
      out.push_back(std::move(r));
    }
    i += run;
  }
  return out;
}

// The caller still has to make the snapshot db.active, without which areaFor gives out no area,
// and to end it with release.
Result<std::unique_ptr<snapshot>> openAreas(database& db, const Context& ctx) {
  auto s = std::make_unique<snapshot>(db);
  s->gated = db.shared();
  if (db.pool != nullptr) {
    s->areas = db.pool;
    // Pooled areas stay open between snapshots, so what an earlier one attached to them is cleared
    // before they are used again.
    for (auto& [name, a] : *s->areas) {
      a.chains.clear();
      a.shared.clear();
    }
    return s;
  }
  for (const auto& [name, bound] : db.tables) {
    area& a = (*s->areas)[name];
    a.binding = bound;
    a.alias = nextArea();
    Status opened;
    if (db.shared()) {
      a.network = true;
      opened = open(a, ctx, true);
    } else {
      // The guards come before the open, so that a table that cannot be guarded is not opened.
      opened = guardOriginals(a);
      if (opened) opened = open(a, ctx, false);
    }
    // A damaged table is answered so where it is used; the others serve.
    if (!opened && opened.error().Is(store::ErrDamaged)) {
      a.damaged = opened.error();
    } else if (!opened) {
      // The error that stopped the opening goes first; those of closing the other tables follow
      // it.
      std::vector<Error> errors{opened.error()};
      if (Status released = release(*s); !released) errors.push_back(released.error());
      return std::unexpected(Join(std::move(errors)).error());
    }
  }
  // Set last, when every table has opened or been put aside as damaged. Were it set earlier, a
  // failure above would leave a partial pool, and release, which does not close pooled areas,
  // would leave them open.
  if (db.shared()) db.pool = s->areas;
  return s;
}

Status openAgain(database& db, area& a) {
  const Context forever = Context::Background();
  a.alias = nextArea();
  Status opened = open(a, forever, true);
  // The table's locks went with the file it closed.
  const std::string& entity = a.binding->entity.name;
  // Gathered first, because erasing from db.edits while walking it would invalidate the iterator.
  std::vector<recordKey> edits;
  for (const auto& [key, owner] : db.edits) {
    if (key.name == entity) edits.push_back(key);
  }
  for (const recordKey& key : edits) {
    // Locks each edited record again on the newly opened table; an edit is forgotten when the
    // table did not open or its lock cannot be had, since nothing protects it any more.
    if (!opened || !sendLock(a, forever, key.id)) db.edits.erase(key);
  }
  return opened;
}

Status reopenReplaced(database& db, area& a) {
  // A close that fails leaves nothing open that the new open would need.
  (void)request(a, Context::Background(), "close", {});
  Status opened = openAgain(db, a);
  forgetKept(db);
  db.explained.erase(a.binding->entity.name);
  // A failed open keeps the files the area had, which still stand
  // replaced: the next snapshot tries again.
  return opened;
}

Status release(snapshot& s) {
  database& db = *s.db;
  // A context that cannot end: the release has to run to its end even when the caller's was
  // cancelled. For the same reason errors are collected and the first does not stop it.
  const Context forever = Context::Background();
  std::vector<Error> errors;
  bool unlocked = true;
  // The locks are in entity order: each entity's go back in one request,
  // since a mailing holds one for each of a shop's customers.
  for (auto from = s.locks.begin(); from != s.locks.end();) {
    std::vector<std::int64_t> numbers;
    auto to = from;
    // Relies on the locks being sorted by name: locks on A 3, A 8 and B 1 give one "unlocks" of 3
    // and 8 and one "unlock" of 1.
    for (; to != s.locks.end() && to->name == from->name; ++to) numbers.push_back(to->id);
    auto found = s.areas->find(from->name);
    if (found == s.areas->end()) {
      unlocked = false;
      errors.push_back(Errorf("{}: entity {}", ErrUnknown, Quote(from->name)));
    } else if (Result<reply> done = numbers.size() == 1
                                        ? request(found->second, forever, "unlock",
                                                  {{"record", numbers.front()}})
                                        : request(found->second, forever, "unlocks",
                                                  {{"records", nlohmann::json(numbers)}});
               !done) {
      unlocked = false;
      errors.push_back(done.error());
    }
    from = to;
  }
  s.locks.clear();
  if (!unlocked) db.maintenance = true;
  // Pooled areas stay open for the next snapshot. The others are closed first and their guards
  // after, so the originals stay guarded while the table is open.
  if (db.pool == nullptr) {
    for (auto& [name, a] : *s.areas) {
      if (Result<reply> closed = request(a, forever, "close", {}); !closed) {
        errors.push_back(closed.error());
      }
      for (auto& guard : a.guards) {
        if (Status closed = guard->Close(); !closed) errors.push_back(closed.error());
      }
      a.guards.clear();
    }
  }
  // The metadata the stamps point into ends with the snapshot.
  for (auto& [name, a] : *s.areas) a.stamps = nullptr;
  if (s.exclusive) {
    if (Status back = db.workspace->downgrade(); !back) errors.push_back(back.error());
    s.exclusive = false;
  }
  s.leave();
  // Gives up the snapshot's share of the areas; the pool, if there is one, keeps its own. For
  // areas not pooled, pointers that areaFor gave out end here.
  s.areas = std::make_shared<areaMap>();
  // Fired after locks, files and the workspace have been given back, so that whoever waits finds
  // them released.
  if (s.done != nullptr) {
    s.done->fire();
    s.done.reset();
  }
  if (db.active == &s) db.active = nullptr;
  return Join(std::move(errors));
}

Result<area*> areaFor(snapshot& s, const Context& ctx, std::string_view name) {
  // A snapshot that is no longer the active one is refused before its context or areas are looked
  // at. The pointer given back points into the snapshot's map and holds no longer than that.
  if (s.db->active != &s) return std::unexpected(Error(ErrClosedPipe));
  TY_TRY(ctx.Err());
  auto found = s.areas->find(std::string(name));
  if (found == s.areas->end()) {
    return std::unexpected(Errorf("{}: entity {}", ErrUnknown, Quote(name)));
  }
  if (found->second.damaged) return std::unexpected(*found->second.damaged);
  return &found->second;
}

Result<area*> lookup(snapshot& s, const Context& ctx, std::string_view name) {
  TY_ASSIGN_OR_RETURN(area * a, areaFor(s, ctx, name));
  // Runs once the area is known to exist and not to be damaged, so no reading is spent on a table
  // that cannot be used.
  TY_TRY(ensureRead(s, ctx, name));
  return a;
}

Result<record::Record> snapshot::Get(const Context& ctx, std::string_view entity,
                                     const record::ID& id) {
  std::lock_guard lock(db->mu);
  TY_ASSIGN_OR_RETURN(area * a, lookup(*this, ctx, entity));
  // The read is handed over as a callable, so that withOwnersSure decides when it runs; the mutex
  // stays locked throughout.
  return withOwnersSure(*this, ctx, *a, [&] { return get(*a, ctx, id); });
}

Result<store::FileStatus> snapshot::FileStatus(const Context& ctx, std::string_view entity,
                                               std::string_view ordinal, const record::ID& id) {
  std::lock_guard lock(db->mu);
  TY_ASSIGN_OR_RETURN(area * a, lookup(*this, ctx, entity));
  store::FileStatus status{.Number = 0, .Count = a->count};
  // Without a record or an order the answer is the count alone, with number 0.
  if (id.empty() || ordinal.empty()) return status;
  if (ordinal != a->binding->entity.key.front()) {
    return std::unexpected(Errorf("{}: order {} of {}", ErrUnknown, Quote(ordinal), Quote(entity)));
  }
  Result<std::int64_t> n = number(*a, id);
  if (n) {
    // A record that is not there also leaves the number at 0 and is no error; an ID of the wrong
    // number of values is one.
    status.Number = *n;
  } else if (!n.error().Is(ErrNotFound)) {
    return std::unexpected(n.error());
  }
  return status;
}

}  // namespace tessaly::store::zarerid
