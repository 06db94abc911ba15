/*
 * Turns an expression text into a tree of Expr nodes and computes that tree's value against one
 * row. Parse has a Checker walk the syntax tree, refusing what the language lacks and gathering
 * the names used, and the Program keeps the resulting root. Program::Evaluate hands that root to
 * the recursive evaluate, which picks a handler by the node's op; the handlers call back for their
 * operands. Errors travel up as Result values, so the first one ends either walk. Operand kinds
 * and argument counts are left to evaluation: an iif with two arguments compiles, then fails when
 * it is reached.
 */
#include "tessaly/expression/program.h"

#include <fmt/format.h>

#include <set>
#include <utility>

#include "tessaly/expression/builtins.h"
#include "tessaly/expression/internal.h"
#include "tessaly/expression/syntax.h"

namespace tessaly::expression {

namespace {

constexpr std::size_t kMaxTextBytes = 4096;
// Measured on the literal as written, not on the value it stands for.
constexpr std::size_t kMaxLiteralBytes = 1024;

enum class Op : std::uint8_t {
  kConstant,
  kInvalidNumber,  // a number literal that does not read; fails when evaluated
  kField,
  kPath,
  kNot,
  kNegate,
  kPlus,
  kAnd,
  kOr,
  kEqual,
  kNotEqual,
  kLess,
  kLessEqual,
  kGreater,
  kGreaterEqual,
  kAdd,
  kSubtract,
  kMultiply,
  kDivide,
  kIIF,
  kCall,
};

// Matches the whole operator. One that the parser accepts but the table lacks, such as %, gives
// nullopt, which checkBinary turns into a refusal.
std::optional<Op> binaryOp(std::string_view op) {
  static constexpr std::pair<std::string_view, Op> kOps[] = {
      {"||", Op::kOr},  {"&&", Op::kAnd},       {"==", Op::kEqual},   {"!=", Op::kNotEqual},
      {"<", Op::kLess}, {"<=", Op::kLessEqual}, {">", Op::kGreater},  {">=", Op::kGreaterEqual},
      {"+", Op::kAdd},  {"-", Op::kSubtract},   {"*", Op::kMultiply}, {"/", Op::kDivide},
  };
  for (const auto& [text, code] : kOps) {
    if (text == op) return code;
  }
  return std::nullopt;
}

}  // namespace

// A node of a checked expression, ready to evaluate.
struct Expr {
  Op op = Op::kConstant;
  Value constant;                    // kConstant
  std::optional<Error> error;        // kInvalidNumber
  std::string key;                   // kField, kPath: the row key
  std::string name;                  // kField: the name as written
  // Set for kIIF too, though only evaluateCall reads it. The node does not own the entry, which
  // has to outlive the tree.
  const Builtin* builtin = nullptr;  // kCall
  // In source order. The evaluators index these without a size check, except evaluateIIF, so a
  // unary node must hold one and a binary node two.
  std::vector<Expr> operands;
};

namespace {

Expr makeExpr(Op op) {
  Expr e;
  e.op = op;
  return e;
}

// Admits the subset of the syntax that the language has, depth first and
// left before right, stopping at the first refusal; records the fields and
// functions used. As in the evaluation, the work of each kind of node stays
// out of line to keep the recursion's stack frames small.
class Checker {
 public:
  Result<Expr> Check(const Node& node) {
    // One count runs over the whole tree, so it bounds the recursion depth as well as the size.
    // The 1024th node passes and the 1025th is refused. Parentheses count although they leave no
    // Expr; the base of a path and the callee of a call do not, as they never come through here.
    // C.BALANCE + 1 counts three.
    if (++count_ > kMaxNodes) return fail("report expression is too complex");
    switch (node.kind) {
      case NodeKind::kLiteral:
        return checkLiteral(node);
      case NodeKind::kParen:
        // The tree's shape already carries the grouping, so the inner node takes the place of the
        // parentheses.
        return Check(*node.operands[0]);
      case NodeKind::kBinary:
        return checkBinary(node);
      case NodeKind::kSelector:
        return checkPath(node);
      case NodeKind::kUnary:
        return checkUnary(node);
      case NodeKind::kIdent:
        return checkIdentifier(node);
      case NodeKind::kCall:
        return checkCall(node);
      default:
        return fail("unsupported report expression construct");
    }
  }

