// The framework defaults: what a slot does when the application supplies
// nothing for it. They change nothing and keep no state, except the
// application default, which holds the name its Identity gives.
#include "tessaly/app/defaults.h"

#include <nlohmann/json.hpp>

#include "tessaly/entry/model.h"

namespace tessaly::app {
namespace {

tessaly::Result<entry::Result> accepting() { return entry::Result{.Accept = true}; }

Verdict continuing() { return Verdict{.Outcome = Outcome::Continue}; }

class DefaultEntity final : public DefaultsHook,
                            public EditGuard,
                            public AbortControl,
                            public Locator,
                            public FieldEntry,
                            public EntryHandlersHook,
                            public SaveDecision,
                            public DialogAccept,
                            public SaveHooks,
                            public DeletePolicy,
                            public RestorePolicy,
                            public RelatedRecords,
                            public Lookup,
                            public LineItems,
                            public DisplayHook,
                            public RelationControlHook,
                            public PostDisplayHook,
                            public Search,
                            public Suspension,
                            public FormPresentation {
 public:
  Status Defaults(const Context&, const Session&, store::Reader&, record::Draft&) const override {
    return {};
  }

  tessaly::Result<Verdict> Guard(const Context&, const Session&, store::Reader&, auth::Action,
                                 const record::Record*) const override {
    return continuing();
  }

  tessaly::Result<entry::Result> Abort(const Context&, const Session&, record::Draft&,
                                       const entry::Eval&) const override {
    return accepting();
  }

  tessaly::Result<LocateResult> Locate(const Context&, const Session&,
                                       const LocateRun&) const override {
    return LocateResult{};
  }

  tessaly::Result<dict::Picture> Picture(const Context&, const Session&, store::Reader*,
                                         std::string_view) const override {
    return dict::Picture{};
  }

  tessaly::Result<entry::Result> Prepare(const Context&, const Session&, store::Reader*,
                                         record::Draft&, const entry::Eval&) const override {
    return accepting();
  }

  tessaly::Result<bool> When(const Context&, const Session&, record::Draft&,
                             const entry::Eval&) const override {
    return true;
  }

  tessaly::Result<entry::Result> Valid(const Context&, const Session&, store::Reader*,
                                       record::Draft&, const entry::Eval&) const override {
    return accepting();
  }

  tessaly::Result<std::vector<Shortcut>> Shortcuts(const Context&, const Session&, record::Draft&,
                                                   std::string_view) const override {
    return std::vector<Shortcut>{};
  }

  // No such shortcut.
  tessaly::Result<entry::Result> RunShortcut(
      const Context&, const Session&, store::Reader&, record::Draft&, const entry::Eval&,
      std::string_view, const std::map<std::string, std::string>&) const override {
    return std::unexpected(Error(store::ErrUnknown));
  }

  std::vector<std::string> EntryHandlers() const override { return {}; }

  tessaly::Result<Choice> SaveChoice(const Context&, const Session&, record::Draft&,
                                     Choice choice) const override {
    return choice;
  }

  tessaly::Result<entry::AcceptVerdict> Accept(const Context&, const Session&, store::Reader&,
                                               record::Draft) const override {
    return entry::AcceptVerdict{.OK = true};
  }

  tessaly::Result<std::optional<Replacement>> BeforeWrite(const Context&, work::Unit&,
                                                          record::Draft&) const override {
    return std::optional<Replacement>();
  }

  Status AfterWrite(const Context&, work::Unit&, record::Draft&, const record::ID&) const override {
    return {};
  }

  Status OnDelete(const Context&, work::Unit&, const record::Record&) const override { return {}; }

  Status OnRestore(const Context&, work::Unit&, const record::Record&) const override { return {}; }

  tessaly::Result<std::optional<record::Record>> Resolve(const Context&, const Session&,
                                                         store::Reader&, const record::Record&,
                                                         std::string_view) const override {
    return std::unexpected(Error(UseDeclared));
  }

  tessaly::Result<LookupSpec> LookupFor(const Context&, const Session&, record::Draft&,
                                        std::string_view) const override {
    return std::unexpected(Error(UseDeclared));
  }

  tessaly::Result<entry::Result> LineChanged(const Context&, const Session&, record::Draft&,
                                             std::string_view, std::int64_t,
                                             const entry::Eval&) const override {
    return accepting();
  }

  tessaly::Result<record::ValueMap> Display(const Context&, const Session&, store::Reader&,
                                            const record::Record&) const override {
    return record::ValueMap{};
  }

  Status RelationControl(const Context&, const Session&, record::Draft&) const override {
    return {};
  }

  tessaly::Result<DisplayResult> PostDisplay(const Context&, const Session&,
                                             DisplayRun&) const override {
    return DisplayResult{};
  }

  std::vector<std::string> Finders() const override { return {}; }

  // No such finder.
  tessaly::Result<std::optional<store::Filter>> Find(
      const Context&, const Session&, std::string_view,
      const std::map<std::string, std::string>&) const override {
    return std::unexpected(Error(store::ErrUnknown));
  }

  Status Suspend(const Context&, const Session&, record::Draft&) const override { return {}; }
  Status Resume(const Context&, const Session&, record::Draft&) const override { return {}; }

  tessaly::Result<nlohmann::json> Layout(const Context&, const Session&, std::string_view,
                                         std::string_view) const override {
    return nlohmann::json();
  }
};

class DefaultApplication final : public ApplicationInfo,
                                 public NormalizersHook,
                                 public SessionHooks,
                                 public CommandAvailability,
                                 public Identity,
                                 public FormPresentation,
                                 public Suspension {
 public:
  explicit DefaultApplication(std::string title) : title_(std::move(title)) {}

  tessaly::Result<DisplayResult> AppInfo(const Context&, const Session&,
                                         const std::vector<work::Answer>&) const override {
    return DisplayResult{};
  }

  std::vector<std::shared_ptr<const Normalizer>> Normalizers() const override { return {}; }

  tessaly::Result<Verdict> Login(const Context&, Session&) const override { return continuing(); }
  Status Logout(const Context&, const Session&) const override { return {}; }
  tessaly::Result<Verdict> ChangeDate(const Context&, const Session&,
                                      const value::Value&) const override {
    return continuing();
  }

  tessaly::Result<std::vector<CommandState>> Available(const Context&, const Session&,
                                                       std::string_view,
                                                       const record::Record&) const override {
    return std::vector<CommandState>{};
  }

  std::string Name() const override { return title_; }
  std::string Version() const override { return {}; }

  tessaly::Result<nlohmann::json> Layout(const Context&, const Session&, std::string_view,
                                         std::string_view) const override {
    return nlohmann::json();
  }

  Status Suspend(const Context&, const Session&, record::Draft&) const override { return {}; }
  Status Resume(const Context&, const Session&, record::Draft&) const override { return {}; }

 private:
  const std::string title_;
};

class DefaultReporting final : public Reporting {
 public:
  tessaly::Result<std::vector<ReportDefinition>> Definitions(const Context&,
                                                             const Session&) const override {
    return std::vector<ReportDefinition>{};
  }

