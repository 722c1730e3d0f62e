// wss: the stream over TLS, with the peer and its host name verified against
// the certificate store (a test trusts its own certificate through
// SSL_CERT_FILE of the run's environment).
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "support/run_driver.hpp"

namespace kestrune::watch_test {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using testing::RunResult;
using testing::TempHome;

struct SelfSigned {
    std::string cert_pem;
    std::string key_pem;
};

std::string bio_text(BIO* bio) {
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return text;
}

// A certificate for the given subject alternative name, signed by its own key.
SelfSigned make_certificate(const char* alt_name) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("kestrune test"), -1,
                               -1, 0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, alt_name);
    X509_add_ext(cert, san, -1);
    X509_EXTENSION_free(san);
    X509_sign(cert, key, EVP_sha256());

    BIO* cert_bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(cert_bio, cert);
    BIO* key_bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(key_bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    X509_free(cert);
    EVP_PKEY_free(key);
    return {bio_text(cert_bio), bio_text(key_bio)};
}

// Serves one wss connection: one text message, then a Close frame.
class TlsStreamServer {
public:
    explicit TlsStreamServer(const SelfSigned& identity) {
        tls_.use_certificate_chain(net::buffer(identity.cert_pem));
        tls_.use_private_key(net::buffer(identity.key_pem), net::ssl::context::pem);
        tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), 0);
        acceptor_.open(endpoint.protocol());
        acceptor_.bind(endpoint);
        acceptor_.listen();
        port_ = acceptor_.local_endpoint().port();
        worker_ = std::thread([this] { serve(); });
    }
    ~TlsStreamServer() {
        ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
        worker_.join();
    }
    int port() const { return port_; }
    bool served() const { return served_; }

private:
    void serve() {
        beast::error_code ec;
        tcp::socket socket(io_);
        acceptor_.accept(socket, ec);
        if (ec) return;
        // A client that gives up stops answering; do not wait for it forever.
        timeval limit{5, 0};
        ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        websocket::stream<net::ssl::stream<tcp::socket>> ws(std::move(socket), tls_);
        ws.next_layer().handshake(net::ssl::stream_base::server, ec);
        if (ec) return;
        ws.accept(ec);
        if (ec) return;
        ws.write(net::buffer(std::string("{\"over\": \"tls\"}")), ec);
        served_ = !ec;
        ws.close(websocket::close_code::normal, ec);
    }

    net::io_context io_;
    net::ssl::context tls_{net::ssl::context::tls_server};
    tcp::acceptor acceptor_{io_};
    std::thread worker_;
    int port_ = 0;
    std::atomic<bool> served_{false};
};

class WatchTls : public ::testing::Test {
protected:
    // Trusts `trusted` (as the only extra root) and watches the server over https -> wss.
    RunResult watch(const TlsStreamServer& server, const SelfSigned& trusted) {
        std::string file = (home.dir() / "roots.pem").string();
        std::ofstream(file) << trusted.cert_pem;
        EnvMap env = home.env();
        env["SSL_CERT_FILE"] = file;  // the run's environment, not the process's
        env["KESTRUNE_URL"] = "https://127.0.0.1:" + std::to_string(server.port()) + "/api/v1";
        env["KESTRUNE_TOKEN"] = "tok";
        return testing::run_kestrune({"watch", "system-metrics", "--output", "text"}, env);
    }

    TempHome home;
};

TEST_F(WatchTls, TrustedCertificateForTheHost) {
    SelfSigned identity = make_certificate("IP:127.0.0.1");
    TlsStreamServer server(identity);
    RunResult r = watch(server, identity);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "{\"over\":\"tls\"}\n");
}

TEST_F(WatchTls, UntrustedOrMisnamedCertificatesAreRefused) {
    SelfSigned identity = make_certificate("IP:127.0.0.1");
    SelfSigned stranger = make_certificate("IP:127.0.0.1");
    SelfSigned elsewhere = make_certificate("IP:127.0.0.2");
    struct Case {
        const char* name;
        const SelfSigned& served;
        const SelfSigned& trusted;
    } cases[] = {
        {"not trusted", identity, stranger},
        {"another host", elsewhere, elsewhere},
    };
    for (const Case& c : cases) {
        TlsStreamServer server(c.served);
        RunResult r = watch(server, c.trusted);
        EXPECT_EQ(r.exit_code, 7) << c.name << ": " << r.err;
        EXPECT_TRUE(r.err.starts_with("error: cannot open the stream: ")) << c.name << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_FALSE(server.served()) << c.name;
    }
}

}  // namespace
}  // namespace kestrune::watch_test

namespace kestrune::watch_test {
namespace {

TEST(WatchTlsRoots, AMissingRootsFileFailsNamingIt) {
    SelfSigned identity = make_certificate("IP:127.0.0.1");
    TlsStreamServer server(identity);
    TempHome home;
    EnvMap env = home.env();
    env["SSL_CERT_FILE"] = (home.dir() / "absent.pem").string();
    env["KESTRUNE_URL"] = "https://127.0.0.1:" + std::to_string(server.port()) + "/api/v1";
    env["KESTRUNE_TOKEN"] = "tok";
    RunResult r = testing::run_kestrune({"watch", "system-metrics", "--output", "text"}, env);
    EXPECT_EQ(r.exit_code, 7) << r.err;
    EXPECT_NE(r.err.find("absent.pem"), std::string::npos) << r.err;
    EXPECT_FALSE(server.served());
}

}  // namespace
}  // namespace kestrune::watch_test
