/*
 * Models each control-plane message as a plain record, gathers the records into one variant inside
 * ClientMsg, and attaches a compile-time description to each record giving its tag and its member
 * pointers. A caller builds a record, lets it convert to ClientMsg, and hands that to the writer;
 * the reader goes the other way, from the tag to an alternative and its fields. A new message
 * therefore needs four matching edits: the record, its alias in ClientMsg, its place in Variant
 * and its table line. Field order lives in the table and variant order in Variant, and both are
 * visible from outside.
 */
#pragma once
// Every message the device sends to the server on the control plane.
//
// A message is a "t"-tagged JSON object. The window builds most of them and
// hands them over as a held JSON value (`client_msg_from_json`); the session
// writes them for the server (`client_msg_to_json`), "t" first and then the
// variant's fields in declaration order.
//
// The variants' shapes live in one table below (`Describe<ClientMsg::X>`: tag,
// fields, presence and when a field is left out); reading and writing are
// generic over that table, so no variant has a reader or writer of its own.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "protocol/json.hpp"

namespace varnel::protocol {

// One picture attached to a chat message: its media type and its bytes in
// padded standard base64. Both always written.
struct Attachment {
    std::string media_type;
    // Kept as text in its encoded form and written as it stands, so code that wants the picture's
    // bytes has to decode it first.
    std::string data;
    bool operator==(const Attachment&) const = default;
};

// The variants' records, outside ClientMsg so that they are complete (with
// their member defaults) before the variant type is formed. Use them as
// ClientMsg::Hello, ClientMsg::ChatSend, ...
namespace client_msgs {
using Text = std::string;
using OptText = std::optional<std::string>;

// Login and node messages.
struct Hello {
    // Required by the table: the 0 here is just the value of a freshly built record, and a message
    // that lacks the member is not read as 0. The type limits it to 0..65535.
    uint16_t proto = 0;
    Text device_id;
    Text public_key;
    // Absent and empty are different states. An absent invite is left out of the text, while a
    // present but empty one is written as "invite":"".
    OptText invite;
    OptText name;
    // Left out of the text when false, and read as false when missing. The two rules belong
    // together: without the second, a text written for a false value could not be read back.
    bool takeover = false;
    OptText member_name;
    bool zip = false;
    bool operator==(const Hello&) const = default;
};
struct Proof { Text signature; bool operator==(const Proof&) const = default; };
struct Echo { Text text; bool operator==(const Echo&) const = default; };

// Conversation turns.
struct ChatSend {
    // May be absent here, in which case it is left out. ChatRewind, ChatStop and others that act
    // on a session declare it as plain Text and so demand it.
    OptText session;
    Text text;
    OptText model;
    OptText effort;
    // An empty list is left out and a missing one reads as empty, so the text makes no difference
    // between "no images" and "an empty list of images".
    std::vector<Attachment> images;
    OptText folder;
    // Three states: absent, false and true. An explicit false is written as "plan":false, unlike
    // Hello's takeover, where false and missing are the same thing. Turning this into a plain bool
    // would lose the absent state.
    std::optional<bool> plan;
    OptText place;
    std::optional<bool> ask;
    bool operator==(const ChatSend&) const = default;
};
// Close to ChatSend, but the session is required and folder, place and ask do not exist here. A
// field added to one of the two is not picked up by the other, as they share no base.
struct ChatRewind {
    Text session;
    OptText at;
    Text text;
    OptText model;
    OptText effort;
    std::vector<Attachment> images;
    std::optional<bool> plan;
    bool operator==(const ChatRewind&) const = default;
};
struct ChatAnswer {
    Text session;
    Text id;
    // Held as a raw JSON value, so its shape is not fixed by this type: a text, a list or an
    // object all fit. Code that uses it must check the kind before taking it apart.
    json::Value answer;
    bool operator==(const ChatAnswer&) const = default;
};
struct ChatStop { Text session; bool operator==(const ChatStop&) const = default; };
struct ChatRefine {
    OptText session;
    Text text;
    bool operator==(const ChatRefine&) const = default;
};
// A record without fields: the tag is the whole message, written as {"t":"chat_list"}. Each such
// message still needs a struct of its own, because the variant tells its alternatives apart by
// type; an alias to another empty record would break is<T>() and as<T>().
struct ChatList { bool operator==(const ChatList&) const = default; };
struct MobilePair { bool operator==(const MobilePair&) const = default; };
struct ChatArchive {
    Text session;
    // Declared with `field` in the table, so it is required and false is written out. Either value
    // is a real instruction, and a missing member does not pass for false.
    bool archived = false;
    bool operator==(const ChatArchive&) const = default;
};
struct ChatRename {
    Text session;
    Text title;
    bool operator==(const ChatRename&) const = default;
};
struct ChatDelete { Text session; bool operator==(const ChatDelete&) const = default; };
struct TransferStart { bool operator==(const TransferStart&) const = default; };
struct ShopGet { bool operator==(const ShopGet&) const = default; };
// Missing reads as false, yet false is still written, because the table line has no omission rule:
// a default record gives {"t":"limit_resets","fresh":false}.
struct LimitResets { bool fresh = false; bool operator==(const LimitResets&) const = default; };
struct LimitResetUse { Text grant_id; bool operator==(const LimitResetUse&) const = default; };
struct LocalBackup { bool operator==(const LocalBackup&) const = default; };
struct LocalBackupDone {
    Text name;
    // 64 bits wide, so sizes of 4 GiB (4294967296) and above fit, which a uint32_t could not hold.
    uint64_t size = 0;
    bool operator==(const LocalBackupDone&) const = default;
};
// One piece of a longer transfer, with all four members required, `last` included. That is
// stricter than FilePut and ConvPut, where a missing `last` reads as false.
struct LocalRestoreChunk {
    Text id;
    uint32_t seq = 0;
    Text data;
    bool last = false;
    bool operator==(const LocalRestoreChunk&) const = default;
};
struct ShopOrder {
    Text plan;
    // May be missing when read and then becomes the empty text. It is still written when empty, so
    // reading and writing again can add "note":"" to a message that came without it.
    Text note;
    bool operator==(const ShopOrder&) const = default;
};
// Only `text` is required. The other three read as empty when missing, and are written even then,
// so the text always carries four members after the tag.
struct Report {
    Text text;
    Text log;
    Text version;
    Text os;
    bool operator==(const Report&) const = default;
};
// The query is required here and written even when empty, whereas PluginsGet lets its `q` be
// missing and leaves an empty one out.
struct ChatSearch { Text q; bool operator==(const ChatSearch&) const = default; };
struct ChatDeleteAll { bool operator==(const ChatDeleteAll&) const = default; };
struct ChatHistory {
    Text session;
    // Absent is the way to say that no bound is given. A present 0 is an ordinary value and is
    // written as "before":0, so test has_value() and not the number.
    std::optional<int64_t> before;
    bool operator==(const ChatHistory&) const = default;
};
struct ChatExport { Text session; bool operator==(const ChatExport&) const = default; };
struct ChatTranscript { Text session; bool operator==(const ChatTranscript&) const = default; };
struct SettingsGet { bool operator==(const SettingsGet&) const = default; };
// The values travel as one JSON value that this layer does not look into; neither the names nor
// the types of the settings are fixed here.
struct SettingsSet { json::Value values; bool operator==(const SettingsSet&) const = default; };
struct InstructionsGet { bool operator==(const InstructionsGet&) const = default; };
struct InstructionsSet { Text text; bool operator==(const InstructionsSet&) const = default; };
struct AccountGet { bool operator==(const AccountGet&) const = default; };
struct AccountLogin { bool operator==(const AccountLogin&) const = default; };
struct AccountCode { Text code; bool operator==(const AccountCode&) const = default; };
struct AccountLogout { bool operator==(const AccountLogout&) const = default; };
struct AccountTokenLogin { bool operator==(const AccountTokenLogin&) const = default; };
struct AccountToken { Text token; bool operator==(const AccountToken&) const = default; };
struct CloudGet { bool operator==(const CloudGet&) const = default; };
// With an empty `q` the text is just {"t":"plugins_get"}, and that text reads back as an empty
// `q`, so the round trip is exact.
struct PluginsGet { Text q; bool operator==(const PluginsGet&) const = default; };
struct PluginInstall { Text id; bool operator==(const PluginInstall&) const = default; };
struct PluginRemove { Text id; bool operator==(const PluginRemove&) const = default; };

// Cloud files and shell.
struct FilePut {
    Text id;
    uint32_t seq = 0;
    Text data;
    Text sum;
    bool last = false;
    // Left out when empty, while `size` beside it is written even when 0. A piece with neither set
    // therefore ends in "last":false,"size":0 with no name between them.
    Text name;
    uint64_t size = 0;
    bool operator==(const FilePut&) const = default;
};
struct FileCancel { Text id; bool operator==(const FileCancel&) const = default; };

// Conversations moved to and from this computer.
struct ConvMove { Text session; bool operator==(const ConvMove&) const = default; };
struct ConvGet {
    Text session;
    // A missing offset reads as 0, so a request without one equals a request with an explicit 0.
    // The writer still puts the 0 in the text.
    uint64_t offset = 0;
    bool operator==(const ConvGet&) const = default;
};
struct ConvStored {
    Text session;
    Text digest;
    bool operator==(const ConvStored&) const = default;
};
struct ConvCancel { Text session; bool operator==(const ConvCancel&) const = default; };
// Places its data by `offset`, not by a running number as FilePut does. The offset and `last` may
// be missing when read; session, data and sum may not.
struct ConvPut {
    Text session;
    uint64_t offset = 0;
    Text data;
    Text sum;
    bool last = false;
    bool operator==(const ConvPut&) const = default;
};

struct FileList {
    Text id;
    // May be missing, which reads as the empty path. FileGet and FileRemove use the same member
    // name but require it.
    Text path;
    bool operator==(const FileList&) const = default;
};
struct FileGet {
    Text id;
    Text path;
    uint64_t offset = 0;
    bool operator==(const FileGet&) const = default;
};
struct FileRemove {
    Text id;
    Text path;
    bool operator==(const FileRemove&) const = default;
};
struct CloudUndo {
    Text id;
    Text session;
    Text step;
    bool operator==(const CloudUndo&) const = default;
};

// Subscription and support.
struct SubGet { bool operator==(const SubGet&) const = default; };
// Both members may be missing, so {"t":"sub_renew"} reads as an empty lang and a false up. Written
// again, it becomes {"t":"sub_renew","lang":"","up":false}.
struct SubRenew {
    Text lang;
    bool up = false;
    bool operator==(const SubRenew&) const = default;
};
struct InvoiceOpen { Text number; bool operator==(const InvoiceOpen&) const = default; };
struct TicketList { bool operator==(const TicketList&) const = default; };
// Signed 64-bit, as in TicketReply and TicketClose; keep the three alike, since a narrower type in
// one of them could not carry every number the others accept. It is required, so 0 appears only if
// it was sent or never set.
struct TicketGet { int64_t ticket = 0; bool operator==(const TicketGet&) const = default; };
struct TicketNew {
    Text subject;
    Text text;
    bool operator==(const TicketNew&) const = default;
};
struct TicketReply {
    int64_t ticket = 0;
    Text text;
    bool operator==(const TicketReply&) const = default;
};
struct TicketClose { int64_t ticket = 0; bool operator==(const TicketClose&) const = default; };
struct ShellRun {
    Text id;
    Text command;
    bool operator==(const ShellRun&) const = default;
};
struct AccountAsk { bool operator==(const AccountAsk&) const = default; };

// The first three members are independent optionals and the type accepts any mix of them, even
// none; just `version` is required. Whoever handles the message has to decide which combinations
// make sense.
struct NodeHello {
    OptText node_id;
    OptText secret;
    OptText join_token;
    Text version;
    bool operator==(const NodeHello&) const = default;
};
struct NodeResponse {
    uint64_t id = 0;
    // Holds 0..65535. Like `id` and `body` it is required, so an empty body is written as
    // "body":"" and not dropped.
    uint16_t status = 0;
    Text body;
    bool operator==(const NodeResponse&) const = default;
};
struct NodeStats { json::Value stats; bool operator==(const NodeStats&) const = default; };
}  // namespace client_msgs

// Wraps the variant so that callers get named tests and accessors. The aliases name the very same
// types as client_msgs, which is why a table entry made for ClientMsg::Hello also serves
// client_msgs::Hello. The table macro spells its types through these aliases, so a record without
// one cannot have a table line.
struct ClientMsg {
    using Hello = client_msgs::Hello;
    using Proof = client_msgs::Proof;
    using Echo = client_msgs::Echo;
    using ChatSend = client_msgs::ChatSend;
    using ChatRewind = client_msgs::ChatRewind;
    using ChatAnswer = client_msgs::ChatAnswer;
    using ChatStop = client_msgs::ChatStop;
    using ChatRefine = client_msgs::ChatRefine;
    using ChatList = client_msgs::ChatList;
    using MobilePair = client_msgs::MobilePair;
    using ChatArchive = client_msgs::ChatArchive;
    using ChatRename = client_msgs::ChatRename;
    using ChatDelete = client_msgs::ChatDelete;
    using TransferStart = client_msgs::TransferStart;
    using ShopGet = client_msgs::ShopGet;
    using LimitResets = client_msgs::LimitResets;
    using LimitResetUse = client_msgs::LimitResetUse;
    using LocalBackup = client_msgs::LocalBackup;
    using LocalBackupDone = client_msgs::LocalBackupDone;
    using LocalRestoreChunk = client_msgs::LocalRestoreChunk;
    using ShopOrder = client_msgs::ShopOrder;
    using Report = client_msgs::Report;
    using ChatSearch = client_msgs::ChatSearch;
    using ChatDeleteAll = client_msgs::ChatDeleteAll;
    using ChatHistory = client_msgs::ChatHistory;
    using ChatExport = client_msgs::ChatExport;
    using ChatTranscript = client_msgs::ChatTranscript;
    using SettingsGet = client_msgs::SettingsGet;
    using SettingsSet = client_msgs::SettingsSet;
    using InstructionsGet = client_msgs::InstructionsGet;
    using InstructionsSet = client_msgs::InstructionsSet;
    using AccountGet = client_msgs::AccountGet;
    using AccountLogin = client_msgs::AccountLogin;
    using AccountCode = client_msgs::AccountCode;
    using AccountLogout = client_msgs::AccountLogout;
    using AccountTokenLogin = client_msgs::AccountTokenLogin;
    using AccountToken = client_msgs::AccountToken;
    using CloudGet = client_msgs::CloudGet;
    using PluginsGet = client_msgs::PluginsGet;
    using PluginInstall = client_msgs::PluginInstall;
    using PluginRemove = client_msgs::PluginRemove;
    using FilePut = client_msgs::FilePut;
    using FileCancel = client_msgs::FileCancel;
    using ConvMove = client_msgs::ConvMove;
    using ConvGet = client_msgs::ConvGet;
    using ConvStored = client_msgs::ConvStored;
    using ConvCancel = client_msgs::ConvCancel;
    using ConvPut = client_msgs::ConvPut;
    using FileList = client_msgs::FileList;
    using FileGet = client_msgs::FileGet;
    using FileRemove = client_msgs::FileRemove;
    using CloudUndo = client_msgs::CloudUndo;
    using SubGet = client_msgs::SubGet;
    using SubRenew = client_msgs::SubRenew;
    using InvoiceOpen = client_msgs::InvoiceOpen;
    using TicketList = client_msgs::TicketList;
    using TicketGet = client_msgs::TicketGet;
    using TicketNew = client_msgs::TicketNew;
    using TicketReply = client_msgs::TicketReply;
    using TicketClose = client_msgs::TicketClose;
    using ShellRun = client_msgs::ShellRun;
    using AccountAsk = client_msgs::AccountAsk;
    using NodeHello = client_msgs::NodeHello;
    using NodeResponse = client_msgs::NodeResponse;
    using NodeStats = client_msgs::NodeStats;

