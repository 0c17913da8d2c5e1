/*
 * Performs one blocking HTTPS GET through a libcurl easy handle made for that call. Body pieces
 * pass from libcurl through `on_body` to the caller's sink, and a `Transfer` on the stack carries
 * an exception from the sink back to `fetch_https`, which throws it on.
 */
#include "desktop/platform/fetch.hpp"

#include <curl/curl.h>

#include <cstdlib>
#include <exception>
#include <memory>

#include "protocol/error.hpp"

namespace varnel::desktop::platform {

namespace {

struct Transfer {
    const std::function<void(std::string_view)>* sink;
    std::exception_ptr failed;
};

// An exception must not unwind through libcurl's C frames, so it is stored and the transfer
// aborted by the error return.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    try {
        (*t->sink)(std::string_view(data, size * count));
    } catch (...) {
        t->failed = std::current_exception();
        return CURL_WRITEFUNC_ERROR;
    }
    return size * count;
}

void init_once() {
    // Thread-safe since libcurl 7.84; done once for the process.
    static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    // The static keeps the first result, so after a failed setup each later call throws too.
    if (code != CURLE_OK) throw Error(curl_easy_strerror(code));
}

}  // namespace

long fetch_https(const std::string& url, const FetchLimits& limits, bool fail_on_error_status,
                 const std::function<void(std::string_view)>& sink) {
    init_once();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) throw Error("cannot make an HTTP client");
    CURL* c = curl.get();
    char message[CURL_ERROR_SIZE] = {};
    Transfer transfer{&sink, nullptr};
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, message);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // threads: no SIGALRM for name look-ups
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, limits.max_redirects);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
    // When on, a 404 makes the perform call fail; when off, its body reaches the sink and 404 is
    // returned.
    curl_easy_setopt(c, CURLOPT_FAILONERROR, fail_on_error_status ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    // libcurl reads no such variable by itself (only the curl tool does).
    if (const char* ca = std::getenv("SSL_CERT_FILE"); ca && *ca) curl_easy_setopt(c, CURLOPT_CAINFO, ca);

    CURLcode code = curl_easy_perform(c);
    // Checked before `code`: a sink failure also makes libcurl report a write error, which would
    // hide the original exception.
    if (transfer.failed) std::rethrow_exception(transfer.failed);
    // The buffer stays empty when libcurl has no detail to give; the code's general text then
    // stands in.
    if (code != CURLE_OK) throw Error(message[0] ? message : curl_easy_strerror(code));
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

}  // namespace varnel::desktop::platform
