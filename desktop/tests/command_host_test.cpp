// The command table through command-host's lines, on the fixture build whose
// own rows cover each argument type, waiting and failing tasks and bodies
// that throw.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "desktop/commands/commands.hpp"
#include "desktop/tests/host_harness.hpp"

namespace varnel::test {
namespace {

// The upper bound is 2^64 - 1. The optional variant of the argument appends ", or null" to this
// text.
const std::string kU64Text = "an integer from 0 to 18446744073709551615";

// Builds the whole expected answer for an absent key: missing("echo", "value") gives error:
// invalid arguments for echo: "value" is missing.
std::string missing(const std::string& cmd, const std::string& key) {
    return "error: invalid arguments for " + cmd + ": \"" + key + "\" is missing";
}
// For a key that is present with the wrong type or out of range; the kind is the wording for the
// accepted values.
std::string wrong(const std::string& cmd, const std::string& key, const std::string& kind) {
    return "error: invalid arguments for " + cmd + ": \"" + key + "\" must be " + kind;
}
// Differs from missing(): here there is no object to look the key up in. The key named is the
// first one the command asks for.
std::string not_object(const std::string& cmd, const std::string& key) {
    return "error: invalid arguments for " + cmd + ": \"" + key +
           "\" cannot be read: the arguments are not an object";
}

// The page's whole interface: every command the product serves, and whether
// it runs at once on the main thread or as a task. `clipboard_code` is a task
// because the clipboard's owner may be this process, whose main loop must run
// to answer it.
TEST(CommandTable, TheProductsCommandsAndHowEachRuns) {
    // Both sides are sorted maps compared whole, so a command added to the table without a row
    // here fails the test, as does a removed one or one that changes between task and at once.
    const std::map<std::string, std::string> want = {
        {"start", "at once"}, {"stop", "at once"}, {"pause", "at once"},
        {"resume", "at once"}, {"network_back", "at once"}, {"is_running", "at once"},
        {"set_consent", "at once"}, {"set_consent_deny", "at once"}, {"consent_reply", "at once"},
        {"set_writes_in_folder", "at once"}, {"set_network", "at once"}, {"set_hooks", "at once"},
        {"set_keep_running", "at once"}, {"set_member_name", "at once"}, {"quit_app", "at once"},
        {"control", "at once"}, {"chat_send", "at once"}, {"chat_stop", "at once"},
        {"chat_list", "at once"}, {"chat_history", "at once"}, {"set_folders", "at once"},
        {"list_dir", "task"}, {"read_text", "task"}, {"find_file", "task"},
        {"new_worktree", "task"}, {"undo_change", "task"}, {"run_shell", "task"},
        {"open_in_editor", "at once"}, {"pick_files", "task"}, {"pick_folder", "task"},
        {"file_stat", "at once"}, {"file_read", "at once"}, {"read_attachment", "task"},
        {"download_begin", "at once"}, {"download_write", "at once"}, {"download_end", "at once"},
        {"download_show", "at once"}, {"save_text", "task"}, {"clipboard_code", "task"},
        {"conv_begin", "at once"}, {"conv_write", "at once"}, {"conv_end", "at once"},
        {"conv_digest", "at once"}, {"conv_list", "at once"}, {"conv_events", "at once"},
        {"conv_read", "at once"}, {"conv_remove", "at once"}, {"backup_append", "at once"},
        {"backup_finish", "at once"}, {"backup_list", "at once"}, {"backup_read", "at once"},
        {"backup_remove", "at once"}, {"apply_update", "task"}, {"verify_download", "at once"},
        {"notify", "at once"}, {"open_url", "at once"}, {"seats", "task"},
        {"installer_code", "at once"}, {"set_mcp", "task"}, {"test_mcp", "task"},
        {"import_mcp", "at once"}, {"mcp_status", "at once"}, {"mcp_reconnect", "task"},
        {"bridge_reply", "at once"},
    };
    auto table = desktop::product_command_table();
    std::map<std::string, std::string> got;
    // The names come from the same table, so find() has an entry for each of them.
    for (std::string_view name : table->names()) got[std::string(name)] = table->find(name)->task ? "task" : "at once";
    EXPECT_EQ(got, want);
}

TEST(CommandHost, NamesArgumentsAndAnswers) {
    struct Case {
        std::string cmd;
        std::string args;  // JSON text; empty leaves "args" out
        std::string want;
    };
    // A case's position gives its call id. The first echo row sends "b" before "a" and expects
    // them sorted, so object keys are written in order. Numbers are judged by how they are
    // written: 5.0 and 1e3 are refused although their values are whole. Left-out arguments count
    // as an empty object and give "is missing", while an explicit null is reported as not an
    // object. throw_bad_alloc is sent a list yet answers from its body, so a list is not an error
    // in itself.
    const std::vector<Case> cases = {
        // Names match byte for byte.
        {"echo", R"({"value":[1,{"b":2,"a":"x"}]})", R"([1,{"a":"x","b":2}])"},
        {"Echo", "{}", "error: Command Echo not found"},
        {"echo_", "{}", "error: Command echo_ not found"},
        {"ech", "{}", "error: Command ech not found"},
        {"", "{}", "error: Command  not found"},
        // Any value, null included, but not a missing key.
        {"echo", R"({"value":null})", "null"},
        {"echo", "{}", missing("echo", "value")},
        // Texts.
        {"arg_text", R"({"v":"a \u00e9"})", R"("a é")"},
        {"arg_text", R"({"v":5})", wrong("arg_text", "v", "a text")},
        {"arg_text", R"({"v":null})", wrong("arg_text", "v", "a text")},
        {"arg_text", "{}", missing("arg_text", "v")},
        {"arg_text", "", missing("arg_text", "v")},
        {"arg_text", R"({"v":"a","w":1,"state":2,"app":3})", R"("a")"},
        // Booleans.
        {"arg_bool", R"({"v":false})", "false"},
        {"arg_bool", R"({"v":"true"})", wrong("arg_bool", "v", "true or false")},
        {"arg_bool", R"({"v":1})", wrong("arg_bool", "v", "true or false")},
        // Unsigned 64-bit: plain non-negative integers only.
        {"arg_u64", R"({"v":0})", "0"},
        {"arg_u64", R"({"v":18446744073709551615})", "18446744073709551615"},
        {"arg_u64", R"({"v":18446744073709551616})", wrong("arg_u64", "v", kU64Text)},
        {"arg_u64", R"({"v":-1})", wrong("arg_u64", "v", kU64Text)},
        {"arg_u64", R"({"v":2.5})", wrong("arg_u64", "v", kU64Text)},
        {"arg_u64", R"({"v":5.0})", wrong("arg_u64", "v", kU64Text)},
        {"arg_u64", R"({"v":1e3})", wrong("arg_u64", "v", kU64Text)},
        {"arg_u64", R"({"v":"5"})", wrong("arg_u64", "v", kU64Text)},
        // Unsigned 32-bit.
        {"arg_u32", R"({"v":4294967295})", "4294967295"},
        {"arg_u32", R"({"v":4294967296})", wrong("arg_u32", "v", "an integer from 0 to 4294967295")},
        // Optionals: missing and null give none.
        {"arg_opt_text", "{}", "null"},
        {"arg_opt_text", R"({"v":null})", "null"},
        {"arg_opt_text", R"({"v":""})", R"("")"},
        {"arg_opt_text", R"({"v":[]})", wrong("arg_opt_text", "v", "a text or null")},
        {"arg_opt_u64", R"({"v":7})", "7"},
        {"arg_opt_u64", R"({"v":null})", "null"},
        {"arg_opt_u64", R"({"v":-1})", wrong("arg_opt_u64", "v", kU64Text + ", or null")},
        {"arg_opt_u32", "{}", "null"},
        {"arg_opt_u32", R"({"v":4294967296})",
         wrong("arg_opt_u32", "v", "an integer from 0 to 4294967295, or null")},
        // Lists of texts.
        {"arg_texts", R"({"v":["a","b"]})", R"(["a","b"])"},
        {"arg_texts", R"({"v":[]})", "[]"},
        {"arg_texts", R"({"v":["a",1]})", wrong("arg_texts", "v", "a list of texts")},
        {"arg_texts", R"({"v":"a"})", wrong("arg_texts", "v", "a list of texts")},
        // Several arguments: taken in row order, the first problem named.
        {"arg_three", R"({"b":1,"a":"x"})", R"(["x",1,null])"},
        {"arg_three", R"({"b":"x"})", missing("arg_three", "a")},
        {"arg_three", R"({"a":"x","b":-1,"c":5})", wrong("arg_three", "b", kU64Text)},
        {"arg_three", R"({"a":"x","b":1,"c":5})", wrong("arg_three", "c", "a text or null")},
        // Arguments that are not an object (a bridge client can send an array).
        {"arg_three", R"(["x",1])", not_object("arg_three", "a")},
        {"arg_three", R"("x")", not_object("arg_three", "a")},
        {"arg_three", "null", not_object("arg_three", "a")},
        // A body that throws answers with its text.
        {"throw_error", R"({"text":"it broke"})", "error: it broke"},
        {"throw_bad_alloc", "[]", "error: out of memory"},
        {"task_throw", R"({"text":"late failure"})", "error: late failure"},
        // The product's row.
        {"bridge_reply", R"({"client":1,"id":2,"ok":true,"value":{"x":1}})", "null"},
        {"bridge_reply", R"({"client":1,"id":"2","ok":true,"value":null})",
         wrong("bridge_reply", "id", kU64Text)},
        {"bridge_reply", R"({"client":1,"id":2,"ok":true})", missing("bridge_reply", "value")},
    };
    Host host("command-host-fixture");
    // All calls go out before an answer is read, so the rows also run behind one another in a
    // single host. Ids start at 1, and answers are looked up by id because a task such as
    // task_throw may answer later than the calls after it.
    for (size_t i = 0; i < cases.size(); ++i) host.call(i + 1, cases[i].cmd, cases[i].args);
    for (size_t i = 0; i < cases.size(); ++i) {
        // Names the failing row, since every row is checked by the same line below.
        SCOPED_TRACE(cases[i].cmd + " " + cases[i].args);
        EXPECT_EQ(host.answer(i + 1), cases[i].want);
    }
    // Each call is answered once.
    host.close_stdin();
    EXPECT_EQ(host.wait_exit(), 0);
    // Counted after the host has exited, so a second answer that came late would show up here as
    // an extra line.
    EXPECT_EQ(host.lines().size(), cases.size());
}

TEST(CommandHost, SuppliedArgumentsAndBadLines) {
    Host host("command-host-fixture");
    // The application and the state: an event, then the answer.
    host.call(1, "supplied", R"({"note":"hi"})");
    EXPECT_EQ(host.answer(1), "false");
    // order() lists events by name and answers as "#" with the call id, in the order they arrived.
    // The event is sent from inside the call, so it comes before that call's answer.
    EXPECT_EQ(host.order(), (std::vector<std::string>{"fixture-note", "#1"}));
    EXPECT_EQ(json::to_string(*host.next_event("fixture-note")), R"("hi")");

    // Four lines that are no calls: text that is not JSON, an object without "cmd", a blank line,
    // and a list. The host must go on reading after each of them.
    host.send("not json");
    host.send(R"({"id":"x","args":{}})");
    host.send("   ");
    host.send(R"([1,2])");
    // A good call behind the bad lines: once it is answered, the lines before it have been dealt
    // with, so the list of lines can be checked without a further wait.
    host.call(2, "echo", R"({"value":2})");
    EXPECT_EQ(host.answer(2), "2");
    auto lines = host.lines();
    // Six lines: the event, answer 1, three refusals and answer 2. The blank line gets no answer.
    // This is an ASSERT because the checks below index into the list.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[2], R"({"id":null,"ok":false,"value":"bad call line: expected ident at line 1 column 2"})");
    // The id is sent back as it came, even as a text, when the line is an object that has one. The
    // other two refusals carry null because no id could be read.
    EXPECT_EQ(lines[3], R"({"id":"x","ok":false,"value":"bad call line: \"cmd\" must be a text"})");
    EXPECT_EQ(lines[4], R"({"id":null,"ok":false,"value":"bad call line: \"cmd\" must be a text"})");
}

