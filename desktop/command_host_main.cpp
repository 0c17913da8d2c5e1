/*
 * Runs the command host and returns its result as exit code.
 */
#include "desktop/command_host.hpp"

int main() { return varnel::desktop::run_command_host(); }
