// Each run in a child process of a parent that never boots; going back starts another.
#include "Debugger/Replay.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <string>

#include "Debugger/DebuggerHeap.h"

namespace sbsim {
namespace {

// What a child tells its parent before it ends.
constexpr char kReplay = 'R';
constexpr char kKill = 'K';

// The parent calls this before fork, which copies any buffered text into the child, where it would
// be printed a second time. The child calls it before _exit, which discards whatever the streams
// still hold.
void Flush() {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
}

void Send(int pipe, const std::string &message) {
  size_t written = 0;
  // write may take only part of the message, so the loop goes on from the first unsent byte.
  while (written < message.size()) {
    ssize_t n = write(pipe, message.data() + written, message.size() - written);
    if (n <= 0) {
      return;
    }
    written += static_cast<size_t>(n);
  }
}

std::string ReadAll(int pipe) {
  std::string text;
  char buffer[4096];
  // Ends at end of file, which comes only once every write end of the pipe is closed.
  for (ssize_t n; (n = read(pipe, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

}  // namespace

void ReplayLink::Replay(const DebugState &state) {
  DebuggerHeap::Scope heap;
  Flush();
  Send(pipe_, kReplay + SerializeDebugState(state));
  _exit(0);
}

void ReplayLink::Kill() {
  Flush();
  Send(pipe_, std::string(1, kKill));
  _exit(1);
}

int RunReplaying(const std::function<int(const DebugState &, ReplayLink &)> &body) {
  DebuggerHeap::Reserve();
  DebugState state;
  Flush();
  for (;;) {
    int ends[2];
    if (pipe(ends) != 0) {
      return 2;
    }
    pid_t child = fork();
    if (child < 0) {
      return 2;
    }
    if (child == 0) {
      close(ends[0]);
      ReplayLink link(ends[1]);
      int status = body(state, link);
      Flush();
      _exit(status);
    }
    // While the parent held its own write end, ReadAll would never see the end of file.
    close(ends[1]);
    DebuggerHeap::Scope heap;  // so that every child starts from the same heap
    // Reading comes before waitpid: a child blocked on a full pipe could not exit.
    std::string message = ReadAll(ends[0]);
    close(ends[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!message.empty() && message[0] == kReplay) {
      if (std::optional<DebugState> next = ParseDebugState(message.substr(1))) {
        state = std::move(*next);
        continue;
      }
      return 2;
    }
    if (!message.empty() && message[0] == kKill) {
      return 1;
    }
    // Without a message the child ended by itself; one ended by a signal has no exit status and
    // counts as 1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  }
}

}  // namespace sbsim
