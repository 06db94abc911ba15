// Calculated fields: fields whose value is never entered or stored but
// computed from other fields of the same record by an expression (the
// field's "computed" text).
//
// CompileCalculations turns the calculated fields of one field list (an
// entity's fields, then one projected field per virtual field of its
// one-to-one relations) into a plan whose steps come in dependency order.
// Evaluate runs the plan over the values a caller has. A calculated field
// whose inputs are missing or not readable gets no value at all: it is
// absent from the result, not null.
//
// A plan is immutable once compiled; any number of threads may evaluate it
// at once.
#ifndef TESSALY_DICT_CALCULATIONS_H_
#define TESSALY_DICT_CALCULATIONS_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/base/error.h"
#include "tessaly/dict/dict.h"
#include "tessaly/expression/program.h"
#include "tessaly/value/value.h"

namespace tessaly::dict {

class Calculations {
 public:
  // The names of the calculated fields in evaluation order.
  std::vector<std::string> Fields() const;

  // The fields that the calculated field `name` (exact) reads, in the byte
  // order of their upper-case names; none when `name` is not calculated.
  std::vector<std::string> Dependencies(std::string_view name) const;

  // The calculated values for the bound inputs. `readable` says which
  // fields the caller may read (a missing name is not readable); `today` is
  // the business date as YYYY-MM-DD, or empty when there is none.
  //
  // A binding under a calculated field's name, under a name the plan does
  // not know, or a readable input of the wrong kind or beyond the field's
  // scale fails. A step is skipped, and its field absent from the result,
  // when the field is not readable or one of its inputs is unreadable or
  // has no value (so the steps that read it are skipped too). Errors of a
  // step that runs fail the whole evaluation; no values are returned then.
  Result<std::map<std::string, value::Value>> Evaluate(
      const std::map<std::string, value::Value>& bindings,
      const std::map<std::string, bool>& readable, std::string_view today) const;

  // True when some step's expression calls TODAY, whether or not it would
  // run.
  bool RequiresBusinessDate() const;

 private:
  friend Result<Calculations> CompileCalculations(const std::vector<Field>& fields);

  struct calculation {
    Field field;
    expression::Program program;
    // The exact names of the fields the expression reads, each once.
    std::vector<std::string> deps;
  };

  // Every field given to the compiler, calculated or not, by exact name.
  std::map<std::string, Field, std::less<>> fields_;
  // Upper-case name -> exact name: expressions name fields in any case.
  std::map<std::string, std::string, std::less<>> names_;
  // One per calculated field, each after every calculated field it reads.
  std::vector<calculation> steps_;
};

// Compiles the calculated fields of `fields`, stopping at the first error:
// "calculation: empty field name", "calculation: ambiguous fields %s and %s"
// (two names equal in upper case), and "calculation %s: ..." for a kind or
// scale no expression can produce, a parse error, a TOTAL or COUNT call, an
// unknown field, an input of such a kind or scale, or a dependency cycle.
Result<Calculations> CompileCalculations(const std::vector<Field>& fields);

}  // namespace tessaly::dict

#endif  // TESSALY_DICT_CALCULATIONS_H_
