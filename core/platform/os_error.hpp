#pragma once
// Operating-system failures as the user reads them: strerror wording.
//
// Threads: any thread; values only. strerror's text is read at once, so an
// OsError may cross threads.
#include <cerrno>
#include <cstring>
#include <string>

#include "protocol/error.hpp"

namespace varnel::core::inline platform {

inline std::string os_error_text(int err) { return std::strerror(err); }

// A failure of the system: strerror's text, with the number kept for the
// callers that decide on it (a missing file, one another program holds).
// context() gives a plain Error; decide on code() before wrapping.
class OsError : public Error {
public:
    explicit OsError(int err) : Error(os_error_text(err)), code_(err) {}
    int code() const noexcept { return code_; }

private:
    int code_;
};

// The failure of the last system call (or of `err`).
inline OsError os_error(int err = errno) { return OsError(err); }

}  // namespace varnel::core::platform
