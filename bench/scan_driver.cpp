// Runs one code-references scan for the benchmark: scan_driver ROOT KEYS_FILE THREADS [--report]
// Prints the report's counts, or with --report the whole report, one line per
// reference and warning (to compare the reports of two builds byte for byte);
// the timing is taken by the calling script.
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "code_refs/scan.hpp"
#include "errors.hpp"

namespace {

void print_report(const kestrune::code_refs::ScanReport& report) {
    using kestrune::code_refs::reference_kind_name;
    std::cout << "files_scanned=" << report.files_scanned << " keys=" << report.keys_searched
              << " truncated=" << report.truncated_count << "\n";
    for (const auto& w : report.warnings) std::cout << "warning " << w << "\n";
    for (const auto& r : report.references) {
        std::cout << r.key << '\t' << r.path << '\t' << r.line << '\t' << reference_kind_name(r.kind) << '\t'
                  << r.is_test << '\t' << r.alias.value_or("-") << '\t' << r.project.value_or("-") << "\n";
        for (const auto& c : r.context) std::cout << "  " << c.line << '\t' << c.text << "\n";
    }
}

}  // namespace

int main(int argc, char** argv) {
    const bool full = argc == 5 && std::string_view(argv[4]) == "--report";
    if (argc != 4 && !full) {
        std::cerr << "usage: scan_driver ROOT KEYS_FILE THREADS [--report]\n";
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
    if (full) {
        print_report(*report);
        return 0;
    }
    std::cout << "files_scanned=" << report->files_scanned << " keys=" << report->keys_searched
              << " references=" << report->references.size() << " truncated=" << report->truncated_count << "\n";
    return 0;
}
