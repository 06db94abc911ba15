/*
 * Compiles expression text into a tree of nodes and evaluates that tree against a scope. Parser
 * reads one lexeme ahead into current_, while a chain of methods, from the loosest binding to the
 * tightest, builds the nodes from the leaves up. Evaluator walks the finished tree and returns a
 * value or the first error it meets. The tree is constant once parsed, and an expression keeps the
 * function registry it was compiled with, so a later Register on the caller's registry does not
 * reach it. The last part compares two trees, for equality or to find the byte map that folds one
 * key's text into the other's.
 */
#include "xbase/expression.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "xbase/functions.h"
#include "xbase/names.h"

namespace xbase {

// The order matters: Evaluator::binary sends kEqual and everything after it to relation(), and
// everything before it to arithmetic(). A new arithmetic operator belongs above kEqual, a new
// relation below it.
enum class Op {
  kAdd,
  kSubtract,
  kMultiply,
  kDivide,
  kModulo,
  kPower,
  kEqual,
  kExactEqual,
  kNotEqual,
  kLess,
  kLessEqual,
  kGreater,
  kGreaterEqual,
};

// One node of the tree. The kind decides which fields count: literal for kLiteral, function for
// kCall, op for kBinary. kIf has three children, kBinary, kAnd and kOr two, kNegate and kNot one,
// and the evaluator indexes them without checking.
struct Expression::Node {
  enum class Kind { kLiteral, kName, kCall, kIf, kNegate, kNot, kBinary, kAnd, kOr };

  Kind kind = Kind::kLiteral;
  Value literal;
  std::string name;  // of a variable or function, or the operator's text
  Op op = Op::kAdd;
  // A copy taken at compile time, so evaluation needs no lookup by name.
  Function function;
  std::vector<std::unique_ptr<const Node>> children;
  int depth = 1;  // of the tree below and including this node
};

namespace {

using Node = Expression::Node;
using NodePtr = std::unique_ptr<const Node>;

// The decimals a quotient or a power carries: the runtime's SET DECIMALS
// default, since neither has a natural count of its own.
constexpr int kComputedDecimals = 2;
// Limits that keep the parser's and the evaluator's recursion shallow
// whatever the text: sub-expressions nested in parentheses, calls and
// prefix operators, and the depth of the tree (long operator chains).
constexpr int kMaxNesting = 100;
// Needed beside the nesting limit because a chain such as 1 + 1 + 1 deepens the tree by one level
// per operator without nesting anything.
constexpr int kMaxDepth = 400;

// Plain ASCII ranges, independent of the locale. A byte of 0x80 or above is thus no part of a
// name, and outside a string it ends in a syntax error.
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool isNameChar(char c) { return isNameStart(c) || isDigit(c); }
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Lexing and parsing ---------------------------------------------------------

enum class Token {
  kEnd,
  kNumber,
  kString,
  kLogical,
  kName,
  kOpen,
  kClose,
  kComma,
  // Signs, arithmetic and relations share this token and are told apart by the lexeme's text; see
  // atOp().
  kOp,
  kAnd,
  kOr,
  kNot
};

struct Lexeme {
  Token token = Token::kEnd;
  std::string text;  // the name upper-cased, the operator, the string's bytes
  Value value;       // of a number, string or logical
  std::size_t offset = 0;
};

// A recursive-descent parser with one lexeme of lookahead. Each parse method starts with current_
// on the first lexeme of its construct and leaves it on the first one after. The parser keeps only
// a view of the text and a reference to the registry, so both must outlive it.
class Parser {
 public:
  Parser(std::string_view text, const Functions& functions) : text_(text), functions_(functions) {}

  Result<NodePtr> Parse() {
    // Loads the first lexeme; the parse methods look at current_ before they advance.
    TY_TRY(advance());
    TY_ASSIGN_OR_RETURN(NodePtr root, parseOr());
    // Whatever parseOr could not take is an error: "A B" stops at B, offset 2. Without this test
    // the rest of the text would be dropped silently.
    if (current_.token != Token::kEnd) return syntaxError(current_.offset);
    return root;
  }

 private:
  // The offset counts bytes from 0 in the text as given, blanks included.
  std::unexpected<Error> syntaxError(std::size_t offset) const {
    Error error = NewRuntimeError("Syntax error", "&");
    return std::unexpected(
        error.Wrap(fmt::format("compile \"{}\" at offset {}: {}", text_, offset, error.message())));
  }

