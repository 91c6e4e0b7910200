#pragma once

#include <string>

namespace zc {

// A QR code of `text` as an SVG picture in a data URL, for an <img> (pictures run no script);
// empty when the text does not fit in a QR code.
std::string qr_svg_data_url(const std::string& text);

}  // namespace zc
