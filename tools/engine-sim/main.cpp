#include "tools/engine-sim/simulator.h"

int main() { return 0; }
