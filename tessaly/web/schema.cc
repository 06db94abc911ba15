// The schema route: the whole application as the requesting user may see
// it, each form with its layout, asked of the rights and the hooks anew on
// every request.
#include <nlohmann/json.hpp>
#include <utility>

#include "tessaly/app/contract.h"
#include "tessaly/layout/layout.h"
#include "tessaly/web/internal.h"
#include "tessaly/web/server.h"

namespace tessaly::web {
namespace {

// One key as the schema lists it.
struct keyWire {
  // Off by default, like the other optional members: WriteJSON leaves out a false flag or an empty
  // source, relation or title, while name and fields are written even when empty.
  bool omitFromSort = false;
  std::string name{};
  std::vector<std::string> fields{};
  std::string source{};
  std::string relation{};
  std::string title{};
  bool descending = false;

  void WriteJSON(json::Writer& out) const {
    out.BeginObject();
    if (omitFromSort) out.Key("omit_from_sort").Bool(true);
    out.Key("name").String(name);
    out.Key("fields").BeginArray();
    for (const std::string& f : fields) out.String(f);
    out.EndArray();
    if (!source.empty()) out.Key("source").String(source);
    if (!relation.empty()) out.Key("relation").String(relation);
    if (!title.empty()) out.Key("title").String(title);
    if (descending) out.Key("descending").Bool(true);
    out.EndObject();
  }
};

// The direction of the whole key is that of its first part. A key on A descending and B ascending
// is listed as descending; a key with no parts counts as ascending, and the check for empty must
// come before front().
keyWire searchKeyWire(const dict::SearchKey& key) {
  keyWire k{.omitFromSort = key.omit_from_sort, .name = key.name};
  for (const dict::KeyPart& part : key.parts) k.fields.push_back(part.field);
  k.descending = !key.parts.empty() && key.parts.front().descending;
  return k;
}

// One field; `stamp` is written for entity fields only.
void writeField(json::Writer& out, const dict::Field& f, bool is_virtual, bool stamp) {
  out.BeginObject();
  // Members left at their empty, zero or false value are omitted, so a reader has to take an
  // absent member as that default. Name, label and type are always present.
  if (!f.items.empty()) {
    out.Key("items").BeginArray();
    for (const dict::Choice& c : f.items) c.ToJSON(out);
    out.EndArray();
  }
  out.Key("name").String(f.name);
  out.Key("label").String(f.label);
  out.Key("type").String(value::Kind(f.type).String());
  if (f.width != 0) out.Key("width").Int(f.width);
  if (!f.picture.empty()) out.Key("picture").String(f.picture);
  if (f.scale != 0) out.Key("scale").Int(f.scale);
  if (f.required) out.Key("required").Bool(true);
  if (stamp && !f.stamp.empty()) out.Key("stamp").String(f.stamp);
  if (f.lookup) out.Key("suggest").Bool(true);
  if (is_virtual) out.Key("virtual").Bool(true);
  out.EndObject();
}

// A list of records, or null when it is empty.
template <class T, class Write>
void writeList(json::Writer& out, const std::vector<T>& items, Write write) {
  // An empty list is the literal null, not []. Readers of fields, keys, files or relations must
  // accept both null and an array.
  if (items.empty()) {
    out.Null();
    return;
  }
  out.BeginArray();
  for (const T& item : items) write(item);
  out.EndArray();
}

void writeDialog(json::Writer& out, const dict::Dialog& d) {
  out.BeginObject();
  if (d.group_rows) out.Key("group_rows").Bool(true);
  out.Key("name").String(d.name);
  // A dialog without a title shows its name instead, so the member is never missing.
  out.Key("title").String(d.title.empty() ? d.name : d.title);
  out.Key("fields");
  writeList(out, d.fields, [&out](const dict::Field& f) { writeField(out, f, false, false); });
  out.Key("groups");
  writeList(out, d.groups, [&out](const dict::Group& g) { g.ToJSON(out); });
  out.EndObject();
}

}  // namespace

// One listed entity, gathered before the layouts, which need the fields of
// every listed entity.
struct Server::schemaEntity {
  // Points into d_.entities, not into the vector of listed entities, so it stays good when that
  // vector grows and moves its elements.
  const dict::Entity* e = nullptr;
  // Positions in windows_, which writeEntity sends as the window ids.
  std::vector<std::size_t> windows{};
  std::vector<std::pair<std::string, std::string>> layouts{};  // form name, encoded layout
  std::vector<dict::SearchGET> getKeys{};
  std::vector<dict::Field> fields{};
  // Runs parallel to fields: whoever appends to one must append to the other in the same step,
  // because writeEntity pairs them by index.
  std::vector<bool> virtualFields{};  // one per field
  std::vector<keyWire> keys{};
  // The four action flags stay false unless the entity is exposed as "crud".
  bool canAdd = false;
  bool canEdit = false;
  bool canLocate = false;
  bool postDisplay = false;
  bool canDelete = false;
  bool canRestore = false;
};

void Server::schemaRoute() {
  route("GET /api/schema", api([this](const Context& ctx, const auth::Principal& p,
                                      http::Request& r) { return schema(ctx, p, r); }));
}

Result<Reply> Server::schema(const Context& ctx, const auth::Principal& p,
                             const http::Request&) const {
  std::vector<schemaEntity> entities;
  for (const dict::Entity& e : d_.entities) {
    // Exposure is checked before rights, so an entity exposed as "none" stays out for any user and
    // the rights are not asked about it.
    if (e.exposure == "none") continue;
    // A refusal skips the entity, but a failure to get an answer ends the whole request. No
    // partial schema is sent that could pass for a user with fewer rights.
    TY_ASSIGN_OR_RETURN(const bool visible, allowed(ctx, p, auth::ActionView, {e.name, "", ""}));
    if (!visible) continue;
    TY_ASSIGN_OR_RETURN(schemaEntity listed, schemaOf(ctx, p, e));
    entities.push_back(std::move(listed));
  }
  layout::Visibility visible;
  for (const schemaEntity& listed : entities) {
    // The lookup creates the entry even when no field follows. A listed entity whose fields are
    // all denied therefore still counts as visible to writeFiles and to the relations below.
    auto& fields = visible[listed.e->name];
    for (const dict::Field& f : listed.fields) fields[f.name] = true;
  }
  for (schemaEntity& listed : entities) {
    for (const dict::Form& form : listed.e->forms) {
      TY_ASSIGN_OR_RETURN(std::optional<std::string> layout,
                          formLayout(ctx, p, listed.e->name, form.name, visible));
      // A form without a layout is not recorded; when none of an entity's forms has one, its
      // "layouts" member is left out.
      if (layout) listed.layouts.emplace_back(form.name, *std::move(layout));
    }
  }

  // The answer is built in this local writer and becomes a reply only at the end, so an error
  // return halfway through discards the half-written text.
  json::Writer out;
  out.BeginObject();
  if (guide_) {
    out.Key("guide");
    TY_TRY(guide_->Metadata().WriteJSON(out));
  }
  // Two fallbacks in a row: an empty title gives way to the app name, and an empty about name
  // gives way to that result. With neither set, an app "shop" is named "shop" in both places.
  const std::string title = d_.title.empty() ? d_.app : d_.title;
  out.Key("about").BeginObject();
  out.Key("name").String(about_name_.empty() ? title : about_name_);
  if (!about_version_.empty()) out.Key("version").String(about_version_);
  if (application_info_) out.Key("custom").Bool(true);
  if (!about_driver_.empty()) out.Key("driver").String(about_driver_);
  out.EndObject();
  out.Key("durable_save").Bool(e_->DurableSaves());
  out.Key("dialogs");
  writeList(out, d_.dialogs, [&out](const dict::Dialog& d) { writeDialog(out, d); });
  out.Key("app").String(d_.app);
  out.Key("title").String(title);
  out.Key("files");
  TY_TRY(writeFiles(ctx, p, out, visible));
  out.Key("entities");
  writeList(out, entities, [&](const schemaEntity& listed) { writeEntity(out, listed); });
  std::vector<const dict::Relation*> relations;
  for (const dict::Relation& rel : d_.relations) {
    // A relation is listed from its "many" side, and only if both ends are listed. Denying the
    // view of NOTE thus also removes ORDER_NOTES, though ORDER stays.
    if (rel.many && visible.contains(rel.from) && visible.contains(rel.to)) {
      relations.push_back(&rel);
    }
  }
  out.Key("relations");
  writeList(out, relations, [&out](const dict::Relation* rel) { rel->ToJSON(out); });
  out.EndObject();
  return Reply{std::move(out).Take()};
}

// Gathers what one entity shows this user. The order matters: search keys and virtual keys must be
// in listed.keys before the GET keys are matched against them.
Result<Server::schemaEntity> Server::schemaOf(const Context& ctx, const auth::Principal& p,
                                              const dict::Entity& e) const {
  schemaEntity listed{.e = &e};
  // With no behavior hook set, the overrides are empty, and both can_locate and post_display come
  // out false.
  const app::EntityOverrides hooks =
      entry_behavior_ ? app::EntityOverridesFor(entry_behavior_(e.name)) : app::EntityOverrides{};
  listed.canLocate = hooks.Locator != nullptr;
  listed.postDisplay = hooks.PostDisplay != nullptr;
  for (std::size_t i = 0; i < windows_.size(); ++i) {
    if (windows_[i].Entity == e.name) listed.windows.push_back(i);
  }
  if (e.exposure == "crud") {
    // The two arrays pair up by index, so a new action needs its flag and its auth action at the
    // same position, and the loop bound raised.
    bool* flags[] = {&listed.canAdd, &listed.canEdit, &listed.canDelete, &listed.canRestore};
    const auth::Action actions[] = {auth::ActionAdd, auth::ActionEdit, auth::ActionDelete,
                                    auth::ActionRestore};
    for (std::size_t i = 0; i < 4; ++i) {
      TY_ASSIGN_OR_RETURN(*flags[i], allowed(ctx, p, actions[i], {e.name, "", ""}));
    }
    // The delete mode narrows what the rights gave. With all rights granted, "soft" leaves add,
    // edit, delete and restore; "hard" loses restore; "none" loses delete and restore.
    listed.canDelete = listed.canDelete && e.delete_mode != "none";
    listed.canRestore = listed.canRestore && e.delete_mode == "soft";
  }
  for (const dict::Field& f : e.fields) {
    TY_ASSIGN_OR_RETURN(const bool may, allowed(ctx, p, auth::ActionView, {e.name, f.name, ""}));
    if (!may) continue;
    listed.fields.push_back(f);
    listed.virtualFields.push_back(!f.computed.empty());
  }
  // Appends the fields reached through relations after the entity's own, so schema() counts them
  // as visible when it cuts the layouts.
  TY_TRY(addRelatedFields(ctx, p, listed));
  for (const dict::SearchKey& key : e.search_keys) listed.keys.push_back(searchKeyWire(key));
  for (const dict::VirtualKey& vk : e.virtual_keys) {
    const Result<virtualResolution> spec = virtualSpec(ctx, p, e, vk.name);
    // A denied path hides this virtual key alone; any other error fails the schema.
    if (!spec && spec.error().Is(engine::ErrDenied)) continue;
    if (!spec) return std::unexpected(spec.error());
    // Fields and direction come from the key of the source entity. The name, title and sort flag
    // are then replaced, so that key's own name and omit_from_sort do not leak into this one.
    keyWire k = searchKeyWire(*spec->key);
    k.omitFromSort = false;
    k.name = vk.name;
    k.source = spec->source->name;
    k.relation = spec->relation->name;
    k.title = vk.title;
    listed.keys.push_back(std::move(k));
  }
  // Taken by value, since the picture may be filled in below and the entry is then moved into the
  // list.
  for (dict::SearchGET get : e.DeclaredGetKeys()) {
    // A GET whose key was not listed goes too, so a virtual key dropped above takes its GET along.
    const auto key = std::ranges::find(listed.keys, get.key, &keyWire::name);
    if (key == listed.keys.end()) continue;
    const std::optional<dict::Field> source = d_.SearchSourceField(e.name, get.key);
    if (!source) continue;
    // The right is asked of the entity that holds the searched field: the source entity for a
    // virtual key, this entity for its own keys, whose source is empty.
    TY_ASSIGN_OR_RETURN(const bool may,
                        allowed(ctx, p, auth::ActionView,
                                {key->source.empty() ? e.name : key->source, source->name, ""}));
    if (!may) continue;
    // A picture declared on the GET wins; otherwise the field's is used, as with "@!" on CUSTNO.
    if (get.picture.empty()) get.picture = source->picture;
    listed.getKeys.push_back(std::move(get));
  }
  return listed;
}

Status Server::addRelatedFields(const Context& ctx, const auth::Principal& p,
                                schemaEntity& listed) const {
  const std::string& name = listed.e->name;
  for (const dict::Relation& rel : d_.relations) {
    // Takes relations that start at this entity and lead to a single record; the "many" ones are
    // listed by schema() instead.
    if (rel.many || rel.from != name) continue;
    const dict::Entity* target = nullptr;
    for (const dict::Entity& e : d_.entities) {
      if (e.name == rel.to) target = &e;
    }
    for (const dict::VirtualField& vf : rel.virtual_fields) {
      // Three views must all be granted: the virtual field here, the related entity, and the
      // related field. The loop goes on after a refusal, so a failing later question still fails
      // the request.
      bool may = true;
      for (const auth::Target& t : {auth::Target{name, vf.name, ""}, auth::Target{rel.to, "", ""},
                                    auth::Target{rel.to, vf.field, ""}}) {
        TY_ASSIGN_OR_RETURN(const bool yes, allowed(ctx, p, auth::ActionView, t));
        may = may && yes;
      }
      if (!may) continue;
      // Carries this entity's name for the field but the related field's label, type and format.
      // Without a matching target field, nothing beyond the name is filled in.
      dict::Field shown{.name = vf.name};
      if (target != nullptr) {
        for (const dict::Field& f : target->fields) {
          if (f.name != vf.field) continue;
          shown.label = f.label;
          shown.type = f.type;
          shown.width = f.width;
          shown.picture = f.picture;
          shown.items = f.items;
          shown.scale = f.scale;
        }
      }
      listed.fields.push_back(std::move(shown));
      listed.virtualFields.push_back(true);
    }
  }
  return {};
}

// Asks no rights: what depends on the user was settled in schemaOf and formLayout, so this step
// cannot fail.
void Server::writeEntity(json::Writer& out, const schemaEntity& listed) const {
  const dict::Entity& e = *listed.e;
  out.BeginObject();
  if (!listed.windows.empty()) {
    out.Key("windows").BeginArray();
    for (const std::size_t i : listed.windows) {
      const FunctionWindow& w = windows_[i];
      out.BeginObject();
      // The id is the position among all windows of the server, not among this entity's, so it
      // changes if windows_ is reordered.
      out.Key("id").Int(static_cast<std::int64_t>(i));
      out.Key("key").String(w.Key);
      out.Key("label").String(w.Label);
      out.Key("shortcut").String(w.Shortcut);
      out.Key("standalone").Bool(w.Standalone);
      out.EndObject();
    }
    out.EndArray();
  }
  if (!listed.layouts.empty()) {
    out.Key("layouts").BeginObject();
    // The layout is already encoded JSON; writing it as a string would quote it a second time.
    for (const auto& [form, layout] : listed.layouts) out.Key(form).Raw(layout);
    out.EndObject();
  }
  if (!e.record_order.empty()) {
    out.Key("entry_order");
    keyWire{.fields = {e.record_order}, .title = "Entry order"}.WriteJSON(out);
  }
  // Written directly rather than through writeList, so no GET keys give [] and not null.
  out.Key("get_keys").BeginArray();
  for (const dict::SearchGET& get : listed.getKeys) get.ToJSON(out);
  out.EndArray();
  out.Key("name").String(e.name);
  out.Key("label").String(e.label);
  out.Key("key").BeginArray();
  for (const std::string& k : e.key) out.String(k);
  out.EndArray();
  out.Key("fields");
  // Advances once per callback, which relies on writeList visiting the fields in order.
  std::size_t i = 0;
  writeList(out, listed.fields,
            [&](const dict::Field& f) { writeField(out, f, listed.virtualFields[i++], true); });
  out.Key("keys");
  writeList(out, listed.keys, [&out](const keyWire& k) { k.WriteJSON(out); });
  out.Key("list");
  writeList(out, e.list, [&out](const std::string& column) { out.String(column); });
  out.Key("forms");
  writeList(out, e.forms, [&out](const dict::Form& f) { f.ToJSON(out); });
  out.Key("can_add").Bool(listed.canAdd);
  out.Key("can_edit").Bool(listed.canEdit);
  out.Key("can_locate").Bool(listed.canLocate);
  out.Key("post_display").Bool(listed.postDisplay);
  out.Key("can_delete").Bool(listed.canDelete);
  out.Key("can_restore").Bool(listed.canRestore);
  out.EndObject();
}

Status Server::writeFiles(const Context& ctx, const auth::Principal& p, json::Writer& out,
                          const layout::Visibility& visible) const {
  std::vector<dict::File> files;
  for (const dict::File& declared : d_.files) {
    if (!visible.contains(declared.entity)) continue;
    // A copy, because the notes are cut to the user below and d_ must keep the full declaration.
    dict::File file = declared;
    if (file.notes) {
      TY_ASSIGN_OR_RETURN(file.notes->columns, notesColumns(ctx, p, *file.notes, file.entity));
      // The text column is dropped when the user may not see it. This must precede the reset
      // below, which destroys the columns being searched.
      if (std::ranges::find(file.notes->columns, file.notes_text) == file.notes->columns.end()) {
        file.notes_text.clear();
      }
      if (file.notes->columns.empty()) file.notes.reset();
    }
    files.push_back(std::move(file));
  }
  // Tests the declared files, not those left for this user. If files are declared but all are
  // hidden, the answer is null and not this fallback.
  if (d_.files.empty()) {
    for (const dict::Entity& e : d_.entities) {
      if (visible.contains(e.name) && !e.forms.empty()) {
        files.push_back({.entity = e.name, .title = e.label});
      }
    }
  }
  writeList(out, files, [&out](const dict::File& f) { f.ToJSON(out); });
  return {};
}

Result<std::optional<std::string>> Server::formLayout(const Context& ctx, const auth::Principal& p,
                                                      std::string_view entity,
                                                      std::string_view form,
                                                      const layout::Visibility& visible) const {
  // An entity's own provider replaces the server-wide one. The shared pointer keeps it alive after
  // the hooks go out of scope.
  std::shared_ptr<const app::FormPresentation> provider = form_presentation_;
  if (entry_behavior_) {
    const app::EntityOverrides hooks = app::EntityOverridesFor(entry_behavior_(entity));
    if (hooks.FormPresentation) provider = hooks.FormPresentation;
  }
  if (!provider) return std::nullopt;
  TY_ASSIGN_OR_RETURN(const app::Session session, commandSession(ctx, p));
  TY_ASSIGN_OR_RETURN(const nlohmann::json raw,
                      provider->Layout(ctx, e_->ApplicationSession(session), entity, form));
  TY_ASSIGN_OR_RETURN(const std::optional<layout::Form> parsed, layout::Parse(raw));
  // The full layout is validated before it is cut, so a faulty one fails for a user who would not
  // see the faulty part as well.
  TY_TRY(layout::Validate(d_, entity, form, parsed));
  // Removes controls for fields the user cannot see, together with their captions. A screen that
  // loses all of them remains, with null controls.
  TY_ASSIGN_OR_RETURN(const std::optional<layout::Form> projected,
                      layout::Project(d_, entity, parsed, visible, form));
  if (!projected) return std::nullopt;
  json::Writer out;
  TY_TRY(layout::WriteJSON(out, *projected));
  return std::move(out).Take();
}

}  // namespace tessaly::web
