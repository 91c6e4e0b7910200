/*
 * Builds the browser-argument string and turns it into switches for Qt WebEngine, and answers two
 * questions about the machine and its settings: whether a GPU render node can be opened and
 * whether a debugging endpoint stays on loopback. The flag conversion works on
 * whitespace-separated words, so a switch whose value contains a space would be split.
 */
#include "core/browser_args.h"

#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <vector>

namespace zc {

std::string browser_arguments(bool low_end) {
    std::string s(browser_args_base);
    if (low_end) s += browser_args_low_end;
    return s;
}

std::string chromium_flags(std::string_view browser_args, bool running_as_root,
                           std::string_view inherited) {
    std::vector<std::string> out;
    {
        // Inherited flags come first and skip the filtering below, which applies only to our own
        // arguments.
        std::istringstream in{std::string(inherited)};
        for (std::string w; in >> w;) out.push_back(w);
    }
    std::istringstream in{std::string(browser_args)};
    for (std::string w; in >> w;) {
        if (w.rfind("--disable-features=", 0) == 0) {
            // Keep only features that are not Edge's own ("ms" prefix).
            std::string kept;
            // 19 is the length of "--disable-features=". A list "msWebOOUI,Foo" is kept as "Foo";
            // if only "ms" names were listed, the whole switch is left out.
            std::istringstream list(w.substr(19));
            for (std::string f; std::getline(list, f, ',');)
                if (!f.empty() && f.rfind("ms", 0) != 0) kept += (kept.empty() ? "" : ",") + f;
            if (!kept.empty()) out.push_back("--disable-features=" + kept);
            continue;
        }
        if (w == "--auto-accept-camera-and-microphone-capture") continue;
        out.push_back(w);
    }
    if (running_as_root) {
        // The inherited flags may already hold this switch, so the search covers the full list to
        // avoid adding it twice.
        bool have = false;
        for (auto& w : out) have = have || w == "--no-sandbox";
        if (!have) out.push_back("--no-sandbox");
    }
    std::string joined;
    for (auto& w : out) joined += (joined.empty() ? "" : " ") + w;
    return joined;
}

bool gpu_render_node_usable(const std::string& dri_folder) {
    // With the error code, a missing folder gives an empty loop and the answer false instead of an
    // exception.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dri_folder, ec)) {
        const auto name = entry.path().filename().string();
        if (name.rfind("renderD", 0) == 0 && ::access(entry.path().c_str(), R_OK | W_OK) == 0)
            return true;
    }
    return false;
}

bool remote_debugging_allowed(std::string_view endpoint) {
    auto digits = [](std::string_view s) {
        if (s.empty() || s.size() > 5) return false;
        for (char c : s)
            if (c < '0' || c > '9') return false;
        return true;
    };
    const auto colon = endpoint.rfind(':');
    if (colon == std::string_view::npos) return digits(endpoint);
    const auto host = endpoint.substr(0, colon);
    return (host == "127.0.0.1" || host == "localhost") && digits(endpoint.substr(colon + 1));
}

}  // namespace zc