  // Being sets, these drop duplicates and iterate in byte order, which is the order
  // Program::Fields and Program::Functions promise.
  std::set<std::string> fields;
  std::set<std::string> calls;

 private:
  static Expr constant(Value value) {
    Expr e = makeExpr(Op::kConstant);
    e.constant = std::move(value);
    return e;
  }

  [[gnu::noinline]] Result<Expr> checkLiteral(const Node& node) {
    const bool number = node.literal == TokenKind::kInt || node.literal == TokenKind::kFloat;
    if (!number && node.literal != TokenKind::kString) return fail("unsupported report literal");
    if (node.text.size() > kMaxLiteralBytes) return fail("report literal too long");
    if (!number) return constant(Text(node.value));
    auto value = Numeric(node.text);
    if (!value) {
      // The failure is stored rather than returned, so the text still compiles and a bad number in
      // a branch that is not taken does no harm.
      Expr e = makeExpr(Op::kInvalidNumber);
      e.error = std::move(value).error();
      return e;
    }
    return constant(std::move(value).value());
  }

  [[gnu::noinline]] Result<Expr> checkBinary(const Node& node) {
    const std::optional<Op> op = binaryOp(node.text);
    if (!op) return fail("unsupported report operator");
    Expr e = makeExpr(*op);
    for (const auto& operand : node.operands) {
      TY_ASSIGN_OR_RETURN(Expr checked, Check(*operand));
      e.operands.push_back(std::move(checked));
    }
    return e;
  }

  [[gnu::noinline]] Result<Expr> checkPath(const Node& node) {
    const Node& base = *node.operands[0];
    // Only two names make a path: in A.B.C the base of the last dot is itself a selector, so it is
    // refused. The base is not checked as an identifier, hence C.BALANCE records no field C.
    if (base.kind != NodeKind::kIdent) return fail("invalid report field path");
    Expr e = makeExpr(Op::kPath);
    e.key = upperCase(base.text + "." + node.text);
    fields.insert(e.key);
    return e;
  }

  [[gnu::noinline]] Result<Expr> checkUnary(const Node& node) {
    Op op;
    if (node.text == "!") {
      op = Op::kNot;
    } else if (node.text == "-") {
      op = Op::kNegate;
    } else if (node.text == "+") {
      op = Op::kPlus;
    } else {
      return fail("unsupported report unary operator");
    }
    Expr e = makeExpr(op);
    TY_ASSIGN_OR_RETURN(Expr operand, Check(*node.operands[0]));
    e.operands.push_back(std::move(operand));
    return e;
  }

  [[gnu::noinline]] Result<Expr> checkIdentifier(const Node& node) {
    // Compared before any change of case, so only the lower-case spellings are constants; TRUE
    // becomes a field.
    if (node.text == "true" || node.text == "false") return constant(Boolean(node.text == "true"));
    Expr e = makeExpr(Op::kField);
    // The key serves the lookup and the name serves the error message: amount is looked up as
    // AMOUNT but reported as written.
    e.key = upperCase(node.text);
    e.name = node.text;
    fields.insert(e.key);
    return e;
  }

  [[gnu::noinline]] Result<Expr> checkCall(const Node& node) {
    const Node& callee = *node.operands[0];
    const Builtin* builtin =
        callee.kind == NodeKind::kIdent ? findBuiltin(upperCase(callee.text)) : nullptr;
    if (builtin == nullptr || node.spread) return fail("unsupported report function");
    calls.insert(std::string(builtin->name));
    // An entry without a function to call is the conditional, which gets its own op because its
    // arguments must not all be evaluated beforehand.
    Expr e = makeExpr(builtin->call == nullptr ? Op::kIIF : Op::kCall);
    e.builtin = builtin;
    // Operand 0 is the callee, so the arguments start at 1 and end up as operands 0 onwards of the
    // Expr.
    for (std::size_t i = 1; i < node.operands.size(); ++i) {
      TY_ASSIGN_OR_RETURN(Expr argument, Check(*node.operands[i]));
      e.operands.push_back(std::move(argument));
    }
    return e;
  }

