// Process entry: gathers what the process brings and hands it to run.
#include <cstdlib>
#include <iostream>

#include "run.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    auto terminal = kestrune::make_console_terminal();
    int code = kestrune::run(args, {}, std::cout, std::cerr, *terminal, false);
    std::cout.flush();
    std::_Exit(code);
}