  Status Finished(const Context&, const Session&, work::Unit*, std::string_view, const Run&,
                  const app::Result&, const ReportOutcome&) const override {
    return {};
  }

  // The report's declared source.
  tessaly::Result<app::Result> Materialize(const Context&, const Session&, store::Reader&,
                                           work::Unit*, std::string_view,
                                           const Run&) const override {
    return std::unexpected(Error(UseDeclared));
  }

  tessaly::Result<std::vector<work::Decision>> Prepare(const Context&, const Session&,
                                                       store::Reader&, std::string_view,
                                                       const Run&) const override {
    return std::vector<work::Decision>{};
  }
};

class DefaultExport final : public Export {
 public:
  tessaly::Result<std::vector<work::Decision>> Prepare(const Context&, const Session&,
                                                       std::string_view) const override {
    return std::vector<work::Decision>{};
  }

  // No such export.
  tessaly::Result<Artifact> Generate(const Context&, const Session&, store::Reader&,
                                     std::string_view,
                                     const std::vector<work::Answer>&) const override {
    return std::unexpected(Error(store::ErrUnknown));
  }

  Status Delivered(const Context&, work::Unit&, std::string_view, const Artifact&) const override {
    return {};
  }
};

class DefaultMaintenance final : public Maintenance {
 public:
  std::vector<std::string> Steps() const override { return {}; }

  // No such step.
  Status Run(const Context&, work::Unit&, std::string_view) const override {
    return std::unexpected(Error(store::ErrUnknown));
  }
};

class DefaultPreferences final : public Preferences {
 public:
  tessaly::Result<std::map<std::string, std::string>> Load(const Context&, const Session&,
                                                           store::Reader&) const override {
    return std::map<std::string, std::string>{};
  }

  // There is no preference store to save anything in.
  Status Save(const Context&, work::Unit&, const Session&,
              const std::map<std::string, std::string>& values) const override {
    if (values.empty()) return {};
    return std::unexpected(Error(store::ErrUnknown));
  }
};

template <class T>
const std::shared_ptr<const T>& shared() {
  static const std::shared_ptr<const T> instance = std::make_shared<const T>();
  return instance;
}

}  // namespace

const EntityOverrides& defaultEntitySlots() {
  static const EntityOverrides slots = [] {
    const std::shared_ptr<const DefaultEntity>& d = shared<DefaultEntity>();
    EntityOverrides o;
    o.Defaults = d;
    o.EditGuard = d;
    o.AbortControl = d;
    o.Locator = d;
    o.FieldEntry = d;
    o.EntryHandlers = d;
    o.SaveDecision = d;
    o.DialogAccept = d;
    o.SaveHooks = d;
    o.DeletePolicy = d;
    o.RestorePolicy = d;
    o.RelatedRecords = d;
    o.Lookup = d;
    o.LineItems = d;
    o.Display = d;
    o.RelationControl = d;
    o.PostDisplay = d;
    o.Search = d;
    o.Suspension = d;
    o.FormPresentation = d;
    return o;
  }();
  return slots;
}

ApplicationOverrides defaultApplicationSlots(std::string title) {
  auto d = std::make_shared<const DefaultApplication>(std::move(title));
  return ApplicationOverrides{
      .ApplicationInfo = d,
      .SessionHooks = d,
      .Normalizers = d,
      .CommandAvailability = d,
      .Identity = d,
      .Reporting = shared<DefaultReporting>(),
      .Export = shared<DefaultExport>(),
      .Maintenance = shared<DefaultMaintenance>(),
      .Preferences = shared<DefaultPreferences>(),
      .FormPresentation = d,
      .Suspension = d,
  };
}

}  // namespace tessaly::app
