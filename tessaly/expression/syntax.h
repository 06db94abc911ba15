// The syntax tree of an expression text; internal to the expression package.
//
// The parser accepts more than the language admits (index, slice and type
// assertion suffixes, composite values, the operators % << >> & &^ | ^ and
// the unary operators ^ & ~ <- and *), so that the checker can refuse those
// with messages of their own rather than as syntax errors.
#ifndef TESSALY_EXPRESSION_SYNTAX_H_
#define TESSALY_EXPRESSION_SYNTAX_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/base/error.h"
#include "tessaly/expression/lexer.h"

namespace tessaly::expression {

// The most nodes an admitted expression may have.
inline constexpr int kMaxNodes = 1024;

enum class NodeKind : std::uint8_t {
  kLiteral,     // literal: its token kind, text as written and string value
  kIdent,       // text: the name
  kSelector,    // operands: the expression before the dot; text: the name after it
  kParen,       // operands: the inner expression
  kUnary,       // text: the operator; operands: the operand
  kStar,        // operands: the operand of a prefix "*"
  kBinary,      // text: the operator; operands: left, right
  kCall,        // operands: the callee, then the arguments; spread: "..." after the last
  kIndex,       // operands: the expression, then the indices
  kSlice,       // operands: the expression, then the bounds given
  kTypeAssert,  // operands: the expression, then the type unless it is "type"
  kComposite,   // operands: the type (absent when nested), then the elements
  kKeyValue,    // operands: key, value (an element of a composite value)
};

struct Node {
  NodeKind kind;
  TokenKind literal = TokenKind::kEnd;
  std::string text;
  std::string value;
  std::vector<std::unique_ptr<Node>> operands;
  bool spread = false;
};

// The tree of a whole text, or its first syntax error as "report expression:
// line:column: what"; a text nested more deeply than any admitted
// expression can be fails with "report expression is too complex".
Result<std::unique_ptr<Node>> parseSyntax(std::string_view source);

}  // namespace tessaly::expression

#endif  // TESSALY_EXPRESSION_SYNTAX_H_
