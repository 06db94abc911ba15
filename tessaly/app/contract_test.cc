#include "tessaly/app/contract.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tessaly/app/test_stubs.h"
#include "tessaly/entry/model.h"

namespace tessaly::app {
namespace {

const Context ctx = Context::Background();

// An entity behaviour with field entry that also names its entry handlers.
class Entry final : public FieldEntry, public EntryHandlersHook {
 public:
  tessaly::Result<dict::Picture> Picture(const Context&, const Session&, store::Reader*,
                                         std::string_view) const override {
    return dict::Picture("@!");
  }
  tessaly::Result<entry::Result> Prepare(const Context&, const Session&, store::Reader*,
                                         record::Draft&, const entry::Eval&) const override {
    return entry::Result{};
  }
  tessaly::Result<bool> When(const Context&, const Session&, record::Draft&,
                             const entry::Eval&) const override {
    return false;
  }
  tessaly::Result<entry::Result> Valid(const Context&, const Session&, store::Reader*,
                                       record::Draft&, const entry::Eval&) const override {
    return entry::Result{.Message = "no"};
  }
  tessaly::Result<std::vector<Shortcut>> Shortcuts(const Context&, const Session&, record::Draft&,
                                                   std::string_view) const override {
    return std::vector<Shortcut>{{.Name = "F2"}};
  }
  tessaly::Result<entry::Result> RunShortcut(
      const Context&, const Session&, store::Reader&, record::Draft&, const entry::Eval&,
      std::string_view, const std::map<std::string, std::string>&) const override {
    return entry::Result{.Accept = true};
  }
  std::vector<std::string> EntryHandlers() const override { return {"checkName"}; }
};

class Refusing final : public EditGuard {
 public:
  tessaly::Result<Verdict> Guard(const Context&, const Session&, store::Reader&, auth::Action,
                                 const record::Record*) const override {
    return Verdict{.Outcome = Outcome::Cancel};
  }
};

// Keeps the default field entry and replaces Valid only, as an application
// builds a hook in layers.
class ValidOnly final : public FieldEntry {
 public:
  tessaly::Result<dict::Picture> Picture(const Context& c, const Session& s, store::Reader* r,
                                         std::string_view f) const override {
    return base_->Picture(c, s, r, f);
  }
  tessaly::Result<entry::Result> Prepare(const Context& c, const Session& s, store::Reader* r,
                                         record::Draft& d, const entry::Eval& e) const override {
    return base_->Prepare(c, s, r, d, e);
  }
  tessaly::Result<bool> When(const Context& c, const Session& s, record::Draft& d,
                             const entry::Eval& e) const override {
    return base_->When(c, s, d, e);
  }
  tessaly::Result<entry::Result> Valid(const Context&, const Session&, store::Reader*,
                                       record::Draft&, const entry::Eval&) const override {
    return entry::Result{.Message = "replaced"};
  }
  tessaly::Result<std::vector<Shortcut>> Shortcuts(const Context& c, const Session& s,
                                                   record::Draft& d,
                                                   std::string_view f) const override {
    return base_->Shortcuts(c, s, d, f);
  }
  tessaly::Result<entry::Result> RunShortcut(
      const Context& c, const Session& s, store::Reader& r, record::Draft& d, const entry::Eval& e,
      std::string_view n, const std::map<std::string, std::string>& a) const override {
    return base_->RunShortcut(c, s, r, d, e, n, a);
  }

