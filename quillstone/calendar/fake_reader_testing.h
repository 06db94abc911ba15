// A store reader for the calendar's tests that answers named statements
// from scripted rows, as the workspace's natives do: a call with another
// number of arguments than the statement takes fails with the store's
// unknown-statement error. It counts every run.
#ifndef QUILLSTONE_CALENDAR_FAKE_READER_TESTING_H_
#define QUILLSTONE_CALENDAR_FAKE_READER_TESTING_H_

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tessaly/store/store.h"
#include "tessaly/value/value.h"

namespace quillstone::calendar::testing {

using Row = std::vector<tessaly::value::Value>;

inline tessaly::value::Value text(std::string_view t) { return *tessaly::value::NewText(t); }
inline tessaly::value::Value integer(std::int64_t n) { return tessaly::value::NewInteger(n); }
inline tessaly::value::Value flag(bool b) { return tessaly::value::NewBool(b); }
inline tessaly::value::Value nullText() { return tessaly::value::Null(tessaly::value::Text); }

class FakeReader final : public tessaly::store::Reader {
 public:
  struct Answer {
    std::size_t arity = 0;
    std::function<tessaly::Result<std::vector<Row>>(const Row& args)> rows{};
    // Reported by the cursor after the rows, and by its closing.
    tessaly::Status cursor{};
    tessaly::Status close{};
  };

  // Fixed rows for a statement of `arity` arguments.
  void Answers(std::string name, std::vector<Row> rows, std::size_t arity = 0) {
    answers[std::move(name)] = {arity, [rows](const Row&) { return rows; }};
  }

  std::map<std::string, Answer, std::less<>> answers;
  std::map<std::string, tessaly::record::Record> records;  // by entity "/" record number
  std::vector<std::string> runs;                           // statement names in order
  std::vector<Row> arguments;                              // of each run

  tessaly::Result<tessaly::record::Record> Get(const tessaly::Context&, std::string_view entity,
                                               const tessaly::record::ID& id) override {
    auto found = records.find(std::string(entity) + "/" + id.at(0).String());
    if (found == records.end()) return std::unexpected(tessaly::Error(tessaly::store::ErrNotFound));
    return found->second;
  }

  tessaly::Result<std::unique_ptr<tessaly::store::Rows>> Query(const tessaly::Context&,
                                                               std::string_view name,
                                                               const Row& args) override {
    runs.emplace_back(name);
    arguments.push_back(args);
    auto found = answers.find(name);
    if (found == answers.end() || found->second.arity != args.size()) {
      return std::unexpected(tessaly::Error(tessaly::store::ErrUnknown));
    }
    TY_ASSIGN_OR_RETURN(std::vector<Row> rows, found->second.rows(args));
    return std::make_unique<rows_>(std::move(rows), found->second.cursor, found->second.close);
  }

  tessaly::Result<tessaly::store::Page> Select(const tessaly::Context&,
                                               const tessaly::store::Select&) override {
    return std::unexpected(tessaly::Error::New("no select here"));
  }

 private:
  class rows_ final : public tessaly::store::Rows {
   public:
    rows_(std::vector<Row> rows, tessaly::Status cursor, tessaly::Status close)
        : rows_list_(std::move(rows)), cursor_(std::move(cursor)), close_(std::move(close)) {}
    bool Next() override { return ++at_ < rows_list_.size(); }
    Row Values() const override { return rows_list_[at_]; }
    tessaly::Status Err() const override {
      return at_ >= rows_list_.size() ? cursor_ : tessaly::Status{};
    }
    tessaly::Status Close() override { return close_; }

   private:
    std::vector<Row> rows_list_;
    std::size_t at_ = static_cast<std::size_t>(-1);
    tessaly::Status cursor_;
    tessaly::Status close_;
  };
};

}  // namespace quillstone::calendar::testing

#endif  // QUILLSTONE_CALENDAR_FAKE_READER_TESTING_H_
