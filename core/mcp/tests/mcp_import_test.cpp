// Importing other applications' MCP server lists from hand-written files.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "core/mcp/import.hpp"
#include "core/platform/process.hpp"
#include "testing/mcp_test_bed.hpp"
#include "testing/tool_test_util.hpp"

using namespace varnel;
using namespace varnel::core;
using namespace varnel::test;
namespace fs = std::filesystem;

TEST(McpImport, FilesRootsAndProjects) {
    TempDir dir;
    const fs::path desktop = dir.path / "config" / "Claude" / "claude_desktop_config.json";
    const fs::path code = dir.path / "home" / ".claude.json";
    // Covers the choice within one entry: "both" keeps its command over its url, "odd" falls back
    // to the url because its command is not a string, and "HTTP" matches in upper case. The number
    // 7 in args and the number in env are dropped without losing the server.
    touch(desktop, R"({"mcpServers": {
        "shared": {"command": "npx", "args": ["-y", "@scope/pkg@1.2.3", 7, "--flag=x", "with space"], "env": {"TOKEN": "s3cret", "N": 5}},
        "Web": {"url": "http://127.0.0.1:3000/mcp", "type": "HTTP"},
        "events": {"url": "http://localhost:4000/sse", "type": "sse"},
        "remote": {"url": "https://example.com/mcp"},
        "both": {"command": "srv", "url": "http://localhost:1/"},
        "odd": {"command": ["a"], "url": "http://[::1]:5/"},
        "nothing": 5
    }})");
    // Top-level servers come before those of projects, and projects go by path, not file order:
    // "/a" is read ahead of "/b", so "late" gets the command "a".
    touch(code, R"({"projects": {
        "/b": {"mcpServers": {"late": {"command": "b"}, "nothing": {"url": "http://localhost/x"}}},
        "/a": {"mcpServers": {"shared": {"command": "other"}, "late": {"command": "a"}}}
      },
      "mcpServers": {"rootonly": {"command": "r", "args": "not an array", "env": []}, "events": {"command": "e"}}})");
    auto answer = import_mcp_from({desktop, code, dir.path / "missing.json"});
    EXPECT_EQ(json::to_string(*answer.get("found")), "[\"" + desktop.string() + "\",\"" + code.string() + "\"]");
    // The first usable entry for a name wins across files, so "shared" keeps the desktop file's
    // command. Within one list the names come in byte order, which puts "Web" before "both".
    EXPECT_EQ(json::to_string(*answer.get("servers")),
              R"([{"name":"Web","url":"http://127.0.0.1:3000/mcp"},)"
              R"({"command":"srv","name":"both"},)"
              R"({"name":"odd","url":"http://[::1]:5/"},)"
              R"({"command":"npx -y @scope/pkg@1.2.3 --flag=x 'with space'","env":{"TOKEN":"s3cret"},"name":"shared"},)"
              R"({"command":"e","name":"events"},)"
              R"({"command":"r","name":"rootonly"},)"
              R"({"command":"a","name":"late"},)"
              R"({"name":"nothing","url":"http://localhost/x"}])");
    // A name stays listed here even when a later file supplies it: "events" and "nothing" were
    // unusable in the desktop file, yet both appear among the servers too.
    EXPECT_EQ(json::to_string(*answer.get("skipped")), R"(["events","nothing","remote"])");
}

TEST(McpImport, OnlyStrictJsonIsRead) {
    TempDir dir;
    struct Case {
        const char* text;
        bool found;
    } cases[] = {
        {"{}", true},
        {"[1]", true},
        {"\xEF\xBB\xBF{}", false},
        {"{} // note", false},
        {R"({"mcpServers": {"a": {"command": "x"},}})", false},
        {"{\"a\": \"\xff\"}", false},
    };
    for (const auto& c : cases) {
        touch(dir.path / "f.json", c.text);
        // The directory itself is passed as a second path; it cannot be read as a file, so the
        // count never goes above 1.
        auto answer = import_mcp_from({dir.path / "f.json", dir.path});
        EXPECT_EQ(answer.get("found")->as_array().size(), c.found ? 1u : 0u) << c.text;
    }
    EXPECT_EQ(json::to_string(import_mcp_from({})), R"({"found":[],"servers":[],"skipped":[]})");
}

TEST(McpImport, TheFilesComeFromTheEnvironment) {
    TempDir dir;
    ::setenv("HOME", (dir.path / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir.path / "xdg").c_str(), 1);
    auto files = mcp_import_files();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0], dir.path / "xdg" / "Claude" / "claude_desktop_config.json");
    EXPECT_EQ(files[1], dir.path / "home" / ".claude.json");
    ::unsetenv("XDG_CONFIG_HOME");
    // Without XDG_CONFIG_HOME the first path falls back to ".config" under HOME.
    EXPECT_EQ(mcp_import_files()[0], dir.path / "home" / ".config" / "Claude" / "claude_desktop_config.json");
}

TEST(McpImport, EachQuotedLineHandsTheProgramExactlyItsArguments) {
    const std::vector<std::string> words = {
        "$(id)", "`id`", "it's", "\"double\"", "back\\slash\\", "new\nline", "ünïcødé ✓", "", "a b", "~", "*", "x=1",
        "-_./:@%+,=", "'", "''", "\\'", "$HOME", "a;b|c&d", "#not a comment", "!",
    };
    TempDir dir;
    // The program is given as an argument too, a first word holding "=".
    const std::string program = (dir.path / "pr=og").string();
    // Prints a NUL after each argument, since a word may hold a newline but no argument can hold a
    // NUL. An empty word still shows up, as a NUL of its own.
    touch(program, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done\n");
    fs::permissions(program, fs::perms::owner_all);
    // The flag marks the command's first word, where the shell can take "x=1" for an assignment;
    // there "=" forces quotes, while in later words it stays bare.
    std::string line = quote_command_arg(program, true);
    for (const auto& w : words) line += " " + quote_command_arg(w);

    EXPECT_EQ(quote_command_arg("plain-1.0/x:y@z%+,="), "plain-1.0/x:y@z%+,=");
    EXPECT_EQ(quote_command_arg("x=1", true), "'x=1'");
    EXPECT_EQ(quote_command_arg(""), "''");
    // A single quote cannot stand inside single quotes: the quoted part is closed, an escaped
    // quote added and a new part opened, giving 'it'\''s'.
    EXPECT_EQ(quote_command_arg("it's"), "'it'\\''s'");
    EXPECT_EQ(quote_command_arg("a\\b"), "'a\\b'");

    Bed bed;
    // The lambda is kept in a variable because its coroutine reaches `line` through the lambda
    // object, which must outlive the run.
    auto run = [&]() -> boost::asio::awaitable<RunOutcome> {
        SpawnOptions options;
        options.argv = {"/bin/sh", "-c", line};
        options.stdout_mode = Stdio::Pipe;
        auto child = ChildProcess::spawn(co_await boost::asio::this_coro::executor, options);
        RunOptions run_options;  // named: GCC 12 destroys a temporary in a co_await twice
        co_return co_await run_to_end(child, std::move(run_options));
    };
    auto outcome = bed.run(run());
    std::string expected;
    // Adding the character '\0' appends a real NUL byte; a "\0" literal would append nothing.
    for (const auto& w : words) expected += w + '\0';
    EXPECT_EQ(outcome.out, expected);
}
