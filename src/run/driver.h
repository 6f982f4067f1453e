// The program driver: start-up, the loops over K and replicate runs, and the end.
#pragma once

namespace grelvantor {

// Runs the whole program; returns the exit status of a normal end (0).
int run_program(int argc, char** argv);

}  // namespace grelvantor
