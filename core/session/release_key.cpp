// The build's release key, in a unit of its own: test programs link
// testing/test_release_key.cpp, whose definition stands in for this one, so
// the tests' key never reaches a program a user runs.
#include "core/session/release_notice.hpp"

#ifndef VARNEL_RELEASE_KEY
#define VARNEL_RELEASE_KEY ""
#endif

namespace varnel::core::inline session {

std::string_view release_public_key() { return VARNEL_RELEASE_KEY; }

}  // namespace varnel::core::session
