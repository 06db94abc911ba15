// What the kill tests of the program keep of a workspace between a kill
// and the next start: the raw records of every table, the tables whose
// index tags no longer say what their records do, and a user's saves
// driven over HTTPS, each step telling whether the program answered it.
// Header only.
#ifndef CMD_QUILLSTONE_ZARERID_KILL_TESTING_H_
#define CMD_QUILLSTONE_ZARERID_KILL_TESTING_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cmd/quillstone-zarerid/process_testing.h"
#include "quillstone/legacy/keys.h"
#include "quillstone/qshost/clerk_test_util.h"
#include "quillstone/qshost/link_test_util.h"
#include "quillstone/tessalyqs/workspace/settings.h"
#include "xbase/env.h"
#include "xbase/session.h"
#include "xbase/table.h"
#include "xbase/value.h"

namespace quillstone::zarerid::testing {

// The raw records of each table of a workspace, by the DBF file's name in
// upper case.
using Image = std::map<std::string, std::vector<std::string>>;

// The tables of `dir`: each DBF file with the CDX beside it, if any.
struct tableFiles {
  std::string dbf;
  std::string cdx;  // empty: none
};

inline std::map<std::string, tableFiles> tablesOf(const std::string& dir) {
  std::map<std::string, tableFiles> out;
  std::map<std::string, std::string> cdx;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename();
    std::string upper = name;
    std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return std::toupper(c); });
    if (upper.ends_with(".DBF")) out[upper.substr(0, upper.size() - 4)].dbf = entry.path();
    if (upper.ends_with(".CDX")) cdx[upper.substr(0, upper.size() - 4)] = entry.path();
  }
  for (auto& [table, files] : out) {
    if (auto found = cdx.find(table); found != cdx.end()) files.cdx = found->second;
  }
  return out;
}

// Reads every record of every table; a table that cannot be read is a
// test failure.
inline Image imageOf(const std::string& dir) {
  Image out;
  for (const auto& [table, files] : tablesOf(dir)) {
    auto opened = xbase::Table::Open(xbase::Env::Default(), files.dbf,
                                     {.shared = true, .read_only = true});
    if (!opened) {
      // TIME_GRP.DBF of the legacy release is a text file by that name.
      if (opened.error().message().find("unsupported table format") == std::string::npos) {
        ADD_FAILURE() << table << ": " << opened.error().message();
      }
      continue;
    }
    std::vector<std::string>& records = out[table];
    for (std::uint32_t recno = 1; recno <= (*opened)->record_count(); ++recno) {
      auto record = (*opened)->Read(recno);
      if (!record) {
        ADD_FAILURE() << table << " record " << recno << ": " << record.error().message();
        break;
      }
      records.push_back(std::move(*record));
    }
    (void)(*opened)->Close();
  }
  return out;
}

// Every tag of every CDX file of `dir` (of the tables named in `only`,
// when given) against what its key expression, FOR condition and
// uniqueness make of its table's records: a line for each table or tag
// that differs; none when all agree.
// What the tags of the tables of `dir` are keyed with: the standard
// functions and the legacy key functions, and TIME_GROUP the labels of
// the calendar's slots.
struct KeyContext {
  xbase::Functions functions = xbase::Functions::Standard();
  std::vector<xbase::Value> labels;
};

inline KeyContext keyContextOf(const std::string& dir) {
  KeyContext out;
  legacy::AddKeyFunctions(out.functions);
  if (auto config = tessalyqs::zareridCalendarConfig(dir)) {
    for (const calendar::Slot& slot : config->Slots) {
      std::string label = slot.Label;
      if (label.size() < 5) label.resize(5, ' ');
      out.labels.push_back(xbase::Value::Character(label));
    }
  }
  return out;
}

// Opens `table` of `files` in `session`, read only and shared, with its
// index bag attached, its tags keyed as `context` says.
inline tessaly::Status useIndexed(xbase::Session& session, const KeyContext& context,
                                  const std::string& table, const tableFiles& files) {
  session.variables().Set("TIME_GROUP", xbase::Value::Array(context.labels));
  tessaly::Status used = session.UseArea(files.dbf, table, {.shared = true, .read_only = true});
  if (used) used = session.Current()->OrdListAdd(files.cdx);
  return used;
}

