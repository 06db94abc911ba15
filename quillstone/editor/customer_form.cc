/*
 * Defines the entry form for a customer and turns the finished form into the policy used to store
 * it. CustomerFields makes one read-only draft that the fields' callbacks share; a callback
 * normalises the field's value, checks it, and answers with patches, a message, a question or a
 * lookup. What was checked or resolved is kept beside the visible fields in the form's own values,
 * under keys that start with an underscore. CustomerPolicy reads those keys and the clerk's
 * approvals afterwards, and passes on what still matches the fields.
 */
#include "quillstone/editor/customer_form.h"

#include <algorithm>
#include <array>
#include <utility>

#include "quillstone/orders/header.h"
#include "quillstone/orders/pricing.h"
#include "quillstone/personnel/family.h"
#include "quillstone/store/names.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/base/unicode.h"
#include "tessaly/base/utf8.h"
#include "tessaly/decimal/decimal.h"

namespace quillstone::editor {
namespace {

namespace unicode = tessaly::unicode;
namespace utf8 = tessaly::utf8;
using tessaly::Result;

// Written to BILL_PHONE to empty it; legacyPictureEmpty recognises this text as no phone.
constexpr std::string_view kEmptyPhoneMask = "(   )   -";
// The field name is appended, as in "customer_duplicate_PHONE". Under that code the approvals hold
// the key that was asked about, and under the code with "_choice" the option taken.
constexpr std::string_view kDuplicateCode = "customer_duplicate_";
// The prefixes ending in an underscore take a field name, while the two billing keys are complete.
// The "resolved" entries hold the text last settled, so that it is not looked up again; the "ref"
// entries hold the record it stands for.
constexpr std::string_view kCheckedKey = "_CUSTOMER_CHECKED_";
constexpr std::string_view kBillRef = "_CUSTOMER_BILL_REF";
constexpr std::string_view kBillResolved = "_CUSTOMER_BILL_RESOLVED";
constexpr std::string_view kResolved = "_CUSTOMER_RESOLVED_";
constexpr std::string_view kPartyRef = "_PARTY_REF_";

std::string textOf(const Values& values, std::string_view field) {
  return std::string(orders::TextOf(values, field));
}

std::string key(std::string_view prefix, std::string_view field) {
  return std::string(prefix) + std::string(field);
}

bool blank(std::string_view text) { return unicode::TrimSpace(text).empty(); }

// These countries get three characters for STATE instead of two.
bool threeLetterStates(std::string_view country) {
  const std::string name = normalized(country);
  return name == "U.K." || name == "AUSTRALIA" || name == "NEW ZEALAND";
}

// Nothing but blanks and the phone mask's "(", ")" and "-".
bool legacyPictureEmpty(std::string_view text) {
  return text.find_first_not_of(" ()-") == std::string_view::npos;
}

// CustomerPolicy parses this text back into a CustomerRef.
std::string refJSON(const store::CustomerRef& ref) {
  tessaly::json::Writer out;
  (void)ref.WriteJSON(out);
  return std::move(out).Take();
}

tessaly::Error conflict() { return tessaly::Error(store::ErrConflict); }

// A customer being entered, as far as its rules read it.
struct customerDraft {
  orderDraft pictures;
  schema::Table table;
  // Shared with whoever made the tables; the draft keeps them alive as long as a form callback can
  // run.
  std::shared_ptr<CustomerTables> reads;

  std::string country() const { return textOf(pictures.profile, "COUNTRY"); }
  // Tells a profile without COUNTRY from one whose COUNTRY is empty, which country() alone cannot
  // show.
  bool configured() const { return pictures.profile.contains("COUNTRY"); }

  // The form's COMPANY is the table's ACCT_NAME, so schema lookups and CanonicalValue must go
  // through this name, while patches use the form's name.
  static std::string column(std::string_view field) {
    return field == "COMPANY" ? "ACCT_NAME" : std::string(field);
  }
  const schema::Field* columnOf(std::string_view field) const { return table.Field(column(field)); }
  // Decides both the form's input setting and the conversion in field(), so the two agree. Phones
  // and ZIP follow their pictures; other fields are raised when their column has type "C", except
  // MAIL_AS, which keeps mixed case.
  bool uppercased(std::string_view field) const {
    if (field == "PHONE" || field == "BILL_PHONE") return !pictures.maskedPhone();
    if (field == "ZIP") return pictures.zipPicture().find('!') != std::string::npos;
    const schema::Field* described = columnOf(field);
    return field != "MAIL_AS" && described != nullptr && described->Type == "C";
  }

