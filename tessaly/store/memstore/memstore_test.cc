#include "tessaly/store/memstore/memstore.h"

#include <gtest/gtest.h>

#include "tessaly/store/storetest/storetest.h"

namespace tessaly::store::memstore {
namespace {

// The suite's faults through the store's own injector.
class faults : public storetest::Faults {
 public:
  explicit faults(FaultInjector& injector) : injector_(injector) {}

  void FailWithRetry(int n) override { injector_.FailWithRetry(n); }
  void FailCommit(Error err) override { injector_.FailCommit(std::move(err)); }
  void FailRollback(Error err) override { injector_.FailRollback(std::move(err)); }

 private:
  FaultInjector& injector_;
};

class subject : public storetest::Subject {
 public:
  std::unique_ptr<Driver> NewDriver(const storetest::Settings& settings) override {
    return memstore::NewDriver(
        Options{.queries = {settings.queries.begin(), settings.queries.end()},
                .execs = {settings.execs.begin(), settings.execs.end()},
                .sequences = settings.sequences,
                .shared = settings.shared});
  }

  storetest::Faults* FaultsOf(DB& db) override {
    auto* injector = dynamic_cast<FaultInjector*>(&db);
    if (injector == nullptr) return nullptr;
    faults_ = std::make_unique<faults>(*injector);
    return faults_.get();
  }

 private:
  std::unique_ptr<faults> faults_;
};

using storetest::StoreTest;

INSTANTIATE_TEST_SUITE_P(Memstore, StoreTest,
                         ::testing::Values(storetest::Target{
                             "memstore", [] { return std::make_unique<subject>(); }}),
                         storetest::TargetName);

}  // namespace
}  // namespace tessaly::store::memstore