inline std::vector<std::string> indexProblems(const std::string& dir,
                                              const std::set<std::string>* only = nullptr) {
  const KeyContext context = keyContextOf(dir);
  std::vector<std::string> out;
  for (const auto& [table, files] : tablesOf(dir)) {
    if (files.cdx.empty() || (only != nullptr && !only->contains(table))) continue;
    xbase::Session session(xbase::Env::Default(), context.functions);
    const tessaly::Status used = useIndexed(session, context, table, files);
    if (!used) {
      out.push_back(table + ": " + used.error().message());
      continue;
    }
    auto checked = session.Current()->CheckOrders();
    if (!checked) {
      out.push_back(table + ": " + checked.error().message());
    } else {
      for (const std::string& line : *checked) out.push_back(table + "." + line);
    }
    (void)session.CloseArea();
  }
  return out;
}

// How one image differs from an earlier one: per table, the records
// changed (by number) and the number added. A table whose records became
// fewer is listed under `shrunk`.
struct Difference {
  std::map<std::string, std::set<std::uint32_t>> changed;
  std::map<std::string, std::size_t> added;
  std::set<std::string> shrunk;

  bool empty() const { return changed.empty() && added.empty() && shrunk.empty(); }
  // The tables and their counts, for comparing two saves of one kind.
  std::map<std::string, std::pair<std::size_t, std::size_t>> shape() const {
    std::map<std::string, std::pair<std::size_t, std::size_t>> out;
    for (const auto& [table, recnos] : changed) out[table].first = recnos.size();
    for (const auto& [table, n] : added) out[table].second = n;
    return out;
  }
  std::string describe() const {
    std::string out;
    for (const auto& [table, recnos] : changed) {
      out += table + " ~";
      for (std::uint32_t n : recnos) out += " " + std::to_string(n);
      out += "; ";
    }
    for (const auto& [table, n] : added) out += table + " +" + std::to_string(n) + "; ";
    for (const std::string& table : shrunk) out += table + " shrunk; ";
    return out.empty() ? "no change" : out;
  }
};

inline Difference differenceOf(const Image& before, const Image& after) {
  Difference out;
  for (const auto& [table, records] : after) {
    const auto was = before.find(table);
    const std::size_t old = was == before.end() ? 0 : was->second.size();
    if (records.size() < old) out.shrunk.insert(table);
    for (std::size_t i = 0; i < std::min(old, records.size()); ++i) {
      if (records[i] != was->second[i]) out.changed[table].insert(static_cast<std::uint32_t>(i + 1));
    }
    if (records.size() > old) out.added[table] = records.size() - old;
  }
  for (const auto& [table, records] : before) {
    if (!after.contains(table)) out.shrunk.insert(table);
  }
  return out;
}

// Writes beside it, as `copy`, the file `path` as another program's copy of
// it would be (a file copy, an editor that saves through a temporary file,
// a packing utility): its bytes, with the field `field` of record `recno`
// set to `text` when a field is named.
inline void copyAsAnotherProgram(const std::string& path, const std::string& copy,
                                 std::uint32_t recno = 0, const std::string& field = "",
                                 const std::string& text = "") {
  std::ifstream in(path, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), {}};
  ASSERT_TRUE(in.good() || in.eof()) << path;
  if (!field.empty()) {
    auto table =
        xbase::Table::Open(xbase::Env::Default(), path, {.shared = true, .read_only = true});
    ASSERT_TRUE(table) << table.error().message();
    const int position = (*table)->FieldPos(field);
    ASSERT_GT(position, 0) << field;
    const xbase::Field& f = (*table)->fields()[static_cast<std::size_t>(position - 1)];
    std::string value = text;
    value.resize(static_cast<std::size_t>(f.length), ' ');
    bytes.replace(static_cast<std::size_t>((*table)->header().header_length) +
                      (recno - 1) * static_cast<std::size_t>((*table)->record_length()) +
                      static_cast<std::size_t>(f.offset),
                  value.size(), value);
  }
  std::ofstream out(copy, std::ios::binary);
  out << bytes;
  ASSERT_TRUE(out.good()) << copy;
}

