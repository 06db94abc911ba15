// The application definition: what an application hands the framework when
// it opens, beside the runtime configuration. A plain record; the framework
// copies what it keeps, so the caller may change its lists afterwards.
#ifndef TESSALY_DEFINITION_H_
#define TESSALY_DEFINITION_H_

#include <memory>
#include <vector>

#include "tessaly/app/application.h"
#include "tessaly/base/error.h"
#include "tessaly/report/list.h"
#include "tessaly/signin/signin.h"
#include "tessaly/store/store.h"
#include "tessaly/web/server.h"

namespace tessaly {

namespace guide {
struct Book;
}  // namespace guide

// An application definition the framework cannot run.
inline constexpr ErrorKind ErrDefinition{"tessaly: invalid application definition"};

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
};

}  // namespace tessaly

#endif  // TESSALY_DEFINITION_H_
