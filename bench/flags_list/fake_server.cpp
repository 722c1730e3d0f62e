// A fake backend for the flags-list benchmark: one team with N flags served
// in pages by GET /api/v1/teams/{team}/features?limit=L&offset=O, on
// 127.0.0.1 at an ephemeral port (printed on the first line of stdout).
//
// GET /__stats answers "CONNECTIONS REQUESTS" counted since the last call
// and resets both, so the bench can tell how many TCP connections a client
// used. Connections are told apart by the client's port.
//
// Usage: fake_server [FLAG_COUNT]   (default 10000)
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <httplib.h>

namespace {

std::string flag_json(int n) {
    char id[40];
    std::snprintf(id, sizeof id, "%08x-1b2c-4d3e-8f40-%012x", n, n * 7919);
    std::string key = "bench-flag-" + std::to_string(n);
    std::string s;
    s += "{\"archived\":false,";
    s += "\"createdAt\":\"2026-01-02T03:04:05Z\",";
    s += "\"description\":\"Benchmark flag number " + std::to_string(n) + ", guarding a made-up feature\",";
    s += std::string("\"enabled\":") + (n % 3 == 0 ? "false" : "true") + ",";
    s += "\"featureType\":\"boolean\",";
    s += "\"flagKind\":\"release\",";
    s += "\"id\":\"" + std::string(id) + "\",";
    s += "\"key\":\"" + key + "\",";
    s += "\"lifecycleStage\":\"" + std::string(n % 5 == 0 ? "deprecated" : "live") + "\",";
    s += "\"name\":\"Bench flag " + std::to_string(n) + "\",";
    s += "\"owner\":\"team-" + std::to_string(n % 17) + "\",";
    s += "\"tags\":[\"bench\",\"group-" + std::to_string(n % 11) + "\"],";
    s += "\"updatedAt\":\"2026-02-03T04:05:06Z\"}";
    return s;
}

long query_number(const httplib::Request& req, const char* name, long fallback) {
    if (!req.has_param(name)) return fallback;
    return std::strtol(req.get_param_value(name).c_str(), nullptr, 10);
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    std::vector<std::string> flags;
    flags.reserve(count);
    for (int i = 0; i < count; ++i) flags.push_back(flag_json(i));

    std::mutex mutex;
    std::set<int> client_ports;
    long requests = 0;

    httplib::Server server;
    server.set_keep_alive_max_count(100000);
    server.Get(R"(/api/v1/teams/([^/]+)/features)", [&](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            client_ports.insert(req.remote_port);
            ++requests;
        }
        long limit = query_number(req, "limit", 50);
        long offset = query_number(req, "offset", 0);
        if (limit < 0) limit = 0;
        if (offset < 0) offset = 0;
        std::string body = "{\"items\":[";
        for (long i = offset; i < offset + limit && i < count; ++i) {
            if (i != offset) body += ',';
            body += flags[static_cast<std::size_t>(i)];
        }
        body += "],\"meta\":{\"limit\":" + std::to_string(limit) + ",\"offset\":" + std::to_string(offset) +
                ",\"total\":" + std::to_string(count) + "}}";
        res.set_content(body, "application/json");
    });
    server.Get("/__stats", [&](const httplib::Request&, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(mutex);
        res.set_content(std::to_string(client_ports.size()) + " " + std::to_string(requests) + "\n", "text/plain");
        client_ports.clear();
        requests = 0;
    });

    int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1\n");
        return 1;
    }
    std::printf("%d\n", port);
    std::fflush(stdout);
    return server.listen_after_bind() ? 0 : 1;
}
