#pragma once
// Operating-system failures as the user reads them: strerror wording.
#include <cerrno>
#include <cstring>
#include <string>

#include "protocol/error.hpp"

namespace varnel::core {

inline std::string os_error_text(int err) { return std::strerror(err); }

// The failure of the last system call, as an Error.
inline Error os_error(int err = errno) { return Error(os_error_text(err)); }

}  // namespace varnel::core
