#include "tessaly/store/zarerid/stored_tallies.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tessaly/base/json.h"
#include "tessaly/store/zarerid/chains.h"
#include "tessaly/store/zarerid/database.h"
#include "tessaly/store/zarerid/files.h"
#include "tessaly/store/zarerid/journal.h"
#include "tessaly/store/zarerid/stored.h"

namespace tessaly::store::zarerid {
namespace {

using Tree = nlohmann::json;

// The first line of the file: this text, a space, the SHA-256 of the rest
// in lower-case hexadecimal, and a line break (storedFile). The rest is
// one line of JSON (what the tallies stand for and their rows) and, after
// its line break, for each tally in the order of the JSON, one
// little-endian 32-bit number per record number from 0 (which no record
// has) on: 0 for a record that gives no row, else the place of its row
// among the tally's rows, counted from 1.
constexpr std::string_view kMagic = "tessaly-tallies-1";

// What the tally reads of its table: each field's name, column, kind,
// width and scale. A dictionary that binds them otherwise gives other rows.
std::string definitionOf(const database& db, const Tally& tally) {
  return tally.Table + boundFields(db, tally.Table, tally.Fields);
}

std::string path(const database& db) {
  return db.workspace->privateDir + "/" + std::string(kTalliesFile);
}

// The file's bytes for the tallies `kept`, by statement name, of the
// program `program`; none when one cannot be encoded.
std::optional<std::string> encode(const database& db, const fileStamp& program,
                                  const std::map<std::string, const keptTally*>& kept) {
  json::Writer out;
  std::string records;
  out.BeginObject();
  out.Key("Program");
  writeStamp(out, program);
  out.Key("Tallies").BeginArray();
  for (const auto& [name, tally] : kept) {
    out.BeginObject();
    out.Key("Definition").String(definitionOf(db, db.statements.Tallied.at(name)));
    out.Key("Generation").String(tally->generation);
    out.Key("Name").String(name);
    out.Key("Records").Int(static_cast<std::int64_t>(tally->keys.size()));
    out.Key("Rows").BeginArray();
    std::unordered_map<std::string_view, std::uint32_t> place;
    place.reserve(tally->rows.size());
    for (const auto& [key, counted] : tally->rows) {
      out.BeginArray();
      for (const value::Value& v : counted.second) {
        if (!v.WriteJSON(out)) return std::nullopt;
      }
      out.EndArray();
      place.emplace(key, static_cast<std::uint32_t>(place.size() + 1));
    }
    out.EndArray();
    out.Key("Tables");
    writeMarks(out, tally->tables);
    out.EndObject();
    records.reserve(records.size() + 4 * tally->keys.size());
    for (const std::optional<std::string>& key : tally->keys) {
      if (!key) {
        appendNumber(records, 0);
        continue;
      }
      auto found = place.find(*key);
      if (found == place.end()) return std::nullopt;
      appendNumber(records, found->second);
    }
  }
  out.EndArray();
  out.EndObject();
  return storedFile(kMagic, std::move(out).Take(), records);
}

// One tally of the file, as read.
struct storedTally {
  std::string name;
  std::string definition;
  keptTally kept;
};

// The record count of the table that the tally `stored`, its rows and
// records not read yet, stands for, when it serves the snapshot; none for
// one that does not.
using servesTally = std::function<std::optional<std::int64_t>(const storedTally&)>;

// The tallies of the file's bytes `bytes` that `serves` takes; none for a
// file that is torn, damaged, of another format or of another build of
// the program. Each tally's numbers are checked against its table before
// anything is laid out for them: one place for each record number of the
// table at most, and each a row's. The rows and records of any other tally
// are passed over unread.
std::optional<std::vector<storedTally>> decode(std::string_view bytes, const fileStamp& program,
                                               const servesTally& serves) {
  std::optional<storedContents> file = readStored(kMagic, bytes, program);
  if (!file) return std::nullopt;
  const Tree* tallies = json::Member(file->head, "Tallies");
  if (tallies == nullptr || !tallies->is_array()) return std::nullopt;
  const std::string_view body = file->binary;
  std::vector<storedTally> out;
  std::size_t at = 0;
  for (const Tree& entry : *tallies) {
    if (!entry.is_object()) return std::nullopt;
    storedTally stored;
    const auto name = textMember(entry, "Name");
    const auto definition = textMember(entry, "Definition");
    const auto generation = textMember(entry, "Generation");
    const auto records = intMember(entry, "Records");
    const Tree* rows = json::Member(entry, "Rows");
    const Tree* tables = json::Member(entry, "Tables");
    if (!name || !definition || !generation || !records || *records < 0 || rows == nullptr ||
        !rows->is_array() || tables == nullptr) {
      return std::nullopt;
    }
    const auto n = static_cast<std::size_t>(*records);
    if (n > (body.size() - at) / 4) return std::nullopt;
    stored.name = *name;
    stored.definition = *definition;
    keptTally& kept = stored.kept;
    kept.generation = *generation;
    std::optional<std::map<std::string, tableMark>> marks = readMarks(*tables);
    if (!marks) return std::nullopt;
    kept.tables = *std::move(marks);
    // A place for each record number from 0 up to the table's last, and at
    // most one row for each of them.
    const std::optional<std::int64_t> count = serves(stored);
    if (!count || *records > *count + 1 || std::ssize(*rows) > *records) {
      at += 4 * n;
      continue;
    }
    // The rows by their place, each with the key its records take.
    std::vector<std::map<std::string, std::pair<std::int64_t, std::vector<value::Value>>>::iterator>
        placed;
    placed.reserve(rows->size());
    for (const Tree& row : *rows) {
      if (!row.is_array()) return std::nullopt;
      std::vector<value::Value> values;
      values.reserve(row.size());
      for (const Tree& v : row) {
        Result<value::Value> read = value::Value::ReadJSON(v);
        if (!read) return std::nullopt;
        values.push_back(*std::move(read));
      }
      std::string key = tallyKey(values);
      auto [slot, fresh] = kept.rows.try_emplace(std::move(key), 0, std::move(values));
      if (!fresh) return std::nullopt;
      placed.push_back(slot);
    }
    kept.keys.resize(n);
    for (std::size_t record = 0; record < n; ++record, at += 4) {
      const std::uint32_t place = numberAt(body, at);
      if (place == 0) continue;
      if (place > placed.size() || record == 0) return std::nullopt;
      auto& slot = placed[place - 1];
      ++slot->second.first;
      kept.keys[record] = slot->first;
    }
    // Every row is some record's.
    for (const auto& slot : placed) {
      if (slot->second.first == 0) return std::nullopt;
    }
    out.push_back(std::move(stored));
  }
  if (at != body.size()) return std::nullopt;
  return out;
}

}  // namespace

void adoptTallies(snapshot& s, const fileStamp& program, storedSince& since) {
  database& db = *s.db;
  if (db.statements.Tallied.empty()) return;
  Result<std::string> bytes = readAll(path(db));
  if (!bytes) return;
  const std::string now = s.position.text();
  // The records a tally stored for an earlier position reads again: none
  // when the commits since did not write its table, those they wrote when
  // they wrote it. None at all when it does not serve.
  const auto mended =
      [&](const storedTally& entry) -> std::optional<std::pair<tableMark, std::set<std::int64_t>>> {
    auto tally = db.statements.Tallied.find(entry.name);
    if (tally == db.statements.Tallied.end() || readWhole(db, tally->second) ||
        entry.definition != definitionOf(db, tally->second) || entry.kept.tables.size() != 1 ||
        !entry.kept.tables.contains(tally->second.Table)) {
      return std::nullopt;
    }
    // The file stood quiet when the tally was stored, so that a write
    // since would have moved its stamp: an equal stamp is the same file.
    const std::string& entity = tally->second.Table;
    const std::vector<std::string> tables = {entity};
    const std::optional<std::map<std::string, tableMark>> marks = tableMarks(s, tables);
    if (!marks) return std::nullopt;
    const tableMark& current = marks->at(entity);
    const tableMark& kept = entry.kept.tables.at(entity);
    if (entry.kept.generation == now) {
      if (current != kept) return std::nullopt;
      return std::pair{current, std::set<std::int64_t>{}};
    }
    // Stored for an earlier position: the commits of ours since (of a run
    // that a kill ended before its close) must tell what they wrote, and
    // the table must have gone through their hands alone, from the file
    // as stored (the first found it so) to the file as it stands (the last
    // left it so).
    const caughtChanges* caught = since.of(entry.kept.generation);
    if (caught == nullptr || caught->untold) return std::nullopt;
    if (!caught->tables.contains(entity)) {
      if (current != kept) return std::nullopt;
      return std::pair{current, std::set<std::int64_t>{}};
    }
    auto patch = caught->records.find(entity);
    if (patch == caught->records.end() || !patch->second || patch->second->from != kept.file ||
        patch->second->to != current.file) {
      return std::nullopt;
    }
    return std::pair{current, patch->second->numbers};
  };
  const auto serves = [&](const storedTally& entry) -> std::optional<std::int64_t> {
    const auto mend = mended(entry);
    if (!mend) return std::nullopt;
    return mend->first.count;
  };
  std::optional<std::vector<storedTally>> stored = decode(*bytes, program, serves);
  if (!stored) return;
  for (storedTally& entry : *stored) {
    auto mend = mended(entry);
    if (!mend) continue;
    keptTally& kept = entry.kept;
    kept.tables.begin()->second = mend->first;
    kept.pending.insert(mend->second.begin(), mend->second.end());
    kept.generation = now;
    db.keptTallies.try_emplace(entry.name, std::move(kept));
  }
}

void storeTallies(snapshot& s, const std::optional<fileStamp>& program) {
  database& db = *s.db;
  std::vector<std::string> pending;
  {
    std::lock_guard lock(db.mu);
    if (db.statements.Tallied.empty()) return;
    for (const auto& [name, kept] : db.keptTallies) {
      if (!kept.pending.empty()) pending.push_back(name);
    }
  }
  for (const std::string& name : pending) (void)s.Query(Context::Background(), name, {});
  std::optional<std::string> file;
  {
    std::lock_guard lock(db.mu);
    std::map<std::string, const keptTally*> current;
    for (const auto& [name, kept] : db.keptTallies) {
      auto tally = db.statements.Tallied.find(name);
      if (tally == db.statements.Tallied.end() || !kept.pending.empty() ||
          kept.generation != s.position.text() || !keeps(s)) {
        continue;
      }
      const std::vector<std::string> tables = {tally->second.Table};
      // The file must stand quiet as a keep of what is read from it asks:
      // a write of its stamp's tick since would not have moved it.
      if (tableMarks(s, tables) != kept.tables || !quietFiles(db, kept.tables)) continue;
      current.emplace(name, &kept);
    }
    if (!current.empty() && program) file = encode(db, *program, current);
  }
  putStored(db, kTalliesFile, file);
}

}  // namespace tessaly::store::zarerid