  // Reads the next lexeme into current_.
  Status advance() {
    while (pos_ < text_.size() && isBlank(text_[pos_])) ++pos_;
    // The reset clears the text and value of the previous lexeme and makes kEnd the result when
    // only blanks are left.
    current_ = Lexeme{};
    current_.offset = pos_;
    if (pos_ >= text_.size()) return {};
    char c = text_[pos_];
    // Must come before the test for a lone point: ".5" is a number, while ".T." goes to
    // lexDotted().
    if (isDigit(c) || (c == '.' && pos_ + 1 < text_.size() && isDigit(text_[pos_ + 1]))) {
      return lexNumber();
    }
    if (c == '\'' || c == '"') return lexString(c);
    if (c == '.') return lexDotted();
    if (isNameStart(c)) {
      std::size_t start = pos_;
      while (pos_ < text_.size() && isNameChar(text_[pos_])) ++pos_;
      current_.token = Token::kName;
      // Upper-casing here makes names case-blind everywhere after: in the scope's lookup, in the
      // test for IF and when trees are compared.
      current_.text = AsciiUpper(text_.substr(start, pos_ - start));
      return {};
    }
    return lexPunctuation(c);
  }

  // Takes digits, then a point with any digits after it. "1.AND." gives 1 and leaves ".AND.";
  // "1.5" is taken whole; ".5" starts with no digits and goes straight to the point.
  Status lexNumber() {
    std::size_t start = pos_;
    while (pos_ < text_.size() && isDigit(text_[pos_])) ++pos_;
    // A point followed by a letter starts .AND. and its kin, not decimals.
    if (pos_ < text_.size() && text_[pos_] == '.' &&
        !(pos_ + 1 < text_.size() && isNameStart(text_[pos_ + 1]))) {
      ++pos_;
      while (pos_ < text_.size() && isDigit(text_[pos_])) ++pos_;
    }
    current_.token = Token::kNumber;
    current_.value = Value::Numeric(Val(text_.substr(start, pos_ - start)));
    return {};
  }

  Status lexString(char quote) {
    // There is no escape: the string runs to the next quote of the kind that opened it. 'say "hi"'
    // keeps its double quotes, and '' is the empty text.
    std::size_t end = text_.find(quote, pos_ + 1);
    // pos_ has not moved yet, so the error points at the opening quote.
    if (end == std::string_view::npos) return syntaxError(pos_);
    current_.token = Token::kString;
    current_.value = Value::Character(std::string(text_.substr(pos_ + 1, end - pos_ - 1)));
    pos_ = end + 1;
    return {};
  }

  // .T. .F. .Y. .N. .AND. .OR. .NOT.
  Status lexDotted() {
    // Everything up to the next point is the word, with no trimming, so ". T ." is refused while
    // ".t." is accepted.
    std::size_t end = text_.find('.', pos_ + 1);
    if (end == std::string_view::npos) return syntaxError(pos_);
    std::string word = AsciiUpper(text_.substr(pos_ + 1, end - pos_ - 1));
    if (word == "T" || word == "Y" || word == "F" || word == "N") {
      current_.token = Token::kLogical;
      current_.value = Value::Logical(word == "T" || word == "Y");
    } else if (word == "AND") {
      current_.token = Token::kAnd;
    } else if (word == "OR") {
      current_.token = Token::kOr;
    } else if (word == "NOT") {
      current_.token = Token::kNot;
    } else {
      return syntaxError(pos_);
    }
    pos_ = end + 1;
    return {};
  }

  // Called with pos_ inside the text and c the byte there.
  Status lexPunctuation(char c) {
    static constexpr std::string_view kTwoChar[] = {"==", "<>", "!=", "<=", ">=", "**"};
    // The longer operators go first, or "<=" would be read as "<" and "=", and "!=" as .NOT.
    // followed by "=". At the last byte of the text substr gives one character, which matches none
    // of them.
    for (std::string_view op : kTwoChar) {
      if (text_.substr(pos_, 2) == op) {
        current_.token = Token::kOp;
        current_.text = std::string(op);
        pos_ += 2;
        return {};
      }
    }
    switch (c) {
      case '(':
        current_.token = Token::kOpen;
        break;
      case ')':
        current_.token = Token::kClose;
        break;
      case ',':
        current_.token = Token::kComma;
        break;
      case '!':
        current_.token = Token::kNot;
        break;
      case '+':
      case '-':
      case '*':
      case '/':
      case '%':
      case '^':
      case '=':
      case '<':
      case '>':
      case '#':
        current_.token = Token::kOp;
        current_.text = std::string(1, c);
        break;
      default:
        return syntaxError(pos_);
    }
    ++pos_;
    return {};
  }

