// Test helpers of the engine: an authorizer that answers from a table and
// records every question, a settable clock, a database that offers none of
// the optional store capabilities, and a builder of engines over the
// in-memory store and the dictionary fixture of tessaly/dict/testdata, with
// a test fixture around it.
#ifndef TESSALY_ENGINE_ENGINETEST_ENGINETEST_H_
#define TESSALY_ENGINE_ENGINETEST_ENGINETEST_H_

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/auth/auth.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/base/time.h"
#include "tessaly/dict/dict.h"
#include "tessaly/engine/engine.h"
#include "tessaly/record/record.h"
#include "tessaly/store/memstore/memstore.h"
#include "tessaly/store/store.h"

namespace tessaly::engine::enginetest {

// Matches any text in a column of the authorizer's table, the empty one
// included.
inline constexpr char Any[] = "*";

// One rights question as the authorizer received it.
struct Question {
  std::string user{};
  std::string action{};
  auth::Target target{};

  // "view ORDER", "view ORDER.SEQ", "command ORDER order.close".
  std::string String() const;
};

// Answers from a table of (user, action, entity, field) rows. A question
// fails with the error of the first Fail row that matches it; otherwise it
// is allowed when an Allow row matches and no Deny row does. An entity
// question has the empty field, which only an empty field or Any matches.
// Every question is recorded in the order asked. Safe for concurrent use.
class Authorizer : public auth::Authorizer {
 public:
  void Allow(std::string user, std::string action, std::string entity, std::string field);
  void Deny(std::string user, std::string action, std::string entity, std::string field);
  void Fail(std::string user, std::string action, std::string entity, std::string field, Error err);

  // The questions asked so far, in order.
  std::vector<Question> Questions() const;
  // Their String forms.
  std::vector<std::string> Asked() const;
  // Forgets the questions asked so far.
  void Forget();
  // Forgets every row and every question.
  void Clear();

  Result<bool> Allowed(const Context& ctx, const auth::Principal& principal, auth::Action action,
                       const auth::Target& target) const override;

 private:
  struct row {
    std::string user;
    std::string action;
    std::string entity;
    std::string field;
    std::optional<Error> err;

    bool Matches(const std::string& who, auth::Action what, const auth::Target& target) const;
  };

  mutable std::mutex mu_;
  std::vector<row> allow_;               // guarded by mu_
  std::vector<row> deny_;                // guarded by mu_
  std::vector<row> fail_;                // guarded by mu_
  mutable std::vector<Question> asked_;  // guarded by mu_
};

// A clock that stands still until it is set or advanced. Safe for
// concurrent use.
class Clock : public tessaly::Clock {
 public:
  // 2024-03-05T12:00:00Z.
  Clock();

  Instant Now() const override;
  void Set(Instant now);
  void Advance(std::chrono::microseconds by);

 private:
  mutable std::mutex mu_;
  Instant now_;  // guarded by mu_
};

// The contracts of store.h answered by another database, which must
// outlive it; none of that database's optional capabilities shows. A test
// database that changes what its transactions do derives from it and
// overrides Begin.
class PlainDB : public store::DB {
 public:
  explicit PlainDB(store::DB& inner) : inner_(inner) {}

  store::Backup& Backup() override { return inner_.Backup(); }
  Result<std::unique_ptr<store::Tx>> Begin(const Context& ctx, store::TxMode mode,
                                           const store::Stamp& stamp) override {
    return inner_.Begin(ctx, mode, stamp);
  }
  Status Close() override { return inner_.Close(); }
  store::Inspector& Inspector() override { return inner_.Inspector(); }
  store::Migrator& Migrator() override { return inner_.Migrator(); }

 protected:
  store::DB& inner() const { return inner_; }

 private:
  store::DB& inner_;
};

// The dictionary fixture.
dict::Dictionary Fixture();

// Expects success when `want` is empty, else a failure whose message is
// `want`.
void ExpectStatus(const Status& status, std::string_view want);

// The message of a failure; empty for success.
template <class T>
std::string Failure(const Result<T>& result) {
  return result ? std::string() : result.error().message();
}

// A principal without roles.
auth::Principal User(std::string id);

// An authorizer that allows everything to everyone until a test adds rows.
std::shared_ptr<Authorizer> AllowAll();

// A background context carrying an entry session of `principal` on the
// business date 2024-03-05, which the fixture's ORDER.AGE needs whenever an
// order draft is resolved.
Context DatedContext(const auth::Principal& principal);

// An engine with what it was built with. The engine goes before the
// database, the database before the clock.
struct Bed {
  std::shared_ptr<enginetest::Clock> clock{};
  std::shared_ptr<enginetest::Authorizer> authorizer{};
  std::unique_ptr<store::DB> db{};
  std::unique_ptr<Engine> engine{};

  // Inserts a record in a write transaction of its own (the stamp of the
  // actor "setup" and the clock) and gives it as stored.
  Result<record::Record> Insert(std::string_view entity, const record::ValueMap& values);
};

// Builds engines: change the members, then Build.
struct Builder {
  dict::Dictionary dictionary = Fixture();
  store::memstore::Options store{};
  std::vector<Option> options{};
  std::shared_ptr<enginetest::Authorizer> authorizer = std::make_shared<enginetest::Authorizer>();
  std::shared_ptr<enginetest::Clock> clock = std::make_shared<enginetest::Clock>();

  // A fresh in-memory database over `dictionary`, ready to serve.
  Result<std::unique_ptr<store::DB>> OpenStore() const;
  // A fresh database and an engine over it.
  Result<Bed> Build() const;
};

// A fixture with an engine built by builder_ before each test. A derived
// fixture varies builder_ in its constructor; a test that varies it calls
// Rebuild.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override { Rebuild(); }

  // Builds bed_ anew from builder_; a failure fails the test.
  void Rebuild();

  const Engine& engine() const { return *bed_.engine; }
  enginetest::Authorizer& rights() { return *builder_.authorizer; }

  const Context ctx_ = Context::Background();
  Builder builder_;
  Bed bed_;
  const auth::Principal ann_ = User("ann");
};

}  // namespace tessaly::engine::enginetest

#endif  // TESSALY_ENGINE_ENGINETEST_ENGINETEST_H_
