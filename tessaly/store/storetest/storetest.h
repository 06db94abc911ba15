// The conformance suite of the storage contracts: one set of GoogleTest
// tests that every driver runs, so that all stores answer the contracts the
// same way. A driver's test executable links this library whole and
// instantiates the suite with a Target that makes its Subject:
//
//   INSTANTIATE_TEST_SUITE_P(Memstore, StoreTest,
//                            ::testing::Values(storetest::Target{"memstore", makeSubject}),
//                            storetest::TargetName);
//
// The suite opens databases over its own dictionary (Dictionary) and
// statements (Statements), whose native bodies (Natives) are written
// against the Reader and Writer contracts; the subject registers them with
// its driver the way the driver takes native statements.
#ifndef TESSALY_STORE_STORETEST_STORETEST_H_
#define TESSALY_STORE_STORETEST_STORETEST_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/dict/dict.h"
#include "tessaly/store/store.h"

namespace tessaly::store::storetest {

using QueryNative = std::function<Result<std::vector<std::vector<value::Value>>>(
    const Context& ctx, Reader& reader, const std::vector<value::Value>& args)>;
using ExecNative = std::function<Result<std::int64_t>(const Context& ctx, Writer& writer,
                                                      const std::vector<value::Value>& args)>;

// What a database of the suite opens with.
struct Settings {
  // Sequence name to the value it holds when the database opens.
  std::map<std::string, std::int64_t> sequences{};
  // The native bodies of Statements(), by statement name.
  std::map<std::string, QueryNative> queries{};
  std::map<std::string, ExecNative> execs{};
  // The store behaves as one shared between processes: it needs
  // reservations and keeps edit locks.
  bool shared = false;
};

// Faults a subject can inject into a database it opened.
class Faults {
 public:
  virtual ~Faults() = default;
  // The next `n` commits of write transactions fail with ErrRetry.
  virtual void FailWithRetry(int n) = 0;
  // The next commit of a write transaction fails with `err`.
  virtual void FailCommit(Error err) = 0;
  // The next rollback of an active transaction returns `err`.
  virtual void FailRollback(Error err) = 0;
};

// What a store's tables can hold of the suite's dictionary. A test that
// needs something the store cannot hold is skipped; the rest of its group
// runs without it.
struct Holds {
  // Fields of the kinds float, timestamp and bytes.
  bool rich_kinds = true;
  // A null text, integer or decimal, kept apart from the empty text and
  // from zero. Null dates and logicals every store keeps.
  bool nulls = true;
};

// A driver under test.
class Subject {
 public:
  virtual ~Subject() = default;

  // A driver whose databases open empty, with `settings`.
  virtual std::unique_ptr<Driver> NewDriver(const Settings& settings) = 0;
  // The faults of a database opened by this subject's driver; null when the
  // driver cannot inject them (the fault tests are then skipped).
  virtual Faults* FaultsOf(DB& db) = 0;
  // What the driver's tables hold; everything unless said otherwise.
  virtual storetest::Holds Holds() const { return {}; }
};

struct Target {
  std::string name;
  std::function<std::unique_ptr<Subject>()> make;
};

inline void PrintTo(const Target& target, std::ostream* os) { *os << target.name; }

// The test-name suffix of a target.
std::string TargetName(const ::testing::TestParamInfo<Target>& info);

// The suite's dictionary: the entities "items" (every kind of field, search
// keys with a case-blind, a unique and a descending order, soft deletion,
// the record order on its key) and "lines" (the lines of items through the
// relation "item_lines", ordered by item and position).
dict::Dictionary Dictionary();
// The suite's named statements.
std::vector<Statement> Statements();
// The settings the suite opens its databases with, before a test changes it.
Settings DefaultSettings();

// Every row of `select`, paging from First with After the last cursor of
// the page before. A page that claims a next page but holds no rows ends
// the walk.
Result<std::vector<record::Record>> SelectAll(const Context& ctx, Reader& reader,
                                              store::Select select);

// One select of items by a filter and the names it must give, in the key's
// order.
struct SelectCase {
  std::string name;
  std::string key;
  Filter filter;
  std::vector<std::string> want;
};

// Skips the test when the subject's tables do not hold `what`, a member of
// Holds.
#define TY_HOLDS_OR_SKIP(what) \
  if (!subject_->Holds().what) GTEST_SKIP() << "the store does not hold " #what

class StoreTest : public ::testing::TestWithParam<Target> {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Opens a fresh database with `settings` and applies the empty migration
  // list, replacing the database in use.
  void Reopen(const Settings& settings);

  // Opens a database with `settings` without applying migrations.
  Result<std::unique_ptr<DB>> Open(const Settings& settings);

  // A stamp of `actor` at the next second of the suite's clock.
  Stamp NextStamp(std::string actor = "ann");

  Result<std::unique_ptr<Tx>> Begin(TxMode mode, const Context& ctx = Context::Background());

  // The result of `fn` in a read snapshot of its own.
  template <class T>
  Result<T> InSnapshot(const std::function<Result<T>(Tx&)>& fn) {
    TY_ASSIGN_OR_RETURN(std::unique_ptr<Tx> tx, Begin(TxMode::ReadSnapshot));
    Result<T> result = fn(*tx);
    (void)tx->Rollback();
    return result;
  }

  // Runs `fn` in a write transaction and commits it.
  Status Write(const std::function<Status(Tx&)>& fn);

  // Inserts and commits an item with these values; its identity.
  record::ID InsertItem(const record::ValueMap& values);

  // The committed record.
  Result<record::Record> Read(std::string_view entity, const record::ID& id);

  // One page of `select`, in a read snapshot of its own.
  Result<Page> Fetch(const store::Select& select);
  // Every row of `select` (see SelectAll), in a read snapshot of its own.
  Result<std::vector<record::Record>> FetchAll(const store::Select& select);

  // Five items whose names sort Ada, Bea, Cy, Dot, Eve, inserted out of
  // that order; their identities are in ids_.
  void InsertFive();
  // The cursor of the key "name" at an item of InsertFive.
  Cursor CursorOf(const std::string& name);
  // Fetch and FetchAll that expect success.
  Page MustFetch(const store::Select& select);
  std::vector<std::string> MustFetchNames(const store::Select& select);
  // Every case, each as a select of items that pages two rows at a time.
  void ExpectSelected(const std::vector<SelectCase>& cases);

  // The NAME values of rows, in order.
  static std::vector<std::string> Names(const std::vector<record::Record>& rows);

  Context ctx_ = Context::Background();
  std::unique_ptr<Subject> subject_;
  std::unique_ptr<Driver> driver_;
  std::unique_ptr<DB> db_;
  int clock_ = 0;
  std::map<std::string, record::ID> ids_;
};

// The error of a result, without its value.
template <class T>
Status StatusOf(const Result<T>& result) {
  if (!result) return std::unexpected(result.error());
  return {};
}

// A call that must fail, with the kind its error must wrap (null: any).
struct Refusal {
  std::string name;
  Status status;
  const ErrorKind* want = nullptr;
};
void ExpectRefusals(const std::vector<Refusal>& refusals);

// Shorthands for values in tests.
value::Value Text(std::string_view text);
value::Value Decimal(std::int64_t units, int scale);
value::Value Float(double number);
value::Value Bytes(std::vector<std::uint8_t> bytes);
value::Value Date(std::string_view text);
// The instant of the suite's clock at `second`.
Instant At(int second);

}  // namespace tessaly::store::storetest

#endif  // TESSALY_STORE_STORETEST_STORETEST_H_
