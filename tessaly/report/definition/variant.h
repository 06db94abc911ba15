// Variants let one definition take several forms chosen by the answers to
// its parameters. Both functions are pure and never fail: a variant that
// makes the definition invalid shows when the result is compiled.
#ifndef TESSALY_REPORT_DEFINITION_VARIANT_H_
#define TESSALY_REPORT_DEFINITION_VARIANT_H_

#include <map>
#include <string>

#include "tessaly/report/definition/definition.h"

namespace tessaly::report::definition {

// `definition` with `variant` laid over it: the flags the variant gives,
// its non-empty texts (distinct_by carries before_distinct along), its
// order and groups when present, its columns when it has any, and always
// its whole layout.
Definition ApplyVariant(Definition definition, const Variant& variant);

// Applies, in order, every variant whose parameter has the variant's value
// in `values` (an absent parameter counts as empty), then fills the title
// template: each {NAME} of a parameter becomes its answer, the title of the
// choice with that value, or "ALL" when empty.
Definition SelectVariant(const std::map<std::string, std::string>& values, Definition definition);

}  // namespace tessaly::report::definition

#endif  // TESSALY_REPORT_DEFINITION_VARIANT_H_
