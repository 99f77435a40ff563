// A periodic timer of the calling thread's processor time that sends signal to
// that thread with value in si_value, so that a loaded host does not make a
// call look stuck. Used by the spin budgets of both images.
#pragma once
#include <csignal>
#include <cstdint>
#include <ctime>

namespace sbsim {

// Makes the timer, stopped; false when the system refuses.
bool MakeThreadCpuTimer(int signal, void *value, timer_t *timer);
// Starts it with this period (0 stops it).
void SetTimerPeriod(timer_t timer, uint64_t periodNs);

}  // namespace sbsim
