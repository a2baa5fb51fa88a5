// SPDX-License-Identifier: MIT
// The message catalogue of the diagnosis: _() marks a text to translate.
#pragma once

#include <libintl.h>

#include <cstdint>
#include <limits>

#define SCCIO_TEXT_DOMAIN "sccio"
#define _(text) dgettext(SCCIO_TEXT_DOMAIN, text)
#define N_(text) text
#define P_(one, many, n) dngettext(SCCIO_TEXT_DOMAIN, one, many, sccio::plural_count(n))
// A text in a context: C_("binary loopback", "faulty"), translated apart
// from "faulty" elsewhere (a language may give it another gender).
#define C_(context, text) ::sccio_context_gettext(context "\004" text, text)

inline const char* sccio_context_gettext(const char* key, const char* text) {
    const char* translated = dgettext(SCCIO_TEXT_DOMAIN, key);
    return translated == key ? text : translated;
}

namespace sccio {

// The count that chooses a plural form, as the catalogue takes it (an
// unsigned long, 32 bits on i386). A count too large for it is given by its
// last six digits above a million, which every language's rule puts in the
// form of its large numbers, as it does the count itself.
constexpr unsigned long plural_count(std::uint64_t n) noexcept {
    if (n <= std::numeric_limits<unsigned long>::max()) return static_cast<unsigned long>(n);
    return static_cast<unsigned long>(1'000'000 + n % 1'000'000);
}

}  // namespace sccio
