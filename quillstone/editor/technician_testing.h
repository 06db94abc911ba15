// A technician backend over a few PERSON records with scripted conflicts,
// counting its calls, for the tests of the technician rules.
#ifndef QUILLSTONE_EDITOR_TECHNICIAN_TESTING_H_
#define QUILLSTONE_EDITOR_TECHNICIAN_TESTING_H_

#include <map>
#include <string>
#include <vector>

#include "quillstone/editor/technician.h"
#include "quillstone/orders/money.h"
#include "quillstone/store/errors.h"
#include "tessaly/base/unicode.h"

namespace quillstone::editor {

// Answers from public members that a test may change between calls, so a later answer can differ
// from an earlier one. The overrides count themselves before doing anything else, failing calls
// included.
class fakeTechnicianBackend : public TechnicianBackend {
 public:
  // Searched from the front, so with duplicates the earlier record wins.
  std::vector<store::Record> people;
  // Conflicts by upper-cased name.
  std::map<std::string, std::vector<TechnicianConflict>> conflicts;
  // Answered by TechnicianContext instead of the facts, when set.
  std::optional<tessaly::Error> context_error;
  // TechnicianContext goes through Get when it has a person id, and such a request therefore adds
  // two.
  int calls = 0;

  // TECH and absent or empty text pass through as they are. Other fields are treated as amounts
  // with two decimals, and text that Fixed rejects returns its error.
  Result<std::optional<std::string>> CanonicalValue(
      std::string_view, std::string_view field, const std::optional<std::string>& text) override {
    ++calls;
    if (field == "TECH" || !text || text->empty()) return text;
    auto exact = orders::Fixed(*text, 2);
    if (!exact) return std::unexpected(exact.error());
    return orders::Format(*exact, 2);
  }

  // The table name is ignored and deleted records are returned too, so the caller has to test
  // Deleted.
  Result<store::Record> Get(const Context&, std::string_view, std::int64_t id) override {
    ++calls;
    for (const store::Record& person : people) {
      if (person.ID == id) return person;
    }
    return std::unexpected(tessaly::Error(store::ErrNotFound));
  }

  // Ignores case and skips deleted people. With two live SMITH records the match holds the first
  // and Unique is false; with none, Unique is also false and the record stays default.
  Result<PersonMatch> MatchTechnician(const Context&, std::string_view text) override {
    ++calls;
    PersonMatch match;
    int found = 0;
    for (const store::Record& person : people) {
      if (person.Deleted ||
          !tessaly::unicode::EqualFold(store::Text(person.Values, "ACCT_NAME"), text)) {
        continue;
      }
      if (found++ == 0) match.Record = person;
    }
    match.Unique = found == 1;
    return match;
  }

  // Unlike MatchTechnician, this compares the name exactly, case included. The empty-name test
  // keeps a record without an ACCT_NAME from matching.
  Result<PersonFound> OpeningOrderPerson(const Context&, std::string_view name) override {
    ++calls;
    for (const store::Record& person : people) {
      if (!person.Deleted && store::Text(person.Values, "ACCT_NAME") == name && !name.empty()) {
        return PersonFound{.Record = person, .Found = true};
      }
    }
    return PersonFound{};
  }

  // The return type is qualified because this method hides the type of the same name inside the
  // class.
  Result<editor::TechnicianContext> TechnicianContext(const Context&, std::string_view name,
                                                      std::string_view date, std::string_view slot,
                                                      std::int64_t order_id, std::int64_t person_id,
                                                      std::int64_t person_version) override {
    ++calls;
    // A scripted error wins over the person and conflict data.
    if (context_error) return std::unexpected(*context_error);
    editor::TechnicianContext context{.LaborRate = "0.00",
                                      .MinimumLabor = "0.00",
                                      .CommissionRate = "0.00",
                                      .MinimumCommission = "0.00",
                                      .AddonRate = "0.00"};
    // Without a person the zero rates above stay and nothing is looked up.
    if (person_id > 0) {
      TY_ASSIGN_OR_RETURN(const store::Record person,
                          Get(Context::Background(), "PERSON", person_id));
      // A person_version of 0 skips the version comparison, but a deleted person is still a
      // conflict.
      if (person.Deleted || (person_version > 0 && person.Version != person_version)) {
        return std::unexpected(tessaly::Error(store::ErrConflict));
      }
      auto rate = [&](const char* field) {
        const std::string text = store::Text(person.Values, field);
        return text.empty() ? std::string("0") : text;
      };
      // Replaces the whole context, so conflicts must be filled in after this.
      context = {.PersonID = person_id,
                 .PersonVersion = person.Version,
                 .LaborRate = rate("LABOR_RATE"),
                 .MinimumLabor = rate("MIN_LABOR"),
                 .CommissionRate = rate("COMM_RATE"),
                 .MinimumCommission = rate("MIN_COMM"),
                 .AddonRate = rate("ADDON_RATE")};
    }
    // Conflicts go by name, so they are added even when no person id was given.
    auto listed = conflicts.find(normalized(name));
    if (listed != conflicts.end()) context.Conflicts = listed->second;
    return SealTechnicianContext(name, date, slot, order_id, std::move(context));
  }
};

// A PERSON record of a technician.
inline store::Record technicianPerson(std::int64_t id, std::string name, store::Values rates,
                                      std::int64_t version = 1) {
  // Set last, so these two override the same keys in rates.
  rates["ACCT_NAME"] = std::move(name);
  rates["CLASS"] = "T";
  return store::Record{.ID = id, .Version = version, .Values = std::move(rates)};
}

}  // namespace quillstone::editor

#endif  // QUILLSTONE_EDITOR_TECHNICIAN_TESTING_H_
