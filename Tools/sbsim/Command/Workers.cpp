// Running jobs on a pool of threads and handing their results on in order.
#include "Command/Workers.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace sbsim {

// A worker wakes the caller only for the job it waits for, and after letting
// go of the lock, so that finishing a job costs the workers no wait on the
// caller nor on each other.
void RunInOrder(size_t count, unsigned workers, const std::function<JobOutput(size_t)> &job,
                const std::function<void(size_t, const JobOutput &)> &emit) {
  // One worker: the jobs run on the calling thread, each emitted as it ends,
  // with no thread to hand the job to and its output back from.
  if (workers <= 1 || count <= 1) {
    for (size_t i = 0; i < count; i++) emit(i, job(i));
    return;
  }
  std::vector<std::optional<JobOutput>> done(count);
  std::mutex mutex;
  std::condition_variable finished;
  size_t awaited = 0;  // the job the caller waits for, under the lock
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next++; i < count; i = next++) {
      JobOutput output = job(i);
      bool wake;
      {
        std::lock_guard<std::mutex> lock(mutex);
        done[i] = std::move(output);
        wake = i == awaited;
      }
      if (wake) finished.notify_one();
    }
  };
  std::vector<std::thread> threads;
  size_t threadCount = std::min<size_t>(std::max(workers, 1u), count);
  for (size_t t = 0; t < threadCount; t++) {
    threads.emplace_back(work);
  }
  for (size_t i = 0; i < count; i++) {
    JobOutput output;
    {
      std::unique_lock<std::mutex> lock(mutex);
      awaited = i;
      finished.wait(lock, [&] { return done[i].has_value(); });
      output = std::move(*done[i]);
      done[i].reset();
    }
    emit(i, output);
  }
  for (std::thread &thread : threads) {
    thread.join();
  }
}

}  // namespace sbsim
