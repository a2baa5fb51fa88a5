// SPDX-License-Identifier: MIT
// The message catalogue of the diagnosis: _() marks a text to translate.
#pragma once

#include <libintl.h>

#define SCCIO_TEXT_DOMAIN "sccio"
#define _(text) dgettext(SCCIO_TEXT_DOMAIN, text)
#define N_(text) text
#define P_(one, many, n) dngettext(SCCIO_TEXT_DOMAIN, one, many, n)
// A text in a context: C_("binary loopback", "faulty"), translated apart
// from "faulty" elsewhere (a language may give it another gender).
#define C_(context, text) ::sccio_context_gettext(context "\004" text, text)

inline const char* sccio_context_gettext(const char* key, const char* text) {
    const char* translated = dgettext(SCCIO_TEXT_DOMAIN, key);
    return translated == key ? text : translated;
}
