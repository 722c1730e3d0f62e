// Trusted roots from the run's SSL_CERT_FILE and SSL_CERT_DIR: they replace
// the system store for https, a root that cannot be read fails the request
// naming it, and the peer and its host name are verified whatever the roots.
#include <gtest/gtest.h>

#include <httplib.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "api.hpp"
#include "http_session.hpp"
#include "support/fake_backend.hpp"
#include "support/run_driver.hpp"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempHome;

// Deleters that let unique_ptr free OpenSSL keys and certificates with their own free functions.
struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
    void operator()(X509* c) const { X509_free(c); }
};

// A key and its certificate, issued by a CA made here or by itself.
struct Identity {
    std::unique_ptr<EVP_PKEY, KeyFree> key;
    std::unique_ptr<X509, CertFree> cert;

    // Writes the certificate as PEM into a memory BIO and copies the bytes out before BIO_free,
    // because the pointer from BIO_get_mem_data points into the BIO's own buffer.
    std::string cert_pem() const {
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(bio, cert.get());
        char* data = nullptr;
        long size = BIO_get_mem_data(bio, &data);
        std::string text(data, static_cast<std::size_t>(size));
        BIO_free(bio);
        return text;
    }
};

// Builds the extension from its text form with a context that has no config database and names
// both issuer and subject, then appends it at the end of the certificate's extension list
// (position -1).
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A CA when `issuer` is null (self-signed, CA:TRUE), else a server
// certificate for `alt_name` signed by the issuer.
Identity make_identity(const char* common_name, const Identity* issuer, const char* alt_name = nullptr) {
    // Counts up across every call in the process, so each certificate made here gets its own
    // serial number.
    static int serial = 1;
    Identity id{std::unique_ptr<EVP_PKEY, KeyFree>(EVP_EC_gen("P-256")), std::unique_ptr<X509, CertFree>(X509_new())};
    X509* cert = id.cert.get();
    // Version value 2 is X.509 v3, the version that carries extensions.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
    // Valid from a minute ago to an hour ahead, so a small clock skew cannot make a fresh
    // certificate not yet valid.
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, id.key.get());
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                               0);
    // With no issuer, the certificate names itself as issuer and is signed with its own key.
    X509* signer = issuer ? issuer->cert.get() : cert;
    X509_set_issuer_name(cert, X509_get_subject_name(signer));
    if (issuer) {
        add_extension(cert, signer, NID_basic_constraints, "CA:FALSE");
        // The subject alternative name is what host name checks match against; callers pass an IP
        // entry here.
        add_extension(cert, signer, NID_subject_alt_name, alt_name);
    } else {
        // CA:TRUE and keyCertSign let a verifier accept this certificate as a root that signs the
        // server certificates.
        add_extension(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    }
    X509_sign(cert, issuer ? issuer->key.get() : id.key.get(), EVP_sha256());
    return id;
}

