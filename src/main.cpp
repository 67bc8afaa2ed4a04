/*
 * Passes the command line to run; if that returns, the exit status is 0.
 */
#include "quillet/app/start.hpp"

int main(int argc, char** argv) { quillet::app::run(argc, argv); }
