// Linux: sysinfo and sysconf for the machine, getifaddrs for adapters, flock for lock
// files, and the XDG base and user folders.
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/os.h"

namespace zc::platform {

namespace fs = std::filesystem;

MachineProfile query_machine_profile() {
    MachineProfile m;
    struct sysinfo si {};
    // totalram counts units of mem_unit bytes, so 4194304 units of 4096 bytes give 16384 MiB.
    // Widening first keeps a 32-bit product from overflowing.
    if (sysinfo(&si) == 0) m.ram_mb = (static_cast<std::uint64_t>(si.totalram) * si.mem_unit) >> 20;
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf gives -1 on failure, reported here as 0.
    m.cores = n > 0 ? static_cast<std::uint32_t>(n) : 0;
    return m;
}

std::vector<std::vector<std::uint8_t>> query_adapter_addresses() {
    std::vector<std::vector<std::uint8_t>> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_PACKET) continue;
        const auto* ll = reinterpret_cast<const sockaddr_ll*>(i->ifa_addr);
        // sll_addr has room for 8 bytes while sll_halen can claim more, as for InfiniBand, so
        // longer addresses are cut.
        out.emplace_back(ll->sll_addr, ll->sll_addr + std::min<int>(ll->sll_halen, 8));
    }
    freeifaddrs(list);
    return out;
}

// The descriptor is the lock: the caller keeps it open for as long as it wants the lock and closes
// it to let go. -1 covers both a file that cannot be opened and one locked elsewhere.
int try_lock_file(const fs::path& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

namespace {
// Relative values are ignored, as the XDG rules ask; without an absolute HOME there is no fallback
// either.
std::optional<fs::path> xdg(const char* var, const char* fallback) {
    if (const char* v = std::getenv(var); v && v[0] == '/') return fs::path(v);
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return fs::path(home) / fallback;
    return std::nullopt;
}
}  // namespace

std::optional<fs::path> user_data_home() { return xdg("XDG_DATA_HOME", ".local/share"); }
std::optional<fs::path> user_config_home() { return xdg("XDG_CONFIG_HOME", ".config"); }

fs::path user_downloads_folder() {
    const char* home = std::getenv("HOME");
    fs::path h = home ? home : "/tmp";
    // xdg-user-dirs writes XDG_DOWNLOAD_DIR="$HOME/Downloads" style lines.
    if (auto cfg = user_config_home()) {
        std::ifstream in(*cfg / "user-dirs.dirs");
        std::string line;
        while (std::getline(in, line)) {
            const std::string key = "XDG_DOWNLOAD_DIR=\"";
            // Matching at the line start skips commented lines and ensures that back() has a
            // character to look at.
            if (line.rfind(key, 0) != 0 || line.back() != '"') continue;
            std::string v = line.substr(key.size(), line.size() - key.size() - 1);
            // Cuts the slash too, since joining an absolute path would discard `h`:
            // "$HOME/Downloads" leaves "Downloads", and a bare "$HOME" leaves nothing, which means
            // the home folder itself.
            if (v.rfind("$HOME", 0) == 0) return h / v.substr(v.size() > 5 ? 6 : 5);
            if (!v.empty() && v[0] == '/') return v;
        }
    }
    return h / "Downloads";
}

fs::path temp_folder() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp && tmp[0] == '/' ? fs::path(tmp) : fs::path("/tmp");
}

}  // namespace zc::platform
