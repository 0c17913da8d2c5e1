#pragma once
// End-to-end harness: the scripted device server (Python websockets, TLS
// with a certificate made by the openssl CLI) and the headless device runner,
// both real child processes driven through their standard streams.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "protocol/json.hpp"
#include "testing/child_process.hpp"
#include "testing/test_util.hpp"

namespace varnel::test {

using namespace std::chrono_literals;

// A child with a pipe to its stdin and its stdout collected line by line.
class Proc : public ChildProcess {
public:
    Proc(std::vector<std::string> argv, std::map<std::string, std::string> env = {})
        : ChildProcess(std::move(argv), {.stdin_pipe = true, .env = std::move(env)}) {}
};

// A self-signed certificate and key made by the openssl CLI.
inline void make_certificate(const std::filesystem::path& dir) {
    std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                      "-subj /CN=localhost -keyout '" + (dir / "key.pem").string() + "' -out '" +
                      (dir / "cert.pem").string() + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl req failed");
}

// The scripted server. Its events are JSON lines; `event(name)` finds the
// next one of that kind.
class Server : public Proc {
public:
    explicit Server(const std::filesystem::path& certs, bool tls = true)
        : Proc(argv(certs, tls)) {
        auto line = next_prefix("{\"ev\": \"port\"");
        if (!line) throw std::runtime_error("the scripted server did not start");
        auto v = json::parse(*line);
        port_ = v.as_object().find("port")->as_uint();
        if (auto* p = v.as_object().find("pin"); p && p->is_string()) pin_ = p->as_string();
    }
    std::string url(bool tls = true) const {
        return std::string(tls ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port_) + "/";
    }
    const std::string& pin() const { return pin_; }

    std::optional<json::Value> event(const std::string& kind, std::chrono::milliseconds limit = 20s) {
        auto line = next([&](const std::string& l) { return l.find("{\"ev\": \"" + kind + "\"") == 0; }, limit);
        if (!line) return std::nullopt;
        return json::parse(*line);
    }
    // The next frame the device sent on `plane`.
    std::optional<json::Value> frame(int plane, std::chrono::milliseconds limit = 20s) {
        std::string head = "{\"ev\": \"frame\", \"plane\": " + std::to_string(plane) + ",";
        auto line = next([&](const std::string& l) { return l.rfind(head, 0) == 0; }, limit);
        if (!line) return std::nullopt;
        return json::parse(*line);
    }
    // A login setting is in place before this returns, so that a device
    // started next cannot say hello to the settings before it.
    void command(const std::string& json_line) {
        const json::Value cmd = json::parse(json_line);
        const json::Value* what = cmd.is_object() ? cmd.as_object().find("do") : nullptr;
        const bool login = what && what->is_string() && what->as_string() == "login";
        const size_t from = lines().size();
        send(json_line);
        if (login && !wait_line([](const std::string& l) { return l.rfind("{\"ev\": \"login_set\"", 0) == 0; }, 60s, from))
            throw std::runtime_error("the scripted server did not take the login setting");
    }

private:
    static std::vector<std::string> argv(const std::filesystem::path& certs, bool tls) {
        std::vector<std::string> a{"/usr/bin/python3", "-u", "-B",
                                   std::string(VARNEL_SOURCE_DIR) + "/core/session/tests/peers/device_server.py"};
        if (tls) {
            a.push_back("--cert");
            a.push_back((certs / "cert.pem").string());
            a.push_back("--key");
            a.push_back((certs / "key.pem").string());
        }
        return a;
    }
    uint64_t port_ = 0;
    std::string pin_;
};

inline const json::Value* member(const json::Value& v, std::string_view key) {
    return v.is_object() ? v.as_object().find(key) : nullptr;
}

}  // namespace varnel::test
