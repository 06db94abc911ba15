// The built-in functions; internal to the expression package.
#ifndef TESSALY_EXPRESSION_BUILTINS_H_
#define TESSALY_EXPRESSION_BUILTINS_H_

#include <span>
#include <string>
#include <string_view>

#include "tessaly/base/error.h"
#include "tessaly/expression/program.h"
#include "tessaly/expression/value.h"

namespace tessaly::expression {

using BuiltinFunction = Result<Value> (*)(std::span<const Value> args, const Context& context);

struct Builtin {
  std::string_view name;  // upper case
  int min_args;
  int max_args;
  BuiltinFunction call;  // null for IIF, which the evaluator runs itself
};

// The built-in function of an upper-case name, IIF included; null when
// there is none.
const Builtin* findBuiltin(std::string_view name);

// Checks the argument count ("%s requires %d–%d arguments"), then calls.
Result<Value> callBuiltin(const Builtin& builtin, std::span<const Value> args,
                          const Context& context);

// `text` mapped code point by code point by the simple Unicode upper-case
// mapping; a byte that is not valid UTF-8 comes out as U+FFFD.
std::string upperCase(std::string_view text);

}  // namespace tessaly::expression

#endif  // TESSALY_EXPRESSION_BUILTINS_H_
