// `metrics REPORT` end to end: the query each report sends, the team and
// environment rules, and the failures in their order.
#include <string>
#include <vector>

#include "commands/fixture.hpp"
#include "platform/time.hpp"

namespace kestrune::command_test {
namespace {

// This is the environment list of the team kShopId. The fixture answers it with a single active
// environment named Production.
const std::string kEnvironmentsPath = std::string("/api/v1/teams/") + kShopId + "/environments";

// Every report path replies {"total": 7}, the team list replies two_teams(), and the environment
// list holds one item. With these replies, name lookups for a team or an environment succeed
// without per-test setup.
class Metrics : public CommandTest {
protected:
    void SetUp() override {
        for (const char* path : {"evaluations/summary", "evaluations/count", "evaluations/rates",
                                 "evaluations/by-feature", "evaluations/system", "experiment-results",
                                 "feature-growth", "by-feature"})
            backend.on("GET", std::string("/api/v1/metrics/") + path, Reply::json(200, {{"total", 7}}));
        backend.on("GET", "/api/v1/teams", Reply::json(200, two_teams()));
        backend.on("GET", kEnvironmentsPath,
                   Reply::json(200, {{"items", {{{"id", kProdId}, {"name", "Production"}, {"active", true}}}},
                                     {"meta", {{"total", 1}}}}));
    }