  bool atOp(std::string_view op) const {
    return current_.token == Token::kOp && current_.text == op;
  }

  // The node, once its depth is known to be within the limit.
  Result<NodePtr> finish(std::unique_ptr<Node> node) const {
    // Children are finished before their parent, so their depths are final. A node without
    // children keeps depth 1.
    for (const NodePtr& child : node->children) {
      node->depth = std::max(node->depth, child->depth + 1);
    }
    // A chain of n operands has depth n: 400 terms joined by "+" pass and the 401st is refused.
    // Checking each node as it is built stops the tree from growing past the limit before it is
    // noticed.
    if (node->depth > kMaxDepth) return syntaxError(current_.offset);
    return NodePtr(std::move(node));
  }

  Result<NodePtr> makeNode(Node::Kind kind, std::string name, NodePtr first = nullptr,
                           NodePtr second = nullptr) const {
    auto node = std::make_unique<Node>();
    node->kind = kind;
    node->name = std::move(name);
    if (first) node->children.push_back(std::move(first));
    if (second) node->children.push_back(std::move(second));
    return finish(std::move(node));
  }

  Result<NodePtr> makeBinary(Op op, std::string text, NodePtr left, NodePtr right) const {
    auto node = std::make_unique<Node>();
    node->kind = Node::Kind::kBinary;
    node->op = op;
    node->name = std::move(text);
    node->children.push_back(std::move(left));
    node->children.push_back(std::move(right));
    return finish(std::move(node));
  }

  // Counts one level of nesting for as long as it lives.
  class Nesting {
   public:
    // The destructor undoes the count on every way out, including the early returns of the error
    // macros. The level therefore measures what is open now, so sibling arguments do not add up.
    explicit Nesting(int& level) : level_(level) { ++level_; }
    ~Nesting() { --level_; }
    bool tooDeep() const { return level_ > kMaxNesting; }

   private:
    int& level_;
  };

  // operand { `token` operand }, joined left to right into `kind` nodes.
  Result<NodePtr> parseJunction(Token token, Node::Kind kind, std::string_view name,
                                Result<NodePtr> (Parser::*operand)()) {
    // The operand is the parse method of the next tighter level. Joining in the loop rather than
    // by recursion makes A .OR. B .OR. C into (A .OR. B) .OR. C, and the parser's stack does not
    // grow with the chain.
    TY_ASSIGN_OR_RETURN(NodePtr left, (this->*operand)());
    while (current_.token == token) {
      TY_TRY(advance());
      TY_ASSIGN_OR_RETURN(NodePtr right, (this->*operand)());
      TY_ASSIGN_OR_RETURN(left,
                          makeNode(kind, std::string(name), std::move(left), std::move(right)));
    }
    return left;
  }

  Result<NodePtr> parseOr() {
    // Parentheses and call arguments come back through here, so this is where they are counted.
    // The whole expression is level 1; 99 nested parentheses bring it to 100 and still pass, one
    // more is refused.
    Nesting nesting(nesting_);
    if (nesting.tooDeep()) return syntaxError(current_.offset);
    return parseJunction(Token::kOr, Node::Kind::kOr, ".OR.", &Parser::parseAnd);
  }

  Result<NodePtr> parseAnd() {
    return parseJunction(Token::kAnd, Node::Kind::kAnd, ".AND.", &Parser::parseNot);
  }

  Result<NodePtr> parseNot() {
    // .NOT. binds looser than the relations: .NOT. A = B negates the whole comparison. It is not
    // accepted as the right side of one, so A = .NOT. B is a syntax error unless the .NOT. part is
    // in parentheses.
    if (current_.token != Token::kNot) return parseRelation();
    Nesting nesting(nesting_);
    if (nesting.tooDeep()) return syntaxError(current_.offset);
    TY_TRY(advance());
    TY_ASSIGN_OR_RETURN(NodePtr operand, parseNot());
    return makeNode(Node::Kind::kNot, ".NOT.", std::move(operand));
  }

  // An operator of a binary level and the text its errors name.
  struct Binary {
    std::string_view token;
    Op op;
    std::string_view name;
  };

