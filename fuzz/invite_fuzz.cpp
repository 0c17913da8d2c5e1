// Reads arbitrary text as an invite. A text that is taken gives the members
// it carried, unchanged; the hello's code is the invite's code for an invite
// and the text itself otherwise.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/session/invite.hpp"

using namespace varnel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::optional<core::Invite> invite = core::parse_invite(text);
    std::optional<std::string> code = core::invite_code_for_hello(text);
    if (!code || *code != (invite ? invite->c : text)) std::abort();
    if (invite && !core::parse_invite(text)) std::abort();
    return 0;
}
