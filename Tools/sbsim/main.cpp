// sbsim: boots the driver image on a simulated board and reports what it did.
#include <iostream>

#include "Cli.h"

int main(int argc, char **argv) { return sbsim::SbsimMain(argc, argv, std::cout, std::cerr); }
