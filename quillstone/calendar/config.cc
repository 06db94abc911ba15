/*
 * Turns slot labels and clock texts into minutes of the day, and places bookings into slots by
 * them. For legacy groups the hours are worked out again from the labels by walking the slots in
 * order, so the order of Slots matters and a lookup by label stops at the first match; plain slots
 * use their stored Start and End. An import goes from DecodeLegacySlotsText through
 * WithLegacyLabels to Check, and ImportedCalendarConfig turns a failure on that path into the
 * defaults plus an Issue. The methods of Config are const and return new values, so no call leaves
 * state behind for the next.
 */
#include "quillstone/calendar/config.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/calendar/texts.h"
#include "quillstone/calendar/zone.h"
#include "quillstone/dbf/codepage.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/base/utf8.h"
#include "xbase/names.h"

namespace quillstone::calendar {
namespace {

using tessaly::ErrorKind;

// ImportedCalendarConfig copies the message of a failed decode into Config::Issue, which WriteJSON
// writes out, so these wordings can end up in written configurations.
constexpr ErrorKind kFiveGroups{"define the five time groups"};
constexpr ErrorKind kLabelLength{"time-group labels may contain up to five characters"};
constexpr ErrorKind kFiveSlots{"define the five legacy time slots"};
constexpr ErrorKind kLegacyHours{"time-group hours must match their labels"};
constexpr ErrorKind kPlainLabels{"slot labels must be unique and 1\u20135 characters"};
constexpr ErrorKind kPlainTimes{"slot times must be valid, ordered and non-overlapping"};
constexpr ErrorKind kHeader{"invalid TIME_GRP array header"};
constexpr ErrorKind kCount{"TIME_GRP must contain five slots"};
constexpr ErrorKind kTruncated{"truncated TIME_GRP element"};
constexpr ErrorKind kElement{"unsupported TIME_GRP element"};
constexpr ErrorKind kTrailing{"unexpected bytes after TIME_GRP array"};

constexpr std::size_t kSlotCount = 5;
constexpr std::size_t kMaxLabel = 5;
// Hour units are ten-thousandths of an hour.
constexpr std::int64_t kUnitsPerHour = 10000;
constexpr std::int64_t kHalfDay = 12 * kUnitsPerHour;

// The TIME_GRP array: its name, its element count, then each element's
// length, type letter and bytes.
constexpr std::string_view kArrayName = "TIME_GROUP";
constexpr std::size_t kNameWidth = 10;
constexpr std::size_t kCountWidth = 3;
constexpr std::size_t kLengthWidth = 3;
// The three length digits and the type letter; the label bytes follow directly, so an element "
// 5C08-10" takes 4 + 5 bytes.
constexpr std::size_t kElementHead = kLengthWidth + 1;

std::string_view trimBlanks(std::string_view text) {
  std::size_t first = text.find_first_not_of(' ');
  // All-blank text must leave here, because the subtraction below relies on both searches finding
  // a character.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// A label as labels are compared: without its trailing blanks.
std::string_view legacyLabel(std::string_view label) {
  std::size_t last = label.find_last_not_of(' ');
  return last == std::string_view::npos ? std::string_view{} : label.substr(0, last + 1);
}

// Length is counted in runes, so a label of five accented letters passes although it takes more
// than five bytes. Valid comes first so that only well-formed text is counted. The explicit length
// 3 keeps the leading NUL in the search set; as a plain C string the set would be empty. An empty
// label passes.
bool validLegacyLabel(std::string_view label) {
  return tessaly::utf8::Valid(label) && tessaly::utf8::RuneCount(label) <= kMaxLabel &&
         label.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos;
}

// The start part (before the first "-") or the end part (after it) of a
// label; a label without "-" is all end part.
std::string_view groupPart(std::string_view label, bool end) {
  // Only the first "-" divides the label: "08-10" gives "08" and "10", while a second "-" stays in
  // the end part and is read there as a minus sign.
  std::size_t dash = label.find('-');
  if (dash == std::string_view::npos) return end ? label : std::string_view{};
  return end ? label.substr(dash + 1) : label.substr(0, dash);
}

// The hour a label part names, in hour units: a signed decimal read up to
// the first character that does not belong to it, at most four places
// counted; no digits give 0.
std::int64_t legacyHourUnits(std::string_view text) {
  std::size_t i = text.find_first_not_of(" \t");
  if (i == std::string_view::npos) return 0;
  bool negative = false;
  if (text[i] == '-' || text[i] == '+') negative = text[i++] == '-';
  std::int64_t whole = 0;
  std::int64_t fraction = 0;
  std::int64_t scale = kUnitsPerHour;
  bool point = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (c < '0' || c > '9') break;
    if (!point) {
      // Once whole has nine significant digits, further ones are dropped, so the multiplication by
      // kUnitsPerHour below, and the later ones by 60, stay far inside 64 bits however long the
      // label is.
      if (whole < kUnitsPerHour * kUnitsPerHour) whole = whole * 10 + (c - '0');
    } else if (scale > 1) {
      // The first decimal place is worth 1000 units, the fourth 1: "8.5" gives 80000 + 5 * 1000 =
      // 85000. At scale 1 later digits are skipped but still belong to the number.
      scale /= 10;
      fraction += (c - '0') * scale;
    }
  }
  std::int64_t units = whole * kUnitsPerHour + fraction;
  return negative ? -units : units;
}

// The start of the slot labelled `label`, in hour units: a start below the
// one before it is an afternoon hour. No slot of that label gives the last
// slot's; a start at midnight is 08:00.
std::int64_t groupStartUnits(const std::vector<Slot>& slots, std::string_view label) {
  // A start part holds no "-", so its hour is never negative, and a previous value below zero
  // keeps the first slot from being moved to the afternoon.
  std::int64_t previous = -kUnitsPerHour;
  std::int64_t units = 0;
  for (const Slot& slot : slots) {
    units = legacyHourUnits(groupPart(legacyLabel(slot.Label), false));
    // With the default labels the starts 8, 10 and 12 stay as they are; "02" is 20000, below
    // 120000, and becomes 140000; "04" is then below 140000 and becomes 160000. The half day is
    // added at most once per slot.
    if (units < previous) units += kHalfDay;
    previous = units;
    if (legacyLabel(slot.Label) == legacyLabel(label)) break;
  }
  // A first label without "-" has an empty start part, reads as 0 and so starts at 08:00. The same
  // label after a slot with a start above 0 has already become 120000 in the loop, which is 12:00.
  return units == 0 ? 8 * kUnitsPerHour : units;
}

// The end of every slot in order, in hour units.
std::vector<std::int64_t> groupEndUnits(const std::vector<Slot>& slots) {
  std::vector<std::int64_t> ends;
  // Starting from 0 leaves a first end of "10" alone but moves a negative one up by twelve hours.
  std::int64_t previous = 0;
  for (const Slot& slot : slots) {
    std::int64_t units = legacyHourUnits(groupPart(legacyLabel(slot.Label), true));
    if (units < previous) units += kHalfDay;
    ends.push_back(units);
    previous = units;
  }
  return ends;
}

// Hour units as a minute of the day, rounded to tenths of an hour with
// halves away from zero.
std::int64_t groupIndexMinute(std::int64_t units) {
  // A tenth of an hour is 6 minutes: 8.25 hours is 82500 units, (82500 + 500) / 1000 = 83, and 83
  // * 6 = 498, or 08:18. Integer division drops toward zero, so negative units are mirrored below
  // to round the same way.
  if (units >= 0) return ((units + 500) / 1000) * 6;
  return -(((500 - units) / 1000) * 6);
}

bool zoneLoads(const std::string& name) { return LoadZone(name).has_value(); }

// The slots of `slots`' labels with the hours those labels give.
std::vector<Slot> legacySlots(const std::vector<Slot>& slots) {
  std::vector<Slot> out;
  // All labels must be in place before any hour is worked out, since each hour depends on the
  // slots before it.
  for (const Slot& slot : slots) out.push_back({std::string(legacyLabel(slot.Label))});
  std::vector<std::int64_t> ends = groupEndUnits(out);
  for (std::size_t i = 0; i < out.size(); ++i) {
    // The start is looked up by label and the end by position, so slots with equal labels share
    // the first one's start but keep their own ends.
    out[i].Start = FormatClock(groupIndexMinute(groupStartUnits(out, out[i].Label)));
    out[i].End = FormatClock(groupIndexMinute(ends[i]));
  }
  return out;
}

// A best time with nothing but blanks and colons in it.
bool blankBestTime(std::string_view best) {
  return best.find_first_not_of(" \t\r\n\v\f:") == std::string_view::npos;
}

constexpr std::string_view kUnplaced = "*****";
// These two are minutes of the day, unlike kHalfDay, which is in hour units; the two scales must
// not be mixed.
constexpr std::int64_t kNoon = 720;
constexpr std::int64_t kDay = 1440;

// The start of a booking at `best` in a slot starting at `start` (when
// known): a morning best time before the start is an afternoon one.
std::optional<std::int64_t> bestStart(std::optional<std::int64_t> start, std::string_view best) {
  Result<std::int64_t> minute = Clock(best);
  if (!minute) return std::nullopt;
  std::int64_t at = *minute;
  // In a slot starting at 14:00 (840), "02:30" is 150, below both 840 and noon, and becomes 870,
  // or 14:30. Without a known start the time is taken as written. The shift alone cannot reach
  // kDay, as only times before noon are moved.
  if (start && at < *start && at < kNoon) at += kNoon;
  if (at >= kDay) return std::nullopt;
  return at;
}

// A blank-padded decimal count; none when it is not one.
std::optional<std::int64_t> paddedNumber(std::string_view text) {
  return WholeNumber(trimBlanks(text));
}

}  // namespace

Config Defaults() {
  return Config{
      .LegacyGroups = true,
      .Slots = {{"08-10", "08:00", "10:00"},
                {"10-12", "10:00", "12:00"},
                {"12-02", "12:00", "14:00"},
                {"02-04", "14:00", "16:00"},
                {"04-06", "16:00", "18:00"}},
      .Timezone = "Local",
      .Version = 0,
      .Source = "Released default slots",
  };
}

Outcome Config::WithLegacyLabels(std::span<const std::string> labels) const {
  if (labels.size() != kSlotCount) return {*this, std::unexpected(tessaly::Error(kFiveGroups))};
  for (const std::string& label : labels) {
    // Both refusals return before the copy is made, so the caller gets this configuration back
    // with its old slots.
    if (!validLegacyLabel(label)) return {*this, std::unexpected(tessaly::Error(kLabelLength))};
  }
  Config out = *this;
  out.LegacyGroups = true;
  out.Slots.clear();
  for (const std::string& label : labels) out.Slots.push_back({label});
  out.Slots = legacySlots(out.Slots);
  // Here the built configuration is returned even when Check refuses it, for instance over the
  // zone.
  return {out, out.Check()};
}

Status Config::Check() const {
  auto refuse = [](const ErrorKind& kind) -> Status {
    return std::unexpected(tessaly::Error(kind));
  };
  // The order of the tests decides which error a configuration with several defects reports; the
  // zone comes first, for both kinds of slots.
  if (!zoneLoads(Timezone)) return refuse(ErrZone);
  if (Slots.size() != kSlotCount) return refuse(kFiveSlots);
  if (LegacyGroups) {
    for (const Slot& slot : Slots) {
      if (!validLegacyLabel(slot.Label)) return refuse(kLabelLength);
    }
    std::vector<Slot> want = legacySlots(Slots);
    for (std::size_t i = 0; i < Slots.size(); ++i) {
      // The hours are compared as text with what FormatClock writes, so another spelling of the
      // same time is refused. Labels are not compared, so trailing blanks in a stored label do no
      // harm; blank or repeated legacy labels are not refused either.
      if (Slots[i].Start != want[i].Start || Slots[i].End != want[i].End) {
        return refuse(kLegacyHours);
      }
    }
    return {};
  }
  std::optional<std::int64_t> previous_end;
  for (std::size_t i = 0; i < Slots.size(); ++i) {
    const std::string& label = Slots[i].Label;
    constexpr std::string_view space = " \t\r\n\v\f";
    bool repeated = false;
    for (std::size_t j = 0; j < i; ++j) repeated = repeated || Slots[j].Label == label;
    // The empty test must stay first, since front() and back() need at least one character. size()
    // counts bytes, whereas legacy labels are counted in runes.
    if (label.empty() || label.size() > kMaxLabel || space.find(label.front()) != space.npos ||
        space.find(label.back()) != space.npos || repeated) {
      return refuse(kPlainLabels);
    }
    Result<std::int64_t> start = Clock(Slots[i].Start);
    Result<std::int64_t> end = EndClock(Slots[i].End);
    // A slot may start exactly when the previous one ends, and gaps are allowed; the Result values
    // are read only after both are known to hold a time.
    if (!start || !end || *start >= *end || (previous_end && *start < *previous_end)) {
      return refuse(kPlainTimes);
    }
    previous_end = *end;
  }
  return {};
}

int Config::SlotIndex(std::string_view label) const {
  for (std::size_t i = 0; i < Slots.size(); ++i) {
    // Labels that differ only in trailing blanks are equal here, so an order text padded to a
    // fixed width still finds its slot.
    if (legacyLabel(Slots[i].Label) == legacyLabel(label)) return static_cast<int>(i);
  }
  return -1;
}

int Config::SlotAt(std::int64_t minute) const {
  if (LegacyGroups) {
    std::vector<std::int64_t> ends = groupEndUnits(Slots);
    for (std::size_t i = 0; i < ends.size(); ++i) {
      // Both sides are scaled so that nothing is divided or rounded. For an end at 10:00, minute
      // 599 gives 5990000 < 6000000 and is inside, while minute 600 is equal and goes on to the
      // next slot.
      if (minute * kUnitsPerHour < ends[i] * 60) return static_cast<int>(i);
    }
    // Minutes past the last end, such as 19:00 with the default slots, fall to the last slot; with
    // no slots this is -1.
    return static_cast<int>(Slots.size()) - 1;
  }
  for (std::size_t i = 0; i < Slots.size(); ++i) {
    Result<std::int64_t> start = Clock(Slots[i].Start);
    Result<std::int64_t> end = EndClock(Slots[i].End);
    if (start && end && *start <= minute && minute < *end) return static_cast<int>(i);
  }
  return -1;
}

int Config::ExactSlot(std::int64_t minute) const {
  const int slot = SlotAt(minute);
  if (slot < 0) return -1;
  const std::string& label = Slots[static_cast<std::size_t>(slot)].Label;
  const std::optional<std::int64_t> start = StartOf(label);
  // SlotAt tests only ends for legacy groups, so 07:00 lands in the "08-10" slot; this start test
  // turns it away.
  if (!start || *start > minute) return -1;
  // The earlier release compares the best time with the label's start hour
  // as written, before it is rounded to tenths of an hour.
  if (LegacyGroups && groupStartUnits(Slots, label) * 60 > minute * kUnitsPerHour) return -1;
  return slot;
}

std::optional<std::int64_t> Config::StartOf(std::string_view label) const {
  int index = SlotIndex(label);
  // A label no slot bears must stop here, because groupStartUnits would answer with the last
  // slot's start. That includes "*****" unless a slot is really labelled so.
  if (index < 0) return std::nullopt;
  if (LegacyGroups) {
    std::int64_t minute =
        legacyLabel(label) == kUnplaced ? 0 : groupIndexMinute(groupStartUnits(Slots, label));
    if (minute < 0 || minute >= kDay) return std::nullopt;
    return minute;
  }
  Result<std::int64_t> start = Clock(Slots[static_cast<std::size_t>(index)].Start);
  if (!start) return std::nullopt;
  return *start;
}

std::optional<std::int64_t> Config::LegacyStart(std::string_view label,
                                                std::string_view best) const {
  if (blankBestTime(best)) return StartOf(label);
  return bestStart(StartOf(label), best);
}

std::string Config::BestTimeIn(int slot, std::string_view best) const {
  if (blankBestTime(best) || slot < 0 || static_cast<std::size_t>(slot) >= Slots.size()) {
    return std::string(best);
  }
  const Slot& within = Slots[static_cast<std::size_t>(slot)];
  const std::optional<std::int64_t> start = LegacyStart(within.Label, best);
  // The last legacy group holds every later minute of the day; the slot
  // still ends at its end.
  const Result<std::int64_t> end = EndClock(within.End);
  // In the default "04-06" slot, "09:00" reads as 21:00. ExactSlot still names that slot, being
  // the last, so only the comparison with its end at 18:00 empties the result. An end that does
  // not parse skips that comparison.
  if (!start || ExactSlot(*start) != slot || (end && *start >= *end)) return {};
  return std::string(best);
}

std::optional<std::int64_t> Config::LegacyEventStart(std::string_view label,
                                                     std::string_view best) const {
  std::int64_t start = 0;
  if (LegacyGroups) {
    // This goes past StartOf on purpose of the fallback: for a label no slot bears,
    // groupStartUnits walks to the end and yields the last slot's start, 16:00 with the default
    // slots.
    start = groupIndexMinute(groupStartUnits(Slots, label));
  } else {
    if (StartOf(label)) return LegacyStart(label, best);
    if (Slots.empty()) return std::nullopt;
    Result<std::int64_t> last = Clock(Slots.back().Start);
    if (!last) return std::nullopt;
    start = *last;
  }
  // With a start of 0 no best time lies before it, so bestStart leaves "02:30" at 02:30 for an
  // exact booking instead of moving it to the afternoon.
  if (legacyLabel(label) == kUnplaced) start = 0;
  if (blankBestTime(best)) {
    if (start < 0 || start >= kDay) return std::nullopt;
    return start;
  }
  return bestStart(start, best);
}

store::ZonedTime Config::LocalTime(tessaly::Instant instant) const {
  Result<Zone> zone = LoadZone(Timezone);
  // A zone name that does not load falls back to the machine's zone, and if that fails as well to
  // a default-constructed Zone, so the caller gets a time in every case.
  if (!zone) zone = LoadZone("Local");
  return zone ? zone->At(instant) : Zone().At(instant);
}

std::string Config::Today(tessaly::Instant instant) const {
  return store::ClockDate(LocalTime(instant));
}

Outcome DecodeLegacySlotsText(std::string_view bytes, const LabelDecoder& decode) {
  Config start = Defaults();
  start.Source = "Imported TIME_GRP.DBF";
  auto fail = [&](tessaly::Error error) {
    return Outcome{start, std::unexpected(std::move(error))};
  };

  // At least 13 bytes are needed, and this size test must precede the substr calls, which throw
  // when they start past the end.
  if (bytes.size() <= kNameWidth + kCountWidth - 1 ||
      !xbase::EqualIgnoringCase(trimBlanks(bytes.substr(0, kNameWidth)), kArrayName)) {
    return fail(kHeader);
  }
  // A count that is not a number is an empty optional, which compares unequal to five, so it is
  // refused here as well.
  if (paddedNumber(bytes.substr(kNameWidth, kCountWidth)) != std::int64_t{kSlotCount}) {
    return fail(kCount);
  }
  std::vector<std::string> labels;
  std::size_t at = kNameWidth + kCountWidth;
  for (std::size_t i = 0; i < kSlotCount; ++i) {
    // at never exceeds bytes.size(), as each advance is checked first, so the unsigned subtraction
    // cannot wrap.
    if (bytes.size() - at < kElementHead) return fail(kTruncated);
    std::optional<std::int64_t> length = paddedNumber(bytes.substr(at, kLengthWidth));
    // The length is tested before it is used, and it counts bytes before decoding;
    // WithLegacyLabels later counts the characters of the decoded text. A length of 0 is accepted
    // and passes an empty range to the decoder.
    if (!length || bytes[at + kLengthWidth] != 'C' || *length < 0 ||
        *length > std::int64_t{kMaxLabel} ||
        static_cast<std::size_t>(*length) > bytes.size() - at - kElementHead) {
      return fail(kElement);
    }
    Result<std::string> label =
        decode(bytes.substr(at + kElementHead, static_cast<std::size_t>(*length)));
    if (!label) return fail(label.error());
    labels.push_back(std::move(*label));
    at += kElementHead + static_cast<std::size_t>(*length);
  }
  // Blanks and line ends may pad the file after the fifth element; any other byte refuses the
  // whole array.
  if (bytes.substr(at).find_first_not_of(" \t\r\n\v\f") != std::string_view::npos) {
    return fail(kTrailing);
  }
  return start.WithLegacyLabels(labels);
}

namespace {

struct importSource {
  std::string Table{};
  std::string Encoding{};