    // Declaration order: the order of the tags in the unknown-variant text.
    using Variant = std::variant<
        Hello, Proof, Echo, ChatSend, ChatRewind, ChatAnswer, ChatStop, ChatRefine, ChatList, MobilePair,
        ChatArchive, ChatRename, ChatDelete, TransferStart, ShopGet, LimitResets, LimitResetUse, LocalBackup,
        LocalBackupDone, LocalRestoreChunk, ShopOrder, Report, ChatSearch, ChatDeleteAll, ChatHistory, ChatExport,
        ChatTranscript, SettingsGet, SettingsSet, InstructionsGet, InstructionsSet, AccountGet, AccountLogin,
        AccountCode, AccountLogout, AccountTokenLogin, AccountToken, CloudGet, PluginsGet, PluginInstall,
        PluginRemove, FilePut, FileCancel, ConvMove, ConvGet, ConvStored, ConvCancel, ConvPut, FileList, FileGet,
        FileRemove, CloudUndo, SubGet, SubRenew, InvoiceOpen, TicketList, TicketGet, TicketNew, TicketReply,
        TicketClose, ShellRun, AccountAsk, NodeHello, NodeResponse, NodeStats>;
    // The bound for variant indexes: valid ones run from 0 (Hello) to kVariants - 1 (NodeStats).
    // It follows the list by itself, but inserting a type in the middle shifts the index of each
    // one after it, so do not store indexes.
    static constexpr size_t kVariants = std::variant_size_v<Variant>;