    // The target of the report request, the last one sent.
    std::string metrics_target(const std::vector<std::string>& args, const EnvMap& extra = {}) {
        // The run must exit 0 and print the reply as indented JSON. Any lookup of a team or
        // environment name is sent before the report, so the last recorded request is the report
        // itself.
        auto r = run(args, extra);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, "{\n  \"total\": 7\n}\n");
        auto requests = backend.requests();
        // Returning "" when nothing reached the backend makes the caller's comparison fail,
        // instead of calling back() on an empty vector.
        return requests.empty() ? std::string() : requests.back().target;
    }
};

// Form decoding of a query value: "+" is a space, "%XX" a byte.
std::string url_decode_for_test(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Expected queries begin with teamId=kShopId, because the next test adds --team kShopId to every
// case.
std::string with_team(const std::string& rest) { return std::string("teamId=") + kShopId + rest; }

// The cases fix the pair order: teamId, featureKey, environmentId, then period and
// intervalMinutes. rates defaults intervalMinutes to 60, summary and rates default period to
// PERIOD_24H, features sends its period as timePeriod, and system drops --env. Values are
// form-encoded, so "k/1 x" becomes "k%2F1+x". --query pairs come last even when they repeat a key,
// and " b=c" splits only at the first '=' of "a= b=c".
TEST_F(Metrics, EachReportSendsItsOwnPairs) {
    const std::string env_pair = std::string("&environmentId=") + kProdId;
    struct Case {
        std::vector<std::string> args;
        std::string target;
    };
    std::vector<Case> cases = {
        {{"metrics", "summary"}, "/api/v1/metrics/evaluations/summary?" + with_team("&period=PERIOD_24H")},
        {{"metrics", "summary", "--period", "Month"},
         "/api/v1/metrics/evaluations/summary?" + with_team("&period=PERIOD_30D")},
        {{"metrics", "summary", "--period", "period_7d"},
         "/api/v1/metrics/evaluations/summary?" + with_team("&period=PERIOD_7D")},
        {{"metrics", "rates", "--flag", "checkout", "--period", "week", "--env", kProdId},
         "/api/v1/metrics/evaluations/rates?" +
             with_team("&featureKey=checkout" + env_pair + "&period=PERIOD_7D&intervalMinutes=60")},
        {{"metrics", "rates", "--interval-minutes=-5"},
         "/api/v1/metrics/evaluations/rates?" + with_team("&period=PERIOD_24H&intervalMinutes=-5")},
        {{"metrics", "rates", "--interval-minutes=-2147483648"},
         "/api/v1/metrics/evaluations/rates?" + with_team("&period=PERIOD_24H&intervalMinutes=-2147483648")},
        {{"metrics", "system", "--env", "Production", "--flag", "k"},
         "/api/v1/metrics/evaluations/system?" + with_team("&featureKey=k")},
        {{"metrics", "experiments", "--flag", "k/1 x", "--env", kProdId},
         "/api/v1/metrics/experiment-results?" + with_team("&featureKey=k%2F1+x" + env_pair)},
        {{"metrics", "features", "--flag", "k", "--env", "production", "--period", "30d"},
         "/api/v1/metrics/by-feature?" + with_team("&featureKey=k" + env_pair + "&timePeriod=PERIOD_30D")},
        {{"metrics", "summary", "--query", "period=X", "--query", "a= b=c"},
         "/api/v1/metrics/evaluations/summary?" + with_team("&period=PERIOD_24H&period=X&a=+b%3Dc")},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        // Appending --team puts with_team's prefix on every target. c.args[1] names the report in
        // a failure message.
        args.insert(args.end(), {"--team", kShopId});
        EXPECT_EQ(metrics_target(args), c.target) << c.args[1];
    }
}

// With no --team the query starts at fromTime. count, by-feature and growth send a time window
// rather than a period, defaulting to 24 h (86400 seconds). growth also sends interval, defaulting
// to day; " week" keeps its leading space, encoded as "+week".
TEST_F(Metrics, TimeWindowEndsNowAndIsExactlyTheSince) {
    struct Case {
        std::vector<std::string> args;
        std::string path;
        std::int64_t window;
        std::string after;  // what follows toTime
    };
    std::vector<Case> cases = {
        {{"metrics", "count"}, "/api/v1/metrics/evaluations/count", 86400, ""},
        {{"metrics", "by-feature", "--since", " 15m "}, "/api/v1/metrics/evaluations/by-feature", 900, ""},
        {{"metrics", "count", "--since", "0m"}, "/api/v1/metrics/evaluations/count", 0, ""},
        {{"metrics", "count", "--since=-1h"}, "/api/v1/metrics/evaluations/count", -3600, ""},
        {{"metrics", "growth", "--since", "+2d", "--interval", " week"}, "/api/v1/metrics/feature-growth", 172800,
         "&interval=+week"},
        {{"metrics", "growth"}, "/api/v1/metrics/feature-growth", 86400, "&interval=day"},
    };
    for (const auto& c : cases) {
        // Reading the clock before and after the run brackets toTime, which shows it is taken
        // during the run.
        auto before = datetime::now();
        auto r = run(c.args);  // no team: no teamId
        auto after = datetime::now();
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const RecordedRequest request = backend.requests().back();
        EXPECT_EQ(request.path, c.path);
        // fromTime=...&toTime=...[rest]
        const std::string& q = request.query;
        // 9 is the length of "fromTime=" and 8 the length of "&toTime="; both offsets cut the two
        // values out of the query below.
        ASSERT_TRUE(q.starts_with("fromTime=")) << q;
        auto amp = q.find("&toTime=");
        ASSERT_NE(amp, std::string::npos) << q;
        // end is the '&' after toTime, if any, and everything from there on must equal c.after.
        auto end = q.find('&', amp + 1);
        std::string from = url_decode_for_test(q.substr(9, amp - 9));
        std::string to = url_decode_for_test(q.substr(amp + 8, end == std::string::npos ? std::string::npos : end - amp - 8));
        EXPECT_EQ(end == std::string::npos ? "" : q.substr(end), c.after) << q;
        auto from_time = datetime::parse_rfc3339(from);
        auto to_time = datetime::parse_rfc3339(to);
        ASSERT_TRUE(from_time.ok() && to_time.ok()) << from << " " << to;
        EXPECT_TRUE(to.ends_with("+00:00")) << to;
        // Both ends come from one clock reading, so their difference equals the window exactly and
        // their nanoseconds agree. A negative window gives a negative difference.
        EXPECT_EQ(to_time.utc.seconds - from_time.utc.seconds, c.window);
        EXPECT_EQ(to_time.utc.nanos, from_time.utc.nanos);
        EXPECT_LE(before, to_time.utc);
        EXPECT_LE(to_time.utc, after);
    }
}

TEST_F(Metrics, TeamAndEnvironmentRules) {
    // Neither: no teamId, no environmentId, no lookups.
    EXPECT_EQ(metrics_target({"metrics", "summary"}), "/api/v1/metrics/evaluations/summary?period=PERIOD_24H");
    // The count is one, the report alone, so no team or environment lookup ran.
    EXPECT_EQ(backend.request_count(), 1u);

    // A team by name and an environment by name: both looked up, in that order.
    std::string target = metrics_target({"metrics", "count", "--since", "1m", "--flag", "checkout"},
                                        {{"KESTRUNE_TEAM", "shop"}, {"KESTRUNE_ENVIRONMENT", "production"}});
    EXPECT_TRUE(target.starts_with(std::string("/api/v1/metrics/evaluations/count?teamId=") + kShopId +
                                   "&featureKey=checkout&environmentId=" + kProdId + "&fromTime="))
        << target;
    auto requests = backend.requests();
    // Four requests in all: the report from the first check, then the team list, the environment
    // list, and this report.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[1].target, "/api/v1/teams");
    EXPECT_EQ(requests[2].path, kEnvironmentsPath);

    // system and growth ignore a configured environment, even a bad one.
    std::size_t before = backend.request_count();
    // --env "nowhere" would fail any lookup. The single extra request shows that system uses the
    // team id as given and never lists environments.
    EXPECT_EQ(metrics_target({"metrics", "system", "--team", kShopId, "--env", "nowhere"}),
              std::string("/api/v1/metrics/evaluations/system?teamId=") + kShopId);
    EXPECT_EQ(backend.request_count(), before + 1);
}

// Every case is a usage error: exit 2 with nothing on stdout. The order is --query before --since;
// --since and --period checked even for reports that do not send them; --flag before the
// environment; a missing team before the missing environment. Only unknown team or environment
// names cost a request, the list that showed them absent.
TEST_F(Metrics, FailuresInTheirOrder) {
    struct Case {
        std::string name;
        std::vector<std::string> args;
        EnvMap env;
        int exit_code;
        std::string err;
        std::size_t requests;  // reaching the backend
    };
    std::vector<Case> cases = {
        {"query before since", {"metrics", "summary", "--query", "novalue", "--since", "x"}, {}, 2,
         "error: --query novalue: expected KEY=VALUE\n", 0},
        {"since for every report", {"metrics", "system", "--since", " 2H "}, {}, 2,
         "error: --since 2H: expected a number and m, h or d\n", 0},
        {"experiments needs a flag", {"metrics", "experiments"}, {}, 2, "error: this report needs --flag <key>\n", 0},
        {"features needs a flag", {"metrics", "features", "--env", "production"}, {}, 2,
         "error: this report needs --flag <key>\n", 0},
        {"features needs an environment", {"metrics", "features", "--flag", "k", "--team", kShopId}, {}, 2,
         "error: environment required: pass --env or set KESTRUNE_ENVIRONMENT\n", 0},
        {"features without a team", {"metrics", "features", "--flag", "k"}, {}, 2,
         "error: an environment needs a team: pass --team or set KESTRUNE_TEAM\n", 0},
        {"environment without a team", {"metrics", "summary"}, {{"KESTRUNE_ENVIRONMENT", "production"}}, 2,
         "error: an environment needs a team: pass --team or set KESTRUNE_TEAM\n", 0},
        {"unknown environment", {"metrics", "rates", "--team", kShopId, "--env", "staging"}, {}, 2,
         "error: environment 'staging' not found; available: Production\n", 1},
        {"unknown team", {"metrics", "summary", "--team", "nope"}, {}, 2,
         "error: team 'nope' not found; available: Shop, Ops\n", 1},
        {"period even for count", {"metrics", "count", "--period", " 1Y "}, {}, 2,
         "error: --period 1y: expected 24h, 7d or 30d\n", 0},
        {"window beyond the dates", {"metrics", "count", "--since", "999999999999d"}, {}, 2,
         "error: --since 999999999999d: the window reaches beyond the dates that can be written\n", 0},
    };
    for (const auto& c : cases) {
        std::size_t before = backend.request_count();
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--output", "text"});
        auto r = run(args, c.env);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        // The backend keeps counting across the loop, so the difference from before isolates each
        // case.
        EXPECT_EQ(backend.request_count() - before, c.requests) << c.name;
    }

    // The flag check needs no credentials at all.
    auto r = testing::run_kestrune({"metrics", "experiments", "--output", "text"}, env(""));
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "error: this report needs --flag <key>\n");
}

// A 403 reply maps to exit 4, and its message, code and status are joined into one error line. No
// --team is passed, so the request carries no teamId.
TEST_F(Metrics, RefusalWithoutATeamExitsFour) {
    backend.on("GET", "/api/v1/metrics/evaluations/system",
               Reply::json(403, {{"code", "forbidden"}, {"message", "system admins only"}}));
    auto r = run({"metrics", "system", "--output", "text"});
    EXPECT_EQ(r.exit_code, 4);
    EXPECT_EQ(r.err, "error: system admins only (code forbidden, HTTP 403)\n");
}

TEST_F(Metrics, ParserRefusesBadReportsAndRanges) {
    // Report names are case-sensitive in the parser. The refusal lists every valid report, as the
    // loop below checks.
    auto r = run({"metrics", "Summary"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("invalid value 'Summary' for '<REPORT>'"), std::string::npos) << r.err;
    for (const char* report : {"summary", "count", "rates", "by-feature", "system", "experiments", "growth", "features"})
        EXPECT_NE(r.err.find(report), std::string::npos) << report;
    // 2147483648 is one past the largest 32-bit int, so the parser refuses it before any request,
    // while -2147483648 was accepted earlier.
    r = run({"metrics", "rates", "--interval-minutes", "2147483648"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(backend.request_count(), 0u);
}

}  // namespace
}  // namespace kestrune::command_test
