// The updater's download and check of a 200 MB installer from a loopback
// HTTPS server, against `curl -so` followed by `sha256sum` on the same
// server, same run.
//
//   build/release/bin/bench_update     (scripts/bench update builds it optimised)
//
// The server is the tests' peer (python3's http.server behind TLS); both
// sides fetch through it, so its own speed bounds both alike. The file and
// the certificate are made once beside the build's bin folder.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/ratio_reporter.hpp"
#include "core/session/release_notice.hpp"
#include "desktop/commands/self_update.hpp"
#include "protocol/error.hpp"
#include "protocol/utf8.hpp"

// POSIX leaves the declaration to the program. Passing it on gives spawned commands this process's
// environment.
extern char** environ;

using namespace varnel;
namespace fs = std::filesystem;

namespace {

// 200 * 2^20 = 209,715,200 bytes, which still fits the 32-bit unsigned shift.
constexpr size_t kSize = 200u << 20;

// Found from the binary rather than the working directory: build/release/bin/bench_update gives
// build/release/bench-update.
fs::path home() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bench-update"; }

// Runs the command through the shell and collects its output until end of file. The exit status is
// dropped, and a popen failure gives an empty string.
std::string run_out(const std::string& cmd) {
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
}

// Starts the program without a shell, so the arguments need no quoting, and waits for it. Only
// standard output is discarded. The result is the raw wait status, or -1 if the program could not
// be spawned.
int run_quiet(const std::vector<std::string>& argv) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    int status = -1;
    if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) == 0) waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&fa);
    return status;
}

struct Setup {
    std::string url, cert;
    core::Manifest manifest;
    FILE* server = nullptr;  // its stdin: closing it stops it

    Setup() {
        const fs::path h = home();
        fs::create_directories(h / "served");
        const fs::path file = h / "served" / "installer.bin";
        // The size is compared as well, so a file cut short by an interrupted run is written
        // again.
        if (!fs::exists(file) || fs::file_size(file) != kSize) {
            std::ofstream out(file, std::ios::binary);
            // A fixed seed gives the same bytes whenever the file is made.
            std::mt19937_64 rng(7);
            // 2^17 words of 8 bytes are 1 MiB, so 200 passes give exactly kSize; a block that
            // doesn't divide it would overshoot and fail the size check on each run.
            std::vector<uint64_t> block(1 << 17);
            for (size_t done = 0; done < kSize; done += block.size() * 8) {
                for (auto& w : block) w = rng();
                out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
            }
        }
        cert = (h / "cert.pem").string();
        const std::string key = (h / "key.pem").string();
        // The address is put in subjectAltName because that is where a client looks for it when
        // the URL names an IP.
        if (!fs::exists(cert))
            run_out("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 30 "
                    "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" + key + "' -out '" + cert +
                    "' 2>/dev/null");
        // sha256sum prints 64 hex digits followed by the file name; only the digits are kept.
        const std::string sum = run_out("sha256sum '" + file.string() + "'").substr(0, 64);

        // The peer prints its port, then serves until its stdin closes.
        const std::string port_file = (h / "port").string();
        // Removed first, so the wait below can't pick up the port of an earlier run.
        fs::remove(port_file);
        server = ::popen(("python3 -u -B '" + std::string(VARNEL_SOURCE_DIR) +
                          "/desktop/commands/tests/peers/https_files.py' --cert '" + cert + "' --key '" + key +
                          "' --root '" + (h / "served").string() + "' > '" + port_file + "'")
                             .c_str(),
                         "w");
        // Polls for up to 200 * 50 ms = 10 s. The closing brace marks the line as complete, so a
        // half-written port isn't used.
        std::string port_line;
        for (int i = 0; i < 200 && port_line.find('}') == std::string::npos; ++i) {
            ::usleep(50000);
            // Opened afresh on each try, as the file may not exist yet or may have grown since.
            std::ifstream in(port_file);
            std::getline(in, port_line);
        }
        // Takes what lies between the first colon and the closing brace: {"port": 40123} gives "
        // 40123", and the space is trimmed below.
        const std::string port = port_line.substr(port_line.find(':') + 1, port_line.find('}') - port_line.find(':') - 1);
        url = "https://127.0.0.1:" + std::string(protocol::trim_unicode_space(port)) + "/files/installer.bin";
        ::setenv("SSL_CERT_FILE", cert.c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (h / "cache").c_str(), 1);
        manifest.version = "9.9.9";
        manifest.artifacts.push_back({"linux-x86_64", url, sum});
    }
    // pclose closes the pipe, which is the peer's stdin, and then waits for the peer to exit.
    ~Setup() {
        if (server) ::pclose(server);
    }
};

// Made by whichever benchmark runs first. Both call it ahead of their timed loop, so making the
// file and starting the server aren't measured.
Setup& setup() {
    static Setup s;
    return s;
}

void ours(benchmark::State& state) {
    Setup& s = setup();
    for (auto _ : state) {
        fs::path got = desktop::download_update(s.manifest, desktop::platform::FetchLimits{std::chrono::seconds(600), 10});
        benchmark::DoNotOptimize(got);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

// The two commands run one after the other, so hashing starts only once curl has finished writing.
// Each iteration reuses the same output path.
void curl_then_sha256sum(benchmark::State& state) {
    Setup& s = setup();
    const std::string out = (home() / "curl.bin").string();
    for (auto _ : state) {
        run_quiet({"curl", "-so", out, "--cacert", s.cert, s.url});
        run_quiet({"sha256sum", out});
    }
    // Counts the file once per iteration although it is both fetched and hashed, as the other
    // benchmark does, so the two rates compare directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

}  // namespace

int main(int argc, char** argv) {
    // Each repetition is one whole download. Real time is used because the work of child processes
    // doesn't show in this process's CPU time.
    auto opts = [](benchmark::internal::Benchmark* b) {
        // The machine is shared: the best of three runs is the figure compared.
        b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);
        b->ReportAggregatesOnly(true)->ComputeStatistics("min", [](const std::vector<double>& v) {
            return *std::min_element(v.begin(), v.end());
        });
    };
    // Both names share the part before the slash, and "ours" below is the part after it in the
    // first, so a rename has to be made in both places.
    opts(benchmark::RegisterBenchmark("download_check/ours", ours));
    opts(benchmark::RegisterBenchmark("download_check/curl_sha256sum", curl_then_sha256sum));
    return bench::run_with_ratios(argc, argv, "ours");
}
