#pragma once
// The bounded reader of request bodies. The end of the packet is the end of the body:
// a field that does not fit is not read and keeps its default, and once one field has
// not fitted nothing later is read either. Lists never reserve more elements than the
// remaining bytes can hold, and an element cut short by the end is dropped.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "service/protocol/RequestStream.h"

class BodyReader {
public:
    // Reads the packet behind the stream from its current position, without copying;
    // the stream is moved past what was consumed when the reader goes.
    explicit BodyReader(RequestStream& in);
    BodyReader(const char* data, std::size_t size);
    ~BodyReader();
    BodyReader(const BodyReader&) = delete;
    BodyReader& operator=(const BodyReader&) = delete;

    std::size_t remaining() const { return m_end - m_pos; }
    bool atEnd() const { return m_pos == m_end; }
    // True while every field asked for so far has been read whole.
    bool ok() const { return m_ok; }

    // One number (raw little-endian image); false, and `value` untouched, past the end.
    template <class T>
    bool read(T& value) {
        static_assert(std::is_arithmetic<T>::value, "read takes numbers");
        T tmp;
        if (!readBytes(&tmp, sizeof tmp)) return false;
        value = tmp;
        return true;
    }

    // A one-byte flag: 0 is false, anything else true.
    bool readFlag(bool& value);

    // A u32 length followed by the bytes; a length past the end takes what remains.
    bool readString(std::string& value);
    // `length` bytes of text whose length came separately; past the end takes what remains.
    bool readText(std::string& value, std::uint64_t length);

    // A fixed-width character field, cut at its first NUL; never reads past the field.
    bool readFixedString(std::string& value, std::size_t width);

    bool readBytes(void* out, std::size_t n);
    bool skip(std::size_t n);

    // Marks the body as ended: nothing more is read.
    void stop() { m_pos = m_end; m_ok = false; }

    // How many elements of at least `minElementBytes` bytes the rest could still hold.
    std::size_t capacityFor(std::size_t minElementBytes) const {
        return minElementBytes ? remaining() / minElementBytes : remaining();
    }

    // A list of `count` elements read by `readElement(BodyReader&, Element&) -> bool`;
    // stops at the end of the body and drops an element cut short.
    template <class Element, class ReadElement>
    void readList(std::uint64_t count, std::size_t minElementBytes, std::vector<Element>& out,
                  ReadElement readElement) {
        const std::uint64_t fits = capacityFor(minElementBytes);
        out.reserve(out.size() + static_cast<std::size_t>(count < fits ? count : fits));
        for (std::uint64_t i = 0; i < count && !atEnd(); ++i) {
            Element e{};
            if (!readElement(*this, e)) break;
            out.push_back(std::move(e));
        }
    }

private:
    RequestStream* m_stream = nullptr;
    const char* m_begin;
    const char* m_pos;
    const char* m_end;
    bool m_ok = true;
};