TEST(CommandHost, TasksAnswerWhenTheyEndAndAtOnceCallsInCallOrder) {
    Host host("command-host-fixture");
    // Two tasks that stay pending until their gates are opened further down, so the order of the
    // answers is set by the test and not by timing.
    host.call(1, "wait_gate", R"({"gate":"a"})");
    host.call(2, "wait_gate", R"({"gate":"b"})");
    for (uint64_t id = 3; id <= 6; ++id) host.call(id, "echo", R"({"value":)" + std::to_string(id) + "}");
    host.call(7, "open_gate", R"({"gate":"b"})");
    // Waiting for answer 2 before looking at the order makes sure that everything expected up to
    // that point has arrived.
    EXPECT_EQ(host.answer(2), R"("b")");
    // The waiting tasks held up none of the calls behind them.
    EXPECT_EQ(host.order(), (std::vector<std::string>{"#3", "#4", "#5", "#6", "#7", "#2"}));
    host.call(8, "open_gate", R"({"gate":"a"})");
    EXPECT_EQ(host.answer(1), R"("a")");
    // Call 1 was sent first and answers last, after #8 which opened its gate.
    EXPECT_EQ(host.order(), (std::vector<std::string>{"#3", "#4", "#5", "#6", "#7", "#2", "#8", "#1"}));
}

