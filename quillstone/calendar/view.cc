/*
 * Reads, checks and versions the calendar's display settings. DecodeLegacyView parses the old INI
 * text over the defaults, and ImportedCalendarView turns its failure into a default view with an
 * issue attached. NextCalendarView decides whether a requested view may replace the current one by
 * comparing their versions. Both paths rely on View::Check for the ranges, while ReadJSON does not
 * run it.
 */
#include "quillstone/calendar/view.h"

#include <limits>
#include <set>

#include "quillstone/calendar/texts.h"
#include "quillstone/store/errors.h"
#include "tessaly/base/json_codec.h"
#include "xbase/names.h"

namespace quillstone::calendar {
namespace {

constexpr std::size_t kMostLegacyBytes = 32768;

tessaly::Status refuse(std::string message) {
  return std::unexpected(tessaly::Error::New(std::move(message)));
}

}  // namespace

// Version and Issue keep their initial 0 and empty text, as for a view that was never saved.
View DefaultView() {
  return {.Days = 7, .Start = 7, .Hours = 12, .Source = "Released calendar defaults"};
}

ViewOutcome DecodeLegacyView(std::string_view bytes) {
  // Parsing starts from the defaults, so a key that does not appear keeps its value: a text with
  // just DAYS=14 gives 14 days from 7 o'clock over 12 hours.
  ViewOutcome out{DefaultView(), {}};
  out.view.Source = "Imported Schedule.ini";
  if (bytes.size() > kMostLegacyBytes) {
    out.status = refuse("Schedule.ini exceeds the supported display-settings size");
    return out;
  }
  // Drops a UTF-8 byte order mark; left in place, it would keep a section header on the first line
  // from being recognised.
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  std::string section;
  // Kept across sections, so a key repeated in a second DEFAULTS section also counts as a
  // duplicate.
  std::set<std::string> seen;
  while (!bytes.empty()) {
    std::size_t end = bytes.find('\n');
    std::string_view line = bytes.substr(0, end);
    // A last line without a newline leaves the rest empty, which ends the loop.
    bytes = end == std::string_view::npos ? std::string_view{} : bytes.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = TrimSpace(line);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      section = xbase::AsciiUpper(TrimSpace(line.substr(1, line.size() - 2)));
      continue;
    }
    // Lines ahead of the first header are skipped here too, because section is still empty then.
    if (section != "DEFAULTS") continue;
    std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      out.status = refuse("invalid Schedule.ini Defaults entry");
      return out;
    }
    const std::string key = xbase::AsciiUpper(TrimSpace(line.substr(0, equals)));
    // The member pointer lets one path below handle the three keys; null marks a key that is not
    // used.
    std::int64_t View::*member = key == "DAYS"    ? &View::Days
                                 : key == "START" ? &View::Start
                                 : key == "HOURS" ? &View::Hours
                                                  : nullptr;
    // Tested before the duplicate check, so unknown keys may repeat, though they still need their
    // "=".
    if (member == nullptr) continue;
    if (!seen.insert(key).second) {
      out.status = refuse(fmt::format("duplicate Schedule.ini {}", key));
      return out;
    }
    std::string_view text = line.substr(equals + 1);
    // Cuts off a trailing comment: "14 ; two weeks" is read as 14.
    text = TrimSpace(text.substr(0, text.find(';')));
    std::optional<std::int64_t> number = WholeNumber(text);
    if (!number) {
      out.status = refuse(fmt::format("Schedule.ini {} must be a whole number", key));
      return out;
    }
    // Stored without a range check; Check runs once after the last line, so on its error the view
    // still holds the offending number.
    out.view.*member = *number;
  }
  out.status = out.view.Check();
  return out;
}

View ImportedCalendarView(std::string_view bytes) {
  ViewOutcome decoded = DecodeLegacyView(bytes);
  if (decoded.status) return decoded.view;
  // Starts afresh from the defaults, so values read before the error do not leak into the result.
  View out = DefaultView();
  out.Source = "Imported Schedule.ini requires review";
  out.Issue = decoded.status.error().message();
  return out;
}

