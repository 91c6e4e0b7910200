// Runs against a real Secret Service: tests/lib/with-keyring starts gnome-keyring on a private
// session bus with an unlocked test keyring.
#include "platform/credential_store.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <chrono>
#include <cstdlib>

using namespace zc::platform;

namespace {

bool keyring_expected() { return std::getenv("ZC_TEST_KEYRING") != nullptr; }

std::string unique(const std::string& base) {
    return base + "-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

}  // namespace

class Credentials : public ::testing::Test {
protected:
    void SetUp() override {
        if (!keyring_expected()) GTEST_SKIP() << "needs tests/lib/with-keyring";
    }
    SecretServiceStore store;
};

TEST_F(Credentials, SaveReadReplaceDelete) {
    const std::string user = unique("Alice");
    EXPECT_FALSE(store.get(user).value().has_value());
    EXPECT_TRUE(store.remove(user).ok());  // deleting nothing succeeds

    ASSERT_TRUE(store.set(user, "first").ok());
    ASSERT_TRUE(store.set(user, "sëcond 🔑").ok());
    EXPECT_EQ(store.get(user).value(), std::optional<std::string>("sëcond 🔑"));

    // The name as typed is the identity: another letter case is another saved password.
    std::string lower = user;
    lower[0] = 'a';
    EXPECT_FALSE(store.get(lower).value().has_value());
    ASSERT_TRUE(store.set(lower, "other").ok());
    EXPECT_EQ(store.get(user).value(), std::optional<std::string>("sëcond 🔑"));

    ASSERT_TRUE(store.remove(user).ok());
    EXPECT_FALSE(store.get(user).value().has_value());
    EXPECT_EQ(store.get(lower).value(), std::optional<std::string>("other"));
    EXPECT_TRUE(store.remove(lower).ok());
}

TEST_F(Credentials, OneItemPerNameUnderItsTarget) {
    const std::string user = unique("bob");
    ASSERT_TRUE(store.set(user, "a").ok());
    ASSERT_TRUE(store.set(user, "b").ok());
    GError* err = nullptr;
    // Look the items up the way any Secret Service client would, by the target attribute.
    GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
    const std::string target = user + ".com.zorvchat.native";
    g_hash_table_insert(attrs, (gpointer) "target", (gpointer)target.c_str());
    GList* items =
        secret_service_search_sync(nullptr, nullptr, attrs, SECRET_SEARCH_ALL, nullptr, &err);
    g_hash_table_unref(attrs);
    ASSERT_EQ(err, nullptr);
    EXPECT_EQ(g_list_length(items), 1u);
    g_list_free_full(items, g_object_unref);
    EXPECT_TRUE(store.remove(user).ok());
}

TEST_F(Credentials, Limits) {
    const std::string user = unique("carol");
    const std::string longest(1280, 'x');
    EXPECT_TRUE(store.set(user, longest).ok());
    EXPECT_EQ(store.get(user).value(), std::optional<std::string>(longest));

    // 1281 UTF-16 units (a pair for the emoji) is refused and the saved one stays.
    const std::string too_long = std::string(1279, 'y') + "😀";
    EXPECT_FALSE(store.set(user, too_long).ok());
    EXPECT_EQ(store.get(user).value(), std::optional<std::string>(longest));

    const std::string huge_name(514, 'n');
    EXPECT_FALSE(store.get(huge_name).ok());
    EXPECT_FALSE(store.set(huge_name, "p").ok());
    EXPECT_FALSE(store.remove(huge_name).ok());
    EXPECT_TRUE(store.remove(user).ok());
}

// Run with a session bus that has no Secret Service on it.
TEST(NoSecretService, AnswersAnError) {
    if (!std::getenv("ZC_TEST_NO_KEYRING")) GTEST_SKIP() << "needs a bus without a Secret Service";
    SecretServiceStore store(std::chrono::seconds(3));
    const auto started = std::chrono::steady_clock::now();
    auto got = store.get("alice");
    ASSERT_FALSE(got.ok());
    EXPECT_FALSE(got.error().empty());
    EXPECT_FALSE(store.set("alice", "p").ok());
    EXPECT_FALSE(store.remove("alice").ok());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

// Run in a keyring of its own: it locks the keyring for good.
TEST(LockedKeyring, AnswersAnErrorWithoutPrompting) {
    if (!keyring_expected()) GTEST_SKIP() << "needs tests/lib/with-keyring";
    SecretServiceStore store(std::chrono::seconds(3));
    ASSERT_TRUE(store.set("dave", "kept").ok());

    GError* err = nullptr;
    SecretService* service =
        secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &err);
    ASSERT_NE(service, nullptr);
    GList* collections = secret_service_get_collections(service);
    ASSERT_GE(secret_service_lock_sync(service, collections, nullptr, nullptr, &err), 1);
    g_list_free_full(collections, g_object_unref);
    g_object_unref(service);

    auto got = store.get("dave");
    ASSERT_FALSE(got.ok());
    EXPECT_NE(got.error().find("locked"), std::string::npos) << got.error();
    auto saved = store.set("dave", "new");
    ASSERT_FALSE(saved.ok());
    EXPECT_NE(saved.error().find("locked"), std::string::npos) << saved.error();
    EXPECT_FALSE(store.remove("dave").ok());
}
