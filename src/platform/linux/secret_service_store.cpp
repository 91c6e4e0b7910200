/*
 * Saves, reads and deletes a user's password in the desktop keyring through libsecret. `get`,
 * `set` and `remove` check the size limits, then hand their work to `bounded`, which runs it on a
 * worker thread and blocks the caller until it ends or the timeout cancels it. Inside, each one
 * opens the service and addresses the item by schema, target and user name, so all three must
 * build these the same way. A locked keyring is reported as an error rather than unlocked.
 */
#include "../credential_store.h"

// The D-Bus path calls ask the service directly instead of trusting cached lock states; they
// have been unchanged since libsecret 0.18 but still sit behind this acknowledgement.
#define SECRET_API_SUBJECT_TO_CHANGE 1
#include <libsecret/secret.h>
#include <sodium.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace zc::platform {
namespace {

// The schema name and both attributes take part in every lookup, so changing one makes passwords
// saved earlier unfindable. The entry with a null name ends the attribute list.
const SecretSchema& password_schema() {
    static const SecretSchema schema = {"com.zorvchat.native.SavedPassword",
                                        SECRET_SCHEMA_NONE,
                                        {{"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
    return schema;
}

// GLib wants the error pointer null on entry; `find_password` can pass the same one twice because
// it returns after a failed first call.
struct GErrorText {
    GError* error = nullptr;
    ~GErrorText() { g_clear_error(&error); }
    std::string text(const char* fallback) const {
        return error && error->message && *error->message ? error->message : fallback;
    }
};

// Releases one reference on scope exit. Do not copy it: two copies would release the same
// reference twice.
template <class T, void (*Free)(gpointer)>
struct GPtr {
    T* p = nullptr;
    ~GPtr() {
        if (p) Free(p);
    }
};
using ServicePtr = GPtr<SecretService, g_object_unref>;

// The table stores bare pointers and frees neither keys nor values, so both strings must outlive
// it. The caller unrefs the table.
GHashTable* target_attributes(const std::string& user_name, const std::string& target) {
    GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attrs, const_cast<char*>("target"), const_cast<char*>(target.c_str()));
    g_hash_table_insert(attrs, const_cast<char*>("user"), const_cast<char*>(user_name.c_str()));
    return attrs;
}

// Runs `op` on a worker with a cancellable and waits at most `timeout` for it. A Secret Service
// that asks for an unlock prompt can wait forever; cancelling ends the D-Bus call at once.
template <class T>
Result<T> bounded(std::chrono::milliseconds timeout, std::function<Result<T>(GCancellable*)> op) {
    struct Shared {
        std::mutex m;
        std::condition_variable cv;
        std::optional<Result<T>> result;
    };
    auto shared = std::make_shared<Shared>();
    GCancellable* cancellable = g_cancellable_new();
    std::thread worker([shared, cancellable, op = std::move(op)] {
        Result<T> r = op(cancellable);
        std::lock_guard lock(shared->m);
        shared->result.emplace(std::move(r));
        shared->cv.notify_all();
    });
    bool finished;
    {
        std::unique_lock lock(shared->m);
        // The predicate covers a worker that finishes before the wait begins, as well as spurious
        // wakeups.
        finished = shared->cv.wait_for(lock, timeout, [&] { return shared->result.has_value(); });
    }
    // After a timeout the outcome is settled: a result that still arrives is dropped and the
    // caller gets the timeout error.
    if (!finished) g_cancellable_cancel(cancellable);
    // Joined in both cases, so nothing the worker uses is freed under it. After a timeout the call
    // therefore lasts until `op` has reacted to the cancel.
    worker.join();
    g_object_unref(cancellable);
    if (!finished) return error("The keyring did not answer in time (is it locked?)");
    // Read without the mutex, as the worker is gone.
    return std::move(*shared->result);
}

// Ownership stays with `out`; the returned pointer only marks success and must not outlive it.
Result<ServicePtr*> open_service(ServicePtr& out, GCancellable* cancellable) {
    GErrorText err;
    out.p = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancellable, &err.error);
    if (!out.p) return error("The keyring is not available: " + err.text("no Secret Service"));
    return &out;
}

// Finds the saved item of `target` without unlocking anything; a locked match is an error,
// because unlocking would need a prompt that the caller cannot answer. The search asks the
// service itself, whose answer splits unlocked from locked items, rather than cached objects.
Result<std::optional<std::string>> find_password(SecretService* service, const std::string& user,
                                                 const std::string& target,
                                                 GCancellable* cancellable, bool load) {
    GHashTable* attrs = target_attributes(user, target);
    GErrorText err;
    gchar** unlocked = nullptr;
    gchar** locked = nullptr;
    const gboolean searched = secret_service_search_for_dbus_paths_sync(
        service, &password_schema(), attrs, cancellable, &unlocked, &locked, &err.error);
    g_hash_table_unref(attrs);
    const bool any_unlocked = unlocked && unlocked[0];
    const bool any_locked = locked && locked[0];
    // Copied out before the arrays are freed. If several items match, the first one is used.
    std::string first = any_unlocked ? unlocked[0] : "";
    g_strfreev(unlocked);
    g_strfreev(locked);
    if (!searched) return error("Could not read the keyring: " + err.text("search failed"));
    // One locked match is enough to refuse, even beside an unlocked one.
    if (any_locked) return error("The keyring is locked");
    if (!any_unlocked) return std::optional<std::string>();
    // The empty text only says that an item exists; `remove` tests just has_value().
    if (!load) return std::optional<std::string>(std::string());

    SecretValue* value = secret_service_get_secret_for_dbus_path_sync(service, first.c_str(),
                                                                      cancellable, &err.error);
    if (!value) return error("The saved password could not be read: " + err.text("no secret"));
    gsize length = 0;
    // The bytes belong to `value`, so they are copied into the answer before the unref. Validation
    // with an explicit length also refuses a NUL byte.
    const gchar* bytes = secret_value_get(value, &length);
    Result<std::optional<std::string>> answer =
        g_utf8_validate(bytes, gssize(length), nullptr)
            ? Result<std::optional<std::string>>(
                  std::optional<std::string>(std::string(bytes, length)))
            : Result<std::optional<std::string>>(error("The saved password is not valid text"));
    secret_value_unref(value);
    return answer;
}

// For "a", U+20AC and U+1F600 this counts 1 + 1 + 2 = 4, from 8 bytes. It takes the input to be
// valid UTF-8.
std::size_t utf16_units(const std::string& utf8) {
    std::size_t units = 0;
    for (unsigned char c : utf8) {
        if ((c & 0xC0) != 0x80) units += 1;  // each lead byte starts a code point
        if ((c & 0xF8) == 0xF0) units += 1;  // four-byte sequences need a surrogate pair
    }
    return units;
}

}  // namespace

std::string credential_target(const std::string& user_name) {
    return user_name + "." + credential_service;
}

// Measured in bytes, whereas the password limit counts UTF-16 units; a value exactly at its limit
// passes.
Status check_credential_user(const std::string& user_name) {
    if (user_name.size() > max_credential_user_bytes)
        return error("The user name is too long to save a password for");
    return done();
}

Status check_password(const std::string& password) {
    if (utf16_units(password) > max_password_utf16_units)
        return error("The password is too long to be saved");
    return done();
}

SecretServiceStore::SecretServiceStore(std::chrono::milliseconds timeout) : timeout_(timeout) {}

// An empty optional means that nothing is saved, which is not an error.
Result<std::optional<std::string>> SecretServiceStore::get(const std::string& user_name) {
    if (auto c = check_credential_user(user_name); !c) return Error{c.error()};
    return bounded<std::optional<std::string>>(
        timeout_, [user_name](GCancellable* cancellable) -> Result<std::optional<std::string>> {
            ServicePtr service;
            if (auto s = open_service(service, cancellable); !s) return Error{s.error()};
            return find_password(service.p, user_name, credential_target(user_name), cancellable,
                                 true);
        });
}

Status SecretServiceStore::set(const std::string& user_name, const std::string& password) {
    if (auto c = check_credential_user(user_name); !c) return c;
    if (auto c = check_password(password); !c) return c;
    // The worker owns a copy of the password for as long as it runs; it is wiped when done.
    auto secret = std::make_shared<std::string>(password);
    Status status =
        bounded<Done>(timeout_, [user_name, secret](GCancellable* cancellable) -> Status {
            ServicePtr service;
            if (auto s = open_service(service, cancellable); !s) return Error{s.error()};
            GErrorText err;
            SecretCollection* collection =
                secret_collection_for_alias_sync(service.p, SECRET_COLLECTION_DEFAULT,
                                                 SECRET_COLLECTION_NONE, cancellable, &err.error);
            if (!collection)
                return error("The keyring has no default collection: " +
                             err.text("none is set up"));
            // Checked before storing, because libsecret would try to unlock a locked collection
            // and could raise a prompt.
            const bool locked = secret_collection_get_locked(collection);
            g_object_unref(collection);
            if (locked) return error("The keyring is locked");

            // A named local, since `attrs` keeps pointing into it until the unref.
            const std::string target = credential_target(user_name);
            GHashTable* attrs = target_attributes(user_name, target);
            SecretValue* value =
                secret_value_new(secret->data(), gssize(secret->size()), "text/plain");
            const std::string label = "ZorvChat password for " + user_name;
            // An existing item with the same attributes is updated, so saving again replaces the
            // password.
            const gboolean stored = secret_service_store_sync(
                service.p, &password_schema(), attrs, SECRET_COLLECTION_DEFAULT, label.c_str(),
                value, cancellable, &err.error);
            secret_value_unref(value);
            g_hash_table_unref(attrs);
            if (!stored)
                return error("Could not save the password: " + err.text("the keyring refused it"));
            return done();
        });
    // `bounded` has joined the worker, so nobody reads the copy any more. This runs after a
    // failure as well as after success.
    sodium_memzero(secret->data(), secret->size());
    return status;
}

Status SecretServiceStore::remove(const std::string& user_name) {
    if (auto c = check_credential_user(user_name); !c) return c;
    return bounded<Done>(timeout_, [user_name](GCancellable* cancellable) -> Status {
        ServicePtr service;
        if (auto s = open_service(service, cancellable); !s) return Error{s.error()};
        const std::string target = credential_target(user_name);
        // Clearing skips locked items silently, which would report a kept password as deleted.
        auto found = find_password(service.p, user_name, target, cancellable, false);
        if (!found) return Error{found.error()};
        // Nothing saved counts as deleted, so a repeated removal succeeds.
        if (!found->has_value()) return done();
        GHashTable* attrs = target_attributes(user_name, target);
        GErrorText err;
        secret_service_clear_sync(service.p, &password_schema(), attrs, cancellable, &err.error);
        g_hash_table_unref(attrs);
        // The error decides, not the return value, which is also false when nothing was removed.
        if (err.error)
            return error("Could not delete the password: " + err.text("the keyring refused"));
        return done();
    });
}

}  // namespace zc::platform
