#pragma once
// The loopback HTTPS server of the download tests: a Node process with a certificate made by
// openssl for 127.0.0.1, serving the files of a temporary folder.
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// A child process that reports on its first line of output and lives until its standard
// input closes (finish() or destruction), so a crashed test never leaves it behind.
class ChildProcess {
public:
    ChildProcess(const std::string& program, const std::vector<std::string>& args);
    ~ChildProcess() { finish(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    const std::string& first_line() const { return first_line_; }
    void finish();

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    std::string first_line_;
};

class TestServer {
public:
    TestServer();
    ~TestServer();
    std::string https(const std::string& path) const;  // "https://127.0.0.1:PORT" + path
    std::string http(const std::string& path) const;
    std::string authority() const;  // "127.0.0.1:PORT" of the https side
    std::string http_authority() const;
    const std::filesystem::path& root() const { return root_; }
    const std::filesystem::path& ca_file() const { return cert_; }
    void put(const std::string& name, const std::string& bytes) const;

private:
    std::filesystem::path dir_, root_, cert_;
    int https_port_ = 0, http_port_ = 0;
    std::unique_ptr<ChildProcess> node_;
};
