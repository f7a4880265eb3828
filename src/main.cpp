/*
 * Passes the command line to orvalquin::run, whose result becomes the exit status.
 */
#include "startup/run.hpp"

int main(int argc, char** argv) { return orvalquin::run(argc, argv); }
