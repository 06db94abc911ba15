/*
 * Serves the calendar window's browser script and answers the requests it sends. loadCalendar
 * parses the query text and sends it one of three ways: to a move, to a named action, or to a read
 * of the window inside one table snapshot. That read goes through OpenCalendarWindow, which
 * settles the record, the user's profile, the view, the first date and the board in that order,
 * since each step uses results of earlier ones; loadCalendar then adds the flags drawn from the
 * user's rights. runCalendarPick is the way back: it turns the slot chosen in the window into a
 * reviewed booking on the draft. No state is held here between calls, so what a reply needs comes
 * from its arguments and the store.
 */
#include "quillstone/tessalyqs/calendar/window.h"

#include <charconv>
#include <span>
#include <string>
#include <utility>

#include "quillstone/calendar/order_config.h"
#include "quillstone/calendar/session.h"
#include "quillstone/calendar/texts.h"
#include "quillstone/store/errors.h"
#include "quillstone/tessalyqs/calendar/board_actions.h"
#include "quillstone/tessalyqs/calendar/moves.h"
#include "quillstone/tessalyqs/calendar/schedule_entry.h"
#include "quillstone/tessalyqs/orders/booking_save.h"
#include "quillstone/tessalyqs/orders/staged_booking.h"
#include "quillstone/tessalyqs/reference/profiles.h"
#include "quillstone/tessalyqs/reference/refusals.h"
#include "quillstone/tessalyqs/reference/stored_record.h"
#include "quillstone/tessalyqs/workspace/file_rights.h"
#include "tessaly/base/embed.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/base/unicode.h"
#include "tessaly/engine/errors.h"

namespace quillstone::tessalyqs {

// The board's script, style sheet, element helpers, phone agenda and
// window dialog, embedded at build time.
std::span<const tessaly::EmbeddedFile> calendarWebAssets();

namespace {

namespace json = tessaly::json;
namespace record = tessaly::record;
using tessaly::Context;
using tessaly::Error;
using tessaly::Result;
using tessaly::Status;

Error invalidRequest() { return Error(store::ErrInvalid); }

// A request body or a pick the module never sends is the client's mistake:
// refused with the reason the user is told, not reported as a server
// failure.
constexpr std::string_view kUnreadableRequest = "The calendar request could not be read.";
constexpr std::string_view kUnreadablePick = "The calendar pick could not be read.";

constexpr tessaly::ErrorKind kViewHex{"invalid hexadecimal calendar view bytes"};

// Returns a view into the embedded bytes, not a copy. A name that is not embedded gives an empty
// view, which appends as nothing in CalendarModule.
std::string_view calendarAsset(std::string_view name) {
  for (const tessaly::EmbeddedFile& file : calendarWebAssets()) {
    if (file.name == name) return file.bytes;
  }
  return {};
}

// A 64-bit number written as a JSON string.
Status readNumberText(const nlohmann::json& tree, std::string_view name, std::int64_t& out) {
  // An absent or null member succeeds and leaves `out` as the caller set it, so a calendarRow
  // keeps its 0.
  const nlohmann::json* member = json::Member(tree, name);
  if (member == nullptr || member->is_null()) return {};
  if (!member->is_string()) return std::unexpected(json::WrongType(name, "a number text", *member));
  const std::string& text = member->get_ref<const std::string&>();
  const auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), out);
  // from_chars stops at the first character it cannot use, so success alone is not enough: "12a"
  // parses as 12 with `end` short of the text, and is refused here. A value beyond 64 bits sets
  // the error code and is refused too.
  if (failed != std::errc() || end != text.data() + text.size() || text.empty()) {
    return std::unexpected(json::WrongType(name, "a number text", *member));
  }
  return {};
}

Result<calendarMove> readMove(const nlohmann::json& tree) {
  calendarMove move;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, "move"));
  if (!present) return move;
  TY_TRY(json::ReadMember(tree, "KeepDuration", move.KeepDuration));
  TY_TRY(json::ReadMember(tree, "ID", move.ID));
  TY_TRY(json::ReadMember(tree, "Version", move.Version));
  TY_TRY(json::ReadMember(tree, "Candidate", move.Candidate));
  TY_TRY(json::ReadMember(tree, "Review", move.Review));
  TY_TRY(json::ReadMember(tree, "Temporary", move.Temporary));
  return move;
}

