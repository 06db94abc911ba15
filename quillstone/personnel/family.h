// The entry rules that the PERSON file (technicians, agents and other
// staff) and the SOURCES file (sources of advertising) share: which legacy
// fields the user types, each field's picture for the signed-in user's
// country, and the validation of one typed value (postal code and phone by
// country, the required names, duplicate names). The two files differ only
// in the Family they pass; personnel.h and quillstone/sources hold the two.
//
// Pure functions: the store, the user's country and the canonical form
// come in through Ports. Any thread may call them.
#ifndef QUILLSTONE_PERSONNEL_FAMILY_H_
#define QUILLSTONE_PERSONNEL_FAMILY_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/schema/catalog.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"

namespace quillstone::personnel {

// One entry field.
struct Field {
  std::string Name{};
  // The GET picture of a character or date field; empty for numbers.
  std::string Picture{};
  // The numeric template of a number field ("9,999.99"); the entity puts
  // "@K " in front of it.
  std::string NumericPicture{};
  // The most characters the country's form takes (STATE and ZIP only).
  int MaxLength = 0;
  bool Uppercase = false;
  // Assigned from the file's counter at the first save, never typed.
  bool ReadOnly = false;

  friend bool operator==(const Field&, const Field&) = default;
};

// The signed-in user's country settings.
struct Country {
  bool Configured = false;  // the user's settings row was found
  std::string Name{};       // as kept, in any case and with any blanks
  std::string AreaCode{};   // the default telephone area code
};

// One typed value.
struct Input {
  schema::Field Field{};
  std::int64_t RecordID = 0;  // left out of the duplicate search
  std::optional<std::string> Value{};
  std::optional<std::string> Original{};    // absent for a new record
  std::optional<std::string> EntryValue{};  // the value when the cursor arrived
  bool New = false;
  bool Reverse = false;  // leaving the field backwards
  bool Help = false;     // check and change nothing
  // The entry layer assigned the field even if the text equals Original.
  bool Assigned = false;
  std::string ApprovedDuplicate{};  // the duplicate key already asked about
  bool AcceptedDuplicate = false;   // and the user accepted it
};

struct Ports {
  // The canonical text of a legacy field; its error text is shown.
  std::function<tessaly::Result<std::optional<std::string>>(const schema::Field&,
                                                            const std::optional<std::string>&)>
      Canonical{};
  // Whether another record of the file bears the name.
  std::function<tessaly::Result<bool>(const tessaly::Context&, std::int64_t record_id,
                                      std::string_view name)>
      NameExists{};
  // The current country of the signed-in user; may be absent.
  std::function<tessaly::Result<Country>(const tessaly::Context&)> PhoneCountry{};
};

// The verdict on a value: an error first, then Message (refuse, store
// nothing), then DuplicateKey (ask, then call again with it approved), then
// Set and Value.
struct Result {
  bool Set = false;
  std::optional<std::string> Value{};
  std::string Message{};
  std::string DuplicateKey{};

  friend bool operator==(const Result&, const Result&) = default;
};

// What makes one file of the family what it is.
struct Family {
  // "Personnel" or "Sources", in the fault texts.
  std::string_view Label;
  // The duplicate key's prefix: the table name and "/".
  std::string_view KeyPrefix;
  // The entry fields in order: a number field with its template, a date
  // field marked.
  struct Entry {
    std::string_view Name;
    std::string_view NumericPicture{};
    bool Date = false;
  };
  std::vector<Entry> Entries;
  // The required fields, each with its blank message; leaving one
  // backwards restores its entry value unchecked.
  struct Required {
    std::string_view Name;
    std::string_view Blank;
  };
  std::vector<Required> RequiredFields;
  // CLASS is a function class: restored on a backward exit and checked.
  bool FunctionClass = false;
};

// The family's fields in order, with the pictures of `country`.
std::vector<Field> Fields(const Family& family, const Country& country);

// The duplicate key of a name: the prefix and the name without trailing
// blanks.
std::string NameKey(const Family& family, std::string_view name);

// Validates one typed value. An error is a fault of the caller or the
// store; a user's mistake comes back in Result::Message.
tessaly::Result<Result> Validate(const Family& family, const tessaly::Context& ctx,
                                 const Input& input, const Country& country, const Ports& ports);

// The refusal of a PHONE or ZIP text under the country's picture, or the
// empty text: a masked phone takes digits and "()-. +" (at most ten
// digits); a Canadian postal code needs digits at its even places; the
// digit postal pictures take digits and blanks (and "-" for the default).
std::string CountryInputProblem(bool configured, std::string_view country, std::string_view field,
                                std::string_view text);

// A postal code laid out for the country, on its text without blanks: six
// Canadian characters as "A1A 1A1", nine digits under the default picture
// as "12345-6789"; anything else is kept as typed.
std::string LayOutPostalCode(std::string_view country, std::string_view text);

}  // namespace quillstone::personnel

#endif  // QUILLSTONE_PERSONNEL_FAMILY_H_
