#pragma once

// Where songs come from. The room player, the search and the replacement videos ask a provider;
// this server ships the stand-in below (a catalogue table seeded from our own fixture), and a
// provider that reaches a real video service is another implementation of the same interface.

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/json.h"

namespace zc {
struct ServerContext;
}

namespace zc::music {

struct CatalogueTrack {
    std::string video_id;
    std::string title;
    std::string channel;
    double duration = 0;  // seconds
    bool embeddable = true;
    bool karaoke = false;

    // A search result as "music-search-results" and "karaoke-search-results" list it.
    json result_json() const;
};

class MusicProvider {
public:
    virtual ~MusicProvider() = default;
    // "stand-in" for the local catalogue; the players' page reads it to pick its mode.
    virtual std::string name() const = 0;
    // One page of results. Karaoke searches look among karaoke songs; `include_blocked` keeps
    // songs whose uploader refuses embedding. Videos in `leave_out` are passed over before the
    // page is counted, so that pages stay contiguous without them.
    virtual std::vector<CatalogueTrack> search(const std::string& query, bool karaoke,
                                               bool include_blocked, int offset, int limit,
                                               const std::set<std::string>& leave_out) = 0;
    virtual std::optional<CatalogueTrack> lookup(const std::string& video_id) = 0;
    // Other embeddable videos of the same song, for a video that refuses embedding.
    virtual std::vector<std::string> alternatives(const std::string& title,
                                                  const std::string& artist,
                                                  const std::string& exclude) = 0;
    // The video and every other upload of the same song the provider knows, embeddable or not.
    virtual std::vector<std::string> uploads_of(const std::string& video_id) = 0;
};

// The local stand-in: its table is created and filled from the fixture at start.
std::unique_ptr<MusicProvider> make_stand_in_provider(ServerContext& ctx);
// The fixture's migration, registered by the feature.
const char* stand_in_table_sql();

}  // namespace zc::music
