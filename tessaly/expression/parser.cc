// A recursive-descent parser with one token of look-ahead. Binary operators
// are parsed by precedence, each level left-associative:
//   1  ||
//   2  &&
//   3  == != < <= > >=
//   4  + - | ^
//   5  * / % << >> & &^
// and prefix operators bind tighter than any of them.
//
// Only brackets nest the recursion (operators and prefixes are gathered on
// explicit stacks), and every nesting level is a node of the tree, so a
// text nested past kMaxNodes levels is refused as too complex before the
// recursion grows further. The parse functions report failure by returning
// false with the error kept in error_, which keeps their stack frames small
// enough for the deepest admitted nesting in every build.
#include <fmt/format.h>

#include <optional>
#include <utility>

#include "tessaly/expression/syntax.h"

namespace tessaly::expression {

namespace {

using NodePtr = std::unique_ptr<Node>;

// The helpers called on every level of nesting stay out of line: inlined,
// their temporaries would each take stack space in the sanitizer builds.
[[gnu::noinline]] int precedence(const Token& token) {
  if (token.kind != TokenKind::kOperator) return 0;
  const std::string_view op = token.text;
  if (op == "||") return 1;
  if (op == "&&") return 2;
  if (op == "==" || op == "!=" || op == "<" || op == "<=" || op == ">" || op == ">=") return 3;
  if (op == "+" || op == "-" || op == "|" || op == "^") return 4;
  if (op == "*" || op == "/" || op == "%" || op == "<<" || op == ">>" || op == "&" || op == "&^") {
    return 5;
  }
  return 0;
}

[[gnu::noinline]] bool isPrefixOperator(const Token& token) {
  if (token.kind != TokenKind::kOperator) return false;
  const std::string_view op = token.text;
  return op == "+" || op == "-" || op == "!" || op == "^" || op == "&" || op == "~" || op == "<-" ||
         op == "*";
}

NodePtr makeNode(NodeKind kind, std::string_view text = {}) {
  auto node = std::make_unique<Node>();
  node->kind = kind;
  node->text = std::string(text);
  return node;
}

// A node whose first operand is `operand`, which it takes over.
NodePtr wrap(NodeKind kind, NodePtr& operand, std::string_view text = {}) {
  NodePtr node = makeNode(kind, text);
  node->operands.push_back(std::move(operand));
  return node;
}

class Parser {
 public:
  Parser(std::string_view source, std::vector<Token> tokens)
      : source_(source), tokens_(std::move(tokens)) {}

  Result<NodePtr> Run() {
    NodePtr root;
    if (parseExpression(root)) {
      if (token().kind == TokenKind::kLineEnd) advance();
      if (token().kind == TokenKind::kEnd) return root;
      expected("end of expression");
    }
    return std::unexpected(std::move(*error_));
  }

 private:
  const Token& token() const { return tokens_[pos_]; }
  void advance() {
    if (pos_ + 1 < tokens_.size()) ++pos_;
  }
  [[gnu::noinline]] bool at(std::string_view op) const {
    return token().kind == TokenKind::kOperator && token().text == op;
  }
  bool atEnd() const { return token().kind == TokenKind::kEnd; }

  // Records a syntax error at the current token; returns false.
  [[gnu::noinline]] bool expected(std::string_view what) {
    std::string found;
    switch (token().kind) {
      case TokenKind::kEnd:
        found = "end of expression";
        break;
      case TokenKind::kLineEnd:
        found = "newline";
        break;
      default:
        found = fmt::format("'{}'", token().text);
        break;
    }
    error_ =
        syntaxError(source_, token().offset, fmt::format("expected {}, found {}", what, found));
    return false;
  }

  [[gnu::noinline]] bool expect(std::string_view op) {
    if (!at(op)) return expected(fmt::format("'{}'", op));
    advance();
    return true;
  }

  [[gnu::noinline]] bool tooComplex() {
    error_ = Error::New("report expression is too complex");
    return false;
  }

  // Enters one level of nesting; false when that is one level too many.
  bool enter() { return ++depth_ <= kMaxNodes || tooComplex(); }
  void leave() { --depth_; }

