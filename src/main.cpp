/*
 * Hands the arguments to tw::run and reports success when it returns.
 */
#include "src/lib/run.h"

int main(int argc, char** argv) {
  tw::run(argc, argv);
  return 0;
}
