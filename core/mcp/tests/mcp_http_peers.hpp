#pragma once
// HTTP peers for the MCP tests: node servers on a free loopback port, and a
// raw-socket server that records each request's bytes and answers with bytes
// the test writes, in pieces, leaving the socket open when asked.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/mcp_test_bed.hpp"

extern char** environ;

namespace varnel::test {

// A port that was free a moment ago.
inline int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

inline bool port_answers(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// `node SCRIPT ARGS…` with PORT set (`fixed_port`, or a free one), in a
// process group of its own that goes with this object; ready once the port
// answers.
class NodeHttpPeer {
public:
    NodeHttpPeer(const std::string& script, std::vector<std::string> args = {}, int fixed_port = 0)
        : port(fixed_port ? fixed_port : free_port()) {
        std::vector<std::string> argv{"node", script};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> av;
        for (auto& a : argv) av.push_back(a.data());
        av.push_back(nullptr);
        std::vector<std::string> env{"PORT=" + std::to_string(port)};
        for (char** e = environ; *e; ++e)
            if (std::string_view(*e).rfind("PORT=", 0) != 0) env.emplace_back(*e);
        std::vector<char*> ev;
        for (auto& e : env) ev.push_back(e.data());
        ev.push_back(nullptr);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawnp(&pid_, "node", &fa, &attr, av.data(), ev.data());
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&attr);
        for (int i = 0; i < 1000 && !port_answers(port); ++i) std::this_thread::sleep_for(20ms);
    }
    ~NodeHttpPeer() {
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    std::string url(const std::string& path = "/mcp") const { return "http://127.0.0.1:" + std::to_string(port) + path; }

    const int port;

private:
    pid_t pid_ = -1;
};

// One request as received, and the socket to answer on.
struct RawExchange {
    std::string request;  // head and body, byte for byte
    int fd;
    void send(std::string_view bytes) const {
        while (!bytes.empty()) {
            ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return;
            bytes.remove_prefix(static_cast<size_t>(n));
        }
    }
};

// Serves each connection on a thread of its own: reads one request (its head
// and the body its Content-Length announces), records it and hands it to
// `answer`, then closes the socket unless `answer` returned false (left open
// until the server goes).
class RawHttpServer {
public:
    explicit RawHttpServer(std::function<bool(const RawExchange&)> answer) : answer_(std::move(answer)) {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listen_fd_, 64);
        socklen_t len = sizeof a;
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        acceptor_ = std::thread([this] { accept_loop(); });
    }
    ~RawHttpServer() {
        stopping_ = true;
        ::shutdown(listen_fd_, SHUT_RDWR);
        ::close(listen_fd_);
        acceptor_.join();
        for (auto& t : workers_) t.join();  // no more are added once the acceptor has ended
        for (int fd : open_) ::close(fd);
    }
    std::string url(const std::string& path = "/mcp") const { return "http://127.0.0.1:" + std::to_string(port) + path; }
    std::vector<std::string> requests() {
        std::lock_guard lk(m_);
        return requests_;
    }
    int port = 0;

private:
    void accept_loop() {
        while (!stopping_) {
            int fd = ::accept(listen_fd_, nullptr, nullptr);
            if (fd < 0) return;
            std::lock_guard lk(m_);
            workers_.emplace_back([this, fd] { serve(fd); });
        }
    }
    void serve(int fd) {
        std::string in;
        char buf[65536];
        size_t head_end = std::string::npos, want = 0;
        for (;;) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            in.append(buf, static_cast<size_t>(n));
            if (head_end == std::string::npos && (head_end = in.find("\r\n\r\n")) != std::string::npos) {
                auto at = in.find("Content-Length: ");
                want = head_end + 4 + (at < head_end ? std::stoul(in.substr(at + 16)) : 0);
            }
            if (head_end != std::string::npos && in.size() >= want) break;
        }
        {
            std::lock_guard lk(m_);
            requests_.push_back(in);
        }
        if (answer_(RawExchange{in, fd})) {
            ::close(fd);
        } else {
            std::lock_guard lk(m_);
            open_.push_back(fd);
        }
    }

    std::function<bool(const RawExchange&)> answer_;
    int listen_fd_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::mutex m_;
    std::vector<std::thread> workers_;
    std::vector<std::string> requests_;
    std::vector<int> open_;
};

}  // namespace varnel::test
