/*
 * Encodes text with libqrencode, draws the dark modules as one black SVG path on a white
 * background, and returns that SVG base64-encoded inside a data URL.
 */
#include "features/auth/qr.h"

#include <qrencode.h>

#include <memory>

namespace zc {

namespace {

std::string base64(const std::string& in) {
    static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        const unsigned n = (static_cast<unsigned char>(in[i]) << 16) |
                           (static_cast<unsigned char>(in[i + 1]) << 8) |
                           static_cast<unsigned char>(in[i + 2]);
        out += abc[(n >> 18) & 63];
        out += abc[(n >> 12) & 63];
        out += abc[(n >> 6) & 63];
        out += abc[n & 63];
    }
    // One or two bytes remain. One byte gives two letters and "==", two bytes give three letters
    // and "="; "M" (0x4D) becomes "TQ==".
    if (i < in.size()) {
        unsigned n = static_cast<unsigned char>(in[i]) << 16;
        if (i + 1 < in.size()) n |= static_cast<unsigned char>(in[i + 1]) << 8;
        out += abc[(n >> 18) & 63];
        out += abc[(n >> 12) & 63];
        out += i + 1 < in.size() ? abc[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

}  // namespace

std::string qr_svg_data_url(const std::string& text) {
    // Version 0 lets the library choose the smallest symbol that fits. The unique_ptr releases the
    // symbol with QRcode_free however the function returns.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
    if (!code) return {};
    const int w = code->width;
    const int quiet = 4;
    const std::string size = std::to_string(w + 2 * quiet);
    std::string path;
    // Only bit 0 of a module byte tells dark from light. Each dark module becomes a unit square
    // moved in by the quiet zone, so module (0, 0) gives "M4 4h1v1h-1z"; a symbol 21 modules wide
    // gets a 29 by 29 view box.
    for (int y = 0; y < w; ++y)
        for (int x = 0; x < w; ++x)
            if (code->data[y * w + x] & 1)
                path +=
                    "M" + std::to_string(x + quiet) + " " + std::to_string(y + quiet) + "h1v1h-1z";
    const std::string svg =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + size + " " + size +
        "\" shape-rendering=\"crispEdges\"><rect width=\"100%\" height=\"100%\" "
        "fill=\"#fff\"/><path fill=\"#000\" d=\"" +
        path + "\"/></svg>";
    return "data:image/svg+xml;base64," + base64(svg);
}

}  // namespace zc
