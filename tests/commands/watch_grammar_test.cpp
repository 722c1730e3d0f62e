// The watch command line: what accepted lines read as, and which are refused.
#include <gtest/gtest.h>

#include "cli.hpp"
#include "commands/watch.hpp"

namespace kestrune::watch_test {
namespace {

using argparse::ParseOutcome;

ParseOutcome parse_words(std::vector<std::string> words) {
    words.insert(words.begin(), {"kestrune", "watch"});
    return argparse::parse(Cli::command(), words);
}

WatchArgs watch_args(std::vector<std::string> words) {
    ParseOutcome outcome = parse_words(std::move(words));
    EXPECT_EQ(outcome.kind, ParseOutcome::Kind::Matched) << outcome.text;
    auto args = WatchArgs::read(*outcome.matches.subcommand_matches());
    EXPECT_TRUE(args.has_value());
    return args.value_or(WatchArgs{});
}

TEST(WatchGrammar, AcceptedLines) {
    WatchArgs plain = watch_args({"evaluation-summary"});
    EXPECT_EQ(plain.stream, WatchStream::EvaluationSummary);
    EXPECT_FALSE(plain.count);
    EXPECT_TRUE(plain.query.empty());

    WatchArgs zero = watch_args({"system-metrics", "--count", "0"});
    EXPECT_EQ(zero.stream, WatchStream::SystemMetrics);
    EXPECT_EQ(zero.count, 0u);

    WatchArgs most = watch_args({"--count", "18446744073709551615", "approval-requests", "--query", "a=b", "--query",
                                 "c=d", "--query", "noequals", "--team", "shop", "--json"});
    EXPECT_EQ(most.count, UINT64_MAX);
    EXPECT_EQ(most.query, (std::vector<std::string>{"a=b", "c=d", "noequals"}));
}

TEST(WatchGrammar, NamesRoundTripInTableOrder) {
    const char* names[] = {"evaluation-summary", "evaluation-rates", "evaluations-by-feature", "evaluation-dashboard",
                           "system-metrics",     "recent-activities", "feature-growth",        "approval-requests"};
    for (int i = 0; i < 8; ++i) {
        auto stream = static_cast<WatchStream>(i);
        EXPECT_EQ(watch_stream_name(stream), names[i]);
        EXPECT_EQ(watch_stream_from_name(names[i]), stream);
        EXPECT_EQ(watch_args({names[i]}).stream, stream);
    }
}

TEST(WatchGrammar, RefusedLines) {
    const std::string listed =
        "[possible values: evaluation-summary, evaluation-rates, evaluations-by-feature, evaluation-dashboard, "
        "system-metrics, recent-activities, feature-growth, approval-requests]";
    std::vector<std::vector<std::string>> cases = {
        {},
        {"Evaluation-Summary"},
        {"metrics"},
        {"evaluation-summary", "system-metrics"},
        {"system-metrics", "--count", "-1"},
        {"system-metrics", "--count", "1.5"},
        {"system-metrics", "--count", "18446744073709551616"},
        {"system-metrics", "--count"},
        {"system-metrics", "--query"},
        {"system-metrics", "--count", "1", "--count", "2"},
    };
    for (const auto& words : cases) {
        ParseOutcome outcome = parse_words(words);
        EXPECT_EQ(outcome.kind, ParseOutcome::Kind::Error) << testing::PrintToString(words);
        EXPECT_EQ(outcome.exit_code(), 2);
    }
    for (const char* wrong : {"Evaluation-Summary", "metrics"})
        EXPECT_NE(parse_words({wrong}).text.find(listed), std::string::npos) << parse_words({wrong}).text;
}

TEST(WatchGrammar, ReaderGuardsAMissingStream) {
    argparse::Matches empty;
    auto args = WatchArgs::read(empty);
    ASSERT_FALSE(args);
    EXPECT_EQ(args.error().message, "the following required argument was not provided: stream");
}

}  // namespace
}  // namespace kestrune::watch_test
