/*
 * Checks the consent step of a tool call: how modes are parsed, which tools ask, and how a
 * question travels. ask_consent puts it on a queue, consent_forwarder shows it to the window, and
 * consent_reply brings the answer back through the table of pending questions. The fixture runs
 * this on four threads with a RecordingUi as the window. Tests steer it by the mode, the deny
 * flag, the reply time-out and a callback on window events, so mode and callback are set before
 * the question is asked.
 */
#include "core/session/consent.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <set>
#include <thread>

#include "core/session/app_services.hpp"
#include "testing/app_fakes.hpp"
#include "testing/test_io.hpp"

namespace asio = boost::asio;
using namespace varnel::core;
using varnel::test::RecordingUi;
using namespace std::chrono_literals;

namespace {

// Written out in full, not built by consent_decline_text, so that a change of wording makes the
// tests fail.
const std::string kDeclineExec =
    "the device owner declined this exec call; do not retry it \xE2\x80\x94 continue another way or say what you "
    "need and why";

// A multi-threaded runtime like the application's, with the consent state,
// the queue, the forwarder and a fake window wired as the set-up step does.
class ConsentFixture : public ::testing::Test {
protected:
    // Declared first and so destroyed last, after the members that hold its executor.
    varnel::test::TestIo io;
    // Keeps io.run() from returning while no coroutine is there yet or all are done.
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    std::vector<std::thread> threads;
    std::shared_ptr<ConsentState> state = new_consent_state(ConsentMode::Off);
    std::shared_ptr<PendingConsents> pending = std::make_shared<PendingConsents>();
    std::shared_ptr<RecordingUi> window = std::make_shared<RecordingUi>();
    // Stays invalid in tests that don't call setup_app; TearDown checks for that.
    std::future<void> forwarder;

    void SetUp() override {
        for (int i = 0; i < 4; ++i) threads.emplace_back([this] { io.run(); });
    }
    void TearDown() override {
        install_consent_channel(*state, ConsentQueueSender());  // closes the queue: the forwarder ends
        if (forwarder.valid()) {
            // A bounded wait, so a forwarder that does not end is reported as a failure and not as
            // a hang.
            EXPECT_EQ(forwarder.wait_for(10s), std::future_status::ready);
        }
        work.reset();
        // Needed before the join: run() then returns even if some work is left, such as a pending
        // timer.
        io.stop();
        // A std::thread destroyed while joinable ends the process, so each is joined here.
        for (auto& t : threads) t.join();
    }

    // Kept out of SetUp because one test needs the state without a channel.
    void setup_app() {
        auto q = make_consent_queue(io.get_executor());
        install_consent_channel(*state, std::move(q.sender));
        forwarder = asio::co_spawn(io, consent_forwarder(std::move(q.receiver), pending, window), asio::use_future);
    }

    // "ok", or the failure's text.
    std::future<std::string> ask(std::string kind, std::string summary) {
        // The lambda itself goes to co_spawn, which keeps it alive while its coroutine runs; the
        // captures live in the lambda, not in the coroutine frame.
        return asio::co_spawn(
            io,
            [s = state, kind, summary]() -> asio::awaitable<std::string> {
                try {
                    co_await ask_consent(s, kind, summary);
                    co_return "ok";
                } catch (const varnel::Error& e) {
                    co_return e.message();
                }
            },
            asio::use_future);
    }

