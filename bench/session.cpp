// The device session on loopback TLS: the round trip of one small tools/call
// and the throughput with 100 requests in flight, beside a plain WebSocket
// echo over the same kind of connection (pinned TLS, the same client), which
// is the limit the session is compared against.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <stdlib.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "bench/ratio_reporter.hpp"
#include "core/base/runtime.hpp"
#include "core/base/settings.hpp"
#include "core/session/consent.hpp"
#include "core/session/session.hpp"
#include "core/session/tls.hpp"
#include "protocol/json.hpp"
#include "protocol/ws_client.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ws = beast::websocket;
using tcp = asio::ip::tcp;
using namespace varnel;

namespace {

using ServerStream = ws::stream<asio::ssl::stream<beast::tcp_stream>>;

std::string pin_of(const std::string& pem_path) {
    FILE* f = std::fopen(pem_path.c_str(), "r");
    X509* x = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    unsigned char* der = nullptr;
    int len = i2d_X509(x, &der);
    unsigned char md[32];
    unsigned int mdlen = 0;
    EVP_Digest(der, static_cast<size_t>(len), md, &mdlen, EVP_sha256(), nullptr);
    OPENSSL_free(der);
    X509_free(x);
    std::string hex;
    char b[3];
    for (unsigned i = 0; i < mdlen; ++i) {
        std::snprintf(b, sizeof b, "%02x", md[i]);
        hex += b;
    }
    return hex;
}

std::string frame(uint8_t plane, const std::string& body) { return std::string(1, char(plane)) + body; }

// The far end: a TLS WebSocket server that either logs a device in and then
// sends it requests, or echoes every message.
class Fixture {
public:
    Fixture() : ctx_(asio::ssl::context::tls_server), acceptor_(ioc_, {asio::ip::make_address("127.0.0.1"), 0}) {
        dir_ = std::filesystem::temp_directory_path() / ("varnel-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_ / "root");
        std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                          "-subj /CN=localhost -keyout " + (dir_ / "key.pem").string() + " -out " +
                          (dir_ / "cert.pem").string() + " >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl");
        ctx_.use_certificate_chain_file((dir_ / "cert.pem").string());
        ctx_.use_private_key_file((dir_ / "key.pem").string(), asio::ssl::context::pem);
        std::ofstream(dir_ / "root" / "small.txt") << "one small file\nof two lines\n";
        setenv("VARNEL_KEY_FILE", (dir_ / "device.key").c_str(), 1);
        pin_ = pin_of((dir_ / "cert.pem").string());
        core::set_cert_pin(pin_);
        url_ = "wss://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/";
        for (int i = 0; i < 4; ++i) threads_.emplace_back([this] { ioc_.run(); });
    }
    ~Fixture() {
        work_.reset();
        ioc_.stop();
        for (auto& t : threads_) t.join();
        core::wait_blocking_pool_idle();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // Accepts one connection; with `login` it performs the device's login.
    std::shared_ptr<ServerStream> accept(bool login) {
        auto task = [this, login]() -> asio::awaitable<std::shared_ptr<ServerStream>> {
            auto sock = co_await acceptor_.async_accept(asio::make_strand(ioc_), asio::use_awaitable);
            auto s = std::make_shared<ServerStream>(beast::tcp_stream(std::move(sock)), ctx_);
            co_await s->next_layer().async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
            co_await s->async_accept(asio::use_awaitable);
            s->binary(true);
            if (login) {
                beast::flat_buffer b;
                co_await s->async_read(b, asio::use_awaitable);  // hello
                b.clear();
                co_await s->async_write(asio::buffer(frame(0, R"({"t":"challenge","nonce":"n"})")),
                                        asio::use_awaitable);
                co_await s->async_read(b, asio::use_awaitable);  // proof
                co_await s->async_write(
                    asio::buffer(frame(0, R"({"t":"welcome","proto":2,"server":"b","session_id":"s","zip":true})")),
                    asio::use_awaitable);
            }
            co_return s;
        };
        return asio::co_spawn(ioc_, task(), asio::use_future).get();
    }

    // Sends `n` messages and reads `n` back, all from the server's side.
    void server_round(ServerStream& s, int n, const std::string& msg) {
        auto task = [&s, n, &msg]() -> asio::awaitable<void> {
            for (int i = 0; i < n; ++i) co_await s.async_write(asio::buffer(msg), asio::use_awaitable);
            beast::flat_buffer b;
            for (int i = 0; i < n; ++i) {
                co_await s.async_read(b, asio::use_awaitable);
                b.clear();
            }
        };
        asio::co_spawn(s.get_executor(), task(), asio::use_future).get();
    }

    // The echo loop of a server connection.
    void start_echo(std::shared_ptr<ServerStream> s) {
        auto task = [](std::shared_ptr<ServerStream> s) -> asio::awaitable<void> {
            beast::flat_buffer b;
            for (;;) {
                co_await s->async_read(b, asio::use_awaitable);
                co_await s->async_write(b.data(), asio::use_awaitable);
                b.clear();
            }
        };
        auto ex = s->get_executor();  // before the stream moves into the task
        asio::co_spawn(ex, task(std::move(s)), asio::detached);
    }

    asio::io_context& ioc() { return ioc_; }
    const std::string& url() const { return url_; }
    const std::string& pin() const { return pin_; }
    std::filesystem::path root() const { return dir_ / "root"; }

private:
    asio::io_context ioc_;
    asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(ioc_);
    asio::ssl::context ctx_;
    tcp::acceptor acceptor_;
    std::filesystem::path dir_;
    std::string pin_;
    std::string url_;
    std::vector<std::thread> threads_;
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

std::string small_call(int id) {
    return frame(1, R"({"id":)" + std::to_string(id) +
                        R"(,"method":"tools/call","params":{"name":"fs_read","arguments":{"path":"small.txt"}}})");
}

void session(benchmark::State& st, int in_flight) {
    auto& f = fixture();
    auto consent = core::new_consent_state(core::ConsentMode::Off);
    auto running = asio::co_spawn(asio::make_strand(f.ioc()),
                                  core::serve_device_session(f.root(), std::nullopt, f.url(), consent,
                                                             [](const std::string&) {}),
                                  asio::use_future);
    auto server = f.accept(true);
    const std::string msg = small_call(7);
    for (auto _ : st) f.server_round(*server, in_flight, msg);
    st.SetItemsProcessed(st.iterations() * in_flight);
    server->next_layer().next_layer().close();
    running.wait();
}

void echo(benchmark::State& st, int in_flight) {
    auto& f = fixture();
    auto tls = core::pinned_tls_connector(f.pin());
    auto connect = [&]() -> asio::awaitable<std::shared_ptr<protocol::WsConnection>> {
        co_return co_await protocol::ws_connect(f.url(), &tls, std::chrono::seconds(15));
    };
    auto client_future = asio::co_spawn(f.ioc(), connect(), asio::use_future);
    auto server = f.accept(false);
    auto client = client_future.get();
    f.start_echo(server);
    // The device's side of the echo: send a request-sized message, read it back.
    const std::string msg = small_call(7);
    auto round = [&client, &msg, in_flight]() -> asio::awaitable<void> {
        for (int i = 0; i < in_flight; ++i) co_await client->write_binary(msg);
        for (int i = 0; i < in_flight; ++i) co_await client->read();
    };
    for (auto _ : st) asio::co_spawn(client->get_executor(), round(), asio::use_future).get();
    st.SetItemsProcessed(st.iterations() * in_flight);
    client->shutdown();
}

}  // namespace

BENCHMARK_CAPTURE(session, round_trip, 1)->Name("round_trip/session")->UseRealTime();
BENCHMARK_CAPTURE(echo, round_trip, 1)->Name("round_trip/echo")->UseRealTime();
BENCHMARK_CAPTURE(session, in_flight_100, 100)->Name("in_flight_100/session")->UseRealTime();
BENCHMARK_CAPTURE(echo, in_flight_100, 100)->Name("in_flight_100/echo")->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    varnel::bench::RatioReporter reporter("session");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
