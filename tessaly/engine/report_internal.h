// The engine's package-private helpers of declared report sources and
// report documents; the engine's files and tests include this header.
#ifndef TESSALY_ENGINE_REPORT_INTERNAL_H_
#define TESSALY_ENGINE_REPORT_INTERNAL_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "tessaly/app/hooks.h"
#include "tessaly/app/report.h"
#include "tessaly/base/error.h"
#include "tessaly/engine/errors.h"
#include "tessaly/engine/report.h"
#include "tessaly/expression/value.h"
#include "tessaly/report/definition/compile.h"
#include "tessaly/report/definition/definition.h"
#include "tessaly/value/kind.h"
#include "tessaly/value/value.h"

namespace tessaly::engine {

// A copy of the session for a reporting hook: its own principal and roles.
inline app::Session privateReportSession(const app::Session& session) { return session; }

// Nothing for an absent source; ErrInput for a source without entity, with
// more than 100 bindings, a WHILE over 4096 bytes or an unknown deleted
// scope, or a filter nested deeper than 8 groups or of more than 100 nodes
// (each filter one plus its conditions).
Status validateReportSource(const std::optional<app::ReportSource>& source);

// A stored value in the expression language: texts and timestamps as text,
// decimals and integers as exact numbers, dates and bools as themselves,
// null as null; bytes and floats are refused.
Result<expression::Value> reportExpressionValue(const value::Value& value);
// The expression type name of a value kind: "text", "number", "date" or
// "bool".
Result<std::string> reportExpressionType(value::Kind kind);

// The checks a materialized result must pass before anyone renders it:
// the row cap, types one per column, identities one per row, distinct
// column names, rows as wide as the columns and values of their column's
// type.
Status checkReportResult(const app::Result& result);

// A declaration's definition body made ready to run.
struct declaredReportPlan {
  report::definition::Definition definition{};
  report::definition::Compiled compiled{};
  // "P." and a parameter name, to its value.
  std::map<std::string, expression::Value> params{};
  // A parameter name, to its resolved text.
  std::map<std::string, std::string> display{};
};

// Decodes, resolves, lays variants over and compiles the body of
// `definition`; every refusal wraps ErrInput.
Result<declaredReportPlan> planDeclaredReport(const app::ReportDefinition& definition,
                                              const std::map<std::string, std::string>& params,
                                              const ReportContext& context);

}  // namespace tessaly::engine

#endif  // TESSALY_ENGINE_REPORT_INTERNAL_H_
