/*
 * Tests the input parsers that commands share. read_data_arg takes inline JSON, "@path" for a
 * file, or "-" for standard input; read_optional_data_arg defaults to an empty object;
 * parse_query_pair and parse_query_pairs split KEY=VALUE texts. StdinScope swaps the process-wide
 * stdin reader for the length of a block, and TempDir supplies the files. The tests pin down error
 * kinds, exit codes and the exact messages for JSON syntax errors, nesting depth, unreadable paths
 * and invalid UTF-8.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "commands/inputs.hpp"
#include "platform/stdin_reader.hpp"

using namespace kestrune;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// Standard input replaced for one test.
class StdinScope {
public:
    // Installs the given reader and keeps the one it replaced. The destructor puts that one back,
    // so each braced block in FromStandardInput sees only its own input.
    explicit StdinScope(std::shared_ptr<StdinReader> reader) : previous_(set_stdin_reader(std::move(reader))) {}
    ~StdinScope() { set_stdin_reader(previous_); }

private:
    std::shared_ptr<StdinReader> previous_;
};

class TempDir {
public:
    TempDir() {
        // mkdtemp overwrites the trailing XXXXXX in place, which is why the pattern is passed
        // through data() as a writable buffer.
        std::string pattern = (std::filesystem::temp_directory_path() / "kestrune-inputs-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    // Removes the directory and everything written into it.
    ~TempDir() { std::filesystem::remove_all(path_); }
    std::string write(const std::string& name, const std::string& content) const {
        std::string p = (path_ / name).string();
        // Binary mode writes the bytes exactly, so the BOM and Latin-1 fixtures reach the parser
        // unchanged.
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    std::string path() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

}  // namespace

TEST(DataArg, InlineValuesOfAnyType) {
    struct Case {
        const char* data;
        Json value;
    };
    const Case cases[] = {
        {R"({"enabled": true})", {{"enabled", true}}},
        {"[1,2]", Json::array({1, 2})},
        {"\"x\"", Json("x")},
        {"  {\"b\":1,\"a\":2}  ", {{"a", 2}, {"b", 1}}},
        {"null", Json(nullptr)},
        {"-1.5", Json(-1.5)},
    };
    for (const auto& c : cases) {
        auto v = read_data_arg(c.data);
        ASSERT_TRUE(v) << c.data << ": " << error_to_string(v.error());
        EXPECT_EQ(*v, c.value) << c.data;
    }
    // With no --data at all, the body is an empty object. A given value is parsed as usual.
    EXPECT_EQ(*read_optional_data_arg(std::nullopt), Json::object());
    EXPECT_EQ(*read_optional_data_arg(std::string("[]")), Json::array());
}

TEST(DataArg, InvalidJsonIsAUsageErrorNamingThePosition) {
    const std::vector<std::string> texts = {"", "{\"a\":", "{} {}", "{'a':1}", "\xEF\xBB\xBF{}",
                                            std::string(129, '[') + std::string(129, ']')};
    for (const auto& bad : texts) {
        auto v = read_data_arg(bad);
        ASSERT_FALSE(v) << bad;
        EXPECT_EQ(v.error().kind(), CliError::Kind::Usage);
        EXPECT_EQ(v.error().exit_code(), 2);
        EXPECT_THAT(v.error().message(), StartsWith("--data is not valid JSON: "));
        EXPECT_THAT(v.error().message(), HasSubstr(" at line 1 column "));
    }
    // Nesting to depth 128 is still accepted, so the limit lies exactly between 128 and 129.
    EXPECT_TRUE(read_data_arg(std::string(128, '[') + std::string(128, ']')));
}

TEST(DataArg, FromAFile) {
    TempDir dir;
    std::string good = dir.write("body.json", "{\n  \"key\": \"k\"\n}\n");
    EXPECT_EQ(*read_data_arg("@" + good), Json({{"key", "k"}}));

    std::string bom = dir.write("bom.json", "\xEF\xBB\xBF{}");
    // A BOM at the start of a file is rejected just as it is inline.
    EXPECT_THAT(read_data_arg("@" + bom).error().message(), StartsWith("--data is not valid JSON: "));

    std::string broken = dir.write("broken.json", "{\n  \"key\": \n");
    EXPECT_THAT(read_data_arg("@" + broken).error().message(), HasSubstr("at line 3 column"));

    struct Case {
        std::string data;
        std::string message;
    };
    std::string latin1 = dir.write("latin1.json", "\"caf\xe9\"");
    const Case cases[] = {
        {"@", "cannot read --data file : No such file or directory (os error 2)"},
        {"@" + dir.path() + "/missing.json",
         "cannot read --data file " + dir.path() + "/missing.json: No such file or directory (os error 2)"},
        {"@" + dir.path(), "cannot read --data file " + dir.path() + ": Is a directory (os error 21)"},
        {"@" + latin1, "cannot read --data file " + latin1 + ": stream did not contain valid UTF-8"},
        {"@ " + good, "cannot read --data file  " + good + ": No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        auto v = read_data_arg(c.data);
        ASSERT_FALSE(v) << c.data;
        EXPECT_EQ(v.error().kind(), CliError::Kind::Usage);
        EXPECT_EQ(v.error().message(), c.message);
    }
}

TEST(DataArg, FromStandardInput) {
    {
        StdinScope in(StdinReader::from_text("{\"piped\": [1, 2]}\n"));
        EXPECT_EQ(*read_data_arg("-"), Json({{"piped", {1, 2}}}));
    }
    {
        // Invalid UTF-8 from standard input is an Other error with exit 1. The same fault in a
        // file, as in FromAFile, is a Usage error.
        StdinScope in(StdinReader::from_text("\"\xff\""));
        auto v = read_data_arg("-");
        ASSERT_FALSE(v);
        EXPECT_EQ(v.error().kind(), CliError::Kind::Other);
        EXPECT_EQ(v.error().message(), "stream did not contain valid UTF-8");
        EXPECT_EQ(v.error().exit_code(), 1);
    }
    {
        // A directory opened as standard input makes the read fail with EISDIR, and that is
        // reported without the --data prefix.
        int dir_fd = ::open("/", O_RDONLY | O_DIRECTORY);
        StdinScope in(StdinReader::from_fd(dir_fd));
        auto v = read_data_arg("-");
        ::close(dir_fd);
        ASSERT_FALSE(v);
        EXPECT_EQ(v.error().kind(), CliError::Kind::Other);
        EXPECT_EQ(v.error().message(), "Is a directory (os error 21)");
    }
    {
        // Empty standard input is parsed like the empty inline text and fails as invalid JSON.
        StdinScope in(StdinReader::from_text(""));
        EXPECT_THAT(read_data_arg("-").error().message(), StartsWith("--data is not valid JSON: "));
    }
}

TEST(QueryArg, Pairs) {
    struct Case {
        const char* text;
        const char* key;
        const char* value;
    };
    const Case cases[] = {
        {"a=b=c", "a", "b=c"},
        {"env = prod", "env", " prod"},
        {"a=", "a", ""},
        {"\u3000k\t=v ", "k", "v "},
        {"k==", "k", "="},
    };
    for (const auto& c : cases) {
        auto pair = parse_query_pair(c.text);
        ASSERT_TRUE(pair) << c.text;
        EXPECT_EQ(pair->first, c.key);
        EXPECT_EQ(pair->second, c.value);
    }
    // An empty key, including one that is only whitespace, and a text without "=" are both Usage
    // errors that quote the text.
    for (const char* bad : {"=x", "   =x", "word", ""}) {
        auto pair = parse_query_pair(bad);
        ASSERT_FALSE(pair) << bad;
        EXPECT_EQ(pair.error().kind(), CliError::Kind::Usage);
        EXPECT_EQ(pair.error().message(), std::string("--query ") + bad + ": expected KEY=VALUE");
    }
}

TEST(QueryArg, ListKeepsOrderAndRepeatsAndStopsAtTheFirstBadText) {
    // Pairs keep their order, and a repeated key such as "tag" stays as two entries.
    auto pairs = parse_query_pairs({"tag=x", "q=a b", "tag=y"});
    ASSERT_TRUE(pairs);
    QueryPairs expected = {{"tag", "x"}, {"q", "a b"}, {"tag", "y"}};
    EXPECT_EQ(copy_query_pairs(*pairs), expected);
    // The first bad text, "nope", is the one reported. The later "=x" is never reached.
    auto bad = parse_query_pairs({"a=1", "nope", "=x"});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "--query nope: expected KEY=VALUE");
    // An empty list parses to no pairs rather than an error.
    EXPECT_TRUE(parse_query_pairs({})->empty());
}
