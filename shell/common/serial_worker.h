#pragma once
// One background thread that runs tasks strictly in the order they were posted. The fs, store
// and credential commands use one each, so a later write never overtakes an earlier one and
// the UI thread never waits on the disk or on D-Bus. It is the host's pool with one thread:
// its end finishes what is queued, so pending writes still land.

#include "shell/common/thread_pool.h"

namespace tw {

class SerialWorker : public ThreadPool {
 public:
  SerialWorker() : ThreadPool(1) {}
};

}  // namespace tw
