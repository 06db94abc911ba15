/*
 * Prepares and checks what a technician row of an order rests on: the person's rates, conflicting
 * work, time and pay. A context is sealed with a fingerprint over its contents and the name, date,
 * slot and order it was read for; before a save it is read again, and the row is refused when the
 * fingerprint differs from the one the draft carries. Time moves between HHH:MM text and whole
 * seconds, and the pay helpers work out unrecorded wages or commission and word the questions
 * about amounts outside their bounds.
 */
#include "quillstone/editor/technician.h"

#include <algorithm>
#include <charconv>

#include "quillstone/calendar/fingerprint.h"
#include "quillstone/commission/percentage.h"
#include "quillstone/orders/money.h"
#include "quillstone/orders/values.h"
#include "quillstone/store/errors.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/base/unicode.h"

namespace quillstone::editor {
namespace {

namespace json = tessaly::json;
using tessaly::unicode::TrimSpace;

// 999:59 in seconds, 3,596,400 + 3,540 = 3,599,940, the most the three-digit hour format can show.
constexpr std::int64_t kLongestTechnicianTime = 999 * 3600 + 59 * 60;

// What a technician context is sealed over.
struct sealedFacts {
  std::string Name{};
  std::string Date{};
  std::string Slot{};
  std::int64_t OrderID = 0;
  const TechnicianContext* Context = nullptr;

  Status WriteJSON(json::Writer& out) const {
    out.BeginObject();
    TY_TRY(json::WriteMember(out, "Name", Name));
    TY_TRY(json::WriteMember(out, "Date", Date));
    TY_TRY(json::WriteMember(out, "Slot", Slot));
    TY_TRY(json::WriteMember(out, "OrderID", OrderID));
    TY_TRY(json::WriteMember(out, "Context", *Context));
    out.EndObject();
    return {};
  }
};

}  // namespace

// Both versions are written, so a new version of the conflicting entry or of its order alters the
// sealed context even when number and duration stay the same.
Status TechnicianConflict::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "ID", ID));
  TY_TRY(json::WriteMember(out, "Version", Version));
  TY_TRY(json::WriteMember(out, "OrderID", OrderID));
  TY_TRY(json::WriteMember(out, "OrderVersion", OrderVersion));
  TY_TRY(json::WriteMember(out, "Number", Number));
  TY_TRY(json::WriteMember(out, "Duration", Duration));
  out.EndObject();
  return {};
}

// The fingerprint is part of the output too, which is why it has to be empty while a context is
// being sealed.
Status TechnicianContext::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "PersonID", PersonID));
  TY_TRY(json::WriteMember(out, "PersonVersion", PersonVersion));
  TY_TRY(json::WriteMember(out, "LaborRate", LaborRate));
  TY_TRY(json::WriteMember(out, "MinimumLabor", MinimumLabor));
  TY_TRY(json::WriteMember(out, "CommissionRate", CommissionRate));
  TY_TRY(json::WriteMember(out, "MinimumCommission", MinimumCommission));
  TY_TRY(json::WriteMember(out, "AddonRate", AddonRate));
  out.Key("Conflicts");
  TY_TRY(json::WriteElements(out, Conflicts));
  TY_TRY(json::WriteMember(out, "Fingerprint", Fingerprint));
  out.EndObject();
  return {};
}

// Reads one context per day, in the order of the days given. The first failing read ends the call
// with its error, and no partial list is returned.
Result<std::vector<TechnicianContext>> TechnicianReferenceReader::TechnicianContexts(
    const Context& ctx, std::string_view name,
    const std::vector<std::pair<std::string, std::string>>& days, std::int64_t order_id,
    std::int64_t person_id, std::int64_t person_version) {
  // Inside this class the bare name TechnicianContext means the member function, so the type needs
  // its namespace.
  std::vector<editor::TechnicianContext> out;
  out.reserve(days.size());
  for (const auto& [date, slot] : days) {
    TY_ASSIGN_OR_RETURN(out.emplace_back(), TechnicianContext(ctx, name, date, slot, order_id,
                                                              person_id, person_version));
  }
  return out;
}

TechnicianContext SealTechnicianContext(std::string_view name, std::string_view date,
                                        std::string_view slot, std::int64_t order_id,
                                        TechnicianContext context) {
  // An old fingerprint would otherwise feed into the new one, and sealing the same facts twice
  // would give two results.
  context.Fingerprint.clear();
  const sealedFacts facts{.Name = normalized(name),
                          .Date = std::string(date),
                          .Slot = std::string(slot),
                          .OrderID = order_id,
                          .Context = &context};
  // Texts and whole numbers always encode.
  std::string fingerprint = calendar::calendarFingerprint(facts).value();
  context.Fingerprint = std::move(fingerprint);
  return context;
}

