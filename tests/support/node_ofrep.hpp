// A real OFREP edge server for tests: tests/node/ofrep_server.mjs, run by
// Node.js, evaluates a flagd flag set with flagd's own engine (targeting
// rules, fractional splits). tests/node/README.md describes its answers.
//
//   #include "support/node_ofrep.hpp"
//   KESTRUNE_REQUIRE_NODE_OFREP();          // skip (or fail under CI) without node
//   kestrune::test::NodeOfrepServer edge;   // fixture flags, no key required
//   ASSERT_TRUE(edge.started()) << edge.error();
//   ... requests to edge.url() ...          // "http://127.0.0.1:PORT"
//
// The server stops when the object is destroyed; it also exits by itself if
// the test process dies, because it watches the stdin pipe we hold.
#pragma once

#include <string>

#include <sys/types.h>

namespace kestrune::test {

struct NodeOfrepOptions {
    // The flagd flag-set file; empty means the fixture tests/node/flags.json.
    std::string flags_file;
    // When not empty, every request must carry "Authorization: Bearer KEY"
    // with this key: none gives 401, another key 403.
    std::string auth_token;
};

// The fixture flag set, tests/node/flags.json.
std::string node_ofrep_flags_file();

// Why the server cannot run here: no `node` on PATH, or tests/node's modules
// not installed (scripts/setup runs `npm ci`). Empty when it can run.
std::string node_ofrep_missing();

// True when a missing Node.js must fail rather than skip: under CI (CI=true)
// or with KESTRUNE_REQUIRE_NODE set, where the real evaluator must not be
// silently left out.
bool node_ofrep_required();

class NodeOfrepServer {
public:
    // Starts the server and waits (a few seconds at most) for its port.
    // On failure started() is false and error() says why.
    explicit NodeOfrepServer(NodeOfrepOptions options = {});
    ~NodeOfrepServer();
    NodeOfrepServer(const NodeOfrepServer&) = delete;
    NodeOfrepServer& operator=(const NodeOfrepServer&) = delete;

    bool started() const { return port_ != 0; }
    const std::string& error() const { return error_; }
    int port() const { return port_; }
    // "http://127.0.0.1:PORT", the edge base URL to give kestrune.
    std::string url() const;

    // Stops the server now; the destructor does the same when still running.
    void stop();

private:
    void start(const NodeOfrepOptions& options);

    pid_t pid_ = -1;
    int stdin_fd_ = -1;   // our end of the server's stdin; closing it stops the server
    int stdout_fd_ = -1;  // our end of the server's stdout, where the port line comes
    int port_ = 0;
    std::string error_;
};

}  // namespace kestrune::test

// Skips the current test when the Node.js server cannot run here, except
// where node_ofrep_required() says it must, where the test fails instead.
#define KESTRUNE_REQUIRE_NODE_OFREP()                                                   \
    do {                                                                                \
        if (const std::string why_ = ::kestrune::test::node_ofrep_missing(); !why_.empty()) { \
            if (::kestrune::test::node_ofrep_required()) FAIL() << why_;               \
            GTEST_SKIP() << why_;                                                       \
        }                                                                               \
    } while (false)