  // operand { operator operand } for the operators of one level, joined
  // left to right.
  Result<NodePtr> parseLevel(std::span<const Binary> operators,
                             Result<NodePtr> (Parser::*operand)()) {
    TY_ASSIGN_OR_RETURN(NodePtr left, (this->*operand)());
    for (;;) {
      auto found = std::find_if(operators.begin(), operators.end(),
                                [&](const Binary& binary) { return atOp(binary.token); });
      // An operator of another level is left in current_ for the looser level that called.
      if (found == operators.end()) return left;
      TY_TRY(advance());
      TY_ASSIGN_OR_RETURN(NodePtr right, (this->*operand)());
      TY_ASSIGN_OR_RETURN(
          left, makeBinary(found->op, std::string(found->name), std::move(left), std::move(right)));
    }
  }

  Result<NodePtr> parseRelation() {
    // Relations chain to the left like the rest: 1 = 1 = .T. compares the logical result of 1 = 1
    // with .T., while 1 < 2 < 3 compiles but fails when evaluated, since a logical meets a number.
    static constexpr Binary kRelations[] = {
        {"=", Op::kEqual, "="},          {"==", Op::kExactEqual, "=="},
        {"<>", Op::kNotEqual, "<>"},     {"!=", Op::kNotEqual, "<>"},
        {"#", Op::kNotEqual, "<>"},      {"<", Op::kLess, "<"},
        {"<=", Op::kLessEqual, "<="},    {">", Op::kGreater, ">"},
        {">=", Op::kGreaterEqual, ">="},
    };
    return parseLevel(kRelations, &Parser::parseSum);
  }

  Result<NodePtr> parseSum() {
    static constexpr Binary kSums[] = {{"+", Op::kAdd, "+"}, {"-", Op::kSubtract, "-"}};
    return parseLevel(kSums, &Parser::parseProduct);
  }

  Result<NodePtr> parseProduct() {
    static constexpr Binary kProducts[] = {
        {"*", Op::kMultiply, "*"}, {"/", Op::kDivide, "/"}, {"%", Op::kModulo, "%"}};
    return parseLevel(kProducts, &Parser::parsePower);
  }

  // "^" and its other spelling "**", left to right like the other binary
  // levels; a sign binds tighter, so -2 ^ 2 is 4.
  Result<NodePtr> parsePower() {
    // Left to right means 2 ^ 3 ^ 2 is (2 ^ 3) ^ 2, or 64. The operands are unary, so 2 ^ -1 needs
    // no parentheses.
    static constexpr Binary kPowers[] = {{"^", Op::kPower, "^"}, {"**", Op::kPower, "^"}};
    return parseLevel(kPowers, &Parser::parseUnary);
  }

  Result<NodePtr> parseUnary() {
    if (!atOp("+") && !atOp("-")) return parsePrimary();
    // Each sign recurses, so it counts as nesting. A "+" leaves no node behind, which means the
    // tree's depth could not bound a long run of them.
    Nesting nesting(nesting_);
    if (nesting.tooDeep()) return syntaxError(current_.offset);
    if (atOp("+")) {
      TY_TRY(advance());
      // A leading "+" is dropped without a type check, so +"A" is simply "A"; a "-" becomes a node
      // that accepts numbers only.
      return parseUnary();
    }
    TY_TRY(advance());
    TY_ASSIGN_OR_RETURN(NodePtr operand, parseUnary());
    return makeNode(Node::Kind::kNegate, "-", std::move(operand));
  }

  Result<NodePtr> parsePrimary() {
    switch (current_.token) {
      case Token::kNumber:
      case Token::kString:
      case Token::kLogical: {
        auto node = std::make_unique<Node>();
        // A literal is a leaf of depth 1, so it skips finish().
        node->literal = current_.value;
        TY_TRY(advance());
        return NodePtr(std::move(node));
      }
      case Token::kOpen: {
        TY_TRY(advance());
        TY_ASSIGN_OR_RETURN(NodePtr inner, parseOr());
        if (current_.token != Token::kClose) return syntaxError(current_.offset);
        TY_TRY(advance());
        // Parentheses leave no node: (A + B) + C and A + B + C give the same tree.
        return inner;
      }
      case Token::kName: {
        // Saved first because advance() overwrites current_. Only the lexeme after the name tells
        // a call from a variable, and blanks may stand between the name and its "(".
        std::string name = current_.text;
        TY_TRY(advance());
        if (current_.token == Token::kOpen) return parseCall(std::move(name));
        return makeNode(Node::Kind::kName, std::move(name));
      }
      default:
        return syntaxError(current_.offset);
    }
  }