// Every key is written on each call, id and version along with the rates, so changing the
// technician leaves no rate of the former one in the row.
void setTechnicianReference(Values& values, const store::Record& person) {
  values["_TECH_PERSON_ID"] = std::to_string(person.ID);
  values["_TECH_PERSON_VERSION"] = std::to_string(person.Version);
  const struct {
    std::string_view key, field;
  } rates[] = {{"_TECH_HOURLY", "LABOR_RATE"},
               {"_TECH_MIN_LABOR", "MIN_LABOR"},
               {"_TECH_PERSON_RATE", "COMM_RATE"},
               {"_TECH_MIN_COMM", "MIN_COMM"},
               {"_TECH_ADDON", "ADDON_RATE"}};
  for (const auto& rate : rates) {
    values[std::string(rate.key)] = orders::ValueOf(person.Values, rate.field);
  }
}

Result<Values> InitializeTechnicianRuleRow(const Context& ctx, TechnicianBackend& backend,
                                           std::string_view key, const Values& values,
                                           bool special) {
  Values v = values;
  // The opening values are kept beside the live ones, so that a later edit can be told from what
  // the row started with.
  v["_TECH_ACCEPTED"] = orders::ValueOf(v, "TECH");
  for (std::string_view field : technicianFields) {
    v[orders::LastKey(field)] = orders::ValueOf(v, field);
  }
  const std::string tech(orders::TextOf(v, "TECH"));
  // Without a technician, or for a special row, there is nothing to look up, and the row opens
  // without personnel values.
  if (tech.empty() || special) return v;
  TY_ASSIGN_OR_RETURN(const PersonFound person, backend.OpeningOrderPerson(ctx, tech));
  // A name that is not in Personnel is no error here: the row opens, only without rates and
  // without an opening reference.
  if (person.Found) {
    setTechnicianReference(v, person.Record);
    capturePersonnelReference(v, "_TECH_OPENING_REF", std::string(key) + ".TECH", person.Record,
                              true);
  }
  return v;
}

// An id and version of zero record that the name was not found when the reference was taken, and
// the new read must then find nobody either. Otherwise both numbers must still match: a reference
// to version 3 conflicts once the record is at version 4. Zero in only one of them is malformed
// and is refused before any read.
Status checkWageReference(const Context& ctx, TechnicianReferenceReader& backend,
                          const entry::OrderPartyReference& ref) {
  const bool well_formed = ref.Field == "LABOR" && !TrimSpace(ref.Name).empty() && ref.ID >= 0 &&
                           ref.Version >= 0 && (ref.ID == 0) == (ref.Version == 0);
  if (!well_formed) return std::unexpected(tessaly::Error(store::ErrInvalid));
  TY_ASSIGN_OR_RETURN(const PersonFound person, backend.OpeningOrderPerson(ctx, ref.Name));
  if (person.Found != (ref.ID > 0) ||
      (person.Found && (person.Record.ID != ref.ID || person.Record.Version != ref.Version))) {
    return std::unexpected(tessaly::Error(store::ErrConflict));
  }
  return {};
}

// Deleted lines and lines without a technician pass without a read, since nothing in them depends
// on Personnel.
Status ValidateTechnicianDraftReference(const Context& ctx, TechnicianReferenceReader& backend,
                                        std::int64_t order_id, const Values& header,
                                        const OrderTechnicianDraft& line) {
  const std::string_view tech = orders::TextOf(line.Values, "TECH");
  if (line.Deleted || TrimSpace(tech).empty()) return {};
  if (orders::TextOf(line.Values, "TIME") == "O/S") {
    // A new over/short debit names a technician of the file; one stored
    // earlier stands as it is.
    if (line.ID != 0) return {};
    TY_ASSIGN_OR_RETURN(const PersonFound person, backend.OpeningOrderPerson(ctx, TrimSpace(tech)));
    if (person.Found) return {};
    return std::unexpected(store::NewValidationError(
        {{"_record", std::string(TrimSpace(tech)) + " is not a technician in Personnel."}}));
  }
  // Checked ahead of the context, so a changed wage reference is reported as a conflict and not as
  // the availability message below.
  if (line.WageReference) TY_TRY(checkWageReference(ctx, backend, *line.WageReference));
  TY_ASSIGN_OR_RETURN(const TechnicianContext context,
                      backend.TechnicianContext(ctx, tech, orders::TextOf(header, "WORK_DATE"),
                                                orders::TextOf(header, "WORK_TIME"), order_id,
                                                line.PersonID, line.PersonVersion));
  // One comparison covers everything sealed: a changed rate, person version or conflicting entry
  // is enough to refuse the line.
  if (context.Fingerprint != line.Context) {
    return std::unexpected(store::NewValidationError(
        {{"_record",
          "Technician availability or Personnel changed. Review the technician row before "
          "saving."}}));
  }
  return {};
}

