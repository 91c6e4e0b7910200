/*
 * Decides whether low-end mode is on by weighing a stored preference against the machine's memory
 * and core count. low_end_state collects the preference path, the machine profile and the launch
 * value, and low_end_state_from turns them into one result. The launch value is shared by the
 * whole process and stays unset until store_launch_low_end runs. A separate helper sorts a build
 * number into one of two performance tiers.
 */
#include "core/low_end.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/app_paths.h"

namespace zc {

namespace {
// 0 unset, 1 false, 2 true; written once.
std::atomic<int> launch_value{0};

bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && is_space(s[b])) ++b;
    while (e > b && is_space(s[e - 1])) --e;
    return s.substr(b, e - b);
}

std::optional<std::string> read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return ss.str();
}
}  // namespace

nlohmann::ordered_json LowEndInfo::to_json() const {
    nlohmann::ordered_json j;
    j["active"] = active;
    j["pref"] = pref;
    j["detected"] = detected;
    j["launchActive"] = launch_active;
    j["ramMb"] = ram_mb;
    j["cores"] = cores;
    return j;
}

std::string parse_low_end_pref(const std::optional<std::string>& content) {
    if (!content) return "auto";
    const std::string t = trim(*content);
    if (t == "on" || t == "off") return t;
    return "auto";
}

// A figure of 0 matches neither test, so an empty profile is not low-end. Either limit is enough:
// 6656 MB with 8 cores counts, 6657 MB with 3 cores does not.
bool is_low_end_machine(const MachineProfile& m) {
    return (m.ram_mb >= 1 && m.ram_mb <= low_end_ram_limit_mb) ||
           (m.cores >= 1 && m.cores <= low_end_core_limit);
}

std::optional<std::filesystem::path> low_end_pref_path() {
    auto dir = config_folder();
    if (!dir) return std::nullopt;
    return *dir / "low-end-mode.txt";
}

void store_launch_low_end(bool active) {
    int expected = 0;
    // The swap succeeds only while the value is still 0, so a later call, even from another
    // thread, changes nothing.
    launch_value.compare_exchange_strong(expected, active ? 2 : 1);
}

std::optional<bool> launch_low_end() {
    int v = launch_value.load();
    if (v == 0) return std::nullopt;
    return v == 2;
}

LowEndInfo low_end_state_from(const std::optional<std::filesystem::path>& pref_path,
                              const MachineProfile& machine, std::optional<bool> launch) {
    LowEndInfo info;
    info.pref = parse_low_end_pref(pref_path ? read_file(*pref_path) : std::nullopt);
    info.ram_mb = machine.ram_mb;
    info.cores = machine.cores;
    info.detected = is_low_end_machine(machine);
    // An explicit preference beats detection: "off" on a 2-core machine gives detected true but
    // active false.
    info.active = info.pref == "on" ? true : info.pref == "off" ? false : info.detected;
    // Until a launch value is stored, the current result stands in for it.
    info.launch_active = launch.value_or(info.active);
    return info;
}

LowEndInfo low_end_state() {
    return low_end_state_from(low_end_pref_path(), platform::query_machine_profile(),
                              launch_low_end());
}

std::string write_low_end_pref(const std::string& pref,
                               const std::optional<std::filesystem::path>& pref_path) {
    if (pref != "on" && pref != "off" && pref != "auto") return "invalid pref";
    if (!pref_path) return "no config dir";
    std::error_code ec;
    std::filesystem::create_directories(pref_path->parent_path(), ec);
    if (ec) return ec.message();
    std::ofstream out(*pref_path, std::ios::binary | std::ios::trunc);
    if (!out) return std::strerror(errno);
    out << pref;
    // Closing flushes the buffer, so a write that fails only now, as on a full disk, is caught by
    // the check below.
    out.close();
    if (!out) return std::strerror(errno);
    return {};
}

std::string perf_tier_from_build(const std::optional<std::string>& build_number) {
    if (!build_number) return "modern";
    std::string s = *build_number;
    while (!s.empty() && s.back() == '\0') s.pop_back();
    std::size_t i = 0;
    if (i < s.size() && s[i] == '+') ++i;
    if (i == s.size()) return "modern";
    std::uint64_t value = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return "modern";
        value = value * 10 + static_cast<unsigned>(s[i] - '0');
        // Checking after each digit keeps value within 32 bits before the next multiplication, so
        // the 64-bit sum cannot wrap however long the text is.
        if (value > 0xFFFFFFFFull) return "modern";
    }
    // The limit itself is modern: "10239" gives legacy, "10240" modern.
    return value < legacy_build_limit ? "legacy" : "modern";
}

std::optional<std::string> windows_build_number() {
    if (const char* v = std::getenv("ZORVCHAT_WINDOWS_BUILD")) return std::string(v);
    return std::nullopt;
}

}  // namespace zc
