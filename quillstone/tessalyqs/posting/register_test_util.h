// The fixture of the cash register tests: the legacy workspace opened
// through the DBF driver with REGISTER declared as the cash register file
// and its hook object in place, the statements its reads need, and makers
// of customers, orders, users' profiles and receipts.
#ifndef QUILLSTONE_TESSALYQS_POSTING_REGISTER_TEST_UTIL_H_
#define QUILLSTONE_TESSALYQS_POSTING_REGISTER_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/tessalyqs/posting/receipt_link.h"
#include "quillstone/tessalyqs/posting/receipt_posting.h"
#include "quillstone/tessalyqs/posting/register_file.h"
#include "quillstone/tessalyqs/reference/reference_test_util.h"
#include "tessaly/store/tables.h"

namespace quillstone::tessalyqs::testing {

inline tessaly::store::Statement registerReads(std::string name,
                                               std::vector<tessaly::value::Kind> columns) {
  tessaly::store::Statement out{.Name = std::move(name)};
  for (tessaly::value::Kind kind : columns) out.Results.push_back({.Type = kind});
  return out;
}

class RegisterWorkspace : public ReferenceWorkspace {
 public:
  // Opens the workspace with the cash register file, the hooks `hook`
  // (the file's own by default) and `more` statements.
  // With `declared` the file is the editable cash register of
  // declareRegister, on the fixture's clock, and `hook` is not used.
  void openRegister(std::vector<tessaly::store::Statement> more = {},
                    std::shared_ptr<const tessaly::app::Hook> hook = nullptr,
                    bool declared = false) {
    namespace value = tessaly::value;
    more.push_back(registerReads("qs.customer.save.exact", {value::Integer}));
    more.push_back(
        registerReads("qs.customer.balance", {value::Integer, value::Integer, value::Integer}));
    ReferenceSetup setup{.Statements = std::move(more),
                         .Empty = {"COUNTERS", "CUSTOMER", "ORDERS", "REGISTER", "SYSTEM"}};
    if (!hook) hook = std::make_shared<const registerBehavior>();
    if (!declared) setup.Hooks = {{std::string(kRegisterEntity), hook}};
    setup.Declare = [this, declared](tessaly::Definition& definition) -> tessaly::Status {
      if (declared) return onFixtureClock(definition);
      for (tessaly::dict::Entity& entity : dictionaryOf(definition).entities) {
        if (entity.name != kRegisterEntity) continue;
        // The file starts as the storage entity of the opening receipt.
        tessaly::Result<conversion::TableConversion> storage = OrderReceiptConversion(7);
        if (!storage) return std::unexpected(storage.error());
        entity = std::move(storage->Entity);
        tessaly::Result<tessaly::store::Migration> file = registerFile(entity);
        if (!file) return std::unexpected(file.error());
        migration = std::move(*file);
      }
      return {};
    };
    open(std::move(setup));
  }

  // Keeps the cash register the definition declares, with its entry on the
  // fixture's clock.
  tessaly::Status onFixtureClock(tessaly::Definition& definition) {
    auto& application = dynamic_cast<tessaly::app::Custom&>(*definition.App);
    auto record = std::dynamic_pointer_cast<const tessaly::app::EntityOverrides>(
        application.Entity(kRegisterEntity));
    if (record == nullptr) return std::unexpected(tessaly::Error::New("no cash register record"));
    tessaly::app::EntityOverrides slots = *record;
    auto behavior = std::make_shared<const registerBehavior>(&clock_);
    slots.Defaults = behavior;
    slots.FieldEntry = behavior;
    slots.EntryHandlers = behavior;
    slots.SaveHooks = behavior;
    slots.Lookup = behavior;
    slots.Display = behavior;
    slots.FormPresentation = behavior;
    application.Entities[std::string(kRegisterEntity)] =
        std::make_shared<const tessaly::app::EntityOverrides>(std::move(slots));
    return {};
  }

  // A new record of `entity`, committed at once; gives its record number.
  std::int64_t add(std::string_view entity, tessaly::record::ValueMap values) {
    std::int64_t id = 0;
    auto done = inWrite([&](tessaly::store::Writer& writer) -> tessaly::Status {
      TY_ASSIGN_OR_RETURN(const tessaly::record::ID written,
                          writer.Insert(tessaly::Context::Background(), entity, values));
      TY_ASSIGN_OR_RETURN(id, written.front().Integer());
      return {};
    });
    EXPECT_TRUE(done) << done.error().message();
    return id;
  }
  tessaly::record::Record stored(std::string_view entity, std::int64_t id) {
    auto record =
        tables_->Get(tessaly::Context::Background(), entity, {tessaly::value::NewInteger(id)});
    EXPECT_TRUE(record) << record.error().message();
    return record ? *record : tessaly::record::Record{};
  }
  // A billing customer.
  std::int64_t customer(std::string_view phone, std::string_view name,
                        tessaly::record::ValueMap more = {}) {
    more.emplace("PHONE", textValue(phone));
    more.emplace("ACCT_NAME", textValue(name));
    more.emplace("SITE_BILL", textValue("B"));
    return add("CUSTOMER", std::move(more));
  }
  // The SYSTEM row of `user`.
  std::int64_t profile(std::string_view user, tessaly::record::ValueMap more = {}) {
    more.emplace("USER_NAME", textValue(user));
    return add("SYSTEM", std::move(more));
  }
  tessaly::store::Migration migration{};
};

}  // namespace quillstone::tessalyqs::testing

#endif  // QUILLSTONE_TESSALYQS_POSTING_REGISTER_TEST_UTIL_H_
