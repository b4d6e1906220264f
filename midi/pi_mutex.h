#pragma once
// A mutex that lends its holder the priority of the highest waiter
// (PTHREAD_PRIO_INHERIT). For locks that a real-time thread (the tick) and an
// ordinary one (the UI, a worker) both take: without it a holder of ordinary
// priority can be preempted by any busy thread while the tick waits behind it.
// Used with std::lock_guard and std::unique_lock; not with
// std::condition_variable, which needs a std::mutex.
#include <pthread.h>

class PiMutex {
 public:
  PiMutex() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT);
    pthread_mutex_init(&mutex_, &attr);
    pthread_mutexattr_destroy(&attr);
  }
  ~PiMutex() { pthread_mutex_destroy(&mutex_); }
  PiMutex(const PiMutex&) = delete;
  PiMutex& operator=(const PiMutex&) = delete;

  void lock() { pthread_mutex_lock(&mutex_); }
  void unlock() { pthread_mutex_unlock(&mutex_); }

 private:
  pthread_mutex_t mutex_;
};
