#pragma once
// The failure type of every layer: a message with context lines. Callers that
// show one text show the outermost message.
#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace varnel {

class Error : public std::exception {
public:
    explicit Error(std::string message) { chain_.push_back(std::move(message)); }

    // Wraps this failure in an outer message; the inner ones stay as context.
    Error context(std::string outer) const& {
        Error e(*this);
        e.chain_.insert(e.chain_.begin(), std::move(outer));
        return e;
    }
    Error context(std::string outer) && {
        chain_.insert(chain_.begin(), std::move(outer));
        return std::move(*this);
    }

    // The outermost message: what callers show.
    const std::string& message() const noexcept { return chain_.front(); }
    // Outermost first.
    const std::vector<std::string>& chain() const noexcept { return chain_; }
    // Every message, outermost first, joined by ": " — for logs.
    std::string full() const {
        std::string s;
        for (const auto& m : chain_) {
            if (!s.empty()) s += ": ";
            s += m;
        }
        return s;
    }
    const char* what() const noexcept override { return chain_.front().c_str(); }

private:
    std::vector<std::string> chain_;
};

// The outermost message of any exception: Error's own, what() otherwise.
inline std::string outermost_message(const std::exception& e) { return e.what(); }

}  // namespace varnel