  // selection is null for ordinary validation and set when the clerk has picked an entry in a
  // lookup.
  Result<entry::Decision> field(const entry::Evaluation& eval,
                                const entry::Selection* selection) const;
  Result<entry::Decision> mailName(const entry::Evaluation& eval) const;

 private:
  Result<entry::Decision> duplicate(const entry::Evaluation& eval, const Values& copy,
                                    entry::Decision decision) const;
  Result<entry::Decision> billing(const entry::Evaluation& eval, const std::string& value,
                                  const Values& copy, const entry::Selection* selection,
                                  entry::Decision decision) const;
  Result<entry::Decision> party(const entry::Evaluation& eval, const std::string& value,
                                const Values& copy, const entry::Selection* selection,
                                entry::Decision decision) const;
};

// These fields can start a duplicate check, clear the billing customer or look up a record, so
// leaving one backwards puts its old value back instead.
bool restoredBackwards(std::string_view field) {
  for (const std::string_view name :
       {"PHONE", "COMPANY", "L_NAME", "SITE_BILL", "BILL_PHONE", "SOURCE", "AGENT"}) {
    if (field == name) return true;
  }
  return false;
}

// The steps build on each other: upper case, country check and layout, padding, zero for blank
// numbers, then the canonical form. The rules for single fields come last and see the canonical
// value. A problem found on the way is returned as a message in the decision, not as an error.
Result<entry::Decision> customerDraft::field(const entry::Evaluation& eval,
                                             const entry::Selection* selection) const {
  const entry::State& state = *eval.State;
  const std::string& name = eval.Field;
  if (restoredBackwards(name) && eval.Direction < 0) {
    return entry::Decision{.Patches = {{name, state.EntryValue}}};
  }
  Values copy = state.Values;
  std::string value = textOf(copy, name);
  // A new customer has no original, so its stored text counts as "" and a filled field counts as
  // changed.
  const std::string stored = state.Original ? textOf(*state.Original, name) : "";
  // An edit in the calling field counts as a change even if the text ends up equal to the stored
  // one.
  const bool changed =
      value != stored || (state.CallingField == name && !eval.Intent.InputEdit.empty());
  const bool phone = name == "PHONE" || name == "BILL_PHONE";
  if (changed && uppercased(name)) value = unicode::ToUpper(value);
  // An unchanged phone or postal code skips the country's rules, so one stored in another layout
  // does not block a save.
  if (changed && (phone || name == "ZIP")) {
    std::string problem =
        personnel::CountryInputProblem(configured(), country(), phone ? "PHONE" : "ZIP", value);
    if (!problem.empty()) return entry::Decision{.Message = std::move(problem)};
    value = phone ? pictures.formatPhone(value) : personnel::LayOutPostalCode(country(), value);
  }
  // Short job numbers get leading zeros to five characters: "42" becomes "00042". Blank stays
  // blank, and a number of five or more characters is left as it was typed.
  if (name == "MASTER_JOB" || name == "LAST_JOB") {
    const std::string trimmed(unicode::TrimSpace(value));
    if (!trimmed.empty() && utf8::RuneCount(trimmed) < 5) {
      value = std::string(5 - utf8::RuneCount(trimmed), '0') + trimmed;
    }
  }
  const schema::Field* described = columnOf(name);
  // A blank numeric field is stored as zero with the column's number of decimals.
  if (described != nullptr && described->Type == "N" && blank(value)) {
    value = tessaly::decimal::Format(0, described->Decimals);
  }
  auto canonical = reads->CanonicalValue("CUSTOMER", column(name), value);
  if (!canonical) return entry::Decision{.Message = canonical.error().message()};
  entry::Decision decision{.Patches = {{name, *canonical}}};
  // The helpers called below read the copy, so it must hold the canonical value before they run.
  copy[name] = *canonical;
  value = canonical->value_or("");

  // A value is checked against the choices when the clerk changes it; one
  // the record already holds (an earlier release's "J" or "E") stays as it
  // is, so that any other change of the customer can still be saved.
  if (name == "NEXT_TYPE" && changed && !value.empty() &&
      std::string_view("MCO ").find(value[0]) == std::string_view::npos) {
    // Just the first character is compared, and a space passes as well as the three letters.
    decision.Message = "Choose Mail, Call, or Other.";
    return decision;
  }
  if (name == "SITE_BILL") {
    // When another field is the calling one, the value is normalised but has no side effects;
    // otherwise a later check of the form would clear the billing customer again.
    if (state.CallingField != name) return decision;
    if (changed && !value.empty() &&
        std::string_view("SB2").find(value[0]) == std::string_view::npos) {
      decision.Message = "Choose Site, Billing, or Both.";
      return decision;
    }
    // Everything but "S", including an empty value, clears the billing phone, name and reference
    // together. The jump passes over the billing fields, but is left out while saving.
    if (value != "S") {
      decision.Patches["BILL_PHONE"] = std::string(kEmptyPhoneMask);
      decision.Patches["BILL_TO"] = "";
      decision.Patches[std::string(kBillRef)] = std::nullopt;
      if (eval.Intent.Action != "save") decision.Jump = "MASTER_JOB";
    }
    return decision;
  }
  // The last name is checked for duplicates only when there is no company.
  if (name == "PHONE" || name == "COMPANY" ||
      (name == "L_NAME" && blank(textOf(copy, "COMPANY")))) {
    return duplicate(eval, copy, std::move(decision));
  }
  if (name == "BILL_PHONE") return billing(eval, value, copy, selection, std::move(decision));
  if (name == "SOURCE" || name == "AGENT") {
    return party(eval, value, copy, selection, std::move(decision));
  }
  return decision;
}

// Works in two rounds. The first finds the duplicate and returns a question; once it is answered,
// the field is validated again and the answer is found among the approvals.
Result<entry::Decision> customerDraft::duplicate(const entry::Evaluation& eval, const Values& copy,
                                                 entry::Decision decision) const {
  const entry::State& state = *eval.State;
  const std::string& name = eval.Field;
  const std::string action = eval.Intent.Action;
  // The search is limited to the field being left, and to a value that differs from the one it had
  // on entry.
  if (state.CallingField != name || action == "jump" || action == "screen" ||
      copy.at(name) == state.EntryValue) {
    return decision;
  }
  const std::string form_key = store::CustomerFormKey(copy, name);
  if (blank(form_key)) return decision;
  TY_ASSIGN_OR_RETURN(const bool exists, reads->CustomerFormDuplicate(form_key));
  const std::string code = key(kDuplicateCode, name);
  const auto approved = state.Approved.find(code);
  const auto choice = state.Approved.find(code + "_choice");
  // An answer counts for the key it was given for. If the clerk accepts one phone and then types
  // another, the keys differ and the question is asked again.
  const bool answered = approved != state.Approved.end() && approved->second == form_key;
  if (exists && !answered) {
    // Cancelling and the default both mean "review", so a duplicate is accepted by an explicit
    // choice alone.
    decision.Question = entry::Question{
        .CancelChoice = "review",
        .Title = "Already have this entry\xE2\x80\xA6",
        .Options = {{.Value = "accept", .Label = "Yes \xE2\x80\x94 accept as new"},
                    {.Value = "review", .Label = "No \xE2\x80\x94 change entry"}},
        .Default = "review",
        .Code = code,
        .Field = name,
        .Message = "Accept this as another record?",
        .Key = form_key,
    };
    return decision;
  }
  if (exists && (choice == state.Approved.end() || choice->second != "accept")) {
    decision.Message = "Change this entry or explicitly accept the duplicate.";
    return decision;
  }
  // Reached when there is no duplicate or it was accepted. The key is kept so that CustomerPolicy
  // can tell whether the field has changed since the check.
  decision.Patches[key(kCheckedKey, name)] = form_key;
  return decision;
}

// Settles the billing customer from a lookup pick or from a typed phone. Both ways end in the same
// four patches, so phone, name and reference describe one record.
Result<entry::Decision> customerDraft::billing(const entry::Evaluation& eval,
                                               const std::string& value, const Values& copy,
                                               const entry::Selection* selection,
                                               entry::Decision decision) const {
  const entry::State& state = *eval.State;
  if (state.CallingField != eval.Field && selection == nullptr) return decision;
  // An empty phone drops the reference and the resolved text, so no earlier billing customer is
  // passed to the store.
  if (selection == nullptr && legacyPictureEmpty(value)) {
    decision.Patches[std::string(kBillRef)] = std::nullopt;
    decision.Patches[std::string(kBillResolved)] = std::nullopt;
    return decision;
  }
  store::Record taken;
  if (selection != nullptr) {
    TY_ASSIGN_OR_RETURN(taken, reads->Get("CUSTOMER", selection->ID));
    // The record is read again after the pick. If it was deleted or its version moved on since the
    // lookup listed it, the pick is refused as a conflict.
    if (taken.Deleted || taken.Version != selection->Version) return std::unexpected(conflict());
  } else {
    // A phone already resolved, or the same as on entry, keeps its reference without another
    // search.
    if (value == textOf(copy, kBillResolved) || value == state.EntryValue.value_or("")) {
      return decision;
    }
    TY_ASSIGN_OR_RETURN(const auto matches,
                        reads->CustomerFormBillingMatches(value, textOf(copy, "ACCT_NAME")));
    // A single match is taken at once; none or several open the customer lookup, seeded with the
    // typed phone.
    if (matches.size() != 1) {
      decision.Lookup = entry::Lookup{.Kind = "customer", .Field = eval.Field, .Seed = value};
      return decision;
    }
    taken = matches.front();
  }
  const std::string phone = store::Text(taken.Values, "PHONE");
  decision.Patches["BILL_PHONE"] = phone;
  decision.Patches["BILL_TO"] = store::Text(taken.Values, "ACCT_NAME");
  // The resolved text equals the phone patched above, so a later check of that same text returns
  // early.
  decision.Patches[std::string(kBillResolved)] = phone;
  decision.Patches[std::string(kBillRef)] = refJSON({.ID = taken.ID, .Version = taken.Version});
  return decision;
}

// Settles SOURCE or AGENT in one of two ways: linked to a record, or as plain text without a
// reference. Plain text needs a manual selection or the clerk's consent through missingReference.
Result<entry::Decision> customerDraft::party(const entry::Evaluation& eval,
                                             const std::string& value, const Values& copy,
                                             const entry::Selection* selection,
                                             entry::Decision decision) const {
  const entry::State& state = *eval.State;
  const std::string& name = eval.Field;
  if (state.CallingField != name && selection == nullptr) return decision;
  const std::string party_ref = key(kPartyRef, name);
  const std::string resolved = key(kResolved, name);
  const bool manual = selection != nullptr && selection->Manual;
  // An empty field drops its reference. A pick from the lookup still goes on, because it fills the
  // field itself.
  if (value.empty() && (selection == nullptr || manual)) {
    decision.Patches[party_ref] = std::nullopt;
    return decision;
  }
  // The text stands without a record, and marking it resolved keeps a later check from asking
  // about it again.
  if (manual) {
    decision.Patches[resolved] = value;
    decision.Patches[party_ref] = std::nullopt;
    return decision;
  }
  const std::string table = name == "SOURCE" ? "SOURCES" : "PERSON";
  store::Record taken;
  if (selection != nullptr) {
    TY_ASSIGN_OR_RETURN(taken, reads->Get(table, selection->ID));
    if (taken.Deleted || taken.Version != selection->Version) return std::unexpected(conflict());
    // The lookup entry comes from the general PERSON table, so a picked agent must also have a
    // class that starts with "A".
    if (name == "AGENT" && !store::Text(taken.Values, "CLASS").starts_with("A")) {
      return std::unexpected(tessaly::Error(store::ErrInvalid));
    }
  } else {
    if (value == state.EntryValue.value_or("") || value == textOf(copy, resolved)) {
      return decision;
    }
    const std::string kind = name == "SOURCE" ? "source" : "person";
    TY_ASSIGN_OR_RETURN(auto match, reads->CustomerReferenceMatch(kind, value));
    // Without a unique match missingReference supplies the decision to show, or reports that the
    // clerk has already accepted the text.
    if (!match.Unique || !match.Record) {
      auto [asked, accepted] = missingReference(eval, kind, value);
      if (accepted) {
        decision.Patches[resolved] = value;
        decision.Patches[party_ref] = std::nullopt;
        return decision;
      }
      // insert does not replace existing keys, so patches already set by missingReference win and
      // the canonical value is added beside them.
      asked.Patches.insert(decision.Patches.begin(), decision.Patches.end());
      return asked;
    }
    taken = std::move(*match.Record);
  }
  // The field takes the record's account name, which may be spelled differently from what was
  // typed. CustomerPolicy later drops a reference whose name differs from the field.
  const std::string account = store::Text(taken.Values, "ACCT_NAME");
  decision.Patches[name] = account;
  stampPartyReference(decision.Patches, name, taken);
  decision.Patches[resolved] = account;
  return decision;
}

// Proposes a mailing name when MAIL_AS is blank and leaves an existing one alone. Missing parts
// leave extra spaces, which the capitalisation drops: no salutation, "ANN" and "LEE" give "Ann
// Lee".
Result<entry::Decision> customerDraft::mailName(const entry::Evaluation& eval) const {
  const Values& values = eval.State->Values;
  if (!blank(textOf(values, "MAIL_AS"))) return entry::Decision{};
  const std::string joined = textOf(values, "SALUTATION") + " " + textOf(values, "F_NAME") + " " +
                             textOf(values, "L_NAME");
  // The cut to 45 characters comes after capitalising, because added periods make the name longer.
  const std::string name = store::FirstCharacters(customerCapitalize(joined, U' '), 45);
  TY_ASSIGN_OR_RETURN(auto canonical, reads->CanonicalValue("CUSTOMER", "MAIL_AS", name));
  return entry::Decision{.Patches = {{"MAIL_AS", std::move(canonical)}}};
}

// ---- Capitalisation, one character at a time.

constexpr std::array<std::u32string_view, 35> kAbbreviations = {
    U"apt",  U"ave", U"bl", U"blvd", U"crt", U"dr",   U"expy", U"hts", U"hosp",
    U"inst", U"jct", U"lk", U"lks",  U"ln",  U"mdws", U"plms", U"pk",  U"pkwy",
    U"plz",  U"rdg", U"rd", U"rm",   U"rt",  U"sh",   U"sq",   U"st",  U"ter",
    U"tpke", U"un",  U"vw", U"vlg",  U"mr",  U"ms",   U"mrs",  U"jr"};

std::u32string lowered(std::u32string_view text) {
  std::u32string out(text);
  for (char32_t& rune : out) rune = unicode::ToLower(rune);
  return out;
}

// The list is in lower case without periods, so the caller must pass a lowered word; "st." with
// its period does not match and gets no second one.
bool abbreviation(std::u32string_view lower) {
  return !lower.empty() &&
         std::find(kAbbreviations.begin(), kAbbreviations.end(), lower) != kAbbreviations.end();
}

// Compares without regard to case, and is true for a single character too. It keeps forms such as
// "III" in capitals.
bool oneRuneRepeated(std::u32string_view token) {
  return !token.empty() && std::all_of(token.begin(), token.end(), [&](char32_t rune) {
    return unicode::FoldSmallest(rune) == unicode::FoldSmallest(token.front());
  });
}

// Looks at the last digit with its ending, so "42nd" is found through "2nd".
bool ordinal(std::u32string_view lower) {
  for (const std::u32string_view end :
       {U"1st", U"2nd", U"3rd", U"4th", U"5th", U"6th", U"7th", U"8th", U"9th", U"0th"}) {
    if (lower.ends_with(end)) return true;
  }
  return false;
}

// Splits the text at the delimiter, rewrites each piece and joins them again; runs of the
// delimiter shrink to one. "MR JOHN O" becomes "Mr. John O.".
std::u32string capitalize(std::u32string_view text, char32_t delimiter) {
  std::u32string result;
  std::u32string_view rest = text;
  while (rest.find_first_not_of(U' ') != std::u32string_view::npos) {
    while (!rest.empty() && rest.front() == delimiter) rest.remove_prefix(1);
    if (rest.empty()) break;
    const std::size_t split = rest.find(delimiter);
    const bool last = split == std::u32string_view::npos;
    std::u32string token = lowered(rest.substr(0, split));
    // Only pieces split at spaces are split further, so the recursion goes one level deep.
    // "smith-jones" comes back as "Smith-Jones". A separator at the end of the piece does not
    // count, so "st." stays whole.
    if (delimiter == U' ') {
      for (const char32_t separator : {U'.', U'-', U'&', U'/', U'\\'}) {
        const std::size_t at = token.find(separator);
        if (at != std::u32string::npos && at + 1 < token.size()) {
          token = capitalize(token, separator);
        }
      }
    }
    // The period is added before the tests below, so "jr" is already "jr." when they run. Pieces
    // split at periods are left out, as the delimiter supplies theirs.
    if (delimiter != U'.' && abbreviation(lowered(token))) token = lowered(token) + U".";
    const std::u32string lower = lowered(token);
    // The first branch that fits wins. Here a last initial gets its missing period, so "j.r" and
    // "j.r." both become "J.R.". The next branch does the same for a lone initial between spaces,
    // but leaves digits and the listed signs alone.
    if (token.size() == 1 && delimiter == U'.' && last) {
      token += U'.';
    } else if (token.size() == 1 && delimiter != U'.' && delimiter != U'-' &&
               std::u32string_view(U"&-.#;:+0123456789").find(token.front()) ==
                   std::u32string_view::npos) {
      token += U'.';
    } else if (lower.starts_with(U"mc") && token.size() > 2) {
      // "mcdonald" becomes "McDonald"; the size test above makes sure there is a third letter to
      // raise.
      token = U"Mc" + std::u32string(1, unicode::ToUpper(token[2])) + token.substr(3);
    } else if (oneRuneRepeated(token)) {
      for (char32_t& rune : token) rune = unicode::ToUpper(rune);
    } else if ((lower == U"inc" || lower == U"ltd") && delimiter != U'.') {
      token = lower + U".";
    } else if (delimiter != U'.' && ordinal(lower)) {
      token += U'.';
    }
    if (!token.empty()) {
      // Raising the first letter comes after the branches, because several of them leave the piece
      // in lower case, such as "inc.".
      token.front() = unicode::ToUpper(token.front());
      result += token;
    }
    if (last) break;
    result += delimiter;
    rest.remove_prefix(split + 1);
  }
  while (!result.empty() && result.back() == U' ') result.pop_back();
  return result;
}

}  // namespace

// Works on decoded characters and not on bytes, so a letter of several bytes is raised or compared
// as a whole.
std::string customerCapitalize(std::string_view text, char32_t delimiter) {
  return utf8::Encode(capitalize(utf8::Decode(text), delimiter));
}

// Builds the fields in the order of customerFormFields. The callbacks hold the draft through a
// shared pointer, and the draft has its own copies of the profile and the table, so the definition
// can outlive the arguments.
entry::Definition CustomerFields(const Values& profile, const schema::Table& customer,
                                 std::shared_ptr<CustomerTables> reads) {
  auto draft = std::make_shared<const customerDraft>(customerDraft{
      .pictures = orderDraft{.profile = profile}, .table = customer, .reads = std::move(reads)});
  const bool masked = draft->pictures.maskedPhone();
  const std::string country = normalized(draft->country());
  entry::Definition definition;
  for (const std::string_view form_name : customerFormFields) {
    const std::string name(form_name);
    entry::Field field{.UppercaseInput = draft->uppercased(name), .Name = name, .Screen = 1};
    field.Validate = [draft](const entry::Evaluation& eval) { return draft->field(eval, nullptr); };
    if (name == "PHONE" || name == "BILL_PHONE") {
      if (masked) field.InputPicture = "@K (999)999-9999";
      // The billing phone shares the input picture but gets no skip rule.
      if (name == "PHONE") field.InputSkip = draft->pictures.phonePictureSkip(name);
    } else if (name == "STATE") {
      field.InputPicture = draft->pictures.characterPicture(name);
      field.InputMaxLength = threeLetterStates(country) ? 3 : 2;
    } else if (name == "ZIP") {
      field.InputPicture = draft->pictures.zipPicture();
      // The length follows the country: 7 characters for Canada, 4 for Australia and 10 elsewhere.
      field.InputMaxLength = country == "CANADA" ? 7 : country == "AUSTRALIA" ? 4 : 10;
    } else if (name == "MAIL_AS") {
      // Runs on preparing the field, so the proposed name is built from the name fields as they
      // stand then.
      field.Prepare = [draft](const entry::Evaluation& eval) { return draft->mailName(eval); };
    } else if (name == "BILL_TO" || name == "CREDIT_BAL") {
      // The clerk cannot enter these fields; BILL_TO is filled by the billing check.
      field.When = [](const entry::State&) { return false; };
    } else if (name == "LAST_JOB") {
      field.NumericPicture = "99999";
    } else if (name == "LAST_TOTAL" || name == "AVG_TOTAL") {
      field.NumericPicture = "9,999,999.99";
    } else if (name == "TIMES") {
      field.NumericPicture = "999";
    } else if (name == "LAST_WAIT" || name == "AVG_WAIT") {
      field.NumericPicture = "9,999";
    } else if (name == "COMPANY_ID") {
      field.NumericPicture = "99";
    }
    // Stands outside the chain because CREDIT_BAL has already taken the branch that closes the
    // field; a further else branch for it would not be reached.
    if (name == "CREDIT_BAL") field.NumericPicture = "9,999,999.99";
    if (name == "BILL_PHONE" || name == "SOURCE" || name == "AGENT") {
      // A pick runs through the same method as typing, so the picked field is normalised before
      // its record is applied.
      field.ResolveLookup = [draft](const entry::Evaluation& eval,
                                    const entry::Selection& selection) {
        return draft->field(eval, &selection);
      };
    }
    definition.Fields.push_back(std::move(field));
  }
  return definition;
}

// Collects what the form has established. Each entry is compared with the current values or needs
// an explicit approval, so results for a value that has since changed are left out.
store::CustomerFormPolicy CustomerPolicy(const entry::State& state) {
  store::CustomerFormPolicy policy;
  const Values& values = state.Values;
  for (const char* field : {"PHONE", "COMPANY", "L_NAME"}) {
    // The key is computed again from the present values. If the phone was edited after its check,
    // the two keys differ and the field is not reported as checked.
    const std::string checked = textOf(values, key(kCheckedKey, field));
    if (!checked.empty() && checked == store::CustomerFormKey(values, field)) {
      policy.CheckedKeys[field] = checked;
    }
    const std::string code = key(kDuplicateCode, field);
    const auto choice = state.Approved.find(code + "_choice");
    const auto approved = state.Approved.find(code);
    // Both approvals are needed: the choice must be "accept", and the entry under the code itself
    // supplies the key that was accepted.
    if (choice != state.Approved.end() && choice->second == "accept" &&
        approved != state.Approved.end()) {
      policy.DuplicateKeys[field] = approved->second;
    }
  }
  // A reference that does not parse leaves the policy's billing at its default.
  if (auto billing = tessaly::json::FromText<store::CustomerRef>(textOf(values, kBillRef))) {
    policy.Billing = *billing;
  }
  for (const char* field : {"SOURCE", "AGENT"}) {
    auto reference =
        tessaly::json::FromText<entry::OrderPartyReference>(textOf(values, key(kPartyRef, field)));
    // The name in the reference must equal the field's text; otherwise the link belongs to an
    // earlier value and is not passed on.
    if (reference && reference->Name == textOf(values, field)) {
      policy.Parties.push_back(std::move(*reference));
    }
  }
  return policy;
}

}  // namespace quillstone::editor
