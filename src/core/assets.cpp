/*
 * Finds embedded front-end files by request path and unpacks them with Brotli. A load searches the
 * sorted table, then decompresses that entry's slice of the shared blob and returns it with its
 * MIME type. The binary search relies on the path order that validate_assets checks, so validation
 * belongs before the first lookup.
 */
#include "core/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstring>

namespace zc {

std::optional<std::string> brotli_unpack(const unsigned char* data, std::size_t size,
                                         std::size_t expected) {
    // An extra byte of room lets us notice data that unpacks to more than expected.
    std::string probe(expected + 1, '\0');
    // Holds the buffer's capacity going in and the bytes written coming out. With 10 expected the
    // capacity is 11: an 11-byte result decodes but fails the size comparison, and a longer one
    // fails in the decoder.
    std::size_t out_size = probe.size();
    if (BrotliDecoderDecompress(size, data, &out_size, reinterpret_cast<uint8_t*>(probe.data())) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        out_size != expected)
        return std::nullopt;
    probe.resize(out_size);
    return probe;
}

const AssetEntry* find_asset(const AssetTable& table, std::string_view path) {
    // The query and fragment go first, so "/app.js?v=2" looks up "/app.js" and a bare "?x" ends up
    // as the index page.
    if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos)
        path = path.substr(0, cut);
    if (path.empty() || path == "/") path = "/index.html";
    if (path.front() != '/') return nullptr;
    // Paths are stored as they are in the folder; a ".." segment never names one of them.
    for (std::size_t pos = 0; (pos = path.find("..", pos)) != std::string_view::npos; ++pos)
        return nullptr;
    const AssetEntry* begin = table.entries;
    const AssetEntry* end = table.entries + table.count;
    auto it = std::lower_bound(begin, end, path,
                               [](const AssetEntry& e, std::string_view p) { return e.path < p; });
    // lower_bound gives the first path not less than the wanted one, which may be a different
    // file, so equality is still checked.
    if (it == end || std::string_view(it->path) != path) return nullptr;
    return it;
}

std::optional<Asset> load_asset(const AssetTable& table, std::string_view path) {
    const AssetEntry* e = find_asset(table, path);
    if (!e) return std::nullopt;
    auto data = brotli_unpack(table.blob + e->offset, e->packed_size, e->size);
    if (!data) return std::nullopt;
    return Asset{e->mime, std::move(*data)};
}

std::string validate_assets(const AssetTable& table) {
    std::size_t expected_offset = 0;
    for (std::size_t i = 0; i < table.count; ++i) {
        const AssetEntry& e = table.entries[i];
        if (!e.path || e.path[0] != '/') return "asset path without leading slash";
        // Refusing equal neighbours as well rules out duplicate paths.
        if (i > 0 && std::strcmp(table.entries[i - 1].path, e.path) >= 0)
            return std::string("asset table not sorted at ") + e.path;
        // Slices must follow each other without gap or overlap: packed sizes 10 and 20 need
        // offsets 0 and 10.
        if (e.offset != expected_offset) return std::string("asset table hole at ") + e.path;
        expected_offset += e.packed_size;
    }
    return {};
}

}  // namespace zc
