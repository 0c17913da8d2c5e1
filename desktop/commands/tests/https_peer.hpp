#pragma once
// The loopback HTTPS server of the fetching tests (peers/https_files.py):
// python3's http.server behind TLS with a certificate made by the openssl
// CLI for 127.0.0.1, trusted through SSL_CERT_FILE.
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "testing/e2e_harness.hpp"

namespace varnel::test {

class HttpsFiles {
public:
    // Serves the files of `root`; the certificate goes in `certs`.
    HttpsFiles(const std::filesystem::path& root, const std::filesystem::path& certs)
        : server_(start(root, certs)) {
        auto line = server_.next_prefix("{\"port\"");
        if (!line) throw std::runtime_error("the https peer did not start");
        port_ = json::parse(*line).as_object().find("port")->as_uint();
        ::setenv("SSL_CERT_FILE", (certs / "cert.pem").c_str(), 1);
    }
    ~HttpsFiles() { ::unsetenv("SSL_CERT_FILE"); }

    std::string url(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(port_) + "/" + path;
    }

private:
    static Proc start(const std::filesystem::path& root, const std::filesystem::path& certs) {
        const std::string cert = (certs / "cert.pem").string(), key = (certs / "key.pem").string();
        const std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                                "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
                                key + "' -out '" + cert + "' >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl req failed");
        return Proc({"/usr/bin/python3", "-u", "-B",
                          std::string(VARNEL_SOURCE_DIR) + "/desktop/commands/tests/peers/https_files.py", "--cert",
                          cert, "--key", key, "--root", root.string()});
    }
    Proc server_;
    uint64_t port_ = 0;
};

}  // namespace varnel::test
