#include "core/base/unbounded_queue.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace asio = boost::asio;
using namespace varnel::core;
using varnel::protocol::Notify;

// One waiter on two queues through a shared notifier: items sent from other
// threads before and after it starts waiting all arrive, and it sees each
// queue end once its senders are gone.
TEST(UnboundedQueue, OneWaiterTakesFromSeveralQueues) {
    asio::io_context io;
    auto a = make_unbounded_queue<std::string>(io.get_executor());
    auto b = make_unbounded_queue<std::string>(io.get_executor());
    a.sender.send("a0");  // before the waiter registers: not missed
    auto ready = std::make_shared<Notify>(io.get_executor());
    a.receiver.wake_with(ready);
    b.receiver.wake_with(ready);

    std::vector<std::string> got;
    auto waiter = [&]() -> asio::awaitable<void> {
        while (!(a.receiver.ended() && b.receiver.ended())) {
            bool took = false;
            for (auto* rx : {&a.receiver, &b.receiver}) {
                if (auto item = rx->try_receive()) {
                    got.push_back(*item);
                    took = true;
                }
            }
            if (!took) co_await ready->wait();
        }
    };
    auto done = asio::co_spawn(io, waiter(), asio::use_future);
    std::thread io_thread([&] { io.run(); });
    std::thread senders([txa = std::move(a.sender), txb = std::move(b.sender)]() mutable {
        for (int i = 1; i <= 50; ++i) {
            txa.send("a" + std::to_string(i));
            txb.send("b" + std::to_string(i));
        }
    });  // both senders go with the thread's closure
    senders.join();
    done.get();
    io_thread.join();
    ASSERT_EQ(got.size(), 101u);
    // Each queue keeps its own order.
    std::vector<std::string> from_a, from_b;
    for (auto& s : got) (s[0] == 'a' ? from_a : from_b).push_back(s);
    for (size_t i = 0; i < from_a.size(); ++i) EXPECT_EQ(from_a[i], "a" + std::to_string(i));
    for (size_t i = 0; i < from_b.size(); ++i) EXPECT_EQ(from_b[i], "b" + std::to_string(i + 1));
}

// A sender held past its receiver and the receiver's io_context (a
// process-wide slot) gives items back and is dropped without touching them.
TEST(UnboundedQueue, SenderOutlivesTheReceiversContext) {
    UnboundedSender<std::string> kept;
    {
        asio::io_context io;
        auto q = make_unbounded_queue<std::string>(io.get_executor());
        q.receiver.wake_with(std::make_shared<Notify>(io.get_executor()));
        kept = q.sender;
        EXPECT_EQ(kept.send("taken"), std::nullopt);
    }
    EXPECT_EQ(kept.send("late"), std::optional<std::string>("late"));
    kept = UnboundedSender<std::string>();  // the last sender goes
}
