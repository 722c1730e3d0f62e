/*
 * Maps each error to an exit code and a category, and renders it as text or as a JSON document. An
 * Api error carries the HTTP answer instead of a message, so every function here checks for that
 * kind first.
 */
#include "errors.hpp"

#include <fmt/format.h>

#include "platform/os_error.hpp"

namespace kestrune {

CliError CliError::api(ApiError error) {
    // The message stays empty and api_ is set only here, so api_error() may be called only on an
    // Api error.
    CliError e(Kind::Api, {});
    e.api_ = std::move(error);
    return e;
}

// Api errors map by HTTP status: 401 gives 3 like Auth, 502 gives 7 like Network, and an unlisted
// status such as 400 gives 1.
int CliError::exit_code() const {
    switch (kind_) {
    case Kind::Usage: return 2;
    case Kind::Auth: return 3;
    case Kind::Network: return 7;
    case Kind::Other: return 1;
    case Kind::Api: break;
    }
    switch (api_->status) {
    case 401: return 3;
    case 403: return 4;
    case 404: return 5;
    case 409: return 6;
    default: return api_->status >= 500 && api_->status <= 599 ? 7 : 1;
    }
}

std::string CliError::category() const {
    switch (kind_) {
    case Kind::Usage: return "usage";
    case Kind::Auth: return "auth";
    case Kind::Network: return "network";
    case Kind::Other: return "error";
    case Kind::Api: return "";
    }
    return "";
}

std::string error_to_string(const CliError& error) {
    if (error.is(CliError::Kind::Api)) {
        const ApiError& a = error.api_error();
        return fmt::format("{} (code {}, HTTP {})", a.message, a.code, a.status);
    }
    return error.message();
}

Json error_document(const CliError& error) {
    if (error.is(CliError::Kind::Api)) return error.api_error().body;
    return Json{{"error", error.category()}, {"message", error.message()}};
}

CliError error_from_errno(int err) { return CliError::other(os_error_text(err)); }

// System and generic codes go through the errno text so they take error_from_errno's form; any
// other category uses its own message.
CliError error_from_io(const std::error_code& ec) {
    if (ec.category() == std::system_category() || ec.category() == std::generic_category())
        return error_from_errno(ec.value());
    return CliError::other(ec.message());
}

}  // namespace kestrune
