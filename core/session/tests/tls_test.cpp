// The certificate pin: its setting and text, and real TLS handshakes against
// servers with certificates made by the openssl command line.
#include "core/session/tls.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/base/settings.hpp"
#include "protocol/error.hpp"
#include "protocol/mux.hpp"
#include "testing/test_peer.hpp"
#include "testing/test_util.hpp"
#include "testing/test_io.hpp"

using namespace varnel;
using namespace varnel::core;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using varnel::test::ChildProcess;
using varnel::test::command_output;
using varnel::test::run_until_done;
using varnel::test::WsPeer;

namespace {

// Gives the message of the Error that f throws. The fixed text for no throw keeps that case apart
// from an empty message, and an exception of another type passes through and fails the test.
std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const Error& e) {
        return e.message();
    }
    return "(no error)";
}

struct Cert {
    std::string cert, key, fingerprint;  // fingerprint: 64 lower-case hex digits, by the openssl CLI
};

// Makes pairs of a key and a self-signed certificate in a temporary folder of its own, so the
// paths it returns are good only while the object lives. Names must differ within one object,
// since the files are named after them and a repeat would overwrite the earlier pair.
class Certs {
public:
    // kind: "ec", "rsa" or "ed25519"; an expired one is also named for another host.
    Cert make(const std::string& name, const std::string& kind, bool expired = false) {
        Cert c{dir_ + "/" + name + ".crt", dir_ + "/" + name + ".key", ""};
        std::string newkey = kind == "ec" ? "-newkey ec -pkeyopt ec_paramgen_curve:P-256"
                             : kind == "rsa" ? "-newkey rsa:2048"
                                             : "-newkey ed25519";
        std::string q = " >/dev/null 2>&1";
        if (!expired) {
            run("openssl req -x509 " + newkey + " -nodes -keyout " + c.key + " -out " + c.cert +
                " -subj /CN=127.0.0.1 -days 30" + q);
        } else {
            // The -days option counts from now, so a certificate that has already ended is signed
            // with openssl ca, which takes explicit dates. That command wants a small CA on disk:
            // an empty index, a serial number and a config naming both.
            std::string db = dir_ + "/db-" + name;
            fs::create_directories(db);
            std::ofstream(db + "/index").close();
            std::ofstream(db + "/serial") << "01\n";
            std::ofstream(db + "/ca.cnf") << "[ca]\ndefault_ca=c\n[c]\ndatabase=" << db << "/index\nnew_certs_dir=" << db
                                          << "\nserial=" << db << "/serial\ndefault_md=sha256\npolicy=p\n"
                                          << "unique_subject=no\n[p]\ncommonName=supplied\n";
            run("openssl req -new " + newkey + " -nodes -keyout " + c.key + " -out " + db +
                "/r.csr -subj /CN=example.invalid" + q);
            // Signing the request with the key it was made from gives a self-signed certificate
            // that still matches c.key, valid only from the start of 2020 to the start of 2021.
            run("openssl ca -batch -config " + db + "/ca.cnf -selfsign -keyfile " + c.key + " -in " + db +
                "/r.csr -out " + c.cert + " -startdate 20200101000000Z -enddate 20210101000000Z -notext" + q);
        }
        std::string fp = command_output("openssl x509 -in " + c.cert + " -noout -fingerprint -sha256");
        // openssl prints a label, an equals sign and pairs split by colons. Keeping only the hex
        // digits after the sign turns AB:CD into abcd, and drops the line end too.
        for (char ch : fp.substr(fp.find('=') + 1))
            if (std::isxdigit(static_cast<unsigned char>(ch))) c.fingerprint += static_cast<char>(std::tolower(ch));
        EXPECT_EQ(c.fingerprint.size(), 64u) << fp;
        return c;
    }

private:
    // ASSERT_EQ needs a function that returns void, so it could not stand in make itself. On
    // failure it leaves run only, and make carries on.
    static void run(const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; }
    varnel::test::TempDir temp_;
    // Built from temp_, so it must stay declared after it: members are initialised in the order of
    // declaration.
    std::string dir_ = temp_.path.string();
};

std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The connector checks the pin when it is built, so no server is needed. Blanks around the text
// are trimmed first, then the length is checked, then the digits.
TEST(CertPin, PinTexts) {
    std::string good(64, 'a');
    struct Case {
        std::string pin;
        std::string error;  // empty: accepted
    } cases[] = {
        {good, ""},
        {upper(std::string(32, 'a') + std::string(32, 'f')), ""},
        {good + "\r\n", ""},
        {"\t " + good + " ", ""},
        {"\xe3\x80\x80" + good, ""},  // ideographic space trimmed too
        {"", "cert fingerprint must be 64 hex chars, got 0"},
        {good.substr(1), "cert fingerprint must be 64 hex chars, got 63"},
        {[] {
             // Colons between the pairs are not removed: 2 + 31 * 3 makes 95 characters.
             std::string s = "aa";
             for (int i = 0; i < 31; ++i) s += ":aa";
             return s;
         }(),
         "cert fingerprint must be 64 hex chars, got 95"},
        {std::string(63, 'a') + "g", "invalid hex in cert fingerprint"},
        {[] {
             // The length is counted in bytes: 32 characters of two bytes pass as 64 and fail only
             // at the hex check.
             std::string s;
             for (int i = 0; i < 32; ++i) s += "\xc3\xa9";  // 32 two-byte characters
             return s;
         }(),
         "invalid hex in cert fingerprint"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.pin);
        if (c.error.empty()) {
            EXPECT_NO_THROW(pinned_tls_connector(c.pin));
        } else {
            EXPECT_EQ(error_of([&] { pinned_tls_connector(c.pin); }), c.error);
        }
    }
    EXPECT_EQ(parse_cert_pin(std::string(64, 'A')).want, parse_cert_pin(std::string(64, 'a')).want);
    auto p = parse_cert_pin("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1eff");
    EXPECT_EQ(p.debug_text(),
              "PinnedCert { want: [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, "
              "23, 24, 25, 26, 27, 28, 29, 30, 255] }");
}

