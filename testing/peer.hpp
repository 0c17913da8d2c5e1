#pragma once
// Runs an independent peer (python3) for codec tests: the script gets the
// input file and the output file as its arguments.
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "testing/test_util.hpp"

namespace varnel::test {

// Runs `python3 -c script in out` with `input` in the file `in`; gives the
// bytes the script wrote to `out`, or none when it exited with a failure.
inline std::optional<std::string> run_python(const std::string& script, std::string_view input) {
    TempDir d;
    auto in = d / "in", out = d / "out", code = d / "peer.py";
    put_file(in, input);
    put_file(code, script);
    std::string cmd = "python3 '" + code.string() + "' '" + in.string() + "' '" + out.string() + "'";
    if (std::system(cmd.c_str()) != 0) return std::nullopt;
    return file_bytes(out);
}

}  // namespace varnel::test
