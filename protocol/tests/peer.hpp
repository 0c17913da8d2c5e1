#pragma once
// Runs an independent peer (python3) for codec tests: the script gets the
// input file and the output file as its arguments.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>

namespace varnel::testing {

class PeerDir {
public:
    PeerDir() {
        std::string t = (std::filesystem::temp_directory_path() / "varnel-peer-XXXXXX").string();
        if (!mkdtemp(t.data())) std::abort();
        dir_ = t;
    }
    ~PeerDir() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    const std::filesystem::path& path() const { return dir_; }

private:
    std::filesystem::path dir_;
};

inline void write_file(const std::filesystem::path& p, std::string_view bytes) {
    std::ofstream f(p, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Runs `python3 -c script in out` with `input` in the file `in`; gives the
// bytes the script wrote to `out`, or none when it exited with a failure.
inline std::optional<std::string> run_python(const std::string& script, std::string_view input) {
    PeerDir d;
    auto in = d.path() / "in", out = d.path() / "out", code = d.path() / "peer.py";
    write_file(in, input);
    write_file(code, script);
    std::string cmd = "python3 '" + code.string() + "' '" + in.string() + "' '" + out.string() + "'";
    if (std::system(cmd.c_str()) != 0) return std::nullopt;
    return read_file(out);
}

}  // namespace varnel::testing
