// Report parameters: checking their declarations, fixing their date words
// for a business day, and turning entered text into the typed values "P."
// plus the name that a report's expressions read, with display texts.
//
// Every function is pure: no clock is read. The business day ("today") and
// the actual calendar day are passed in as YYYY-MM-DD text, or empty. Safe
// to call from any thread.
#ifndef TESSALY_REPORT_DEFINITION_PARAMETERS_H_
#define TESSALY_REPORT_DEFINITION_PARAMETERS_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tessaly/base/error.h"
#include "tessaly/expression/value.h"
#include "tessaly/report/definition/definition.h"

namespace tessaly::report::definition {

// The payload of a resolution error: the parameter the problem belongs to
// and the problem itself. The error's message is exactly Err's, and the
// error matches whatever Err matches.
struct ParameterIssue {
  std::string Field{};
  tessaly::Error Err = tessaly::Error::New("");

  std::string Error() const { return Err.message(); }
};

// The first problem of the definition's parameter declarations, or success.
// The messages name no parameter, except that a refused input picture reads
// the title, ": " and the picture's message.
Status ValidateParameters(const Definition& definition);

// A copy of `definition` (and, recursively, of its children) whose date
// defaults, bounds and dependent defaults are dates of `today`, or of the
// actual day for a parameter whose clock is "actual" (the business day when
// `actual` is not given). Fails when a day is not a canonical date or a date
// word does not resolve.
Result<Definition> ParameterDefaultsDay(const Definition& definition, std::string_view today,
                                        std::optional<std::string_view> actual = std::nullopt);

// The default answer of `parameter` given the display texts of the
// parameters before it: its `default`, or the conditional default of its
// `when`, or the entry of its `default_by`, which wins.
std::string ParameterDefaultValue(const Parameter& parameter,
                                  const std::map<std::string, std::string>& display);

// Whether a parameter with this `when` applies, given the display texts.
bool ParameterAvailable(const std::optional<ParameterWhen>& when,
                        const std::map<std::string, std::string>& display);

// A text parameter's answer after its input picture.
Result<std::string> ParameterInputValue(const Parameter& parameter, std::string_view text);

struct ResolvedParameters {
  // "P." and the name, to the typed value.
  std::map<std::string, expression::Value> Values{};
  // The name, to the normalised answer text.
  std::map<std::string, std::string> Display{};
};

// Resolves every declared parameter from `input` (name to entered text; a
// missing name takes the default). A problem after the defaults were fixed
// carries a ParameterIssue naming the parameter it belongs to. Nothing is
// returned on failure.
Result<ResolvedParameters> ResolveParametersDay(
    const Definition& definition, const std::map<std::string, std::string>& input,
    std::string_view today, std::optional<std::string_view> actual = std::nullopt);

// Resolves one parameter alone (without its `when`, `default_by` and
// `range_to`): the value and the display text.
Result<std::pair<expression::Value, std::string>> ResolveParameterDay(const Parameter& parameter,
                                                                      std::string_view text,
                                                                      std::string_view today,
                                                                      std::string_view actual);

}  // namespace tessaly::report::definition

#endif  // TESSALY_REPORT_DEFINITION_PARAMETERS_H_
