# Drivers that poll in ways an idle-poll skip must not get wrong
# (Tests/Support/PollingDriver.cpp), each at -O0 and -O2: their names, and the
# sources each is built from. The host build makes them host images, the
# firmware build PE images of the same names.
set(SB_POLLING_CASES PlainWait TwoPlainReads UnclaimedLoop BoundInRegister BoundInMemory LoopWritesPort
  LoopCallsBootService PmTimerPoll CountInPool CountInGlobal PmTimerCallsBootService PmTimerReadsOtherPort
  PmTimerThenFault PmTimerUntilWatchdog)
set(SB_POLLING_LEVELS O0 O2)
set(SB_POLLING_SOURCES
  ${SB_SOURCE_ROOT}/Tests/Support/PollingDriver.cpp
  ${SB_SOURCE_ROOT}/Platform/Kit/CompilerIntrinsics.cpp
  ${SB_SOURCE_ROOT}/Platform/Kit/BaseMemory.cpp)