// An https server on 127.0.0.1 answering GET /api/v1/teams with [].
class TlsBackend {
public:
    // Registers the one route, binds a free loopback port, then runs the accept loop on a worker
    // thread. requests_ counts only handler calls, so a request that fails in the handshake leaves
    // it unchanged.
    explicit TlsBackend(const Identity& identity) : server_(identity.cert.get(), identity.key.get()) {
        server_.Get("/api/v1/teams", [this](const httplib::Request&, httplib::Response& res) {
            ++requests_;
            res.set_content("[]", "application/json");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        worker_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() does nothing before the loop runs: wait for it.
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!server_.is_running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
    }
    // stop() must come before join(): the worker stays inside listen_after_bind until the server
    // stops, so joining first would hang.
    ~TlsBackend() {
        server_.stop();
        worker_.join();
    }
    std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/api/v1"; }
    int requests() const { return requests_; }

private:
    httplib::SSLServer server_;
    std::thread worker_;
    int port_ = 0;
    // Atomic because the handler increments it on the server's threads while the test thread reads
    // it.
    std::atomic<int> requests_{0};
};

class TlsRootsTest : public ::testing::Test {
protected:
    // Writes the CA that signed the server to ca.pem, an unrelated CA to other-ca.pem, and a
    // hashed directory that holds only the signing CA.
    TlsRootsTest() {
        write(ca_file(), ca.cert_pem());
        write(other_ca_file(), other_ca.cert_pem());
        // A hashed directory as c_rehash lays it out: "{subject hash}.0".
        fs::create_directories(ca_dir());
        char hashed[32];
        // %08lx pads the subject hash to eight hex digits, and the .0 suffix marks the first
        // certificate with that hash.
        std::snprintf(hashed, sizeof hashed, "%08lx.0", X509_subject_name_hash(ca.cert.get()));
        write(ca_dir() / hashed, ca.cert_pem());
    }

    // Opening the stream truncates any file already at the path.
    static void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

    fs::path ca_file() const { return home.dir() / "ca.pem"; }
    fs::path other_ca_file() const { return home.dir() / "other-ca.pem"; }
    fs::path ca_dir() const { return home.dir() / "certs"; }

    // GET teams with the roots the environment gives; "" on success, else
    // the error's message.
    static std::string fetch(const std::string& url, const EnvMap& env) {
        // Roots come only from the given map through tls_roots_from_env, never from the process
        // environment.
        auto client = ApiClient::create(url, "tok", 5s, 5s, tls_roots_from_env(env));
        if (!client) return "create: " + client.error().message();
        auto answer = client->get_json({"teams"}, {});
        if (answer) return "";
        // Every failure here, whether a bad root or a rejected peer, is expected to be a Network
        // error.
        EXPECT_EQ(answer.error().kind(), CliError::Kind::Network) << answer.error().message();
        return answer.error().message();
    }

    TempHome home;
    // Members initialise in declaration order. ca must exist before server, which it signs, and
    // all of them exist before the constructor body writes their PEM files.
    Identity ca = make_identity("kestrune test CA", nullptr);
    Identity other_ca = make_identity("another CA", nullptr);
    // The IP alternative name matches the address the client dials, so host name checks pass for
    // this certificate.
    Identity server = make_identity("127.0.0.1", &ca, "IP:127.0.0.1");
};

// In the both case the file holds the wrong CA and the directory holds the right one, so success
// shows the directory is consulted as well as the file.
TEST_F(TlsRootsTest, TheRunsRootsAreTrusted) {
    TlsBackend backend(server);
    struct Case {
        const char* name;
        EnvMap env;
    };
    const Case cases[] = {
        {"SSL_CERT_FILE", {{"SSL_CERT_FILE", ca_file().string()}}},
        {"SSL_CERT_DIR", {{"SSL_CERT_DIR", ca_dir().string()}}},
        {"both", {{"SSL_CERT_FILE", other_ca_file().string()}, {"SSL_CERT_DIR", ca_dir().string()}}},
    };
    for (const Case& c : cases) EXPECT_EQ(fetch(backend.url(), c.env), "") << c.name;
    // One backend serves all three cases, so three successes mean three handled requests.
    EXPECT_EQ(backend.requests(), 3);
}

TEST_F(TlsRootsTest, VerificationStaysOn) {
    Identity elsewhere = make_identity("127.0.0.2", &ca, "IP:127.0.0.2");
    struct Case {
        const char* name;
        const Identity& served;
        EnvMap env;
    };
    const Case cases[] = {
        // The system store does not know the CA made here.
        {"system store", server, {}},
        {"blank variables are unset", server, {{"SSL_CERT_FILE", " "}, {"SSL_CERT_DIR", ""}}},
        // The given roots replace the store: only they count.
        {"another CA", server, {{"SSL_CERT_FILE", other_ca_file().string()}}},
        {"another host name", elsewhere, {{"SSL_CERT_FILE", ca_file().string()}}},
    };
    for (const Case& c : cases) {
        // Each case gets a new backend because each case may serve a different certificate.
        TlsBackend backend(c.served);
        std::string error = fetch(backend.url(), c.env);
        EXPECT_TRUE(error.starts_with("cannot connect: error sending request for url (" + backend.url() + "/teams): "))
            << c.name << ": " << error;
        // Zero requests show the connection failed before any HTTP exchange.
        EXPECT_EQ(backend.requests(), 0) << c.name;
    }
}

TEST_F(TlsRootsTest, RootsThatCannotBeReadFailNamingThem) {
    fs::path missing = home.dir() / "missing.pem";
    fs::path fifo = home.dir() / "roots.fifo";
    // A FIFO exists at the path but is not a regular file, and the expected message says so.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::path missing_dir = home.dir() / "no-certs";
    struct Case {
        const char* name;
        EnvMap env;
        std::string detail;
    };
    const Case cases[] = {
        {"missing file", {{"SSL_CERT_FILE", missing.string()}},
         "error setting certificate file: " + missing.string() + ": No such file or directory (os error 2)"},
        {"a directory as the file", {{"SSL_CERT_FILE", ca_dir().string()}},
         "error setting certificate file: " + ca_dir().string() + ": Is a directory (os error 21)"},
        {"a FIFO as the file", {{"SSL_CERT_FILE", fifo.string()}},
         "error setting certificate file: " + fifo.string() + ": not a regular file"},
        {"missing directory", {{"SSL_CERT_DIR", missing_dir.string()}},
         "error setting certificate path: " + missing_dir.string() + ": No such file or directory (os error 2)"},
        {"a file as the directory", {{"SSL_CERT_FILE", ca_file().string()}, {"SSL_CERT_DIR", ca_file().string()}},
         "error setting certificate path: " + ca_file().string() + ": Not a directory (os error 20)"},
    };
    // In the last case the file is valid and the directory is not, yet the request still fails and
    // names the directory.
    TlsBackend backend(server);
    for (const Case& c : cases) {
        EXPECT_EQ(fetch(backend.url(), c.env),
                  "cannot connect: error sending request for url (" + backend.url() + "/teams): " + c.detail)
            << c.name;
    }
    // No case reaches the handler.
    EXPECT_EQ(backend.requests(), 0);
}

// The roots concern https alone: plain http is not held up by them.
TEST_F(TlsRootsTest, PlainHttpIgnoresTheRoots) {
    testing::FakeBackend backend;
    backend.on("GET", "/api/v1/teams", testing::Reply::json(200, Json::array()));
    // The roots name a missing file, yet the plain http request succeeds.
    EXPECT_EQ(fetch(backend.url("/api/v1"), {{"SSL_CERT_FILE", (home.dir() / "missing.pem").string()}}), "");
}

TEST(TlsRootsFromEnv, ReadsTheTwoVariables) {
    EXPECT_TRUE(tls_roots_from_env({}).uses_system_store());
    // A blank SSL_CERT_FILE counts as unset and CURL_CA_BUNDLE is not read, so the system store
    // stays in use.
    EXPECT_TRUE(tls_roots_from_env({{"SSL_CERT_FILE", "  "}, {"CURL_CA_BUNDLE", "/x"}}).uses_system_store());
    // With both variables set, the file and the directory go into TlsRoots in that order.
    EXPECT_EQ(tls_roots_from_env({{"SSL_CERT_FILE", "/a.pem"}, {"SSL_CERT_DIR", "/certs"}}),
              (TlsRoots{"/a.pem", "/certs"}));
}

// A session made without roots takes the default in effect when it is made.
TEST_F(TlsRootsTest, TheScopedDefaultReachesClientsMadeWithoutRoots) {
    TlsBackend backend(server);
    auto get = [&] {
        // No roots argument is passed, so the client takes whatever default_tls_roots holds at
        // this moment.
        auto client = ApiClient::create(backend.url(), "tok", 5s);
        return client && client->get_json({"teams"}, {}).has_value();
    };
    EXPECT_TRUE(default_tls_roots().uses_system_store());
    {
        // The scope installs these roots as the default only until it is destroyed at the closing
        // brace.
        TlsRootsScope scope(tls_roots_from_env({{"SSL_CERT_FILE", ca_file().string()}}));
        EXPECT_TRUE(get());
    }
    EXPECT_TRUE(default_tls_roots().uses_system_store());
    // Back on the system store, the same server is no longer trusted.
    EXPECT_FALSE(get());
}

// Through a whole run: the command's connection takes the run's
// environment, not the process's.
TEST_F(TlsRootsTest, ACommandTrustsTheRunsRoots) {
    TlsBackend backend(server);
    EnvMap env = home.env();
    env["KESTRUNE_URL"] = backend.url();
    env["KESTRUNE_TOKEN"] = "tok";
    auto untrusted = testing::run_kestrune({"teams", "list", "--output", "json"}, env);
    // Without SSL_CERT_FILE the run is expected to exit with code 7 for the failed connection.
    EXPECT_EQ(untrusted.exit_code, 7) << untrusted.err;
    env["SSL_CERT_FILE"] = ca_file().string();
    auto trusted = testing::run_kestrune({"teams", "list", "--output", "json"}, env);
    EXPECT_EQ(trusted.exit_code, 0) << trusted.err;
    // Only the trusted run reached the handler.
    EXPECT_EQ(backend.requests(), 1);
}

}  // namespace
}  // namespace kestrune
