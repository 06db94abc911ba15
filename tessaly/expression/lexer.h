// The tokens of an expression text; internal to the expression package.
//
// The lexer reads the whole text at once. A line break (or a comment that
// holds one, or the end of the text) that follows an identifier, a literal
// or a closing bracket becomes a token of its own, kLineEnd, which ends the
// expression: an expression continues on the next line only after an
// operator, "(" or ",".
#ifndef TESSALY_EXPRESSION_LEXER_H_
#define TESSALY_EXPRESSION_LEXER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/base/error.h"

namespace tessaly::expression {

enum class TokenKind : std::uint8_t {
  kEnd,       // the end of the text
  kLineEnd,   // a line break that ends the expression
  kIdent,     // an identifier
  kKeyword,   // a reserved lower-case word, never an identifier
  kInt,       // 12, 0x1F, 017
  kFloat,     // 12.5, .5, 1e3, 0x1.8p1
  kImag,      // 2i
  kChar,      // 'a'
  kString,    // "a\n" or `raw`
  kOperator,  // every operator and punctuation mark, ";" included
};

struct Token {
  TokenKind kind;
  std::string_view text;  // as written; empty for kEnd and kLineEnd
  std::size_t offset;     // of the first byte in the text
  std::string value;      // the content of a string literal, escapes resolved
};

// The tokens of `source`, ending with kEnd, or the first lexical error as
// "report expression: line:column: what".
Result<std::vector<Token>> tokenize(std::string_view source);

// "report expression: line:column: message" for a place in `source`.
Error syntaxError(std::string_view source, std::size_t offset, std::string_view message);

}  // namespace tessaly::expression

#endif  // TESSALY_EXPRESSION_LEXER_H_
