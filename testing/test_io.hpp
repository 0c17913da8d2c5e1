#pragma once
// An io_context for tests that outlives the blocking pool's hand-backs: a
// pool thread may still be inside its post to this context when the caller
// has already resumed and the test is ending.
#include <boost/asio/io_context.hpp>

#include "core/base/runtime.hpp"

namespace varnel::test {

class TestIo : public boost::asio::io_context {
public:
    ~TestIo() { core::wait_blocking_pool_idle(); }
};

}  // namespace varnel::test
