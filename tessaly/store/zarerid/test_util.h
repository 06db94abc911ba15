// Helpers of the package's tests: folders of their own, fixture copies,
// small tables written byte for byte and second processes.
#ifndef TESSALY_STORE_ZARERID_TEST_UTIL_H_
#define TESSALY_STORE_ZARERID_TEST_UTIL_H_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/base/temp_dir.h"
#include "tessaly/dict/dict.h"
#include "tessaly/record/record.h"
#include "tessaly/store/zarerid/binding.h"
#include "tessaly/store/zarerid/database.h"
#include "tessaly/store/zarerid/legacy_test_util.h"
#include "tessaly/value/kind.h"
#include "tessaly/value/value.h"
#include "xbase/env.h"
#include "xbase/order.h"
#include "xbase/session.h"
#include "xbase/table.h"
#include "xbase/value.h"
#include "xbase/work_area.h"

namespace tessaly::store::zarerid::testing {

// The identity of the row numbered `n`.
inline record::ID id(std::int64_t n) { return {value::NewInteger(n)}; }

// The reply `text` without its "files", the last member of an "open"'s
// reply, once each has been checked: the device and inode of the file its
// path names (a file without an identity of its own, as tests inject, is
// not listed). Any other reply comes back as it is.
inline std::string WithoutFiles(const std::string& text) {
  constexpr std::string_view kFiles = ",\"files\":";
  const std::size_t at = text.find(kFiles);
  if (at == std::string::npos || !text.ends_with('}')) return text;
  const nlohmann::json files = nlohmann::json::parse(
      text.substr(at + kFiles.size(), text.size() - 1 - at - kFiles.size()), nullptr, false);
  EXPECT_TRUE(files.is_object()) << text;
  for (const auto& [path, identity] : files.items()) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    EXPECT_EQ(identity, nlohmann::json::array({static_cast<std::int64_t>(status.st_dev),
                                               static_cast<std::int64_t>(status.st_ino)}))
        << path;
  }
  return text.substr(0, at) + "}";
}

// A table (the record number as the key "id", CODE of three letters) as a
// read-only entity, and ITEMS as the entity "items".
inline dict::Entity CodeEntity(std::string name, std::string table) {
  return dict::Entity{
      .name = std::move(name),
      .table = std::move(table),
      .key = {"id"},
      .fields = {{.name = "id", .column = "RECNO", .type = value::Integer},
                 {.name = "code", .column = "CODE", .type = value::Text, .width = 3}},
      .exposure = "read",
  };
}

inline dict::Dictionary itemsDictionary() {
  return dict::Dictionary{.format = 1, .app = "test", .entities = {CodeEntity("items", "ITEMS")}};
}

// A search key `name` over `parts`, nulls last and ties broken by the
// record number "id".
inline dict::SearchKey KeyOver(std::string name, std::vector<dict::KeyPart> parts) {
  return dict::SearchKey{
      .name = std::move(name), .parts = std::move(parts), .nulls = "last", .tie_breaker = {"id"}};
}

// The database of the workspace `dir` opened by `driver` with `access` for
// `dictionary` and its declared `statements`, made ready.
inline Result<std::unique_ptr<database>> OpenDatabase(
    const Context& ctx, const std::string& access, const std::string& dir,
    const dict::Dictionary& dictionary, Driver driver = {},
    std::span<const store::Statement> statements = {}) {
  TY_ASSIGN_OR_RETURN(std::unique_ptr<store::DB> opened,
                      driver.Open(ctx, {{"access", access}, {"dir", dir}}, dictionary, statements));
  std::unique_ptr<database> db(dynamic_cast<database*>(opened.release()));
  TY_TRY(db->Apply(ctx, {}));
  return db;
}

// The areas of one snapshot of `db`, opened and made the active ones.
inline Result<std::unique_ptr<snapshot>> ActiveSnapshot(database& db) {
  std::lock_guard lock(db.mu);
  TY_ASSIGN_OR_RETURN(std::unique_ptr<snapshot> s, openAreas(db, Context::Background()));
  db.active = s.get();
  return s;
}