TEST(CommandHost, EndOfInputOrQuitEndsTheHostWithTasksPending) {
    Host host("command-host-fixture");
    // No call opens this gate, so the task is certain to be pending when the input ends. The host
    // must exit with 0 all the same and not wait for it.
    host.call(1, "wait_gate", R"({"gate":"never"})");
    host.call(2, "echo", R"({"value":1})");
    EXPECT_EQ(host.answer(2), "1");
    host.close_stdin();
    EXPECT_EQ(host.wait_exit(), 0);
    // The one line is the answer to call 2; the pending task is dropped without an answer.
    EXPECT_EQ(host.lines().size(), 1u);

    // quit_app: the calls after it in the same input are not run.
    Host quitting("command-host-fixture");
    // Both calls go out in one send, so the second is already in the input when quit_app runs.
    // Sent separately, it might arrive only after the host had gone, and the test would prove
    // nothing.
    quitting.send(R"({"id":1,"cmd":"quit_app"})" "\n" R"({"id":2,"cmd":"echo","args":{"value":2}})");
    EXPECT_EQ(quitting.wait_exit(), 0);
    // The process has already exited, so no further answer can come and a wait of zero is enough.
    EXPECT_EQ(quitting.answer(2, std::chrono::milliseconds(0)), "<no answer>");
}

}  // namespace
}  // namespace varnel::test
