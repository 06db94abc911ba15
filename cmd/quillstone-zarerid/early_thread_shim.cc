// Preloaded into the program by its stop test: from a load-time
// constructor, before main, starts a thread named "qs-early" with every
// signal unblocked that sleeps for the process's life, as a GUI library
// linked into the program does. No mask the program sets later covers
// that thread, so a process-directed stop signal may land on it.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace {

void* sleepForever(void*) {
  for (;;) ::pause();
}

__attribute__((constructor)) void startEarlyThread() {
  sigset_t none;
  sigset_t kept;
  sigemptyset(&none);
  // A new thread takes its creator's mask.
  pthread_sigmask(SIG_SETMASK, &none, &kept);
  pthread_t thread;
  if (pthread_create(&thread, nullptr, sleepForever, nullptr) == 0) {
    pthread_setname_np(thread, "qs-early");
    pthread_detach(thread);
  }
  pthread_sigmask(SIG_SETMASK, &kept, nullptr);
}

}  // namespace