    // Public, so a whole new record can be assigned; that destroys the old one and leaves
    // references obtained from as<T>() dangling.
    Variant value;

    // Gives a Hello with proto 0 and empty texts, because a std::variant starts out as its first
    // alternative. Moving another type to the front of the list would change what a default
    // message is.
    ClientMsg() = default;
    // Lets a record be passed where a ClientMsg is expected, moving it in when it is an rvalue.
    // The first condition keeps this template from taking over copies: for a non-const ClientMsg,
    // T&& would match better than the copy constructor. It also stands first so that the
    // constructibility test is not reached for ClientMsg itself. The second makes unsuitable types
    // fail at the call, and not inside the initializer.
    template <class T>
        requires(!std::is_same_v<std::decay_t<T>, ClientMsg> && std::is_constructible_v<Variant, T &&>)
    ClientMsg(T&& v) : value(std::forward<T>(v)) {}

    // The "t" text of this message.
    std::string_view tag() const noexcept;
    // T must occur exactly once in Variant; anything else is a compile error and not a false
    // result.
    template <class T> bool is() const noexcept { return std::holds_alternative<T>(value); }
    // Throws std::bad_variant_access when another record is held, so ask is<T>() first or dispatch
    // on the tag. The reference points into this message and lives no longer than it does.
    template <class T> const T& as() const { return std::get<T>(value); }
    // Edits the held record in place. It cannot switch to another kind of message; assign to
    // `value` for that.
    template <class T> T& as() { return std::get<T>(value); }

