/*
 * Runs helper processes for the tests and waits until they are ready. A child gets pipes as its
 * standard input and output: its first line is its report, and closing its input tells it to quit.
 * The server builds on this: it makes a folder and a certificate, then starts Node, which reports
 * its two ports.
 */
#include "test_server.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

namespace fs = std::filesystem;

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    // If the child kept the write end of its own input, it would never see end of file and
    // finish() would wait forever.
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::vector<std::string> store{program};
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of store, which must not change until the spawn is done.
    for (auto& a : store) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawnp(&pid_, program.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    // While the parent held this end open, a child that died silently would leave the read below
    // blocked.
    close(out[1]);
    stdin_ = in[1];
    if (rc != 0) {
        close(out[0]);
        pid_ = -1;
        throw std::runtime_error(program + " did not start");
    }
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') first_line_ += c;
    // Only one line is ever read; later output from the child meets a closed pipe.
    close(out[0]);
}

void ChildProcess::finish() {
    if (pid_ <= 0) return;
    // Closing must precede waitpid(), because the child exits on end of input. Setting pid_ to -1
    // then makes further calls harmless.
    close(stdin_);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

TestServer::TestServer() {
    char templ[] = "/tmp/zc-https-XXXXXX";
    dir_ = mkdtemp(templ);
    root_ = dir_ / "root";
    fs::create_directories(root_);
    cert_ = dir_ / "cert.pem";
    const std::string cmd =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
        "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1,DNS:localhost -keyout '" +
        (dir_ / "key.pem").string() + "' -out '" + cert_.string() + "' 2>/dev/null";
    if (std::system(cmd.c_str()) != 0)
        throw std::runtime_error("openssl could not make a certificate");

    node_ = std::make_unique<ChildProcess>(
        "node", std::vector<std::string>{ZC_TEST_SERVER_JS, cert_.string(),
                                         (dir_ / "key.pem").string(), root_.string()});
    const std::string& line = node_->first_line();
    if (std::sscanf(line.c_str(), "%d %d", &https_port_, &http_port_) != 2)
        throw std::runtime_error("the test server did not start: " + line);
}

TestServer::~TestServer() {
    // Node stops before its folder is deleted.
    node_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

std::string TestServer::https(const std::string& path) const {
    return "https://" + authority() + path;
}
std::string TestServer::http(const std::string& path) const {
    return "http://" + http_authority() + path;
}
std::string TestServer::authority() const { return "127.0.0.1:" + std::to_string(https_port_); }
std::string TestServer::http_authority() const { return "127.0.0.1:" + std::to_string(http_port_); }

void TestServer::put(const std::string& name, const std::string& bytes) const {
    fs::create_directories((root_ / name).parent_path());
    std::ofstream(root_ / name, std::ios::binary) << bytes;
}
