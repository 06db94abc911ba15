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
#include "tessaly/store/forwarding.h"
#include "tessaly/store/store.h"
#include "tessaly/value/value.h"

namespace tessaly::engine::enginetest {

class ForwardingTx : public store::ForwardingWriter<store::Tx, store::Tx> {
 public:
  explicit ForwardingTx(std::unique_ptr<store::Tx> inner)
      : ForwardingWriter(*inner), inner_(std::move(inner)) {}

  Status Commit() override { return inner_->Commit(); }
  Status Rollback() override { return inner_->Rollback(); }

 protected:
  store::Tx& inner() const { return *inner_; }

 private:
  std::unique_ptr<store::Tx> inner_;
};

}  // namespace tessaly::engine::enginetest

#endif  // TESSALY_ENGINE_ENGINETEST_FORWARDING_TX_H_
