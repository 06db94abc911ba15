// The application definition: what an application hands the framework when
// it opens, beside the runtime configuration. A plain record; the framework
// copies what it keeps, so the caller may change its lists afterwards.
//
// CheckDefinition runs every check the framework's open makes of a
// definition before it touches storage, so that an application's own tests
// can prove its definition sound without a database.
#ifndef TESSALY_DEFINITION_H_
#define TESSALY_DEFINITION_H_

#include <memory>
#include <vector>

#include "tessaly/app/application.h"
#include "tessaly/base/error.h"
#include "tessaly/dict/dict.h"
#include "tessaly/guide/guide.h"
#include "tessaly/report/list.h"
#include "tessaly/signin/signin.h"
#include "tessaly/store/store.h"
#include "tessaly/web/server.h"

namespace tessaly {

// An application definition the framework cannot run.
inline constexpr ErrorKind ErrDefinition{"tessaly: invalid application definition"};
// A hook or option the framework declares but does not connect yet; the
// open refuses it rather than ignore it.
inline constexpr ErrorKind ErrUnsupported{"tessaly: capability is not connected yet"};

struct Definition {
  // Checks a first sign-in against the application's earlier user records;
  // empty for none. Only password sign-in uses it.
  signin::LegacyPassword LegacyPassword{};
  // The function windows of entity forms.
  std::vector<web::FunctionWindow> Windows{};
  // The help book; null means no help guide.
  std::shared_ptr<const guide::Book> Guide{};
  // The application; required.
  std::shared_ptr<app::Application> App{};
  // Numbered from 1 upwards in list order.
  std::vector<store::Migration> Migrations{};
  // The named statements, each with its SQL text per driver.
  std::vector<store::Statement> Statements{};
  // The list reports of the report catalogue.
  std::vector<report::List> Reports{};
  // Tells the application's own refusals, which the web API answers with
  // their reasons; empty: every error the framework does not explain is
  // answered as unexpected.
  web::Refusals Refusals{};
};

// What CheckDefinition found.
struct DefinitionCheck {
  // A private copy of the application's dictionary; empty when the check
  // could not get that far (no application, or a dictionary that does not
  // survive its JSON round trip).
  dict::Dictionary Dictionary{};
  // Every problem of the definition, one a line, wrapping ErrDefinition;
  // success when there is none.
  Status Problems{};
};

// Checks `definition` against its dictionary and the framework's rules:
// the dictionary's own validation, function windows, PICTURE masks, list
// reports, migration numbers, statement names, every entity's and dialog's
// hooks and entry bindings, the commands and the application-wide hooks.
// The application is asked for its dictionary, hook values and commands
// once each. Opens nothing.
DefinitionCheck CheckDefinition(const Definition& definition);

}  // namespace tessaly

#endif  // TESSALY_DEFINITION_H_
