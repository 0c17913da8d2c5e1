#include "core/platform/secret_store.hpp"

#include <libsecret/secret.h>

#include "protocol/error.hpp"

namespace varnel::core::inline platform {

namespace {

struct ErrorGuard {
    GError* error = nullptr;
    ~ErrorGuard() {
        if (error) g_error_free(error);
    }
    std::string text() const { return error && error->message ? error->message : "unknown error"; }
};

// Attribute names are fixed: entries written earlier must be found again.
SecretSchema make_schema(const std::string& name) {
    SecretSchema schema{};
    schema.name = name.c_str();
    schema.flags = SECRET_SCHEMA_NONE;
    schema.attributes[0] = {"target", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema.attributes[1] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema.attributes[2] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema.attributes[3] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return schema;
}

}  // namespace

bool secret_service_available() {
    ErrorGuard err;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err.error);
    if (!service) return false;
    g_object_unref(service);
    return true;
}

std::optional<std::string> secret_lookup(const SecretEntry& entry) {
    SecretSchema schema = make_schema(entry.schema);
    ErrorGuard err;
    gchar* secret = secret_password_lookup_sync(&schema, nullptr, &err.error, "target", entry.target.c_str(), nullptr);
    if (err.error) throw Error(err.text());
    if (!secret) return std::nullopt;
    std::string out(secret);
    secret_password_free(secret);  // wipes the library's copy
    return out;
}

void secret_store(const SecretEntry& entry, std::string_view secret) {
    SecretSchema schema = make_schema(entry.schema);
    std::string text(secret);
    ErrorGuard err;
    gboolean ok = secret_password_store_sync(&schema, SECRET_COLLECTION_DEFAULT, entry.label.c_str(), text.c_str(),
                                             nullptr, &err.error, "target", entry.target.c_str(), "user",
                                             entry.user.c_str(), "service", entry.service.c_str(), nullptr);
    volatile char* p = text.data();
    for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
    if (!ok) throw Error(err.text());
}

}  // namespace varnel::core::platform
