/*
 * Carries what a database has worked out from one open to the next through files in its private
 * directory. At close, storeForNextOpen begins a read snapshot and hands it to the tallies and
 * chains writers; at open, adoptStored hands the first snapshot to their readers, together with
 * one storedSince that both share. The remaining functions are the common format: storedFile
 * frames a JSON line and raw bytes behind a digest, readStored undoes this, and the stamp, mark,
 * member and number helpers encode the parts. Reading is all or nothing at each level: a part that
 * does not decode yields none, not a partial value.
 */
#include "tessaly/store/zarerid/stored.h"

#include <unistd.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <utility>

#include "tessaly/base/hash.h"
#include "tessaly/store/zarerid/database.h"
#include "tessaly/store/zarerid/journal.h"
#include "tessaly/store/zarerid/stored_chains.h"
#include "tessaly/store/zarerid/stored_tallies.h"

namespace tessaly::store::zarerid {
namespace {

// The SHA-256 of a file's body, in lower-case hexadecimal.
constexpr std::size_t kDigestSize = 64;

// How long a close waits for the snapshot it stores in.
constexpr std::chrono::seconds kStoreWait{2};

}  // namespace

void adoptStored(snapshot& s) {
  database& db = *s.db;
  if (db.storedLookedAt || db.workspace == nullptr) return;
  // Set before the checks below, so a first snapshot that keeps refuses, or a program without a
  // stamp, also uses up the one look of this open. Without a workspace the flag stays unset.
  db.storedLookedAt = true;
  if (!keeps(s)) return;
  const std::optional<fileStamp> program = programStamp();
  if (!program) return;
  storedSince since(s);
  adoptTallies(s, *program, since);
  adoptChains(s, *program, since);
}

const caughtChanges* storedSince::of(const std::string& generation) {
  auto [told, fresh] = told_.try_emplace(generation);
  // Only a new entry asks the change log. A none is remembered like an answer, so a position the
  // log cannot explain is not looked up again.
  if (fresh && s_.db->workspace != nullptr) {
    told->second = changesSince(*s_.db->workspace, generation, s_.position);
  }
  // The pointer leads into the map, whose nodes stay put as others are added, so it holds as long
  // as this object does.
  return told->second ? &*told->second : nullptr;
}

void storeForNextOpen(database& db) {
  {
    // The lock covers only this check and is released before Begin below.
    std::lock_guard lock(db.mu);
    // A snapshot begun for nothing to store would settle what a gone
    // process left behind, which is the next open's to do.
    if (db.closed || db.workspace == nullptr || !db.ready || db.maintenance ||
        db.active != nullptr || (db.statements.Tallied.empty() && db.keptLinks.empty())) {
      return;
    }
  }
  auto [ctx, cancel] = WithTimeout(Context::Background(), kStoreWait);
  Result<std::unique_ptr<store::Tx>> tx = db.Begin(ctx, TxMode::ReadSnapshot, {});
  // The deadline bounds the wait for the snapshot only; the storing that follows runs without this
  // context.
  cancel();
  if (!tx) return;
  auto& s = static_cast<snapshot&>(**tx);
  const std::optional<fileStamp> program = programStamp();
  // The program's stamp may be none here, unlike in adoptStored, and is passed on as it is.
  storeTallies(s, program);
  storeChains(s, program);
  (void)(*tx)->Rollback();
}

std::optional<fileStamp> programStamp() { return stampOfFile("/proc/self/exe"); }

void putStored(const database& db, std::string_view name, const std::optional<std::string>& file) {
  const std::string dir = db.workspace->privateDir;
  const std::string where = dir + "/" + std::string(name);
  if (file) {
    // For a name such as "a.b" the temporary prefix is "a-"; a name without a dot is used whole,
    // since find then gives npos. The database must have a workspace, which is not checked here.
    const std::string temporary = std::string(name.substr(0, name.find('.'))) + "-";
    (void)replaceFile(dir, temporary, ".tmp", where, *file, "");
  } else {
    (void)::unlink(where.c_str());
  }
}

// The digest covers the head, its newline and the binary. The head must hold no newline of its
// own, because readStored ends it at the first one; the binary may hold any bytes.
std::string storedFile(std::string_view magic, std::string head, std::string_view binary) {
  std::string body = std::move(head);
  body += '\n';
  body += binary;
  std::string file = std::string(magic) + ' ' + Sha256Hex(body) + '\n';
  file += body;
  return file;
}

std::optional<storedContents> readStored(std::string_view magic, std::string_view bytes,
                                         const fileStamp& program) {
  // The length of the first line with its newline. For a magic of 5 bytes it is 5 + 1 + 64 + 1 =
  // 71: the space is at 5, the digest at 6 to 69, the newline at 70 and the body from 71. The size
  // is tested first, so the indexing below stays within the bytes.
  const std::size_t head = magic.size() + 1 + kDigestSize + 1;
  if (bytes.size() < head || !bytes.starts_with(magic) || bytes[magic.size()] != ' ' ||
      bytes[head - 1] != '\n') {
    return std::nullopt;
  }
  const std::string_view body = bytes.substr(head);
  // Checked before anything is parsed, so a changed or cut body never reaches the JSON parser.
  if (Sha256Hex(body) != bytes.substr(magic.size() + 1, kDigestSize)) return std::nullopt;
  const std::size_t end = body.find('\n');
  if (end == std::string_view::npos) return std::nullopt;
  Result<nlohmann::json> tree = json::Parse(body.substr(0, end));
  if (!tree || !tree->is_object()) return std::nullopt;
  const nlohmann::json* built = json::Member(*tree, "Program");
  // A stamp that does not read is none, which differs from every program and is refused here too.
  if (built == nullptr || readStamp(*built) != program) return std::nullopt;
  // The binary is a view into the caller's bytes, which must outlive the result; the head is
  // owned. With nothing after the head's newline the view is empty, which is accepted.
  return storedContents{.head = *std::move(tree), .binary = body.substr(end + 1)};
}

void writeStamp(json::Writer& out, const fileStamp& stamp) {
  out.BeginObject();
  out.Key("Changed").Int(stamp.changed);
  out.Key("Device").Uint(stamp.device);
  out.Key("Inode").Uint(stamp.inode);
  out.Key("Modified").Int(stamp.modified);
  out.Key("Size").Int(stamp.size);
  out.EndObject();
}

std::optional<fileStamp> readStamp(const nlohmann::json& tree) {
  if (!tree.is_object()) return std::nullopt;
  const auto changed = intMember(tree, "Changed");
  const auto device = intMember(tree, "Device");
  const auto inode = intMember(tree, "Inode");
  const auto modified = intMember(tree, "Modified");
  const auto size = intMember(tree, "Size");
  // All five members are required, since a missing one would leave a stamp that cannot be compared
  // in full.
  if (!changed || !device || !inode || !modified || !size) return std::nullopt;
  return fileStamp{.device = static_cast<std::uint64_t>(*device),
                   .inode = static_cast<std::uint64_t>(*inode),
                   .size = *size,
                   .modified = *modified,
                   .changed = *changed};
}

void writeMarks(json::Writer& out, const std::map<std::string, tableMark>& marks) {
  out.BeginObject();
  for (const auto& [entity, mark] : marks) {
    out.Key(entity).BeginObject();
    out.Key("Count").Int(mark.count);
    out.Key("File");
    writeStamp(out, mark.file);
    out.EndObject();
  }
  out.EndObject();
}

std::optional<std::map<std::string, tableMark>> readMarks(const nlohmann::json& tree) {
  if (!tree.is_object()) return std::nullopt;
  std::map<std::string, tableMark> out;
  for (const auto& [entity, mark] : tree.items()) {
    if (!mark.is_object()) return std::nullopt;
    const auto count = intMember(mark, "Count");
    const nlohmann::json* file = json::Member(mark, "File");
    std::optional<fileStamp> stamp = file == nullptr ? std::nullopt : readStamp(*file);
    // One bad entry refuses the whole map, so a table's mark is never silently dropped. An empty
    // object gives an empty map, not none.
    if (!count || !stamp) return std::nullopt;
    out[entity] = tableMark{.file = *stamp, .count = *count};
  }
  return out;
}

// An absent member and one that does not read as an integer both give none; callers cannot tell
// them apart.
std::optional<std::int64_t> intMember(const nlohmann::json& tree, std::string_view name) {
  const nlohmann::json* found = json::Member(tree, name);
  if (found == nullptr) return std::nullopt;
  Result<std::int64_t> read = json::ReadInt64(*found, name);
  if (!read) return std::nullopt;
  return *read;
}

std::optional<std::string> textMember(const nlohmann::json& tree, std::string_view name) {
  const nlohmann::json* found = json::Member(tree, name);
  if (found == nullptr) return std::nullopt;
  Result<std::string> read = json::ReadString(*found, name);
  if (!read) return std::nullopt;
  return *std::move(read);
}

void appendNumber(std::string& out, std::uint32_t n) {
  // Lowest byte first, whatever the machine's own order: 300 is 0x12c and becomes the bytes 2c 01
  // 00 00.
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((n >> shift) & 0xff);
}

// The caller must make sure that four bytes are there from `at`; no bounds are checked.
std::uint32_t numberAt(std::string_view bytes, std::size_t at) {
  std::uint32_t n = 0;
  for (int i = 3; i >= 0; --i) {
    // Starts from the highest byte: 2c 01 00 00 gives 0, 0, 1, then 1 * 256 + 44 = 300. Without
    // the unsigned cast, a byte of 0x80 or more could extend its sign over the higher bits.
    n = (n << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  }
  return n;
}

std::string boundFields(const database& db, const std::string& entity,
                        std::span<const std::string> names) {
  std::string out;
  auto bound = db.tables.find(entity);
  for (const std::string& name : names) {
    out += '\n';
    out += name;
    // A field without a binding, or of an entity without a table, leaves its bare name, so the
    // text changes once it is bound. The order of the names counts as well.
    if (bound == db.tables.end()) continue;
    for (const dict::Field& field : bound->second->projected) {
      if (field.name != name) continue;
      // Zero bytes keep neighbouring parts apart: width 1 with scale 12 and width 11 with scale 2
      // would otherwise both read 112.
      out += '\0' + field.column + '\0' + std::to_string(field.type.number()) + '\0' +
             std::to_string(field.width) + '\0' + std::to_string(field.scale);
    }
  }
  return out;
}

}  // namespace tessaly::store::zarerid
