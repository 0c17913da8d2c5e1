// Reads arbitrary bytes as a conversation file stored on this computer: the
// listing, the events and a piece read back. Each must answer or fail with
// an error, never crash; a listed entry carries the head the events reader
// accepts, and the events read are exactly as many as the head says.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include "desktop/commands/conversations.hpp"
#include "core/platform/files.hpp"
#include "protocol/base64.hpp"

using namespace varnel;
using namespace varnel::desktop;
namespace fs = std::filesystem;

namespace {

constexpr const char* kAccount = "fuzz";
constexpr const char* kId = "0123abcd-0000-4000-8000-00000000cafe";

// A private data folder for this process, in memory when the system has one.
fs::path setup_folder() {
    std::string base = fs::exists("/dev/shm") ? "/dev/shm/conv-fuzz-XXXXXX" : "/tmp/conv-fuzz-XXXXXX";
    if (!::mkdtemp(base.data())) std::abort();
    ::setenv("XDG_CONFIG_HOME", base.c_str(), 1);
    fs::path folder = conversations_folder(kAccount);
    fs::create_directories(folder);
    std::atexit([] { fs::remove_all(fs::path(std::getenv("XDG_CONFIG_HOME"))); });
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fs::path folder = setup_folder();
    const fs::path stored = conversation_path(kAccount, kId, false);
    {
        std::ofstream out(stored, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out) std::abort();
    }

    json::Value listed = conv_list(kAccount);
    if (!listed.is_array() || listed.as_array().size() > 1) std::abort();

    bool events_ok = false;
    try {
        json::Value events = conv_events(kAccount, kId);
        events_ok = true;
        core::LineReader reader;
        core::Fd file = core::open_for_reading(stored);
        reader.reset(file.get());
        std::optional<json::Value> head = read_conversation_head(reader);
        if (!head) std::abort();
        const json::Value* count = head->get("events");
        uint64_t want = count && count->is_uint() ? count->as_uint() : 0;
        if (!events.is_array() || events.as_array().size() != want) std::abort();
    } catch (const std::exception&) {
    }
    // A listed file is one whose head reads and names this id; its events may still be cut short.
    if (!listed.as_array().empty()) {
        const json::Value& entry = listed.as_array()[0];
        const json::Value* id = entry.get("head") ? entry.get("head")->get("id") : nullptr;
        if (!id || !id->is_string() || id->as_string() != kId) std::abort();
        const json::Value* bytes = entry.get("size");
        if (!bytes || !bytes->is_uint() || bytes->as_uint() != size) std::abort();
    } else if (events_ok) {
        // The events reader took a head the listing did not: only a head
        // naming another id may differ.
        core::LineReader reader;
        core::Fd file = core::open_for_reading(stored);
        reader.reset(file.get());
        std::optional<json::Value> head = read_conversation_head(reader);
        const json::Value* id = head ? head->get("id") : nullptr;
        if (id && id->is_string() && id->as_string() == kId) std::abort();
    }

    // A piece's buffer is as long as asked, so ask for little.
    uint64_t offset = size ? data[0] % (size + 1) : 0;
    uint64_t len = size ? data[size - 1] : 0;
    std::string piece = protocol::base64_encode(std::string(reinterpret_cast<const char*>(data), size).substr(offset, len));
    if (conv_read(kAccount, kId, offset, len) != piece) std::abort();
    return 0;
}