  // Operands with their prefixes, joined by binary operators.
  [[gnu::noinline]] bool parseExpression(NodePtr& out) {
    if (!enter()) return false;
    auto chain = std::make_unique<Chain>();
    for (;;) {
      NodePtr operand;
      if (!parseUnary(operand)) return false;
      const int p = precedence(token());
      chain->Add(operand, token().text, p);
      if (p == 0) break;
      advance();
    }
    out = chain->Finish();
    leave();
    return true;
  }

  // Operands and the operators between them, joined as soon as precedence
  // allows: an operator joins everything before it that binds at least as
  // tightly, which makes every level left-associative.
  class Chain {
   public:
    // Appends an operand and the operator after it (precedence 0: none).
    [[gnu::noinline]] void Add(NodePtr& operand, std::string_view op, int precedence) {
      operands_.push_back(std::move(operand));
      if (precedence == 0) return;
      while (!operators_.empty() && operators_.back().second >= precedence) reduce();
      operators_.emplace_back(op, precedence);
    }

    [[gnu::noinline]] NodePtr Finish() {
      while (!operators_.empty()) reduce();
      return std::move(operands_.back());
    }

   private:
    void reduce() {
      NodePtr right = std::move(operands_.back());
      operands_.pop_back();
      NodePtr node = wrap(NodeKind::kBinary, operands_.back(), operators_.back().first);
      node->operands.push_back(std::move(right));
      operands_.back() = std::move(node);
      operators_.pop_back();
    }

    std::vector<NodePtr> operands_;
    std::vector<std::pair<std::string_view, int>> operators_;
  };

  // Prefix operators, then a primary expression; the operators apply from
  // the last written outwards.
  [[gnu::noinline]] bool parseUnary(NodePtr& out) {
    const std::size_t first = pos_;
    for (; isPrefixOperator(token()); advance()) {
      // Each prefix is a node on the way down to the operand.
      if (depth_ + static_cast<int>(pos_ - first) >= kMaxNodes) return tooComplex();
    }
    const std::size_t end = pos_;
    if (!parsePrimary(out)) return false;
    for (std::size_t i = end; i > first; --i) applyPrefix(tokens_[i - 1].text, out);
    return true;
  }

  [[gnu::noinline]] static void applyPrefix(std::string_view op, NodePtr& operand) {
    operand = op == "*" ? wrap(NodeKind::kStar, operand) : wrap(NodeKind::kUnary, operand, op);
  }

  // An operand followed by any number of selectors, type assertions,
  // indices, slices, calls and composite values.
  [[gnu::noinline]] bool parsePrimary(NodePtr& x) {
    if (!parseOperand(x)) return false;
    for (;;) {
      bool ok = true;
      if (at(".")) {
        advance();
        ok = parseSelectorOrAssertion(x);
      } else if (at("[")) {
        ok = parseIndexOrSlice(x);
      } else if (at("(")) {
        ok = parseCall(x);
      } else if (at("{") && mayHaveCompositeValue(*x)) {
        x = wrap(NodeKind::kComposite, x);
        ok = parseCompositeValue(*x);
      } else {
        return true;
      }
      if (!ok) return false;
    }
  }

  // A "{" begins a composite value only after what can name a type.
  static bool mayHaveCompositeValue(const Node& x) {
    return x.kind == NodeKind::kIdent || x.kind == NodeKind::kSelector ||
           x.kind == NodeKind::kIndex;
  }

  [[gnu::noinline]] bool parseOperand(NodePtr& out) {
    const Token& t = token();
    switch (t.kind) {
      case TokenKind::kIdent:
        out = makeNode(NodeKind::kIdent, t.text);
        advance();
        return true;
      case TokenKind::kInt:
      case TokenKind::kFloat:
      case TokenKind::kImag:
      case TokenKind::kChar:
      case TokenKind::kString:
        out = makeNode(NodeKind::kLiteral, t.text);
        out->literal = t.kind;
        out->value = t.value;
        advance();
        return true;
      default:
        break;
    }
    if (!at("(")) return expected("operand");
    advance();
    NodePtr inner;
    if (!parseExpression(inner) || !expect(")")) return false;
    out = wrap(NodeKind::kParen, inner);
    return true;
  }

