#include "tessaly/engine/enginetest/enginetest.h"

#include <utility>

#include "tessaly/app/hooks.h"
#include "tessaly/dict/testing.h"
#include "tessaly/store/tables.h"

namespace tessaly::engine::enginetest {
namespace {

bool matches(std::string_view column, std::string_view text) {
  return column == Any || column == text;
}

}  // namespace

std::string Question::String() const {
  std::string out = action + " " + target.entity;
  if (!target.field.empty()) out += "." + target.field;
  if (!target.command.empty()) out += " " + target.command;
  return out;
}

bool Authorizer::row::Matches(const std::string& who, auth::Action what,
                              const auth::Target& target) const {
  return matches(user, who) && matches(action, what) && matches(entity, target.entity) &&
         matches(field, target.field);
}

void Authorizer::Allow(std::string user, std::string action, std::string entity,
                       std::string field) {
  std::lock_guard lock(mu_);
  allow_.push_back({std::move(user), std::move(action), std::move(entity), std::move(field), {}});
}

void Authorizer::Deny(std::string user, std::string action, std::string entity, std::string field) {
  std::lock_guard lock(mu_);
  deny_.push_back({std::move(user), std::move(action), std::move(entity), std::move(field), {}});
}

void Authorizer::Fail(std::string user, std::string action, std::string entity, std::string field,
                      Error err) {
  std::lock_guard lock(mu_);
  fail_.push_back(
      {std::move(user), std::move(action), std::move(entity), std::move(field), std::move(err)});
}

std::vector<Question> Authorizer::Questions() const {
  std::lock_guard lock(mu_);
  return asked_;
}

std::vector<std::string> Authorizer::Asked() const {
  std::vector<std::string> out;
  for (const Question& question : Questions()) out.push_back(question.String());
  return out;
}

void Authorizer::Forget() {
  std::lock_guard lock(mu_);
  asked_.clear();
}

void Authorizer::Clear() {
  std::lock_guard lock(mu_);
  allow_.clear();
  deny_.clear();
  fail_.clear();
  asked_.clear();
}

Result<bool> Authorizer::Allowed(const Context&, const auth::Principal& principal,
                                 auth::Action action, const auth::Target& target) const {
  std::lock_guard lock(mu_);
  asked_.push_back({.user = principal.user_id, .action = std::string(action), .target = target});
  for (const row& failing : fail_) {
    if (failing.Matches(principal.user_id, action, target)) return std::unexpected(*failing.err);
  }
  auto matching = [&](const row& r) { return r.Matches(principal.user_id, action, target); };
  return std::ranges::any_of(allow_, matching) && std::ranges::none_of(deny_, matching);
}

Clock::Clock()
    : now_(std::chrono::sys_days{std::chrono::year{2024} / 3 / 5} + std::chrono::hours{12}) {}

Instant Clock::Now() const {
  std::lock_guard lock(mu_);
  return now_;
}

void Clock::Set(Instant now) {
  std::lock_guard lock(mu_);
  now_ = now;
}

void Clock::Advance(std::chrono::microseconds by) {
  std::lock_guard lock(mu_);
  now_ += by;
}

dict::Dictionary Fixture() { return dict::testing::Fixture(TY_DICT_TESTDATA); }

void ExpectStatus(const Status& status, std::string_view want) {
  if (want.empty()) {
    EXPECT_TRUE(status) << status.error().message();
  } else if (status) {
    ADD_FAILURE() << "succeeded, want " << want;
  } else {
    EXPECT_EQ(status.error().message(), want);
  }
}

auth::Principal User(std::string id) { return {.user_id = std::move(id), .roles = {}}; }

std::shared_ptr<Authorizer> AllowAll() {
  auto rights = std::make_shared<Authorizer>();
  rights->Allow(Any, Any, Any, Any);
  return rights;
}

Context DatedContext(const auth::Principal& principal) {
  app::Session session;
  session.Principal = principal;
  session.BusinessDate = value::NewDate(2024, 3, 5).value();
  return WithEntrySession(Context::Background(), session);
}

Result<record::Record> Bed::Insert(std::string_view entity, const record::ValueMap& values) {
  std::unique_ptr<store::Tables> tables = store::NewTables(
      db.get(), [clock = clock] { return store::Stamp{.Actor = "setup", .Now = clock->Now()}; });
  record::Record stored;
  TY_TRY(tables->Transaction(
      Context::Background(), [&](const Context& ctx, store::Writer& writer) -> Status {
        TY_ASSIGN_OR_RETURN(record::ID id, writer.Insert(ctx, entity, values));
        TY_ASSIGN_OR_RETURN(stored, writer.Get(ctx, entity, id));
        return {};
      }));
  return stored;
}

Result<std::unique_ptr<store::DB>> Builder::OpenStore() const {
  std::unique_ptr<store::Driver> driver = store::memstore::NewDriver(store);
  TY_ASSIGN_OR_RETURN(std::unique_ptr<store::DB> db,
                      driver->Open(Context::Background(), {}, dictionary, {}));
  TY_TRY(db->Migrator().Apply(Context::Background(), {}));
  return db;
}

Result<Bed> Builder::Build() const {
  Bed bed{.clock = clock, .authorizer = authorizer, .db = nullptr, .engine = nullptr};
  TY_ASSIGN_OR_RETURN(bed.db, OpenStore());
  TY_ASSIGN_OR_RETURN(bed.engine, New(bed.db.get(), dictionary, authorizer, clock.get(), options));
  return bed;
}

void EngineTest::Rebuild() {
  bed_ = Bed{};
  Result<Bed> bed = builder_.Build();
  ASSERT_TRUE(bed) << bed.error().message();
  bed_ = *std::move(bed);
}

}  // namespace tessaly::engine::enginetest