// Reads the members in turn and ends at the first that fails. The caller gets a whole request or
// an error, not a half-filled one.
Result<calendarRequest> parseRequest(const nlohmann::json& tree) {
  calendarRequest request;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, "query"));
  if (!present) return request;
  // Whether Move is engaged decides the route in loadCalendar, so an absent or null member has to
  // leave the optional empty rather than hold a default move.
  if (const nlohmann::json* move = json::Member(tree, "Move"); move && !move->is_null()) {
    TY_ASSIGN_OR_RETURN(request.Move, readMove(*move));
  }
  TY_TRY(json::ReadMember(tree, "From", request.Range.From));
  TY_TRY(json::ReadMember(tree, "Days", request.Range.Days));
  TY_TRY(json::ReadMember(tree, "Start", request.Range.Start));
  TY_TRY(json::ReadMember(tree, "Hours", request.Range.Hours));
  TY_TRY(json::ReadMember(tree, "View", request.View));
  TY_TRY(json::ReadMember(tree, "Action", request.Action));
  TY_TRY(json::ReadMember(tree, "Name", request.Name));
  TY_TRY(json::ReadMember(tree, "Delete", request.Delete));
  TY_TRY(json::ReadMember(tree, "Confirmed", request.Confirmed));
  return request;
}

// A null business date becomes the empty string, which firstDate can pass on and
// OpenCalendarWindow then replaces with the configuration's today.
std::string businessDate(const tessaly::app::Session& session) {
  return session.BusinessDate.IsNull() ? std::string() : session.BusinessDate.String();
}

bool classicProfile(const OrderEntryProfile& profile) {
  return profile.Text("CLASSIC_SC") == "true";
}

// The record's identity when it is one integer part; 0 otherwise.
std::int64_t integerIdentity(const record::Record& parent) {
  // A record without an identity, a key of several parts and a null part all give 0, the value
  // that stands for no open order.
  if (!parent.ID || parent.ID->size() != 1 || parent.ID->front().IsNull()) return 0;
  const auto number = parent.ID->front().Integer();
  return number ? *number : 0;
}

// The first date of the board: the range's, else the record's WORK_DATE,
// with the business date for a record without one and, on a time grid,
// for a record not yet stored.
std::string firstDate(const CalendarRange& range, const store::Values& values, bool timeline,
                      bool stored, const std::string& business) {
  // A date asked for by the client wins over the record and the business date, so paging the board
  // is not pulled back to the order's own day.
  if (!range.From.empty()) return range.From;
  std::string date = store::Text(values, "WORK_DATE");
  if (!calendar::Date(date) || (timeline && !stored)) date = business;
  return date;
}

}  // namespace

Status calendarRow::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "name", Name));
  TY_TRY(json::WriteMember(out, "date", Date));
  // JavaScript numbers are exact for integers only up to 2^53, so the 64-bit values travel as
  // text; readNumberText takes them back in the same form.
  TY_TRY(json::WriteMember(out, "id", std::to_string(ID)));
  TY_TRY(json::WriteMember(out, "version", std::to_string(Version)));
  out.EndObject();
  return {};
}

Result<calendarRow> calendarRow::ReadJSON(const nlohmann::json& tree) {
  calendarRow row;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, "delete"));
  if (!present) return row;
  TY_TRY(json::ReadMember(tree, "name", row.Name));
  TY_TRY(json::ReadMember(tree, "date", row.Date));
  TY_TRY(readNumberText(tree, "id", row.ID));
  TY_TRY(readNumberText(tree, "version", row.Version));
  return row;
}

// Broken JSON and well-formed JSON with a wrong member both end in the same refusal; the parser's
// own error is dropped.
Result<calendarRequest> readCalendarRequest(std::string_view query) {
  Result<nlohmann::json> tree = json::Parse(query);
  if (!tree) return std::unexpected(Refused(std::string(kUnreadableRequest)));
  Result<calendarRequest> request = parseRequest(*tree);
  if (!request) return std::unexpected(Refused(std::string(kUnreadableRequest)));
  return request;
}