// The records of `entity` that one read snapshot of `db` finds under the
// record numbers 1, 2, 3... up to the first it does not find: record n at
// [n - 1].
inline Result<std::vector<record::Record>> ReadRecords(const Context& ctx, database& db,
                                                       const std::string& entity) {
  TY_ASSIGN_OR_RETURN(std::unique_ptr<store::Tx> tx, db.Begin(ctx, TxMode::ReadSnapshot, {}));
  std::vector<record::Record> out;
  for (std::int64_t n = 1;; ++n) {
    Result<record::Record> r = tx->Get(ctx, entity, {value::NewInteger(n)});
    if (!r) break;
    out.push_back(std::move(*r));
  }
  TY_TRY(tx->Rollback());
  return out;
}

// A folder of its own for one test, removed with everything in it.
class Folder : public tessaly::TempDir {
 public:
  Folder() : tessaly::TempDir("zarerid") {}

  void Touch(const std::string& name) const { std::ofstream(File(name)) << "x"; }
  // Copies a file of testdata/ (or a whole folder of it) under the same
  // name and returns its path.
  std::string Copy(const std::string& name) const {
    std::filesystem::path from = TestData(name);
    std::string to = File(from.filename().string());
    std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
    return to;
  }
};

// Writes a table of `fields` holding `records`, each given as its raw bytes
// (deletion mark first).
inline void WriteTable(const std::string& path, const std::vector<xbase::Field>& fields,
                       const std::vector<std::string>& records) {
  ASSERT_TRUE(xbase::Table::Create(xbase::Env::Default(), path, fields));
  auto table = xbase::Table::Open(xbase::Env::Default(), path, {.shared = false});
  ASSERT_TRUE(table) << table.error().message();
  for (const std::string& record : records) ASSERT_TRUE((*table)->Append(record));
  ASSERT_TRUE((*table)->Close());
}

// One record that another xBase program changes: record `recno` (0 for a
// record it appends) gets `fields`, named as in the table, and with
// `erase` the deletion mark.
struct foreignChange {
  std::uint32_t recno = 0;
  std::vector<std::pair<std::string, xbase::Value>> fields{};
  bool erase = false;
};

// Changes the table `dbf` as another xBase program does between two of our
// requests: the table opened shared with its index `cdx` (unless empty),
// each record locked, changed, committed and unlocked. Only the table's
// bytes and its index move, never any metadata of ours.
inline void EditAsAnotherProgram(const std::string& dbf, const std::string& cdx,
                                 const std::vector<foreignChange>& changes) {
  xbase::Session session;
  ASSERT_TRUE(session.UseArea(dbf, "OTHER", {.shared = true}));
  xbase::WorkArea& area = *session.Current();
  if (!cdx.empty()) {
    ASSERT_TRUE(area.OrdListAdd(cdx));
  }
  for (const foreignChange& change : changes) {
    if (change.recno == 0) {
      ASSERT_TRUE(area.Append());
    } else {
      Result<bool> locked = area.RLock(change.recno);
      ASSERT_TRUE(locked && *locked) << "record " << change.recno << " not locked";
      ASSERT_TRUE(area.GoTo(change.recno));
    }
    for (const auto& [name, value] : change.fields) {
      const int pos = area.FieldPos(name);
      ASSERT_GT(pos, 0) << "no field " << name;
      ASSERT_TRUE(area.FieldPut(pos, value));
    }
    if (change.erase) {
      ASSERT_TRUE(area.Delete());
    }
    ASSERT_TRUE(area.Flush());
    ASSERT_TRUE(area.UnlockAll());
  }
  ASSERT_TRUE(session.CloseArea());
}

// Sets every file of the folder `dir` an hour back, as a shop's tables
// stand between two saves.
inline void AgeFiles(const std::string& dir) {
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::filesystem::last_write_time(
        entry.path(), std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  }
}

// The record numbers of the table at `dbf` in the order of a temporary
// order built afresh over `expression`.
inline std::vector<std::int64_t> FreshOrder(const std::string& dbf, const std::string& expression) {
  xbase::Session session;
  EXPECT_TRUE(session.UseArea(dbf, "FRESH", {.read_only = true}));
  xbase::WorkArea& area = *session.Current();
  EXPECT_TRUE(area.OrdCreate({.tag = "FRESH", .key = expression, .temporary = true}));
  std::vector<std::int64_t> out;
  EXPECT_TRUE(area.GoTop());
  while (!area.Eof()) {
    out.push_back(area.RecNo());
    if (!area.Skip(1)) break;
  }
  return out;
}

