// Service lines for the tests of the order form's service window: the
// run-time legacy tables, and lines holding every field of their table.
#ifndef QUILLSTONE_TESSALYQS_ORDERFORM_SERVICE_TEST_UTIL_H_
#define QUILLSTONE_TESSALYQS_ORDERFORM_SERVICE_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "quillstone/orders/pricing.h"
#include "quillstone/schema/catalog.h"
#include "quillstone/tessalyqs/orders/service_details.h"
#include "quillstone/tessalyqs/reference/reference_files.h"
#include "tessaly/record/draft.h"

namespace quillstone::tessalyqs::testing {

// The run-time table `name`.
inline const schema::Table& legacyTable(std::string_view name) {
  static const schema::Catalog catalog = schema::LoadRuntime().value();
  return *catalog.Table(name);
}

// A line draft of `table` with every field blank but `values`, its pricing
// memory seeded with `basis` when given.
inline tessaly::record::Draft blankLineDraft(std::string_view table,
                                             const tessaly::record::ValueMap& values,
                                             const std::optional<orders::Basis>& basis) {
  tessaly::record::Draft out;
  out.Entity = std::string(table);
  out.Values.emplace();
  for (const schema::Field& field : legacyTable(table).Fields) {
    (*out.Values)[field.Name] = sourceDefaultValue(field).value();
  }
  for (const auto& [field, v] : values) (*out.Values)[field] = v;
  if (basis) {
    EXPECT_TRUE(SeedServiceDetails(out, *basis));
  }
  return out;
}

// The same as a line of the draft's relation.
inline tessaly::record::Line blankLine(const tessaly::record::ValueMap& values,
                                       const std::optional<orders::Basis>& basis) {
  tessaly::record::Draft draft = blankLineDraft("OR_LINES", values, basis);
  return {.Working = std::move(draft.Working), .Values = std::move(draft.Values)};
}

}  // namespace quillstone::tessalyqs::testing

#endif  // QUILLSTONE_TESSALYQS_ORDERFORM_SERVICE_TEST_UTIL_H_
