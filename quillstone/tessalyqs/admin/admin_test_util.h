// The fixture of the administration tests: a copy of the legacy workspace
// opened through its definition with the sign-in statements declared, the
// framework's sign-in service over it, short transactions one at a time,
// and a SYSTEM.DBF rewritten with a PASS_HASH field of a chosen width.
#ifndef QUILLSTONE_TESSALYQS_ADMIN_ADMIN_TEST_UTIL_H_
#define QUILLSTONE_TESSALYQS_ADMIN_ADMIN_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/legacy/register.h"
#include "quillstone/tessalyqs/admin/preferences.h"
#include "quillstone/tessalyqs/admin/workspace.h"
#include "quillstone/tessalyqs/application/workspace_definition.h"
#include "quillstone/tessalyqs/workspace/natives_test_util.h"
#include "quillstone/tessalyqs/workspace/test_util.h"
#include "tessaly/signin/signin.h"
#include "tessaly/signin/statements.h"
#include "tessaly/store/store.h"

namespace quillstone::tessalyqs::testing {

// A clock the test moves.
struct MovingClock : tessaly::Clock {
  tessaly::Instant Now() const override { return at; }
  void Advance(std::chrono::microseconds by) { at += by; }
  tessaly::Instant at = tessaly::Instant(std::chrono::seconds(1'800'000'000));
};

// Adds a character field `name` of `width` to the end of the DBF file at
// `path`, blank in every record. The file must have no index file.
inline void addCharField(const std::string& path, std::string_view name, int width) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string old = buffer.str();
  auto u16 = [&](std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(old[at]) |
                                      (static_cast<unsigned char>(old[at + 1]) << 8));
  };
  const std::uint32_t rows = static_cast<unsigned char>(old[4]) |
                             (static_cast<unsigned char>(old[5]) << 8) |
                             (static_cast<unsigned char>(old[6]) << 16) |
                             (static_cast<std::uint32_t>(static_cast<unsigned char>(old[7])) << 24);
  const std::size_t header = u16(8), record = u16(10);
  const std::size_t terminator = old.find('\r', 32);
  std::string descriptor(32, '\0');
  descriptor.replace(0, name.size(), name);
  descriptor[11] = 'C';
  descriptor[16] = static_cast<char>(width);
  std::string out = old.substr(0, terminator) + descriptor + "\r";
  // Whatever followed the terminator in the header (a backlink area).
  out += old.substr(terminator + 1, header - terminator - 1);
  const std::size_t new_header = out.size(), new_record = record + static_cast<std::size_t>(width);
  out[8] = static_cast<char>(new_header & 0xff);
  out[9] = static_cast<char>(new_header >> 8);
  out[10] = static_cast<char>(new_record & 0xff);
  out[11] = static_cast<char>(new_record >> 8);
  for (std::uint32_t i = 0; i < rows; ++i) {
    out += old.substr(header + i * record, record) + std::string(static_cast<std::size_t>(width), ' ');
  }
  out += "\x1a";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << out;
}

class AdminTest : public ::testing::Test {
 public:
  // Opens the folder `dir` (a workspace copy) for the desktop or, with
  // `remote`, for the network.
  void open(const std::string& dir, bool remote = false) {
    legacy::Register();
    auto built = ZareridDefinition(dir, {.Currency = "$"}, true, remote);
    ASSERT_TRUE(built) << built.error().message();
    ws_ = std::move(*built);
    if (bind_) bind_(ws_.Driver.Statements);
    ws_.Driver.Statements.Reads["test.bucket"] =
        [](const tessaly::Context&, tessaly::store::zarerid::Reader& reader,
           const std::vector<tessaly::value::Value>& args) -> tessaly::Result<Rows> {
      TY_ASSIGN_OR_RETURN(auto bucket, reader.Annotations(args[0].String()));
      Rows rows;
      for (const auto& [key, entry] : bucket.value_or(tessaly::store::zarerid::Bucket{})) {
        rows.push_back({text(key), text(entry)});
      }
      return rows;
    };
    ws_.Driver.Statements.Writes["test.annotate"] =
        [](const tessaly::Context&, tessaly::store::zarerid::Writer& writer,
           const std::vector<tessaly::value::Value>& args) -> tessaly::Result<std::int64_t> {
      TY_TRY(writer.Annotate(args[0].String(), args[1].String(), args[2].String()));
      return 1;
    };
    std::vector<tessaly::store::Statement> statements = ws_.Definition.Statements;
    for (const tessaly::store::Statement& s : tessaly::signin::Statements()) {
      statements.push_back(s);
    }
    statements.push_back(reads("test.bucket", {tessaly::value::Text, tessaly::value::Text}));
    statements.push_back(writes("test.annotate"));
    auto db = openWorkspace(ws_.Driver, dir, dictionaryOf(ws_.Definition), statements);
    ASSERT_TRUE(db) << db.error().message();
    db_ = std::move(*db);
    service_ = std::make_unique<tessaly::signin::Service>(*db_, clock_, ws_.Definition.LegacyPassword);
  }
  void TearDown() override {
    service_.reset();
    if (db_) {
      EXPECT_TRUE(db_->Close());
    }
  }

