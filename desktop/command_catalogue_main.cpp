// Writes the product command table's catalogue (see catalogue.hpp) to the
// file named by the only argument, for the page's contract test.
#include <cstdio>
#include <fstream>
#include <string>

#include "desktop/commands/catalogue.hpp"
#include "desktop/commands/commands.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: command-catalogue OUT.json\n");
        return 2;
    }
    std::string text = varnel::json::to_string(varnel::desktop::command_catalogue(*varnel::desktop::product_command_table()));
    text += '\n';
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        std::fprintf(stderr, "command-catalogue: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
