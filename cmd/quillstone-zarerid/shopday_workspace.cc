/*
 * Reads a workspace folder into a snapshot and compares snapshots, doing again only the work that
 * a file's change calls for. ReadWorkspace walks the folder and narrows the work in stages: an
 * unchanged stamp spares the hashing, an unchanged digest spares the parsing, and within a changed
 * table readTable keeps each record whose bytes are the same. readAnnotations then builds the
 * annotations from the metadata document and its log, or takes up the log where the previous
 * snapshot stopped. Failures to read tables or metadata are collected as lines in problems while
 * the rest of the folder is still read. The accessors at the end answer lookups on a finished
 * snapshot, and the money helpers convert between text and whole cents.
 */
#include "cmd/quillstone-zarerid/shopday_workspace.h"

#include <sys/stat.h>
#include <zstd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <utility>

#include "tessaly/base/hash.h"
#include "tessaly/base/zstd.h"

namespace quillstone::zarerid::shopday {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The lambda takes unsigned char because toupper is undefined for negative values, which a plain
// char above 0x7F can be.
std::string upper(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

// A file that can't be opened gives "" and no error, so a folder without a state.log reads as one
// with an empty log.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The tables of the folder in the character set the earlier release wrote
// them in. A table whose header carries another mark is read in it all
// the same: the legacy files are Windows ANSI.
constexpr std::string_view kEncoding = "cp1252";

Row rowOf(dbf::Row& row, const std::vector<dbf::Field>& fields,
          const std::shared_ptr<const Row::Positions>& positions) {
  // The values follow the order of the table's fields, the order the indexes in positions count
  // in. Texts and raw bytes are moved out, so the reader's row is spent afterwards.
  auto values = std::make_shared<Row::Values>();
  values->reserve(fields.size());
  for (const dbf::Field& field : fields) {
    std::optional<std::string>& text = row.Values[field.Name];
    values->push_back(std::move(text).value_or(""));
  }
  return {.number = row.Number, .deleted = row.Deleted, .raw = std::move(row.Raw),
          .values = std::move(values), .positions = positions};
}

// The table in the file at `path`, whose bytes are `bytes`. A record of
// `previous` (the table as read before) whose bytes are the same is taken
// from it, the others read again.
std::shared_ptr<const Table> readTable(const std::string& name, const std::string& path,
                                       const std::string& bytes, const Table* previous,
                                       std::vector<std::string>& problems) {
  // The reader opens the file by its path; bytes serves only for the size and for comparing
  // records with those read before.
  auto reader = dbf::Reader::Open(path, kEncoding);
  if (!reader) {
    problems.push_back(name + ": " + reader.error().message());
    return nullptr;
  }
  auto table = std::make_shared<Table>();
  table->name = name;
  table->fields = reader->header().Fields;
  table->size = bytes.size();
  const dbf::Header& header = reader->header();
  const auto header_length = static_cast<std::size_t>(header.HeaderLength);
  const auto record_length = static_cast<std::size_t>(header.RecordLength);
  // The 1 is the end mark after the last record: a header of 97 bytes and 3 records of 20 give 97
  // + 60 + 1 = 158.
  table->counted_size =
      header_length + static_cast<std::uint64_t>(header.HeaderRows) * record_length + 1;
  table->rows.reserve(static_cast<std::size_t>(header.Rows));
  // Equal record bytes mean equal values only while every field has the same name, type, width,
  // decimals and offset, so any difference here rules out reuse for the whole table.
  const bool same_layout =
      previous != nullptr &&
      std::ranges::equal(previous->fields, table->fields, [](const dbf::Field& a, const dbf::Field& b) {
        return a.Name == b.Name && a.Type == b.Type && a.Width == b.Width &&
               a.Decimals == b.Decimals && a.Offset == b.Offset;
      });
  std::shared_ptr<const Row::Positions> positions;
  // Records of one table share a single map from field name to index. With the layout unchanged
  // the earlier map still fits, and reused and newly read records go on sharing it.
  if (same_layout && !previous->rows.empty()) {
    positions = previous->rows.front().positions;
  } else {
    auto made = std::make_shared<Row::Positions>();
    for (std::size_t i = 0; i < table->fields.size(); ++i) made->emplace(table->fields[i].Name, i);
    positions = std::move(made);
  }
  for (std::int64_t number = 1; number <= header.Rows; ++number) {
    // Records are numbered from 1: with a header of 97 bytes and records of 20, record 3 starts at
    // 97 + 2 * 20 = 137.
    const std::size_t at = header_length + static_cast<std::size_t>(number - 1) * record_length;
    // A header may count more records than the file holds; one that would run past the end isn't
    // compared but left to the reader.
    if (same_layout && at + record_length <= bytes.size()) {
      const Row* was = previous->at(number);
      if (was != nullptr && std::string_view(bytes).substr(at, record_length) == was->raw) {
        // The copy shares its values and positions with the earlier snapshot; only the raw bytes
        // are duplicated.
        table->rows.push_back(*was);
        continue;
      }
    }
    // The reader goes on after the record it read or failed to read.
    tessaly::Result<dbf::Row> row = same_layout ? reader->At(number) : reader->Next();
    if (!row) {
      if (!row.error().Is(dbf::ErrEnd)) problems.push_back(name + ": " + row.error().message());
      if (row.error().Is(dbf::ErrEnd)) break;
      continue;
    }
    table->rows.push_back(rowOf(*row, table->fields, positions));
  }
  (void)reader->Close();
  return table;
}

// The metadata document of the private folder as a JSON object, and the
// digest its change log names it by: STATE.DBF (a shared workspace, its
// sections the base64 of each member's JSON and "Checksum") or state.json.
std::pair<json, std::string> metadataDocument(const std::string& dir,
                                              std::vector<std::string>& problems) {
  const std::string table = dir + "/.tessaly/STATE.DBF";
  if (fs::exists(table)) {
    auto reader = dbf::Reader::Open(table, "ascii");
    if (!reader) {
      problems.push_back("STATE.DBF: " + reader.error().message());
      return {};
    }
    std::map<std::string, std::string> sections;
    std::vector<std::string> order;
    for (;;) {
      tessaly::Result<dbf::Row> row = reader->Next();
      if (!row) {
        if (!row.error().Is(dbf::ErrEnd)) problems.push_back("STATE.DBF: " + row.error().message());
        break;
      }
      if (row->Deleted) continue;
      const std::string section = row->Values["SECTION"].value_or("");
      // A section may be spread over several rows. Their payloads are joined in table order before
      // decoding, since a piece on its own need not be complete base64.
      sections[section] += row->Values["PAYLOAD"].value_or("");
    }
    (void)reader->Close();
    json document = json::object();
    for (const auto& [section, text] : sections) {
      // This section is the digest returned beside the document, not a member of it.
      if (section == "Checksum") continue;
      auto bytes = tessaly::Base64Decode(text);
      if (!bytes) {
        problems.push_back("STATE.DBF section " + section + ": not base64");
        continue;
      }
      std::string plain(bytes->begin(), bytes->end());
      // A large section is kept as one zstd frame of its text.
      if (plain.starts_with("\x28\xb5\x2f\xfd")) {
        // The expansion is given the size the frame states, so a frame that states none is
        // reported and its section left out.
        const unsigned long long size = ZSTD_getFrameContentSize(plain.data(), plain.size());
        if (size == ZSTD_CONTENTSIZE_UNKNOWN || size == ZSTD_CONTENTSIZE_ERROR) {
          problems.push_back("STATE.DBF section " + section + ": a zstd frame of no size");
          continue;
        }
        auto expanded = tessaly::ZstdExpand(plain, static_cast<std::size_t>(size), "STATE.DBF");
        if (!expanded) {
          problems.push_back("STATE.DBF section " + section + ": " + expanded.error().message());
          continue;
        }
        plain = std::move(*expanded);
      }
      // With exceptions turned off, text that isn't JSON gives a discarded value, which the check
      // below reports.
      document[section] = json::parse(plain, nullptr, false);
      if (document[section].is_discarded()) {
        problems.push_back("STATE.DBF section " + section + ": not JSON");
      }
    }
    return {std::move(document), sections["Checksum"]};
  }
  const std::string file = dir + "/.tessaly/state.json";
  if (!fs::exists(file)) return {json::object(), ""};
  const std::string text = readFile(file);
  json document = json::parse(text, nullptr, false);
  if (document.is_discarded()) problems.push_back("state.json: not JSON");
  // The digest is of the file's bytes as they stand, not of the parsed document, so even a change
  // in spacing gives another one.
  return {std::move(document), tessaly::Sha256Hex(text)};
}

void takeAnnotations(const json& document, Annotations& out) {
  const json* annotations = nullptr;
  // The member's name is matched whatever its case. Entries that are not text are passed over
  // below.
  for (const auto& [member, value] : document.items()) {
    if (upper(member) == "ANNOTATIONS") annotations = &value;
  }
  if (annotations == nullptr || !annotations->is_object()) return;
  for (const auto& [bucket, entries] : annotations->items()) {
    if (!entries.is_object()) continue;
    for (const auto& [key, text] : entries.items()) {
      if (text.is_string()) out[bucket][key] = text.get<std::string>();
    }
  }
}

// The records of state.log in `bytes` from `at` on, `at` moved past the
// last whole one: each is a 4-byte little-endian length, the SHA-256 of
// the payload and the payload, one JSON object. A last record cut short
// or failing its checksum was being written when its writer stopped.
std::vector<json> logRecords(std::string_view bytes, std::size_t& at) {
  std::vector<json> records;
  // 36 is the fixed part of a record: 4 bytes of length and 32 of SHA-256.
  while (at + 36 <= bytes.size()) {
    std::uint32_t length = 0;
    // The bytes are taken from the highest down: 2C 01 00 00 gives 0, 0, 1, then 1 * 256 + 44 =
    // 300, and that record takes up 336 bytes in all.
    for (int i = 3; i >= 0; --i) {
      length = length << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    }
    if (at + 36 + length > bytes.size()) break;
    const std::string_view payload = bytes.substr(at + 36, length);
    const std::vector<std::uint8_t> digest = tessaly::Sha256(payload);
    if (std::memcmp(digest.data(), bytes.data() + at + 4, 32) != 0) break;
    json record = json::parse(payload, nullptr, false);
    if (record.is_discarded()) break;
    records.push_back(std::move(record));
    // The position moves only past a record that passed every check, so a later read starts at a
    // record's first byte and meets an unfinished one again once it is whole.
    at += 36 + length;
  }
  return records;
}

void applyLog(const std::vector<json>& records, Annotations& out) {
  for (const json& record : records) {
    // The test for the member comes first because indexing a const JSON object by a key it lacks
    // is undefined.
    if (!record.contains("annotations") || !record["annotations"].is_array()) continue;
    for (const json& change : record["annotations"]) {
      // A change is a triple of bucket, key and text. Text sets the key; anything else in third
      // place, such as null, removes it. Changes are applied in log order, so the last one for a
      // key stands.
      if (!change.is_array() || change.size() != 3 || !change[0].is_string() ||
          !change[1].is_string()) {
        continue;
      }
      if (change[2].is_string()) {
        out[change[0]][change[1]] = change[2].get<std::string>();
      } else if (auto bucket = out.find(change[0]); bucket != out.end()) {
        bucket->second.erase(change[1].get<std::string>());
      }
    }
  }
}

// The identity, size and change time of a file as text; none when it is
// gone. Every write of a file changes it on the local file systems the
// day runs on.
std::optional<std::string> stampOf(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return std::to_string(st.st_ino) + "/" + std::to_string(st.st_size) + "/" +
         std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + "/" +
         std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec);
}

// The annotations of the folder: the metadata document's, with the
// changes of the log records that follow it. While the document stands
// as `previous` read it and its log goes on from the records read then,
// only the records appended since are read.
void readAnnotations(const std::string& dir, const Workspace* previous, Workspace& out) {
  const std::string document = fs::exists(dir + "/.tessaly/STATE.DBF")
                                   ? dir + "/.tessaly/STATE.DBF"
                                   : dir + "/.tessaly/state.json";
  // The stamp is taken before the document is read. If the document is written in between, the old
  // stamp stays with the newer content, and the next read sees a difference and reads it again. A
  // missing document leaves "", which rules out reuse below.
  out.state_stamp = stampOf(document).value_or("");
  const std::string bytes = readFile(dir + "/.tessaly/state.log");
  // Going on from the earlier read needs all of these: a previous read without problems, the same
  // document, and a log that still begins with the same first record and is no shorter than what
  // was read. Otherwise document and log are read from the start.
  if (previous != nullptr && previous->problems.empty() && !out.state_stamp.empty() &&
      previous->state_stamp == out.state_stamp && !previous->log_head.empty() &&
      previous->log_read <= bytes.size() && bytes.starts_with(previous->log_head)) {
    out.annotations = previous->annotations;
    out.log_head = previous->log_head;
    out.log_read = previous->log_read;
    applyLog(logRecords(bytes, out.log_read), out.annotations);
    return;
  }
  auto [state, digest] = metadataDocument(dir, out.problems);
  takeAnnotations(state, out.annotations);
  std::size_t read = 0;
  std::vector<json> records = logRecords(bytes, read);
  // The log applies to the document its first record names.
  if (records.empty() || records.front().value("base", "") != digest) return;
  std::uint32_t length = 0;
  for (int i = 3; i >= 0; --i) {
    length = length << 8 | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
  }
  // The whole first record, checksum included, is kept as the mark of this log. logRecords has
  // accepted it, so bytes holds at least this much.
  out.log_head = bytes.substr(0, 36 + std::size_t{length});
  out.log_read = read;
  // The first record serves to tie the log to its document; only the ones after it are applied as
  // changes.
  records.erase(records.begin());
  applyLog(records, out.annotations);
}

}  // namespace

