#include "src/lib/run.h"

int main() {
  tw::run();
  return 0;
}
