/*
 * Builds the texts of LastError: printf formatting, the system's error texts turned into wide
 * strings, the name of the current file put in front, and copies into a caller's buffer. A
 * FileName swaps its path into LastError's file name when built and swaps the old one back when
 * destroyed, so nested members restore the outer name.
 */
#include "detail/Errors.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "platform/FileLayer.h"

namespace covarne {
namespace detail {

std::string Format(const char* format, ...) {
    char text[512];
    va_list ap;
    va_start(ap, format);
    // Texts longer than 511 bytes are cut; vsnprintf always terminates them.
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    return text;
}

int LastError::Set(enum Code code, const std::string& text) { return SetText(code, platform::FromUtf8(text)); }

int LastError::SetText(enum Code code, const std::wstring& text) {
    m_code = code;
    // A kOk text gets no file prefix, so Clear leaves the text empty.
    m_text = code == kOk || m_file.empty() ? text : m_file + L": " + text;
    return code;
}

int LastError::System(const char* what, int error) {
    if (error == ENOSPC) return Set(kNoSpace, "no space left on the device");
    char buffer[256];
    // The GNU strerror_r gives a pointer to the text, not always into `buffer`; the text
    // is in the encoding of the host's locale (ASCII in the C locale).
    const char* text = strerror_r(error, buffer, sizeof buffer);
    std::wstring wide(std::strlen(text), L'\0');
    std::mbstate_t state{};
    const char* src = text;
    // A wide buffer of strlen characters is enough, since each wide character uses at least one
    // byte; on a conversion error the bytes are read as UTF-8 instead.
    const size_t n = std::mbsrtowcs(&wide[0], &src, wide.size(), &state);
    if (n == static_cast<size_t>(-1)) {
        wide = platform::FromUtf8(text);
    } else {
        wide.resize(n);
    }
    return SetText(kSystem, platform::FromUtf8(what) + L": " + wide);
}

FileName::FileName(LastError& error, const wchar_t* path) : m_error(error) {
    m_saved = path != nullptr ? std::wstring(path) : std::wstring();
    // The outer name goes into m_saved, for the destructor to swap back.
    m_error.m_file.swap(m_saved);
}

FileName::FileName(LastError& error, const char* path) : m_error(error) {
    m_saved = path != nullptr ? platform::FromUtf8(path) : std::wstring();
    m_error.m_file.swap(m_saved);
}

void LastError::Copy(wchar_t* text, int size) const {
    if (text == nullptr || size <= 0) return;
    // With size 4 and text "abcdef", "abc" is copied and then terminated.
    const size_t n = std::min(m_text.size(), static_cast<size_t>(size - 1));
    std::wmemcpy(text, m_text.data(), n);
    text[n] = L'\0';
}

}  // namespace detail
}  // namespace covarne
