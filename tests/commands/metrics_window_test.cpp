// `metrics` values that start with "-" as separate words, and --since windows
// whose start is not a writable date.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_backend.hpp"
#include "support/run_driver.hpp"

namespace kestrune::testing {
namespace {

class MetricsWindow : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* path : {"evaluations/count", "evaluations/rates"})
            backend.on("GET", std::string("/api/v1/metrics/") + path, Reply::json(200, {{"total", 7}}));
    }

    RunResult run(std::vector<std::string> args) {
        EnvMap env = home.env();
        env["KESTRUNE_URL"] = backend.url("/api/v1");
        env["KESTRUNE_TOKEN"] = "t0ken";
        args.insert(args.end(), {"--output", "json"});
        return run_kestrune(args, env);
    }

    // The value of `name` in the last request's query, "" when absent.
    std::string sent(const std::string& name) {
        auto requests = backend.requests();
        if (requests.empty()) return "";
        const std::string& query = requests.back().query;
        std::size_t at = 0;
        while (at <= query.size()) {
            std::size_t end = query.find('&', at);
            if (end == std::string::npos) end = query.size();
            std::string pair = query.substr(at, end - at);
            if (pair.starts_with(name + "=")) return pair.substr(name.size() + 1);
            at = end + 1;
        }
        return "";
    }

    FakeBackend backend;
    TempHome home;
};

TEST_F(MetricsWindow, NegativeIntervalAsASeparateWord) {
    for (const char* minutes : {"-5", "-2147483648"}) {
        auto r = run({"metrics", "rates", "--interval-minutes", minutes});
        EXPECT_EQ(r.exit_code, 0) << minutes << ": " << r.err;
        EXPECT_EQ(sent("intervalMinutes"), minutes);
    }
}

TEST_F(MetricsWindow, SinceTakesAWordStartingWithOneHyphen) {
    auto r = run({"metrics", "count", "--since", "-1h"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // A negative window ends an hour from now: fromTime comes after toTime.
    std::string from = sent("fromTime"), to = sent("toTime");
    ASSERT_EQ(from.size(), to.size());
    EXPECT_GT(from, to);
}

TEST_F(MetricsWindow, BadHyphenWordsAndUnwritableWindows) {
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string err_part;
    };
    const Case cases[] = {
        // Reaches the --since check rather than the parser.
        {{"metrics", "count", "--since", "-m"}, 2, "--since -m: expected a number and m, h or d"},
        // A word starting with "--" is still an option.
        {{"metrics", "count", "--since", "--json"}, 2, "a value is required for '--since <SINCE>'"},
        // Only a negative whole number follows --interval-minutes.
        {{"metrics", "rates", "--interval-minutes", "-x"}, 2, "a value is required for '--interval-minutes"},
        {{"metrics", "rates", "--interval-minutes", "-1.5"}, 2, "a value is required for '--interval-minutes"},
        // Other options keep refusing a separate "-1".
        {{"code-refs", "scan", "--context-lines", "-1"}, 2, "a value is required for '--context-lines"},
        // Years past 9999 or before 0000 are no RFC 3339 date.
        {{"metrics", "count", "--since", "1000000d"}, 2, "the window reaches beyond the dates that can be written"},
        {{"metrics", "count", "--since=-3000000d"}, 2, "the window reaches beyond the dates that can be written"},
        {{"metrics", "count", "--since", "99999999999999999d"}, 2,
         "the window reaches beyond the dates that can be written"},
    };
    for (const Case& c : cases) {
        std::size_t before = backend.request_count();
        auto r = run(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.args.back() << ": " << r.err;
        EXPECT_NE(r.err.find(c.err_part), std::string::npos) << c.args.back() << ": " << r.err;
        EXPECT_EQ(backend.request_count(), before) << c.args.back();
    }
}

}  // namespace
}  // namespace kestrune::testing
