/*
 * The constructor of the shared fixture makes a certificate and a scratch folder, sets the
 * certificate's hash as the pin, picks a port for the URL and starts the threads. A client is then
 * started towards that URL, and accept() blocks the caller until that connection is through its
 * handshakes and, if asked for, the login. Afterwards the stream is driven on its own strand by a
 * message round, an echo loop or a LiveSession's calls, one at a time, since each of them reads
 * from the same stream. The blocking methods wait on futures, so they belong on the benchmark's
 * thread, not on one that runs the io_context.
 */
#pragma once
// The far end of a device session on loopback: a pinned-TLS WebSocket server
// (Beast) that logs a device in and sends it requests, or echoes messages.
// One process-wide instance (fixture()); its io_context runs on four threads.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <stdlib.h>
#include <unistd.h>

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
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/base/runtime.hpp"
#include "core/base/settings.hpp"
#include "core/session/consent.hpp"
#include "core/session/session.hpp"
#include "core/session/tls.hpp"
#include "protocol/frame.hpp"

namespace varnel::bench {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ws = beast::websocket;
using tcp = asio::ip::tcp;

using ServerStream = ws::stream<asio::ssl::stream<beast::tcp_stream>>;

// Hashes the certificate's DER bytes, so the PEM file's line breaks and header lines don't affect
// the pin. SHA-256 gives 32 bytes, hence 64 lowercase hex digits.
inline std::string pin_of(const std::string& pem_path) {
    FILE* f = std::fopen(pem_path.c_str(), "r");
    X509* x = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    unsigned char* der = nullptr;
    // With a null pointer to start from, i2d_X509 allocates the buffer itself, which is why it is
    // released with OPENSSL_free.
    int len = i2d_X509(x, &der);
    unsigned char md[32];
    unsigned int mdlen = 0;
    EVP_Digest(der, static_cast<size_t>(len), md, &mdlen, EVP_sha256(), nullptr);
    OPENSSL_free(der);
    X509_free(x);
    std::string hex;
    // Room for two digits and the terminating zero; the byte 10 becomes "0a", so leading zeros are
    // kept.
    char b[3];
    for (unsigned i = 0; i < mdlen; ++i) {
        std::snprintf(b, sizeof b, "%02x", md[i]);
        hex += b;
    }
    return hex;
}

// The plane is one raw byte before the body, not a digit: frame(0, "{}") is three bytes long, the
// first of them zero.
inline std::string frame(uint8_t plane, const std::string& body) { return std::string(1, char(plane)) + body; }

// The far end: a TLS WebSocket server that either logs a device in and then
// sends it requests, or echoes every message.
class Fixture {
public:
    // Port 0 lets the system choose a free one. The acceptor listens from here on, so a client
    // that connects before accept() is called waits in the backlog.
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
        // Set before the threads below exist, because changing the environment while another
        // thread reads it is a data race.
        setenv("VARNEL_KEY_FILE", (dir_ / "device.key").c_str(), 1);
        pin_ = pin_of((dir_ / "cert.pem").string());
        core::set_cert_pin(pin_);
        url_ = "wss://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/";
        for (int i = 0; i < 4; ++i) threads_.emplace_back([this] { ioc_.run(); });
    }
    // The threads are joined and the blocking pool is idle before the folder goes, so no work
    // still running there loses its files underneath it.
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
        // The coroutine reads its captures through this lambda object, which has to outlive it;
        // the get() below keeps it in scope until the coroutine ends.
        auto task = [this, login]() -> asio::awaitable<std::shared_ptr<ServerStream>> {
            // Each connection gets a strand of its own, so its handlers don't run at the same time
            // on two of the four threads.
            auto sock = co_await acceptor_.async_accept(asio::make_strand(ioc_), asio::use_awaitable);
            auto s = std::make_shared<ServerStream>(beast::tcp_stream(std::move(sock)), ctx_);
            co_await s->next_layer().async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
            co_await s->async_accept(asio::use_awaitable);
            s->binary(true);
            if (login) {
                beast::flat_buffer b;
                co_await s->async_read(b, asio::use_awaitable);  // hello
                // async_read appends to the buffer, so the first message is dropped before the
                // next is read. Neither of the device's messages is examined; the login depends
                // only on their order.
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
        // An exception in the coroutine, such as a failed handshake, is rethrown here to the
        // caller.
        return asio::co_spawn(ioc_, task(), asio::use_future).get();
    }

    // Sends `n` messages and reads `n` back, all from the server's side.
    void server_round(ServerStream& s, int n, const std::string& msg) {
        auto task = [&s, n, &msg]() -> asio::awaitable<void> {
            // All the requests are written before the first answer is read, so with n = 100 up to
            // 100 are in flight. Answers are only counted, not matched to requests.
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
        // Captures nothing and takes the stream as a parameter: this function returns while the
        // loop still runs, and only the coroutine's own frame then keeps the stream alive. A
        // failed read or write, as when the client leaves, ends the loop by an exception that the
        // detached spawn ignores.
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
    // Declared first and so destroyed last, after the acceptor and the work guard that refer to
    // it.
    asio::io_context ioc_;
    // Keeps run() from returning while there is nothing to do, as between the start of the threads
    // and the first accept.
    asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(ioc_);
    asio::ssl::context ctx_;
    tcp::acceptor acceptor_;
    std::filesystem::path dir_;
    std::string pin_;
    std::string url_;
    std::vector<std::thread> threads_;
};

// Built on the first call and torn down at exit; later calls share the same port, pin and threads.
inline Fixture& fixture() {
    static Fixture f;
    return f;
}

// A device session served from `root`, logged in and ready for requests.
struct LiveSession {
    std::shared_ptr<ServerStream> server;
    std::future<uint64_t> running;

    // The session is spawned before accept(), which would otherwise wait for a connection nobody
    // opens. Since fixture() is complete before this constructor ends, even a static LiveSession
    // is destroyed before the fixture.
    explicit LiveSession(const std::filesystem::path& root) {
        auto& f = fixture();
        auto consent = core::new_consent_state(core::ConsentMode::Off);
        running = asio::co_spawn(asio::make_strand(f.ioc()),
                                 core::serve_device_session(root, std::nullopt, f.url(), consent,
                                                            [](const std::string&) {}),
                                 asio::use_future);
        server = f.accept(true);
    }
    // Closes the TCP socket beneath TLS and WebSocket, with no closing handshake, then waits for
    // the session's coroutine to end. wait() rather than get() keeps an exception of the session
    // from leaving the destructor.
    ~LiveSession() {
        server->next_layer().next_layer().close();
        running.wait();
    }

    // Sends one device-plane request and returns the body of the device's answer.
    std::string call(const std::string& request_frame) {
        // The request is held by reference, which is enough because call() doesn't return before
        // the coroutine is done.
        auto task = [s = server, &request_frame]() -> asio::awaitable<std::string> {
            co_await s->async_write(asio::buffer(request_frame), asio::use_awaitable);
            for (;;) {
                beast::flat_buffer b;
                co_await s->async_read(b, asio::use_awaitable);
                // The device may compress its frames (the login allows it).
                auto frame = protocol::decode_frame(beast::buffers_to_string(b.data()));
                // Frames that don't decode or belong to another plane are skipped. The answer's id
                // isn't compared with the request's, so calls must not overlap on one session.
                if (frame && frame->first == protocol::kPlaneDevice) co_return std::move(frame->second);
            }
        };
        return asio::co_spawn(server->get_executor(), task(), asio::use_future).get();
    }
};

}  // namespace varnel::bench
