// Function windows: the check of their declarations, and the two routes of
// each window, its browser module and the load of its data.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <string>

#include "tessaly/base/json_codec.h"
#include "tessaly/web/internal.h"
#include "tessaly/web/notes.h"
#include "tessaly/web/server.h"

namespace tessaly::web {
namespace {

// The key of the reports window of a record's Notes.
constexpr std::string_view kNotesReports = "Alt+R";
// A window outside Notes must use one of these. F10 is not among them, so a declaration on it is
// refused.
constexpr std::array<std::string_view, 6> kWindowKeys = {"F6", "F7", "F8", "F9", "F11", "F12"};
constexpr std::string_view kReopen = "Return to the current form and reopen the window.";

// Judges one declaration against those before it, so of two windows with the same entity and key
// the second fails. The same key on two entities passes.
bool soundWindow(const FunctionWindow& w, std::span<const FunctionWindow> earlier,
                 const dict::Dictionary& dictionary) {
  const bool notes = w.Key == kNotesReports;
  const auto file = std::ranges::find(dictionary.files, w.Entity, &dict::File::entity);
  if (file == dictionary.files.end() || (notes && !file->notes)) return false;
  // The Notes window has its key fixed and may be neither standalone nor tied to a shortcut,
  // because loadWindow opens it by the state of the Notes instead. Any other window is held to
  // kWindowKeys.
  if (notes ? w.Standalone || !w.Shortcut.empty()
            : std::ranges::find(kWindowKeys, w.Key) == kWindowKeys.end()) {
    return false;
  }
  // loadWindow calls Load without testing it, so an empty loader has to be stopped here.
  if (w.Label.empty() || w.Module.empty() || !w.Load) return false;
  return std::ranges::none_of(earlier, [&w](const FunctionWindow& other) {
    return other.Entity == w.Entity && other.Key == w.Key;
  });
}

class moduleHandler : public http::Handler {
 public:
  explicit moduleHandler(std::string module) : module_(std::move(module)) {}

  void ServeHTTP(http::ResponseWriter& w, http::Request&) const override {
    w.Header().Set("Content-Type", "text/javascript; charset=utf-8");
    // The address carries only the window's index, so a cached copy could outlive a change to the
    // module or to the order of the windows.
    w.Header().Set("Cache-Control", "no-store");
    (void)w.Write(module_);
  }

 private:
  std::string module_;
};

// The load body: the draft revision the window was opened on, and the
// module's query as raw JSON (empty when absent).
struct windowRequest {
  std::optional<std::int64_t> revision{};
  std::string query{};
};

// A JSON null body gives an empty request; any other body that is not an object is an error.
// Members other than the two read here are ignored.
Result<windowRequest> readWindowRequest(const http::Request& r) {
  TY_ASSIGN_OR_RETURN(const nlohmann::json body, decodeBody(r, {}));
  windowRequest out;
  if (body.is_null()) return out;
  if (!body.is_object()) return std::unexpected(Error::New("not an object"));
  TY_TRY(json::ReadMember(body, "revision", out.revision));
  // The query is written out again in compact form, so the loader gets equal JSON but not
  // necessarily the bytes sent.
  if (const nlohmann::json* query = json::Member(body, "query")) out.query = query->dump();
  return out;
}

// Names must match exactly. A window declared without a shortcut is therefore not offered during
// entry unless the state lists an empty name.
bool offers(const entry::State& state, std::string_view shortcut) {
  return std::ranges::find(state.Shortcuts, shortcut, &entry::ShortcutInfo::Name) !=
         state.Shortcuts.end();
}

}  // namespace

// Stops at the first window that fails. first(i) holds only the windows before i, so a window is
// not compared with itself.
Status ValidateWindows(const std::vector<FunctionWindow>& windows,
                       const dict::Dictionary& dictionary) {
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const FunctionWindow& w = windows[i];
    if (!soundWindow(w, std::span(windows).first(i), dictionary)) {
      return std::unexpected(
          Error::New(fmt::format("invalid or duplicate function window {} {}", w.Entity, w.Key)));
    }
  }
  return {};
}