  // Runs `f` in one write transaction, committed when it succeeds.
  tessaly::Status write(const std::function<tessaly::Status(tessaly::store::Tx&)>& f) {
    TY_ASSIGN_OR_RETURN(auto tx, db_->Begin(tessaly::Context::Background(),
                                            tessaly::store::TxMode::Write,
                                            {.Actor = "test", .Now = clock_.Now()}));
    if (tessaly::Status done = f(*tx); !done) {
      (void)tx->Rollback();
      return done;
    }
    return tx->Commit();
  }
  // The rows of a read statement, in a transaction of their own.
  tessaly::Result<Rows> rows(std::string_view name,
                             const std::vector<tessaly::value::Value>& args) {
    Rows out;
    TY_TRY(write([&](tessaly::store::Tx& tx) -> tessaly::Status {
      TY_ASSIGN_OR_RETURN(out, queryRows(tx, name, args));
      return {};
    }));
    return out;
  }
  tessaly::Result<std::int64_t> exec(std::string_view name,
                                     const std::vector<tessaly::value::Value>& args) {
    std::int64_t count = 0;
    TY_TRY(write([&](tessaly::store::Tx& tx) -> tessaly::Status {
      TY_ASSIGN_OR_RETURN(count, tx.Exec(tessaly::Context::Background(), name, args));
      return {};
    }));
    return count;
  }
  // Every entry of `bucket` as key and text.
  Rows bucket(std::string_view name) {
    auto found = rows("test.bucket", {text(name)});
    EXPECT_TRUE(found) << found.error().message();
    return found ? *found : Rows{};
  }
  // A new SYSTEM row with `values`; gives its record number.
  std::int64_t addUser(tessaly::record::ValueMap values) {
    std::int64_t id = 0;
    tessaly::Status done = write([&](tessaly::store::Tx& tx) -> tessaly::Status {
      TY_ASSIGN_OR_RETURN(auto made, tx.Insert(tessaly::Context::Background(), "SYSTEM", values));
      id = *made.front().Integer();
      return {};
    });
    EXPECT_TRUE(done) << done.error().message();
    return id;
  }
  tessaly::record::Record user(std::int64_t id) {
    tessaly::record::Record out;
    EXPECT_TRUE(write([&](tessaly::store::Tx& tx) -> tessaly::Status {
      TY_ASSIGN_OR_RETURN(out, tx.Get(tessaly::Context::Background(), "SYSTEM", {integer(id)}));
      return {};
    }));
    return out;
  }
  void removeUser(std::int64_t id) {
    const tessaly::record::Record row = user(id);
    EXPECT_TRUE(write([&](tessaly::store::Tx& tx) {
      return tx.SoftDelete(tessaly::Context::Background(), "SYSTEM", {integer(id)}, row.Version);
    }));
  }

  // Adds natives of the test's own before the workspace opens.
  std::function<void(tessaly::store::zarerid::Statements&)> bind_;
  MovingClock clock_;
  WorkspaceDefinition ws_;
  std::unique_ptr<tessaly::store::DB> db_;
  std::unique_ptr<tessaly::signin::Service> service_;
};

// The same with the workspace's administration object over it.
class AdministeredTest : public AdminTest {
 public:
  void SetUp() override { start(copy_.path()); }
  void start(const std::string& dir, BackupPlatform platform = SystemBackupPlatform()) {
    open(dir);
    admin_ = std::make_unique<ZareridWorkspace>(
        db_.get(), dir,
        [this](std::string_view user, std::string_view password, std::string_view rights) {
          return service_->PrepareUser(user, password, rights);
        },
        zareridTrialOpen, clock_, std::move(platform));
  }
  void TearDown() override {
    admin_.reset();
    AdminTest::TearDown();
  }

  WorkspaceCopy copy_;
  std::unique_ptr<ZareridWorkspace> admin_;
};

}  // namespace quillstone::tessalyqs::testing

#endif  // QUILLSTONE_TESSALYQS_ADMIN_ADMIN_TEST_UTIL_H_