    // Compares which record is held before comparing the members, so ChatStop and ChatExport with
    // the same session are unequal although their contents match.
    bool operator==(const ClientMsg&) const = default;
};

// Appends the message's compact JSON text: "t" first, then the fields in
// declaration order, leaving out what the table says to leave out.
void client_msg_to_json(const ClientMsg& msg, std::string& out);
std::string client_msg_to_string(const ClientMsg& msg);
// Appends one picture as {"media_type":…,"data":…}.
void attachment_to_json(const Attachment& a, std::string& out);

// Reads a message from a held JSON value (object form with "t" anywhere, or
// array form with the tag first), moving its texts and values into the
// message. Throws json::ParseError with the refusal text, without position.
ClientMsg client_msg_from_json(json::Value value);

// The variant index that the value of "t" names; throws json::ParseError
// ("unknown variant …" or "invalid type: …, expected variant identifier").
size_t client_msg_variant_id(const json::Value& tag);
// The tag of variant `index` (declaration order).
std::string_view client_msg_tag(size_t index);

}  // namespace varnel::protocol

// ---------------------------------------------------------------- the table
//
// One line per variant: its tag and its fields in declaration order. `field`
// is required (optional when the member is a std::optional, which is left out
// when absent), `defaulted` reads a missing member as the empty value;
// `when_omitted` says when a present field is still left out of the text.