const std::string& Row::operator[](std::string_view field) const {
  // The result is a reference, so the empty answer must outlive the call.
  static const std::string none;
  if (!values || !positions) return none;
  const auto found = positions->find(field);
  return found == positions->end() ? none : (*values)[found->second];
}

// Deleted records are found as well; the caller checks the flag. The pointer holds only as long as
// the table does.
const Row* Table::at(std::int64_t number) const {
  if (number < 1 || number > static_cast<std::int64_t>(rows.size())) return nullptr;
  return &rows[static_cast<std::size_t>(number - 1)];
}

// Names are matched exactly against upper case keys. A table that failed to read looks the same
// here as one that doesn't exist; problems tells them apart.
const Table& Workspace::table(std::string_view name) const {
  static const Table none;
  const auto found = tables.find(std::string(name));
  return found == tables.end() || !found->second ? none : *found->second;
}

std::optional<std::string> Workspace::annotation(std::string_view bucket,
                                                 std::string_view key) const {
  const auto b = annotations.find(std::string(bucket));
  if (b == annotations.end()) return std::nullopt;
  const auto k = b->second.find(std::string(key));
  if (k == b->second.end()) return std::nullopt;
  return k->second;
}

Workspace ReadWorkspace(const std::string& dir, const Workspace* previous) {
  Workspace out;
  out.dir = dir;
  // The walk doesn't go into subfolders, so the tables in .tessaly are not taken for tables of the
  // workspace.
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    const std::string file = upper(entry.path().filename().string());
    const bool dbf = file.ends_with(".DBF");
    if (!dbf && !file.ends_with(".CDX")) continue;
    const std::string path = entry.path().string();
    // Taken before the bytes are read, for the same reason as the document's stamp. A file gone
    // since the listing is passed over.
    const std::optional<std::string> stamp = stampOf(path);
    if (!stamp) continue;
    std::string digest;
    std::optional<std::string> bytes;
    if (previous != nullptr && previous->stamps.contains(file) &&
        previous->stamps.at(file) == *stamp) {
      digest = previous->contents.at(file);
    } else {
      bytes = readFile(path);
      digest = tessaly::Sha256Hex(*bytes);
    }
    // Stamp and digest are set together for each file; the lookup of the previous digest above
    // relies on that, as at would throw for a missing key.
    out.stamps[file] = *stamp;
    out.contents[file] = digest;
    if (!dbf || file == "TIME_GRP.DBF") continue;
    const std::string name = file.substr(0, file.size() - 4);
    const Table* had_table = nullptr;
    if (previous != nullptr) {
      const auto had = previous->contents.find(file);
      const auto table = previous->tables.find(name);
      if (table != previous->tables.end() && table->second) had_table = table->second.get();
      // A file rewritten with the same bytes has a new stamp but the old digest, and its table is
      // shared as it is.
      if (had != previous->contents.end() && had->second == digest && had_table != nullptr) {
        out.tables[name] = table->second;
        continue;
      }
    }
    // The bytes are still missing when the stamp was unchanged but the previous snapshot has no
    // table for the file, as after a failed open. The table is tried again, so a lasting failure
    // is reported in every snapshot.
    if (!bytes) bytes = readFile(path);
    if (auto table = readTable(name, path, *bytes, had_table, out.problems)) {
      out.tables[name] = table;
    }
  }
  readAnnotations(dir, previous, out);
  return out;
}

