// Stand-ins for the store reader and the unit of work, for tests of hooks
// that must not use them.
#ifndef TESSALY_APP_TEST_STUBS_H_
#define TESSALY_APP_TEST_STUBS_H_

#include "tessaly/base/check.h"
#include "tessaly/store/store.h"
#include "tessaly/work/unit.h"

namespace tessaly::app {

// Every read fails with the store's unknown-name error.
class NoReader final : public store::Reader {
 public:
  tessaly::Result<record::Record> Get(const Context&, std::string_view,
                                      const record::ID&) override {
    return std::unexpected(Error(store::ErrUnknown));
  }
  tessaly::Result<std::unique_ptr<store::Rows>> Query(const Context&, std::string_view,
                                                      const std::vector<value::Value>&) override {
    return std::unexpected(Error(store::ErrUnknown));
  }
  tessaly::Result<store::Page> Select(const Context&, const store::Select&) override {
    return std::unexpected(Error(store::ErrUnknown));
  }
};

// A unit whose writer must not be asked for; every other operation fails
// with the store's unknown-name error.
class NoUnit final : public work::Unit {
 public:
  store::Writer& W() override { Fatal("NoUnit: W called"); }
  auth::Principal Actor() const override { return {}; }
  work::OperationID Op() const override { return {}; }
  Instant Now() const override { return {}; }
  value::Value BusinessDate() const override { return value::Null(value::Date); }
  Status Authorize(const Context&, auth::Action, const auth::Target&) override { return fail(); }
  tessaly::Result<work::Answer> Require(const Context&, const work::Decision&) override {
    return fail();
  }
  tessaly::Result<std::optional<work::Result>> Independent(const Context&,
                                                           std::string_view) override {
    return fail();
  }
  Status Audit(const Context&, const work::AuditEntry&) override { return fail(); }
  Status Outbox(const Context&, const work::Message&) override { return fail(); }

 private:
  static std::unexpected<Error> fail() { return std::unexpected(Error(store::ErrUnknown)); }
};

}  // namespace tessaly::app

#endif  // TESSALY_APP_TEST_STUBS_H_