  Result<NodePtr> parseCall(std::string name) {
    TY_TRY(advance());  // past "("
    std::vector<NodePtr> args;
    if (current_.token != Token::kClose) {
      for (;;) {
        // An argument may not be left out: F(,1) and F(1,) fail here, because parseOr finds no
        // operand.
        TY_ASSIGN_OR_RETURN(NodePtr arg, parseOr());
        args.push_back(std::move(arg));
        if (current_.token == Token::kClose) break;
        if (current_.token != Token::kComma) return syntaxError(current_.offset);
        TY_TRY(advance());
      }
    }
    // Kept before advancing, so a wrong number of arguments is reported at the closing
    // parenthesis.
    std::size_t close = current_.offset;
    TY_TRY(advance());
    // Handled ahead of the registry because a registered function gets all its arguments
    // evaluated, whereas IF must evaluate only the branch it picks. A function registered under
    // either name is not reached by a call in an expression.
    if (name == "IF" || name == "IIF") {
      if (args.size() != 3) return syntaxError(close);
      auto node = std::make_unique<Node>();
      node->kind = Node::Kind::kIf;
      node->name = std::move(name);
      node->children = std::move(args);
      return finish(std::move(node));
    }
    // An unknown function fails the compilation, unlike an unknown variable, which shows up only
    // in evaluation. The number of arguments is not checked here.
    const Function* function = functions_.Find(name);
    if (function == nullptr) {
      Error undefined = NewRuntimeError("Undefined function", name);
      return std::unexpected(
          undefined.Wrap(fmt::format("compile \"{}\": {}", text_, undefined.message())));
    }
    auto node = std::make_unique<Node>();
    node->kind = Node::Kind::kCall;
    node->name = std::move(name);
    node->function = *function;
    node->children = std::move(args);
    return finish(std::move(node));
  }

