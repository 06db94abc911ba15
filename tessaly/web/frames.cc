// Session frames: their ids, their registry lookup, the binding of a
// request to its frame, and the noting of saves in a lookup session.
#include <utility>

#include "tessaly/base/hash.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/web/internal.h"
#include "tessaly/web/server.h"

namespace tessaly::web {
namespace {

// The context value of the bound frame; private to this file.
struct frameKey {
  // Shared ownership: the frame and its mutex live as long as some context still carries them.
  std::shared_ptr<sessionFrame> frame;
};

// Answers 410 with a code beside the message. The code's value is handed over as JSON text, so it
// brings its own quotes.
Error expired() {
  return failWith(410, "This session expired. Reopen the application.", "code",
                  "\"session_expired\"");
}

}  // namespace

// Empty when no environment was ever attached and also when none is loaded yet. The loaded pointer
// stays in a local, so the date is formatted from one snapshot even if the environment is replaced
// meanwhile.
std::string sessionFrame::businessDate() const {
  if (!environment) return {};
  const std::shared_ptr<const sessionEnvironment> env = environment->load();
  return env ? env->BusinessDate.String() : std::string();
}

// Sixteen random bytes as 32 hex digits. A failing random source is passed on as an error. Held
// drafts take their ids from here too.
Result<std::string> frameID() {
  TY_ASSIGN_OR_RETURN(const std::vector<std::uint8_t> bytes, RandomBytes(16));
  return HexEncode(bytes);
}

std::shared_ptr<sessionFrame> boundFrameOf(const Context& ctx) {
  const frameKey* key = ctx.Value<frameKey>();
  return key == nullptr ? nullptr : key->frame;
}

// Outside any frame the scope is the empty string, the same value a held draft keeps when no frame
// held it, so lockedHeld can compare the two directly.
std::string frameScope(const Context& ctx) {
  const std::shared_ptr<sessionFrame> frame = boundFrameOf(ctx);
  return frame ? frame->id : std::string();
}

Context withFrame(const Context& ctx, std::shared_ptr<sessionFrame> frame) {
  return WithValue(ctx, frameKey{std::move(frame)});
}

// Finds a frame and takes shared ownership of it, without locking the frame itself; frameContext
// does that afterwards.
Result<std::shared_ptr<sessionFrame>> Server::frameByID(const auth::Principal& p,
                                                        std::string_view id) const {
  std::shared_ptr<sessionFrame> frame;
  {
    // Held only to copy the pointer, so that no caller waits for a frame's mu while holding the
    // registry's.
    const std::lock_guard lock(mu_);
    const auto it = frames_.find(std::string(id));
    if (it != frames_.end()) frame = it->second;
  }
  // Another user's frame gets the same answer as an unknown id, so the reply does not tell that it
  // exists.
  if (!frame || frame->user != p.user_id) return std::unexpected(expired());
  return frame;
}

// Binds the request to the frame named in its header. The result carries the frame's lock, so the
// caller must keep it until the request is done; letting it go early would admit the next request
// on the same frame.
Result<boundFrame> Server::frameContext(const Context& ctx, const auth::Principal& p,
                                        const http::Request& r) const {
  const std::string id = r.headers.Get("X-Tessaly-Session");
  // No header means no frame: the context passes through unchanged and the lock owns nothing.
  if (id.empty()) return boundFrame{ctx, {}};
  TY_ASSIGN_OR_RETURN(std::shared_ptr<sessionFrame> frame, frameByID(p, id));
  // The context route walks and locks the frames of the chain itself.
  if (r.raw_path == "/api/session/context") return boundFrame{withFrame(ctx, frame), {}};
  // The state is read only after the wait for the lock, so a request queued behind a suspend or a
  // close sees the state that one left.
  std::unique_lock lock(frame->mu);
  // A suspended frame still takes the repeat of the suspend that parked it,
  // whose answer the shell may have lost.
  const bool admitted =
      frame->state == frameOpen || (frame->state == frameSuspended && r.method == "POST" &&
                                    r.raw_path.starts_with("/api/session/suspend/") &&
                                    r.PathValue("draft") == frame->parkedDraft);
  // Example: with parkedDraft "p1", a POST suspending p1 passes, while one suspending p2, or any
  // GET outside the context route, gets the 409.
  if (!admitted) {
    return std::unexpected(fail(409, "Return from the active session before using this one."));
  }
  // The context takes over the frame pointer and so keeps the mutex alive under the lock returned
  // beside it.
  return boundFrame{withFrame(ctx, std::move(frame)), std::move(lock)};
}

// Keeps the record a lookup session will hand back up to date. It takes no lock, so the bound
// frame must already belong to the calling request.
void Server::noteLookupSave(const Context& ctx, std::string_view origin,
                            const record::Draft& saved) const {
  const std::shared_ptr<sessionFrame> frame = boundFrameOf(ctx);
  // Nothing is noted outside a lookup session (empty lookupDraft), for a draft with no stored
  // record, or for a record of another entity.
  if (!frame || frame->lookupDraft.empty() || !saved.Base || saved.Entity != frame->lookupEntity) {
    return;
  }
  // The first save is known by the draft it came from, later ones by the record's identity,
  // whichever draft made them. Example: d1 stores customer 7, then d9 saves customer 7 at version
  // 2, and version 2 is kept; a save of customer 8 from d9 changes nothing.
  const bool first_save = origin == frame->lookupDraft;
  const bool same_record = frame->lookupRecord && frame->lookupRecord->Entity == saved.Entity &&
                           frame->lookupRecord->ID == saved.Base->ID;
  if (first_save || same_record) frame->lookupRecord = record::CloneRecord(*saved.Base);
}

// The first three members are written even when empty, the others only when they hold something.
// ReadJSON uses the same names, so a rename has to happen in both.
Status sessionHelp::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "column", Column));
  TY_TRY(json::WriteMember(out, "buffers", Buffers));
  TY_TRY(json::WriteMember(out, "from", From));
  TY_TRY(json::WriteMemberOmitEmpty(out, "at", At));
  TY_TRY(json::WriteMemberOmitEmpty(out, "selected", Selected));
  TY_TRY(json::WriteMemberOmitEmpty(out, "field", Field));
  TY_TRY(json::WriteMemberOmitEmpty(out, "scope", Scope));
  out.EndObject();
  return {};
}

