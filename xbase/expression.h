// xBase expressions: index keys, FOR conditions and derived columns,
// compiled once from their text and evaluated against a record.
//
// The grammar, loosest binding first:
//   or:        and { ".OR." and }
//   and:       not { ".AND." not }
//   not:       { ".NOT." | "!" } relation
//   relation:  sum { ("=" | "==" | "<>" | "!=" | "#" | "<" | "<=" | ">" | ">=") sum }
//   sum:       product { ("+" | "-") product }
//   product:   unary { ("*" | "/" | "%") unary }
//   unary:     { "-" | "+" } primary
//   primary:   number | 'text' | "text" | .T. | .F. | .Y. | .N.
//              | name | name "(" [ or { "," or } ] ")" | "(" or ")"
// Names and keywords are case-insensitive. A name is a field of the
// record, else a memory variable. Functions come from a Functions registry;
// IF and IIF are built in and evaluate only the branch they choose.
//
// Text compares byte by byte with "=" non-exact, as with SET EXACT OFF:
// the left side needs to match only as far as the right side reaches, so
// "ABC" = "AB" and "X" = "" hold while "AB" = "AB " does not; "==" is exact.
//
// Every failure is an error matching ErrExpression with a RuntimeError
// payload, as the runtime reports it ("Syntax error", "Undefined function",
// "Variable does not exist", "Argument error", "Zero divisor").
//
// Expressions and Functions are immutable once built and may be shared
// between threads; a Scope belongs to one evaluation.
#ifndef XBASE_EXPRESSION_H_
#define XBASE_EXPRESSION_H_

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "xbase/errors.h"
#include "xbase/value.h"

namespace xbase {

// What an expression sees of the record it is evaluated against.
class Scope {
 public:
  virtual ~Scope() = default;
  // The value of `name` (upper case): a field of the current record first,
  // then a memory variable; nothing when it is neither.
  virtual std::optional<Value> Lookup(std::string_view name) = 0;
  // RECNO() and DELETED() of the current record.
  virtual std::uint32_t RecNo() = 0;
  virtual bool Deleted() = 0;
};

class Functions;

// One call of a registered function: its upper-case name, its evaluated
// arguments, and the scope and registry of the expression that calls it.
struct Call {
  std::string_view name;
  std::span<const Value> args;
  Scope& scope;
  const Functions& functions;
};

using Function = std::function<Result<Value>(const Call&)>;

// A byte for each byte value.
using ByteMap = std::array<unsigned char, 256>;

// What is known of a function's results beyond calling it, which lets an
// order be built from the keys of another order instead of from every
// record. Whoever registers the function vouches for it.
struct FunctionTraits {
  // Every byte of its character results is one of these; empty: unknown.
  std::string alphabet{};
  // Called with one text, it gives the text with each byte b replaced by
  // (*fold)[b].
  std::optional<ByteMap> fold{};
};

// Functions by case-insensitive name. Copies are cheap and independent.
class Functions {
 public:
  Functions();
  // The runtime library: DTOS, STR, DESCEND, ASCAN, EMPTY, ROUND, VAL,
  // UPPER and the other functions of functions.h.
  static Functions Standard();

  // Adds `function` under `name`, replacing a function of that name and
  // what was known of it.
  void Register(std::string_view name, Function function, FunctionTraits traits = {});
  // The function of that name, or null.
  const Function* Find(std::string_view name) const;
  // What is known of the function of that name; null when there is none.
  const FunctionTraits* TraitsOf(std::string_view name) const;

 private:
  struct Registered {
    Function function;
    FunctionTraits traits;
  };
  std::shared_ptr<const std::map<std::string, Registered>> functions_;
};

// The error of a call whose arguments do not fit: "Argument error" and the
// function's name.
Error ArgumentError(const Call& call);

class Expression {
 public:
  // Compiles `text`, resolving its functions in `functions` (which the
  // expression keeps a copy of). An unknown function fails here.
  static Result<Expression> Compile(std::string_view text, const Functions& functions);

  Result<Value> Eval(Scope& scope) const;

  const std::string& text() const { return text_; }

  // True when both are the same expression: the same operations on the
  // same names, functions and literals, whatever the spelling.
  bool SameAs(const Expression& other) const;
  // The byte map m for which this expression's value is, for every record
  // both evaluate to text, `plain`'s value with each byte b replaced by
  // m[b]: this is `plain` with some of the terms it joins with "+" passed
  // through one fold function (see FunctionTraits), and each term left
  // alone made only of bytes the fold keeps, a blank among them. Null when
  // that cannot be told from the two expressions.
  const ByteMap* FoldOf(const Expression& plain) const;

  struct Node;

 private:
  Expression(std::string text, std::shared_ptr<const Node> root, Functions functions);

  std::string text_;
  std::shared_ptr<const Node> root_;
  Functions functions_;
};

}  // namespace xbase

#endif  // XBASE_EXPRESSION_H_
