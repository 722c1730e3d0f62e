// The one error type of the program, its categories, exit codes and printing.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include <nlohmann/json.hpp>

namespace kestrune {

using Json = nlohmann::json;

// An HTTP error answer (or an error a command builds in the same shape).
struct ApiError {
    std::uint16_t status = 0;
    std::string code;
    std::string message;
    Json body = Json::object();  // the answer as read; printed as the JSON error document
    std::optional<std::uint64_t> retry_after;
};

class CliError {
public:
    enum class Kind { Usage, Auth, Api, Network, Other };

    static CliError usage(std::string message) { return {Kind::Usage, std::move(message)}; }
    static CliError auth(std::string message) { return {Kind::Auth, std::move(message)}; }
    static CliError network(std::string message) { return {Kind::Network, std::move(message)}; }
    static CliError other(std::string message) { return {Kind::Other, std::move(message)}; }
    static CliError api(ApiError error);

    Kind kind() const { return kind_; }
    bool is(Kind k) const { return kind_ == k; }
    // The message of a non-Api error ("" for Api; use api_error()).
    const std::string& message() const { return message_; }
    const ApiError& api_error() const { return *api_; }

    int exit_code() const;
    // "usage", "auth", "network" or "error"; "" for Api.
    std::string category() const;

private:
    CliError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
    Kind kind_;
    std::string message_;
    std::optional<ApiError> api_;
};

template <class T>
using Result = std::expected<T, CliError>;
using Status = std::expected<void, CliError>;

inline std::unexpected<CliError> fail(CliError e) { return std::unexpected<CliError>(std::move(e)); }

// What is printed when memory runs out: a line made beforehand, so that
// printing it needs no memory.
inline constexpr std::string_view out_of_memory_line = "error: Cannot allocate memory (os error 12)\n";

// "{} (code {}, HTTP {})" for Api, otherwise the message.
std::string error_to_string(const CliError& error);

// The JSON error document: the Api body, or {"error": category, "message": text}.
Json error_document(const CliError& error);

// "{description} (os error {n})" as an Other error.
CliError error_from_io(const std::error_code& ec);
CliError error_from_errno(int err);

}  // namespace kestrune
