#pragma once

// What the sound card and the studio unlock for a user, and telling the user's windows when that
// changes: a plan bought or revoked, a plan that runs out while its holder is signed in, or the
// sound card's mode changed by the staff. Every such change is announced from here.

#include <cstdint>
#include <memory>
#include <string>

#include "core/deadline_timer.h"

namespace zc {

struct ServerContext;

class PlanAccess : public std::enable_shared_from_this<PlanAccess> {
public:
    explicit PlanAccess(ServerContext& ctx);

    // The mode listener and the first watch.
    void install();

    // After a user's plans of `kind` changed (bought, gifted, revoked): the user's windows hear
    // of it when the kind is the sound card's or the studio's, and the watch takes in a new end.
    void plans_changed(std::int64_t user_id, const std::string& kind);

private:
    void tell(std::int64_t user_id, const std::string& kind);
    // Wakes when the first watched plan ends.
    void watch();
    void wake();

    ServerContext& ctx_;
    DeadlineTimer timer_;
    // Plans that ended up to here have been announced.
    std::int64_t announced_until_ = 0;
};

// The sound card's mode: "subscription" (the Sound FX plan), "everyone" or "hidden".
std::string soundfx_mode(ServerContext& ctx);

}  // namespace zc
