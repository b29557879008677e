/*
 * Checks the byte rules under the packet code: PacketsSerializer writes a reply into a vector the
 * caller owns, and BodyReader takes a request body apart. The writer tests size the vector, write,
 * then compare raw bytes, with a 28-byte header of type, version, size and a 16-byte id. The
 * reader tests feed bodies that end early or claim too much, and expect fields that were not
 * reached to keep their starting values.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "service/protocol/BodyReader.h"
#include "service/protocol/PacketsSerializer.h"

TEST(PacketsSerializer, ResizesOnceAndWritesTheHeaderInOrder) {
    const struct {
        std::size_t before;
        unsigned size;
    } cases[] = {{0, 28}, {100, 40}, {10, 64}};
    for (const auto& c : cases) {
        // The non-zero fill makes the zero check below meaningful. It must run before writeHeader,
        // which overwrites bytes 0 to 27. Shrinking from 100 to 40 adds no bytes, so there the
        // loop does nothing.
        std::vector<char> buffer(c.before, '\x7f');
        std::vector<char> id(16);
        for (int i = 0; i < 16; ++i) id[i] = static_cast<char>(i);
        PacketsSerializer out(buffer, c.size);
        ASSERT_EQ(buffer.size(), c.size);
        for (std::size_t i = c.before; i < c.size; ++i) EXPECT_EQ(buffer[i], 0) << "added bytes are zero";
        out.writeHeader(1025, id);
        EXPECT_EQ(out.position(), 28u);
        std::uint32_t type, version, size;
        std::memcpy(&type, buffer.data(), 4);
        std::memcpy(&version, buffer.data() + 4, 4);
        std::memcpy(&size, buffer.data() + 8, 4);
        EXPECT_EQ(type, 1025u);
        EXPECT_EQ(version, 0u);
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(std::vector<char>(buffer.begin() + 12, buffer.begin() + 28), id);
    }
}

TEST(PacketsSerializer, AnEmptyRequestIdWritesSixteenZeroBytes) {
    std::vector<char> buffer;
    PacketsSerializer out(buffer, 28);
    out.writeHeader(261, {});
    EXPECT_EQ(std::vector<char>(buffer.begin() + 12, buffer.end()), std::vector<char>(16, 0));
}

// 2 bytes, then 4 + 2 for the string, then 22 make exactly 30, so the one further byte must throw
// and leave the vector at its size.
TEST(PacketsSerializer, NeverWritesPastTheSize) {
    std::vector<char> buffer;
    PacketsSerializer out(buffer, 30);
    out.write<std::uint16_t>(7);
    out.writeString("ab");  // 4 + 2 bytes
    out.writeBytes("0123456789012345678901", 22);
    EXPECT_EQ(out.position(), 30u);
    EXPECT_THROW(out.write<std::uint8_t>(1), std::logic_error);
    EXPECT_EQ(buffer.size(), 30u);
}

namespace {
std::vector<char> bytesOf(std::initializer_list<std::vector<char>> parts) {
    std::vector<char> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}
// Copies the value in host byte order. Fields are joined one by one, so no struct padding gets
// into a body.
template <class T>
std::vector<char> raw(T v) {
    std::vector<char> b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
}
}  // namespace

TEST(BodyReader, EndOfBodyRules) {
    // u32 7, string "hello", f64 2.5, flag
    const auto full = bytesOf({raw<std::uint32_t>(7), raw<std::uint32_t>(5), {'h', 'e', 'l', 'l', 'o'}, raw<double>(2.5), {2}});
    const struct {
        std::size_t cut;
        std::uint32_t number;
        std::string text;
        double value;
        bool flag;
    } cases[] = {
        {full.size(), 7, "hello", 2.5, true},
        {full.size() - 1, 7, "hello", 2.5, false},  // flag missing
        {13, 7, "hello", 0.0, false},               // f64 cut short keeps its default
        {10, 7, "he", 0.0, false},                  // string longer than what remains
        {6, 7, "", 0.0, false},                     // cut inside the string length
        {2, 0, "", 0.0, false},
    };
    // A read that fails must also use up what is left. With a cut of 2 the bytes 7 and 0 remain on
    // a little-endian host, and a later readFlag that still saw the 7 would give true.
    for (const auto& c : cases) {
        BodyReader in(full.data(), c.cut);
        std::uint32_t number = 0;
        std::string text;
        double value = 0.0;
        bool flag = false;
        in.read(number);
        in.readString(text);
        in.read(value);
        in.readFlag(flag);
        EXPECT_EQ(number, c.number) << c.cut;
        EXPECT_EQ(text, c.text) << c.cut;
        EXPECT_EQ(value, c.value) << c.cut;
        EXPECT_EQ(flag, c.flag) << c.cut;
    }
}

TEST(BodyReader, FlagIsAnyNonZeroByte) {
    const char bytes[] = {0, 1, static_cast<char>(0x80), static_cast<char>(0xff)};
    BodyReader in(bytes, sizeof bytes);
    // The first flag starts true, so only a real write of false for the zero byte passes.
    bool f[4] = {true, false, false, false};
    for (bool& v : f) in.readFlag(v);
    EXPECT_FALSE(f[0]);
    EXPECT_TRUE(f[1] && f[2] && f[3]);
}

TEST(BodyReader, HugeCountAllocatesOnlyWhatTheBytesHoldAndDropsAPartialElement) {
    // count 0xFFFFFFFF, then two whole 12-byte elements and 5 bytes of a third
    auto body = raw<std::uint32_t>(0xFFFFFFFFu);
    for (int i = 0; i < 2; ++i) {
        auto e = bytesOf({raw<std::uint32_t>(i), raw<double>(i + 0.5)});
        body.insert(body.end(), e.begin(), e.end());
    }
    body.insert(body.end(), 5, 'z');
    struct Elem {
        std::uint32_t id;
        double v;
    };
    BodyReader in(body.data(), body.size());
    std::uint32_t count = 0;
    in.read(count);
    std::vector<Elem> out;
    const auto started = std::chrono::steady_clock::now();
    // 12 is the encoded element size, not sizeof(Elem), which may include padding. After the count
    // 29 bytes remain, and 29 / 12 gives 2 whole elements.
    in.readList(count, 12, out, [](BodyReader& r, Elem& e) { return r.read(e.id) && r.read(e.v); });
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_LE(out.capacity(), 2u);
    EXPECT_EQ(out[1].id, 1u);
    EXPECT_EQ(out[1].v, 1.5);
}

// A field takes its full width even when the text ends sooner: the first uses five bytes, X
// included, so the second starts at D.
TEST(BodyReader, FixedFieldsAreBoundedAndCutAtNul) {
    const char bytes[] = {'A', 'B', 'C', 0, 'X', 'D', 'E', 'F', 'G', 'H'};
    BodyReader in(bytes, sizeof bytes);
    std::string a, b, c;
    EXPECT_TRUE(in.readFixedString(a, 5));
    EXPECT_TRUE(in.readFixedString(b, 4));  // no terminator inside the field
    EXPECT_FALSE(in.readFixedString(c, 4)); // only one byte left
    EXPECT_EQ(a, "ABC");
    EXPECT_EQ(b, "DEFG");
    EXPECT_EQ(c, "");
}

TEST(BodyReader, StreamIsLeftAfterWhatWasConsumed) {
    const auto packet = bytesOf({std::vector<char>(28, 0), raw<std::uint32_t>(42), raw<std::uint16_t>(9)});
    RequestStream stream(packet.data(), packet.size());
    stream.seekg(28);
    {
        // The reader's scope closes before the stream is used directly. By then the position must
        // be 28 + 4 = 32, where the u16 starts.
        BodyReader in(stream);
        std::uint32_t v = 0;
        in.read(v);
        EXPECT_EQ(v, 42u);
    }
    std::uint16_t tail = 0;
    stream.read(reinterpret_cast<char*>(&tail), 2);
    EXPECT_EQ(tail, 9u);
}
