// Compiling and evaluating expressions: the language of calculated fields
// and report formulas.
//
// Parse compiles a text once into a Program, which may then be evaluated
// any number of times against different rows. The language is a small infix
// language: literals (numbers, which are exact, and texts), the logical
// constants true and false, fields (AMOUNT) and paths (C.BALANCE), the unary
// operators ! + -, the binary operators || && == != < <= > >= + - * /, and
// calls of the built-in functions. Names are case-insensitive.
//
// Every failure is an error with a fixed text that speaks of a "report"
// expression whoever the caller is; callers add their own context in front.
//
// A Program is immutable once made: several threads may evaluate one
// program at once.
#ifndef TESSALY_EXPRESSION_PROGRAM_H_
#define TESSALY_EXPRESSION_PROGRAM_H_

#include <gmpxx.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/base/error.h"
#include "tessaly/expression/value.h"

namespace tessaly::expression {

// What an expression is evaluated against; only read.
struct Context {
  // The row's values by upper-case name; a path's key is its two names
  // joined by "." (C.BALANCE).
  std::map<std::string, Value> row;
  // The report's totals by upper-case name, present only while a report
  // summary is evaluated; its presence alone (an empty map included) makes
  // TOTAL and COUNT available.
  std::optional<std::map<std::string, mpq_class>> totals;
  // The number of rows the summary covers; read only with totals.
  std::int64_t count = 0;
  // The business date as YYYY-MM-DD, or empty when there is none.
  std::string today;
};

struct Expr;

class Program {
 public:
  // The zero Program, which cannot be evaluated.
  Program() = default;

  // The names of the fields the expression reads, upper case, sorted in
  // byte order; a path is its two names joined by ".". Fields of a branch
  // that is never taken are included.
  const std::vector<std::string>& Fields() const { return fields_; }

  // The names of the functions the expression calls, upper case, sorted in
  // byte order: callers refuse functions their setting lacks, or learn that
  // the expression needs the business date (TODAY).
  const std::vector<std::string>& Functions() const { return calls_; }

  // The value of the expression for `context`; the first error ends the
  // evaluation. The zero Program fails with "uncompiled expression".
  Result<Value> Evaluate(const Context& context) const;

 private:
  friend Result<Program> Parse(std::string_view text);

  std::shared_ptr<const Expr> root_;
  std::vector<std::string> fields_;
  std::vector<std::string> calls_;
};

// Compiles an expression text of 1 to 4096 bytes. Fails with one of:
// "invalid report expression length", "report expression: " and the
// syntax error with its line:column, "report expression is too complex"
// (more than 1024 nodes), "report literal too long" (more than 1024 bytes as
// written), "unsupported report literal", "unsupported report operator",
// "invalid report field path", "unsupported report unary operator",
// "unsupported report function", "unsupported report expression construct".
// Argument counts and kinds are checked only when the expression is
// evaluated.
Result<Program> Parse(std::string_view text);

// Calls a built-in function (its name in any case) with arguments already
// evaluated, exactly as a call in an expression would, for callers that
// evaluate the arguments themselves. IIF is not available here: it and
// every unknown name fail with "unsupported report function %s".
Result<Value> CallBuiltin(std::string_view name, std::span<const Value> args,
                          const Context& context);

}  // namespace tessaly::expression

#endif  // TESSALY_EXPRESSION_PROGRAM_H_