namespace varnel::protocol::client_msg_rules {
// The predicates take the member by const reference, matching the member's type, and are passed to
// when_omitted by address. They are inline because this header may be included in several
// translation units.
inline bool is_false(const bool& b) { return !b; }
// Tests for length zero and nothing more: a text of a single space counts as present and is
// written.
inline bool is_empty_text(const std::string& s) { return s.empty(); }
inline bool is_empty_list(const std::vector<Attachment>& v) { return v.empty(); }
}  // namespace varnel::protocol::client_msg_rules

// Has no `tag`, since an attachment is not a message by itself but an element of the `images`
// lists. Both members use `field`, so a picture lacking either one is refused.
template <> struct varnel::json::Describe<varnel::protocol::Attachment> {
    using R = varnel::protocol::Attachment;
    static constexpr std::string_view expecting = "struct Attachment";
    // A tuple and not an array, because descriptors for members of different types may differ in
    // type themselves. Its order is the order in the text.
    static constexpr auto fields = std::make_tuple(field("media_type", &R::media_type), field("data", &R::data));
};

// Makes one Describe specialization per message. R is declared inside it so that the arguments can
// say &R::text whatever the record is called, and the variadic part lets the commas between fields
// through. With no fields it becomes std::make_tuple(), an empty tuple, as for ChatList. #Name
// turns the record's name into text: Hello gives "struct variant ClientMsg::Hello".
#define VARNEL_CLIENT_MSG(Name, tag_text, ...)                                                   \
    template <> struct varnel::json::Describe<varnel::protocol::ClientMsg::Name> {               \
        using R = varnel::protocol::ClientMsg::Name;                                             \
        static constexpr std::string_view tag = tag_text;                                        \
        static constexpr std::string_view expecting = "struct variant ClientMsg::" #Name;        \
        static constexpr auto fields = std::make_tuple(__VA_ARGS__);                             \
    };