  std::string_view text_;
  const Functions& functions_;
  std::size_t pos_ = 0;
  Lexeme current_;
  // The open levels of parseOr, parseNot and parseUnary together, held against kMaxNesting.
  int nesting_ = 0;
};

// Evaluation -----------------------------------------------------------------

std::unexpected<Error> operatorError(const Node& node) {
  return std::unexpected(NewRuntimeError("Argument error", node.name));
}

// The date `days` whole days after `date`; the empty date once it leaves
// the years DTOS() can write.
Date addDays(Date date, double days) {
  constexpr double kBeyondAnyDate = 1e8;
  // Written as a negated "less than" so that NaN is caught too. The test must precede the cast,
  // since converting a double that does not fit the integer type is undefined.
  if (!(std::fabs(days) < kBeyondAnyDate)) return Date{};
  // The cast drops the fraction toward zero: 1.9 moves the date by 1 day and -1.9 by -1.
  return DateFromDay(date.day + static_cast<std::int64_t>(days));
}

// "-" of two texts: the left text without its trailing blanks, the right
// text, then those blanks.
std::string subtractText(const std::string& left, const std::string& right) {
  // "AB  " - "CD" gives "ABCD  ": the two blanks move to the end and the length stays the sum of
  // both lengths, 6.
  std::string_view kept = TrimRight(left);
  std::string out(kept);
  out += right;
  out.append(left.size() - kept.size(), ' ');
  return out;
}

// Tries the pairs of types that have a meaning and ends in an argument error for the rest, such as
// a date plus a date or a text plus a number. Both operands are already evaluated.
Result<Value> arithmetic(const Node& node, const Value& left, const Value& right) {
  if (left.IsNumeric() && right.IsNumeric()) {
    const Number& l = left.number();
    const Number& r = right.number();
    switch (node.op) {
      case Op::kAdd:
        return Value::Numeric(l.value + r.value, 0, std::max(l.decimals, r.decimals));
      case Op::kSubtract:
        return Value::Numeric(l.value - r.value, 0, std::max(l.decimals, r.decimals));
      case Op::kMultiply:
        // A product needs the decimals of both factors: 2 and 1 give 3, as in 1.25 * 0.5 = 0.625.
        // Sums and remainders take the larger count instead.
        return Value::Numeric(l.value * r.value, 0, l.decimals + r.decimals);
      case Op::kDivide:
        if (r.value == 0) return std::unexpected(NewRuntimeError("Zero divisor", node.name));
        return Value::Numeric(l.value / r.value, 0, kComputedDecimals);
      case Op::kModulo:
        if (r.value == 0) return std::unexpected(NewRuntimeError("Zero divisor", node.name));
        // fmod gives the remainder the sign of the dividend, so -7 % 3 is -1.
        return Value::Numeric(std::fmod(l.value, r.value), 0, std::max(l.decimals, r.decimals));
      case Op::kPower:
        return Value::Numeric(std::pow(l.value, r.value), 0, kComputedDecimals);
      default:
        break;
    }
  }
  if (left.IsCharacter() && right.IsCharacter()) {
    if (node.op == Op::kAdd) return Value::Character(left.bytes() + right.bytes());
    if (node.op == Op::kSubtract)
      return Value::Character(subtractText(left.bytes(), right.bytes()));
  }
  if (left.IsDate() && right.IsNumeric() && (node.op == Op::kAdd || node.op == Op::kSubtract)) {
    double days = node.op == Op::kAdd ? right.numeric() : -right.numeric();
    return Value::OfDate(addDays(left.date(), days));
  }
  // Only "+" works with the number on the left; 5 - date falls through to the argument error.
  if (left.IsNumeric() && right.IsDate() && node.op == Op::kAdd) {
    return Value::OfDate(addDays(right.date(), left.numeric()));
  }
  if (left.IsDate() && right.IsDate() && node.op == Op::kSubtract) {
    return Value::Numeric(static_cast<double>(left.date().day - right.date().day));
  }
  return operatorError(node);
}

// The order of two values of one type, for the relational operators.
Result<int> compare(const Node& node, const Value& left, const Value& right, bool exact) {
  // Also orders logicals, with .F. below .T.
  auto order = [](auto a, auto b) { return a < b ? -1 : a > b ? 1 : 0; };
  if (left.IsCharacter() && right.IsCharacter()) {
    return CompareText(left.bytes(), right.bytes(), exact);
  }
  if (left.IsNumeric() && right.IsNumeric()) return order(left.numeric(), right.numeric());
  if (left.IsDate() && right.IsDate()) return order(left.date().day, right.date().day);
  if (left.IsLogical() && right.IsLogical()) return order(left.logical(), right.logical());
  return operatorError(node);
}

// Reduces every relation to the sign of compare()'s result. The default branch is ">=", which
// holds because binary() passes relations only.
Result<Value> relation(const Node& node, const Value& left, const Value& right) {
  TY_ASSIGN_OR_RETURN(int order, compare(node, left, right, node.op == Op::kExactEqual));
  switch (node.op) {
    case Op::kEqual:
    case Op::kExactEqual:
      return Value::Logical(order == 0);
    case Op::kNotEqual:
      return Value::Logical(order != 0);
    case Op::kLess:
      return Value::Logical(order < 0);
    case Op::kLessEqual:
      return Value::Logical(order <= 0);
    case Op::kGreater:
      return Value::Logical(order > 0);
    default:
      return Value::Logical(order >= 0);
  }
}

// Lives for one evaluation and borrows the scope and the registry. Its recursion follows the tree,
// whose depth finish() has bounded.
class Evaluator {
 public:
  Evaluator(Scope& scope, const Functions& functions) : scope_(scope), functions_(functions) {}

  Result<Value> Eval(const Node& node) {
    switch (node.kind) {
      case Node::Kind::kLiteral:
        return node.literal;
      case Node::Kind::kName:
        return name(node);
      case Node::Kind::kCall:
        return call(node);
      case Node::Kind::kIf:
        return choice(node);
      case Node::Kind::kNegate:
        return negate(node);
      case Node::Kind::kNot: {
        TY_ASSIGN_OR_RETURN(bool value, logical(node, *node.children[0]));
        return Value::Logical(!value);
      }
      case Node::Kind::kAnd:
      case Node::Kind::kOr:
        return junction(node);
      case Node::Kind::kBinary:
        return binary(node);
    }
    return operatorError(node);
  }

 private:
  Result<Value> name(const Node& node) {
    std::optional<Value> value = scope_.Lookup(node.name);
    // Variables are resolved on each evaluation, so one compiled expression can run against
    // different scopes.
    if (!value) return std::unexpected(NewRuntimeError("Variable does not exist", node.name));
    return *std::move(value);
  }

