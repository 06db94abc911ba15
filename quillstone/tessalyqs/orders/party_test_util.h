// Readers for the party tests: one that counts what it passes on and can
// make a record look deleted between a statement and its read, and one
// that answers the party statements by their SQL texts on SQLite.
#ifndef QUILLSTONE_TESSALYQS_ORDERS_PARTY_TEST_UTIL_H_
#define QUILLSTONE_TESSALYQS_ORDERS_PARTY_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "quillstone/conversion/sqlitetest/sqlitetest.h"
#include "tessaly/store/store.h"

namespace quillstone::tessalyqs::testing {

// Passes everything on to `reader`, counting statements and reads; a
// record in `vanished` reads back deleted.
class PartyReader : public tessaly::store::Reader {
 public:
  explicit PartyReader(tessaly::store::Reader& reader) : reader_(reader) {}

  tessaly::Result<tessaly::record::Record> Get(const tessaly::Context& ctx, std::string_view entity,
                                               const tessaly::record::ID& id) override {
    ++gets;
    auto found = reader_.Get(ctx, entity, id);
    if (found && vanished.contains({std::string(entity), *id.front().Integer()})) {
      found->DeletedAt = tessaly::Instant{};
    }
    return found;
  }
  tessaly::Result<std::unique_ptr<tessaly::store::Rows>> Query(
      const tessaly::Context& ctx, std::string_view name,
      const std::vector<tessaly::value::Value>& args) override {
    ++queries;
    return reader_.Query(ctx, name, args);
  }
  tessaly::Result<tessaly::store::Page> Select(const tessaly::Context& ctx,
                                               const tessaly::store::Select& select) override {
    return reader_.Select(ctx, select);
  }

  int gets = 0;
  int queries = 0;
  std::set<std::pair<std::string, std::int64_t>> vanished;

 private:
  tessaly::store::Reader& reader_;
};

// Answers the declared statements on an in-memory SQLite database and
// reads records from the map it holds.
class SQLReader : public tessaly::store::Reader {
 public:
  SQLReader(std::unique_ptr<conversion::sqlitetest::Database> db,
            std::vector<tessaly::store::Statement> statements)
      : db_(std::move(db)), writer_(db_->Writer(std::move(statements))) {}

  tessaly::Result<tessaly::record::Record> Get(const tessaly::Context&, std::string_view entity,
                                               const tessaly::record::ID& id) override {
    const auto found = records.find({std::string(entity), *id.front().Integer()});
    if (found == records.end()) {
      return std::unexpected(tessaly::Error(tessaly::store::ErrNotFound));
    }
    return found->second;
  }
  tessaly::Result<std::unique_ptr<tessaly::store::Rows>> Query(
      const tessaly::Context& ctx, std::string_view name,
      const std::vector<tessaly::value::Value>& args) override {
    return writer_->Query(ctx, name, args);
  }
  tessaly::Result<tessaly::store::Page> Select(const tessaly::Context& ctx,
                                               const tessaly::store::Select& select) override {
    return writer_->Select(ctx, select);
  }

  conversion::sqlitetest::Database& db() { return *db_; }
  std::map<std::pair<std::string, std::int64_t>, tessaly::record::Record> records;

 private:
  std::unique_ptr<conversion::sqlitetest::Database> db_;
  std::unique_ptr<tessaly::store::Writer> writer_;
};

}  // namespace quillstone::tessalyqs::testing

#endif  // QUILLSTONE_TESSALYQS_ORDERS_PARTY_TEST_UTIL_H_