// The members written with WriteMemberOmitEmpty can be missing from the reply, so a reader must
// take a missing flag as false and a missing list as empty. Board, view, mode and route are
// written in every reply.
Status CalendarWindow::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMemberOmitEmpty(out, "can_move", CanMove));
  TY_TRY(json::WriteMemberOmitEmpty(out, "number", Number));
  TY_TRY(json::WriteMemberOmitEmpty(out, "current_id", CurrentID));
  TY_TRY(json::WriteMemberOmitEmpty(out, "definitions", Definitions));
  TY_TRY(json::WriteMemberOmitEmpty(out, "can_remove", CanRemove));
  TY_TRY(json::WriteMemberOmitEmpty(out, "can_add_route", CanAddRoute));
  TY_TRY(json::WriteMember(out, "board", Board));
  TY_TRY(json::WriteMember(out, "view", View));
  TY_TRY(json::WriteMember(out, "mode", Mode));
  TY_TRY(json::WriteMember(out, "route", Route));
  TY_TRY(json::WriteMemberOmitEmpty(out, "candidate", Candidate));
  out.EndObject();
  return {};
}

// boardCSS comes first because a JavaScript const cannot be read before its declaration has run.
// The style sheet goes in as a quoted JSON string, which is also a valid script literal, while the
// scripts go in as they are. The last two scripts follow the one before without a separator, so
// each piece must end where a new statement can begin.
std::string CalendarModule() {
  std::string module = "const boardCSS=";
  json::AppendQuoted(module, calendarAsset("board.css"));
  module += ";\n";
  module += calendarAsset("board.js");
  module += '\n';
  module += calendarAsset("elements.js");
  module += calendarAsset("mobile.js");
  module += calendarAsset("dialog.js");
  return module;
}

// The row's first column holds the saved view as JSON text and its second the legacy file in
// hexadecimal. A saved view that fails to decode or fails Check returns its error and does not
// fall back to the legacy file or the defaults.
Result<calendar::View> calendarView(const Context& ctx, tessaly::store::Reader& reader) {
  TY_ASSIGN_OR_RETURN(const std::optional<calendar::Row> row,
                      calendar::firstRow(ctx, reader, "qs.board.view"));
  const std::string saved = row ? calendar::rowText(*row, 0) : std::string();
  if (!saved.empty()) {
    TY_ASSIGN_OR_RETURN(calendar::View view, json::FromText<calendar::View>(saved));
    TY_TRY(view.Check());
    return view;
  }
  // An empty SCHEDULE.INI is a legacy file all the same: its view is the
  // defaults, imported.
  if (!row || row->size() < 2 || (*row)[1].IsNull()) return calendar::DefaultView();
  TY_ASSIGN_OR_RETURN(const std::string bytes,
                      calendar::HexBytes(calendar::rowText(*row, 1), kViewHex));
  return calendar::ImportedCalendarView(bytes);
}