  Result<Value> call(const Node& node) {
    std::vector<Value> args;
    args.reserve(node.children.size());
    // Arguments are evaluated left to right, and the first failure returns before the function is
    // called.
    for (const NodePtr& child : node.children) {
      TY_ASSIGN_OR_RETURN(Value arg, Eval(*child));
      args.push_back(std::move(arg));
    }
    return node.function(Call{node.name, args, scope_, functions_});
  }

  Result<bool> logical(const Node& node, const Node& operand) {
    TY_ASSIGN_OR_RETURN(Value value, Eval(operand));
    // The error names the operator or function that wanted the logical, not the operand: .T. .AND.
    // 5 blames .AND.
    if (!value.IsLogical()) return operatorError(node);
    return value.logical();
  }

  Result<Value> choice(const Node& node) {
    TY_ASSIGN_OR_RETURN(bool condition, logical(node, *node.children[0]));
    return Eval(*node.children[condition ? 1 : 2]);
  }

  Result<Value> negate(const Node& node) {
    TY_ASSIGN_OR_RETURN(Value value, Eval(*node.children[0]));
    if (!value.IsNumeric()) return operatorError(node);
    // Copies the whole number and flips only the value, so the other parts, such as the decimals,
    // survive.
    Number number = value.number();
    number.value = -number.value;
    return Value::Numeric(number);
  }

  // .AND. and .OR. evaluate their right side only when it decides.
  Result<Value> junction(const Node& node) {
    TY_ASSIGN_OR_RETURN(bool left, logical(node, *node.children[0]));
    bool is_and = node.kind == Node::Kind::kAnd;
    // For .AND. a false left side settles the result, for .OR. a true one; both are the case where
    // left differs from is_and. The right side is then not even type-checked: .F. .AND. 5 is .F.
    if (left != is_and) return Value::Logical(left);
    TY_ASSIGN_OR_RETURN(bool right, logical(node, *node.children[1]));
    return Value::Logical(right);
  }

  Result<Value> binary(const Node& node) {
    TY_ASSIGN_OR_RETURN(Value left, Eval(*node.children[0]));
    TY_ASSIGN_OR_RETURN(Value right, Eval(*node.children[1]));
    if (node.op >= Op::kEqual) return relation(node, left, right);
    return arithmetic(node, left, right);
  }

  Scope& scope_;
  const Functions& functions_;
};

}  // namespace

Functions::Functions() : functions_(std::make_shared<const std::map<std::string, Registered>>()) {}

// Builds a changed copy of the map and swaps the pointer, so other Functions objects sharing the
// old map, those inside compiled expressions among them, keep seeing it unchanged. A name
// registered again replaces its earlier entry here. Each call copies the whole map.
void Functions::Register(std::string_view name, Function function, FunctionTraits traits) {
  auto copy = std::make_shared<std::map<std::string, Registered>>(*functions_);
  (*copy)[AsciiUpper(name)] = Registered{std::move(function), std::move(traits)};
  functions_ = std::move(copy);
}

// The pointer leads into the current map. It stays valid while some Functions object still shares
// that map, so do not hold it across a Register on this one. The same goes for TraitsOf().
const Function* Functions::Find(std::string_view name) const {
  auto it = functions_->find(AsciiUpper(name));
  return it == functions_->end() ? nullptr : &it->second.function;
}

const FunctionTraits* Functions::TraitsOf(std::string_view name) const {
  auto it = functions_->find(AsciiUpper(name));
  return it == functions_->end() ? nullptr : &it->second.traits;
}

Error ArgumentError(const Call& call) {
  return NewRuntimeError("Argument error", std::string(call.name));
}

Expression::Expression(std::string text, std::shared_ptr<const Node> root, Functions functions)
    : text_(std::move(text)), root_(std::move(root)), functions_(std::move(functions)) {}

Result<Expression> Expression::Compile(std::string_view text, const Functions& functions) {
  Parser parser(text, functions);
  TY_ASSIGN_OR_RETURN(NodePtr root, parser.Parse());
  // The expression takes its own copy of the text and a registry handle, so neither argument need
  // outlive the call.
  return Expression(std::string(text), std::shared_ptr<const Node>(std::move(root)), functions);
}

Result<Value> Expression::Eval(Scope& scope) const {
  Evaluator evaluator(scope, functions_);
  return evaluator.Eval(*root_);
}

namespace {

bool sameLiteral(const Value& a, const Value& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Value::Type::kCharacter:
      return a.bytes() == b.bytes();
    case Value::Type::kNumeric:
      // Width and decimals count as well as the value: two literals that are numerically equal but
      // differ in decimals are not the same.
      return a.number().value == b.number().value && a.number().width == b.number().width &&
             a.number().decimals == b.number().decimals;
    case Value::Type::kDate:
      return a.date() == b.date();
    case Value::Type::kLogical:
      return a.logical() == b.logical();
    default:
      return false;
  }
}

// Compares structure, not text, so blanks, letter case of names and redundant parentheses make no
// difference. Functions are compared by name. The count of children is checked first, which the
// loop below relies on.
bool sameNode(const Node& a, const Node& b) {
  if (a.kind != b.kind || a.name != b.name || a.children.size() != b.children.size()) return false;
  if (a.kind == Node::Kind::kLiteral && !sameLiteral(a.literal, b.literal)) return false;
  if (a.kind == Node::Kind::kBinary && a.op != b.op) return false;
  for (std::size_t i = 0; i < a.children.size(); ++i) {
    if (!sameNode(*a.children[i], *b.children[i])) return false;
  }
  return true;
}

// Matches a term of a folded key with the same term of the plain one.
class FoldMatch {
 public:
  FoldMatch(const Functions& folded, const Functions& plain) : folded_(folded), plain_(plain) {}

