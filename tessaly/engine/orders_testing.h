// A fixture of record and line entry over the orders dictionary: the
// customer C1, the stored order A1 with the lines 1 and 2 and the note 1,
// and the session of "ann" on the business date 2024-03-05, which the
// order's calculations need. Every right is granted until a test denies
// one.
#ifndef TESSALY_ENGINE_ORDERS_TESTING_H_
#define TESSALY_ENGINE_ORDERS_TESTING_H_

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "tessaly/app/hooks.h"
#include "tessaly/base/context.h"
#include "tessaly/engine/enginetest/enginetest.h"
#include "tessaly/engine/help_testing.h"
#include "tessaly/record/draft.h"
#include "tessaly/record/record.h"

namespace tessaly::engine::enginetest {

class OrdersTest : public ::testing::Test {
 protected:
  void SetUp() override { Build(); }

  // Builds the bed anew, with `change` applied to the builder first.
  void Build(const std::function<void(Builder&)>& change = {});

  const Engine& engine() const { return *bed_.engine; }
  // The stored order A1 as loaded.
  record::Draft Stored();
  // A new order.
  record::Draft Fresh();

  std::shared_ptr<Authorizer> rights_ = AllowAll();
  HelpBed bed_;
  const Context ctx_ = EntryContext();
  const app::Session ann_{.ID = "s1", .Principal = User("ann"), .BusinessDate = Date(2024, 3, 5)};
  record::Record order_;
  record::Record line1_;
  record::Record line2_;
  record::Record note1_;
};

}  // namespace tessaly::engine::enginetest

#endif  // TESSALY_ENGINE_ORDERS_TESTING_H_