Result<CalendarWindow> OpenCalendarWindow(const Context& ctx, tessaly::store::Reader& reader,
                                          const record::Record* parent, const record::Draft* draft,
                                          tessaly::Instant now,
                                          const tessaly::app::Session& session,
                                          const CalendarRange& range) {
  // With a draft, the `parent` argument is ignored in favour of the draft's own base. A draft of a
  // new record has no base, so `parent` becomes null and the code below treats the record as not
  // yet stored.
  if (draft != nullptr) parent = draft->Base ? &*draft->Base : nullptr;
  store::Values values;
  std::string entity = "ORDERS";
  if (draft != nullptr) {
    // The draft's values are used rather than its base's, so the window follows what has been
    // typed but not saved.
    values = legacyTexts(draft->Values);
    entity = draft->Entity;
  } else if (parent != nullptr) {
    values = legacyTexts(parent->Values);
    entity = parent->Entity;
  }
  if (entity != "ORDERS" && entity != "CONTRACT") return std::unexpected(invalidRequest());

  TY_ASSIGN_OR_RETURN(const OrderEntryProfile profile,
                      ReadOrderEntryProfile(ctx, reader, session.Principal));
  const bool classic = classicProfile(profile);
  CalendarWindow window{.Mode = classic ? "slots" : "timeline",
                        .Route = store::Text(values, "SCHEDULER")};
  // A contract leaves CurrentID at 0, since its identity is a key in another table and could equal
  // that of an unrelated order.
  if (parent != nullptr && parent->Entity == "ORDERS") window.CurrentID = integerIdentity(*parent);
  if (draft != nullptr) {
    window.Number = std::string(tessaly::unicode::TrimSpace(store::Text(values, "WORK_ORDER")));
  }

  TY_ASSIGN_OR_RETURN(calendar::View view, calendarView(ctx, reader));
  // Later lines win: the saved view, then seven days in classic mode, then whatever the request
  // names. A saved view of 14 days opens as 7 in classic mode, but a request for 3 days gets 3.
  if (classic) view.Days = 7;
  if (range.Days) view.Days = *range.Days;
  if (range.Start) view.Start = *range.Start;
  if (range.Hours) view.Hours = *range.Hours;
  // Checked again after the overrides, because calendarView checked only the saved view and the
  // request's numbers come straight from the client.
  TY_TRY(view.Check());
  window.View = view;

  const std::string business = businessDate(session);
  // The configuration, the board and the stored booking are all read through this context, so they
  // share one session date.
  TY_ASSIGN_OR_RETURN(const Context dated, calendar::WithSessionDate(ctx, business));
  std::string from = firstDate(range, values, !classic, parent != nullptr, business);
  // Reached with an empty date only if the request, the record and the session supplied none.
  if (from.empty()) {
    TY_ASSIGN_OR_RETURN(const calendar::Config config,
                        calendar::orderCalendarConfig(dated, reader));
    from = config.Today(now);
  }
  std::int64_t days = view.Days;
  // A time grid that runs past midnight needs the following day's entries as well. With Start 20,
  // Hours 8 and Days 3, the grid ends at hour 28, so 4 days are read.
  if (!classic && view.Hours > 0 && view.Start + view.Hours > 24) ++days;
  TY_ASSIGN_OR_RETURN(window.Board, calendar::ReadCalendarBoard(dated, reader, from, days, now));
  // Puts back the number of days to show, 3 in that example, after the read that may have covered
  // one more.
  window.Board.Days = view.Days;

  if (draft != nullptr) {
    std::int64_t minutes = 0;
    bool use_estimate = true;
    // The duration comes from the booking staged on the draft, else from the stored order. A new
    // order with nothing staged, a contract and timeline mode keep 0 minutes with the estimate in
    // use.
    if (classic && draft->Entity == "ORDERS") {
      TY_ASSIGN_OR_RETURN(const std::optional<bookingReview> staged, stagedBooking(*draft));
      if (staged) {
        minutes = staged->BookingPolicy.Candidate.Minutes;
        use_estimate = staged->BookingPolicy.Candidate.UseEstimate;
      } else if (parent != nullptr) {
        TY_ASSIGN_OR_RETURN(const calendar::Candidate stored,
                            ReadOrderBooking(dated, reader, parent, profile));
        minutes = stored.Minutes;
        use_estimate = stored.UseEstimate;
      }
    }
    window.Candidate = calendar::OrderBookingCandidate(values, window.Board.Config, minutes,
                                                       use_estimate, classic);
  }
  return window;
}

Result<tessaly::entry::Result> runCalendarPick(const Context& ctx,
                                               const tessaly::app::Session& session,
                                               tessaly::store::Reader& reader, record::Draft& draft,
                                               const tessaly::entry::Eval& eval,
                                               const std::map<std::string, std::string>& args,
                                               const tessaly::Clock& clock) {
  auto pick = args.find("pick");
  if (pick == args.end()) return std::unexpected(Refused(std::string(kUnreadablePick)));
  Result<calendar::Candidate> candidate = json::FromText<calendar::Candidate>(pick->second);
  if (!candidate) return std::unexpected(Refused(std::string(kUnreadablePick)));
  auto temporary = args.find("temporary");
  const bool on_temporary = temporary != args.end() && temporary->second == "true";
  // The candidate is moved into the review and must not be read after this call.
  TY_ASSIGN_OR_RETURN(
      tessaly::entry::Result result,
      reviewBooking(ctx, session, reader, draft, eval, std::move(*candidate), on_temporary, clock));
  // Focus changes only for an accepted pick made at one of the three scheduling fields; otherwise
  // the result keeps the focus reviewBooking gave it.
  if (result.Accept &&
      (eval.Field == "SCHEDULER" || eval.Field == "WORK_DAY" || eval.Field == "WORK_DATE")) {
    result.Focus = "BEST_TIME";
  }
  return result;
}

