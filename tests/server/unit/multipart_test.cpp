/*
 * Checks the streaming parser for form uploads, which takes a body in pieces, keeps text fields in
 * memory and writes file parts to a directory. A test feeds a body, asks whether it finished, and
 * only then takes the fields and files. The fixture gives each test its own directory, so leftover
 * files can be counted. The last test covers picture detection and the upload size setting.
 */
#include "net/multipart.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "core/uploads.h"

using namespace zc;

namespace {

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct MultipartFixture : ::testing::Test {
    // The random number keeps test processes that run at the same time out of each other's
    // directory, which matters because TearDown deletes it whole and files_in_dir() counts
    // everything in it.
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("zc-mp-" + std::to_string(std::random_device{}()));
    void SetUp() override { std::filesystem::create_directories(dir); }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::size_t files_in_dir() const {
        return static_cast<std::size_t>(
            std::distance(std::filesystem::directory_iterator(dir), {}));
    }
};

// A body whose file part contains bytes that look like the start of a boundary.
std::string sample_body(const std::string& payload) {
    // Text before the first boundary and after the closing one belongs to no part and must not
    // show up in the results.
    return "preamble\r\n--XyZ\r\n"
           "Content-Disposition: form-data; name=\"note\"\r\n\r\n"
           "hello\r\n--XyZ\r\n"
           "Content-Disposition: form-data; name=\"file\"; filename=\"a b.pdf\"\r\n"
           "Content-Type: application/pdf\r\n\r\n" +
           payload + "\r\n--XyZ--\r\nepilogue";
}

}  // namespace

TEST(MultipartBoundary, ReadsTheBoundaryOfFormData) {
    EXPECT_EQ(multipart_boundary("multipart/form-data; boundary=----abc"), "----abc");
    EXPECT_EQ(multipart_boundary("Multipart/Form-Data; charset=x; boundary=\"q q\""), "q q");
    EXPECT_FALSE(multipart_boundary("application/json"));
    EXPECT_FALSE(multipart_boundary("multipart/form-data"));
    // A boundary may have at most 70 characters, so 71 is the first length refused.
    EXPECT_FALSE(multipart_boundary("multipart/form-data; boundary=" + std::string(71, 'a')));
}

TEST_F(MultipartFixture, SameResultWhateverTheChunkSize) {
    // The lengths are given because the last piece holds a zero byte, where a plain C string would
    // end. The first piece matches the delimiter up to XY and then breaks off, so the parser must
    // give those held-back bytes to the file.
    const std::string payload =
        std::string("\r\n--XY\r\n-", 9) + std::string(5000, 'z') + std::string("\0\xff", 2);
    const std::string body = sample_body(payload);
    // One byte at a time splits each delimiter and header at every possible place, while 100000 is
    // more than the whole body and feeds it in one go.
    for (std::size_t chunk : {1u, 2u, 7u, 64u, 100000u}) {
        MultipartParser p("XyZ", dir);
        for (std::size_t i = 0; i < body.size(); i += chunk)
            ASSERT_TRUE(p.feed(std::string_view(body).substr(i, chunk))) << p.error();
        ASSERT_TRUE(p.finished()) << "chunk " << chunk;
        auto fields = p.take_fields();
        EXPECT_EQ(fields["note"], "hello");
        auto files = p.take_files();
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files[0].field, "file");
        EXPECT_EQ(files[0].original_name, "a b.pdf");
        EXPECT_EQ(files[0].content_type, "application/pdf");
        EXPECT_EQ(files[0].size, payload.size());
        EXPECT_EQ(slurp(files[0].temp_path), payload) << "chunk " << chunk;
        std::filesystem::remove(files[0].temp_path);
    }
}

TEST_F(MultipartFixture, MalformedBodiesFailAndLeaveNoFiles) {
    // In order: a part without headers, a part without a name, a text field of 70 KiB, which is
    // over the limit for fields, and a header block that runs on for 9000 bytes without ending.
    const std::string cases[] = {
        "--XyZ\r\n\r\nno headers\r\n--XyZ--",
        "--XyZ\r\nContent-Disposition: form-data\r\n\r\nno name\r\n--XyZ--",
        "--XyZ\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\n" +
            std::string(70 * 1024, 'x') + "\r\n--XyZ--",
        "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"x\"\r\n" +
            std::string(9000, 'h'),
    };
    for (const auto& body : cases) {
        {
            // The parser must be destroyed before the files are counted, hence the inner block.
            MultipartParser p("XyZ", dir);
            EXPECT_FALSE(p.feed(body));
            EXPECT_FALSE(p.error().empty());
        }
        EXPECT_EQ(files_in_dir(), 0u) << "a failed upload leaves a temporary file";
    }
    {
        MultipartParser p("XyZ", dir);
        EXPECT_TRUE(p.feed(
            "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"x\"\r\n\r\nabc"));
        // feed() reports no error for a body that merely stops early, so a caller has to ask
        // finished() as well before using the parts.
        EXPECT_FALSE(p.finished()) << "a body cut short is not finished";
    }
    EXPECT_EQ(files_in_dir(), 0u);
}

TEST(Uploads, SniffsPicturesAndReadsTheLimitSetting) {
    EXPECT_EQ(sniff_image(std::string("\x89PNG\r\n\x1a\n....", 12)), "png");
    EXPECT_EQ(sniff_image("\xFF\xD8\xFF\xE0"), "jpg");
    EXPECT_EQ(sniff_image("GIF89a..."), "gif");
    // The length is needed because the size field of the RIFF header holds zero bytes: 4 + 4 + 4 +
    // 4 makes 16.
    EXPECT_EQ(sniff_image(std::string("RIFF\x10\x00\x00\x00WEBPVP8 ", 16)), "webp");
    EXPECT_EQ(sniff_image("<svg onload=alert(1)>"), "");
    EXPECT_EQ(upload_limit_bytes("10"), 10u * 1024 * 1024);
    // The setting counts in MiB, and an empty, non-numeric or negative text falls back to 25.
    EXPECT_EQ(upload_limit_bytes(""), 25u * 1024 * 1024);
    EXPECT_EQ(upload_limit_bytes("ten"), 25u * 1024 * 1024);
    EXPECT_EQ(upload_limit_bytes("-3"), 25u * 1024 * 1024);
}
