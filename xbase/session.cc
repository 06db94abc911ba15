/*
 * Keeps a list of work areas, opened and closed by alias, and directs expressions to the selected
 * one. The list index plus one is the area number, and a closed area leaves a null slot, so the
 * other areas keep their numbers. Variables and functions belong to the session: areas are opened
 * with a pointer to the variables and with the functions, and expressions evaluated with no area
 * selected see the variables alone.
 */
#include "xbase/session.h"

#include "xbase/names.h"

namespace xbase {
namespace {

// The scope of an expression evaluated with no area selected.
class NoFields final : public Scope {
 public:
  explicit NoFields(const Variables& variables) : variables_(variables) {}
  std::optional<Value> Lookup(std::string_view name) override {
    if (const Value* value = variables_.Find(name)) return *value;
    return std::nullopt;
  }
  std::uint32_t RecNo() override { return 0; }
  bool Deleted() override { return false; }

 private:
  const Variables& variables_;
};

}  // namespace

Session::Session(Env& env, Functions functions) : env_(env), functions_(std::move(functions)) {}

// A destructor can't report errors, so a caller who needs to know whether the tables closed well
// calls CloseAll first.
Session::~Session() { (void)CloseAll(); }

Status Session::UseArea(const std::string& path, std::string_view alias, OpenOptions options) {
  if (!IsName(alias)) {
    return std::unexpected(Errorf("open {}: {}: invalid alias \"{}\"", path, ErrInvalid, alias));
  }
  if (Select(alias) != 0) {
    return std::unexpected(
        Errorf("open {}: {}: alias {} is already in use", path, ErrInvalid, alias));
  }
  TY_ASSIGN_OR_RETURN(std::unique_ptr<Table> table, Table::Open(env_, path, options));
  TY_ASSIGN_OR_RETURN(
      std::unique_ptr<WorkArea> area,
      WorkArea::Open(std::string(alias), std::move(table), &variables_, functions_));
  // The lowest null slot is reused: with areas 1 and 3 open, the new one becomes area 2. By now
  // both opens have succeeded, so a failed UseArea leaves the list and the selection as they were.
  std::size_t slot = 0;
  while (slot < areas_.size() && areas_[slot] != nullptr) ++slot;
  if (slot == areas_.size()) areas_.emplace_back();
  areas_[slot] = std::move(area);
  current_ = static_cast<int>(slot + 1);
  return {};
}

Status Session::Create(const std::string& path, std::span<const Field> fields) {
  return Table::Create(env_, path, fields);
}

void Session::RegisterFunction(std::string_view name, const Function& function) {
  functions_.Register(name, function);
  for (const std::unique_ptr<WorkArea>& area : areas_) {
    if (area != nullptr) area->RegisterFunction(name, function);
  }
}

int Session::Select(std::string_view alias) const {
  for (std::size_t i = 0; i < areas_.size(); ++i) {
    if (areas_[i] != nullptr && EqualIgnoringCase(areas_[i]->alias(), alias))
      return static_cast<int>(i + 1);
  }
  return 0;
}

Status Session::SelectArea(std::string_view alias) {
  int number = Select(alias);
  if (number == 0)
    return std::unexpected(Errorf("select {}: {}: no such alias", alias, ErrInvalid));
  current_ = number;
  return {};
}

WorkArea* Session::Current() const {
  if (current_ < 1 || current_ > static_cast<int>(areas_.size())) return nullptr;
  return areas_[current_ - 1].get();
}

WorkArea* Session::Area(std::string_view alias) const {
  int number = Select(alias);
  return number == 0 ? nullptr : areas_[number - 1].get();
}

Status Session::CloseArea() {
  WorkArea* area = Current();
  if (area == nullptr) return {};
  // The slot is emptied before Close runs, so the area is gone even when Close fails. The number
  // stays selected, and Current gives null for it.
  std::unique_ptr<WorkArea> closing = std::move(areas_[current_ - 1]);
  return closing->Close();
}

Status Session::CloseAll() {
  std::vector<Error> errors;
  for (std::unique_ptr<WorkArea>& area : areas_) {
    if (area == nullptr) continue;
    // One failing area doesn't stop the rest from closing; the errors are returned joined.
    if (Status closed = area->Close(); !closed) errors.push_back(closed.error());
    area.reset();
  }
  current_ = 0;
  return tessaly::Join(std::move(errors));
}

Result<Expression> Session::Compile(std::string_view text) const {
  return Expression::Compile(text, functions_);
}

Result<Value> Session::Eval(const Expression& expression) {
  if (WorkArea* area = Current()) return area->Eval(expression);
  NoFields scope(variables_);
  return expression.Eval(scope);
}

}  // namespace xbase
