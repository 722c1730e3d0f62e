// Opens a web page in the user's browser. Only http and https URLs are opened,
// and launchers run from an argument vector, never through a shell, so a URL
// cannot become a command. On a Linux desktop the usual URL openers are tried
// in turn ($BROWSER first); under the Windows Subsystem for Linux the URL is
// handed to the Windows side first. Launchers get /dev/null as their standard
// streams and a session of their own, so they print nothing into our output
// and survive an interrupt of this process.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::browser {

using Environment = std::map<std::string, std::string>;

// An absolute http or https URL with a host, holding no white space or
// control characters. Anything else is never handed to a launcher.
bool is_web_url(std::string_view url);

// WSL_DISTRO_NAME or WSL_INTEROP is set.
bool is_wsl(const Environment& env);

// The URL as one argument of "cmd.exe /c start": every character cmd.exe
// treats specially is escaped with "^", a double quote is percent-encoded.
std::string cmd_argument(std::string_view url);

// The argument vectors tried in turn, first to last (programs not yet looked up on PATH).
std::vector<std::vector<std::string>> launch_commands(const std::string& url, const Environment& env);

// Tries the launchers in turn. True when one exits with status 0, or is still
// running after `wait` (a browser started directly keeps running); false for
// a URL that is not http(s) or when none works.
bool open_url(const std::string& url, const Environment& env, std::chrono::milliseconds wait);
// The same with the process environment and a wait of a few seconds.
bool open_url(const std::string& url);

// The process environment as a map.
Environment process_environment();

}  // namespace kestrune::browser
