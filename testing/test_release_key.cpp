// The tests' release key, whose private half is in the repository: linked
// into test programs only, where this definition is taken in place of the
// build's (core/session/release_key.cpp) and notices signed by the tests
// verify.
#include "core/session/release_notice.hpp"

namespace varnel::core::inline session {

std::string_view release_public_key() { return VARNEL_TEST_RELEASE_KEY; }

}  // namespace varnel::core::session