    static std::string get(std::future<std::string>& f) {
        // 20 s is less than the default reply time-out of 120 s, so a lost answer shows as "<no
        // outcome>" and can't pass for a decline.
        if (f.wait_for(20s) != std::future_status::ready) return "<no outcome>";
        return f.get();
    }
};

TEST(ConsentModes, ParseTable) {
    // Case does not matter, and white space is trimmed at both ends, including the non-ASCII
    // U+3000 and U+00A0; inside a word it makes the text unknown. Empty text means Off. One
    // literal is split before "ALL" because a hex escape would take the A as a further digit.
    struct Case {
        const char* text;
        // Empty for text that names no mode.
        std::optional<ConsentMode> mode;
    } cases[] = {
        {"", ConsentMode::Off},          {"off", ConsentMode::Off},         {"skip", ConsentMode::Off},
        {"  \t ", ConsentMode::Off},     {"OFF", ConsentMode::Off},         {"exec", ConsentMode::Exec},
        {"ask-exec", ConsentMode::Exec}, {"  Ask-EXEC \n", ConsentMode::Exec}, {"all", ConsentMode::All},
        {"ask-all", ConsentMode::All},   {"\xE3\x80\x80" "ALL\xC2\xA0", ConsentMode::All},
        {"always", std::nullopt},        {"ask", std::nullopt},            {"ask exec", std::nullopt},
        {"exec.", std::nullopt},         {"\xC3\xA9xec", std::nullopt},     {"e\xC2\xA0xec", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_consent_mode(c.text), c.mode) << '"' << c.text << '"';
}

TEST(ConsentModes, RefusalQuotesTheText) {
    EXPECT_EQ(unknown_permission_mode_text("always"), "unknown permission mode \"always\"");
    // Quotes, backslashes and line feeds in the text are escaped, so the message stays on one
    // line.
    EXPECT_EQ(unknown_permission_mode_text("a\"b\\c\n"), "unknown permission mode \"a\\\"b\\\\c\\n\"");
}

TEST(ConsentModes, WhichKindsAsk) {
    auto s = new_consent_state(ConsentMode::Off);
    struct Case {
        // Raw numbers, so that 3 can be tried as well; it asks for nothing, just like 0.
        uint8_t mode;
        bool exec, fs_write, other;
    } cases[] = {{0, false, false, false}, {1, true, false, false}, {2, true, true, false}, {3, false, false, false}};
    for (const auto& c : cases) {
        set_consent_mode(*s, static_cast<ConsentMode>(c.mode));
        EXPECT_EQ(consent_needed(*s, "exec"), c.exec) << int(c.mode);
        EXPECT_EQ(consent_needed(*s, "fs_write"), c.fs_write) << int(c.mode);
        // fs_read asks in none of the modes, not even in 2, where exec and fs_write do.
        EXPECT_EQ(consent_needed(*s, "fs_read"), c.other) << int(c.mode);
    }
    EXPECT_FALSE(consent_deny_on(*s));
    set_consent_deny_flag(*s, true);
    EXPECT_TRUE(consent_deny_on(*s));
    // The default; the tests that change it do so on their own state.
    EXPECT_EQ(s->reply_timeout(), 120s);
}

TEST(ConsentModes, DeclineText) {
    EXPECT_EQ(consent_decline_text("exec"), kDeclineExec);
    // rfind with position 0 tests only whether the text starts this way.
    EXPECT_EQ(consent_decline_text("fs_write").rfind("the device owner declined this fs_write call; do not retry", 0), 0u);
}

// Calls that need no asking, or that are refused without asking, emit nothing.
TEST_F(ConsentFixture, AnsweredWithoutAsking) {
    setup_app();
    set_consent_mode(*state, ConsentMode::Off);
    auto a = ask("exec", "rm -rf build");
    EXPECT_EQ(get(a), "ok");

    set_consent_mode(*state, ConsentMode::Exec);
    // In Exec mode a file write goes through without a question.
    auto b = ask("fs_write", "write a.txt (3 bytes)");
    EXPECT_EQ(get(b), "ok");

    set_consent_mode(*state, ConsentMode::All);
    // The deny flag turns a call that would ask into a decline, and the window hears nothing of
    // it.
    set_consent_deny_flag(*state, true);
    auto c = ask("exec", "ls");
    EXPECT_EQ(get(c), kDeclineExec);
    EXPECT_TRUE(window->events().empty());
}

TEST_F(ConsentFixture, NoWindowChannelOrForwarderGoneDeclines) {
    set_consent_mode(*state, ConsentMode::Exec);
    // With no channel installed there is nobody to ask, and the call is declined, not let through.
    auto a = ask("exec", "ls");
    EXPECT_EQ(get(a), kDeclineExec);

    {
        auto q = make_consent_queue(io.get_executor());
        // Only the sender moves into the state; the receiver stays in `q` and dies with the block.
        install_consent_channel(*state, std::move(q.sender));
    }  // the receiver is dropped: the queue is closed
    auto b = ask("exec", "ls");
    EXPECT_EQ(get(b), kDeclineExec);
}

TEST_F(ConsentFixture, WindowAnswersYesAndNo) {
    setup_app();
    set_consent_mode(*state, ConsentMode::All);
    // Atomic because the test thread changes it while the callback may read it on an io thread.
    std::atomic<bool> allow{true};
    window->set_on_event([&](const RecordingUi::Event& e) {
        // Replies from inside the event, so the id must already be pending when the window is
        // told; a reply to an unknown id is ignored.
        consent_reply(*pending, e.payload.get("id")->as_uint(), allow.load());
    });
    auto a = ask("exec", "ls -la");
    EXPECT_EQ(get(a), "ok");
    // Changed only after the first outcome is in, so it can't affect that answer.
    allow = false;
    auto b = ask("fs_write", "edit src/main.cpp (1 replaced)");
    EXPECT_EQ(get(b),
              "the device owner declined this fs_write call; do not retry it \xE2\x80\x94 continue another way or "
              "say what you need and why");

    auto events = window->events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "varnel-consent");
    // Ids start at 1 in a fresh table and go up by one for each question.
    EXPECT_EQ(varnel::json::to_string(events[0].payload), R"({"id":1,"summary":"ls -la","tool":"exec"})");
    EXPECT_EQ(varnel::json::to_string(events[1].payload),
              R"x({"id":2,"summary":"edit src/main.cpp (1 replaced)","tool":"fs_write"})x");
    EXPECT_EQ(pending->size(), 0u);
}

// The owner never answers: the call declines after the time-out, the question
// is forgotten, and an answer that comes later changes nothing.
TEST_F(ConsentFixture, NoAnswerTimesOutAndLateAnswerIsIgnored) {
    setup_app();
    set_consent_mode(*state, ConsentMode::Exec);
    state->set_reply_timeout(30ms);
    auto a = ask("exec", "make");
    EXPECT_EQ(get(a), kDeclineExec);
    // The short time-out may decline the call before the window has recorded its event, so the
    // event is waited for.
    ASSERT_TRUE(window->wait_for(1));
    EXPECT_FALSE(pending->contains(1));
    consent_reply(*pending, 1, true);  // late: ignored
    consent_reply(*pending, 999, true);  // never issued: ignored

    // The next question gets the next id and works as usual.
    state->set_reply_timeout(120s);
    window->set_on_event([&](const RecordingUi::Event& e) { consent_reply(*pending, e.payload.get("id")->as_uint(), true); });
    auto b = ask("exec", "make test");
    EXPECT_EQ(get(b), "ok");
    // The ignored replies have not changed the numbering.
    EXPECT_EQ(window->events().at(1).payload.get("id")->as_uint(), 2u);
}

TEST_F(ConsentFixture, AnswersInAnyOrder) {
    setup_app();
    set_consent_mode(*state, ConsentMode::Exec);
    auto first = ask("exec", "one");
    // Waiting here fixes the order of the ids; two calls started together on four threads could
    // get them either way round.
    ASSERT_TRUE(window->wait_for(1));
    auto second = ask("exec", "two");
    ASSERT_TRUE(window->wait_for(2));
    auto events = window->events();
    uint64_t n = events[0].payload.get("id")->as_uint();
    EXPECT_EQ(events[1].payload.get("id")->as_uint(), n + 1);

    consent_reply(*pending, n + 1, false);
    EXPECT_EQ(get(second), kDeclineExec);
    // The answer to the second question must not release the first, which stays pending.
    EXPECT_EQ(first.wait_for(50ms), std::future_status::timeout);
    EXPECT_TRUE(pending->contains(n));
    consent_reply(*pending, n, true);
    EXPECT_EQ(get(first), "ok");
}

// A dropped reply declines at once, and a request cancelled with its session
// leaves no question behind.
TEST_F(ConsentFixture, DroppedReplyAndCancelledAsker) {
    setup_app();
    set_consent_mode(*state, ConsentMode::Exec);
    auto a = ask("exec", "a");
    ASSERT_TRUE(window->wait_for(1));
    pending->take(1);  // the reply sender is dropped unanswered
    EXPECT_EQ(get(a), kDeclineExec);

    // The session's requests and their cancellation share one strand.
    auto strand = asio::make_strand(io);
    asio::cancellation_signal cancel;
    // Spawned directly and not through ask(), as the cancellation slot has to be bound to the
    // completion token.
    auto b = asio::co_spawn(strand, ask_consent(state, "exec", "b"),
                            asio::bind_cancellation_slot(cancel.slot(), asio::use_future));
    // Counts all events so far: the first question's and this one's.
    ASSERT_TRUE(window->wait_for(2));
    EXPECT_TRUE(pending->contains(2));
    asio::post(strand, [&] { cancel.emit(asio::cancellation_type::terminal); });
    ASSERT_EQ(b.wait_for(20s), std::future_status::ready);
    // A cancelled asker ends with an error, so the call can't go on as if it had been allowed.
    EXPECT_THROW(b.get(), varnel::Error);
    EXPECT_FALSE(pending->contains(2));
}

// Many requests ask at once from several threads; each gets its own id and
// its own answer.
TEST_F(ConsentFixture, ManyConcurrentQuestions) {
    setup_app();
    set_consent_mode(*state, ConsentMode::All);
    constexpr int kN = 300;
    // Answers arrive from another thread, in reverse order of a batch, while
    // questions keep coming.
    std::mutex m;
    // Questions in the order the window got them; filled on the io threads and read by the
    // answerer, both under `m`.
    std::vector<std::pair<uint64_t, std::string>> seen;
    // Only records the question; the replies come from the answerer thread.
    window->set_on_event([&](const RecordingUi::Event& e) {
        std::lock_guard lk(m);
        seen.emplace_back(e.payload.get("id")->as_uint(), e.payload.get("summary")->as_string());
    });
    std::vector<std::future<std::string>> outcomes;
    for (int i = 0; i < kN; ++i) outcomes.push_back(ask(i % 3 ? "exec" : "fs_write", "q" + std::to_string(i)));
    std::thread answerer([&] {
        // Index of the first entry in `seen` that has no reply yet.
        size_t done = 0;
        while (done < kN) {
            std::vector<std::pair<uint64_t, std::string>> batch;
            {
                std::lock_guard lk(m);
                // Copied under the lock but answered outside it, so that window events are not
                // held up by the replies.
                batch.assign(seen.begin() + done, seen.end());
            }
            for (auto it = batch.rbegin(); it != batch.rend(); ++it) {
                // The summary carries the number: "q17" gives 17, which is odd and so declined.
                int i = std::stoi(it->second.substr(1));
                consent_reply(*pending, it->first, i % 2 == 0);
            }
            done += batch.size();
            if (batch.empty()) std::this_thread::sleep_for(1ms);
        }
    });
    for (int i = 0; i < kN; ++i) {
        // For example, 4 is even and gives "ok", while 3 is odd and divisible by 3 and gives the
        // fs_write decline. An answer that reached the wrong asker would show up here.
        std::string want = i % 2 == 0 ? "ok" : consent_decline_text(i % 3 ? "exec" : "fs_write");
        // EXPECT and not ASSERT, because leaving the test early would skip the join below.
        EXPECT_EQ(get(outcomes[i]), want) << i;
    }
    answerer.join();
    std::set<uint64_t> ids;
    for (const auto& e : window->events()) ids.insert(e.payload.get("id")->as_uint());
    // 300 different ids with 1 as the lowest and 300 as the highest can only be 1 to 300 with no
    // gap.
    EXPECT_EQ(ids.size(), size_t(kN));
    EXPECT_EQ(*ids.begin(), 1u);
    EXPECT_EQ(*ids.rbegin(), uint64_t(kN));
    EXPECT_EQ(pending->size(), 0u);
}

}  // namespace