ViewOutcome NextCalendarView(const View& current, const View& requested) {
  // Ranges come before versions: a request that is both out of range and outdated is answered as
  // invalid, not as a conflict.
  if (tessaly::Status checked = requested.Check(); !checked) {
    return {current, std::unexpected(
                         tessaly::Errorf("{}: {}", store::ErrInvalid, checked.error().message()))};
  }
  if (current.Version == requested.Version) {
    // A stored version that cannot go one higher can take no more saves.
    if (current.Version == std::numeric_limits<std::int64_t>::max()) {
      return {current, std::unexpected(tessaly::Errorf("{}: invalid calendar display version",
                                                       store::ErrInvalid))};
    }
    // Takes the layout alone from the request. Its Source is replaced and its Issue dropped, so
    // saving clears an earlier import's issue.
    return {{.Days = requested.Days,
             .Start = requested.Start,
             .Hours = requested.Hours,
             .Version = current.Version + 1,
             .Source = "Calendar display settings"},
            {}};
  }
  // Compared one lower, not one higher: the requested version may be the
  // largest there is, while a current version above it is at least 1.
  if (current.Version > requested.Version && current.Version - 1 == requested.Version &&
      current.Days == requested.Days && current.Start == requested.Start &&
      current.Hours == requested.Hours) {
    // A repeated save is answered as a success without a new version: with version 5 current, a
    // request made from version 4 with the same days, start and hours gets version 5 back.
    return {current, {}};
  }
  // Reached when the request was made from another version and does not match the layout now in
  // force.
  return {current, std::unexpected(tessaly::Error(store::ErrConflict))};
}

tessaly::Status View::Check() const {
  // Hides the function of the same name above for the rest of this method.
  auto refuse = [](std::string_view message) -> tessaly::Status {
    return std::unexpected(tessaly::Error::New(std::string(message)));
  };
  if (Days < 1 || Days > 30) return refuse("Days has to be between 1 and 30");
  if (Start < 0 || Start > 24) return refuse("Start has to be between 0 and 24");
  if (Hours < 0 || Hours > 24) return refuse("Hours has to be between 0 and 24");
  if (Version < 0) return refuse("invalid calendar display version");
  return {};
}

tessaly::Status View::WriteJSON(tessaly::json::Writer& out) const {
  out.BeginObject();
  TY_TRY(tessaly::json::WriteMember(out, "days", Days));
  TY_TRY(tessaly::json::WriteMember(out, "start", Start));
  TY_TRY(tessaly::json::WriteMember(out, "hours", Hours));
  TY_TRY(tessaly::json::WriteMember(out, "version", Version));
  TY_TRY(tessaly::json::WriteMember(out, "source", Source));
  // An empty issue leaves no member behind, whereas the other members are written even when they
  // are zero or empty.
  TY_TRY(tessaly::json::WriteMemberOmitEmpty(out, "issue", Issue));
  out.EndObject();
  return {};
}

tessaly::Result<View> View::ReadJSON(const nlohmann::json& tree) {
  View view;
  TY_ASSIGN_OR_RETURN(const bool present, tessaly::json::ReadObject(tree, "view"));
  // An absent object gives the zero view, not DefaultView; its Days of 0 would not pass Check.
  if (!present) return view;
  TY_TRY(tessaly::json::ReadMember(tree, "days", view.Days));
  TY_TRY(tessaly::json::ReadMember(tree, "start", view.Start));
  TY_TRY(tessaly::json::ReadMember(tree, "hours", view.Hours));
  TY_TRY(tessaly::json::ReadMember(tree, "version", view.Version));
  TY_TRY(tessaly::json::ReadMember(tree, "source", view.Source));
  TY_TRY(tessaly::json::ReadMember(tree, "issue", view.Issue));
  return view;
}

}  // namespace quillstone::calendar
