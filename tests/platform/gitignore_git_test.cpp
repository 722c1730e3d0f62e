// Ignore rules against git itself: fixed cases for the corners where a
// glob translator most easily drifts from git's matcher, and a differential
// run of generated trees and ignore files through `git ls-files`.
#include "platform/gitignore.hpp"
#include "platform/walker.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::gitignore {
namespace {

constexpr auto I = Verdict::Ignore;
constexpr auto N = Verdict::None;
constexpr auto W = Verdict::Include;

struct Case {
    std::string rules;
    std::string path;
    bool is_dir;
    Verdict verdict;
};

// Every expectation here was checked against git 2.39.
TEST(GitignoreAsGit, Corners) {
    const std::vector<Case> cases = {
        // An inverted range holds its first character only.
        {"[c-a]", "c", false, I},
        {"[c-a]", "a", false, N},
        {"[c-a]", "b", false, N},
        {"x/[c-a]", "x/c", false, I},
        {"[!c-a]", "c", false, N},
        {"[!c-a]", "b", false, I},
        {"[a-c-a]", "b", false, I},  // a range, then "-" and "a" as members
        {"[a-c-a]", "-", false, I},
        {"[\\c-a]", "c", false, I},
        {"[a-[:digit:]]", "a]", false, I},  // "[" ends the range: "[a:digt]" then "]"
        {"[a-[:digit:]]", "5]", false, N},
        {"[a-[:digit:]]", ":]", false, I},
        // "**" right after the literal text of a pattern with a slash spans directories.
        {"a**/b", "ab", false, I},
        {"a**/b", "a/b", false, I},
        {"a**/b", "abc/b", false, I},
        {"a**/b", "ax/y/b", false, I},
        {"a**/b", "axb/c", false, N},
        {"x/a**", "x/a", false, I},
        {"x/a**", "x/ab/c/d", true, I},
        {"x/a**", "x/b", false, N},
        {"/a**/b", "a/x/b", false, I},
        {"x/?**/b", "x/a/c/b", false, N},  // after a wildcard it is a plain "*"
        {"x/?**/b", "x/ab/b", false, I},
        {"x/**b", "x/a/b", false, N},
        {"x/**b", "x/ab", false, I},
        // An escaped "/" borders "**" like a plain one.
        {"a\\/**/b", "a/b", false, I},
        {"a\\/**/b", "a/x/b", false, I},
        {"a\\/**/b", "a/x/y/b", false, I},
        {"a\\/**/b", "ax/b", false, N},
        {"a\\/**", "a/x/b", false, I},
        {"a\\/**", "a", true, N},
        {"a/**\\/b", "a/b", false, N},  // no "none at all" shortcut before "\/"
        {"a/**\\/b", "a/x/b", false, I},
        {"a/**\\/b", "a/x/y/b", false, I},
        // [:space:] is tab, line feed, carriage return and space.
        {"x[[:space:]]", "x\t", false, I},
        {"x[[:space:]]", "x\n", false, I},
        {"x[[:space:]]", "x\r", false, I},
        {"x[[:space:]]", "x ", false, I},
        {"x[[:space:]]", "x\v", false, N},
        {"x[[:space:]]", "x\f", false, N},
        {"x[![:space:]]", "x\v", false, I},
    };
    for (const auto& c : cases) {
        Rules rules = Rules::from_text(c.rules);
        EXPECT_EQ(rules.match(c.path, c.is_dir), c.verdict) << "pattern " << c.rules << " path " << c.path;
    }
    Rules negated = Rules::from_text("*\n![c-a]\n");
    EXPECT_EQ(negated.match("c", false), W);
    EXPECT_EQ(negated.match("a", false), I);
}

// ---- the differential run ----

// Shows control and high bytes as escapes (and so doubles backslashes), so a
// failing pattern or path reads unambiguously.
std::string visible(std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n\n";
        else if (c < 0x20 || c >= 0x7f) out += fmt::format("\\x{:02x}", c);
        else out += static_cast<char>(c);
    }
    return out;
}