// A setting that is not blank wins over the environment variable. Both are global to the process,
// so each step builds on the one before, and the variable is cleared at the start because an
// inherited value would break the first check.
TEST(CertPin, SettingThenEnvironment) {
    unsetenv("VARNEL_CERT_SHA256");
    set_cert_pin(std::nullopt);
    EXPECT_EQ(cert_pin(), std::nullopt);
    setenv("VARNEL_CERT_SHA256", "", 1);
    EXPECT_EQ(cert_pin(), std::string());  // used even when empty
    EXPECT_EQ(error_of([] { pinned_tls_connector(*cert_pin()); }), "cert fingerprint must be 64 hex chars, got 0");
    setenv("VARNEL_CERT_SHA256", "env-pin", 1);
    set_cert_pin(" set-pin\n");
    EXPECT_EQ(cert_pin(), " set-pin\n");
    set_cert_pin("   ");  // blank clears the setting
    EXPECT_EQ(cert_pin(), "env-pin");
    setenv("VARNEL_CERT_SHA256", "\xff\xfe", 1);  // not UTF-8: as if unset
    EXPECT_EQ(cert_pin(), std::nullopt);
    unsetenv("VARNEL_CERT_SHA256");
}

struct Handshake : ::testing::Test {
    varnel::test::TestIo ioc;
    Certs certs;

    // The connector is a local passed by pointer. That holds because run_until_done drives the
    // connect to its end before this returns.
    protocol::Mux connect(const std::string& url, const std::string& pin) {
        auto tls = pinned_tls_connector(pin);
        return run_until_done<protocol::Mux>(ioc, protocol::connect_mux(url, &tls, 10s));
    }
};

// Only the fingerprint decides: an expired certificate for another name is
// accepted when it matches, and any other certificate is refused.
TEST_F(Handshake, OnlyThePinnedCertificateIsAccepted) {
    Cert other = certs.make("other", "ec");
    for (auto [kind, expired] : {std::pair{"ec", true}, {"rsa", false}, {"ed25519", false}}) {
        SCOPED_TRACE(kind);
        Cert c = certs.make(std::string(kind) + (expired ? "-expired" : ""), kind, expired);
        WsPeer peer({"--cert", c.cert, "--key", c.key});
        protocol::Mux mux = connect(peer.url("wss"), upper(c.fingerprint) + "\n");
        // The same text has to come back on device_rx, so the link carries data both ways after
        // the handshake.
        run_until_done(ioc, protocol::send_frame(mux, 1, "{\"tls\":true}"));
        EXPECT_EQ(run_until_done<std::optional<std::string>>(ioc, mux.device_rx->pop()), "{\"tls\":true}");
        EXPECT_EQ(error_of([&] { connect(peer.url("wss"), other.fingerprint); }),
                  "server certificate fingerprint does not match pin");
    }
}

// Port 0 lets the kernel choose a free loopback port, and getsockname reads which. Nothing holds
// it after close, so the caller starts its server straight away.
int free_port() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

// openssl s_server limited to suites or groups outside the client's list:
// the handshake fails. With its defaults the TLS handshake succeeds and only
// the WebSocket upgrade fails (it is not a WebSocket server).
TEST_F(Handshake, SuitesAndGroupsOutsideTheListAreRefused) {
    // The TLS 1.2 suites below are tied to a key type, so RSA and ECDSA cases each need a
    // certificate of that kind; otherwise the handshake could fail for want of a usable
    // certificate and not because of the suite.
    Cert rsa = certs.make("srv-rsa", "rsa");
    Cert ec = certs.make("srv-ec", "ec");
    struct Case {
        const Cert* cert;
        std::vector<std::string> args;
        std::string failing_step;
    } cases[] = {
        {&rsa, {}, "WebSocket handshake"},
        {&rsa, {"-tls1_2", "-cipher", "AES128-SHA"}, "TLS handshake"},
        {&rsa, {"-tls1_2", "-cipher", "DHE-RSA-AES128-GCM-SHA256"}, "TLS handshake"},
        {&ec, {"-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-SHA256"}, "TLS handshake"},
        {&ec, {"-tls1_3", "-ciphersuites", "TLS_AES_128_CCM_SHA256"}, "TLS handshake"},
        {&ec, {"-tls1_3", "-groups", "ffdhe2048"}, "TLS handshake"},
        {&ec, {"-tls1_3", "-groups", "P-521"}, "TLS handshake"},
        {&ec, {"-tls1_2", "-groups", "P-521"}, "TLS handshake"},
    };
    for (auto& c : cases) {
        std::string port = std::to_string(free_port());
        std::vector<std::string> argv{"openssl", "s_server", "-www", "-accept", port, "-cert", c.cert->cert,
                                      "-key", c.cert->key};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string shown;
        for (auto& a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        ChildProcess server(argv);
        // s_server prints ACCEPT once it is listening; connecting earlier could be refused and
        // look like another failure.
        ASSERT_TRUE(server.wait_prefix("ACCEPT", 10s));
        // The pin is the server's own, so a mismatch cannot be what ends these connections.
        std::string err = error_of([&] { connect("wss://127.0.0.1:" + port + "/", c.cert->fingerprint); });
        EXPECT_EQ(err.rfind(c.failing_step, 0), 0u) << err;
    }
}

}  // namespace
