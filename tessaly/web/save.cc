// The save of a held draft in one engine transaction, for databases that
// keep no durable commands: the field values and line edits of the request
// are applied to a private copy of the draft, which is saved, reloaded and
// held anew under a new id.
#include <nlohmann/json.hpp>
#include <utility>

#include "tessaly/base/json_codec.h"
#include "tessaly/engine/engine.h"
#include "tessaly/engine/input.h"
#include "tessaly/record/conflict.h"
#include "tessaly/store/capabilities.h"
#include "tessaly/web/held.h"
#include "tessaly/web/internal.h"
#include "tessaly/web/server.h"

namespace tessaly::web {
namespace {

constexpr std::size_t kSaveBody = 1048576;

// Field name to text; null stands for empty text.
using fieldTexts = std::map<std::string, std::optional<std::string>>;

struct lineEdit {
  // The line's position in the held draft; -1 adds a line.
  std::int64_t line = 0;
  fieldTexts values{};
  bool remove = false;
};

struct edits {
  std::optional<std::int64_t> revision{};
  fieldTexts values{};
  std::map<std::string, std::vector<lineEdit>> lines{};
};

Result<lineEdit> readLineEdit(const nlohmann::json& tree) {
  if (!tree.is_object()) return std::unexpected(Error::New("line edit is not an object"));
  lineEdit edit;
  TY_TRY(json::ReadMember(tree, "line", edit.line));
  TY_TRY(json::ReadMember(tree, "values", edit.values));
  TY_TRY(json::ReadMember(tree, "remove", edit.remove));
  return edit;
}

Result<edits> readEdits(const http::Request& r) {
  TY_ASSIGN_OR_RETURN(const nlohmann::json body, decodeBody(r, {.cap = kSaveBody}));
  if (!body.is_object()) return std::unexpected(Error::New("not an object"));
  edits out;
  TY_TRY(json::ReadMember(body, "revision", out.revision));
  TY_TRY(json::ReadMember(body, "values", out.values));
  const nlohmann::json* lines = json::Member(body, "lines");
  if (lines == nullptr || lines->is_null()) return out;
  if (!lines->is_object()) return std::unexpected(Error::New("lines is not an object"));
  for (auto it = lines->begin(); it != lines->end(); ++it) {
    std::vector<lineEdit>& list = out.lines[it.key()];
    if (it.value().is_null()) continue;
    if (!it.value().is_array()) return std::unexpected(Error::New("line edits are not a list"));
    for (const nlohmann::json& element : it.value()) {
      TY_ASSIGN_OR_RETURN(lineEdit edit, readLineEdit(element));
      list.push_back(std::move(edit));
    }
  }
  return out;
}

// Turns the texts of a request into field values, collecting the field
// problems and the last rights failure.
class editApplier {
 public:
  editApplier(const engine::Engine& e, const Context& ctx, const auth::Principal& p)
      : e_(e), ctx_(ctx), p_(p) {}

  // Writes the values of `texts`, fields of `entity`, into `into`. The
  // relation is empty and the line -1 for the record's own fields.
  void apply(const std::string& entity, const std::string& relation, std::int64_t line,
             auth::Action action, const fieldTexts& texts, record::ValueMap& into) {
    for (const auto& [name, text] : texts) {
      const std::optional<dict::Field> field = e_.Field(entity, name);
      if (!field) {
        problems_.Problems.push_back({relation, line, name, "is not a field"});
        continue;
      }
      for (const auth::Action asked : {auth::ActionView, action}) {
        const Result<bool> yes = e_.Allowed(ctx_, p_, asked, {.entity = entity, .field = name});
        if (!yes || !*yes) {
          rights_ = yes ? Error(engine::ErrDenied) : yes.error();
          return;
        }
      }
      Result<value::Value> v = engine::Input(*field, text.value_or(""));
      if (!v) {
        problems_.Problems.push_back({relation, line, name, v.error().message()});
        continue;
      }
      into[name] = *std::move(v);
    }
  }

  // The rights failure, else the problems, else nothing.
  Status outcome() const {
    if (rights_) return std::unexpected(*rights_);
    if (!problems_.Problems.empty()) return std::unexpected(MakeError(problems_));
    return {};
  }

