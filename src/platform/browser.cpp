/*
 * Finds and runs a program to open a web URL. open_url checks the URL, then takes argument vectors
 * from launch_commands in order: WSL launchers, $BROWSER entries, then desktop openers. It
 * resolves each program on PATH and stops at the first launch that counts as success. launch
 * spawns without a shell, with /dev/null streams, default signal handling and a new session, and
 * waits a bounded time for an exit status. The Environment map serves both for lookups and as the
 * child's environment.
 */
#include "platform/browser.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace kestrune::browser {

namespace {

constexpr std::chrono::milliseconds kDefaultWait{5000};
constexpr const char* kDefaultPath = "/usr/local/bin:/usr/bin:/bin";
constexpr const char* kWindowsCmd = "/mnt/c/Windows/System32/cmd.exe";

std::string env_value(const Environment& env, const char* name) {
    auto it = env.find(name);
    return it == env.end() ? std::string() : it->second;
}

// Only text is folded to lower case, so the prefix must be given in lower case.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

// Keeps empty parts: "a::b" gives "a", "", "b", and an empty text gives one empty part, so callers
// skip empties themselves.
std::vector<std::string> split(std::string_view text, std::string_view separators) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find_first_of(separators, start);
        if (end == std::string_view::npos) end = text.size();
        parts.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// One $BROWSER entry as an argument vector: words split on blanks, "%s"
// replaced by the URL ("%%" is a percent sign), the URL appended when no word
// held "%s".
std::vector<std::string> browser_variable_command(std::string_view entry, const std::string& url) {
    // Examples: "firefox %s" gives firefox and the URL. "open" gives open with the URL appended.
    // "%%s" becomes the literal word "%s", and since nothing was placed the URL is appended.
    std::vector<std::string> argv;
    bool placed = false;
    for (const std::string& word : split(entry, " \t")) {
        if (word.empty()) continue;
        std::string arg;
        for (std::size_t i = 0; i < word.size(); ++i) {
            if (word[i] == '%' && i + 1 < word.size() && word[i + 1] == 's') {
                arg += url;
                placed = true;
                ++i;
            } else if (word[i] == '%' && i + 1 < word.size() && word[i + 1] == '%') {
                arg += '%';
                ++i;
            } else {
                arg += word[i];
            }
        }
        argv.push_back(std::move(arg));
    }
    if (!argv.empty() && !placed) argv.push_back(url);
    return argv;
}

bool is_executable_file(const std::string& path) {
    struct stat st {};
    // stat follows links, so a link to an executable regular file also counts.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The program's path, looked up on the environment's PATH; empty when not found.
std::string find_program(const std::string& name, const Environment& env) {
    // A name holding a slash is checked as given, relative to the working directory when not
    // absolute.
    if (name.find('/') != std::string::npos) return is_executable_file(name) ? name : std::string();
    auto path = env.find("PATH");
    // An unset PATH falls back to kDefaultPath; a PATH set but empty yields only an empty entry,
    // so nothing is found.
    std::string search = path == env.end() ? kDefaultPath : path->second;
    for (const std::string& dir : split(search, ":")) {
        if (dir.empty()) continue;  // an empty entry would mean the working directory
        std::string candidate = dir + "/" + name;
        if (is_executable_file(candidate)) return candidate;
    }
    return {};
}

enum class LaunchResult { Failed, Succeeded };

LaunchResult launch(const std::string& program, const std::vector<std::string>& args, const Environment& env,
                    std::chrono::milliseconds wait) {
    std::vector<std::string> env_entries;
    // argv and envp only point into args and env_entries, so those strings must stay alive until
    // posix_spawn returns. argv[0] stays the listed name, while program holds the path found.
    for (const auto& [key, value] : env) env_entries.push_back(key + "=" + value);
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : env_entries) envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // The launcher starts with default signal handling (this process ignores
    // SIGPIPE) and in a session of its own.
    sigset_t all_signals, no_signals;
    sigfillset(&all_signals);
    sigemptyset(&no_signals);
    posix_spawnattr_setsigdefault(&attributes, &all_signals);
    posix_spawnattr_setsigmask(&attributes, &no_signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);

    pid_t pid = -1;
    int spawned = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) return LaunchResult::Failed;

