// The scroll windows of a form bound to drafts: projected when a draft is
// made or loaded, moved on view, and during entry written back when a slot
// is left and scrolled by shortcuts.
#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tessaly/engine/engine.h"
#include "tessaly/engine/input.h"
#include "tessaly/engine/internal.h"
#include "tessaly/entry/model.h"
#include "tessaly/entry/scroll/scroll.h"

namespace tessaly::engine {
namespace {

// The offset a draft holds for a window. With `absent_is_zero` an absent or
// null offset reads as 0; otherwise it is no offset, and neither is
// anything but a non-negative integer.
std::optional<std::int64_t> storedOffset(const record::Draft& draft, const std::string& field,
                                         bool absent_is_zero) {
  // No Values map, no entry and a null value all end in the same test below, so a draft that never
  // held the field is treated like one that holds null.
  const value::Value* held = nullptr;
  if (draft.Values) {
    auto it = draft.Values->find(field);
    if (it != draft.Values->end()) held = &it->second;
  }
  if (held == nullptr || held->IsNull()) {
    return absent_is_zero ? std::optional<std::int64_t>(0) : std::nullopt;
  }
  // Text is not converted: an offset held as the text "3" is no offset, though it reads as a
  // number.
  if (held->Kind() != value::Integer) return std::nullopt;
  Result<std::int64_t> offset = held->Integer();
  if (!offset || *offset < 0) return std::nullopt;
  return *offset;
}

std::unexpected<Error> invalidInput() { return std::unexpected(Error(ErrInput)); }

// A decimal integer with an optional sign, and nothing else.
std::optional<std::int64_t> parsePosition(std::string_view text) {
  // from_chars takes a leading minus but not a leading plus, so the plus is dropped by hand.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t out = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  // The check on ptr refuses text with something after the digits, such as "12x"; ec covers text
  // without digits and numbers too large for 64 bits.
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return out;
}

// The result points into entity.forms, so it is valid only while that entity lives and its forms
// are not changed.
const dict::Form* findForm(const dict::Entity& entity, std::string_view name) {
  for (const dict::Form& form : entity.forms) {
    if (form.name == name) return &form;
  }
  return nullptr;
}

}  // namespace

// The length keeps the two names apart once joined: form "a" with window "bc" gives
// "$scroll:1:abc", while "ab" with "c" gives "$scroll:2:abc".
std::string windowAction(std::string_view form, std::string_view window) {
  return fmt::format("$scroll:{}:{}{}", form.size(), form, window);
}

bool windowContains(const dict::ScrollWindow& window, std::string_view field) {
  for (const dict::WindowColumn& column : window.columns) {
    for (const std::string& get : column.fields) {
      if (get == field) return true;
    }
  }
  return false;
}

// An unknown form and an unknown window give the same error. The pointer returned leads into the
// engine's entity, not into a copy.
Result<const dict::ScrollWindow*> Engine::windowSpec(std::string_view entity_name,
                                                     std::string_view form_name,
                                                     std::string_view window_name) const {
  TY_ASSIGN_OR_RETURN(const dict::Entity* en, entity(entity_name));
  if (const dict::Form* form = findForm(*en, form_name)) {
    for (const dict::ScrollWindow& window : form->scroll_windows) {
      if (window.name == window_name) return &window;
    }
  }
  return std::unexpected(Errorf("{}: unknown scroll window", ErrInput));
}

// A window is allowed as a whole or not at all: the first refused column source, slot or offset
// ends the check. Sources are checked on the child entity of the relation, slots and the offset on
// the draft's own entity.
Status Engine::windowRights(const Context& ctx, const auth::Principal& principal,
                            const record::Draft& draft, const dict::ScrollWindow& window) const {
  TY_TRY(CheckDraftView(ctx, principal, &draft));
  const dict::Entity* child = nullptr;
  for (const lineSpec& spec : linesOf(draft.Entity)) {
    if (spec.rel->name == window.relation) child = spec.child;
  }
  // A relation that is not among the entity's lines is an input error, not a denial, so callers
  // that skip denied windows still report it.
  if (child == nullptr) return invalidInput();
  auto view = [&](const std::string& on, const std::string& field) {
    return allow(ctx, principal, auth::ActionView, {.entity = on, .field = field, .command = {}});
  };
  for (const dict::WindowColumn& column : window.columns) {
    TY_TRY(view(child->name, column.source));
    for (const std::string& get : column.fields) TY_TRY(view(draft.Entity, get));
  }
  return view(draft.Entity, window.offset);
}

// Reads the offset, optionally writes the slots back into their rows, moves the window and stores
// the new slots and offset. Each step that can fail comes before the first change to the draft, so
// an error leaves the draft as it was.
Status Engine::projectWindow(record::Draft& draft, const dict::ScrollWindow& window,
                             std::string_view motion, std::int64_t target, bool capture) const {
  std::optional<std::int64_t> offset = storedOffset(draft, window.offset, true);
  if (!offset) return std::unexpected(Errorf("{}: invalid scroll offset", ErrInput));

  std::vector<entry::scroll::Column> columns;
  for (const dict::WindowColumn& column : window.columns) {
    // The first slot stands for its whole column: the value that empty input gives for it fills
    // the slots that have no row. A column without slots, or with an unknown first slot, cannot be
    // projected.
    std::optional<dict::Field> first =
        column.fields.empty() ? std::nullopt : Field(draft.Entity, column.fields.front());
    if (!first) return invalidInput();
    TY_ASSIGN_OR_RETURN(value::Value blank, Input(*first, ""));
    columns.push_back({.Source = column.source, .GETs = column.fields, .Blank = std::move(blank)});
  }

  // Lets a draft without lines for the relation take the same path as one with zero rows.
  static const std::vector<record::Line> kNoRows;
  const std::vector<record::Line>* rows = &kNoRows;
  if (draft.Lines) {
    auto it = draft.Lines->find(window.relation);
    if (it != draft.Lines->end() && it->second) rows = &*it->second;
  }
  std::vector<record::Line> shown;
  // The capture must come before the move, since the move overwrites the slots. With "EDIT" typed
  // in the first slot at offset 0, the first row takes "EDIT" before DOWN fills that slot from the
  // second row.
  if (capture) {
    static const record::ValueMap kNoValues;
    TY_ASSIGN_OR_RETURN(shown, entry::scroll::Gets2Array(*rows, columns, *offset,
                                                         draft.Values ? *draft.Values : kNoValues));
    rows = &shown;
  } else if (draft.Base && draft.Base->DeletedAt) {
    // The lines of a deleted record were deleted with it: show them as the
    // record shows them, not as deleted rows.
    shown = *rows;
    // Only the local copy loses its Base; the draft's own lines keep theirs, as nothing is stored
    // back without capture.
    for (record::Line& line : shown) line.Base.reset();
    rows = &shown;
  }
  TY_ASSIGN_OR_RETURN(entry::scroll::Window moved,
                      entry::scroll::ScrollWindow(*rows, columns, *offset, motion, target));

  if (!draft.Values) draft.Values.emplace();
  for (auto& [name, v] : moved.Values) draft.Values->insert_or_assign(name, std::move(v));
  // The offset stored is the one the move arrived at, not the one asked for: with ten rows and
  // four slots, 40 becomes 6.
  draft.Values->insert_or_assign(window.offset, value::NewInteger(moved.Offset));
  if (capture) {
    if (!draft.Lines) draft.Lines.emplace();
    draft.Lines->insert_or_assign(window.relation, std::move(shown));
  }
  return {};
}

Result<record::Draft> Engine::ScrollWindowView(const Context& ctx, const auth::Principal& principal,
                                               const record::Draft* draft, std::string_view form,
                                               std::string_view window_name,
                                               std::string_view motion, std::int64_t target) const {
  // The null test must come first, as the second test dereferences the pointer.
  if (draft == nullptr || record::IsTemporary(*draft)) return invalidInput();
  TY_ASSIGN_OR_RETURN(const dict::ScrollWindow* window,
                      windowSpec(draft->Entity, form, window_name));
  TY_TRY(windowRights(ctx, principal, *draft, *window));
  // The move is made on a clone, so the caller's draft keeps its slots, offset and revision.
  record::Draft copy = record::CloneDraft(*draft);
  TY_TRY(projectWindow(copy, *window, motion, target, false));
  ++copy.Revision;
  return copy;
}

// An empty form name means the first form. An entity without forms succeeds with nothing
// projected, whatever name is given.
Status Engine::initializeScrollWindows(const Context& ctx, const auth::Principal& principal,
                                       record::Draft& draft, std::string_view form_name) const {
  TY_ASSIGN_OR_RETURN(const dict::Entity* en, entity(draft.Entity));
  if (en->forms.empty()) return {};
  const dict::Form* form = form_name.empty() ? &en->forms.front() : findForm(*en, form_name);
  if (form == nullptr) return std::unexpected(Errorf("{}: unknown form", ErrInput));
  for (const dict::ScrollWindow& window : form->scroll_windows) {
    if (Status allowed = windowRights(ctx, principal, draft, window); !allowed) {
      // A denied window is left unprojected and the others go on; any other error ends the whole
      // call.
      if (allowed.error().Is(ErrDenied)) continue;
      return allowed;
    }
    std::optional<std::int64_t> offset = storedOffset(draft, window.offset, true);
    if (!offset) return invalidInput();
    // Moving to the offset already held fills the slots without scrolling, apart from clamping an
    // offset beyond the end.
    TY_TRY(projectWindow(draft, window, entry::scroll::kThumbPos, *offset, false));
  }
  return {};
}

// Wraps the hooks in place. Each wrapper takes over the hook found there, so hooks meant to run
// underneath must be set before this call. The wrappers hold a plain pointer to the engine, which
// must outlive them.
void Engine::bindScrollWindowActions(entry::Hooks& hooks, const dict::Entity& en,
                                     const app::Session& session, std::string_view form) const {
  const dict::Form* found = findForm(en, form);
  if (found == nullptr || found->scroll_windows.empty()) return;
  // The wrappers outlive the caller's entity; they share one copy of it.
  auto entity = std::make_shared<const dict::Entity>(en);
  // Looked up again in the shared copy, because `found` points into the caller's entity, which may
  // be gone when a wrapper runs.
  const dict::Form* active = findForm(*entity, form);

  hooks.Commit = [this, entity, active, previous = std::move(hooks.Commit)](
                     const Context& ctx, const record::Draft& current, record::Draft& candidate,
                     const entry::Eval& eval) -> Status {
    if (eval.Phase == entry::Phase::Depart && eval.Qualified) {
      for (const dict::ScrollWindow& window : active->scroll_windows) {
        if (!windowContains(window, eval.Field)) continue;
        // An absent offset is refused here rather than read as 0: it means the window was never
        // projected on this draft, so its slots do not stand for rows yet.
        std::optional<std::int64_t> offset = storedOffset(candidate, window.offset, false);
        if (!offset) return invalidInput();
        Status projected =
            projectWindow(candidate, window, entry::scroll::kThumbPos, *offset, true);
        // The failure becomes a Rejection with the same message, and the previous Commit is not
        // called. On success that hook sees the candidate with its rows already updated.
        if (!projected) {
          return std::unexpected(
              MakeError(entry::Rejection{.Message = projected.error().message()}));
        }
      }
    }
    if (!previous) return {};
    return previous(ctx, current, candidate, eval);
  };

  hooks.Shortcuts = [this, entity, session, previous = std::move(hooks.Shortcuts)](
                        const Context& ctx, const record::Draft& draft, const std::string& form,
                        const std::string& field) -> Result<std::vector<entry::ShortcutInfo>> {
    std::vector<entry::ShortcutInfo> out;
    if (previous) {
      TY_ASSIGN_OR_RETURN(out, previous(ctx, draft, form, field));
    }
    for (const dict::Form& candidate : entity->forms) {
      if (candidate.name != form) continue;
      for (const dict::ScrollWindow& window : candidate.scroll_windows) {
        if (!windowContains(window, field)) continue;
        // The session is asked for again at each call, so the rights checked are those of the
        // principal it names then.
        const app::Session current = currentEntrySession(ctx, session);
        if (Status allowed = windowRights(ctx, current.Principal, draft, window); !allowed) {
          if (allowed.error().Is(ErrDenied)) continue;
          return std::unexpected(std::move(allowed).error());
        }
        out.push_back({.Name = windowAction(candidate.name, window.name),
                       .ScrollWindow = window.name,
                       .Label = "Scroll " + window.name,
                       .Key = {},
                       .ValidateActive = true});
      }
    }
    return out;
  };

  hooks.RunShortcut = [this, entity, session, previous = std::move(hooks.RunShortcut)](
                          const Context& ctx, record::Draft& draft, const entry::Eval& eval,
                          const std::string& name,
                          const std::map<std::string, std::string>& args) -> Result<entry::Result> {
    // All forms are searched, not just the bound one, so an entry on one form can run a window of
    // another by its full name.
    for (const dict::Form& candidate : entity->forms) {
      for (const dict::ScrollWindow& window : candidate.scroll_windows) {
        if (windowAction(candidate.name, window.name) != name) continue;
        if (!windowContains(window, eval.Field)) return invalidInput();
        const app::Session current = currentEntrySession(ctx, session);
        // Offering and running are separate calls, so the rights are checked again; here a denial
        // is returned instead of skipped.
        TY_TRY(windowRights(ctx, current.Principal, draft, window));
        auto arg = [&](const std::string& key) {
          auto it = args.find(key);
          return it == args.end() ? std::string() : it->second;
        };
        const std::string motion = arg("motion");
        std::int64_t position = 0;
        // The position is read for this motion alone; with any other, unreadable text in it does
        // no harm.
        if (motion == entry::scroll::kThumbPos) {
          std::optional<std::int64_t> parsed = parsePosition(arg("position"));
          if (!parsed) return invalidInput();
          position = *parsed;
        }
        TY_TRY(projectWindow(draft, window, motion, position, true));
        entry::Result result;
        result.Accept = true;
        result.Focus = eval.Field;
        return result;
      }
    }
    if (previous) return previous(ctx, draft, eval, name, args);
    return invalidInput();
  };
}

}  // namespace tessaly::engine