  static Result<importSource> ReadJSON(const nlohmann::json& tree) {
    importSource out;
    TY_ASSIGN_OR_RETURN(const bool present, tessaly::json::ReadObject(tree, "source"));
    if (!present) return out;
    TY_TRY(tessaly::json::ReadMember(tree, "table", out.Table));
    TY_TRY(tessaly::json::ReadMember(tree, "encoding", out.Encoding));
    return out;
  }
};

// Reads just the part of the import report needed to find a table's encoding; an absent report
// object yields no sources, which leaves the caller's default encoding in force.
struct importReport {
  std::vector<importSource> Sources{};

  static Result<importReport> ReadJSON(const nlohmann::json& tree) {
    importReport out;
    TY_ASSIGN_OR_RETURN(const bool present, tessaly::json::ReadObject(tree, "report"));
    if (!present) return out;
    TY_TRY(tessaly::json::ReadMember(tree, "sources", out.Sources));
    return out;
  }
};

}  // namespace

Config ImportedCalendarConfig(std::string_view bytes, std::string_view report) {
  std::string encoding = "ascii";
  // A report that cannot be read is not an error: the encoding stays "ascii". Otherwise the first
  // ORDERS entry with a nonempty encoding wins.
  if (Result<importReport> read = tessaly::json::FromText<importReport>(report)) {
    for (const importSource& source : read->Sources) {
      if (source.Table == "ORDERS" && !source.Encoding.empty()) {
        encoding = source.Encoding;
        break;
      }
    }
  }
  Outcome decoded = DecodeLegacySlotsText(
      bytes, [&](std::string_view label) { return dbf::DecodeText(label, encoding); });
  if (decoded.status) return decoded.config;
  // The result starts again from Defaults(), so the import's own Source text is replaced by the
  // one asking for confirmation.
  Config out = Defaults();
  out.Source = "Imported time slots require confirmation";
  out.Issue = decoded.status.error().message();
  return out;
}

Status Slot::WriteJSON(tessaly::json::Writer& out) const {
  out.BeginObject();
  TY_TRY(tessaly::json::WriteMember(out, "label", Label));
  TY_TRY(tessaly::json::WriteMember(out, "start", Start));
  TY_TRY(tessaly::json::WriteMember(out, "end", End));
  out.EndObject();
  return {};
}

Result<Slot> Slot::ReadJSON(const nlohmann::json& tree) {
  Slot slot;
  TY_ASSIGN_OR_RETURN(const bool present, tessaly::json::ReadObject(tree, "slot"));
  if (!present) return slot;
  TY_TRY(tessaly::json::ReadMember(tree, "label", slot.Label));
  TY_TRY(tessaly::json::ReadMember(tree, "start", slot.Start));
  TY_TRY(tessaly::json::ReadMember(tree, "end", slot.End));
  return slot;
}

Status Config::WriteJSON(tessaly::json::Writer& out) const {
  out.BeginObject();
  // The flag is left out when false, which is also the field's default in a new Config.
  TY_TRY(tessaly::json::WriteMemberOmitEmpty(out, "legacy_groups", LegacyGroups));
  TY_TRY(tessaly::json::WriteMember(out, "slots", Slots));
  TY_TRY(tessaly::json::WriteMember(out, "timezone", Timezone));
  TY_TRY(tessaly::json::WriteMember(out, "version", Version));
  TY_TRY(tessaly::json::WriteMember(out, "source", Source));
  TY_TRY(tessaly::json::WriteMemberOmitEmpty(out, "issue", Issue));
  out.EndObject();
  return {};
}

// Values are taken as they stand without running Check, so slots read here may still break its
// rules. An absent object gives a Config with no slots, not Defaults().
Result<Config> Config::ReadJSON(const nlohmann::json& tree) {
  Config config;
  TY_ASSIGN_OR_RETURN(const bool present, tessaly::json::ReadObject(tree, "config"));
  if (!present) return config;
  TY_TRY(tessaly::json::ReadMember(tree, "legacy_groups", config.LegacyGroups));
  TY_TRY(tessaly::json::ReadMember(tree, "slots", config.Slots));
  TY_TRY(tessaly::json::ReadMember(tree, "timezone", config.Timezone));
  TY_TRY(tessaly::json::ReadMember(tree, "version", config.Version));
  TY_TRY(tessaly::json::ReadMember(tree, "source", config.Source));
  TY_TRY(tessaly::json::ReadMember(tree, "issue", config.Issue));
  return config;
}

}  // namespace quillstone::calendar
