// Help zoom: the record highlighted in the Help list of the field being
// edited, opened in its own form as the draft of a child session, while
// the parked form keeps the list's position to show it again on return.
#include <nlohmann/json.hpp>
#include <utility>

#include "tessaly/engine/engine.h"
#include "tessaly/web/help.h"
#include "tessaly/web/internal.h"
#include "tessaly/web/server.h"
#include "tessaly/web/sessions.h"

namespace tessaly::web {
namespace {

// The longest search text of one Help column.
constexpr std::size_t helpBufferMax = 4096;

}  // namespace

// Checks the field, the view and the pick in that order, then loads the record. `view` comes in as
// the list's position and goes out marked with field, scope and selection for the return.
Result<childOpening> Server::helpZoom(const Context& ctx, const auth::Principal& p, const held& h,
                                      const helpPick& pick,
                                      std::optional<sessionHelp>& view) const {
  const bool line = h.line != nullptr;
  // An open row takes precedence over the form around it. With neither in entry, state stays null
  // and the refusal below answers.
  const entry::State* state = line ? &h.line->state : (h.entry ? &*h.entry : nullptr);
  const std::optional<dict::Field> def =
      state != nullptr ? e_->Field(state->Draft->Entity, state->Active) : std::nullopt;
  // Must stay ahead of the rest, which dereferences the lookup and takes the listed entity's first
  // form.
  if (!def || !helpCanZoom(*def)) {
    return std::unexpected(fail(409, "This Help list has no individual record form to open."));
  }
  const record::Draft& selected = line ? *state->Draft : h.d;
  const dict::Lookup& lookup = *def->lookup;
  TY_TRY(e_->CheckDraftView(ctx, p, &selected));
  const auto columns = static_cast<std::int64_t>(lookup.columns.size());
  // There must be one search text per column: with two columns, Column may be 0 or 1 and Buffers
  // must hold two.
  if (!view || view->Column < 0 || view->Column >= columns ||
      static_cast<std::int64_t>(view->Buffers.size()) != columns) {
    return std::unexpected(fail(400, "Invalid Help view."));
  }
  for (const std::string& buffer : view->Buffers) {
    if (buffer.size() > helpBufferMax) {
      return std::unexpected(fail(400, "Help search text is too long."));
    }
  }
  // The view is turned back into a Help query so that helpRequest applies the rules of an ordinary
  // read; its result is dropped. A cursor of "A" and an absent part becomes ["A",null].
  queryValues query{{"column", std::to_string(view->Column)}, {"from", view->From}};
  if (!view->At.empty()) {
    nlohmann::json at = nlohmann::json::array();
    for (const std::optional<std::string>& part : view->At) {
      at.push_back(part ? nlohmann::json(*part) : nlohmann::json(nullptr));
    }
    query["at"] = at.dump();
  }
  TY_TRY(helpRequest(query, selected.Entity, state->Active, *def));
  TY_ASSIGN_OR_RETURN(const dict::Entity* listed, knownEntity(lookup.entity));
  if (!pick.version || pick.id.size() != listed->key.size() || !pick.hasValue) {
    return std::unexpected(fail(400, "Help selection identity, version and value are required."));
  }
  if (!pick.valueIsText) return std::unexpected(fail(400, "Invalid Help selection value."));
  TY_ASSIGN_OR_RETURN(const value::Value expected, parse(listed->name, lookup.returns, pick.value));
  TY_ASSIGN_OR_RETURN(const record::ID id, parseIdentity(*listed, pick.id, true));
  const Context lctx = lookupContext(ctx, p, h, selected, *state);
  TY_TRY(e_->HelpSelection(lctx, p, selected.Entity, state->Active, id, *pick.version, expected));
  TY_ASSIGN_OR_RETURN(record::Draft loaded, e_->Load(lctx, p, listed->name, id));
  // Loading is a separate step after HelpSelection, so the version is compared again: a record
  // picked at version 3 but loaded at 4 is refused.
  if (!loaded.Base || loaded.Base->Version != *pick.version || loaded.Base->DeletedAt) {
    return std::unexpected(
        fail(409, "That Help record changed. Refresh Help and choose it again."));
  }
  // Written after the last check, so a refused zoom leaves the view as it came in.
  view->Field = state->Active;
  view->Scope = line ? "line" : "root";
  view->Selected = pick.id;
  childOpening child;
  child.draft = std::move(loaded);
  child.view.Form = listed->forms.front().name;
  return child;
}

}  // namespace tessaly::web
