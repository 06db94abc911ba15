// What the tests of the framework's open and runtime share: a small
// application over the web test dictionary with the sign-in entities, the
// in-memory store with the sign-in natives behind thin wrappers that make
// the faults (no normalized keys, no native sign-in statements, no durable
// effects, schema problems, a failing migrator or close) and record how
// often the database was opened and closed, and a view of what Open built.
#ifndef TESSALY_OPEN_TESTING_H_
#define TESSALY_OPEN_TESTING_H_

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessaly/app/application.h"
#include "tessaly/base/error.h"
#include "tessaly/base/time.h"
#include "tessaly/definition.h"
#include "tessaly/internal.h"
#include "tessaly/runtime.h"
#include "tessaly/signin/signintest/signintest.h"
#include "tessaly/store/capabilities.h"
#include "tessaly/store/memstore/memstore.h"
#include "tessaly/store/store.h"
#include "tessaly/web/webtest/webtest.h"
#include "tessaly/work/unit.h"

namespace tessaly {

struct runtimePeer {
  static runtimeParts& Parts(Runtime& runtime) { return *runtime.parts_; }
};

namespace opentest {

// What the wrapped store is to do, and what it saw.
struct Watch {
  std::atomic<int> opens{0};
  std::atomic<int> closes{0};
  bool durable = true;
  bool dedicated = false;
  std::vector<std::string> problems{};
  std::optional<Error> migrate_error{};
  std::optional<Error> close_error{};
};

// The database and its inspector and migrator, passed on but for the
// faults the watch asks for.
class watchedDB final : public store::DB,
                        public store::Inspector,
                        public store::Migrator,
                        public store::EffectsDB,
                        public store::EditLocker,
                        public store::DedicatedSessionDB {
 public:
  watchedDB(std::unique_ptr<store::DB> inner, std::shared_ptr<Watch> watch)
      : inner_(std::move(inner)), watch_(std::move(watch)) {}

  store::Backup& Backup() override { return inner_->Backup(); }
  Result<std::unique_ptr<store::Tx>> Begin(const Context& ctx, store::TxMode mode,
                                           const store::Stamp& stamp) override {
    return inner_->Begin(ctx, mode, stamp);
  }
  Status Close() override {
    ++watch_->closes;
    Status closed = inner_->Close();
    if (watch_->close_error) return std::unexpected(*watch_->close_error);
    return closed;
  }
  store::Inspector& Inspector() override { return *this; }
  store::Migrator& Migrator() override { return *this; }

  Result<std::vector<Error>> Check(const Context& ctx, const dict::Dictionary& d) override {
    if (watch_->problems.empty()) return inner_->Inspector().Check(ctx, d);
    std::vector<Error> problems;
    for (const std::string& p : watch_->problems) problems.push_back(Error::New(p));
    return problems;
  }
  Result<std::vector<store::Column>> Columns(const Context& ctx, std::string_view t) override {
    return inner_->Inspector().Columns(ctx, t);
  }
  Result<std::vector<std::string>> Tables(const Context& ctx) override {
    return inner_->Inspector().Tables(ctx);
  }
  Result<std::int64_t> Current(const Context& ctx) override {
    return inner_->Migrator().Current(ctx);
  }
  Status Apply(const Context& ctx, std::span<const store::Migration> migrations) override {
    if (watch_->migrate_error) return std::unexpected(*watch_->migrate_error);
    return inner_->Migrator().Apply(ctx, migrations);
  }

  bool DurableCommands() const override { return watch_->durable; }
  bool DedicatedSession() const override { return watch_->dedicated; }
  Status LockEdit(const Context& ctx, std::string_view owner,
                  const record::Record& record) override {
    return locker().LockEdit(ctx, owner, record);
  }
  void ReleaseEdit(std::string_view owner) override { locker().ReleaseEdit(owner); }

 private:
  store::EditLocker& locker() { return dynamic_cast<store::EditLocker&>(*inner_); }

  std::unique_ptr<store::DB> inner_;
  std::shared_ptr<Watch> watch_;
};

// A driver that offers neither normalized keys nor native statements.
class plainDriver : public store::Driver {
 public:
  plainDriver(std::shared_ptr<store::Driver> inner, std::shared_ptr<Watch> watch)
      : inner_(std::move(inner)), watch_(std::move(watch)) {}