// Digests decide, not stamps, so a file rewritten with the same content doesn't count. The first
// loop finds new and changed files, the second those that are gone.
std::set<std::string> ChangedFiles(const Workspace& before, const Workspace& after) {
  std::set<std::string> out;
  for (const auto& [file, digest] : after.contents) {
    const auto had = before.contents.find(file);
    if (had == before.contents.end() || had->second != digest) out.insert(file);
  }
  for (const auto& [file, digest] : before.contents) {
    if (!after.contents.contains(file)) out.insert(file);
  }
  return out;
}

std::optional<std::int64_t> Cents(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  // A blank field counts as no money, not as an error.
  if (text.empty()) return 0;
  bool negative = false;
  if (text.front() == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  std::int64_t whole = 0, fraction = 0;
  // -1 until the point is met, then the number of decimals seen.
  int digits = -1;
  for (const char c : text) {
    if (c == '.' && digits < 0) {
      digits = 0;
      continue;
    }
    // A second point ends up here as well, so "1.2.3" is not money.
    if (c < '0' || c > '9') return std::nullopt;
    if (digits < 0) {
      whole = whole * 10 + (c - '0');
    } else if (++digits <= 2) {
      // Decimals beyond the second must be zeros: "12.500" gives 1250, while "12.505" gives none
      // rather than being rounded.
      fraction = fraction * 10 + (c - '0');
    } else if (c != '0') {
      return std::nullopt;
    }
  }
  // A single decimal stands for tens of cents: "-3.5" has whole 3 and fraction 5, which becomes
  // 50, and the result is -350.
  if (digits == 1) fraction *= 10;
  const std::int64_t cents = whole * 100 + fraction;
  return negative ? -cents : cents;
}

std::string MoneyText(std::int64_t cents) {
  // The sign is put in front separately because dividing would lose it for amounts under one unit:
  // -5 gives magnitude 5, fraction "05" and the text "-0.05".
  const std::int64_t magnitude = cents < 0 ? -cents : cents;
  std::string fraction = std::to_string(magnitude % 100);
  if (fraction.size() < 2) fraction.insert(0, "0");
  return (cents < 0 ? "-" : "") + std::to_string(magnitude / 100) + "." + fraction;
}

}  // namespace quillstone::zarerid::shopday