bool calendarAllowed(const Context& ctx, const tessaly::app::Session& session,
                     std::string_view action, std::string_view entity) {
  const Result<bool> allowed =
      FileRights().Allowed(ctx, session.Principal, action, {.entity = std::string(entity)});
  // The first test asks whether the check succeeded, the second what it answered. Without the
  // dereference, a successful check that answered "no" would count as permission.
  return allowed && *allowed;
}

// Meant for a step that must stop: unlike calendarAllowed, it keeps a failed check apart from a
// denial, so a store error is not shown to the user as a missing right.
Status requireCalendarRight(const Context& ctx, const tessaly::app::Session& session,
                            std::string_view action, std::string_view entity) {
  TY_ASSIGN_OR_RETURN(const bool allowed, FileRights().Allowed(ctx, session.Principal, action,
                                                               {.entity = std::string(entity)}));
  if (!allowed) return std::unexpected(Error(tessaly::engine::ErrDenied));
  return {};
}

Result<std::string> loadCalendar(const Context& ctx, const tessaly::app::Session& session,
                                 const record::Draft* draft, bool editing, std::string_view query,
                                 const tessaly::Clock& clock) {
  // A contract's window shows the board of orders, so viewing orders is required too. The check
  // stands before the dispatch and so covers moves and actions as well as the plain read.
  if (draft != nullptr && draft->Entity == "CONTRACT") {
    TY_TRY(requireCalendarRight(ctx, session, tessaly::auth::ActionView, "ORDERS"));
  }
  TY_ASSIGN_OR_RETURN(const calendarRequest request, readCalendarRequest(query));
  // Move is tested before Action, so a request carrying both runs the move alone.
  if (request.Move) {
    return moveAppointment(ctx, editing ? draft : nullptr, session, *request.Move, clock);
  }
  if (!request.Action.empty()) return calendarChange(ctx, session, request);
  if (session.Tables == nullptr)
    return std::unexpected(Error::New("calendar needs the session's tables"));

  // Declared outside the callback so that it outlives the snapshot; the JSON text is built after
  // the snapshot has ended.
  CalendarWindow window;
  TY_TRY(session.Tables->Snapshot(
      ctx, [&](const Context& inner, tessaly::store::Reader& reader) -> Status {
        const record::Record* parent = draft != nullptr && draft->Base ? &*draft->Base : nullptr;
        // Unless the draft is being edited, it is passed as null: the window then shows the stored
        // base record and carries no candidate or number.
        TY_ASSIGN_OR_RETURN(window,
                            OpenCalendarWindow(inner, reader, parent, editing ? draft : nullptr,
                                               clock.Now(), session, request.Range));
        // Without the right to view SCHEDULE the definitions are not read at all, and CanRemove
        // stays false whatever the delete right says.
        if (window.Mode == "slots" &&
            calendarAllowed(inner, session, tessaly::auth::ActionView, "SCHEDULE")) {
          TY_ASSIGN_OR_RETURN(window.Definitions, definitionRows(inner, reader));
          window.CanRemove =
              calendarAllowed(inner, session, tessaly::auth::ActionDelete, "SCHEDULE");
        }
        // A picker in slots mode offers no moves, even to a user who may edit orders. In timeline
        // mode, or outside editing, the edit right alone decides.
        window.CanMove = !(editing && window.Mode == "slots") &&
                         calendarAllowed(inner, session, tessaly::auth::ActionEdit, "ORDERS");
        window.CanAddRoute = calendarAllowed(inner, session, tessaly::auth::ActionAdd, "ROUTES");
        return {};
      }));
  return json::ToText(window);
}

}  // namespace quillstone::tessalyqs