// A window's id is its position in windows_: the first gets /assets/window/0.mjs and
// /api/window/0/{draft}. The load handlers keep `this` and the index, so the server and the order
// of windows_ must hold while requests are served.
void Server::windowRoutes() {
  for (std::size_t i = 0; i < windows_.size(); ++i) {
    const std::string id = std::to_string(i);
    route("GET /assets/window/" + id + ".mjs", std::make_shared<moduleHandler>(windows_[i].Module));
    const std::shared_ptr<const http::Handler> load =
        api([this, i](const Context& ctx, const auth::Principal& p, http::Request& r) {
          return loadWindow(ctx, p, r, windows_[i]);
        });
    route("POST /api/window/" + id + "/{draft}", load);
    if (windows_[i].Standalone) route("POST /api/window/" + id, load);
  }
}

Result<Reply> Server::loadWindow(const Context& ctx, const auth::Principal& p,
                                 const http::Request& r, const FunctionWindow& w) const {
  const Result<windowRequest> body = readWindowRequest(r);
  if (!body) return std::unexpected(badBody(body, "Missing window request."));
  const std::string id = r.PathValue("draft");
  if (id.empty()) {
    // With no draft to check, the right to view the entity itself is asked.
    TY_ASSIGN_OR_RETURN(const bool may, allowed(ctx, p, auth::ActionView, {w.Entity, "", ""}));
    if (!may) return std::unexpected(fail(403, "File access denied."));
    TY_ASSIGN_OR_RETURN(const app::Session session, commandSession(ctx, p));
    TY_ASSIGN_OR_RETURN(std::string value,
                        w.Load(ctx, e_->ApplicationSession(session), nullptr, false, body->query));
    return Reply{std::move(value)};
  }
  if (!body->revision) return std::unexpected(fail(400, "Missing window revision."));
  const bool notes = w.Key == kNotesReports;
  // Open Notes park the form, and lockedHeld refuses a parked form, so the reports window locks
  // its draft another way. The guard stays in scope until the loader has returned.
  TY_ASSIGN_OR_RETURN(const heldGuard g,
                      notes ? lockNotesParent(ctx, p, id) : lockedHeld(ctx, p, id));
  if (g->d.Entity != w.Entity || g->d.Revision != *body->revision) {
    return std::unexpected(fail(409, std::string(kReopen)));
  }
  if (notes) {
    const dict::File* declared = notesDeclaration(w.Entity);
    // Columns are compared by count: if the file declares three and the open Notes have two, the
    // reports are refused. A draft without Base is a new record and has none.
    if (declared == nullptr || !g->notes || !g->d.Base ||
        g->notes->columns.size() != declared->notes->columns.size()) {
      return std::unexpected(fail(403, "Open Notes to view reports."));
    }
  } else {
    // An open child row refuses the window outside entry too, so this comes before the entry state
    // is looked at.
    if (g->line) return std::unexpected(fail(409, std::string(kReopen)));
    if (g->entry && (g->entry->Pending || g->entry->Done || !offers(*g->entry, w.Shortcut))) {
      return std::unexpected(fail(409, "Window unavailable at the current field."));
    }
  }
  TY_TRY(checkHeldView(ctx, p, *g.h));
  TY_ASSIGN_OR_RETURN(app::Session session, commandSession(ctx, p));
  // The fresh command session does not know which form is open, so the held session supplies it.
  session.Form = g->session.Form;
  // The loader gets a copy that lives only for this call, so it must not keep the pointer.
  const record::Draft draft = record::CloneDraft(g->d);
  TY_ASSIGN_OR_RETURN(std::string value, w.Load(ctx, e_->ApplicationSession(session), &draft,
                                                g->entry.has_value(), body->query));
  return Reply{std::move(value)};
}

}  // namespace tessaly::web