  // After the ".": a name, or "(" and a type (or the word type) and ")".
  [[gnu::noinline]] bool parseSelectorOrAssertion(NodePtr& x) {
    if (token().kind == TokenKind::kIdent) {
      x = wrap(NodeKind::kSelector, x, token().text);
      advance();
      return true;
    }
    if (!at("(")) return expected("selector or type assertion");
    advance();
    x = wrap(NodeKind::kTypeAssert, x);
    if (token().kind == TokenKind::kKeyword && token().text == "type") {
      advance();
    } else if (!parseOperandInto(*x)) {
      return false;
    }
    return expect(")");
  }

  // Parses an expression and appends it to the operands of `node`.
  [[gnu::noinline]] bool parseOperandInto(Node& node) {
    NodePtr operand;
    if (!parseExpression(operand)) return false;
    node.operands.push_back(std::move(operand));
    return true;
  }

  // "[" index {"," index} "]", or a slice "[" [low] ":" [high] [":" max] "]"
  // where a 3-index slice needs its middle and final index.
  [[gnu::noinline]] bool parseIndexOrSlice(NodePtr& x) {
    advance();  // "["
    if (at("]")) return expected("operand");
    x = wrap(NodeKind::kIndex, x);
    if (!at(":") && !parseOperandInto(*x)) return false;
    if (at(":")) {
      x->kind = NodeKind::kSlice;
      bool bounds[2] = {false, false};
      int colons = 0;
      for (; at(":") && colons < 2; ++colons) {
        advance();
        if (!at(":") && !at("]") && !atEnd()) {
          if (!parseOperandInto(*x)) return false;
          bounds[colons] = true;
        }
      }
      if (colons == 2 && (!bounds[0] || !bounds[1])) {
        return expected("middle and final index of a 3-index slice");
      }
    } else {
      while (at(",")) {
        advance();
        if (at("]")) break;
        if (!parseOperandInto(*x)) return false;
      }
    }
    return expect("]");
  }

  // "(" [argument {"," argument} ["..."] [","]] ")" after the callee.
  [[gnu::noinline]] bool parseCall(NodePtr& callee) {
    advance();  // "("
    callee = wrap(NodeKind::kCall, callee);
    Node& call = *callee;
    while (!at(")") && !atEnd() && !call.spread) {
      if (!parseOperandInto(call)) return false;
      if (at("...")) {
        call.spread = true;
        advance();
      }
      if (!at(",")) break;
      advance();
    }
    return expect(")");
  }

  // "{" elements "}", each element a value or key ":" value, where a value
  // may itself be a "{...}" list; appends the elements to `composite`.
  [[gnu::noinline]] bool parseCompositeValue(Node& composite) {
    if (!enter()) return false;
    advance();  // "{"
    while (!at("}") && !atEnd()) {
      NodePtr element;
      if (!parseElement(element)) return false;
      if (at(":")) {
        advance();
        element = wrap(NodeKind::kKeyValue, element);
        NodePtr value;
        if (!parseElement(value)) return false;
        element->operands.push_back(std::move(value));
      }
      composite.operands.push_back(std::move(element));
      if (!at(",")) break;
      advance();
    }
    leave();
    return expect("}");
  }

  [[gnu::noinline]] bool parseElement(NodePtr& out) {
    if (!at("{")) return parseExpression(out);
    out = makeNode(NodeKind::kComposite);
    return parseCompositeValue(*out);
  }

  std::string_view source_;
  std::vector<Token> tokens_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  std::optional<Error> error_;  // set by the first failure
};

}  // namespace

Result<std::unique_ptr<Node>> parseSyntax(std::string_view source) {
  TY_ASSIGN_OR_RETURN(std::vector<Token> tokens, tokenize(source));
  return Parser(source, std::move(tokens)).Run();
}

}  // namespace tessaly::expression