// Written after a dot, so defaulted(...).VARNEL_ONLY_WHEN_TRUE becomes
// defaulted(...).when_omitted(...). Combine these shorthands with `defaulted` and not with a
// required `field`: otherwise the writer would leave out a member that the reader then insists on.
#define VARNEL_ONLY_WHEN_TRUE when_omitted(&varnel::protocol::client_msg_rules::is_false)
// Used where an empty text carries no meaning of its own: the `name` of FilePut and the `q` of
// PluginsGet.
#define VARNEL_ONLY_WHEN_TEXT when_omitted(&varnel::protocol::client_msg_rules::is_empty_text)
// Tied to std::vector<Attachment> through its predicate; a list of another element type needs a
// predicate of its own.
#define VARNEL_ONLY_WHEN_ANY when_omitted(&varnel::protocol::client_msg_rules::is_empty_list)

// The order must follow the struct, since the text is written in table order. With proto 3,
// device_id "d", public_key "k", zip true and the rest untouched, the text is
// {"t":"hello","proto":3,"device_id":"d","public_key":"k","zip":true}: the three optionals are
// absent and takeover is false. The tags and member names are the wire format, so renaming a C++
// member is harmless while changing a quoted name is not.
VARNEL_CLIENT_MSG(Hello, "hello", field("proto", &R::proto), field("device_id", &R::device_id),
                  field("public_key", &R::public_key), field("invite", &R::invite), field("name", &R::name),
                  defaulted("takeover", &R::takeover).VARNEL_ONLY_WHEN_TRUE, field("member_name", &R::member_name),
                  defaulted("zip", &R::zip).VARNEL_ONLY_WHEN_TRUE)
