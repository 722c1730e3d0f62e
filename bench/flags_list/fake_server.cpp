// A fake backend for the flags-list benchmark: one team with N flags served
// in pages by GET /api/v1/teams/{team}/features?limit=L&offset=O, on
// 127.0.0.1 at an ephemeral port (printed on the first line of stdout).
//
// The team a0a0a0a0-0000-4000-8000-000000000001 has one page of items written in unusual JSON, for the
// bench's check that outputs stay byte for byte the same.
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

// One page of items whose bytes the client must not alter in print: numbers
// written in unusual forms and past 64 bits, escapes, control characters,
// invalid UTF-8 and a repeated key.
std::string awkward_page() {
    std::string items =
        R"({"id":"awkward-1","key":"one-point-zero","featureType":1.0,"enabled":1e2,"lifecycleStage":-0,)"
        R"("owner":18446744073709551616,"big":9223372036854775808,"low":-9223372036854775809,)"
        R"("floats":[-0.0,1.5e300,0.1,1E-7,2.50],"dup":1,"dup":{"b":1,"a":[1,[2,[3]]]}},)"
        R"({"id":"awkward-2","key":"esc\t\"q\" \\ \u00e9 \ud83d\ude00 \u001b[31m \u007f \u0085 \u2028 / \/",)"
        R"("featureType":"multi\nline\ncell","enabled":true,"lifecycleStage":null,"owner":"wide \u65e5\u672c e\u0301",)"
        "\"bad\":\"\xff\xfe bad \xc3 utf8 \xed\xa0\x80\"},"
        R"({"id":"awkward-3","key":"\u0000nul","featureType":[],"enabled":{},"lifecycleStage":"","owner":[["x"],"y"]})";
    return "{\"items\":[" + items + "],\"meta\":{\"limit\":200,\"offset\":0,\"total\":3}}";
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
        if (req.matches[1] == "a0a0a0a0-0000-4000-8000-000000000001") {
            res.set_content(awkward_page(), "application/json");
            return;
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