class TempDir {
public:
    TempDir() {
        std::string templ = (std::filesystem::temp_directory_path() / "kestrune-gitdiff-XXXXXX").string();
        if (!::mkdtemp(templ.data())) std::abort();
        path_ = templ;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Runs a shell command in `dir` with no user or system git configuration and
// returns its standard output; nullopt when it fails.
std::optional<std::string> run_in(const std::string& dir, const std::string& command) {
    std::string line = fmt::format("cd '{0}' && env -u GIT_DIR -u GIT_WORK_TREE HOME='{0}' XDG_CONFIG_HOME='{0}' "
                                   "GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 {1} 2>/dev/null",
                                   dir, command);
    FILE* pipe = ::popen(line.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string out;
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    if (::pclose(pipe) != 0) return std::nullopt;
    return out;
}

// The mt19937 sequence is fixed by the standard; distributions are not, so
// draws are taken from it directly.
class Draw {
public:
    explicit Draw(std::uint32_t seed) : gen_(seed) {}
    std::size_t below(std::size_t n) { return gen_() % n; }
    bool chance(unsigned percent) { return below(100) < percent; }
    template <typename T>
    const T& pick(const std::vector<T>& from) { return from[below(from.size())]; }

private:
    std::mt19937 gen_;
};

// Name bytes: plain letters, glob syntax, blanks of every kind, a high byte.
const std::vector<char> kNameChars = {'a', 'a', 'b', 'b', 'c', 'A', '-', '.', ' ', '\t', '\v', '\f',
                                      '[', ']', '*', '?', '\\', '!', '#', ':', '5', '\xe9'};
const std::vector<std::string> kPosix = {"alnum", "alpha", "blank", "cntrl", "digit", "graph", "lower",
                                         "print", "punct", "space", "upper", "xdigit", "nope"};

struct Tree {
    std::vector<std::string> files;                 // relative paths
    std::set<std::string> dirs;                     // relative paths
    std::map<std::string, std::string> ignores;     // directory ("" for the root) -> .gitignore text
};

std::string name(Draw& d) {
    std::string s;
    std::size_t len = 1 + d.below(3);
    for (std::size_t i = 0; i < len; ++i) s += d.pick(kNameChars);
    if (s == "." || s == "..") s += 'a';
    return s;
}

char class_char(Draw& d) {
    static const std::vector<char> chars = {'a', 'b', 'c', 'A', '-', ' ', '\t', '\v', '5', '.', '\xe9', '!', '^'};
    return d.pick(chars);
}

std::string char_class(Draw& d, char must_hold = 0) {
    std::string s = "[";
    if (d.chance(20)) s += d.chance(50) ? '!' : '^';
    if (d.chance(5)) s += ']';
    if (must_hold) s += must_hold == '\\' || must_hold == ']' ? std::string("\\") + must_hold : std::string(1, must_hold);
    std::size_t items = d.below(3) + (must_hold ? 0 : 1);
    for (std::size_t i = 0; i < items; ++i) {
        switch (d.below(5)) {
        case 0: s += fmt::format("[:{}:]", d.pick(kPosix)); break;
        case 1:
        case 2: s += class_char(d); s += '-'; s += class_char(d); break;  // either order: inverted ranges too
        case 3: s += '\\'; s += class_char(d); break;
        default: s += class_char(d); break;
        }
    }
    return s + "]";
}

// A random glob from the small alphabet.
std::string random_glob(Draw& d) {
    std::string s;
    std::size_t tokens = 1 + d.below(5);
    for (std::size_t i = 0; i < tokens; ++i) {
        switch (d.below(10)) {
        case 0: s += '*'; break;
        case 1: s += "**"; break;
        case 2: s += '?'; break;
        case 3: s += char_class(d); break;
        case 4: s += '/'; break;
        case 5: s += '\\'; s += d.pick(kNameChars); break;
        default: s += d.pick(kNameChars); break;
        }
    }
    return s;
}

// A glob made from a path of the tree, so that it often matches something.
std::string glob_from(Draw& d, const std::string& path) {
    std::string source = path;
    if (d.chance(40)) source = path.substr(path.rfind('/') + 1);  // the name alone
    std::string s;
    for (std::size_t i = 0; i < source.size(); ++i) {
        char c = source[i];
        unsigned roll = static_cast<unsigned>(d.below(100));
        if (c == '/') {
            if (roll < 15) s += "/**/";
            else if (roll < 20) s += "\\/";
            else if (roll < 25) s += "\\/**/";
            else if (roll < 30) s += "**/";
            else s += '/';
        } else if (roll < 6) {
            s += '?';
        } else if (roll < 12) {
            s += char_class(d, c);
        } else if (roll < 16) {
            // An inverted range led by the character itself.
            s += '[';
            if (c == ']' || c == '\\') s += '\\';
            s += c;
            s += "-\t]";
        } else if (roll < 20) {
            s += '*';
        } else if (roll < 30) {
            // "**" after some text, in place of the rest of the component or
            // of the whole rest.
            s += c;
            s += "**";
            std::size_t slash = source.find('/', i);
            if (roll < 24) i = (slash == std::string::npos ? source.size() : slash) - 1;
            else if (roll < 27) i = source.size();
        } else if (c == '*' || c == '?' || c == '[' || c == '\\' || roll < 35) {
            s += '\\';
            s += c;
        } else {
            s += c;
        }
    }
    return s;
}

std::string ignore_line(Draw& d, const std::vector<std::string>& below) {
    std::string glob = below.empty() || d.chance(30) ? random_glob(d) : glob_from(d, d.pick(below));
    std::string line;
    if (d.chance(25)) line += '!';
    if (d.chance(15)) line += '/';
    line += glob;
    if (d.chance(15)) line += '/';
    if (d.chance(5)) line += "  ";
    return line;
}

Tree make_tree(Draw& d) {
    Tree t;
    std::vector<std::string> dirs = {""};
    std::size_t entries = 4 + d.below(10);
    for (std::size_t i = 0; i < entries; ++i) {
        const std::string parent = d.pick(dirs);
        std::string path = parent.empty() ? name(d) : parent + "/" + name(d);
        if (t.dirs.contains(path) || std::find(t.files.begin(), t.files.end(), path) != t.files.end()) continue;
        if (d.chance(35) && std::count(path.begin(), path.end(), '/') < 3) {
            dirs.push_back(path);
            t.dirs.insert(path);
        } else {
            t.files.push_back(path);
        }
    }
    // Directories get a file each so git has something to list in them.
    for (const auto& dir : t.dirs) t.files.push_back(dir + "/f");
    for (const auto& dir : dirs) {
        if (!dir.empty() && !d.chance(30)) continue;
        std::vector<std::string> below;
        for (const auto& f : t.files)
            if (dir.empty() || f.starts_with(dir + "/")) below.push_back(dir.empty() ? f : f.substr(dir.size() + 1));
        for (const auto& sub : t.dirs)
            if (dir.empty() || sub.starts_with(dir + "/")) below.push_back(dir.empty() ? sub : sub.substr(dir.size() + 1));
        // Now and then a byte order mark, a comment or CR LF line ends.
        std::string text = d.chance(5) ? "\xEF\xBB\xBF" : "";
        const char* end = d.chance(10) ? "\r\n" : "\n";
        std::size_t lines = 1 + d.below(4);
        for (std::size_t i = 0; i < lines; ++i) {
            if (d.chance(5)) text += "#" + name(d) + end;
            text += ignore_line(d, below) + end;
        }
        t.ignores[dir] = text;
        t.files.push_back(dir.empty() ? ".gitignore" : dir + "/.gitignore");
    }
    return t;
}

void write_file(const std::filesystem::path& path, std::string_view content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string describe(const Tree& t) {
    std::string out;
    for (const auto& [dir, text] : t.ignores)
        out += fmt::format("--- {}/.gitignore\n{}", dir.empty() ? "." : visible(dir), visible(text));
    return out;
}

TEST(GitignoreAsGit, GeneratedTreesAgreeWithGit) {
    if (std::system("command -v git >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "git is not installed; the differential run needs it";
    TempDir repo;
    ASSERT_TRUE(run_in(repo.path(), "git init -q .")) << "git init failed";

    // Each tree lives in a directory of its own: an ignore file there is
    // read as the root one of that tree, and a tree's rules never reach another.
    constexpr std::size_t kTrees = 400;
    Draw draw(20240614);
    std::vector<Tree> trees;
    for (std::size_t i = 0; i < kTrees; ++i) {
        Tree t = make_tree(draw);
        std::filesystem::path root = std::filesystem::path(repo.path()) / fmt::format("t{}", i);
        std::filesystem::create_directories(root);
        for (const auto& dir : t.dirs) std::filesystem::create_directories(root / dir);
        for (const auto& f : t.files)
            if (!f.ends_with(".gitignore")) write_file(root / f, "");
        for (const auto& [dir, text] : t.ignores) write_file(root / dir / ".gitignore", text);
        trees.push_back(std::move(t));
    }

    auto listed = run_in(repo.path(), "git ls-files --others --exclude-standard -z");
    ASSERT_TRUE(listed) << "git ls-files failed";
    std::vector<std::set<std::string>> by_git(kTrees);
    for (std::size_t at = 0; at < listed->size();) {
        std::size_t end = listed->find('\0', at);
        std::string path = listed->substr(at, end - at);
        at = end + 1;
        std::size_t slash = path.find('/');
        ASSERT_NE(slash, std::string::npos) << visible(path);
        by_git[std::stoul(path.substr(1, slash - 1))].insert(path.substr(slash + 1));
    }

    std::size_t compared = 0, failures = 0, ignored_by_git = 0;
    for (std::size_t i = 0; i < kTrees && failures < 20; ++i) {
        std::set<std::string> ours;
        walk::walk(repo.path() + fmt::format("/t{}", i), {}, [&](const walk::Entry& e) {
            if (e.kind == walk::EntryKind::File) ours.insert(e.relative);
            return true;
        });
        for (const auto& f : trees[i].files) {
            ++compared;
            bool git_keeps = by_git[i].contains(f), we_keep = ours.contains(f);
            if (!git_keeps) ++ignored_by_git;
            if (git_keeps == we_keep) continue;
            ++failures;
            ADD_FAILURE() << "tree t" << i << ", path " << visible(f) << ": git "
                          << (git_keeps ? "keeps" : "ignores") << " it, we " << (we_keep ? "keep" : "ignore")
                          << " it (or a directory above it)\n" << describe(trees[i]);
        }
    }
    std::printf("%zu paths in %zu trees compared with git, %zu ignored\n", compared, kTrees, ignored_by_git);
}

}  // namespace
}  // namespace kestrune::gitignore
