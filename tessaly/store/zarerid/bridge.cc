#include "tessaly/store/zarerid/bridge.h"

#include "tessaly/store/zarerid/errors.h"

namespace tessaly::store::zarerid {

// One request on its way through the worker.
struct Bridge::Job {
  std::string request;
  std::string reply;                // filled by the worker
  bool done = false;                // guarded by slot_mu_
  std::condition_variable done_cv;  // fired when done is set
};

Bridge::Bridge(Factory factory) : factory_(std::move(factory)) {}

Bridge::~Bridge() { Shutdown(); }

Result<std::string> Bridge::call(const Context& ctx, std::string_view request) {
  std::lock_guard call_lock(call_mu_);
  if (stopped_) return std::unexpected(Error(ErrClosedPipe));
  TY_TRY(ctx.Err());
  if (!started_) {
    started_ = true;
    worker_ = std::thread([this] { work(); });
  }
  Job job;
  job.request = request.substr(0, request.find('\0'));
  {
    std::unique_lock slot_lock(slot_mu_);
    job_ = &job;
    slot_cv_.notify_one();
    // A request that has started always runs to its end: this wait does not
    // watch the context.
    job.done_cv.wait(slot_lock, [&] { return job.done; });
  }
  if (job.reply.empty()) return std::unexpected(Error(ErrNoResult));
  TY_TRY(ctx.Err());
  return std::move(job.reply);
}

void Bridge::Shutdown() {
  std::lock_guard call_lock(call_mu_);
  if (!stopped_ && started_) {
    {
      std::lock_guard slot_lock(slot_mu_);
      closed_ = true;
      slot_cv_.notify_one();
    }
    worker_.join();
  }
  stopped_ = true;
}

void Bridge::work() {
  std::unique_ptr<Handler> handler;
  try {
    if (factory_) handler = factory_();
  } catch (...) {
    handler = nullptr;  // no module: every reply is empty
  }
  std::unique_lock slot_lock(slot_mu_);
  for (;;) {
    slot_cv_.wait(slot_lock, [&] { return job_ != nullptr || closed_; });
    if (job_ == nullptr) break;
    Job* job = std::exchange(job_, nullptr);
    slot_lock.unlock();
    std::string reply;
    if (handler != nullptr) {
      try {
        reply = handler->TYREAD(job->request);
      } catch (...) {
        reply.clear();  // a handler that throws gives no reply
      }
    }
    slot_lock.lock();
    job->reply = std::move(reply);
    job->done = true;
    job->done_cv.notify_one();
  }
  slot_lock.unlock();
  // The handler quits on the thread that made it.
  handler.reset();
}

}  // namespace tessaly::store::zarerid
