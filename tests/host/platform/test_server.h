#pragma once
// The loopback HTTPS server of the download tests: a Node process with a certificate made by
// openssl for 127.0.0.1, serving the files of a temporary folder.
#include <filesystem>
#include <string>

class TestServer {
public:
    TestServer();
    ~TestServer();
    std::string https(const std::string& path) const;  // "https://127.0.0.1:PORT" + path
    std::string http(const std::string& path) const;
    std::string authority() const;                     // "127.0.0.1:PORT" of the https side
    std::string http_authority() const;
    const std::filesystem::path& root() const { return root_; }
    const std::filesystem::path& ca_file() const { return cert_; }
    void put(const std::string& name, const std::string& bytes) const;

private:
    std::filesystem::path dir_, root_, cert_;
    int https_port_ = 0, http_port_ = 0;
    int stdin_ = -1;
    int pid_ = -1;
};
