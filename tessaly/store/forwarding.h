// Forwarders of the store's reading and writing calls, for the wrappers that
// change a few of them (a view that offers only one contract, a transaction
// that watches some calls, a view that adds a lock) and pass the rest on.
#ifndef TESSALY_STORE_FORWARDING_H_
#define TESSALY_STORE_FORWARDING_H_

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/record/record.h"
#include "tessaly/store/store.h"
#include "tessaly/value/value.h"

namespace tessaly::store {

// Implements the Reader calls of Base by calling the same calls of
// `target`, which must outlive the forwarder. Base is the interface the
// class implements (Reader or an interface derived from it); Target is any
// type with those calls.
template <class Base, class Target = Reader>
class ForwardingReader : public Base {
 public:
  explicit ForwardingReader(Target& target) : target_(target) {}

  Result<record::Record> Get(const Context& ctx, std::string_view entity,
                             const record::ID& id) override {
    return target_.Get(ctx, entity, id);
  }
  Result<std::unique_ptr<Rows>> Query(const Context& ctx, std::string_view name,
                                      const std::vector<value::Value>& args) override {
    return target_.Query(ctx, name, args);
  }
  Result<Page> Select(const Context& ctx, const store::Select& select) override {
    return target_.Select(ctx, select);
  }

 protected:
  Target& target_;
};

// ForwardingReader with the Writer calls as well.
template <class Base, class Target = Writer>
class ForwardingWriter : public ForwardingReader<Base, Target> {
 public:
  explicit ForwardingWriter(Target& target) : ForwardingReader<Base, Target>(target) {}

  Result<record::ID> Insert(const Context& ctx, std::string_view entity,
                            const record::ValueMap& values) override {
    return target_.Insert(ctx, entity, values);
  }
  Status Update(const Context& ctx, std::string_view entity, const record::ID& id,
                std::int64_t expected, const record::ValueMap& values) override {
    return target_.Update(ctx, entity, id, expected, values);
  }
  Status SoftDelete(const Context& ctx, std::string_view entity, const record::ID& id,
                    std::int64_t expected) override {
    return target_.SoftDelete(ctx, entity, id, expected);
  }
  Status Restore(const Context& ctx, std::string_view entity, const record::ID& id,
                 std::int64_t expected) override {
    return target_.Restore(ctx, entity, id, expected);
  }
  Status HardDelete(const Context& ctx, std::string_view entity, const record::ID& id,
                    std::int64_t expected) override {
    return target_.HardDelete(ctx, entity, id, expected);
  }
  Result<std::int64_t> Next(const Context& ctx, std::string_view sequence) override {
    return target_.Next(ctx, sequence);
  }
  Result<std::int64_t> Exec(const Context& ctx, std::string_view name,
                            const std::vector<value::Value>& args) override {
    return target_.Exec(ctx, name, args);
  }

 protected:
  using ForwardingReader<Base, Target>::target_;
};

}  // namespace tessaly::store

#endif  // TESSALY_STORE_FORWARDING_H_
