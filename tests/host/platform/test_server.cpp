#include "test_server.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

namespace fs = std::filesystem;

TestServer::TestServer() {
    char templ[] = "/tmp/zc-https-XXXXXX";
    dir_ = mkdtemp(templ);
    root_ = dir_ / "root";
    fs::create_directories(root_);
    cert_ = dir_ / "cert.pem";
    const std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                            "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1,DNS:localhost -keyout '" +
                            (dir_ / "key.pem").string() + "' -out '" + cert_.string() + "' 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl could not make a certificate");

    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::string key = (dir_ / "key.pem").string(), cert = cert_.string(), root = root_.string();
    char* argv[] = {const_cast<char*>("node"), const_cast<char*>(ZC_TEST_SERVER_JS), cert.data(), key.data(),
                    root.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "node", &fa, nullptr, argv, environ) != 0) throw std::runtime_error("node did not start");
    posix_spawn_file_actions_destroy(&fa);
    pid_ = pid;
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    if (std::sscanf(line.c_str(), "%d %d", &https_port_, &http_port_) != 2)
        throw std::runtime_error("the test server did not start: " + line);
}

TestServer::~TestServer() {
    close(stdin_);
    waitpid(pid_, nullptr, 0);
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

std::string TestServer::https(const std::string& path) const { return "https://" + authority() + path; }
std::string TestServer::http(const std::string& path) const { return "http://" + http_authority() + path; }
std::string TestServer::authority() const { return "127.0.0.1:" + std::to_string(https_port_); }
std::string TestServer::http_authority() const { return "127.0.0.1:" + std::to_string(http_port_); }

void TestServer::put(const std::string& name, const std::string& bytes) const {
    fs::create_directories((root_ / name).parent_path());
    std::ofstream(root_ / name, std::ios::binary) << bytes;
}
