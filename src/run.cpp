#include "run.hpp"

namespace kestrune {

int run(const std::vector<std::string>&, EnvMap, std::ostream&, std::ostream& err, Terminal&, bool) {
    err << "error: not available in this build yet\n";
    return 1;
}

}  // namespace kestrune
