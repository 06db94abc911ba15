// The checks of an application definition and the behaviour map they build.
// Every problem is collected, in a fixed order (the dictionary's own first),
// so that one error shows an application's author everything at once; only
// a missing application and a dictionary that cannot be copied end early.
#include "tessaly/definition.h"

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tessaly/app/application.h"
#include "tessaly/base/quote.h"
#include "tessaly/engine/engine.h"
#include "tessaly/internal.h"
#include "tessaly/report/list.h"
#include "tessaly/store/keycodec/keycodec.h"
#include "tessaly/web/server.h"
#include "tessaly/work/request.h"

namespace tessaly {

namespace {

void add(std::vector<Error>& problems, const Status& status) {
  if (!status) problems.push_back(status.error());
}

void addAll(std::vector<Error>& problems, std::vector<Error> more) {
  for (Error& problem : more) problems.push_back(std::move(problem));
}

void checkMigrations(const std::vector<store::Migration>& migrations,
                     std::vector<Error>& problems) {
  for (std::size_t i = 0; i < migrations.size(); ++i) {
    const store::Migration& m = migrations[i];
    // The index counts from 0 and the version from 1: versions 1 and 3 give "migration 1 must be
    // named and numbered 2". A migration that is both unnamed and misnumbered is reported once.
    if (m.Version != static_cast<std::int64_t>(i) + 1 || m.Name.empty()) {
      problems.push_back(
          Error::New(fmt::format("migration {} must be named and numbered {}", i, i + 1)));
    }
  }
}

void checkStatements(const std::vector<store::Statement>& statements,
                     std::vector<Error>& problems) {
  std::set<std::string, std::less<>> seen;
  for (const store::Statement& s : statements) {
    // The first use of a name is accepted and each later one reported, so a name given three times
    // makes two problems.
    if (s.Name.empty() || !seen.insert(s.Name).second) {
      problems.push_back(Error::New(
          fmt::format("statement names must be non-empty and unique: {}", Quote(s.Name))));
    }
  }
}

// Resolves each entity's hooks once, keeps the contract in the behaviour map under the entity's
// name, and checks the same contract against what the dictionary declares.
void checkEntities(const app::Application& application, const dict::Dictionary& dictionary,
                   behaviorMap& behaviors, std::vector<Error>& problems) {
  for (const dict::Entity& entity : dictionary.entities) {
    const app::EntityContract contract = app::ResolveEntity(application.Entity(entity.name));
    behaviors.insert_or_assign(entity.name, contract);
    // Provided holds the application's own hooks, without the defaults that fill the other slots;
    // testing the contract's slots instead would blame the application for defaults.
    if (auto problem = unsupportedEntity(entity.name, contract.Provided)) {
      problems.push_back(*std::move(problem));
    }
    if (contract.Provided.SaveHooks && entity.exposure != "crud") {
      problems.push_back(
          Errorf("{}: {} SaveHooks requires editable stored records", ErrDefinition, entity.name));
    }
    addAll(problems, entryBindings(entity.name, entity.fields, contract));
    const std::string search = entity.name + " Search";
    // A Search GET has an entry binding but is no field, so it is passed as a one-field list named
    // after its key. Its problems then read "ITEM Search.BYCODE: ...". The handler names are
    // checked again on each such call, so a bad name is reported again under the Search label.
    for (const dict::SearchGET& get : entity.get_keys) {
      if (!get.entry) continue;
      addAll(problems,
             entryBindings(search, {dict::Field{.name = get.key, .entry = get.entry}}, contract));
    }
  }
}

void checkDialogs(const app::Application& application, const dict::Dictionary& dictionary,
                  behaviorMap& behaviors, std::vector<Error>& problems) {
  for (const dict::Dialog& dialog : dictionary.dialogs) {
    const app::EntityContract contract = app::ResolveEntity(application.Dialog(dialog.name));
    // The prefix keeps a dialog apart from an entity of the same name, as both share one map.
    behaviors.insert_or_assign(std::string(dialogPrefix) + dialog.name, contract);
    // What a dialog may supply for its entry; everything else is checked.
    app::EntityOverrides rest = contract.Provided;
    // Only the copy is emptied. entryBindings below still gets the full contract, since it needs
    // FieldEntry and EntryHandlers to tell which handlers are answered.
    rest.FieldEntry = nullptr;
    rest.EntryHandlers = nullptr;
    rest.DialogAccept = nullptr;
    if (rest.Defaults || rest.LineItems || rest.SaveHooks || rest.Display || rest.RelationControl ||
        rest.PostDisplay || rest.Suspension || rest.AbortControl || rest.Locator) {
      problems.push_back(
          Errorf("{}: dialog {} has stored-record "
                 "Defaults/LineItems/SaveHooks/Display/RelationControl/PostDisplay/Suspension/"
                 "AbortControl/Locator; use DialogRef initial values and declared dialog entry",
                 ErrUnsupported, dialog.name));
    }
    const std::string label = "dialog " + dialog.name;
    // DialogAccept is already cleared in the copy, so for a dialog this refuses only
    // RelatedRecords and Search.
    if (auto problem = unsupportedEntity(label, rest)) problems.push_back(*std::move(problem));
    if (rest.SaveDecision) {
      problems.push_back(Errorf("{}: dialog SaveDecision is not a DialogAccept", ErrDefinition));
    }
    addAll(problems, entryBindings(label, dialog.fields, contract));
  }
}

// The names of the commands, valid or not, for the Notes check.
std::set<std::string, std::less<>> checkCommands(const app::Application& application,
                                                 behaviorMap& behaviors,
                                                 std::vector<Error>& problems) {
  commandList commands = application.Commands();
  std::set<std::string, std::less<>> seen;
  for (const auto& command : commands) {
    // A null command counts as one without a name. Neither enters the set of names.
    const std::string name = command ? command->Name() : std::string();
    if (name.empty()) {
      problems.push_back(Errorf("{}: command name required", ErrDefinition));
      continue;
    }
    if (Status valid = work::ValidateCommandName(name); !valid) {
      problems.push_back(Errorf("{}: {}", ErrDefinition, valid.error()));
    }
    // An invalid name is still recorded, so a repeat is reported as a duplicate as well, and a
    // file whose Notes name it is not also told that the command is unknown.
    if (!seen.insert(name).second) {
      problems.push_back(Errorf("{}: duplicate command {}", ErrDefinition, name));
    }
  }
  // The list is moved away only after the loop; the returned set holds its own copies of the
  // names.
  behaviors.insert_or_assign(std::string(commandsKey), std::move(commands));
  return seen;
}

void checkNotes(const dict::Dictionary& dictionary,
                const std::set<std::string, std::less<>>& commands, std::vector<Error>& problems) {
  for (const dict::File& file : dictionary.files) {
    // An empty notes_save means the file names no command.
    if (!file.notes_save.empty() && !commands.contains(file.notes_save)) {
      problems.push_back(Errorf("{}: unknown Notes command {}", ErrDefinition, file.notes_save));
    }
  }
}

void checkApplication(const std::shared_ptr<app::Application>& application,
                      const dict::Dictionary& dictionary, behaviorMap& behaviors,
                      std::vector<Error>& problems) {
  const app::ApplicationContract contract = app::ResolveApplication(application);
  behaviors.insert_or_assign(std::string(applicationKey), contract);
  // The slot is used without a null test, so ResolveApplication must fill it even when the
  // application supplies no normalizers.
  normalizerList normalizers = contract.Normalizers->Normalizers();
  // Only the failure matters here; the binding itself is dropped. The list must be bound before it
  // is moved into the map.
  if (auto bound = store::keycodec::Bind(dictionary, normalizers); !bound) {
    problems.push_back(bound.error());
  }
  behaviors.insert_or_assign(std::string(normalizersKey), std::move(normalizers));
  const app::ApplicationOverrides& provided = contract.Provided;
  // One problem stands for all four hooks, however many are supplied.
  if (provided.Export || provided.Maintenance || provided.Preferences || provided.Suspension) {
    problems.push_back(Errorf("{}: application-wide hooks", ErrUnsupported));
  }
}

}  // namespace

Status requireApp(const Definition& definition) {
  if (!definition.App) return std::unexpected(Errorf("{}: App is required", ErrDefinition));
  return {};
}

// Checks that each When and Valid handler the fields name is one the application both lists and
// answers. `label` names the owner in the messages.
std::vector<Error> entryBindings(std::string_view label, const std::vector<dict::Field>& fields,
                                 const app::EntityContract& contract) {
  std::vector<Error> problems;
  std::set<std::string, std::less<>> registered;
  if (contract.Provided.EntryHandlers) {
    for (const std::string& name : contract.Provided.EntryHandlers->EntryHandlers()) {
      if (name.empty() || !registered.insert(name).second) {
        problems.push_back(
            Error::New(fmt::format("{}: entry handler names must be non-empty and unique", label)));
      }
    }
  }
  // Listing a name is not enough: without a FieldEntry hook nothing answers it, so all the
  // handlers the fields name then count as unregistered.
  const bool answered = contract.Provided.FieldEntry != nullptr;
  for (const dict::Field& field : fields) {
    if (!field.entry) continue;
    for (const std::string* name : {&field.entry->when, &field.entry->valid}) {
      // An empty name means the binding has no handler of that sort.
      if (name->empty() || (answered && registered.contains(*name))) continue;
      problems.push_back(Error::New(
          fmt::format("{}.{}: unregistered entry handler {}", label, field.name, Quote(*name))));
    }
  }
  return problems;
}

std::optional<Error> unsupportedEntity(std::string_view label,
                                       const app::EntityOverrides& supplied) {
  if (supplied.DialogAccept || supplied.RelatedRecords || supplied.Search) {
    return Errorf("{}: {} implements an entity capability not connected to startup yet",
                  ErrUnsupported, label);
  }
  return std::nullopt;
}

// Runs the checks over a private copy of the dictionary and collects their problems into one
// error. The order of the calls is the order of the lines in that error, which the tests compare
// word for word.
checkedDefinition definitions(const Definition& definition) {
  checkedDefinition out;
  // App is dereferenced right below, so a missing one has to end the check here.
  if (Status app = requireApp(definition); !app) {
    out.status = std::unexpected(app.error());
    return out;
  }
  const app::Application& application = *definition.App;
  // The copy goes through JSON, and the checks below read the copy, not the application's own
  // dictionary.
  Result<dict::Dictionary> copy = dict::Dictionary::FromJSON(application.Dictionary().ToJSON());
  if (!copy) {
    out.status = std::unexpected(Errorf("{}: dictionary: {}", ErrDefinition, copy.error()));
    return out;
  }
  out.dictionary = *std::move(copy);
  const dict::Dictionary& dictionary = out.dictionary;

  std::vector<Error> problems = dictionary.Validate();
  add(problems, web::ValidateWindows(definition.Windows, dictionary));
  add(problems, engine::ValidatePictures(dictionary));
  addAll(problems, report::Validate(dictionary, definition.Reports));
  checkMigrations(definition.Migrations, problems);
  checkStatements(definition.Statements, problems);
  behaviorMap behaviors;
  checkEntities(application, dictionary, behaviors, problems);
  checkDialogs(application, dictionary, behaviors, problems);
  // checkCommands runs first, as an argument, so command problems come before Notes problems.
  checkNotes(dictionary, checkCommands(application, behaviors, problems), problems);
  checkApplication(definition.App, dictionary, behaviors, problems);

  // An error without text counts as no problem; left in, it would fail a sound definition.
  std::erase_if(problems, [](const Error& e) { return e.message().empty(); });
  if (problems.empty()) {
    // The map is handed out only for a sound definition. After a problem it stays unset, while the
    // dictionary copy is returned all the same.
    out.behaviors = std::move(behaviors);
    return out;
  }
  Status joined = Join(std::move(problems));
  out.status = std::unexpected(Errorf("{}: {}", ErrDefinition, joined.error()));
  return out;
}

// Keeps the dictionary and the status and drops the behaviour map.
DefinitionCheck CheckDefinition(const Definition& definition) {
  checkedDefinition checked = definitions(definition);
  return {.Dictionary = std::move(checked.dictionary), .Problems = std::move(checked.status)};
}

}  // namespace tessaly
