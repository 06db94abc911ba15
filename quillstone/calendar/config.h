// The calendar configuration: the five booking time slots of a working day,
// the zone the calendar keeps and where the configuration came from; and
// the reading of the legacy TIME_GRP array that names the slots of a
// workspace of the earlier release.
//
// Plain values and pure functions: nothing here reads a store or a clock,
// and any thread may call them.
#ifndef QUILLSTONE_CALENDAR_CONFIG_H_
#define QUILLSTONE_CALENDAR_CONFIG_H_

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/store/clock.h"
#include "tessaly/base/error.h"
#include "tessaly/base/json.h"
#include "tessaly/base/time.h"

namespace quillstone::calendar {

using tessaly::Result;
using tessaly::Status;

// One booking time slot. JSON members "label", "start", "end".
struct Slot {
  // As an order's WORK_TIME holds it ("08-10"): 1 to 5 characters.
  std::string Label{};
  // HH:MM on a 24-hour clock; an End of "24:00" is the end of the day.
  std::string Start{};
  std::string End{};

  friend bool operator==(const Slot&, const Slot&) = default;

  Status WriteJSON(tessaly::json::Writer& out) const;
  static Result<Slot> ReadJSON(const nlohmann::json& tree);
};

// A configuration together with what refuses it: the operations below give
// a configuration even when they fail, for callers with their own
// fallback.
struct Outcome;

// JSON members "legacy_groups" (left out when false), "slots", "timezone",
// "version", "source" and "issue" (left out when empty).
struct Config {
  // The slots are legacy time groups, whose hours follow from their labels
  // ("12-02" runs from 12:00 to 14:00).
  bool LegacyGroups = false;
  // Five in a valid configuration.
  std::vector<Slot> Slots{};
  // An IANA zone name; "Local" for the machine's zone, empty or "UTC" for
  // UTC.
  std::string Timezone{};
  // The version of a stored configuration; 0 for built-in and imported
  // ones.
  std::int64_t Version = 0;
  // Where the configuration came from, as a short sentence.
  std::string Source{};
  // A problem the user must confirm; the configuration still works.
  std::string Issue{};

  friend bool operator==(const Config&, const Config&) = default;

  // A legacy-group configuration of these five labels, each without its
  // trailing blanks and with the hours its label gives, keeping this
  // configuration's zone, version, source and issue. Another count of
  // labels gives this configuration unchanged with "define the five time
  // groups"; a label of more than five characters, or holding NUL, CR, LF
  // or invalid UTF-8, "time-group labels may contain up to five
  // characters"; a zone that does not load "choose a valid IANA timezone,
  // or Local", beside the built configuration.
  Outcome WithLegacyLabels(std::span<const std::string> labels) const;

  // The first rule the configuration breaks: a zone that does not load,
  // not five slots, legacy labels that are too long or whose hours differ
  // from the slots' texts, or plain slots whose labels are not unique and
  // 1 to 5 bytes without surrounding space, or whose times are not valid,
  // ordered and without overlap.
  Status Check() const;

  // The index of the first slot whose label equals `label`, trailing blanks
  // dropped from both; -1 for none.
  int SlotIndex(std::string_view label) const;

  // The slot that holds `minute`: for legacy groups the first whose end
  // lies after it, else the last; for plain slots the first with start <=
  // minute < end, -1 when none does.
  int SlotAt(std::int64_t minute) const;

  // The slot under whose label an exact booking at `minute` is stored: the
  // one that holds it, when that slot starts at or before it, so that the
  // stored best time reads back as it was booked; -1 otherwise, for the
  // booking to be stored as "*****". (A best time before its slot's start
  // reads as an afternoon hour.)
  int ExactSlot(std::int64_t minute) const;

  // The start minute of the slot labelled `label`; none for a label no
  // slot bears ("*****" starts legacy groups at midnight).
  std::optional<std::int64_t> StartOf(std::string_view label) const;

  // The start minute of a booking in the slot `label` at the best time
  // `best` (blank: the slot's start); a best time before the slot's start
  // and before noon is an afternoon hour.
  std::optional<std::int64_t> LegacyStart(std::string_view label, std::string_view best) const;

  // The best time `best` as a booking in slot `slot` keeps it: as it is
  // when blank or when the start it gives lies within that slot; empty
  // when it would put the booking outside the slot, as a best time left
  // from an earlier booking of the job can, so that a job booked in a
  // slot is shown in it.
  std::string BestTimeIn(int slot, std::string_view best) const;

  // As LegacyStart, for a stored booking: a label no slot bears takes the
  // last slot's start, and "*****" (an exact time that no slot holds)
  // starts at midnight.
  std::optional<std::int64_t> LegacyEventStart(std::string_view label, std::string_view best) const;

  // The point in time in the calendar's zone (the machine's when the zone
  // does not load), and its date there as YYYY-MM-DD.
  store::ZonedTime LocalTime(tessaly::Instant instant) const;
  std::string Today(tessaly::Instant instant) const;

  Status WriteJSON(tessaly::json::Writer& out) const;
  static Result<Config> ReadJSON(const nlohmann::json& tree);
};

struct Outcome {
  Config config{};
  Status status{};
};

// The released slots "08-10" to "04-06", two hours each from 08:00 to 18:00,
// as legacy groups in the zone "Local", from "Released default slots".
Config Defaults();

// Turns the bytes of one label into text; may fail.
using LabelDecoder = std::function<Result<std::string>(std::string_view bytes)>;

// The configuration of a TIME_GRP file's saved array of five character
// elements, each label turned into text by `decode`, with the source
// "Imported TIME_GRP.DBF". The error names the defect: "invalid TIME_GRP
// array header", "TIME_GRP must contain five slots", "truncated TIME_GRP
// element", "unsupported TIME_GRP element", "unexpected bytes after
// TIME_GRP array", the decoder's own error, or one of WithLegacyLabels.
// On failure the configuration beside the error is the defaults with that
// source.
Outcome DecodeLegacySlotsText(std::string_view bytes, const LabelDecoder& decode);

// The configuration of a TIME_GRP file brought in by a legacy data import,
// its labels decoded in the encoding the import report gives the ORDERS
// table ("ascii" without one). A file that does not decode gives the
// defaults from "Imported time slots require confirmation" with the reason
// as their issue.
Config ImportedCalendarConfig(std::string_view bytes, std::string_view report);

}  // namespace quillstone::calendar

#endif  // QUILLSTONE_CALENDAR_CONFIG_H_
