/*
 * Compiles the computed expressions of a field list into a plan and runs that plan over the values
 * of one record. CompileCalculations indexes the fields by name, parses and checks each
 * expression, then lets stepOrder sort the steps so that inputs come first. Evaluate walks the
 * sorted steps once, sharing a row keyed by upper-case name: checked bindings go in first, then
 * each step's result, which is how later steps see earlier ones. Compile and evaluation stop at
 * the first error, while a step lacking an input is passed over.
 */
#include "tessaly/dict/calculations.h"

#include <algorithm>
#include <set>

#include "tessaly/base/unicode.h"
#include "tessaly/base/utf8.h"
#include "tessaly/expression/typed.h"

namespace tessaly::dict {
namespace {

constexpr std::string_view kToday = "TODAY";

// The binary search relies on Functions() being sorted by byte order; on an unsorted list it could
// miss a call.
bool calls(const expression::Program& program, std::string_view function) {
  return std::ranges::binary_search(program.Functions(), function);
}

// Fails unless an expression can produce a value of the field's kind and
// scale: text, decimal at 0..9, integer, date or bool, scale 0 but for
// decimals.
Status checkProducible(const Field& field) {
  // The probe is a default-constructed value, so the outcome turns on the field's type and scale
  // alone and can be had before any input exists.
  TY_TRY(expression::ToTyped(expression::Value(), field.type, field.scale));
  return {};
}

bool isReadable(const std::map<std::string, bool>& readable, const std::string& name) {
  auto it = readable.find(name);
  return it != readable.end() && it->second;
}

// What a width limits: the code points of a text, the digits of a
// decimal's units (fraction digits included, sign not); other kinds are not
// measured.
std::size_t measure(const value::Value& v) {
  if (v.Kind() == value::Text) return utf8::RuneCount(*v.Text());
  if (v.Kind() == value::Decimal) {
    // Counting units makes the scale irrelevant: 12.50 at scale 2 has units 1250 and measures 4,
    // as does -12.50, while 0.05 has units 5 and measures 1.
    std::string digits = fmt::format("{}", v.DecimalUnits()->units);
    return digits.starts_with('-') ? digits.size() - 1 : digits.size();
  }
  return 0;
}

// Places every calculated field after the calculated fields it reads,
// keeping list order otherwise.
class stepOrder {
 public:
  explicit stepOrder(std::map<std::string, std::size_t, std::less<>> pending)
      : pending_(std::move(pending)) {}

  // Visits `name`; fails naming the first field met again while its own
  // inputs are being visited.
  template <class DepsOf>
  Status Visit(const std::string& name, const DepsOf& deps_of) {
    if (placed_.contains(name)) return {};
    auto it = pending_.find(name);
    // A name that is not pending is a plain field: it is marked placed but gets no entry in the
    // order.
    if (it == pending_.end()) {
      placed_.insert(name);
      return {};
    }
    // The name stays in visiting_ until all its inputs are placed, so meeting it again here means
    // it reads itself, directly or through others.
    if (!visiting_.insert(name).second) {
      return std::unexpected(Error::New(fmt::format("calculation {}: dependency cycle", name)));
    }
    // Depth first: if A reads B and B reads plain C, visiting A places C, then B, then A, and the
    // order holds B before A even when A is listed first.
    for (const std::string& dep : deps_of(it->second)) TY_TRY(Visit(dep, deps_of));
    visiting_.erase(name);
    placed_.insert(name);
    order_.push_back(it->second);
    return {};
  }

  // Indexes into the list of compiled calculations, in evaluation order.
  const std::vector<std::size_t>& order() const { return order_; }

