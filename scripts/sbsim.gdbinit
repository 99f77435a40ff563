# gdb on sbsim running the firmware image: the call gate's faults and the spin
# timer's signal are sbsim's own business (docs/DEBUGGING.md).
handle SIGSEGV nostop noprint pass
handle SIG37 nostop noprint pass