  // True when `folded`'s value is the fold of `plain`'s: the bytes that
  // must then stay as they are gather in kept_, the one fold in map_.
  bool Match(const Node& folded, const Node& plain) {
    if (folded.kind == Node::Kind::kCall && folded.children.size() == 1) {
      const FunctionTraits* traits = folded_.TraitsOf(folded.name);
      // Tried before the sum below, because a fold may wrap a whole sum: FOLD(A + B) against A + B
      // matches here in one step, for a function FOLD whose traits carry a fold.
      if (traits != nullptr && traits->fold && sameNode(*folded.children[0], plain)) {
        // All folded terms must use one map, since the caller gets a single one. The tables are
        // compared by content, so two functions with equal tables may be mixed.
        if (map_ != nullptr && *map_ != *traits->fold) return false;
        map_ = &*traits->fold;
        return true;
      }
    }
    // Both "+" join text here: the whole key is text, and so is each
    // term of a sum that gives text.
    if (folded.kind == Node::Kind::kBinary && folded.op == Op::kAdd &&
        plain.kind == Node::Kind::kBinary && plain.op == Op::kAdd) {
      // The sums are matched term by term in the same shape. FOLD(A) + "-" against A + "-" folds
      // the first term and keeps the "-".
      return Match(*folded.children[0], *plain.children[0]) &&
             Match(*folded.children[1], *plain.children[1]);
    }
    if (!sameNode(folded, plain)) return false;
    if (plain.kind == Node::Kind::kLiteral && plain.literal.IsCharacter()) {
      kept_ += plain.literal.bytes();
      return true;
    }
    // A term left unfolded is acceptable only if its possible bytes are known, from a literal or
    // from the function's alphabet. A bare variable could hold anything, so FOLD(A) + B against A
    // + B is refused.
    if (plain.kind != Node::Kind::kCall) return false;
    const FunctionTraits* traits = plain_.TraitsOf(plain.name);
    if (traits == nullptr || traits->alphabet.empty()) return false;
    kept_ += traits->alphabet;
    return true;
  }

  // The fold, once every term matched; null when no term was folded or
  // the fold changes a byte that must stay.
  const ByteMap* fold() const {
    if (map_ == nullptr) return nullptr;
    // Keys are padded with blanks.
    for (const char c : kept_ + ' ') {
      // The cast keeps bytes of 0x80 and above from becoming negative indexes where char is
      // signed.
      const auto b = static_cast<unsigned char>(c);
      if ((*map_)[b] != b) return nullptr;
    }
    return map_;
  }

 private:
  const Functions& folded_;
  const Functions& plain_;
  const ByteMap* map_ = nullptr;
  std::string kept_;
};

}  // namespace

bool Expression::SameAs(const Expression& other) const { return sameNode(*root_, *other.root_); }

// Not symmetric: this expression is the folded one and the argument the plain one. The matcher
// gathers state as it goes, even on a failed match, so each call uses a fresh one and asks for the
// fold only after success. The map returned comes from this expression's registry; use it only
// while the expression lives.
const ByteMap* Expression::FoldOf(const Expression& plain) const {
  FoldMatch match(functions_, plain.functions_);
  if (!match.Match(*root_, *plain.root_)) return nullptr;
  return match.fold();
}

}  // namespace xbase
