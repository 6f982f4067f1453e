#include "run/driver.h"

int main(int argc, char** argv) { return grelvantor::run_program(argc, argv); }