 private:
  std::map<std::string, std::size_t, std::less<>> pending_;
  std::set<std::string, std::less<>> visiting_;
  std::set<std::string, std::less<>> placed_;
  std::vector<std::size_t> order_;
};

}  // namespace

Result<Calculations> CompileCalculations(const std::vector<Field>& fields) {
  Calculations plan;
  for (const Field& field : fields) {
    if (field.name.empty()) return std::unexpected(Error::New("calculation: empty field name"));
    // emplace keeps the earlier entry on a clash, so for Net followed by NET the message names
    // both, in list order.
    auto [it, added] = plan.names_.emplace(unicode::ToUpper(field.name), field.name);
    if (!added) {
      return std::unexpected(Error::New(
          fmt::format("calculation: ambiguous fields {} and {}", it->second, field.name)));
    }
    plan.fields_.emplace(field.name, field);
  }

  std::vector<Calculations::calculation> compiled;
  std::map<std::string, std::size_t, std::less<>> pending;
  for (const Field& field : fields) {
    if (field.computed.empty()) continue;
    if (Status producible = checkProducible(field); !producible) {
      return std::unexpected(Errorf("calculation {}: {}", field.name, producible.error()));
    }
    Result<expression::Program> program = expression::Parse(field.computed);
    if (!program) {
      return std::unexpected(Errorf("calculation {}: {}", field.name, program.error()));
    }
    // Evaluate supplies no totals and a count of 0, so expressions needing them are turned away
    // here.
    for (const std::string& function : program->Functions()) {
      if (function == "TOTAL" || function == "COUNT") {
        return std::unexpected(Error::New(
            fmt::format("calculation {}: {} requires a report summary", field.name, function)));
      }
    }
    Calculations::calculation step{.field = field, .program = *program, .deps = {}};
    for (const std::string& reference : program->Fields()) {
      // The lookup is exact against upper-case keys, so it depends on Fields() giving references
      // in upper case.
      auto name = plan.names_.find(reference);
      if (name == plan.names_.end()) {
        return std::unexpected(
            Error::New(fmt::format("calculation {}: unknown field {}", field.name, reference)));
      }
      // The field is certain to be found, since names_ and fields_ were filled together from the
      // whole list before this loop.
      if (Status producible = checkProducible(plan.fields_.find(name->second)->second);
          !producible) {
        return std::unexpected(
            Errorf("calculation {} input {}: {}", field.name, name->second, producible.error()));
      }
      step.deps.push_back(name->second);
    }
    // The index must be taken before the push_back, so that it is the position this step is about
    // to fill.
    pending.emplace(field.name, compiled.size());
    compiled.push_back(std::move(step));
  }

  stepOrder order(std::move(pending));
  auto deps_of = [&](std::size_t i) -> const std::vector<std::string>& { return compiled[i].deps; };
  for (const Field& field : fields) TY_TRY(order.Visit(field.name, deps_of));
  // Moving out of compiled has to wait until all visits are done, because deps_of reads it; each
  // index occurs once in the order.
  for (std::size_t i : order.order()) plan.steps_.push_back(std::move(compiled[i]));
  return plan;
}

std::vector<std::string> Calculations::Fields() const {
  std::vector<std::string> names;
  for (const calculation& step : steps_) names.push_back(step.field.name);
  return names;
}

std::vector<std::string> Calculations::Dependencies(std::string_view name) const {
  for (const calculation& step : steps_) {
    if (step.field.name == name) return step.deps;
  }
  return {};
}

bool Calculations::RequiresBusinessDate() const {
  return std::ranges::any_of(steps_,
                             [](const calculation& step) { return calls(step.program, kToday); });
}

Result<std::map<std::string, value::Value>> Calculations::Evaluate(
    const std::map<std::string, value::Value>& bindings,
    const std::map<std::string, bool>& readable, std::string_view today) const {
  // These views point into the strings of steps_, which outlive this call's use of them.
  std::set<std::string_view> inputs;
  for (const calculation& step : steps_) {
    // Tested before readability, so a value supplied for a calculated field fails even when the
    // caller may not read that field.
    if (bindings.contains(step.field.name)) {
      return std::unexpected(
          Error::New(fmt::format("calculation {}: supplied calculated value", step.field.name)));
    }
    inputs.insert(step.deps.begin(), step.deps.end());
  }

  expression::Context context{
      .row = {}, .totals = std::nullopt, .count = 0, .today = std::string(today)};
  for (const auto& [name, typed] : bindings) {
    auto known = fields_.find(name);
    if (known == fields_.end()) {
      return std::unexpected(
          Error::New(fmt::format("calculation input {}: unknown binding", name)));
    }
    // A known binding that is unreadable or that no step reads is dropped unchecked, so a wrong
    // kind there causes no error.
    if (!isReadable(readable, name) || !inputs.contains(name)) continue;
    const Field& field = known->second;
    if (typed.Kind() != field.type) {
      return std::unexpected(Errorf("calculation input {}: {}", name, value::ErrKind));
    }
    Result<expression::Value> input = expression::FromTyped(typed);
    if (!input) return std::unexpected(Errorf("calculation input {}: {}", name, input.error()));
    // Only the success of this conversion matters; the row receives the input itself.
    if (Result<value::Value> fits = expression::ToTyped(*input, field.type, field.scale); !fits) {
      return std::unexpected(Errorf("calculation input {}: {}", name, fits.error()));
    }
    context.row[unicode::ToUpper(name)] = *std::move(input);
  }

  std::map<std::string, value::Value> results;
  for (const calculation& step : steps_) {
    const Field& field = step.field;
    if (!isReadable(readable, field.name)) continue;
    // Presence in the row is what counts, not being non-null. A skipped step adds no entry, so the
    // steps reading it are skipped in turn.
    const bool inputs_ready = std::ranges::all_of(step.deps, [&](const std::string& dep) {
      return isReadable(readable, dep) && context.row.contains(unicode::ToUpper(dep));
    });
    if (!inputs_ready) continue;
    // Asked only of a step about to run, so an empty date does no harm when the steps calling
    // TODAY are skipped.
    if (today.empty() && calls(step.program, kToday)) {
      return std::unexpected(
          Error::New(fmt::format("calculation {}: business date is required", field.name)));
    }
    Result<expression::Value> computed = step.program.Evaluate(context);
    if (!computed) {
      return std::unexpected(Errorf("calculation {}: {}", field.name, computed.error()));
    }
    Result<value::Value> typed = expression::ToTyped(*computed, field.type, field.scale);
    if (!typed) return std::unexpected(Errorf("calculation {}: {}", field.name, typed.error()));
    if (typed->IsNull() && field.required) {
      return std::unexpected(
          Error::New(fmt::format("calculation {}: required value is null", field.name)));
    }
    // A width of 0 or less sets no limit, and testing that first keeps a negative width from
    // becoming a huge one in the cast. With width 4, 12.50 at scale 2 passes with 4 digits and
    // 123.45 overflows with 5.
    if (!typed->IsNull() && field.width > 0 &&
        measure(*typed) > static_cast<std::size_t>(field.width)) {
      return std::unexpected(
          Errorf("calculation {}: {}: field width", field.name, value::ErrOverflow));
    }
    // Later steps read the value as the field holds it (a text without its
    // trailing blanks), not the raw result.
    Result<expression::Value> held = expression::FromTyped(*typed);
    if (!held) return std::unexpected(Errorf("calculation {}: {}", field.name, held.error()));
    context.row[unicode::ToUpper(field.name)] = *std::move(held);
    // Comes last because it moves the typed value away, which the conversion for the row still
    // needed.
    results.emplace(field.name, *std::move(typed));
  }
  return results;
}

}  // namespace tessaly::dict
