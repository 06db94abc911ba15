#include "tessaly/store/zarerid/changelog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <span>
#include <utility>

#include "tessaly/base/hash.h"
#include "tessaly/base/json.h"
#include "tessaly/store/zarerid/effects.h"
#include "tessaly/store/zarerid/errors.h"
#include "tessaly/store/zarerid/journal.h"
#include "tessaly/store/zarerid/results.h"
#include "tessaly/store/zarerid/rollback.h"
#include "tessaly/store/zarerid/writes.h"

namespace tessaly::store::zarerid {
namespace {

constexpr std::size_t kFrame = 4 + 32;
constexpr std::int64_t kFormat = 1;

std::string logPath(const workspace& ws) { return ws.privateDir + "/" + std::string(kLogFile); }
std::string eventsPath(const workspace& ws) {
  return ws.privateDir + "/" + std::string(kEventsFile);
}

// One record as it is written: length, checksum, payload.
std::string frame(std::string_view payload) {
  std::string out;
  out.reserve(kFrame + payload.size());
  const auto length = static_cast<std::uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((length >> (8 * i)) & 0xff));
  const std::vector<std::uint8_t> sum = Sha256(payload);
  out.append(sum.begin(), sum.end());
  out.append(payload);
  return out;
}

// The whole records at the start of `text`, and where they end: a last
// record cut short or failing its checksum at the end of the text is left
// out; one failing it before is ErrSchema.
struct scanned {
  std::vector<std::string_view> payloads{};
  std::int64_t valid = 0;
  // Where the first record ends; 0 when there is none.
  std::int64_t first = 0;
};
Result<scanned> scan(std::string_view text, std::string_view where) {
  scanned out;
  std::size_t at = 0;
  while (text.size() - at >= kFrame) {
    std::uint32_t length = 0;
    for (int i = 0; i < 4; ++i) {
      length |= static_cast<std::uint32_t>(static_cast<unsigned char>(text[at + i])) << (8 * i);
    }
    if (text.size() - at - kFrame < length) break;
    const std::string_view payload = text.substr(at + kFrame, length);
    const std::vector<std::uint8_t> sum = Sha256(payload);
    if (std::memcmp(sum.data(), text.data() + at + 4, 32) != 0) {
      if (at + kFrame + length == text.size()) break;
      return std::unexpected(
          Errorf("{}: {}: the record at byte {} is damaged", ErrSchema, where, at));
    }
    out.payloads.push_back(payload);
    at += kFrame + length;
    if (out.first == 0) out.first = static_cast<std::int64_t>(at);
  }
  out.valid = static_cast<std::int64_t>(at);
  return out;
}

Result<nlohmann::json> parse(std::string_view payload, std::string_view where) {
  nlohmann::json tree = nlohmann::json::parse(payload, nullptr, false);
  if (!tree.is_object()) {
    return std::unexpected(Errorf("{}: {}: a record is not a JSON object", ErrSchema, where));
  }
  return tree;
}

// The file's text from `offset` on; empty for a missing file.
Result<std::string> readFrom(const std::string& path, std::int64_t offset) {
  Result<openFile> opened = openGuard(path, O_RDONLY);
  if (!opened) {
    if (opened.error().Is(ErrNotExist)) return std::string();
    return std::unexpected(opened.error());
  }
  std::string out;
  char buffer[1 << 16];
  off_t at = offset;
  for (;;) {
    const ssize_t n = ::pread(opened->fd(), buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(pathError("read", path, errno));
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
  return out;
}

// Writes `bytes` at `offset` of the file at `path`, cut to `offset` first,
// and flushes them; a new file's folder is flushed too. `landed`, when
// given, is set once all of them stand in the file, whatever fails after.
Status writeAt(const std::string& path, const std::string& dir, std::int64_t offset,
               std::string_view bytes, bool* landed = nullptr) {
  const bool existed = present(path);
  TY_ASSIGN_OR_RETURN(openFile file, openGuard(path, O_WRONLY | O_CREAT));
  Status done = [&]() -> Status {
    struct stat status {};
    if (::fstat(file.fd(), &status) != 0) return std::unexpected(pathError("stat", path, errno));
    if (status.st_size != offset && ::ftruncate(file.fd(), offset) != 0) {
      return std::unexpected(pathError("truncate", path, errno));
    }
    if (::lseek(file.fd(), offset, SEEK_SET) < 0) {
      return std::unexpected(pathError("seek", path, errno));
    }
    TY_TRY(writeAll(file.fd(), bytes, path));
    if (landed != nullptr) *landed = true;
    if (::fdatasync(file.fd()) != 0) return std::unexpected(pathError("sync", path, errno));
    return {};
  }();
  TY_TRY(withClose(std::move(done), file));
  if (!existed) TY_TRY(syncPath(dir));
  return {};
}

void writeOutbox(json::Writer& out, const outboxIndex& outbox) {
  out.BeginArray();
  for (const auto& [key, sum] : outbox) {
    const auto& [id, kind, message] = key;
    out.BeginArray().String(id).String(kind).String(message).String(sum).EndArray();
  }
  out.EndArray();
}

Status readOutbox(const nlohmann::json& list, outboxIndex& outbox, std::string_view where) {
  if (list.is_null()) return {};
  if (!list.is_array()) return std::unexpected(Errorf("{}: {}: outbox index", ErrSchema, where));
  for (const nlohmann::json& entry : list) {
    if (!entry.is_array() || entry.size() != 4 ||
        !std::all_of(entry.begin(), entry.end(), [](const auto& e) { return e.is_string(); })) {
      return std::unexpected(Errorf("{}: {}: outbox index entry", ErrSchema, where));
    }
    outbox[{entry[0].get<std::string>(), entry[1].get<std::string>(),
            entry[2].get<std::string>()}] = entry[3].get<std::string>();
  }
  return {};
}

std::string headerPayload(const logPosition& at, const outboxIndex& outbox) {
  json::Writer out;
  out.BeginObject().Key("format").Int(kFormat).Key("base").String(at.base);
  out.Key("events").Int(at.events).Key("outbox");
  writeOutbox(out, outbox);
  out.EndObject();
  return std::move(out).Take();
}

// A touched key names its entry by one part, or by two: the inner table of
// a table of tables, and the key in it.
void writeParts(json::Writer& out, const std::string& text) { out.String(text); }
void writeParts(json::Writer& out, std::int64_t number) { out.Int(number); }
template <typename Inner>
void writeParts(json::Writer& out, const std::pair<std::string, Inner>& key) {
  writeParts(out, key.first);
  writeParts(out, key.second);
}

bool readParts(const nlohmann::json& entry, std::size_t at, std::string& text) {
  if (!entry[at].is_string()) return false;
  text = entry[at].get<std::string>();
  return true;
}
bool readParts(const nlohmann::json& entry, std::size_t at, std::int64_t& number) {
  if (!entry[at].is_number_integer()) return false;
  number = entry[at].get<std::int64_t>();
  return true;
}
template <typename Inner>
bool readParts(const nlohmann::json& entry, std::size_t at, std::pair<std::string, Inner>& key) {
  return readParts(entry, at, key.first) && readParts(entry, at + 1, key.second);
}

template <typename Key>
constexpr std::size_t kParts = 1;
template <typename Inner>
constexpr std::size_t kParts<std::pair<std::string, Inner>> = 2;

// The key within the table that holds it.
const std::string& innerKey(const std::string& key) { return key; }
template <typename Inner>
const Inner& innerKey(const std::pair<std::string, Inner>& key) {
  return key.second;
}

// The table of `table` that holds `key`, made where missing.
template <typename Map>
Map& holder(std::optional<Map>& table, const typename Map::key_type&) {
  if (!table) table.emplace();
  return *table;
}
template <typename Map, typename Inner>
typename Map::mapped_type& holder(std::optional<Map>& table,
                                  const std::pair<std::string, Inner>& key) {
  if (!table) table.emplace();
  return (*table)[key.first];
}

// A copy of what `table`, which may be absent, holds under `key`, or none.
template <typename Map>
std::optional<typename Map::mapped_type> lookup(const std::optional<Map>& table,
                                                const typename Map::key_type& key) {
  return valueOf(table ? &*table : nullptr, key);
}
template <typename Map, typename Inner>
auto lookup(const std::optional<Map>& table, const std::pair<std::string, Inner>& key) {
  using value = typename Map::mapped_type::mapped_type;
  if (!table) return std::optional<value>();
  auto inner = table->find(key.first);
  if (inner == table->end()) return std::optional<value>();
  return valueOf(&inner->second, key.second);
}

Status writeValue(json::Writer& out, const std::string& text) {
  out.String(text);
  return {};
}
Status writeValue(json::Writer& out, std::int64_t number) {
  out.Int(number);
  return {};
}
template <typename T>
Status writeValue(json::Writer& out, const T& value) {
  return value.WriteJSON(out);
}

Error badRecord(std::string_view where, std::string_view what) {
  return Errorf("{}: {}: a record's {} is malformed", ErrSchema, where, what);
}

template <typename T>
Result<T> readValue(const nlohmann::json& value, std::string_view, std::string_view) {
  return T::ReadJSON(value);
}
template <>
Result<std::string> readValue<std::string>(const nlohmann::json& value, std::string_view where,
                                           std::string_view name) {
  if (!value.is_string()) return std::unexpected(badRecord(where, name));
  return value.get<std::string>();
}
template <>
Result<std::int64_t> readValue<std::int64_t>(const nlohmann::json& value, std::string_view where,
                                             std::string_view name) {
  if (!value.is_number_integer()) return std::unexpected(badRecord(where, name));
  return value.get<std::int64_t>();
}

// Writes the entries `name` of the keys `touched`: each key's parts, then
// what `table` holds under it now, or null.
template <typename Touched, typename Map>
Status writeTouched(json::Writer& out, std::string_view name, const Touched& touched,
                    const std::optional<Map>& table) {
  out.Key(name).BeginArray();
  for (const auto& [key, before] : touched) {
    out.BeginArray();
    writeParts(out, key);
    if (const auto now = lookup(table, key)) {
      TY_TRY(writeValue(out, *now));
    } else {
      out.Null();
    }
    out.EndArray();
  }
  out.EndArray();
  return {};
}

// Applies the entries `name` of a change record to `table`: each value
// set, each null erased. `Key` is the changeSet's key of those entries.
template <typename Key, typename Map>
Status applyTouched(const nlohmann::json& record, std::string_view name, std::string_view where,
                    std::optional<Map>& table) {
  auto found = record.find(name);
  if (found == record.end()) return {};
  if (!found->is_array()) return std::unexpected(badRecord(where, name));
  constexpr std::size_t width = kParts<Key> + 1;
  for (const nlohmann::json& entry : *found) {
    Key key{};
    if (!entry.is_array() || entry.size() != width || !readParts(entry, 0, key)) {
      return std::unexpected(badRecord(where, name));
    }
    auto& map = holder(table, key);
    const nlohmann::json& value = entry[width - 1];
    if (value.is_null()) {
      map.erase(innerKey(key));
      continue;
    }
    using mapped = typename std::remove_reference_t<decltype(map)>::mapped_type;
    TY_ASSIGN_OR_RETURN(mapped read, readValue<mapped>(value, where, name));
    map.insert_or_assign(innerKey(key), std::move(read));
  }
  return {};
}

// A file stamp as a change record holds it: device, inode, size and the
// two times.
void writeStamp(json::Writer& out, const fileStamp& stamp) {
  out.BeginArray();
  out.Int(static_cast<std::int64_t>(stamp.device));
  out.Int(static_cast<std::int64_t>(stamp.inode));
  out.Int(stamp.size);
  out.Int(stamp.modified);
  out.Int(stamp.changed);
  out.EndArray();
}

// A stamp written by writeStamp; none for anything else.
std::optional<fileStamp> readStamp(const nlohmann::json& stamp) {
  if (!stamp.is_array() || stamp.size() != 5 ||
      !std::ranges::all_of(stamp, [](const auto& n) { return n.is_number_integer(); })) {
    return std::nullopt;
  }
  return fileStamp{.device = static_cast<std::uint64_t>(stamp[0].get<std::int64_t>()),
                   .inode = static_cast<std::uint64_t>(stamp[1].get<std::int64_t>()),
                   .size = stamp[2].get<std::int64_t>(),
                   .modified = stamp[3].get<std::int64_t>(),
                   .changed = stamp[4].get<std::int64_t>()};
}

// The JSON form of the unit's changes, each touched key with its value now
// or null when it has none.
Result<std::string> changePayload(const metadata& md, const changeSet& changes,
                                  std::int64_t events) {
  json::Writer out;
  out.BeginObject();
  TY_TRY(writeTouched(out, "rows", changes.rows, md.Rows));
  TY_TRY(writeTouched(out, "sequences", changes.sequences, md.Sequences));
  TY_TRY(writeTouched(out, "operations", changes.operations, md.Operations));
  TY_TRY(writeTouched(out, "annotations", changes.annotations, md.Annotations));
  TY_TRY(writeTouched(out, "removed", changes.removed, md.Removed));
  TY_TRY(writeTouched(out, "shared", changes.shared, md.Shared));
  out.Key("moved").Bool(changes.moved);
  out.Key("tables").BeginObject();
  for (const auto& [entity, stamp] : changes.tables) {
    out.Key(entity);
    if (!stamp) {
      out.Null();
      continue;
    }
    writeStamp(out, *stamp);
  }
  out.EndObject();
  out.Key("records").BeginObject();
  for (const auto& [entity, written] : changes.records) {
    out.Key(entity).BeginObject();
    out.Key("from");
    writeStamp(out, written.from);
    out.Key("numbers").BeginArray();
    for (std::int64_t n : written.numbers) out.Int(n);
    out.EndArray();
    out.EndObject();
  }
  out.EndObject();
  out.Key("chains").BeginObject();
  for (const auto& [relation, owners] : changes.chains) {
    out.Key(relation);
    out.BeginArray();
    for (std::int64_t owner : owners) out.Int(owner);
    out.EndArray();
  }
  out.EndObject();
  out.Key("events").Int(events);
  out.Key("outbox");
  writeOutbox(out, changes.outbox);
  out.EndObject();
  return std::move(out).Take();
}

// Applies one change record to `md`, `outbox` and the events length.
Status apply(const nlohmann::json& record, metadata& md, outboxIndex& outbox, std::int64_t& events,
             std::string_view where) {
  using touched = changeSet;
  TY_TRY(applyTouched<decltype(touched::rows)::key_type>(record, "rows", where, md.Rows));
  TY_TRY(applyTouched<decltype(touched::sequences)::key_type>(record, "sequences", where,
                                                              md.Sequences));
  TY_TRY(applyTouched<decltype(touched::operations)::key_type>(record, "operations", where,
                                                               md.Operations));
  TY_TRY(applyTouched<decltype(touched::annotations)::key_type>(record, "annotations", where,
                                                                md.Annotations));
  TY_TRY(applyTouched<decltype(touched::removed)::key_type>(record, "removed", where, md.Removed));
  TY_TRY(applyTouched<decltype(touched::shared)::key_type>(record, "shared", where, md.Shared));
  if (auto moved = record.find("moved");
      moved != record.end() && moved->is_boolean() && moved->get<bool>()) {
    md.Audit.reset();
    md.Outbox.reset();
  }
  auto length = record.find("events");
  if (length == record.end() || !length->is_number_integer() || length->get<std::int64_t>() < 0) {
    return std::unexpected(badRecord(where, "events"));
  }
  events = length->get<std::int64_t>();
  if (auto index = record.find("outbox"); index != record.end()) {
    TY_TRY(readOutbox(*index, outbox, where));
  }
  return {};
}

// Adds what the change record `record` says it changed besides the
// metadata to `caught`; a stamp that does not read as one vouches for
// nothing.
void tell(const nlohmann::json& record, caughtChanges& caught) {
  for (std::string_view chains : {"removed", "shared"}) {
    auto found = record.find(chains);
    if (found == record.end() || !found->is_array()) continue;
    for (const nlohmann::json& entry : *found) {
      if (entry.is_array() && !entry.empty() && entry[0].is_string()) {
        caught.relations.insert(entry[0].get<std::string>());
      }
    }
  }
  auto tables = record.find("tables");
  if (tables == record.end() || !tables->is_object()) {
    caught.untold = true;
    return;
  }
  caughtChanges::told& commit = caught.commits.emplace_back();
  if (auto chains = record.find("chains"); chains != record.end() && chains->is_object()) {
    for (const auto& [relation, owners] : chains->items()) {
      if (!owners.is_array() ||
          !std::ranges::all_of(owners, [](const auto& n) { return n.is_number_integer(); })) {
        continue;
      }
      std::set<std::int64_t>& mine = commit.owners[relation];
      for (const nlohmann::json& n : owners) mine.insert(n.get<std::int64_t>());
    }
  }
  auto records = record.find("records");
  for (const auto& [entity, stamp] : tables->items()) {
    commit.tables.insert(entity);
    std::optional<fileStamp>& told = caught.tables[entity];
    told = readStamp(stamp);
    // The records the commit lists carry on the patch of the commits
    // before it when it began where they left the file.
    const auto [patch, first] = caught.records.try_emplace(entity);
    const nlohmann::json* written = records != record.end() && records->is_object()
                                        ? json::Member(*records, entity)
                                        : nullptr;
    const nlohmann::json* numbers = written != nullptr ? json::Member(*written, "numbers") : nullptr;
    std::optional<fileStamp> from;
    if (const nlohmann::json* begun = written != nullptr ? json::Member(*written, "from") : nullptr) {
      from = readStamp(*begun);
    }
    if (!told || !from || numbers == nullptr || !numbers->is_array() ||
        !std::ranges::all_of(*numbers, [](const auto& n) { return n.is_number_integer(); }) ||
        (!first && (!patch->second || patch->second->to != *from))) {
      patch->second.reset();
      continue;
    }
    if (first) patch->second.emplace().from = *from;
    patch->second->to = *told;
    for (const nlohmann::json& n : *numbers) patch->second->numbers.insert(n.get<std::int64_t>());
  }
}

// A log read from disk: its header, and its records after it.
struct logFile {
  std::string base{};
  std::int64_t events = 0;
  outboxIndex outbox{};
  std::vector<nlohmann::json> records{};
  std::int64_t valid = 0;
  std::int64_t header = 0;
};

// The log at `path`, or none when there is no such file or it holds no
// whole header.
Result<std::optional<logFile>> readLog(const std::string& path) {
  TY_ASSIGN_OR_RETURN(const std::string text, readFrom(path, 0));
  TY_ASSIGN_OR_RETURN(const scanned found, scan(text, path));
  if (found.payloads.empty()) return std::nullopt;
  TY_ASSIGN_OR_RETURN(const nlohmann::json header, parse(found.payloads.front(), path));
  logFile out;
  auto format = header.find("format");
  auto base = header.find("base");
  auto events = header.find("events");
  if (format == header.end() || *format != kFormat || base == header.end() || !base->is_string() ||
      events == header.end() || !events->is_number_integer()) {
    return std::unexpected(Errorf("{}: {}: the header is malformed", ErrSchema, path));
  }
  out.base = base->get<std::string>();
  out.events = events->get<std::int64_t>();
  if (auto index = header.find("outbox"); index != header.end()) {
    TY_TRY(readOutbox(*index, out.outbox, path));
  }
  for (std::size_t i = 1; i < found.payloads.size(); ++i) {
    TY_ASSIGN_OR_RETURN(nlohmann::json record, parse(found.payloads[i], path));
    out.records.push_back(std::move(record));
  }
  out.valid = found.valid;
  out.header = found.first;
  return out;
}

// Enters an outbox message in the repeat index.
void indexMessage(outboxIndex& outbox, const event& message) {
  outbox[{operationID(message.Key), message.Kind, message.MessageKey}] =
      payloadDigest(message.Payload);
}

std::string eventPayload(bool message, const event& e) {
  json::Writer out;
  out.BeginObject().Key(message ? "Outbox" : "Audit");
  (void)e.WriteJSON(out);
  out.EndObject();
  return std::move(out).Take();
}

// A unit of this many events or more appends them as one record of them
// packed: a mailing dates each customer it prints with an audit entry of
// its own, and 27,518 customers' entries took 14 MB record by record
// (each with its checksum and its payload quoted), which every later
// mailing added again; packed, they take a few bytes each.
constexpr std::size_t kPackedFrom = 16;

// The events file's bytes for the events of one unit: a record each, or
// one record {"Packed": the base64 of one zstd frame of their payloads,
// each ended by a line break, "Size": the frame's plain bytes, "Events":
// how many}.
Result<std::string> eventRecords(const std::vector<std::pair<bool, event>>& events) {
  std::string bytes;
  if (events.size() < kPackedFrom) {
    for (const auto& [message, e] : events) bytes += frame(eventPayload(message, e));
    return bytes;
  }
  std::string plain;
  for (const auto& [message, e] : events) plain += eventPayload(message, e) + "\n";
  TY_ASSIGN_OR_RETURN(const std::string packed, packResult(plain));
  json::Writer out;
  out.BeginObject().Key("Packed").String(Base64Encode(std::span(
      reinterpret_cast<const std::uint8_t*>(packed.data()), packed.size())));
  out.Key("Size").Int(static_cast<std::int64_t>(plain.size()));
  out.Key("Events").Int(static_cast<std::int64_t>(events.size())).EndObject();
  return frame(std::move(out).Take());
}

// The size of the file at `path`; 0 for a missing one.
Result<std::int64_t> sizeOf(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) {
    if (errno == ENOENT) return 0;
    return std::unexpected(pathError("lstat", path, errno));
  }
  return static_cast<std::int64_t>(status.st_size);
}

// Writes a new log of its header alone, for the document at `at`, over
// the old one in one move.
Status startLog(workspace& ws, logPosition& at, const outboxIndex& outbox) {
  const std::string header = frame(headerPayload(at, outbox));
  TY_TRY(replaceFile(ws.privateDir, "state-", ".tmp", logPath(ws), header, ""));
  at.header = std::ssize(header);
  at.length = at.header;
  return {};
}

// Puts back what one kind of touched key held before the unit.
template <typename Touched, typename Map>
void putBack(const Touched& touched, std::optional<Map>& table) {
  for (const auto& [key, before] : touched) {
    auto& map = holder(table, key);
    if (before) {
      map.insert_or_assign(innerKey(key), *before);
    } else {
      map.erase(innerKey(key));
    }
  }
}

}  // namespace

bool changeSet::empty() const {
  return rows.empty() && sequences.empty() && operations.empty() && annotations.empty() &&
         buckets.empty() && removed.empty() && shared.empty() && events.empty() && !moved;
}

void revert(metadata& md, outboxIndex& outbox, const changeSet& changes) {
  putBack(changes.rows, md.Rows);
  putBack(changes.sequences, md.Sequences);
  putBack(changes.operations, md.Operations);
  putBack(changes.annotations, md.Annotations);
  if (md.Annotations) {
    for (const std::string& bucket : changes.buckets) md.Annotations->erase(bucket);
  }
  putBack(changes.removed, md.Removed);
  putBack(changes.shared, md.Shared);
  for (const auto& [key, sum] : changes.outbox) outbox.erase(key);
}

std::string logPosition::text() const {
  return length <= header ? base : base + "+" + std::to_string(length);
}

std::string payloadDigest(std::string_view payload) { return Sha256Hex(payload); }

namespace {

// Adds the event of the record `record` to `out`.
Status eventOf(const nlohmann::json& record, std::string_view where,
               std::vector<std::pair<bool, event>>& out) {
  const bool message = record.contains("Outbox");
  auto member = record.find(message ? "Outbox" : "Audit");
  if (member == record.end()) return std::unexpected(badRecord(where, "event"));
  TY_ASSIGN_OR_RETURN(event e, event::ReadJSON(*member));
  out.emplace_back(message, std::move(e));
  return {};
}

// Adds the events of the packed record `record` (eventRecords) to `out`:
// as many as it says, each a line of its frame, which expands to the
// size it says.
Status packedEvents(const nlohmann::json& record, std::string_view where,
                    std::vector<std::pair<bool, event>>& out) {
  const auto packed = record.find("Packed");
  const auto size = record.find("Size");
  const auto count = record.find("Events");
  if (!packed->is_string() || size == record.end() || !size->is_number_unsigned() ||
      count == record.end() || !count->is_number_unsigned()) {
    return std::unexpected(badRecord(where, "packed events"));
  }
  TY_ASSIGN_OR_RETURN(const std::vector<std::uint8_t> bytes,
                      Base64Decode(packed->get_ref<const std::string&>()));
  TY_ASSIGN_OR_RETURN(
      const std::string plain,
      unpackResult(std::string(where),
                   std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                   size->get<std::int64_t>()));
  std::size_t events = 0;
  for (std::size_t at = 0; at < plain.size(); ++events) {
    const std::size_t end = plain.find('\n', at);
    if (end == std::string::npos) return std::unexpected(badRecord(where, "packed events"));
    TY_ASSIGN_OR_RETURN(const nlohmann::json one,
                        parse(std::string_view(plain).substr(at, end - at), where));
    TY_TRY(eventOf(one, where, out));
    at = end + 1;
  }
  if (events != count->get<std::size_t>()) {
    return std::unexpected(badRecord(where, "packed events"));
  }
  return {};
}

// The events of the records `found` of an events file.
Result<std::vector<std::pair<bool, event>>> eventsOf(const scanned& found, std::string_view where) {
  std::vector<std::pair<bool, event>> out;
  for (std::string_view payload : found.payloads) {
    TY_ASSIGN_OR_RETURN(const nlohmann::json record, parse(payload, where));
    if (record.contains("Packed")) {
      TY_TRY(packedEvents(record, where, out));
    } else {
      TY_TRY(eventOf(record, where, out));
    }
  }
  return out;
}

}  // namespace

Result<std::vector<std::pair<bool, event>>> readEvents(std::string_view text,
                                                       std::string_view where) {
  TY_ASSIGN_OR_RETURN(const scanned found, scan(text, where));
  return eventsOf(found, where);
}

Result<loadedMetadata> loadMetadata(workspace& ws, caughtChanges* caught) {
  TY_ASSIGN_OR_RETURN(loadedState doc, load(ws));
  loadedMetadata out;
  out.metadata = std::move(doc.metadata);
  out.position.document = doc.document;
  out.position.base = doc.digest;
  out.position.size = doc.size;
  TY_ASSIGN_OR_RETURN(std::optional<logFile> log, readLog(logPath(ws)));
  if (log && log->base == out.position.base) {
    out.outbox = std::move(log->outbox);
    out.position.events = log->events;
    for (const nlohmann::json& record : log->records) {
      TY_TRY(apply(record, out.metadata, out.outbox, out.position.events, logPath(ws)));
      if (caught != nullptr) tell(record, *caught);
    }
    out.position.length = log->valid;
    out.position.header = log->header;
    TY_TRY(check(out.metadata));
    return out;
  }
  // No log applies: the index comes from every message there is.
  if (out.metadata.Outbox) {
    for (const event& message : *out.metadata.Outbox) indexMessage(out.outbox, message);
  }
  const std::string path = eventsPath(ws);
  TY_ASSIGN_OR_RETURN(const std::string text, readFrom(path, 0));
  TY_ASSIGN_OR_RETURN(const scanned found, scan(text, path));
  TY_ASSIGN_OR_RETURN(const auto events, eventsOf(found, path));
  for (const auto& [message, e] : events) {
    if (message) indexMessage(out.outbox, e);
  }
  out.position.events = found.valid;
  return out;
}

Result<bool> catchUp(workspace& ws, metadata& md, outboxIndex& outbox, logPosition& at,
                     caughtChanges* caught) {
  const std::string path = logPath(ws);
  if (at.length == 0) return !present(path);
  TY_ASSIGN_OR_RETURN(const std::int64_t size, sizeOf(path));
  if (size < at.length) return false;
  if (size == at.length) return true;
  TY_ASSIGN_OR_RETURN(const std::string text, readFrom(path, at.length));
  TY_ASSIGN_OR_RETURN(const scanned found, scan(text, path));
  for (std::string_view payload : found.payloads) {
    TY_ASSIGN_OR_RETURN(const nlohmann::json record, parse(payload, path));
    TY_TRY(apply(record, md, outbox, at.events, path));
    if (caught != nullptr) tell(record, *caught);
  }
  at.length += found.valid;
  return true;
}

std::optional<caughtChanges> changesSince(workspace& ws, std::string_view generation,
                                          const logPosition& now) {
  // A position's text is its document's digest, and "+" and the log's
  // length when the log holds more than its header.
  const std::size_t plus = generation.find('+');
  const std::string_view base = generation.substr(0, plus);
  std::int64_t since = now.header;
  if (plus != std::string_view::npos) {
    const std::string_view digits = generation.substr(plus + 1);
    since = 0;
    if (digits.empty() || digits.size() > 18 ||
        !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    for (const char c : digits) since = since * 10 + (c - '0');
  }
  // A log of the same document only grows, record by record, so that an
  // earlier length of it is where a record of it begins.
  if (base.empty() || base != now.base || now.header <= 0 || since < now.header ||
      since > now.length) {
    return std::nullopt;
  }
  caughtChanges out;
  if (since == now.length) return out;
  Result<std::string> text = readFrom(logPath(ws), since);
  if (!text || std::ssize(*text) < now.length - since) return std::nullopt;
  const std::string_view committed =
      std::string_view(*text).substr(0, static_cast<std::size_t>(now.length - since));
  Result<scanned> found = scan(committed, logPath(ws));
  if (!found || found->valid != now.length - since) return std::nullopt;
  for (std::string_view payload : found->payloads) {
    Result<nlohmann::json> record = parse(payload, logPath(ws));
    if (!record) return std::nullopt;
    tell(*record, out);
  }
  return out;
}

Status appendChanges(workspace& ws, const metadata& md, const changeSet& changes,
                     const outboxIndex& outbox, logPosition& at) {
  if (at.length == 0) {
    // A log that applies comes first, so that it tells how much of the
    // events file is committed should the unit stop after its events.
    outboxIndex before = outbox;
    for (const auto& [key, sum] : changes.outbox) before.erase(key);
    TY_TRY(startLog(ws, at, before));
  }
  std::int64_t events = at.events;
  if (!changes.events.empty()) {
    TY_ASSIGN_OR_RETURN(const std::string bytes, eventRecords(changes.events));
    TY_TRY(writeAt(eventsPath(ws), ws.privateDir, at.events, bytes));
    writePoint("save:evented");
    events += static_cast<std::int64_t>(bytes.size());
  }
  TY_ASSIGN_OR_RETURN(const std::string payload, changePayload(md, changes, events));
  const std::string record = frame(payload);
  // Once the record stands whole in the log, every reader of the log
  // takes it in, this process's next snapshot too: the unit has
  // committed, even if the flush that should make it last failed.
  bool landed = false;
  if (Status logged = writeAt(logPath(ws), ws.privateDir, at.length, record, &landed);
      !logged && !landed) {
    return logged;
  }
  at.length += static_cast<std::int64_t>(record.size());
  at.events = events;
  writePoint("save:logged");
  return {};
}

bool foldDue(const logPosition& at, std::int64_t floor) {
  return at.base.empty() || floor < 0 || at.length > std::max(at.size / 2, floor);
}

Status writeDocument(workspace& ws, const metadata& md, const outboxIndex& outbox,
                     logPosition& at) {
  // What a unit that stopped before its commit appended is dropped now, as
  // no log may tell the committed length once the document moves.
  const std::string events = eventsPath(ws);
  TY_ASSIGN_OR_RETURN(const std::int64_t size, sizeOf(events));
  if (size > at.events) {
    TY_ASSIGN_OR_RETURN(openFile file, openGuard(events, O_WRONLY));
    Status cut;
    if (::ftruncate(file.fd(), at.events) != 0 || ::fdatasync(file.fd()) != 0) {
      cut = std::unexpected(pathError("truncate", events, errno));
    }
    TY_TRY(withClose(std::move(cut), file));
  }
  TY_ASSIGN_OR_RETURN(const savedState saved, saveMetadata(ws, md));
  logPosition next{.base = saved.digest,
                   .size = saved.size,
                   .length = 0,
                   .header = 0,
                   .events = at.events,
                   .document = saved.document};
  TY_TRY(startLog(ws, next, outbox));
  writePoint("fold:logged");
  at = std::move(next);
  return {};
}

Status fold(workspace& ws, metadata& md, outboxIndex& outbox, logPosition& at, Instant now,
            int days) {
  const std::set<std::string> dropped = timeOperations(md, now, days);
  for (auto it = outbox.begin(); it != outbox.end();) {
    it = dropped.contains(std::get<0>(it->first)) ? outbox.erase(it) : std::next(it);
  }
  // A document of an earlier release, or one a restore put back, may hold
  // large results in itself, or name files of plain ones: they leave it,
  // or are compressed, now.
  for (auto& [id, op] : *md.Operations) {
    TY_TRY(spillResult(ws.privateDir, op));
    packResultFile(ws.privateDir, op);
  }
  TY_TRY(writeDocument(ws, md, outbox, at));
  sweepResults(ws.privateDir, md);
  return {};
}

std::string logHeader(std::string_view base, const logPosition& at, const outboxIndex& outbox) {
  logPosition header = at;
  header.base = base;
  return frame(headerPayload(header, outbox));
}

Result<std::string> exportEvents(workspace& ws, const logPosition& at) {
  const std::string path = eventsPath(ws);
  if (!present(path)) return std::string();
  TY_ASSIGN_OR_RETURN(openFile source, openGuard(path, O_RDONLY));
  TY_ASSIGN_OR_RETURN(const std::string temp, createTemp(ws.privateDir, "archive-", ""));
  // Copied in pieces: the file grows with every audit entry.
  Status copied = [&]() -> Status {
    TY_ASSIGN_OR_RETURN(openFile file, openGuard(temp, O_WRONLY | O_TRUNC));
    Status done;
    std::string block(1 << 16, '\0');
    for (std::int64_t offset = 0; done && offset < at.events;) {
      const auto wanted =
          static_cast<std::size_t>(std::min<std::int64_t>(std::ssize(block), at.events - offset));
      const ssize_t n = ::pread(source.fd(), block.data(), wanted, offset);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        done = std::unexpected(
            n < 0 ? pathError("read", path, errno)
                  : Errorf("{}: {} ends before its committed length", ErrSchema, path));
        break;
      }
      done = writeAll(file.fd(), std::string_view(block.data(), static_cast<std::size_t>(n)), temp);
      offset += n;
    }
    return withClose(std::move(done), file);
  }();
  if (!copied) {
    (void)::unlink(temp.c_str());
    return std::unexpected(copied.error());
  }
  return temp;
}

}  // namespace tessaly::store::zarerid
