// The application's commands on an open record: the list the shell shows
// as menu entries and function keys, checked against what the framework
// keeps for itself and cut to what the user may run; the start of one as
// an invocation; and the recovery of a command's stored completion.
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "tessaly/base/json_codec.h"
#include "tessaly/engine/engine.h"
#include "tessaly/web/internal.h"
#include "tessaly/web/invocation.h"
#include "tessaly/web/server.h"

namespace tessaly::web {
namespace {

// The limit counts bytes, so a character outside ASCII uses up more than one of the 200.
constexpr std::size_t kMaxOperation = 200;

// The keys the shell keeps: field Help, Duplicate, Undo field, Last field
// and a new logical session.
constexpr std::string_view kReservedKeys[] = {"F1", "F2", "F3", "F5", "F10"};
// F4 opens the Notes window on a file with notes.
constexpr std::string_view kNotesKey = "F4";

// "F1" to "F12", written without leading zeros.
bool functionKey(std::string_view key) {
  // The size test comes first because the indexing after it needs two characters. It also keeps n
  // to two digits: "F10" goes on to the loop, "F01" stops here at its zero and "f6" at its small
  // letter.
  if (key.size() < 2 || key.size() > 3 || key[0] != 'F' || key[1] == '0') return false;
  int n = 0;
  for (const char ch : key.substr(1)) {
    if (ch < '0' || ch > '9') return false;
    n = n * 10 + (ch - '0');
  }
  return n >= 1 && n <= 12;
}

// revision is optional so that a body without one can be told from revision 0, which is a valid
// one.
struct startBody {
  std::string name{};
  std::string operation{};
  std::string fingerprint{};
  std::optional<std::int64_t> revision{};
  std::map<std::string, std::string> args{};
};

Result<startBody> readStartBody(const http::Request& r) {
  // A member outside this list fails the whole body, so a misspelt name is refused and not
  // silently dropped.
  TY_ASSIGN_OR_RETURN(
      const nlohmann::json tree,
      decodeBody(r, {.members = {"name", "operation", "fingerprint", "revision", "args"},
                     .refuseUnknown = true}));
  if (!tree.is_object()) return std::unexpected(Error::New("not an object"));
  startBody body;
  TY_TRY(json::ReadMember(tree, "name", body.name));
  TY_TRY(json::ReadMember(tree, "operation", body.operation));
  TY_TRY(json::ReadMember(tree, "fingerprint", body.fingerprint));
  TY_TRY(json::ReadMember(tree, "revision", body.revision));
  TY_TRY(json::ReadMember(tree, "args", body.args));
  return body;
}

}  // namespace

// One bad declaration fails the whole list, for a start as well as for the menu. Both callers hold
// the draft's guard while this runs.
Result<std::vector<app::CommandState>> Server::commandList(const Context& ctx,
                                                           const auth::Principal& p,
                                                           const held& h) const {
  TY_TRY(checkHeldView(ctx, p, h));
  // A new record, or one with entry or a line open, gives an empty list and no error; its
  // declarations are not looked at.
  if (!h.d.Base || h.entry || h.line) return std::vector<app::CommandState>{};
  TY_ASSIGN_OR_RETURN(const app::Session session, commandSession(ctx, p));
  const std::vector<std::string> registered = e_->CommandNames();
  std::vector<app::CommandState> declared;
  if (command_availability_) {
    const record::Record stored = *h.d.Base;
    TY_ASSIGN_OR_RETURN(declared, command_availability_->Available(
                                      ctx, e_->ApplicationSession(session), h.d.Entity, stored));
  } else {
    for (const std::string& name : registered) {
      declared.push_back({.Key = "", .Name = name, .Label = name, .Enabled = true});
    }
  }
  // The set starts with the keys of this entity's function windows, so the one insert below
  // catches a clash with a window as well as one between two commands. With a window on CUSTOMER's
  // F9, a command may still use F9 on ORDER.
  std::set<std::string, std::less<>> keys;
  for (const FunctionWindow& w : windows_) {
    if (w.Entity == h.d.Entity) keys.insert(w.Key);
  }
  const bool notes = notesDeclaration(h.d.Entity) != nullptr;
  std::set<std::string, std::less<>> names;
  std::vector<app::CommandState> kept;
  for (app::CommandState& state : declared) {
    // The binary search needs the registered names in ascending order; in another order a
    // registered command could be taken for an unknown one.
    if (!std::ranges::binary_search(registered, state.Name) || state.Label.empty() ||
        !names.insert(state.Name).second) {
      return std::unexpected(fail(500, "Invalid application command declaration."));
    }
    // An empty key means no key at all, so several commands may go without one.
    if (!state.Key.empty()) {
      if (!functionKey(state.Key) || (notes && state.Key == kNotesKey) ||
          std::ranges::find(kReservedKeys, state.Key) != std::end(kReservedKeys) ||
          !keys.insert(state.Key).second) {
        return std::unexpected(fail(500, "Invalid application command key."));
      }
    }
    // Rights are asked after the declaration checks, so a faulty declaration shows up even for a
    // user who may not run that command. A denied command is left out, while a disabled one stays
    // with its flag.
    TY_ASSIGN_OR_RETURN(const bool yes,
                        allowed(ctx, p, auth::ActionCommand,
                                {.entity = h.d.Entity, .field = {}, .command = state.Name}));
    if (yes) kept.push_back(std::move(state));
  }
  return kept;
}

Result<Reply> Server::availableCommands(const Context& ctx, const auth::Principal& p,
                                        const http::Request& r) const {
  TY_ASSIGN_OR_RETURN(const heldGuard g, lockedHeld(ctx, p, r.PathValue("draft")));
  TY_ASSIGN_OR_RETURN(const std::vector<app::CommandState> list, commandList(ctx, p, *g.h));
  json::Writer out;
  out.BeginObject();
  out.Key("commands").BeginArray();
  for (const app::CommandState& state : list) {
    out.BeginObject();
    out.Key("name").String(state.Name);
    out.Key("label").String(state.Label);
    out.Key("key").String(state.Key);
    out.Key("enabled").Bool(state.Enabled);
    out.EndObject();
  }
  out.EndArray();
  out.EndObject();
  return Reply{std::move(out).Take()};
}

Result<Reply> Server::beginCommand(const Context& ctx, const auth::Principal& p,
                                   const http::Request& r) const {
  const Result<startBody> body = readStartBody(r);
  // An empty name is not refused here; it fails later, when no listed command matches it.
  if (!body || body->operation.empty() || body->operation.size() > kMaxOperation ||
      !body->revision) {
    return std::unexpected(badBody(body, "Command, operation ID and revision are required."));
  }
  const std::string draft_id = r.PathValue("draft");
  TY_ASSIGN_OR_RETURN(const heldGuard g, lockedHeld(ctx, p, draft_id));
  const held& h = *g.h;
  // These states would also give an empty list; testing them first answers 409, which tells the
  // user what to do, and not the 403 below. A request made for revision 1 while the draft is at 0
  // stops here too.
  if (h.entry || h.line || !h.d.Base || h.d.Revision != *body->revision) {
    return std::unexpected(fail(409, "Save or cancel editing before running this command."));
  }
  // The list is worked out again for each start, so a name sent by hand gets no further than the
  // menu would let it.
  TY_ASSIGN_OR_RETURN(const std::vector<app::CommandState> list, commandList(ctx, p, h));
  const auto listed = std::ranges::find_if(
      list, [&](const app::CommandState& s) { return s.Name == body->name && s.Enabled; });
  if (listed == list.end())
    return std::unexpected(fail(403, "This command is not available here."));
  TY_ASSIGN_OR_RETURN(app::Session session, commandSession(ctx, p));
  TY_ASSIGN_OR_RETURN(const std::string id, frameID());
  const std::shared_ptr<heldCommand> c = commandOn(ctx, p, draft_id, h, std::move(session));
  // The draft's guard is taken first and the command's mutex second. The mutex is held from
  // filling the request until the run is answered, and it is released before this function's
  // reference to c goes.
  const std::lock_guard command_lock(c->mu);
  c->request.Record = *h.d.Base;
  // The principal comes from the signed-in user and not from the body. recoverCommand builds its
  // ID from the same four parts, so both must stay alike.
  c->request.Op = work::OperationID{.Principal = p.user_id,
                                    .Command = body->name,
                                    .ID = body->operation,
                                    .Fingerprint = body->fingerprint};
  c->request.Entity = h.d.Entity;
  c->request.Args = body->args;
  c->request.Revision = h.d.Revision;
  // Registration comes before the run, so a refused one returns with nothing executed.
  TY_TRY(registerCommand(p, id, c, commandLimitText));
  return afterRun(ctx, p, id, *c, runCommand(ctx, *c));
}

// Recovery needs no held draft: the user, the command name and the operation ID are enough, so it
// works after the draft is gone.
Result<Reply> Server::recoverCommand(const Context& ctx, const auth::Principal& p,
                                     const http::Request& r) const {
  const work::OperationID op{.Principal = p.user_id,
                             .Command = r.PathValue("command"),
                             .ID = r.PathValue("operation"),
                             .Fingerprint = queryFingerprint(r)};
  return recovered(ctx, p, e_->RecoverCommand(ctx, p, op));
}

}  // namespace tessaly::web
