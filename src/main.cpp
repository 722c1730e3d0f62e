// Process entry: gathers what the process brings and hands it to run.
#include <cstdio>
#include <iostream>

#include "run.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    kestrune::EnvMap env;
    struct NoTerminal : kestrune::Terminal {
        kestrune::Result<std::string> prompt(const std::string&, const std::optional<std::string>&) override {
            return kestrune::fail(kestrune::CliError::other("no terminal"));
        }
        kestrune::Result<std::string> prompt_secret(const std::string&) override {
            return kestrune::fail(kestrune::CliError::other("no terminal"));
        }
        kestrune::Result<std::size_t> choose(const std::string&, const std::vector<std::string>&) override {
            return kestrune::fail(kestrune::CliError::other("no terminal"));
        }
        void say(const std::string&) override {}
        bool open_url(const std::string&) override { return false; }
    } terminal;
    int code = kestrune::run(args, std::move(env), std::cout, std::cerr, terminal, false);
    std::cout.flush();
    std::_Exit(code);
}
