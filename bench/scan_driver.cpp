// Runs one code-references scan for the benchmark: scan_driver ROOT KEYS_FILE THREADS
// Prints the report's counts; the timing is taken by the calling script.
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "code_refs/scan.hpp"
#include "errors.hpp"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: scan_driver ROOT KEYS_FILE THREADS\n";
        return 2;
    }
    std::vector<std::string> keys;
    std::ifstream in(argv[2]);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) keys.push_back(line);
    kestrune::code_refs::ScanOptions options;
    options.threads = static_cast<unsigned>(std::stoul(argv[3]));
    auto report = kestrune::code_refs::scan_code_refs(argv[1], keys, options);
    if (!report) {
        std::cerr << "error: " << kestrune::error_to_string(report.error()) << "\n";
        return 1;
    }
    std::cout << "files_scanned=" << report->files_scanned << " keys=" << report->keys_searched
              << " references=" << report->references.size() << " truncated=" << report->truncated_count << "\n";
    return 0;
}