  int count_ = 0;
};

// The evaluation recurses once per level of the tree, up to kMaxNodes
// deep; the work of each kind of node stays out of line so that the
// recursion's stack frames stay small in every build.
Result<Value> evaluate(const Expr& e, const Context& context);

[[gnu::noinline]] Result<Value> arithmetic(Op op, const Value& left, const Value& right) {
  TY_ASSIGN_OR_RETURN(const mpq_class* a, numberOf(left));
  TY_ASSIGN_OR_RETURN(const mpq_class* b, numberOf(right));
  mpq_class result;
  switch (op) {
    case Op::kAdd:
      mpq_add(result.get_mpq_t(), a->get_mpq_t(), b->get_mpq_t());
      break;
    case Op::kSubtract:
      mpq_sub(result.get_mpq_t(), a->get_mpq_t(), b->get_mpq_t());
      break;
    case Op::kMultiply:
      mpq_mul(result.get_mpq_t(), a->get_mpq_t(), b->get_mpq_t());
      break;
    default:
      // Must come before mpq_div, since GMP raises a fatal division error on a zero divisor.
      if (sgn(*b) == 0) return fail("division by zero in report");
      mpq_div(result.get_mpq_t(), a->get_mpq_t(), b->get_mpq_t());
      break;
  }
  // Tested after every operation, so an oversized result never becomes the operand of the next
  // one.
  if (tooLarge(result)) return fail("report number too large");
  return canonicalRational(std::move(result));
}

// Compare yields a number whose sign gives the order. With c = -1, kLess, kLessEqual and kNotEqual
// are true and the other three false.
[[gnu::noinline]] Result<bool> comparison(Op op, const Value& left, const Value& right) {
  TY_ASSIGN_OR_RETURN(const int c, Compare(left, right));
  switch (op) {
    case Op::kEqual:
      return c == 0;
    case Op::kNotEqual:
      return c != 0;
    case Op::kLess:
      return c < 0;
    case Op::kLessEqual:
      return c <= 0;
    case Op::kGreater:
      return c > 0;
    default:
      return c >= 0;
  }
}

// The pointer leads into context.row and holds only while that map entry does. A missing name is
// an error, not a null value.
[[gnu::noinline]] Result<const Value*> fieldOf(const Expr& e, const Context& context) {
  const auto it = context.row.find(e.key);
  if (it != context.row.end()) return &it->second;
  if (e.op == Op::kPath) return fail("unknown report field path");
  return std::unexpected(Error::New(fmt::format("unknown report field {}", e.name)));
}

[[gnu::noinline]] Result<Value> evaluateField(const Expr& e, const Context& context) {
  TY_ASSIGN_OR_RETURN(const Value* v, fieldOf(e, context));
  return *v;
}

// The value of an operand that is only read: a field's or a constant's
// where it is held, else the value of the operand evaluated into `held`.
// The operands of a condition are mostly fields and constants, and a row's
// text copied for each test would cost more than the test.
Result<const Value*> operandOf(const Expr& e, const Context& context, Value& held) {
  if (e.op == Op::kField || e.op == Op::kPath) return fieldOf(e, context);
  if (e.op == Op::kConstant) return &e.constant;
  // Stored in the caller's variable because the returned pointer must outlive this call.
  TY_ASSIGN_OR_RETURN(held, evaluate(e, context));
  return &held;
}

[[gnu::noinline]] Result<bool> truthOf(const Expr& e, const Context& context) {
  Value held;
  TY_ASSIGN_OR_RETURN(const Value* v, operandOf(e, context, held));
  return v->Truth();
}

[[gnu::noinline]] Result<Value> evaluateUnary(const Expr& e, const Context& context) {
  TY_ASSIGN_OR_RETURN(const Value operand, evaluate(e.operands[0], context));
  if (e.op == Op::kNot) {
    TY_ASSIGN_OR_RETURN(const bool truth, operand.Truth());
    return Boolean(!truth);
  }
  TY_ASSIGN_OR_RETURN(const mpq_class* number, numberOf(operand));
  // Unary plus is not a no-op: its operand has already had to pass numberOf.
  if (e.op == Op::kPlus) return canonicalRational(*number);
  return canonicalRational(-*number);
}

// && and || evaluate the right operand only when the left does not decide.
[[gnu::noinline]] Result<Value> evaluateLogical(const Expr& e, const Context& context) {
  TY_ASSIGN_OR_RETURN(const bool left, truthOf(e.operands[0], context));
  // For kOr a true left decides, for kAnd a false one; in both cases the result equals left. With
  // false || x the test is false == true, so x is evaluated. An error in the right operand stays
  // unseen when left decides.
  if (left == (e.op == Op::kOr)) return Boolean(left);
  TY_ASSIGN_OR_RETURN(const bool right, truthOf(e.operands[1], context));
  return Boolean(right);
}

[[gnu::noinline]] Result<Value> evaluateBinary(const Expr& e, const Context& context) {
  // Two holders, so that evaluating the right side cannot overwrite the left: in 1*2 + 3*4 they
  // hold 2 and 12 together.
  Value held_left, held_right;
  TY_ASSIGN_OR_RETURN(const Value* left_value, operandOf(e.operands[0], context, held_left));
  TY_ASSIGN_OR_RETURN(const Value* right_value, operandOf(e.operands[1], context, held_right));
  const Value& left = *left_value;
  const Value& right = *right_value;
  switch (e.op) {
    case Op::kAdd:
      // Only two texts are joined; a text with anything else goes to arithmetic, where numberOf
      // judges each side.
      if (left.Kind() == Kind::kText && right.Kind() == Kind::kText) {
        return Text(left.Text() + right.Text());
      }
      return arithmetic(e.op, left, right);
    case Op::kSubtract:
    case Op::kMultiply:
    case Op::kDivide:
      return arithmetic(e.op, left, right);
    // The six comparisons arrive here; && and || were sent to evaluateLogical.
    default: {
      TY_ASSIGN_OR_RETURN(const bool result, comparison(e.op, left, right));
      return Boolean(result);
    }
  }
}

// Only the branch that the condition selects is evaluated.
[[gnu::noinline]] Result<Value> evaluateIIF(const Expr& e, const Context& context) {
  // Guards the indexing below, and fails before the condition is evaluated.
  if (e.operands.size() != 3) return fail("iif requires three arguments");
  TY_ASSIGN_OR_RETURN(const bool condition, truthOf(e.operands[0], context));
  return evaluate(e.operands[condition ? 1 : 2], context);
}

[[gnu::noinline]] Result<Value> evaluateCall(const Expr& e, const Context& context) {
  std::vector<Value> args;
  args.reserve(e.operands.size());
  for (const Expr& operand : e.operands) {
    TY_ASSIGN_OR_RETURN(Value arg, evaluate(operand, context));
    args.push_back(std::move(arg));
  }
  return callBuiltin(*e.builtin, args, context);
}

Result<Value> evaluate(const Expr& e, const Context& context) {
  switch (e.op) {
    case Op::kConstant:
      return e.constant;
    case Op::kInvalidNumber:
      // Copied, not moved, because the tree is const and may be evaluated again.
      return std::unexpected(*e.error);
    case Op::kField:
    case Op::kPath:
      return evaluateField(e, context);
    case Op::kNot:
    case Op::kNegate:
    case Op::kPlus:
      return evaluateUnary(e, context);
    case Op::kAnd:
    case Op::kOr:
      return evaluateLogical(e, context);
    case Op::kIIF:
      return evaluateIIF(e, context);
    case Op::kCall:
      return evaluateCall(e, context);
    default:
      return evaluateBinary(e, context);
  }
}

}  // namespace

Result<Program> Parse(std::string_view text) {
  if (text.empty() || text.size() > kMaxTextBytes) {
    return fail("invalid report expression length");
  }
  TY_ASSIGN_OR_RETURN(const std::unique_ptr<Node> tree, parseSyntax(text));
  // Good for one text only, as its node count and name sets accumulate.
  Checker checker;
  TY_ASSIGN_OR_RETURN(Expr root, checker.Check(*tree));
  Program program;
  program.root_ = std::make_shared<const Expr>(std::move(root));
  program.fields_.assign(checker.fields.begin(), checker.fields.end());
  program.calls_.assign(checker.calls.begin(), checker.calls.end());
  return program;
}

Result<Value> Program::Evaluate(const Context& context) const {
  // The root is null in a default-constructed Program and in one that has been moved from.
  if (root_ == nullptr) return fail("uncompiled expression");
  return evaluate(*root_, context);
}

Result<Value> CallBuiltin(std::string_view name, std::span<const Value> args,
                          const Context& context) {
  const std::string upper = upperCase(name);
  const Builtin* builtin = findBuiltin(upper);
  // IIF has no function to call, so it is refused here just like an unknown name.
  if (builtin == nullptr || builtin->call == nullptr) {
    return std::unexpected(Error::New(fmt::format("unsupported report function {}", upper)));
  }
  return callBuiltin(*builtin, args, context);
}

}  // namespace tessaly::expression
