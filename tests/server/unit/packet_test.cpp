/*
 * Checks the text form of Socket.IO packets in both directions, and how binary values travel
 * beside the text. decode() gives either a packet or an error text, and encode() turns a packet
 * back into text. For binary data, deconstruct() swaps the bytes for numbered placeholders and
 * reconstruct() puts them back. The last test goes through the hub, which adds the Engine.IO
 * message digit in front.
 */
#include "realtime/packet.h"

#include <gtest/gtest.h>

#include "realtime/hub.h"

using namespace zc;
using namespace zc::sio;

namespace {

// ADD_FAILURE does not stop the test, so after an error std::get throws and ends it. The message
// with the packet text is recorded before that.
Packet decode_ok(std::string_view text) {
    auto r = decode(text);
    if (auto* err = std::get_if<std::string>(&r)) ADD_FAILURE() << text << ": " << *err;
    return std::get<Packet>(r);
}

}  // namespace

TEST(PacketDecode, ReadsEveryPartOfAPacket) {
    // Read from the left: type 2, the namespace up to the comma, the ack id 17, then the JSON
    // payload.
    auto p = decode_ok(R"(2/admin,17["chat",{"text":"hi"}])");
    EXPECT_EQ(p.type, PacketType::event);
    EXPECT_EQ(p.nsp, "/admin");
    ASSERT_TRUE(p.id);
    EXPECT_EQ(*p.id, 17u);
    EXPECT_EQ((*p.data)[1]["text"], "hi");

    auto c = decode_ok(R"(0{"token":"abc"})");
    EXPECT_EQ(c.type, PacketType::connect);
    EXPECT_EQ(c.nsp, "/");
    EXPECT_FALSE(c.id);
    EXPECT_EQ((*c.data)["token"], "abc");

    // Here 5 is the type, 2 before the dash is the number of attachments and 3 is the ack id.
    auto b = decode_ok(R"(52-3["up",{"_placeholder":true,"num":0},{"_placeholder":true,"num":1}])");
    EXPECT_EQ(b.type, PacketType::binary_event);
    EXPECT_EQ(b.attachments, 2u);
    EXPECT_EQ(*b.id, 3u);

    EXPECT_EQ(decode_ok("1").type, PacketType::disconnect);
    // A connect without a payload is valid, unlike an event, which needs at least its name.
    EXPECT_FALSE(decode_ok("0").data);
}

TEST(PacketDecode, RefusesMalformedPackets) {
    const char* bad[] = {
        "",                          // nothing
        "7[\"x\"]",                  // unknown type
        "2",                         // event without payload
        "2[]",                       // event without a name
        "2[1",                       // broken JSON
        "2{\"a\":1}",                // event payload is not an array
        "2[\"connect\"]",            // reserved event name
        "2[null]",                   // name is not a string or number
        "0[1,2]",                    // connect payload must be an object
        "1{}",                       // disconnect carries nothing
        "3{}",                       // ack payload must be an array
        "5[\"x\"]",                  // binary without attachment count
        "5x-[\"x\"]",                // attachment count is not a number
        "599-[\"x\"]",               // too many attachments
        "21234567890123456[\"x\"]",  // id beyond what JavaScript keeps exact
    };
    // The variant must hold the error text. A malformed packet is reported that way and not by an
    // exception, which would fail the test.
    for (const char* text : bad)
        EXPECT_TRUE(std::holds_alternative<std::string>(decode(text))) << text;
}

TEST(PacketDecode, RefusesJsonNestedTooDeep) {
    // The brackets balance, so the JSON is well formed and only its depth can be the reason for
    // the refusal.
    std::string deep = "2[\"x\",";
    for (int i = 0; i < 200; ++i) deep += "[";
    for (int i = 0; i < 200; ++i) deep += "]";
    deep += "]";
    EXPECT_TRUE(std::holds_alternative<std::string>(decode(deep)));
}

TEST(PacketEncode, RoundTripsThroughTheDecoder) {
    Packet p;
    p.type = PacketType::ack;
    p.id = 42;
    p.data = json::array({json{{"success", true}}});
    // 3 is the ack type and 42 the id, with nothing between them. The default namespace is not
    // written out.
    EXPECT_EQ(encode(p), R"(342[{"success":true}])");
    auto back = decode_ok(encode(p));
    EXPECT_EQ(*back.id, 42u);
    EXPECT_EQ(*back.data, *p.data);

    Packet err{PacketType::connect_error, "/", std::nullopt, json{{"message", "Invalid token"}}, 0};
    EXPECT_EQ(encode(err), R"(4{"message":"Invalid token"})");
}

TEST(PacketBinary, DeconstructAndReconstructKeepTheBytes) {
    json data = json::array({"file", json{{"name", "a"}, {"bytes", json::binary({1, 2, 0, 255})}}});
    std::vector<std::string> buffers;
    // Changes data in place: the bytes move to buffers, and a placeholder with their index takes
    // their spot.
    ASSERT_TRUE(deconstruct(data, buffers));
    ASSERT_EQ(buffers.size(), 1u);
    // The explicit length keeps the zero byte and what follows it in the comparison.
    EXPECT_EQ(buffers[0], std::string("\x01\x02\x00\xff", 4));
    EXPECT_EQ(data[1]["bytes"]["_placeholder"], true);
    ASSERT_TRUE(reconstruct(data, buffers));
    EXPECT_EQ(data[1]["bytes"].get_binary(), (std::vector<std::uint8_t>{1, 2, 0, 255}));

    // The number in a placeholder comes from the sender, so it must be checked against the
    // buffers: index 5 has nothing behind it when one attachment came.
    json forged = json::array({"x", json{{"_placeholder", true}, {"num", 5}}});
    EXPECT_FALSE(reconstruct(forged, buffers)) << "a placeholder beyond the attachments";
}

TEST(PacketBinary, HubEncodesBinaryEventsWithAttachments) {
    auto plain = Hub::encode_event("hello", json{{"a", 1}});
    EXPECT_EQ(plain->text, R"(42["hello",{"a":1}])");
    EXPECT_TRUE(plain->binaries.empty());
    // A null payload is left out, so the array holds the name alone.
    EXPECT_EQ(Hub::encode_event("bare", nullptr)->text, R"(42["bare"])");

    auto bin = Hub::encode_event("blob", json::binary({9, 9}));
    // 4 is the Engine.IO message, 5 the binary event and 1- the attachment count. The bytes
    // themselves go into binaries.
    EXPECT_EQ(bin->text, R"(451-["blob",{"_placeholder":true,"num":0}])");
    ASSERT_EQ(bin->binaries.size(), 1u);
}
