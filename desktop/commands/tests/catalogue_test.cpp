/*
 * Checks the JSON description that command_catalogue makes of a CommandTable. Handlers are
 * registered with their argument keys, and the catalogue pairs those keys with type names taken
 * from the handlers' parameters; no handler is run.
 */
#include "desktop/commands/catalogue.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace varnel;
using namespace varnel::desktop;

namespace {

// Rows of both kinds and every argument type, and the parameters the
// dispatcher supplies, which are no arguments of the page's.
TEST(CommandCatalogue, NamesEachRowsKindAndArgumentsInTheRowsOrder) {
    CommandTable table;
    // Keys pair with parameters by position, so "big" becomes u64 because the third parameter is a
    // uint64_t.
    table.at_once("b_now", {"text", "flag", "big", "small"}, [](std::string, bool, uint64_t, uint32_t) {});
    table.task("a_later", {"maybe", "maybe_big", "maybe_small", "value", "names"},
               [](std::optional<std::string>, std::optional<uint64_t>, std::optional<uint32_t>, json::Value,
                  std::vector<std::string>) -> boost::asio::awaitable<void> { co_return; });
    // One key serves three parameters: Application& and AppState& take no key and do not appear in
    // the catalogue.
    table.at_once("c_supplied", {"only"}, [](Application&, AppState&, bool) {});
    // Rows come out by name, a, b, c, although b was registered first.
    EXPECT_EQ(json::to_string(command_catalogue(table)),
              R"({"commands":[)"
              R"({"args":[{"key":"maybe","type":"optional_text"},{"key":"maybe_big","type":"optional_u64"},)"
              R"({"key":"maybe_small","type":"optional_u32"},{"key":"value","type":"any"},)"
              R"({"key":"names","type":"text_list"}],"kind":"task","name":"a_later"},)"
              R"({"args":[{"key":"text","type":"text"},{"key":"flag","type":"bool"},{"key":"big","type":"u64"},)"
              R"({"key":"small","type":"u32"}],"kind":"at_once","name":"b_now"},)"
              R"({"args":[{"key":"only","type":"bool"}],"kind":"at_once","name":"c_supplied"}]})");
}

}  // namespace
