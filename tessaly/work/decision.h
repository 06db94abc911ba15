// Questions that a unit of work, a guard or an entry callback puts to the
// user (Decision), the GET dialogs some of them open (DialogRef) and the
// answers that come back (Answer).
//
// A question is identified by its ID and pinned to the facts it was built
// from (Facts): an answer counts only when it carries the same ID and the
// same facts, so an answer to an earlier version of a question is never
// taken for an answer to the current one.
//
// All types here are plain values: a copy shares nothing that can change
// with its source. The JSON forms name their members after the fields;
// empty lists and maps are written as null, and the members that the field
// comments call unserialised are neither written nor read.
#ifndef TESSALY_WORK_DECISION_H_
#define TESSALY_WORK_DECISION_H_

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/base/error.h"
#include "tessaly/base/json.h"
#include "tessaly/record/record.h"

namespace tessaly::work {

// By which a command or hook ends its unit, or an entry callback abandons
// its entry, because the user cancelled a question. Callers test for it
// with Is, through any wrapping.
inline constexpr ErrorKind ErrCancelled{"work: cancelled"};

// How grave a question is; 0 when the asker leaves it unset.
enum class Severity : std::uint8_t {
  Info = 1,
  Warning = 2,
  Danger = 3,
};

struct Button {
  std::string ID{};
  std::string Label{};

  bool operator==(const Button&) const = default;

  Status WriteJSON(json::Writer& out) const;
  static tessaly::Result<Button> ReadJSON(const nlohmann::json& tree,
                                          std::string_view where = "Button");
};

// One entry field of a dialog. JSON members "name" and "label", the label
// left out when empty.
struct GET {
  std::string Name{};
  std::string Label{};

  bool operator==(const GET&) const = default;

  Status WriteJSON(json::Writer& out) const;
  static tessaly::Result<GET> ReadJSON(const nlohmann::json& tree, std::string_view where = "GET");
};

// A declared GET dialog to open for a question, with the values it opens
// with. Absent and empty maps and GET lists are different states and
// survive copies and the JSON form.
struct DialogRef {
  // Working memory of the dialog's draft; never serialised.
  std::optional<record::ValueMap> Working{};
  // The declared dialog's name, also the nested entry's form.
  std::string Name{};
  std::optional<record::ValueMap> Initial{};
  // When present (even empty), selects and orders the dialog's fields.
  std::optional<std::vector<GET>> GetList{};
  std::string AcceptLabel{};
  std::string CancelLabel{};

  // An independent copy. Every copy of a DialogRef is one; Clone names the
  // intent at call sites that hand a reference on.
  DialogRef Clone() const { return *this; }

  // The reference for asking the same dialog again after the user answered
  // `previous`: its Initial holds the previous values (only those of fields
  // in the GET list when there is one, even an empty one), overlaid by the
  // reference's own initial values. Everything else is unchanged.
  DialogRef Reask(const record::ValueMap& previous) const;

  Status WriteJSON(json::Writer& out) const;
  static tessaly::Result<DialogRef> ReadJSON(const nlohmann::json& tree,
                                             std::string_view where = "DialogRef");
};

// A question: either buttons to choose from or a dialog to fill in.
struct Decision {
  std::string ID{};
  std::string Title{};
  std::string Question{};
  work::Severity Severity{};
  std::vector<Button> Buttons{};
  // Button IDs: the button chosen by default, and the one that cancels.
  std::string Default{};
  std::string Cancel{};
  std::optional<DialogRef> Dialog{};
  // The facts the question was built from, chosen by the asker and echoed
  // by the answer.
  std::string Facts{};
  // Messages by field name, shown on the dialog's fields when it opens.
  std::map<std::string, std::string> Issues{};

  // Success for a question that can be shown, else the first rule broken:
  // an ID; exactly one of buttons and a dialog; a dialog with a name and
  // without default or cancel button; button IDs non-empty and unique; a
  // default and a cancel button among them. Plain errors.
  Status Validate() const;

  tessaly::Result<std::string> ToJSON() const;
  Status WriteJSON(json::Writer& out) const;
  static tessaly::Result<Decision> FromJSON(std::string_view text);
  static tessaly::Result<Decision> ReadJSON(const nlohmann::json& tree,
                                            std::string_view where = "Decision");
};

// The user's answer to a Decision.
struct Answer {
  // The dialog that answered, and its values as they stood when it was
  // left (also when cancelled); never serialised.
  std::string Dialog{};
  record::ValueMap DialogValues{};
  // The operation that asked (empty for the root operation or a field
  // question).
  std::string Scope{};
  std::string DecisionID{};
  bool Cancelled = false;
  // The chosen button's ID.
  std::string Button{};
  // The accepted values of a dialog.
  record::ValueMap Values{};
  // The facts of the decision answered.
  std::string Facts{};
  // The revision of the draft or request the answer refers to.
  std::int64_t Revision = 0;

  tessaly::Result<std::string> ToJSON() const;
  Status WriteJSON(json::Writer& out) const;
  static tessaly::Result<Answer> FromJSON(std::string_view text);
  static tessaly::Result<Answer> ReadJSON(const nlohmann::json& tree,
                                          std::string_view where = "Answer");
};

// The error by which a unit stops to ask a question; find it with
// err.As<DecisionRequired>(). Made with MakeError.
struct DecisionRequired {
  work::Decision Decision{};

  // "decision required: " and the decision's ID.
  std::string Error() const;
};

}  // namespace tessaly::work

#endif  // TESSALY_WORK_DECISION_H_
