// The bridge to the request module: one worker thread owns the xBase table
// layer and answers one request text with one reply text at a time.
//
// Nothing but the worker thread ever touches the module or xbase/. It is
// started by the first call and joined by Shutdown; callers hand it their
// request through a slot that holds one job and wait for the reply. The
// bridge's mutex is held for the whole of each call, so requests run
// strictly one after another in the order their callers took it, and
// Shutdown waits for the request in flight.
//
// Lock order: a caller may hold the store's database mutex while it calls;
// the bridge's mutex is never held while waiting for any other lock.
//
// The driver uses one process-wide bridge (Process()); its destructor shuts
// it down, so that no thread outlives main. Tests make bridges of their own.
// Bridge's methods may be called from any thread.
#ifndef TESSALY_STORE_ZARERID_BRIDGE_H_
#define TESSALY_STORE_ZARERID_BRIDGE_H_

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "tessaly/base/context.h"
#include "tessaly/base/error.h"

namespace tessaly::store::zarerid {

// What the worker runs requests through: the request module, or a
// stand-in of a test. It is made, used and destroyed on the worker thread.
class Handler {
 public:
  virtual ~Handler() = default;
  // The reply to one request; empty when there is none to give.
  virtual std::string TYREAD(std::string_view request) = 0;
};

class Bridge {
 public:
  // Makes the handler on the worker thread when the first request comes;
  // it may give null (no module), and every reply is then empty.
  using Factory = std::function<std::unique_ptr<Handler>()>;

  explicit Bridge(Factory factory);
  // Shuts the bridge down.
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // The bridge of the driver, whose worker runs the request module with the
  // functions registered for the process (module.h).
  static Bridge& Process();

  // Runs one request on the worker and gives its reply. The context is
  // looked at before the request is handed over, and again when it is
  // done: a request whose context has ended by then is not run, and one
  // whose context ended while it ran has run to its end all the same, but
  // gives the context's error instead of the reply. After Shutdown every
  // call fails with ErrClosedPipe; an empty reply fails with ErrNoResult.
  // The request text ends at its first NUL, if it has one.
  Result<std::string> call(const Context& ctx, std::string_view request);

  // Waits for the request in flight, stops the worker and destroys its
  // handler on the worker thread. A bridge that never ran a request starts
  // nothing. The bridge never starts again; a second Shutdown does nothing.
  void Shutdown();

 private:
  struct Job;

  // The worker thread's loop.
  void work();

  Factory factory_;

  std::mutex call_mu_;    // held by call for a whole request, and by Shutdown
  bool started_ = false;  // guarded by call_mu_
  bool stopped_ = false;  // guarded by call_mu_
  std::thread worker_;    // guarded by call_mu_

  // The hand-over slot. Lock order: call_mu_ before slot_mu_.
  std::mutex slot_mu_;
  std::condition_variable slot_cv_;
  Job* job_ = nullptr;   // guarded by slot_mu_: the job not yet taken
  bool closed_ = false;  // guarded by slot_mu_: the worker is to stop
};

}  // namespace tessaly::store::zarerid

#endif  // TESSALY_STORE_ZARERID_BRIDGE_H_