    // Polls every 10 ms. Exit status 0 is success, and any other exit or a death by signal is
    // failure. EINTR is retried, and a child still running at the deadline is left running.
    auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        int status = 0;
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? LaunchResult::Succeeded : LaunchResult::Failed;
        if (done < 0 && errno != EINTR) return LaunchResult::Failed;
        // Still running: a browser started directly stays open; count it as opened.
        if (std::chrono::steady_clock::now() >= deadline) return LaunchResult::Succeeded;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

bool is_web_url(std::string_view url) {
    std::size_t rest;
    if (starts_with_ignoring_case(url, "https://")) rest = 8;
    else if (starts_with_ignoring_case(url, "http://")) rest = 7;
    else return false;
    if (rest >= url.size() || url[rest] == '/' || url[rest] == '?' || url[rest] == '#') return false;
    for (char c : url) {
        auto byte = static_cast<unsigned char>(c);
        // Space, control characters and DEL anywhere in the URL reject it; bytes above 0x7F pass.
        if (byte <= 0x20 || byte == 0x7F) return false;
    }
    return true;
}

bool is_wsl(const Environment& env) {
    return !env_value(env, "WSL_DISTRO_NAME").empty() || !env_value(env, "WSL_INTEROP").empty();
}

std::string cmd_argument(std::string_view url) {
    std::string out;
    for (char c : url) {
        switch (c) {
        case '"':
            out += "^%22";
            break;
        case '^': case '&': case '|': case '<': case '>': case '(': case ')': case '%': case '!':
            out += '^';
            out += c;
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::vector<std::vector<std::string>> launch_commands(const std::string& url, const Environment& env) {
    std::vector<std::vector<std::string>> commands;
    // Under WSL the Windows side comes first. cmd.exe is tried by name on PATH, then at its fixed
    // path, which find_program checks directly because it holds a slash. The empty argument fills
    // the place start reads as a window title.
    if (is_wsl(env)) {
        commands.push_back({"wslview", url});
        commands.push_back({"cmd.exe", "/c", "start", "", cmd_argument(url)});
        commands.push_back({kWindowsCmd, "/c", "start", "", cmd_argument(url)});
    }
    // $BROWSER may list several commands separated by ":"; empty entries give empty vectors and
    // are skipped.
    for (const std::string& entry : split(env_value(env, "BROWSER"), ":")) {
        auto argv = browser_variable_command(entry, url);
        if (!argv.empty()) commands.push_back(std::move(argv));
    }
    commands.push_back({"xdg-open", url});
    commands.push_back({"gio", "open", url});
    commands.push_back({"gnome-open", url});
    commands.push_back({"kde-open", url});
    commands.push_back({"x-www-browser", url});
    return commands;
}

bool open_url(const std::string& url, const Environment& env, std::chrono::milliseconds wait) {
    if (!is_web_url(url)) return false;
    // A launcher not found on PATH is skipped, and a failed launch moves on to the next one.
    for (const auto& argv : launch_commands(url, env)) {
        std::string program = find_program(argv.front(), env);
        if (program.empty()) continue;
        if (launch(program, argv, env, wait) == LaunchResult::Succeeded) return true;
    }
    return false;
}

bool open_url(const std::string& url) { return open_url(url, process_environment(), kDefaultWait); }

Environment process_environment() {
    Environment env;
    // Entries without "=" or starting with it are skipped; for a duplicated name the first entry
    // wins, since emplace does not overwrite.
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        std::size_t eq = text.find('=');
        if (eq == std::string_view::npos || eq == 0) continue;
        env.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
    }
    return env;
}

}  // namespace kestrune::browser