VARNEL_CLIENT_MSG(Proof, "proof", field("signature", &R::signature))
VARNEL_CLIENT_MSG(Echo, "echo", field("text", &R::text))
VARNEL_CLIENT_MSG(ChatSend, "chat_send", field("session", &R::session), field("text", &R::text),
                  field("model", &R::model), field("effort", &R::effort),
                  defaulted("images", &R::images).VARNEL_ONLY_WHEN_ANY, field("folder", &R::folder),
                  field("plan", &R::plan), field("place", &R::place), field("ask", &R::ask))
VARNEL_CLIENT_MSG(ChatRewind, "chat_rewind", field("session", &R::session), field("at", &R::at),
                  field("text", &R::text), field("model", &R::model), field("effort", &R::effort),
                  defaulted("images", &R::images).VARNEL_ONLY_WHEN_ANY, field("plan", &R::plan))
VARNEL_CLIENT_MSG(ChatAnswer, "chat_answer", field("session", &R::session), field("id", &R::id),
                  field("answer", &R::answer))
VARNEL_CLIENT_MSG(ChatStop, "chat_stop", field("session", &R::session))
VARNEL_CLIENT_MSG(ChatRefine, "chat_refine", field("session", &R::session), field("text", &R::text))
VARNEL_CLIENT_MSG(ChatList, "chat_list")
VARNEL_CLIENT_MSG(MobilePair, "mobile_pair")
VARNEL_CLIENT_MSG(ChatArchive, "chat_archive", field("session", &R::session), field("archived", &R::archived))
VARNEL_CLIENT_MSG(ChatRename, "chat_rename", field("session", &R::session), field("title", &R::title))
VARNEL_CLIENT_MSG(ChatDelete, "chat_delete", field("session", &R::session))
VARNEL_CLIENT_MSG(TransferStart, "transfer_start")
VARNEL_CLIENT_MSG(ShopGet, "shop_get")
VARNEL_CLIENT_MSG(LimitResets, "limit_resets", defaulted("fresh", &R::fresh))
VARNEL_CLIENT_MSG(LimitResetUse, "limit_reset_use", field("grant_id", &R::grant_id))
VARNEL_CLIENT_MSG(LocalBackup, "local_backup")
VARNEL_CLIENT_MSG(LocalBackupDone, "local_backup_done", field("name", &R::name), field("size", &R::size))
VARNEL_CLIENT_MSG(LocalRestoreChunk, "local_restore_chunk", field("id", &R::id), field("seq", &R::seq),
                  field("data", &R::data), field("last", &R::last))
VARNEL_CLIENT_MSG(ShopOrder, "shop_order", field("plan", &R::plan), defaulted("note", &R::note))
VARNEL_CLIENT_MSG(Report, "report", field("text", &R::text), defaulted("log", &R::log),
                  defaulted("version", &R::version), defaulted("os", &R::os))
VARNEL_CLIENT_MSG(ChatSearch, "chat_search", field("q", &R::q))
VARNEL_CLIENT_MSG(ChatDeleteAll, "chat_delete_all")
VARNEL_CLIENT_MSG(ChatHistory, "chat_history", field("session", &R::session), field("before", &R::before))
VARNEL_CLIENT_MSG(ChatExport, "chat_export", field("session", &R::session))
VARNEL_CLIENT_MSG(ChatTranscript, "chat_transcript", field("session", &R::session))
VARNEL_CLIENT_MSG(SettingsGet, "settings_get")
VARNEL_CLIENT_MSG(SettingsSet, "settings_set", field("values", &R::values))
VARNEL_CLIENT_MSG(InstructionsGet, "instructions_get")
VARNEL_CLIENT_MSG(InstructionsSet, "instructions_set", field("text", &R::text))
VARNEL_CLIENT_MSG(AccountGet, "account_get")
VARNEL_CLIENT_MSG(AccountLogin, "account_login")
VARNEL_CLIENT_MSG(AccountCode, "account_code", field("code", &R::code))
VARNEL_CLIENT_MSG(AccountLogout, "account_logout")
VARNEL_CLIENT_MSG(AccountTokenLogin, "account_token_login")
VARNEL_CLIENT_MSG(AccountToken, "account_token", field("token", &R::token))
VARNEL_CLIENT_MSG(CloudGet, "cloud_get")
VARNEL_CLIENT_MSG(PluginsGet, "plugins_get", defaulted("q", &R::q).VARNEL_ONLY_WHEN_TEXT)
VARNEL_CLIENT_MSG(PluginInstall, "plugin_install", field("id", &R::id))
VARNEL_CLIENT_MSG(PluginRemove, "plugin_remove", field("id", &R::id))
VARNEL_CLIENT_MSG(FilePut, "file_put", field("id", &R::id), field("seq", &R::seq), field("data", &R::data),
                  field("sum", &R::sum), defaulted("last", &R::last),
                  defaulted("name", &R::name).VARNEL_ONLY_WHEN_TEXT, defaulted("size", &R::size))
