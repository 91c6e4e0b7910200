/*
 * Starts real child processes on a temporary data folder and checks which slot and profile each
 * one reports. A Copy forks the probe program, reads its one-line report through one pipe and
 * keeps it alive through the other, so a test frees a slot by releasing or destroying the Copy.
 * The constructor returns only once the report has arrived, which makes the order of claims, and
 * so the expected numbers, fixed. The last test claims slots inside the test process itself, to
 * look at the descriptor and at folders that cannot be used.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "core/instance_slot.h"

namespace fs = std::filesystem;

namespace {

// A running copy of the probe: holds its slot until released.
class Copy {
public:
    explicit Copy(const fs::path& data) {
        int in[2], out[2];
        // Close-on-exec keeps later probes from inheriting the write end of this copy's input
        // pipe. If one did, closing to_child_ would not give end of file and release() would wait
        // on.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            // dup2 leaves close-on-exec off on the new descriptor, so 0 and 1 survive the exec.
            dup2(in[0], 0);
            dup2(out[1], 1);
            execl(ZC_SLOT_PROBE, ZC_SLOT_PROBE, data.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // With the child's ends closed here, fgets sees end of file if the probe dies before it
        // reports, rather than blocking.
        close(in[0]);
        close(out[1]);
        to_child_ = in[1];
        from_child_ = fdopen(out[0], "r");
        char buf[256] = {};
        if (!fgets(buf, sizeof buf, from_child_)) throw std::runtime_error("probe said nothing");
        report_ = buf;
        while (!report_.empty() && report_.back() == '\n') report_.pop_back();
    }
    ~Copy() { release(); }
    const std::string& report() const { return report_; }
    void release() {
        if (pid_ <= 0) return;
        // Closing its input tells the probe to end; waitpid then makes sure it is gone before the
        // next claim.
        close(to_child_);
        fclose(from_child_);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int to_child_ = -1;
    FILE* from_child_ = nullptr;
    std::string report_;
};

struct SlotTest : ::testing::Test {
    fs::path data;
    void SetUp() override {
        char tmpl[] = "/tmp/zc-slots-XXXXXX";
        data = mkdtemp(tmpl);
    }
    void TearDown() override { fs::remove_all(data); }
};

}  // namespace

TEST_F(SlotTest, FirstFreeSlotAndReuseAfterExit) {
    auto a = std::make_unique<Copy>(data);
    auto b = std::make_unique<Copy>(data);
    EXPECT_EQ(a->report(), "slot 0 profile webview");
    EXPECT_EQ(b->report(), "slot 1 profile secondary-session-1");
    a.reset();  // the copy on slot 0 ends
    Copy c(data);
    EXPECT_EQ(c.report(), "slot 0 profile webview");
    // Slot files stay on disk after their copy ended.
    EXPECT_TRUE(fs::exists(data / "instance-locks" / "slot-0.lock"));
}

TEST_F(SlotTest, NinthAndTenthCopies) {
    std::vector<std::unique_ptr<Copy>> copies;
    for (int i = 0; i < 8; ++i) {
        copies.push_back(std::make_unique<Copy>(data));
        EXPECT_EQ(copies.back()->report().substr(0, 6), "slot " + std::to_string(i));
    }
    Copy ninth(data);
    EXPECT_EQ(ninth.report(), "slot 8 profile secondary-session-8");
    // The tenth copy would share the ninth's storage folder: it runs in memory instead.
    Copy tenth(data);
    EXPECT_EQ(tenth.report(), "slot 8 profile memory");
    // The tenth copy still runs on slot 8, but in memory, so the storage folder is free again for
    // the eleventh.
    ninth.release();
    Copy eleventh(data);
    EXPECT_EQ(eleventh.report(), "slot 8 profile secondary-session-8");
}

TEST_F(SlotTest, LeftoverFilesAreClaimedWithoutTruncation) {
    fs::create_directories(data / "instance-locks");
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // probe starts.
    std::ofstream(data / "instance-locks" / "slot-0.lock") << "left by an old copy";
    Copy a(data);
    EXPECT_EQ(a.report(), "slot 0 profile webview");
    std::ifstream in(data / "instance-locks" / "slot-0.lock");
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content, "left by an old copy");
}

TEST_F(SlotTest, SameProcessCannotTakeAHeldSlotAndFoldersMayFail) {
    const auto first = zc::claim_instance_slot(data);
    const auto second = zc::claim_instance_slot(data);
    EXPECT_EQ(first.slot, 0);
    EXPECT_EQ(second.slot, 1);
    // Locks are not inherited by programs this process starts.
    EXPECT_TRUE(fcntl(first.fd, F_GETFD) & FD_CLOEXEC);
    close(first.fd);
    close(second.fd);

    EXPECT_EQ(zc::claim_instance_slot(std::nullopt).slot, zc::overflow_slot);
    std::ofstream(data / "file") << "x";  // a file where the folder should be
    EXPECT_EQ(zc::claim_instance_slot(data / "file").slot, zc::overflow_slot);
    EXPECT_TRUE(zc::plan_profile(3, std::nullopt).in_memory);
}
