#include "tessaly/app/application.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tessaly/app/test_stubs.h"

namespace tessaly::app {
namespace {

const Context ctx = Context::Background();

class Sessions : public SessionHooks {
 public:
  tessaly::Result<Verdict> Login(const Context&, Session& session) const override {
    session.Company = "ACME";
    return Verdict{.Outcome = Outcome::Continue};
  }
  Status Logout(const Context&, const Session&) const override { return {}; }
  tessaly::Result<Verdict> ChangeDate(const Context&, const Session&,
                                      const value::Value&) const override {
    return Verdict{.Outcome = Outcome::Cancel};
  }
};

class Upper final : public Normalizer {
 public:
  tessaly::Result<value::Value> Key(const value::Value& v) const override { return v; }
  std::string Name() const override { return "upper"; }
};

class NamedNormalizers final : public NormalizersHook {
 public:
  std::vector<std::shared_ptr<const Normalizer>> Normalizers() const override {
    return {std::make_shared<const Upper>()};
  }
};

class Command final : public work::Command {
 public:
  std::string Name() const override { return "qs.post"; }
  tessaly::Result<std::vector<work::Decision>> Prepare(const Context&, store::Reader&,
                                                       const work::Request&) const override {
    return std::vector<work::Decision>{};
  }
  tessaly::Result<work::Result> Execute(const Context&, work::Unit&,
                                        const work::Request&) const override {
    return work::Result{};
  }
};

// An application whose own type also answers the session hooks.
class WithSessions final : public Custom, public Sessions {};

std::shared_ptr<const Custom> custom(std::string title, std::string app_name) {
  auto c = std::make_shared<Custom>();
  c->Definition.title = std::move(title);
  c->Definition.app = std::move(app_name);
  return c;
}

TEST(CustomTest, ReadsItsFields) {
  auto c = std::make_shared<Custom>();
  EXPECT_EQ(c->Entity("ORDERS"), nullptr);
  EXPECT_EQ(c->Dialog("qs_x"), nullptr);

  auto guard = std::make_shared<const Sessions>();
  c->Entities["ORDERS"] = guard;
  c->RegisteredCommands = {std::make_shared<const Command>()};
  EXPECT_EQ(c->Entity("ORDERS"), guard);
  EXPECT_EQ(c->Entity("orders"), nullptr);

  std::vector<std::shared_ptr<const work::Command>> commands = c->Commands();
  commands.clear();
  EXPECT_EQ(c->Commands().size(), 1u);
  EXPECT_EQ(c->RegisteredCommands.size(), 1u);
}

TEST(ApplicationOverridesForTest, OwnOperationsWinOverTheRecordExceptNormalizers) {
  auto app = std::make_shared<WithSessions>();
  auto record_sessions = std::make_shared<const Sessions>();
  auto record_normalizers = std::make_shared<const NamedNormalizers>();
  app->Hooks.SessionHooks = record_sessions;
  app->Hooks.Normalizers = record_normalizers;

  ApplicationOverrides slots = ApplicationOverridesFor(app);
  EXPECT_EQ(slots.SessionHooks.get(), static_cast<const SessionHooks*>(app.get()));
  EXPECT_EQ(slots.Normalizers, record_normalizers);
  EXPECT_EQ(slots.ApplicationInfo, nullptr);
  EXPECT_EQ(slots.Identity, nullptr);
  EXPECT_EQ(slots.Reporting, nullptr);

  // Without normalizers in the record, a Custom supplies itself, with an
  // empty list when it registers none.
  auto plain = custom("T", "app");
  ApplicationOverrides own = ApplicationOverridesFor(plain);
  EXPECT_EQ(own.Normalizers.get(), static_cast<const NormalizersHook*>(plain.get()));
  EXPECT_TRUE(own.Normalizers->Normalizers().empty());
  EXPECT_EQ(own.SessionHooks, nullptr);

  EXPECT_EQ(ApplicationOverridesFor(nullptr).Normalizers, nullptr);
}

TEST(ResolveApplicationTest, FillsDefaultsAndKeepsWhatWasSupplied) {
  auto app = std::make_shared<Custom>();
  app->Definition.app = "qs";
  auto sessions = std::make_shared<const Sessions>();
  app->Hooks.SessionHooks = sessions;

  ApplicationContract c = ResolveApplication(app);
  EXPECT_EQ(c.SessionHooks, sessions);
  EXPECT_EQ(c.Provided.SessionHooks, sessions);
  EXPECT_NE(c.Provided.Normalizers, nullptr);
  EXPECT_EQ(c.Provided.ApplicationInfo, nullptr);
  EXPECT_EQ(c.Provided.Reporting, nullptr);
  for (const bool filled :
       {c.ApplicationInfo != nullptr, c.Normalizers != nullptr, c.CommandAvailability != nullptr,
        c.Identity != nullptr, c.Reporting != nullptr, c.Export != nullptr,
        c.Maintenance != nullptr, c.Preferences != nullptr, c.FormPresentation != nullptr,
        c.Suspension != nullptr}) {
    EXPECT_TRUE(filled);
  }
}

TEST(ResolveApplicationTest, DefaultIdentityNamesTheApplication) {
  const struct {
    std::shared_ptr<const Application> app;
    std::string_view want;
  } cases[] = {
      {custom("Quillstone", "qs"), "Quillstone"},
      {custom("", "qs"), "qs"},
      {nullptr, ""},
  };
  for (const auto& c : cases) {
    ApplicationContract contract = ResolveApplication(c.app);
    EXPECT_EQ(contract.Identity->Name(), c.want);
    EXPECT_EQ(contract.Identity->Version(), "");
    EXPECT_EQ(contract.Provided.Identity, nullptr);
  }
}

TEST(ResolveApplicationTest, DefaultsDoNothingHarmful) {
  const ApplicationContract d = ResolveApplication(nullptr);
  Session s;
  NoReader reader;
  NoUnit unit;
  record::Draft draft;

  EXPECT_EQ(d.SessionHooks->Login(ctx, s)->Outcome, Outcome::Continue);
  EXPECT_EQ(d.SessionHooks->ChangeDate(ctx, s, value::Null(value::Date))->Outcome,
            Outcome::Continue);
  EXPECT_TRUE(d.SessionHooks->Logout(ctx, s));
  EXPECT_FALSE(d.ApplicationInfo->AppInfo(ctx, s, {})->Decision);
  EXPECT_TRUE(d.Normalizers->Normalizers().empty());
  EXPECT_TRUE(d.CommandAvailability->Available(ctx, s, "E", record::Record{})->empty());
  EXPECT_TRUE(d.FormPresentation->Layout(ctx, s, "E", "main")->is_null());
  EXPECT_TRUE(d.Suspension->Suspend(ctx, s, draft));

  EXPECT_TRUE(d.Reporting->Definitions(ctx, s)->empty());
  EXPECT_TRUE(d.Reporting->Prepare(ctx, s, reader, "R", app::Run{})->empty());
  EXPECT_TRUE(
      d.Reporting->Materialize(ctx, s, reader, nullptr, "R", app::Run{}).error().Is(UseDeclared));
  EXPECT_TRUE(d.Reporting->Finished(ctx, s, nullptr, "R", app::Run{}, Result{}, "completed"));

  EXPECT_TRUE(d.Export->Prepare(ctx, s, "X")->empty());
  EXPECT_TRUE(d.Export->Generate(ctx, s, reader, "X", {}).error().Is(store::ErrUnknown));
  EXPECT_TRUE(d.Export->Delivered(ctx, unit, "X", Artifact{}));
  EXPECT_TRUE(d.Maintenance->Steps().empty());
  EXPECT_TRUE(d.Maintenance->Run(ctx, unit, "X").error().Is(store::ErrUnknown));
  EXPECT_TRUE(d.Preferences->Load(ctx, s, reader)->empty());
  EXPECT_TRUE(d.Preferences->Save(ctx, unit, s, {}));
  EXPECT_TRUE(d.Preferences->Save(ctx, unit, s, {{"theme", "dark"}}).error().Is(store::ErrUnknown));
}

}  // namespace
}  // namespace tessaly::app