Result<sessionHelp> sessionHelp::ReadJSON(const nlohmann::json& tree, std::string_view where) {
  sessionHelp h;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  // With no object to read the answer is a default value, not an error.
  if (!present) return h;
  TY_TRY(json::ReadMember(tree, "column", h.Column));
  TY_TRY(json::ReadMember(tree, "buffers", h.Buffers));
  TY_TRY(json::ReadMember(tree, "from", h.From));
  TY_TRY(json::ReadMember(tree, "at", h.At));
  TY_TRY(json::ReadMember(tree, "selected", h.Selected));
  TY_TRY(json::ReadMember(tree, "field", h.Field));
  TY_TRY(json::ReadMember(tree, "scope", h.Scope));
  return h;
}

Status sessionView::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "key", Key));
  TY_TRY(json::WriteMember(out, "form", Form));
  TY_TRY(json::WriteMember(out, "page", Page));
  TY_TRY(json::WriteMember(out, "include_deleted", IncludeDeleted));
  // Left out entirely when there is no help, unlike the four members above it.
  if (Help) TY_TRY(json::WriteMember(out, "help", *Help));
  TY_TRY(json::WriteMemberOmitEmpty(out, "cards", Cards));
  out.EndObject();
  return {};
}

// Mirrors WriteJSON name by name. The first member that fails to read ends it, and no half-filled
// view is returned.
Result<sessionView> sessionView::ReadJSON(const nlohmann::json& tree, std::string_view where) {
  sessionView v;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  if (!present) return v;
  TY_TRY(json::ReadMember(tree, "key", v.Key));
  TY_TRY(json::ReadMember(tree, "form", v.Form));
  TY_TRY(json::ReadMember(tree, "page", v.Page));
  TY_TRY(json::ReadMember(tree, "include_deleted", v.IncludeDeleted));
  TY_TRY(json::ReadMember(tree, "help", v.Help));
  TY_TRY(json::ReadMember(tree, "cards", v.Cards));
  return v;
}

}  // namespace tessaly::web
