// A workspace writer for the report tests with some statements answered or
// failed by the test and some SYSTEM values replaced, for what the legacy
// files cannot hold (a damaged saved merge, an out-of-range setting).
#ifndef QUILLSTONE_TESSALYQS_REPORTS_PATCHED_WRITER_TEST_UTIL_H_
#define QUILLSTONE_TESSALYQS_REPORTS_PATCHED_WRITER_TEST_UTIL_H_

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessaly/record/record.h"
#include "tessaly/store/store.h"
#include "tessaly/value/value.h"

namespace quillstone::tessalyqs::testing {

// A cursor over rows it owns. It reports no read or close error; a test that needs a failing
// statement puts an error in patchedWriter's `answers` instead.
class cannedRows final : public tessaly::store::Rows {
 public:
  explicit cannedRows(std::vector<std::vector<tessaly::value::Value>> rows)
      : rows_(std::move(rows)) {}
  // at_ counts the rows reached, so the current row is at_ - 1. With two rows, Next returns true
  // at 1 and 2 and false at 3. Values may be called only after a Next that returned true; before
  // the first one the index would wrap around.
  bool Next() override { return ++at_ <= rows_.size(); }
  std::vector<tessaly::value::Value> Values() const override { return rows_[at_ - 1]; }
  tessaly::Status Err() const override { return {}; }
  tessaly::Status Close() override { return {}; }

 private:
  std::vector<std::vector<tessaly::value::Value>> rows_;
  std::size_t at_ = 0;
};

// The inner writer with the answers and SYSTEM values below in place.
class patchedWriter final : public tessaly::store::Writer {
 public:
  // Keeps a reference and does not own the inner writer, which must outlive this one.
  explicit patchedWriter(tessaly::store::Writer& inner) : inner_(inner) {}

  // Keyed by statement name; the arguments play no part in the choice. A value is served as rows
  // and an error makes the query fail. Query alone looks here, so an Exec of the same name still
  // reaches the inner writer.
  std::map<std::string, tessaly::Result<std::vector<std::vector<tessaly::value::Value>>>> answers{};
  // Laid over every SYSTEM record that Get returns with values, whatever its ID. Fields not named
  // here keep what the inner writer read.
  tessaly::record::ValueMap system{};
  // Each statement queried: its name, then each argument's text after a
  // blank.
  std::vector<std::string> queried{};

  // Reads first and patches afterwards, so a failed read is returned as it is and a record without
  // values stays without them.
  tessaly::Result<tessaly::record::Record> Get(const tessaly::Context& ctx, std::string_view entity,
                                               const tessaly::record::ID& id) override {
    TY_ASSIGN_OR_RETURN(tessaly::record::Record record, inner_.Get(ctx, entity, id));
    if (entity == "SYSTEM" && record.Values) {
      for (const auto& [name, v] : system) (*record.Values)[name] = v;
    }
    return record;
  }
  tessaly::Result<std::unique_ptr<tessaly::store::Rows>> Query(
      const tessaly::Context& ctx, std::string_view name,
      const std::vector<tessaly::value::Value>& args) override {
    // Recorded before the lookup, so canned, failed and forwarded queries are all listed.
    // Arguments 3 and 05 to a statement "s" give "s 3 05". The reference stays valid because
    // nothing else is appended while it is in use.
    std::string& seen = queried.emplace_back(name);
    for (const tessaly::value::Value& arg : args) seen += " " + arg.String();
    const auto found = answers.find(std::string(name));
    if (found == answers.end()) return inner_.Query(ctx, name, args);
    if (!found->second) return std::unexpected(found->second.error());
    // The cursor gets a copy of the rows, so a statement queried twice gives the same answer both
    // times.
    return std::make_unique<cannedRows>(*found->second);
  }
  // From here on calls pass straight through: they are not listed in `queried`, and neither
  // `answers` nor `system` affects them.
  tessaly::Result<tessaly::store::Page> Select(const tessaly::Context& ctx,
                                               const tessaly::store::Select& s) override {
    return inner_.Select(ctx, s);
  }
  tessaly::Result<tessaly::record::ID> Insert(const tessaly::Context& ctx, std::string_view e,
                                              const tessaly::record::ValueMap& v) override {
    return inner_.Insert(ctx, e, v);
  }
  tessaly::Status Update(const tessaly::Context& ctx, std::string_view e,
                         const tessaly::record::ID& id, std::int64_t expected,
                         const tessaly::record::ValueMap& v) override {
    return inner_.Update(ctx, e, id, expected, v);
  }
  tessaly::Status SoftDelete(const tessaly::Context& ctx, std::string_view e,
                             const tessaly::record::ID& id, std::int64_t expected) override {
    return inner_.SoftDelete(ctx, e, id, expected);
  }
  tessaly::Status Restore(const tessaly::Context& ctx, std::string_view e,
                          const tessaly::record::ID& id, std::int64_t expected) override {
    return inner_.Restore(ctx, e, id, expected);
  }
  tessaly::Status HardDelete(const tessaly::Context& ctx, std::string_view e,
                             const tessaly::record::ID& id, std::int64_t expected) override {
    return inner_.HardDelete(ctx, e, id, expected);
  }
  tessaly::Result<std::int64_t> Next(const tessaly::Context& ctx, std::string_view s) override {
    return inner_.Next(ctx, s);
  }
  tessaly::Result<std::int64_t> Exec(const tessaly::Context& ctx, std::string_view name,
                                     const std::vector<tessaly::value::Value>& args) override {
    return inner_.Exec(ctx, name, args);
  }

 private:
  tessaly::store::Writer& inner_;
};

}  // namespace quillstone::tessalyqs::testing

#endif  // QUILLSTONE_TESSALYQS_REPORTS_PATCHED_WRITER_TEST_UTIL_H_
