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
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/base/error.h"
#include "tessaly/base/json.h"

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

}  // namespace quillstone::calendar

#endif  // QUILLSTONE_CALENDAR_CONFIG_H_