// The field layouts of the tables of a workspace, read once: no save
// changes a table's structure. Any thread may read them.
class Layouts {
 public:
  explicit Layouts(const std::string& dir) {
    for (const auto& [table, files] : tablesOf(dir)) {
      auto opened = xbase::Table::Open(xbase::Env::Default(), files.dbf,
                                       {.shared = true, .read_only = true});
      if (!opened) continue;
      fields_[table] = (*opened)->fields();
      (void)(*opened)->Close();
    }
  }

  // The field `name` of `table`; none when the table or the field is
  // missing.
  const xbase::Field* field(const std::string& table, const std::string& name) const {
    const auto found = fields_.find(table);
    if (found == fields_.end()) return nullptr;
    for (const xbase::Field& f : found->second) {
      if (f.name == name) return &f;
    }
    return nullptr;
  }
  const std::vector<xbase::Field>& fields(const std::string& table) const {
    static const std::vector<xbase::Field> none;
    const auto found = fields_.find(table);
    return found == fields_.end() ? none : found->second;
  }

  // The field `name` of a raw record of `table`, without its surrounding
  // blanks; empty when there is no such field.
  std::string value(const std::string& table, const std::string& record,
                    const std::string& name) const {
    const xbase::Field* f = field(table, name);
    return f == nullptr ? std::string() : trimmed(record, *f);
  }
  // The same of record `recno` (from 1) of `table` in `image`; empty when
  // there is no such record.
  std::string value(const Image& image, const std::string& table, std::uint32_t recno,
                    const std::string& name) const {
    const auto found = image.find(table);
    if (found == image.end() || recno == 0 || recno > found->second.size()) return {};
    return value(table, found->second[recno - 1], name);
  }
  // The records of `table` in `image` not deleted whose field `name`
  // holds `wanted`, by number.
  std::vector<std::uint32_t> where(const Image& image, const std::string& table,
                                   const std::string& name, const std::string& wanted) const {
    std::vector<std::uint32_t> out;
    const auto found = image.find(table);
    const xbase::Field* f = field(table, name);
    if (found == image.end() || f == nullptr) return out;
    for (std::size_t i = 0; i < found->second.size(); ++i) {
      const std::string& record = found->second[i];
      if (!record.starts_with('*') && trimmed(record, *f) == wanted) {
        out.push_back(static_cast<std::uint32_t>(i + 1));
      }
    }
    return out;
  }

  static std::string trimmed(const std::string& record, const xbase::Field& field) {
    std::string out = record.substr(static_cast<std::size_t>(field.offset),
                                    static_cast<std::size_t>(field.length));
    out.erase(out.find_last_not_of(' ') + 1);
    out.erase(0, out.find_first_not_of(' '));
    return out;
  }

 private:
  std::map<std::string, std::vector<xbase::Field>> fields_;
};

// Every field in which `found` differs from `expected`, a line each
// ("ORDERS 31 WORK_TOTAL: 120.00, expected 95.00"), with the deletion mark
// as the field "deleted" and records missing or extra; none when they
// agree. The fields of `ignored` ("TABLE.FIELD") are not compared.
inline std::vector<std::string> fieldDifferences(const Layouts& layouts, const Image& expected,
                                                 const Image& found,
                                                 const std::set<std::string>& ignored = {}) {
  std::vector<std::string> out;
  std::set<std::string> tables;
  for (const auto& [table, records] : expected) tables.insert(table);
  for (const auto& [table, records] : found) tables.insert(table);
  static const std::vector<std::string> none;
  for (const std::string& table : tables) {
    const auto e = expected.find(table);
    const auto f = found.find(table);
    const std::vector<std::string>& want = e == expected.end() ? none : e->second;
    const std::vector<std::string>& have = f == found.end() ? none : f->second;
    if (want.size() != have.size()) {
      out.push_back(table + ": " + std::to_string(have.size()) + " records, expected " +
                    std::to_string(want.size()));
    }
    for (std::size_t i = 0; i < std::min(want.size(), have.size()); ++i) {
      if (want[i] == have[i]) continue;
      const std::string at = table + " " + std::to_string(i + 1) + " ";
      if (want[i].starts_with('*') != have[i].starts_with('*')) {
        out.push_back(at + (have[i].starts_with('*') ? "deleted" : "not deleted"));
      }
      for (const xbase::Field& field : layouts.fields(table)) {
        if (ignored.contains(table + "." + field.name)) continue;
        const auto from = static_cast<std::size_t>(field.offset);
        const auto length = static_cast<std::size_t>(field.length);
        if (want[i].compare(from, length, have[i], from, length) == 0) continue;
        out.push_back(at + field.name + ": '" + Layouts::trimmed(have[i], field) +
                      "', expected '" + Layouts::trimmed(want[i], field) + "'");
      }
    }
  }
  return out;
}

