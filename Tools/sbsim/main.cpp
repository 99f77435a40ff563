// sbsim: boots the driver image on a simulated board and reports what it did.
#include <iostream>

#include "Command/Cli.h"

int main(int argc, char **argv) {
  int status = sbsim::SbsimMain(argc, argv, std::cout, std::cerr);
  // A report that could not be written is a failure, not a success.
  if (!std::cout.flush()) {
    std::cerr << "sbsim: standard output: cannot write the output\n";
    return 2;
  }
  return status;
}
