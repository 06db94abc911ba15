// Fixtures of record and line entry over the orders dictionary of
// HelpBuilder, in the session of "ann" on the business date 2024-03-05,
// which the order's calculations need. Every right is granted until a test
// denies one.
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

// The customer C1 (Acme) and nothing else stored.
class EntryTest : public HelpBedTest {
 protected:
  // Builds the bed anew, with `change` applied to the builder first.
  void Build(const std::function<void(Builder&)>& change = {});

  // The stored order of that key as loaded.
  record::Draft Loaded(const record::ID& id);
  // A new order.
  record::Draft Fresh();

  const app::Session ann_{.ID = "s1", .Principal = User("ann"), .BusinessDate = Date(2024, 3, 5)};
};

// The customer C1, the stored order A1 with the lines 1 and 2 and the
// note 1.
class OrdersTest : public EntryTest {
 protected:
  void SetUp() override { Build(); }

  // Builds the bed anew, with `change` applied to the builder first.
  void Build(const std::function<void(Builder&)>& change = {});

  // The stored order A1 as loaded.
  record::Draft Stored() { return Loaded(*order_.ID); }

  record::Record order_;
  record::Record line1_;
  record::Record line2_;
  record::Record note1_;
};

}  // namespace tessaly::engine::enginetest

#endif  // TESSALY_ENGINE_ORDERS_TESTING_H_