// The files a unit leaves in the private folder while it runs: the stage
// folders and decision of a maintenance or restore, the temporary files of
// a file written whole, and the marker and rollback journal of a save
// writing the tables; none once every unit has finished.
inline std::vector<std::string> journalLeftovers(const std::string& dir) {
  std::vector<std::string> out;
  const std::string private_dir = dir + "/.tessaly";
  if (!fs::exists(private_dir)) return out;
  for (const auto& entry : fs::directory_iterator(private_dir)) {
    const std::string name = entry.path().filename();
    if (name.starts_with("unit-") || name == "pending.json" || name.ends_with(".tmp") ||
        name == "save-in-progress" || name == "rollback-journal") {
      out.push_back(name);
    }
  }
  return out;
}

// Each table of `dir` whose file is not as long as its header says, a line
// each: the header, the records it counts and the end mark. Another xBase
// runtime measures the file, and takes a record past the count for one
// more record, which the next append of that runtime then keeps.
inline std::vector<std::string> lengthProblems(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& [table, files] : tablesOf(dir)) {
    auto opened = xbase::Table::Open(xbase::Env::Default(), files.dbf,
                                     {.shared = true, .read_only = true});
    // TIME_GRP.DBF of the legacy release is a text file by that name.
    if (!opened) continue;
    const xbase::Header& header = (*opened)->header();
    const std::uintmax_t whole = static_cast<std::uintmax_t>(header.header_length) +
                                 std::uintmax_t{header.record_count} *
                                     static_cast<std::uintmax_t>(header.record_length) +
                                 1;
    (void)(*opened)->Close();
    const std::uintmax_t size = fs::file_size(files.dbf);
    if (size != whole) {
      out.push_back(table + ": " + std::to_string(size) + " bytes for " +
                    std::to_string(header.record_count) + " records, " + std::to_string(whole) +
                    " expected");
    }
  }
  return out;
}

// The program as a user's browser reaches it, each request on a
// connection of its own, so that none is ever sent twice; a response of
// status 0 when the program did not answer.
class ProgramLink final : public qshost::testing::Link {
 public:
  explicit ProgramLink(const ServerMode& server) : server_(server) {}

  tessaly::web::http::ClientResponse Do(tessaly::web::http::ClientRequest request) override {
    tessaly::web::http::ClientRequest sent =
        server_.request(request.method, request.target, std::move(request.body));
    for (const auto& [name, value] : request.headers.fields()) sent.headers.Set(name, value);
    auto client = tessaly::web::http::Client::Connect(
        "127.0.0.1", static_cast<std::uint16_t>(server_.port()), true);
    if (!client) return {};
    // A save under the sanitizers on a busy machine takes its time.
    (*client)->timeout = std::chrono::seconds(120);
    auto answer = (*client)->Do(sent);
    return answer ? std::move(*answer) : tessaly::web::http::ClientResponse{};
  }

 private:
  const ServerMode& server_;
};

}  // namespace quillstone::zarerid::testing

#endif  // CMD_QUILLSTONE_ZARERID_KILL_TESTING_H_