 private:
  const engine::Engine& e_;
  const Context& ctx_;
  const auth::Principal& p_;
  engine::Invalid problems_{};
  std::optional<Error> rights_{};
};

// The held draft's copy with the body's edits applied; the copy shares
// nothing with the held draft, which stays as it was.
Result<record::Draft> applyEdits(const engine::Engine& e, const dict::Dictionary& dictionary,
                                 const Context& ctx, const auth::Principal& p,
                                 const record::Draft& held_draft, const edits& body) {
  record::Draft work = held_draft;
  editApplier applier(e, ctx, p);
  if (!work.Values) work.Values.emplace();
  applier.apply(work.Entity, "", -1, work.Base ? auth::ActionEdit : auth::ActionAdd, body.values,
                *work.Values);
  std::map<std::string, std::string> children;
  for (const dict::Relation& rel : dictionary.relations) {
    if (rel.many && rel.from == work.Entity) children[rel.name] = rel.to;
  }
  for (const auto& [relation, list] : body.lines) {
    const auto child = children.find(relation);
    if (child == children.end()) return std::unexpected(fail(400, "unknown lines " + relation));
    if (!work.Lines) work.Lines.emplace();
    std::optional<std::vector<record::Line>>& rows = (*work.Lines)[relation];
    if (!rows) rows.emplace();
    const std::size_t had = rows->size();
    std::vector<bool> edited(had, false);
    for (std::size_t j = 0; j < list.size(); ++j) {
      const lineEdit& edit = list[j];
      if (edit.line == -1) {
        if (edit.remove) continue;
        record::Line added{.Values = record::ValueMap{}};
        applier.apply(child->second, relation, static_cast<std::int64_t>(rows->size()),
                      auth::ActionAdd, edit.values, *added.Values);
        rows->push_back(std::move(added));
        continue;
      }
      if (edit.line < 0 || static_cast<std::size_t>(edit.line) >= had || edited[edit.line]) {
        return std::unexpected(fail(400, "bad line " + std::to_string(j)));
      }
      edited[edit.line] = true;
      record::Line& row = (*rows)[edit.line];
      if (!row.Values) row.Values.emplace();
      applier.apply(child->second, relation, edit.line,
                    row.Base ? auth::ActionEdit : auth::ActionAdd, edit.values, *row.Values);
      row.Remove = edit.remove;
    }
  }
  TY_TRY(applier.outcome());
  return work;
}

}  // namespace

void Server::restoreUnsaved(std::string_view id, const std::shared_ptr<held>& h) const {
  if (h->entry) {
    // The shell must accept Save again on what it now shows.
    h->entry->Ready = false;
    h->entry->Done = false;
    h->entry->Pending.reset();
    ++h->serial;
  }
  restoreHeld(id, h);
}

Result<Reply> Server::save(const Context& ctx, const auth::Principal& p,
                           const http::Request& r) const {
  const Result<edits> body = readEdits(r);
  if (!body) return std::unexpected(badBody(body, "bad edits"));
  const std::string id = r.PathValue("draft");
  TY_ASSIGN_OR_RETURN(const std::shared_ptr<held> h,
                      consumeHeld(ctx, p, body->revision, id, "save"));
  if (h->entry && (!body->values.empty() || !body->lines.empty())) {
    restoreHeld(id, h);
    return std::unexpected(fail(409, "Ordered entry must accept edits before Save."));
  }
  const Result<record::Draft> work = applyEdits(*e_, d_, ctx, p, h->d, *body);
  if (!work) {
    restoreUnsaved(id, h);
    return std::unexpected(work.error());
  }
  const Result<record::ID> saved = e_->Save(store::WithEditOwner(ctx, id), p, &*work);
  if (!saved) {
    if (saved.error().As<record::Conflict>() != nullptr) {
      e_->ReleaseEdit(id);
    } else {
      restoreUnsaved(id, h);
    }
    return std::unexpected(saved.error());
  }
  e_->ReleaseEdit(id);
  TY_ASSIGN_OR_RETURN(record::Draft fresh, e_->Load(ctx, p, h->d.Entity, *saved));
  noteLookupSave(ctx, id, fresh);
  TY_ASSIGN_OR_RETURN(heldAnswer answer,
                      hold(ctx, p, std::move(fresh), h->order ? &*h->order : nullptr));
  return Reply{std::move(answer.json)};
}

void Server::saveRoute() {
  route("POST /api/save/{draft}", api([this](const Context& ctx, const auth::Principal& p,
                                             http::Request& r) { return save(ctx, p, r); }));
}

}  // namespace tessaly::web
