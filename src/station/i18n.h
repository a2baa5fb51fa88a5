// SPDX-License-Identifier: MIT
// The message catalogue of the diagnosis: _() marks a text to translate.
#pragma once

#include <libintl.h>

#define SCCIO_TEXT_DOMAIN "sccio"
#define _(text) dgettext(SCCIO_TEXT_DOMAIN, text)
#define N_(text) text
#define P_(one, many, n) dngettext(SCCIO_TEXT_DOMAIN, one, many, n)
