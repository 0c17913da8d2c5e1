#pragma once
// Outbound HTTPS: one GET, the body handed over as it arrives.
//
// Threads: blocks until the exchange ends; call it on the blocking pool, any
// number at once. Certificates are checked as usual against the system's
// authorities, or against the file named by SSL_CERT_FILE when that is set
// (how tests trust their own authority).
//
// Bounds: nothing of the body is held here; each piece goes to the sink at
// once, and the sink decides what to keep and where to stop (callers that
// keep the body in memory cap it there).
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace varnel::desktop::platform {

struct FetchLimits {
    std::chrono::milliseconds total;  // the whole exchange, body included
    long max_redirects = 10;
};

// GETs `url`, which must be https, as must every redirect. Each piece of the
// final body goes to `sink` (an exception it throws ends the fetch and is
// thrown on). Gives the final status. Throws varnel::Error with libcurl's
// text for a transport failure, a time-out, a refused redirect, and, when
// `fail_on_error_status`, for a status from 400 ("The requested URL returned
// error: 404").
long fetch_https(const std::string& url, const FetchLimits& limits, bool fail_on_error_status,
                 const std::function<void(std::string_view)>& sink);

}  // namespace varnel::desktop::platform