// Gives the question to put when a pay amount crosses a limit. The work total text speaks of wages
// only, so that limit belongs with PayFigure::Wages.
std::string TechnicianPayMessage(PayFigure figure, PayLimit limit, std::string_view name,
                                 const orders::Exact& amount, const orders::Exact& bound) {
  const auto money = [](const orders::Exact& figure) {
    // An amount that cannot be formatted to two places is shown by its own text, so the message is
    // still complete.
    return orders::Format(figure, 2).value_or(figure.Text());
  };
  const bool wages = figure == PayFigure::Wages;
  const std::string head = fmt::format("{} of {} for {}", wages ? "Wages" : "Commission",
                                       money(amount), TrimSpace(name));
  switch (limit) {
    case PayLimit::Minimum:
      return fmt::format("{} {} below the configured minimum of {}. Increase {}?", head,
                         wages ? "are" : "is", money(bound), wages ? "them" : "it");
    case PayLimit::Commissionable:
      return fmt::format(
          "{} {} the commissionable total of {}. Enter the {} to use. Cancel keeps the original "
          "amount.",
          head, wages ? "exceed" : "exceeds", money(bound), wages ? "wages" : "commission");
    case PayLimit::WorkTotal:
      break;
  }
  return fmt::format(
      "{} exceed the work total of {}. Keep these wages? Choose No to review the "
      "amount.",
      head, money(bound));
}

// Returns only pay that the row earns but records as zero; an amount already entered is left
// alone. At 40.00 an hour, "001:30" is 5400 seconds and gives 60.00 in wages; a base of 200.00 at
// 5 percent gives 10.00 in commission. Pay that works out at zero is not reported.
UnpricedPay unpricedPay(const Values& row, const orders::Exact& hourly, const orders::Exact& base) {
  UnpricedPay out;
  const std::string_view time = orders::TextOf(row, "TIME");
  if (TrimSpace(orders::TextOf(row, "TECH")).empty() || time == "O/S") return out;
  // A time that does not read earns nothing here: the rule refuses it
  // where it is typed, and the post is no place to stop at a stored one.
  const std::int64_t seconds = technicianSeconds(time).value_or(0);
  const auto figure = [&](std::string_view field) {
    return commission::rational(TrimSpace(orders::TextOf(row, field)));
  };
  const orders::Exact wages = hourly * orders::Exact(seconds) / orders::Exact(3600);
  if (figure("LABOR").IsZero() && !wages.IsZero()) out.Wages = wages;
  const orders::Exact commission = base * figure("TECH_PRC") / orders::Exact(100);
  if (figure("TECH_COM").IsZero() && !commission.IsZero()) out.Commission = commission;
  return out;
}

Result<std::int64_t> technicianSeconds(std::string_view text) {
  // An empty text or an input mask left unfilled, with only blanks and a colon, counts as no time
  // instead of as an error.
  if (std::ranges::all_of(text, [](char c) { return c == ' ' || c == ':'; })) return 0;
  const std::string_view trimmed = TrimSpace(text);
  const std::size_t colon = trimmed.find(':');
  // One to three characters before a single colon and one or two after it: "1:5" has the shape,
  // "1000:00" and "1:00:00" do not. Whether they are digits is left to orders::Seconds.
  const bool shaped = colon != std::string_view::npos &&
                      trimmed.find(':', colon + 1) == std::string_view::npos && colon >= 1 &&
                      colon <= 3 && trimmed.size() - colon - 1 >= 1 &&
                      trimmed.size() - colon - 1 <= 2;
  if (!shaped) return std::unexpected(tessaly::Error::New("use HHH:MM for technician time"));
  auto seconds = orders::Seconds(trimmed);
  if (!seconds || *seconds > kLongestTechnicianTime) {
    return std::unexpected(tessaly::Error::New("technician time must fit 000:00 through 999:59"));
  }
  return *seconds;
}

// Whole minutes only, the odd seconds are dropped: 5430 becomes "001:30".
std::string technicianTime(std::int64_t seconds) {
  return fmt::format("{:03d}:{:02d}", seconds / 3600, seconds % 3600 / 60);
}

// The whole text has to be a number that fits. Empty, overflowing or mixed text such as "12x"
// gives 0, so callers cannot tell a bad value from a real zero.
std::int64_t techInteger(const Values& values, std::string_view name) {
  const std::string_view text = orders::TextOf(values, name);
  std::int64_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size()) return 0;
  return number;
}

// A missing or unreadable count becomes 0 and is raised to 2, while 40 is cut to 9. Clamping
// before the cast keeps a huge value from being narrowed.
int technicianRows(const Values& values) {
  return static_cast<int>(std::clamp<std::int64_t>(techInteger(values, "_TECH_ROWS"), 2, 9));
}

}  // namespace quillstone::editor
