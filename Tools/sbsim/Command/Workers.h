// Many independent jobs on a pool of threads, their results handed on in the
// order of the jobs: what `sbsim run` does with several boards.
#pragma once
#include <cstddef>
#include <functional>
#include <string>

namespace sbsim {

// What one job printed and its exit status.
struct JobOutput {
  int status = 0;
  std::string out;
  std::string err;
};

// Runs job(0) .. job(count - 1) on up to `workers` threads (one worker: the
// calling thread itself) and calls emit(i, output) for each on the calling
// thread, in order of i, as soon as job i and every job before it are done.
void RunInOrder(size_t count, unsigned workers, const std::function<JobOutput(size_t)> &job,
                const std::function<void(size_t, const JobOutput &)> &emit);

}  // namespace sbsim
