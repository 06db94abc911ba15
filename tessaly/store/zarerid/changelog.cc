#include "tessaly/store/zarerid/changelog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <utility>

#include "tessaly/base/hash.h"
#include "tessaly/base/json.h"
#include "tessaly/store/zarerid/effects.h"
#include "tessaly/store/zarerid/errors.h"
#include "tessaly/store/zarerid/journal.h"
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
// and flushes them; a new file's folder is flushed too.
Status writeAt(const std::string& path, const std::string& dir, std::int64_t offset,
               std::string_view bytes) {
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

// The JSON form of the unit's changes, each touched key with its value now
// or null when it has none.
Result<std::string> changePayload(const metadata& md, const changeSet& changes,
                                  std::int64_t events) {
  json::Writer out;
  out.BeginObject();
  out.Key("rows").BeginArray();
  for (const auto& [row, before] : changes.rows) {
    const auto& [entity, n] = row;
    out.BeginArray().String(entity).Int(n);
    const rowStamp* stamp = nullptr;
    if (auto table = md.Rows->find(entity); table != md.Rows->end()) {
      if (auto found = table->second.find(n); found != table->second.end()) {
        stamp = &found->second;
      }
    }
    if (stamp != nullptr) {
      TY_TRY(stamp->WriteJSON(out));
    } else {
      out.Null();
    }
    out.EndArray();
  }
  out.EndArray();
  out.Key("sequences").BeginArray();
  for (const auto& [name, before] : changes.sequences) {
    out.BeginArray().String(name);
    if (auto found = md.Sequences->find(name); found != md.Sequences->end()) {
      out.Int(found->second);
    } else {
      out.Null();
    }
    out.EndArray();
  }
  out.EndArray();
  out.Key("operations").BeginArray();
  for (const auto& [id, before] : changes.operations) {
    out.BeginArray().String(id);
    if (auto found = md.Operations->find(id); found != md.Operations->end()) {
      TY_TRY(found->second.WriteJSON(out));
    } else {
      out.Null();
    }
    out.EndArray();
  }
  out.EndArray();
  out.Key("annotations").BeginArray();
  for (const auto& [entry, before] : changes.annotations) {
    const auto& [bucket, key] = entry;
    if (key.empty()) continue;  // marks a new bucket
    out.BeginArray().String(bucket).String(key);
    const std::string* text = nullptr;
    if (md.Annotations) {
      if (auto b = md.Annotations->find(bucket); b != md.Annotations->end()) {
        if (auto k = b->second.find(key); k != b->second.end()) text = &k->second;
      }
    }
    if (text != nullptr) {
      out.String(*text);
    } else {
      out.Null();
    }
    out.EndArray();
  }
  out.EndArray();
  out.Key("removed").BeginArray();
  for (const auto& [entry, before] : changes.removed) {
    const auto& [relation, child] = entry;
    out.BeginArray().String(relation).Int(child);
    const removedLink* link = nullptr;
    if (auto r = md.Removed->find(relation); r != md.Removed->end()) {
      if (auto found = r->second.find(child); found != r->second.end()) link = &found->second;
    }
    if (link != nullptr) {
      TY_TRY(link->WriteJSON(out));
    } else {
      out.Null();
    }
    out.EndArray();
  }
  out.EndArray();
  out.Key("shared").BeginArray();
  for (const auto& [entry, before] : changes.shared) {
    const auto& [relation, parent] = entry;
    out.BeginArray().String(relation).Int(parent);
    const std::int64_t* owner = nullptr;
    if (auto r = md.Shared->find(relation); r != md.Shared->end()) {
      if (auto found = r->second.find(parent); found != r->second.end()) owner = &found->second;
    }
    if (owner != nullptr) {
      out.Int(*owner);
    } else {
      out.Null();
    }
    out.EndArray();
  }
  out.EndArray();
  out.Key("moved").Bool(changes.moved);
  out.Key("events").Int(events);
  out.Key("outbox");
  writeOutbox(out, changes.outbox);
  out.EndObject();
  return std::move(out).Take();
}

Error badRecord(std::string_view where, std::string_view what) {
  return Errorf("{}: {}: a record's {} is malformed", ErrSchema, where, what);
}

// Sets or erases `key` of `table` from the entry's last value.
template <typename Map, typename Read>
Status setOrErase(Map& table, typename Map::key_type key, const nlohmann::json& value, Read read) {
  if (value.is_null()) {
    table.erase(key);
    return {};
  }
  TY_ASSIGN_OR_RETURN(table[key], read(value));
  return {};
}

// Applies one change record to `md`, `outbox` and the events length.
Status apply(const nlohmann::json& record, metadata& md, outboxIndex& outbox, std::int64_t& events,
             std::string_view where) {
  auto list = [&](std::string_view name, std::size_t width) -> Result<const nlohmann::json*> {
    auto found = record.find(name);
    if (found == record.end()) return nullptr;
    if (!found->is_array()) return std::unexpected(badRecord(where, name));
    for (const nlohmann::json& entry : *found) {
      if (!entry.is_array() || entry.size() != width) {
        return std::unexpected(badRecord(where, name));
      }
    }
    return &*found;
  };
  auto text = [](const nlohmann::json& v) { return v.is_string(); };
  auto number = [](const nlohmann::json& v) { return v.is_number_integer(); };
  TY_ASSIGN_OR_RETURN(const nlohmann::json* rows, list("rows", 3));
  if (rows != nullptr) {
    for (const nlohmann::json& e : *rows) {
      if (!text(e[0]) || !number(e[1])) return std::unexpected(badRecord(where, "rows"));
      TY_TRY(setOrErase((*md.Rows)[e[0].get<std::string>()], e[1].get<std::int64_t>(), e[2],
                        [](const nlohmann::json& v) { return rowStamp::ReadJSON(v); }));
    }
  }
  TY_ASSIGN_OR_RETURN(const nlohmann::json* sequences, list("sequences", 2));
  if (sequences != nullptr) {
    for (const nlohmann::json& e : *sequences) {
      if (!text(e[0]) || !(number(e[1]) || e[1].is_null())) {
        return std::unexpected(badRecord(where, "sequences"));
      }
      TY_TRY(setOrErase(
          *md.Sequences, e[0].get<std::string>(), e[1],
          [](const nlohmann::json& v) -> Result<std::int64_t> { return v.get<std::int64_t>(); }));
    }
  }
  TY_ASSIGN_OR_RETURN(const nlohmann::json* operations, list("operations", 2));
  if (operations != nullptr) {
    for (const nlohmann::json& e : *operations) {
      if (!text(e[0])) return std::unexpected(badRecord(where, "operations"));
      TY_TRY(setOrErase(*md.Operations, e[0].get<std::string>(), e[1],
                        [](const nlohmann::json& v) { return operation::ReadJSON(v); }));
    }
  }
  TY_ASSIGN_OR_RETURN(const nlohmann::json* annotations, list("annotations", 3));
  if (annotations != nullptr) {
    for (const nlohmann::json& e : *annotations) {
      if (!text(e[0]) || !text(e[1]) || !(text(e[2]) || e[2].is_null())) {
        return std::unexpected(badRecord(where, "annotations"));
      }
      if (!md.Annotations) md.Annotations.emplace();
      TY_TRY(setOrErase(
          (*md.Annotations)[e[0].get<std::string>()], e[1].get<std::string>(), e[2],
          [](const nlohmann::json& v) -> Result<std::string> { return v.get<std::string>(); }));
    }
  }
  TY_ASSIGN_OR_RETURN(const nlohmann::json* removed, list("removed", 3));
  if (removed != nullptr) {
    for (const nlohmann::json& e : *removed) {
      if (!text(e[0]) || !number(e[1])) return std::unexpected(badRecord(where, "removed"));
      TY_TRY(setOrErase((*md.Removed)[e[0].get<std::string>()], e[1].get<std::int64_t>(), e[2],
                        [](const nlohmann::json& v) { return removedLink::ReadJSON(v); }));
    }
  }
  TY_ASSIGN_OR_RETURN(const nlohmann::json* shared, list("shared", 3));
  if (shared != nullptr) {
    for (const nlohmann::json& e : *shared) {
      if (!text(e[0]) || !number(e[1]) || !(number(e[2]) || e[2].is_null())) {
        return std::unexpected(badRecord(where, "shared"));
      }
      TY_TRY(setOrErase(
          (*md.Shared)[e[0].get<std::string>()], e[1].get<std::int64_t>(), e[2],
          [](const nlohmann::json& v) -> Result<std::int64_t> { return v.get<std::int64_t>(); }));
    }
  }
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

Status addEvents(const std::vector<std::pair<bool, event>>& events, outboxIndex& outbox) {
  for (const auto& [message, e] : events) {
    if (!message) continue;
    outbox[{operationID(e.Key), e.Kind, e.MessageKey}] = payloadDigest(e.Payload);
  }
  return {};
}

std::string eventPayload(bool message, const event& e) {
  json::Writer out;
  out.BeginObject().Key(message ? "Outbox" : "Audit");
  (void)e.WriteJSON(out);
  out.EndObject();
  return std::move(out).Take();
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
  TY_ASSIGN_OR_RETURN(const std::string temp, createTemp(ws.privateDir, "state-", ".log"));
  Status written = [&]() -> Status {
    TY_ASSIGN_OR_RETURN(openFile file, openGuard(temp, O_WRONLY | O_TRUNC));
    Status done = writeAll(file.fd(), header, temp);
    if (done && ::fsync(file.fd()) != 0) done = std::unexpected(pathError("sync", temp, errno));
    TY_TRY(withClose(std::move(done), file));
    return moveFile(temp, logPath(ws), true);
  }();
  if (!written) {
    (void)::unlink(temp.c_str());
    return written;
  }
  at.header = std::ssize(header);
  at.length = at.header;
  return {};
}

}  // namespace

bool changeSet::empty() const {
  return rows.empty() && sequences.empty() && operations.empty() && annotations.empty() &&
         removed.empty() && shared.empty() && events.empty() && !moved;
}

void revert(metadata& md, outboxIndex& outbox, const changeSet& changes) {
  auto put = [](auto& table, const auto& key, const auto& before) {
    if (before) {
      table.insert_or_assign(key, *before);
    } else {
      table.erase(key);
    }
  };
  for (const auto& [row, before] : changes.rows) put((*md.Rows)[row.first], row.second, before);
  for (const auto& [name, before] : changes.sequences) put(*md.Sequences, name, before);
  for (const auto& [id, before] : changes.operations) put(*md.Operations, id, before);
  for (const auto& [entry, before] : changes.annotations) {
    if (!md.Annotations) md.Annotations.emplace();
    if (entry.second.empty()) {
      md.Annotations->erase(entry.first);  // a bucket the unit made
    } else if (auto bucket = md.Annotations->find(entry.first); bucket != md.Annotations->end()) {
      put(bucket->second, entry.second, before);
    }
  }
  for (const auto& [entry, before] : changes.removed) {
    put((*md.Removed)[entry.first], entry.second, before);
  }
  for (const auto& [entry, before] : changes.shared) {
    put((*md.Shared)[entry.first], entry.second, before);
  }
  for (const auto& [key, sum] : changes.outbox) outbox.erase(key);
}

std::string logPosition::text() const {
  return length <= header ? base : base + "+" + std::to_string(length);
}

std::string payloadDigest(std::string_view payload) { return Sha256Hex(payload); }

Result<std::vector<std::pair<bool, event>>> readEvents(std::string_view text,
                                                       std::string_view where) {
  TY_ASSIGN_OR_RETURN(const scanned found, scan(text, where));
  std::vector<std::pair<bool, event>> out;
  for (std::string_view payload : found.payloads) {
    TY_ASSIGN_OR_RETURN(const nlohmann::json record, parse(payload, where));
    const bool message = record.contains("Outbox");
    auto member = record.find(message ? "Outbox" : "Audit");
    if (member == record.end()) return std::unexpected(badRecord(where, "event"));
    TY_ASSIGN_OR_RETURN(event e, event::ReadJSON(*member));
    out.emplace_back(message, std::move(e));
  }
  return out;
}

Result<loadedMetadata> loadMetadata(workspace& ws) {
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
    }
    out.position.length = log->valid;
    out.position.header = log->header;
    TY_TRY(check(out.metadata));
    return out;
  }
  // No log applies: the index comes from every message there is.
  if (out.metadata.Outbox) {
    std::vector<std::pair<bool, event>> legacy;
    for (const event& e : *out.metadata.Outbox) legacy.emplace_back(true, e);
    TY_TRY(addEvents(legacy, out.outbox));
  }
  const std::string path = eventsPath(ws);
  TY_ASSIGN_OR_RETURN(const std::string text, readFrom(path, 0));
  TY_ASSIGN_OR_RETURN(const scanned found, scan(text, path));
  TY_ASSIGN_OR_RETURN(const auto events, readEvents(text.substr(0, found.valid), path));
  TY_TRY(addEvents(events, out.outbox));
  out.position.events = found.valid;
  return out;
}

Result<bool> catchUp(workspace& ws, metadata& md, outboxIndex& outbox, logPosition& at) {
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
  }
  at.length += found.valid;
  return true;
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
    std::string bytes;
    for (const auto& [message, e] : changes.events) bytes += frame(eventPayload(message, e));
    TY_TRY(writeAt(eventsPath(ws), ws.privateDir, at.events, bytes));
    writePoint("save:evented");
    events += static_cast<std::int64_t>(bytes.size());
  }
  TY_ASSIGN_OR_RETURN(const std::string payload, changePayload(md, changes, events));
  const std::string record = frame(payload);
  TY_TRY(writeAt(logPath(ws), ws.privateDir, at.length, record));
  at.length += static_cast<std::int64_t>(record.size());
  at.events = events;
  writePoint("save:logged");
  return {};
}

bool foldDue(const logPosition& at, std::int64_t floor) {
  return at.base.empty() || floor < 0 || at.length > std::max(at.size, floor);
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
  return writeDocument(ws, md, outbox, at);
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
