// The report catalogue: the list reports and report definitions a user may
// run, in one list for the browser's print menus, and the run of a list
// report in one request.
#include <utility>

#include "tessaly/app/report_json.h"
#include "tessaly/web/help.h"
#include "tessaly/web/internal.h"
#include "tessaly/web/server.h"

namespace tessaly::web {

// Replaces the whole set of list reports. Their order here is their order in the catalogue.
void Server::Reports(std::vector<report::List> reports) { reports_ = std::move(reports); }

// Tells whether reports on `entity` are shown to `p`. A false answer hides the report quietly,
// whereas an entity missing from the dictionary is a 404 error, which the catalogue passes on as
// its whole answer.
Result<bool> Server::catalogued(const Context& ctx, const auth::Principal& p,
                                std::string_view entity) const {
  const auto found =
      std::ranges::find_if(d_.entities, [&](const dict::Entity& e) { return e.name == entity; });
  if (found == d_.entities.end()) {
    return std::unexpected(fail(404, "unknown entity " + std::string(entity)));
  }
  if (found->exposure == "none") return false;
  // Both rights are needed, and the first one refused settles it. An entity with exposure "none"
  // never gets this far, whatever the rights are.
  for (const auth::Action action : {auth::ActionView, auth::ActionReport}) {
    TY_ASSIGN_OR_RETURN(const bool allowed_here,
                        allowed(ctx, p, action, {.entity = std::string(entity)}));
    if (!allowed_here) return false;
  }
  return true;
}

// Writes the list reports first and the report definitions after them. An error at any entry
// discards what was written so far, so a caller gets a full catalogue or an error, never a part.
Result<Reply> Server::reportCatalog(const Context& ctx, const auth::Principal& p,
                                    const http::Request&) const {
  json::Writer out;
  out.BeginArray();
  for (const report::List& list : reports_) {
    TY_ASSIGN_OR_RETURN(const bool listed, catalogued(ctx, p, list.Entity));
    if (!listed) continue;
    out.BeginObject();
    out.Key("name").String(list.Name).Key("title").String(list.Title);
    out.Key("entity").String(list.Entity).Key("kind").String("list");
    out.Key("params").BeginArray();
    for (const report::Param& param : list.Params) {
      const std::optional<dict::Field> field = e_->Field(list.Entity, param.Field);
      out.BeginObject().Key("name").String(param.Name).Key("label").String(param.Label);
      // A parameter on a field the entity lacks is still listed, with the text of the zero kind as
      // its type.
      out.Key("type").String(field ? field->type.String() : value::Kind{}.String());
      out.Key("op").String(param.Op).EndObject();
    }
    out.EndArray().EndObject();
  }
  // Definitions are asked for only when reporting is bound to the engine; without it the list
  // reports stand alone.
  if (e_->ReportsBound()) {
    TY_ASSIGN_OR_RETURN(const app::Session session, commandSession(ctx, p));
    TY_ASSIGN_OR_RETURN(const std::vector<app::ReportDefinition> definitions,
                        e_->ReportDefinitions(ctx, session));
    for (const app::ReportDefinition& d : definitions) {
      TY_ASSIGN_OR_RETURN(const bool listed, catalogued(ctx, p, d.Entity));
      if (!listed) continue;
      out.BeginObject();
      if (d.Current) {
        out.Key("current");
        TY_TRY(app::WriteJSON(out, *d.Current));
      }
      if (!d.Menu.empty()) {
        out.Key("menu").BeginArray();
        for (const app::ReportGroup& group : d.Menu) TY_TRY(app::WriteJSON(out, group));
        out.EndArray();
      }
      out.Key("name").String(d.ID).Key("title").String(d.Title);
      out.Key("entity").String(d.Entity).Key("kind").String("definition");
      // Definitions carry an empty "params" array, so both kinds of entry have that member.
      out.Key("params").BeginArray().EndArray().EndObject();
    }
  }
  out.EndArray();
  return Reply{std::move(out).Take()};
}

// Names match exactly, case included. The rights of `p` are left to report::Run, as catalogued()
// is not asked here.
Result<Reply> Server::runListReport(const Context& ctx, const auth::Principal& p,
                                    const http::Request& r) const {
  const std::string name = r.PathValue("name");
  const auto list =
      std::ranges::find_if(reports_, [&](const report::List& l) { return l.Name == name; });
  if (list == reports_.end()) return std::unexpected(fail(404, "Unknown report."));
  // Of a parameter given more than once, the first value counts.
  const queryValues query = firstValues(r.raw_query);
  const std::map<std::string, std::string> arguments(query.begin(), query.end());
  TY_ASSIGN_OR_RETURN(const report::Result rows, report::Run(ctx, *e_, p, *list, arguments));
  json::Writer out;
  TY_TRY(rows.WriteJSON(out));
  return Reply{std::move(out).Take()};
}

void Server::reportCatalogRoutes() {
  routeMethod("GET /api/reports", &Server::reportCatalog);
  routeMethod("GET /api/report/{name}", &Server::runListReport);
}

}  // namespace tessaly::web
