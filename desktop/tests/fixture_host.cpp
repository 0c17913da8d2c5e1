// command-host with the tests' own rows beside the product's.
#include "desktop/command_host.hpp"
#include "desktop/tests/fixture_rows.hpp"

int main() { return varnel::desktop::run_command_host(varnel::test::add_fixture_rows); }
