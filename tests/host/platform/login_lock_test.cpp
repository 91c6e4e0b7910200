#include "platform/login_lock.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "test_server.h"

using namespace zc::platform;
namespace fs = std::filesystem;

namespace {

// A folder of the test's own, removed again at the end of the test program.
fs::path fresh_dir(const std::string& name) {
    static struct Cleanup {
        std::vector<fs::path> dirs;
        ~Cleanup() {
            for (const auto& d : dirs) fs::remove_all(d);
        }
    } cleanup;
    fs::path d = fs::temp_directory_path() / ("zc-lock-" + name + "-" + std::to_string(getpid()));
    fs::remove_all(d);
    fs::create_directories(d);
    cleanup.dirs.push_back(d);
    return d;
}

SessionLock::FolderResolver at(const fs::path& d) {
    return [d]() -> Result<fs::path> { return d; };
}

// A lock taken by another process, held until release() or destruction.
class Holder {
public:
    Holder(const fs::path& dir, const std::string& name)
        : child_(ZC_LOCK_HOLDER, {dir.string(), name}) {}
    const std::string& answer() const { return child_.first_line(); }
    void release() { child_.finish(); }

private:
    ChildProcess child_;
};

}  // namespace

TEST(LoginLock, SanitisesNames) {
    const std::pair<std::string, std::string> cases[] = {{"Ana María", "anamara"},
                                                         {"J.Doe-2", "jdoe-2"},
                                                         {"José!", "jos"},
                                                         {"ALICE_x", "alice_x"},
                                                         {"!!!", ""},
                                                         {"ΣΑΣ", ""},
                                                         {"\u212Aelvin", "kelvin"},
                                                         {"\u0130stanbul", "istanbul"},
                                                         {"", ""}};
    for (const auto& [in, out] : cases) EXPECT_EQ(sanitise_user_name(in), out) << in;
}

TEST(LoginLock, WithinOneProcess) {
    const fs::path dir = fresh_dir("one");
    SessionLock lock(at(dir));
    EXPECT_EQ(lock.acquire("!!!").error(), "Invalid username");

    ASSERT_TRUE(lock.acquire("Alice").value());
    EXPECT_TRUE(fs::exists(dir / "session-locks" / "alice.lock"));
    EXPECT_EQ(fs::file_size(dir / "session-locks" / "alice.lock"), 0u);
    // The same name again, even spelt differently, is refused and the first hold stays.
    EXPECT_FALSE(lock.acquire("alice").value());
    EXPECT_TRUE(lock.held());
    {
        Holder other(dir, "alice");
        EXPECT_EQ(other.answer(), "held");
    }
    // Another name swaps the hold: alice is free again for another process.
    ASSERT_TRUE(lock.acquire("bob").value());
    {
        Holder other(dir, "ALICE");
        EXPECT_EQ(other.answer(), "taken");
    }
    lock.release();
    EXPECT_FALSE(lock.held());
    lock.release();  // nothing held: a no-op
    Holder other(dir, "Bob");
    EXPECT_EQ(other.answer(), "taken");
    EXPECT_TRUE(fs::exists(dir / "session-locks" / "alice.lock"));  // files stay in place
}

TEST(LoginLock, AcrossProcesses) {
    const fs::path dir = fresh_dir("procs");
    SessionLock lock(at(dir));
    auto holder = std::make_unique<Holder>(dir, "Alice");
    ASSERT_EQ(holder->answer(), "taken");
    EXPECT_FALSE(lock.acquire("alice").value());
    EXPECT_FALSE(lock.acquire("A.L.I.C.E").value());
    holder->release();  // the process ends, and the kernel frees its lock
    EXPECT_TRUE(lock.acquire("alice").value());
}

TEST(LoginLock, OtherFailuresAnswerTheirText) {
    const fs::path dir = fresh_dir("fail");
    // The lock file's place is taken by a folder: that is an error, not "held elsewhere".
    fs::create_directories(dir / "session-locks" / "carol.lock");
    SessionLock lock(at(dir));
    auto r = lock.acquire("carol");
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("carol.lock"), std::string::npos) << r.error();

    // "session-locks" cannot be made because a file stands there.
    const fs::path blocked = fresh_dir("blocked");
    std::ofstream(blocked / "session-locks") << "x";
    SessionLock lock2(at(blocked));
    EXPECT_FALSE(lock2.acquire("dave").ok());

    SessionLock unresolved([]() -> Result<fs::path> { return error("no data folder"); });
    EXPECT_EQ(unresolved.acquire("erin").error(), "no data folder");
}

TEST(LoginLock, NotInheritedByChildren) {
    const fs::path dir = fresh_dir("cloexec");
    SessionLock lock(at(dir));
    ASSERT_TRUE(lock.acquire("frank").value());
    // A child started while we hold the lock must not keep it after we let go.
    pid_t pid = 0;
    char* argv[] = {const_cast<char*>("/bin/sleep"), const_cast<char*>("30"), nullptr};
    ASSERT_EQ(posix_spawn(&pid, "/bin/sleep", nullptr, nullptr, argv, environ), 0);
    lock.release();
    Holder other(dir, "frank");
    EXPECT_EQ(other.answer(), "taken");
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}
