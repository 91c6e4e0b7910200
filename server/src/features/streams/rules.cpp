/*
 * Holds who shows a camera, who shares a screen and who watches, and mostly answers callers with
 * what changed so that they can act on it. A camera is off, live, or kept with a deadline; a kept
 * one retains its viewers until it is adopted, stopped or expired. Time comes in as an argument,
 * and next_deadline gives the earliest moment at which expire has work. Pairs is separate state,
 * so a closing socket has to be dropped from both Room and Pairs.
 */
#include "features/streams/rules.h"

#include <algorithm>

namespace zc::streams {

std::optional<std::string> stream_kind(const std::string& text) {
    if (text == "cam" || text == "screen") return text;
    return std::nullopt;
}

bool can_share_screen(bool is_admin, int effective_level, bool has_screen_perk) {
    return is_admin || effective_level >= screen_share_level || has_screen_perk;
}

// Only the exact text "false" switches off; an empty value, "0" or "False" counts as on.
bool global_switch_on(const std::string& value) { return value != "false"; }

bool Room::camera_live(std::int64_t user_id) const {
    auto it = cameras_.find(user_id);
    return it != cameras_.end() && !it->second.kept_until;
}

// A new entry and an adopted one both answer true; a camera that is already live answers false, so
// a repeated start is not reported as a change. Adoption clears the deadline but keeps the
// viewers.
bool Room::start_camera(std::int64_t user_id) {
    auto [it, fresh] = cameras_.try_emplace(user_id);
    if (fresh) return true;
    const bool adopted = it->second.kept_until.has_value();
    it->second.kept_until.reset();
    return adopted;
}

bool Room::stop_camera(std::int64_t user_id) { return cameras_.erase(user_id) > 0; }

void Room::keep_camera(std::int64_t user_id, std::int64_t until) {
    auto it = cameras_.find(user_id);
    if (it != cameras_.end()) it->second.kept_until = until;
}

void Room::adopt_camera(std::int64_t user_id) {
    auto it = cameras_.find(user_id);
    if (it != cameras_.end()) it->second.kept_until.reset();
}

std::vector<std::int64_t> Room::expire(std::int64_t now) {
    std::vector<std::int64_t> out;
    // The deadline itself counts as over: a camera kept until 25000 survives expire(24999) and
    // ends at expire(25000). erase hands back the next iterator, so the loop steps forward itself
    // only when nothing was removed.
    for (auto it = cameras_.begin(); it != cameras_.end();) {
        if (it->second.kept_until && *it->second.kept_until <= now) {
            out.push_back(it->first);
            it = cameras_.erase(it);
        } else {
            ++it;
        }
    }
    return out;
}

std::optional<std::int64_t> Room::next_deadline() const {
    std::optional<std::int64_t> at;
    for (const auto& [id, cam] : cameras_)
        if (cam.kept_until && (!at || *cam.kept_until < *at)) at = cam.kept_until;
    return at;
}

// A repeated start refreshes the name and the audio flag, keeps the viewers and answers false.
bool Room::start_screen(std::int64_t user_id, std::string username, bool has_audio) {
    auto [it, fresh] = screens_.try_emplace(user_id);
    it->second.username = std::move(username);
    it->second.has_audio = has_audio;
    return fresh;
}

bool Room::stop_screen(std::int64_t user_id) { return screens_.erase(user_id) > 0; }

namespace {

// A window is identified by its socket, so one user with two windows is listed twice.
bool add_viewer(std::vector<Viewer>& list, const Viewer& v) {
    for (const auto& w : list)
        if (w.socket_id == v.socket_id) return false;
    list.push_back(v);
    return true;
}

bool remove_viewer(std::vector<Viewer>& list, const std::string& socket_id) {
    const auto before = list.size();
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const Viewer& v) { return v.socket_id == socket_id; }),
               list.end());
    return list.size() != before;
}

}  // namespace

bool Room::watch_camera(std::int64_t camera_user, const Viewer& v) {
    auto it = cameras_.find(camera_user);
    return it != cameras_.end() && add_viewer(it->second.viewers, v);
}

bool Room::unwatch_camera(std::int64_t camera_user, const std::string& socket_id) {
    auto it = cameras_.find(camera_user);
    return it != cameras_.end() && remove_viewer(it->second.viewers, socket_id);
}

bool Room::watch_screen(std::int64_t sharer, const Viewer& v) {
    auto it = screens_.find(sharer);
    return it != screens_.end() && add_viewer(it->second.viewers, v);
}

bool Room::unwatch_screen(std::int64_t sharer, const std::string& socket_id) {
    auto it = screens_.find(sharer);
    return it != screens_.end() && remove_viewer(it->second.viewers, socket_id);
}

Room::Dropped Room::drop_socket(const std::string& socket_id) {
    Dropped out;
    for (auto& [id, cam] : cameras_)
        if (remove_viewer(cam.viewers, socket_id)) out.cameras.push_back(id);
    for (auto& [id, scr] : screens_)
        if (remove_viewer(scr.viewers, socket_id)) out.screens.push_back(id);
    return out;
}

// Windows of users 7, 3 and 7 give 7, 3.
std::vector<std::int64_t> viewer_ids(const std::vector<Viewer>& viewers) {
    std::vector<std::int64_t> out;
    for (const auto& v : viewers)
        if (std::find(out.begin(), out.end(), v.user_id) == out.end()) out.push_back(v.user_id);
    return out;
}

// Closing first keeps at most one pair per room code, viewer socket and sharer socket; kind is not
// part of that key, so opening with another kind replaces the pair.
void Pairs::open(Pair p) {
    close(p.code, p.viewer_socket, p.sharer_socket);
    pairs_.push_back(std::move(p));
}

// The result points into pairs_ and may dangle after the next open, close or drop_socket, so it
// must not be held across them.
const Pair* Pairs::find(const std::string& code, const std::string& a, const std::string& b) const {
    for (const auto& p : pairs_)
        if (p.code == code && ((p.viewer_socket == a && p.sharer_socket == b) ||
                               (p.viewer_socket == b && p.sharer_socket == a)))
            return &p;
    return nullptr;
}

// Unlike in find, the roles matter here: the same two sockets swapped match nothing.
void Pairs::close(const std::string& code, const std::string& viewer_socket,
                  const std::string& sharer_socket) {
    pairs_.erase(std::remove_if(pairs_.begin(), pairs_.end(),
                                [&](const Pair& p) {
                                    return p.code == code && p.viewer_socket == viewer_socket &&
                                           p.sharer_socket == sharer_socket;
                                }),
                 pairs_.end());
}

void Pairs::drop_socket(const std::string& socket_id) {
    pairs_.erase(std::remove_if(pairs_.begin(), pairs_.end(),
                                [&](const Pair& p) {
                                    return p.viewer_socket == socket_id ||
                                           p.sharer_socket == socket_id;
                                }),
                 pairs_.end());
}

}  // namespace zc::streams
