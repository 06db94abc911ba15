/*
 * Passes progress text to a callback carried in the context under a type private to this file.
 */
#include "tessaly/app/report.h"

#include <utility>

namespace tessaly::app {

namespace {

// The value WithReportProgress puts into a context.
struct reportProgress {
  std::function<void(std::string_view)> tell;
};

}  // namespace

void ReportProgress(const Context& ctx, std::string_view said) {
  // Null when the context carries no callback; the text is then dropped.
  if (const reportProgress* progress = ctx.Value<reportProgress>()) progress->tell(said);
}

// `tell` must not be empty, since ReportProgress calls it unchecked.
Context WithReportProgress(const Context& ctx, std::function<void(std::string_view)> tell) {
  return WithValue(ctx, reportProgress{std::move(tell)});
}

}  // namespace tessaly::app
