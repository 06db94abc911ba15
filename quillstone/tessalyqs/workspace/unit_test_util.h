// The part every unit of work of the tests shares: no operation has run
// before, nothing is sent, and the audit entries it is given are kept.
#ifndef QUILLSTONE_TESSALYQS_WORKSPACE_UNIT_TEST_UTIL_H_
#define QUILLSTONE_TESSALYQS_WORKSPACE_UNIT_TEST_UTIL_H_

#include <optional>
#include <string_view>
#include <vector>

#include "tessaly/work/unit.h"

namespace quillstone::tessalyqs::testing {

// A unit of a test that finds no earlier run of an operation, sends no
// message and keeps every audit entry, in order; the test's unit gives the
// rest.
class KeepingUnit : public tessaly::work::Unit {
 public:
  tessaly::Result<std::optional<tessaly::work::Result>> Independent(const tessaly::Context&,
                                                                    std::string_view) override {
    return std::nullopt;
  }
  tessaly::Status Audit(const tessaly::Context&, const tessaly::work::AuditEntry& entry) override {
    audits.push_back(entry);
    return {};
  }
  tessaly::Status Outbox(const tessaly::Context&, const tessaly::work::Message&) override {
    return {};
  }

  std::vector<tessaly::work::AuditEntry> audits;
};

}  // namespace quillstone::tessalyqs::testing

#endif  // QUILLSTONE_TESSALYQS_WORKSPACE_UNIT_TEST_UTIL_H_
