// libFuzzer target for the Socket.IO packet decoder: it must never crash, and whatever it
// accepts must survive an encode/decode round trip unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "realtime/packet.h"

using namespace zc::sio;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto decoded = decode(text);
    auto* p = std::get_if<Packet>(&decoded);
    if (!p) return 0;

    auto again = decode(encode(*p));
    auto* q = std::get_if<Packet>(&again);
    if (!q || q->type != p->type || q->nsp != p->nsp || q->id != p->id || q->data != p->data ||
        q->attachments != p->attachments)
        std::abort();

    if (p->data) {
        std::vector<std::string> buffers{"a", "bc"};
        reconstruct(*p->data, buffers);
        std::vector<std::string> out;
        deconstruct(*p->data, out);
    }
    return 0;
}
