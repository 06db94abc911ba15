// Session: the work areas of one xBase runtime, the selected area, the
// memory variables and the functions that expressions call, with the
// runtime's calls by their names (UseArea for DBUSEAREA, Select for
// SELECT(), SelectArea for DBSELECTAREA, CloseArea for DBCLOSEAREA).
//
// Areas are numbered from 1; a new area takes the lowest free number.
// Aliases are xBase names, compared without regard to case, unique within
// the session.
//
// A Session and its areas are used by one thread at a time.
#ifndef XBASE_SESSION_H_
#define XBASE_SESSION_H_

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "xbase/env.h"
#include "xbase/expression.h"
#include "xbase/table.h"
#include "xbase/work_area.h"

namespace xbase {

class Session {
 public:
  explicit Session(Env& env = Env::Default(), Functions functions = Functions::Standard());
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Opens the table at `path` in a new area under `alias` and selects it.
  Status UseArea(const std::string& path, std::string_view alias, OpenOptions options);
  // Writes a new empty table (Table::Create); it is not opened.
  Status Create(const std::string& path, std::span<const Field> fields);

  // The number of the area under `alias`, 0 when there is none.
  int Select(std::string_view alias) const;
  Status SelectArea(std::string_view alias);
  // Whether the selected area has a table open.
  bool Used() const { return Current() != nullptr; }
  // The selected area, null when none is.
  WorkArea* Current() const;
  // The area under `alias`, null when there is none.
  WorkArea* Area(std::string_view alias) const;
  // Closes the selected area; nothing to do when none is open.
  Status CloseArea();
  Status CloseAll();

  Variables& variables() { return variables_; }
  const Functions& functions() const { return functions_; }
  // Adds `function` under `name` to the functions of the session and of
  // every open area (WorkArea::RegisterFunction).
  void RegisterFunction(std::string_view name, const Function& function);
  Result<Expression> Compile(std::string_view text) const;
  // Evaluates `expression` against the selected area's current record
  // (with no area selected, against no fields).
  Result<Value> Eval(const Expression& expression);

 private:
  Env& env_;
  Functions functions_;
  Variables variables_;
  std::vector<std::unique_ptr<WorkArea>> areas_;  // area number - 1; null when free
  int current_ = 0;                               // 0: none selected
};

}  // namespace xbase

#endif  // XBASE_SESSION_H_