 private:
  std::shared_ptr<const FieldEntry> base_ = ResolveEntity(nullptr).FieldEntry;
};

// The slots that hold something, by name.
std::vector<std::string> filled(const EntityOverrides& o) {
  std::vector<std::string> names;
  auto add = [&](std::string name, const auto& slot) {
    if (slot != nullptr) names.push_back(std::move(name));
  };
  add("Defaults", o.Defaults);
  add("EditGuard", o.EditGuard);
  add("AbortControl", o.AbortControl);
  add("Locator", o.Locator);
  add("FieldEntry", o.FieldEntry);
  add("EntryHandlers", o.EntryHandlers);
  add("SaveDecision", o.SaveDecision);
  add("DialogAccept", o.DialogAccept);
  add("SaveHooks", o.SaveHooks);
  add("DeletePolicy", o.DeletePolicy);
  add("RestorePolicy", o.RestorePolicy);
  add("RelatedRecords", o.RelatedRecords);
  add("Lookup", o.Lookup);
  add("LineItems", o.LineItems);
  add("Display", o.Display);
  add("RelationControl", o.RelationControl);
  add("PostDisplay", o.PostDisplay);
  add("Search", o.Search);
  add("Suspension", o.Suspension);
  add("FormPresentation", o.FormPresentation);
  return names;
}

const std::vector<std::string> everySlot = filled(ResolveEntity(nullptr));

TEST(ResolveEntityTest, AbsentValueGivesEveryDefaultAndNothingSupplied) {
  EXPECT_EQ(everySlot.size(), 20u);
  for (const std::shared_ptr<const Hook>& absent :
       {std::shared_ptr<const Hook>(), std::shared_ptr<const Hook>(std::shared_ptr<Refusing>())}) {
    EntityContract c = ResolveEntity(absent);
    EXPECT_TRUE(c.Resolved());
    EXPECT_EQ(filled(c), everySlot);
    EXPECT_TRUE(filled(c.Provided).empty());
  }
}

TEST(ResolveEntityTest, ValueFillsTheSlotsItImplementsAndProvidedIsExact) {
  auto entry = std::make_shared<const Entry>();
  EntityContract c = ResolveEntity(entry);
  EXPECT_EQ(filled(c), everySlot);
  EXPECT_EQ(filled(c.Provided), (std::vector<std::string>{"FieldEntry", "EntryHandlers"}));
  EXPECT_EQ(c.FieldEntry.get(), entry.get());
  EXPECT_EQ(c.EntryHandlers.get(), entry.get());
  // The other slots hold the defaults.
  EXPECT_NE(c.EditGuard, nullptr);
  EXPECT_EQ(c.EditGuard, ResolveEntity(nullptr).EditGuard);

  // Resolving again changes nothing; what was supplied is read back
  // without defaults.
  auto contract = std::make_shared<const EntityContract>(c);
  EntityContract again = ResolveEntity(contract);
  EXPECT_EQ(again.FieldEntry, c.FieldEntry);
  EXPECT_EQ(again.Defaults, c.Defaults);
  EXPECT_EQ(filled(again.Provided), filled(c.Provided));
  EXPECT_EQ(filled(EntityOverridesFor(contract)),
            (std::vector<std::string>{"FieldEntry", "EntryHandlers"}));
}

TEST(ResolveEntityTest, RecordsTakeTheirSlotsAsTheyAre) {
  auto entry = std::make_shared<const Entry>();
  auto record = std::make_shared<EntityOverrides>();
  record->FieldEntry = entry;
  record->EditGuard = std::make_shared<const Refusing>();
  EntityOverrides supplied = EntityOverridesFor(record);
  // The field entry also names the entry handlers.
  EXPECT_EQ(filled(supplied),
            (std::vector<std::string>{"EditGuard", "FieldEntry", "EntryHandlers"}));
  EXPECT_EQ(supplied.EntryHandlers.get(), entry.get());

  // A contract built by hand is taken as a record: its own slots.
  auto by_hand = std::make_shared<EntityContract>();
  by_hand->EditGuard = record->EditGuard;
  by_hand->Provided.Lookup = ResolveEntity(nullptr).Lookup;
  EntityContract c = ResolveEntity(by_hand);
  EXPECT_EQ(filled(c.Provided), (std::vector<std::string>{"EditGuard"}));
  EXPECT_EQ(c.EditGuard, record->EditGuard);
  EXPECT_TRUE(c.Resolved());
}

TEST(ResolveEntityTest, ApplicationReplacesOneOperationOverTheDefault) {
  EntityContract c = ResolveEntity(std::make_shared<const ValidOnly>());
  EXPECT_EQ(filled(c.Provided), (std::vector<std::string>{"FieldEntry"}));
  record::Draft draft;
  entry::Eval eval;
  EXPECT_EQ(c.FieldEntry->Valid(ctx, {}, nullptr, draft, eval)->Message, "replaced");
  EXPECT_TRUE(c.FieldEntry->Prepare(ctx, {}, nullptr, draft, eval)->Accept);
}

TEST(DefaultEntityTest, DoesNothingHarmful) {
  const EntityContract d = ResolveEntity(nullptr);
  const Session s;
  NoReader reader;
  record::Draft draft;
  const record::Record stored;
  entry::Eval eval;

  EXPECT_TRUE(d.Defaults->Defaults(ctx, s, reader, draft));
  EXPECT_EQ(d.EditGuard->Guard(ctx, s, reader, auth::ActionEdit, &stored)->Outcome,
            Outcome::Continue);
  EXPECT_FALSE(d.EditGuard->Guard(ctx, s, reader, auth::ActionAdd, nullptr)->Decision);
  for (const tessaly::Result<entry::Result>& accepted :
       {d.AbortControl->Abort(ctx, s, draft, eval),
        d.FieldEntry->Prepare(ctx, s, nullptr, draft, eval),
        d.FieldEntry->Valid(ctx, s, nullptr, draft, eval),
        d.LineItems->LineChanged(ctx, s, draft, "L", 0, eval)}) {
    ASSERT_TRUE(accepted);
    EXPECT_TRUE(accepted->Accept);
    EXPECT_TRUE(accepted->Message.empty());
    EXPECT_FALSE(accepted->Decision);
  }
  EXPECT_EQ(*d.FieldEntry->Picture(ctx, s, nullptr, "F"), "");
  EXPECT_TRUE(*d.FieldEntry->When(ctx, s, draft, eval));
  EXPECT_TRUE(d.FieldEntry->Shortcuts(ctx, s, draft, "main")->empty());
  EXPECT_TRUE(d.EntryHandlers->EntryHandlers().empty());
  EXPECT_EQ(*d.SaveDecision->SaveChoice(ctx, s, draft, Choice::ChoiceDiscard),
            Choice::ChoiceDiscard);
  EXPECT_TRUE(d.DialogAccept->Accept(ctx, s, reader, draft)->OK);
  NoUnit unit;
  EXPECT_FALSE(d.SaveHooks->BeforeWrite(ctx, unit, draft)->has_value());
  EXPECT_TRUE(d.SaveHooks->AfterWrite(ctx, unit, draft, record::ID{}));
  EXPECT_TRUE(d.DeletePolicy->OnDelete(ctx, unit, stored));
  EXPECT_TRUE(d.RestorePolicy->OnRestore(ctx, unit, stored));
  EXPECT_TRUE(d.Display->Display(ctx, s, reader, stored)->empty());
  EXPECT_TRUE(d.RelationControl->RelationControl(ctx, s, draft));
  DisplayRun run;
  EXPECT_FALSE(d.PostDisplay->PostDisplay(ctx, s, run)->Decision);
  EXPECT_TRUE(d.Search->Finders().empty());
  EXPECT_TRUE(d.Suspension->Suspend(ctx, s, draft));
  EXPECT_TRUE(d.Suspension->Resume(ctx, s, draft));
  EXPECT_TRUE(d.FormPresentation->Layout(ctx, s, "E", "main")->is_null());
  EXPECT_TRUE(d.Locator->Locate(ctx, s, {})->Record.empty());

  // Hand the case back, or say there is no such thing.
  EXPECT_TRUE(d.Lookup->LookupFor(ctx, s, draft, "F").error().Is(UseDeclared));
  EXPECT_TRUE(d.RelatedRecords->Resolve(ctx, s, reader, stored, "R").error().Is(UseDeclared));
  EXPECT_TRUE(d.FieldEntry->RunShortcut(ctx, s, reader, draft, eval, "X", {})
                  .error()
                  .Is(store::ErrUnknown));
  EXPECT_TRUE(d.Search->Find(ctx, s, "X", {}).error().Is(store::ErrUnknown));
}

}  // namespace
}  // namespace tessaly::app
