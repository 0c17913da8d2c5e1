// Reads arbitrary JSON as the page's arguments to a row that takes one of
// every argument kind. The reader must take exactly what a plain reading of
// each kind takes, in row order, and refuse at the first key that fails with
// that key's own text.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "desktop/commands/command_table.hpp"

using namespace varnel;
using namespace varnel::desktop;

namespace {

using Page = std::tuple<std::string, bool, uint64_t, uint32_t, std::optional<std::string>, std::optional<uint64_t>,
                        std::optional<uint32_t>, json::Value, std::vector<std::string>>;

const std::vector<ArgSpec> kArgs = {
    {"text", ArgKind::Text},       {"flag", ArgKind::Bool},     {"big", ArgKind::U64},
    {"small", ArgKind::U32},       {"note", ArgKind::OptText},  {"maybe_big", ArgKind::OptU64},
    {"maybe_small", ArgKind::OptU32}, {"any", ArgKind::Any},    {"names", ArgKind::TextList},
};

// The plain reading of one kind: whether `v` (null when missing) is taken.
bool takes(ArgKind kind, const json::Value* v) {
    // A missing value gives false here, so the callers need no null test. With UINT64_MAX only the
    // type matters; with UINT32_MAX 4294967295 is taken and 4294967296 refused.
    auto uint_upto = [&](uint64_t max) { return v && v->is_uint() && v->as_uint() <= max; };
    // For the optional kinds an explicit null counts the same as a missing key. Testing this first
    // also keeps `v->` below from a null pointer.
    bool absent = !v || v->is_null();
    switch (kind) {
        case ArgKind::Text: return v && v->is_string();
        case ArgKind::Bool: return v && v->is_bool();
        case ArgKind::U64: return uint_upto(UINT64_MAX);
        case ArgKind::U32: return uint_upto(UINT32_MAX);
        case ArgKind::OptText: return absent || v->is_string();
        case ArgKind::OptU64: return absent || uint_upto(UINT64_MAX);
        case ArgKind::OptU32: return absent || uint_upto(UINT32_MAX);
        // A null sent by the page is a value of this kind; only a missing key is refused.
        case ArgKind::Any: return v != nullptr;
        case ArgKind::TextList:
            // An empty array is taken, while a single item that is not a string refuses the whole
            // list.
            if (!v || !v->is_array()) return false;
            for (const auto& item : v->as_array())
                if (!item.is_string()) return false;
            return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    json::Value args;
    try {
        args = json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const json::ParseError&) {
        return 0;
    }
    // The copy is made before extract runs, so the checks below do not depend on what extract
    // leaves in `args`.
    const json::Value original = args;
    Page page;
    std::string error;
    bool ok = detail::extract("probe", kArgs, args, page, error, std::make_index_sequence<std::tuple_size_v<Page>>{});

    // Empty stands for "must succeed", so it is set on each path where a refusal is expected.
    std::string expected_error;
    if (!original.is_object()) {
        expected_error = detail::arguments_not_object_text("probe", kArgs[0].key);
    } else {
        // For {"text":"a","flag":1} the walk passes "text" and stops at "flag" with the
        // wrong-argument text; "big" is missing too but is not reached.
        for (const auto& arg : kArgs) {
            const json::Value* v = original.get(arg.key);
            if (takes(arg.kind, v)) continue;
            expected_error = v ? detail::wrong_argument_text("probe", arg.key, arg.kind)
                               : detail::missing_argument_text("probe", arg.key);
            break;
        }
    }
    if (ok != expected_error.empty() || (!ok && error != expected_error)) std::abort();
    if (!ok) return 0;

    // The required keys are dereferenced without a test because success, checked above, means
    // takes() accepted each row.
    auto member = [&](const char* key) { return original.get(key); };
    if (std::get<0>(page) != member("text")->as_string()) std::abort();
    if (std::get<1>(page) != member("flag")->as_bool()) std::abort();
    if (std::get<2>(page) != member("big")->as_uint()) std::abort();
    if (std::get<3>(page) != member("small")->as_uint()) std::abort();
    // Exactly one of "has a value" and "absent" must hold, and `read` runs only when the value is
    // there.
    auto same_opt = [&](const auto& got, const char* key, auto read) {
        const json::Value* v = member(key);
        bool absent = !v || v->is_null();
        return got.has_value() != absent && (absent || *got == read(*v));
    };
    if (!same_opt(std::get<4>(page), "note", [](const json::Value& v) { return v.as_string(); })) std::abort();
    if (!same_opt(std::get<5>(page), "maybe_big", [](const json::Value& v) { return v.as_uint(); })) std::abort();
    if (!same_opt(std::get<6>(page), "maybe_small", [](const json::Value& v) { return v.as_uint(); })) std::abort();
    if (!(std::get<7>(page) == *member("any"))) std::abort();
    const auto& names = member("names")->as_array();
    if (std::get<8>(page).size() != names.size()) std::abort();
    for (size_t i = 0; i < names.size(); ++i)
        if (std::get<8>(page)[i] != names[i].as_string()) std::abort();
    return 0;
}
