/*
 * Walks a position through bytes it does not own, so the stream's array or the caller's buffer
 * must outlive the reader. Numbers, flags and string lengths go through readBytes, which checks
 * the bounds before it copies. The first field that does not fit moves the position to the end and
 * clears m_ok, so later reads fail as well.
 */
#include "service/protocol/BodyReader.h"

#include <algorithm>

BodyReader::BodyReader(RequestStream& in) : m_stream(&in) {
    const auto seq = (*in).input_sequence();
    const std::streampos at = in.tellg();
    const std::ptrdiff_t total = seq.second - seq.first;
    // A failed stream reports -1; the reader then starts at the end, with nothing to read.
    std::ptrdiff_t offset = at == std::streampos(-1) ? total : static_cast<std::ptrdiff_t>(at);
    if (offset < 0 || offset > total) offset = total;
    m_begin = seq.first + offset;
    m_pos = m_begin;
    m_end = seq.second;
}

BodyReader::BodyReader(const char* data, std::size_t size) : m_begin(data), m_pos(data), m_end(data + size) {}

BodyReader::~BodyReader() {
    // The seek is relative, so the stream must stay unmoved while the reader lives; clear() goes
    // first because seekg fails on a failed stream.
    if (m_stream && m_pos != m_begin) {
        m_stream->clear();
        m_stream->seekg(m_pos - m_begin, std::ios::cur);
    }
}

bool BodyReader::readBytes(void* out, std::size_t n) {
    if (!m_ok || n > remaining()) {
        stop();
        return false;
    }
    if (n) std::memcpy(out, m_pos, n);
    m_pos += n;
    return true;
}

bool BodyReader::skip(std::size_t n) {
    if (!m_ok || n > remaining()) {
        stop();
        return false;
    }
    m_pos += n;
    return true;
}

bool BodyReader::readFlag(bool& value) {
    std::uint8_t byte = 0;
    if (!read(byte)) return false;
    value = byte != 0;
    return true;
}

bool BodyReader::readString(std::string& value) {
    std::uint32_t length = 0;
    if (!read(length)) return false;
    return readText(value, length);
}

bool BodyReader::readText(std::string& value, std::uint64_t length) {
    if (!m_ok) return false;
    // With length 10 and 4 bytes left, value gets those 4 and the result is false.
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(length, remaining()));
    value.assign(m_pos, take);
    m_pos += take;
    if (take < length) {
        m_ok = false;
        return false;
    }
    return true;
}

bool BodyReader::readFixedString(std::string& value, std::size_t width) {
    if (!m_ok || width > remaining()) {
        stop();
        return false;
    }
    const char* nul = static_cast<const char*>(std::memchr(m_pos, '\0', width));
    value.assign(m_pos, nul ? static_cast<std::size_t>(nul - m_pos) : width);
    m_pos += width;
    return true;
}