// A test program run as a second process, with pipes to its standard
// input and output. It waits `wait` for each reply, and when dropped it
// kills the program if that has not ended within `wait` of its input
// closing; a program under the sanitizers on a busy machine may need more
// than the ten seconds a driver request takes.
class Peer {
 public:
  explicit Peer(const char* program, std::chrono::milliseconds wait = std::chrono::seconds(10))
      : wait_(wait) {
    int to_child[2];
    int from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(to_child[0], STDIN_FILENO);
      ::dup2(from_child[1], STDOUT_FILENO);
      ::execl(program, program, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    in_ = to_child[1];
    out_ = from_child[0];
  }
  ~Peer() {
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
    if (pid_ > 0) {
      int status = 0;
      for (auto i = wait_.count() / 10; i > 0 && ::waitpid(pid_, &status, WNOHANG) == 0; --i) {
        ::usleep(10000);
      }
      if (::waitpid(pid_, &status, WNOHANG) == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
      }
    }
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // The peer's reply to one request; empty when it gave none in time.
  std::string Ask(const std::string& request) {
    std::string line = request + "\n";
    if (::write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "";
    std::string reply;
    for (;;) {
      pollfd ready{.fd = out_, .events = POLLIN, .revents = 0};
      if (::poll(&ready, 1, static_cast<int>(wait_.count())) != 1) return "";
      char c;
      if (::read(out_, &c, 1) != 1) return "";
      if (c == '\n') return reply;
      reply += c;
    }
  }

  // Kills the program and waits for it.
  void Kill() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
  }

  // Waits for the program to end and tells whether SIGKILL ended it.
  bool Killed() {
    if (pid_ <= 0) return false;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

 private:
  std::chrono::milliseconds wait_;
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
};

// Opens the database of the workspace `dir` (the dictionary in the file
// `dictionary`, `access` "exclusive" or "shared") in the workspace peer
// `program`, has it die at the `n`th call of the write point `point`, and
// sends it `command`: success when the command killed it.
inline ::testing::AssertionResult KilledAt(const char* program, const std::string& dir,
                                           const std::string& dictionary, const std::string& access,
                                           const std::string& point, int n,
                                           const std::string& command) {
  Peer peer(program);
  if (std::string opened = peer.Ask("database " + dir + " " + dictionary + " " + access);
      opened != "ok") {
    return ::testing::AssertionFailure() << "database: " << opened;
  }
  if (std::string armed = peer.Ask("killat " + point + " " + std::to_string(n)); armed != "ok") {
    return ::testing::AssertionFailure() << "killat: " << armed;
  }
  // A peer that lives on ends when its input closes.
  if (std::string answer = peer.Ask(command); !answer.empty()) {
    return ::testing::AssertionFailure() << command << ": " << answer;
  }
  if (!peer.Killed()) return ::testing::AssertionFailure() << command << ": not killed";
  return ::testing::AssertionSuccess();
}

// Creates the tags `tags` in the table `dbf`, opened exclusively.
inline void CreateTags(const std::string& dbf, const std::vector<xbase::OrderSpec>& tags) {
  xbase::Session session;
  ASSERT_TRUE(session.UseArea(dbf, "T", {.shared = false}));
  for (const xbase::OrderSpec& tag : tags) ASSERT_TRUE(session.Current()->OrdCreate(tag));
  ASSERT_TRUE(session.CloseArea());
}

// A snapshot of `db` begun with `mode` and `stamp`; null, after a failed
// expectation, when it cannot begin.
inline std::unique_ptr<store::Tx> BeginOrNull(database& db, TxMode mode,
                                              const store::Stamp& stamp = {}) {
  auto tx = db.Begin(Context::Background(), mode, stamp);
  EXPECT_TRUE(tx) << tx.error().message();
  return tx ? std::move(*tx) : nullptr;
}

// Whether the private directory of the workspace folder `dir` holds `name`.
// The metadata of the exclusive workspace in `dir` as the store reads it:
// "state.json" with its change log applied.
inline metadata SavedMetadata(const std::string& dir) {
  workspace ws;
  ws.root = dir;
  ws.privateDir = dir + "/.tessaly";
  Result<loadedMetadata> loaded = loadMetadata(ws);
  EXPECT_TRUE(loaded) << loaded.error().message();
  return loaded ? loaded->metadata : metadata{};
}

// The audit entries and outbox messages of the workspace in `dir`, with
// their flags (true for a message).
inline std::vector<std::pair<bool, event>> SavedEvents(const std::string& dir) {
  const std::string path = dir + "/.tessaly/events.log";
  std::ifstream in(path, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  Result<std::vector<std::pair<bool, event>>> events = readEvents(text, path);
  EXPECT_TRUE(events) << events.error().message();
  return events ? *events : std::vector<std::pair<bool, event>>{};
}

inline bool HasPrivate(const std::string& dir, const std::string& name) {
  return std::filesystem::exists(dir + "/.tessaly/" + name);
}

// The names of the entries of the folder `dir` that begin with `prefix`.
inline std::set<std::string> NamesStartingWith(const std::string& dir, std::string_view prefix) {
  std::set<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with(prefix)) out.insert(std::move(name));
  }
  return out;
}

// What a unit must leave as it found it: a table's records byte for byte
// with its record count (its header but for the update date, which any
// write moves), and the records each tag of its index lists, in order.
struct TableState {
  std::string bytes;
  std::map<std::string, std::vector<std::uint32_t>> tags;

  friend bool operator==(const TableState&, const TableState&) = default;
};

inline void PrintTo(const TableState& state, std::ostream* os) {
  *os << state.bytes.size() << " bytes;";
  for (const auto& [tag, recnos] : state.tags) {
    *os << " " << tag << ":";
    for (std::uint32_t n : recnos) *os << " " << n;
  }
}

// The state of the table `dbf` and, when `cdx` is not empty, its index.
inline TableState StateOf(const std::string& dbf, const std::string& cdx = "") {
  TableState state;
  std::ifstream in(dbf, std::ios::binary);
  state.bytes.assign(std::istreambuf_iterator<char>(in), {});
  if (state.bytes.size() >= 4) state.bytes.replace(1, 3, "---");
  if (cdx.empty()) return state;
  xbase::Session session;
  Status used = session.UseArea(dbf, "S", {.shared = true, .read_only = true});
  EXPECT_TRUE(used) << used.error().message();
  if (!used) return state;
  xbase::WorkArea& area = *session.Current();
  EXPECT_TRUE(area.OrdListAdd(cdx));
  for (int i = 1; i <= area.OrdCount(); ++i) {
    EXPECT_TRUE(area.OrdSetFocus(i));
    std::vector<std::uint32_t>& recnos = state.tags[area.Controlling()->name()];
    EXPECT_TRUE(area.GoTop());
    while (!area.Eof()) {
      recnos.push_back(area.RecNo());
      if (!area.Skip()) break;
    }
  }
  EXPECT_TRUE(session.CloseArea());
  return state;
}

// A kill point of the crash tests: the `n`th call of the write point
// `point` in a workspace opened with `access`, and the phase of the killed
// operation that the kill falls in.
template <typename Phase>
struct CrashPoint {
  std::string access;  // "exclusive" or "shared"
  std::string point;
  int n = 1;
  Phase when{};
};

template <typename Phase>
void PrintTo(const CrashPoint<Phase>& c, std::ostream* os) {
  *os << c.access << " " << c.point << c.n;
}

// The test name of a kill point of the crash tests: its access, point and
// count, "_" in place of ":" ("shared_publish_committed1").
template <typename Point>
std::string CrashPointName(const ::testing::TestParamInfo<Point>& info) {
  std::string name = info.param.access + "_" + info.param.point + std::to_string(info.param.n);
  std::ranges::replace(name, ':', '_');
  return name;
}

}  // namespace tessaly::store::zarerid::testing

#endif  // TESSALY_STORE_ZARERID_TEST_UTIL_H_
