// Memory running out, as Asio reports it, thrown as std::bad_alloc like
// everywhere else: it is no fault of a peer or the network. Asio gives
// ENOMEM (getaddrinfo's EAI_MEMORY too) as an error code or inside a
// system_error, and a TLS call OpenSSL's allocation failure as its reason.
// Only for the files that use Asio already.
#pragma once

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/system/system_error.hpp>

#include <new>
#include <utility>

#include "platform/memory.hpp"
#include "platform/openssl_memory.hpp"

namespace kestrune::asio_memory {

inline void throw_if_out_of_memory(const boost::system::error_code& ec) {
    const bool tls_allocation = ec.category() == boost::asio::error::get_ssl_category() &&
                                openssl_memory::is_allocation_failure(static_cast<unsigned int>(ec.value()));
    if (ec == boost::asio::error::no_memory || tls_allocation) memory::throw_out_of_memory();
}

// make(), with a system_error that means memory thrown as std::bad_alloc:
// an io_context, for one, throws when the system cannot give it a queue.
template <class Make>
auto made(Make&& make) {
    try {
        return std::forward<Make>(make)();
    } catch (const boost::system::system_error& e) {
        throw_if_out_of_memory(e.code());
        throw;
    }
}

}  // namespace kestrune::asio_memory