  std::string Name() const override { return inner_->Name(); }
  Result<std::unique_ptr<store::DB>> Open(const Context& ctx, const store::Config& config,
                                          const dict::Dictionary& dictionary,
                                          std::span<const store::Statement> statements) override {
    ++watch_->opens;
    TY_ASSIGN_OR_RETURN(std::unique_ptr<store::DB> db,
                        inner_->Open(ctx, config, dictionary, statements));
    return std::make_unique<watchedDB>(std::move(db), watch_);
  }

 protected:
  std::shared_ptr<store::Driver> inner_;
  std::shared_ptr<Watch> watch_;
};

// The statements the store answers natively.
class nativeDriver : public plainDriver, public store::StatementSupporter {
 public:
  using plainDriver::plainDriver;
  bool SupportsStatement(const store::Statement& s) const override {
    return dynamic_cast<const store::StatementSupporter&>(*inner_).SupportsStatement(s);
  }
};

// Binds key normalizers; answers natively only when Native.
template <bool Native>
class normalizedDriver final
    : public std::conditional_t<Native, nativeDriver, plainDriver>,
      public store::NormalizedDriver {
  using base = std::conditional_t<Native, nativeDriver, plainDriver>;

 public:
  using base::base;
  std::unique_ptr<store::Driver> WithKeyNormalizers(
      std::vector<std::shared_ptr<const store::keycodec::Normalizer>> normalizers)
      const override {
    std::unique_ptr<store::Driver> bound =
        dynamic_cast<const store::NormalizedDriver&>(*this->inner_)
            .WithKeyNormalizers(std::move(normalizers));
    if (!bound) return nullptr;
    return std::make_unique<normalizedDriver>(std::move(bound), this->watch_);
  }
};

enum class Capabilities { Full, NoNative, NoNormalized };

// The in-memory store with the sign-in natives (and `options` beside them).
inline std::shared_ptr<store::Driver> Driver(std::shared_ptr<Watch> watch,
                                             Capabilities caps = Capabilities::Full,
                                             store::memstore::Options options =
                                                 signin::signintest::Options()) {
  std::shared_ptr<store::Driver> inner = store::memstore::NewDriver(std::move(options));
  switch (caps) {
    case Capabilities::NoNative:
      return std::make_shared<normalizedDriver<false>>(std::move(inner), std::move(watch));
    case Capabilities::NoNormalized:
      return std::make_shared<nativeDriver>(std::move(inner), std::move(watch));
    case Capabilities::Full:
      break;
  }
  return std::make_shared<normalizedDriver<true>>(std::move(inner), std::move(watch));
}

// The web test dictionary without its entry handlers and Notes command
// (which no hooks here answer), with the sign-in entities.
inline dict::Dictionary Dictionary() {
  dict::Dictionary d = web::webtest::Dictionary();
  for (dict::Entity& e : d.entities) {
    for (dict::Field& f : e.fields) f.entry = {};
    for (dict::SearchGET& get : e.get_keys) get.entry = {};
  }
  for (dict::File& file : d.files) file.notes_save.clear();
  for (dict::Entity& e : signin::signintest::Entities()) d.entities.push_back(std::move(e));
  return d;
}

// A command that does nothing.
class Command final : public work::Command {
 public:
  explicit Command(std::string name) : name_(std::move(name)) {}
  std::string Name() const override { return name_; }
  Result<std::vector<work::Decision>> Prepare(const Context&, store::Reader&,
                                              const work::Request&) const override {
    return std::vector<work::Decision>{};
  }
  Result<work::Result> Execute(const Context&, work::Unit&, const work::Request&) const override {
    return work::Result{};
  }

 private:
  std::string name_;
};

// A clock that stands still until moved.
class Clock final : public tessaly::Clock {
 public:
  explicit Clock(Instant now) : now_(now) {}
  Instant Now() const override {
    const std::lock_guard lock(mu_);
    return now_;
  }

 private:
  mutable std::mutex mu_;
  Instant now_;  // guarded by mu_
};

// The application over Dictionary(), hooks and commands left to the test.
inline std::shared_ptr<app::Custom> Application() {
  auto a = std::make_shared<app::Custom>();
  a->Definition = Dictionary();
  return a;
}

struct Opening {
  std::shared_ptr<Watch> watch = std::make_shared<Watch>();
  std::shared_ptr<app::Custom> application = Application();
  Definition definition{};
  Config config{};

  Opening() {
    definition.App = application;
    config.Driver = Driver(watch);
  }
  Result<std::unique_ptr<Runtime>> Open(const Context& ctx = Context::Background()) {
    return tessaly::Open(ctx, definition, config);
  }
};

}  // namespace opentest
}  // namespace tessaly

#endif  // TESSALY_OPEN_TESTING_H_
