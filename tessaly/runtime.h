// Open and Runtime: the one road from an application definition and a
// runtime configuration to a served application.
//
// Open checks both records, validates the definition and resolves the
// application's hooks, prepares the help guide, binds key normalizers to
// the driver, adds the built-in sign-in statements, opens the database,
// applies the migrations and checks the physical schema, then builds the
// engine, the web server and the sign-in service. A failure after the
// database opened closes it again, so a failed Open leaves nothing open.
//
// A Runtime owns what Open built until it is closed. Its handler serves
// every request under the read side of a writer-preferring lock; Restore
// and Close take the write side, so they wait for the requests in flight
// and hold new ones back. Once closed, every request is answered 503
// "Application is closed.". Any number of threads may use a Runtime at
// once. Until it is closed a thread of its own lets go of held work whose
// owner is gone, under the read side as a request would, so that a record
// that a vanished browser's form held is free for other desks though this
// program hears from nobody.
//
// Lock order: the runtime's request lock comes before everything the web
// server and the store take.
#ifndef TESSALY_RUNTIME_H_
#define TESSALY_RUNTIME_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "tessaly/auth/auth.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/base/log.h"
#include "tessaly/base/rwlock.h"
#include "tessaly/base/time.h"
#include "tessaly/definition.h"
#include "tessaly/host/host.h"
#include "tessaly/signin/signin.h"
#include "tessaly/store/store.h"
#include "tessaly/web/http/http.h"
#include "tessaly/web/server.h"

namespace tessaly {

// A runtime configuration the framework cannot run; the hosts' own
// configuration error is this very kind.
inline constexpr const ErrorKind& ErrConfig = host::ErrConfig;
// Restore refuses while a user holds unfinished edits or commands.
inline constexpr ErrorKind ErrPendingWork{"save or cancel unfinished edits and commands first"};

// How the framework is to run. Every field may be left empty but Driver.
struct Config {
  // Sends invitation mails; only with PasskeyOrigin.
  std::shared_ptr<signin::InviteMailer> InviteMailer{};
  // The web origin of passkey sign-in; non-empty selects passkey mode.
  // Not allowed with Identify.
  std::string PasskeyOrigin{};
  // The storage driver; required.
  std::shared_ptr<store::Driver> Driver{};
  // The driver's options, copied before use.
  store::Config Storage{};
  // The host that is to run the handler; Open does not read it.
  std::shared_ptr<const host::Host> Host{};
  // Receives the schema version record; empty: the process's default.
  std::shared_ptr<log::Logger> Logger{};
  // The time source of the engine, sign-in, the default session, the
  // start-up transaction and the web server's idle limits; empty: the
  // system clock.
  std::shared_ptr<const tessaly::Clock> Clock{};
  // An external identity: the framework then runs no sign-in of its own
  // and Authorizer is required.
  web::Identify Identify{};
  // The engine's rights check; empty: the sign-in service's Rights.
  std::shared_ptr<const auth::Authorizer> Authorizer{};
  // Builds the application session of each request; empty: the user's ID
  // as session ID and the clock's date in the local zone as business date.
  web::EntrySession Session{};
  // Renders finished reports; empty: the web server's declared output.
  web::ReportOutput ReportOutput{};
  // How often the runtime lets go of held work whose owner is gone, which
  // no request may come to do (web::Server::Expire); 0 or less: every 30
  // seconds.
  std::chrono::milliseconds ExpiryInterval{0};
};

class Runtime;
// What Open built for a runtime (internal.h).
struct runtimeParts;

// Opens the application. Both records are taken by value; nothing the
// caller keeps is shared but the hooks, the driver and the step functions
// of migrations. Open keeps no state outside the runtime it returns, so a
// second runtime (of a restored copy, say) may be opened beside a live one.
Result<std::unique_ptr<Runtime>> Open(const Context& ctx, Definition definition, Config config);

class Runtime {
 public:
  // Re-applies the definition's migrations and checks the physical schema
  // again; its problems are joined one a line, without a sentinel.
  using Rebind = std::function<Status(const Context& ctx)>;
  // The caller's work inside Restore's exclusive section.
  using RestoreFunc = std::function<Status(const Rebind& rebind)>;

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  // Closes the runtime when the caller has not.
  ~Runtime();

  // A handler bound to this runtime, which must outlive it. All handlers
  // share the runtime's lock and state.
  std::shared_ptr<const web::http::Handler> Handler() const;

  // Runs `restore` once every request in flight has finished, holding new
  // ones back until it returns: "application is closed" once closed,
  // ErrPendingWork while unfinished work is held. Its error is returned as
  // it is and changes nothing; on success every logical session and all
  // held work are forgotten. `restore` must not send requests through
  // this runtime.
  Status Restore(const RestoreFunc& restore);

  // Marks the runtime closed, stops its expiry of held work, waits for the
  // requests in flight and closes the database, once. Every call returns
  // what closing the database returned; a call made while the first runs
  // waits for it.
  Status Close();

  // Creates the account or resets its password and rights, as `actor`;
  // ErrConfig once closed or without built-in sign-in.
  Status SetUser(const Context& ctx, std::string_view actor, std::string_view user,
                 std::string_view password, std::string_view rights);
  // A new enrolment secret for `user` in passkey mode; ErrConfig otherwise.
  Result<std::string> IssueEnrollment(const Context& ctx, std::string_view actor,
                                      std::string_view user, std::string_view rights);

 private:
  friend Result<std::unique_ptr<Runtime>> Open(const Context& ctx, Definition definition,
                                               Config config);
  friend class runtimeHandler;
  friend struct runtimePeer;  // the tests' view of what Open built

  explicit Runtime(std::unique_ptr<runtimeParts> built);

  void serve(web::http::ResponseWriter& w, web::http::Request& r) const;
  // The expiry thread's loop: web::Server::Expire every parts_->expiry
  // under the read side, until Close stops it.
  void expireHeldWork();

  std::unique_ptr<runtimeParts> parts_;
  // Read side: each request, SetUser and IssueEnrollment; write side:
  // Restore and Close.
  mutable RWMutex requests_;
  // Set by the first Close before it asks for the write side; never
  // cleared.
  std::atomic<bool> closed_{false};
  std::once_flag once_;
  // Written once inside once_, read after it.
  Status close_err_{};
  // Never held together with requests_.
  std::mutex expiry_mu_;
  std::condition_variable expiry_cv_;
  bool expiry_stopped_ = false;  // guarded by expiry_mu_
  // Declared last, so that it starts once the rest is built; joined by the
  // first Close.
  std::thread expiry_{};
};

}  // namespace tessaly

#endif  // TESSALY_RUNTIME_H_