VARNEL_CLIENT_MSG(FileCancel, "file_cancel", field("id", &R::id))
VARNEL_CLIENT_MSG(ConvMove, "conv_move", field("session", &R::session))
VARNEL_CLIENT_MSG(ConvGet, "conv_get", field("session", &R::session), defaulted("offset", &R::offset))
VARNEL_CLIENT_MSG(ConvStored, "conv_stored", field("session", &R::session), field("digest", &R::digest))
VARNEL_CLIENT_MSG(ConvCancel, "conv_cancel", field("session", &R::session))
VARNEL_CLIENT_MSG(ConvPut, "conv_put", field("session", &R::session), defaulted("offset", &R::offset),
                  field("data", &R::data), field("sum", &R::sum), defaulted("last", &R::last))
VARNEL_CLIENT_MSG(FileList, "file_list", field("id", &R::id), defaulted("path", &R::path))
VARNEL_CLIENT_MSG(FileGet, "file_get", field("id", &R::id), field("path", &R::path),
                  defaulted("offset", &R::offset))
VARNEL_CLIENT_MSG(FileRemove, "file_remove", field("id", &R::id), field("path", &R::path))
VARNEL_CLIENT_MSG(CloudUndo, "cloud_undo", field("id", &R::id), field("session", &R::session),
                  field("step", &R::step))
VARNEL_CLIENT_MSG(SubGet, "sub_get")
VARNEL_CLIENT_MSG(SubRenew, "sub_renew", defaulted("lang", &R::lang), defaulted("up", &R::up))
VARNEL_CLIENT_MSG(InvoiceOpen, "invoice_open", field("number", &R::number))
VARNEL_CLIENT_MSG(TicketList, "ticket_list")
VARNEL_CLIENT_MSG(TicketGet, "ticket_get", field("ticket", &R::ticket))
VARNEL_CLIENT_MSG(TicketNew, "ticket_new", field("subject", &R::subject), field("text", &R::text))
VARNEL_CLIENT_MSG(TicketReply, "ticket_reply", field("ticket", &R::ticket), field("text", &R::text))
VARNEL_CLIENT_MSG(TicketClose, "ticket_close", field("ticket", &R::ticket))
VARNEL_CLIENT_MSG(ShellRun, "shell_run", field("id", &R::id), field("command", &R::command))
VARNEL_CLIENT_MSG(AccountAsk, "account_ask")
VARNEL_CLIENT_MSG(NodeHello, "node_hello", field("node_id", &R::node_id), field("secret", &R::secret),
                  field("join_token", &R::join_token), field("version", &R::version))
VARNEL_CLIENT_MSG(NodeResponse, "node_response", field("id", &R::id), field("status", &R::status),
                  field("body", &R::body))
VARNEL_CLIENT_MSG(NodeStats, "node_stats", field("stats", &R::stats))

#undef VARNEL_ONLY_WHEN_TRUE
#undef VARNEL_ONLY_WHEN_TEXT
#undef VARNEL_ONLY_WHEN_ANY
#undef VARNEL_CLIENT_MSG
