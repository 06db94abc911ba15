// A transaction that answers every call of store::Tx with another one, for
// the test databases that watch or change a few of those calls: derive,
// override what the test needs and call ForwardingTx's version for the rest.
#ifndef TESSALY_ENGINE_ENGINETEST_FORWARDING_TX_H_
#define TESSALY_ENGINE_ENGINETEST_FORWARDING_TX_H_

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/record/record.h"
#include "tessaly/store/store.h"
#include "tessaly/value/value.h"

namespace tessaly::engine::enginetest {

class ForwardingTx : public store::Tx {
 public:
  explicit ForwardingTx(std::unique_ptr<store::Tx> inner) : inner_(std::move(inner)) {}

  Result<record::Record> Get(const Context& ctx, std::string_view entity,
                             const record::ID& id) override {
    return inner_->Get(ctx, entity, id);
  }
  Result<std::unique_ptr<store::Rows>> Query(const Context& ctx, std::string_view name,
                                             const std::vector<value::Value>& args) override {
    return inner_->Query(ctx, name, args);
  }
  Result<store::Page> Select(const Context& ctx, const store::Select& select) override {
    return inner_->Select(ctx, select);
  }
  Result<record::ID> Insert(const Context& ctx, std::string_view entity,
                            const record::ValueMap& values) override {
    return inner_->Insert(ctx, entity, values);
  }
  Status Update(const Context& ctx, std::string_view entity, const record::ID& id,
                std::int64_t expected, const record::ValueMap& values) override {
    return inner_->Update(ctx, entity, id, expected, values);
  }
  Status SoftDelete(const Context& ctx, std::string_view entity, const record::ID& id,
                    std::int64_t expected) override {
    return inner_->SoftDelete(ctx, entity, id, expected);
  }
  Status Restore(const Context& ctx, std::string_view entity, const record::ID& id,
                 std::int64_t expected) override {
    return inner_->Restore(ctx, entity, id, expected);
  }
  Status HardDelete(const Context& ctx, std::string_view entity, const record::ID& id,
                    std::int64_t expected) override {
    return inner_->HardDelete(ctx, entity, id, expected);
  }
  Result<std::int64_t> Next(const Context& ctx, std::string_view sequence) override {
    return inner_->Next(ctx, sequence);
  }
  Result<std::int64_t> Exec(const Context& ctx, std::string_view name,
                            const std::vector<value::Value>& args) override {
    return inner_->Exec(ctx, name, args);
  }
  Status Commit() override { return inner_->Commit(); }
  Status Rollback() override { return inner_->Rollback(); }

 protected:
  store::Tx& inner() const { return *inner_; }

 private:
  std::unique_ptr<store::Tx> inner_;
};

}  // namespace tessaly::engine::enginetest

#endif  // TESSALY_ENGINE_ENGINETEST_FORWARDING_TX_H_
