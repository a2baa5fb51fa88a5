// SPDX-License-Identifier: MIT
// Every sentence of the run, from the findings' facts, through gettext.
#include "station/wording.h"

#include <iconv.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <optional>

#include "checks/binio_check.h"
#include "checks/run_order.h"
#include "common/bits.h"
#include "common/hex.h"
#include "common/joined.h"
#include "common/shown_text.h"
#include "station/i18n.h"

namespace sccio::station {

using diagnose::BitsFrom;
using diagnose::Component;
using diagnose::ComponentState;
using diagnose::Finding;
using diagnose::Kind;
using diagnose::scope_judged;
using diagnose::scope_pattern;
using diagnose::ScopeAccess;
using diagnose::ScopeKind;
using diagnose::ScopePattern;
using diagnose::ScopeTally;
using diagnose::ScopeTarget;
using diagnose::Seen;
using diagnose::Status;
namespace {

// Whether the catalogue speaks the language of this thread's messages.
bool translated() {
    // The catalogue's header: empty where there is no catalogue.
    static const char* const header_key = "";
    const char* header = dgettext(SCCIO_TEXT_DOMAIN, header_key);
    // False sends digit_groups(), radix_point() and words_language() to their English values, so
    // that English sentences do not carry another language's number style.
    return header != nullptr && *header != '\0';
}

// Set while the words are for the HTML page, in UTF-8.
extern thread_local bool g_utf8_words;
std::string to_utf8(const char* text);

std::string number_text(unsigned n) {
    return std::to_string(n);
}

// " (bit 3: 14 of 15 bad reads, bit 5: 1; seen in the checks)": each bit
// that flipped with the bad reads it flipped in, most first, and where that
// was seen; or why no bit is named, and what to run to see them.
std::string flipped_words(const Finding& f) {
    std::vector<unsigned> bits = bits_of(f.flipped.value_or(0));
    const bool counted = std::any_of(f.bit_counts.begin(), f.bit_counts.end(),
                                     [](std::uint64_t c) { return c != 0; });
    if (bits.empty())
        return _(
            " (which bits flipped was not seen: they flipped only where the faults found "
            "already make the bits wrong; run --quick --repeat 100, whose reads name them)");
    // A record read back from an older log holds the bits without counts.
    if (!counted)
        return format(P_(" (bit %1$s flipped)", " (bits %1$s flipped)", bits.size()),
                      {listed(bits)});
    // Stable, so bits with equal counts keep the order they came in: bits 0, 3 and 5 with counts
    // of 1, 14 and 1 become 3, 0, 5.
    std::stable_sort(bits.begin(), bits.end(),
                     [&](unsigned a, unsigned b) { return f.bit_counts[a] > f.bit_counts[b]; });
    std::string each;
    for (const unsigned k : bits) {
        const std::string n = number(f.bit_counts[k]);
        // Only the first bit names the total, which is the same for the others. The counts can add
        // up to more than f.bad, since one bad read may flip several bits.
        each += each.empty() ? format(P_("bit %1$s: %2$s of %3$s bad read",
                                         "bit %1$s: %2$s of %3$s bad reads", f.bad),
                                      {number_text(k), n, number(f.bad)})
                             : format(_(", bit %1$s: %2$s"), {number_text(k), n});
    }
    switch (f.bits_from) {
    case BitsFrom::Checks:
        return format(_(" (%1$s; seen in the checks' reads)"), {each});
    case BitsFrom::Probes:
        return format(_(" (%1$s; seen in the probes' reads only)"), {each});
    case BitsFrom::Both:
        return format(_(" (%1$s; seen in the checks' and the probes' reads)"), {each});
    // Leaves for the sentence that names no source. The switch has no default label, so a compiler
    // can warn when an enumerator is not handled.
    case BitsFrom::None:
        break;
    }
    return format(_(" (%1$s)"), {each});
}

// Picks the subject of the sentence: the loopback, the two channels of a comparison when either
// may be the bad one, or a single channel. The plural follows f.bad, the number beside the noun.
// Outside the loopback a finding needs at least one channel, as at(0) throws on an empty list.
std::string intermittent(const Finding& f) {
    const std::string bad = number(f.bad), total = number(f.total);
    std::string text;
    if (f.component == Component::Binio) {
        text = format(P_("The binary loopback fails now and then: %1$s bad read in %2$s",
                         "The binary loopback fails now and then: %1$s bad reads in %2$s", f.bad),
                      {bad, total});
    } else if (f.seen == Seen::Comparison && f.channels.size() == 2) {
        text = format(P_("%1$s or %2$s fails now and then: %3$s bad read-back in %4$s during "
                         "their comparison check",
                         "%1$s or %2$s fails now and then: %3$s bad read-backs in %4$s during "
                         "their comparison check",
                         f.bad),
                      {channel_name(f.channels[0]), channel_name(f.channels[1]), bad, total});
    } else {
        text = format(P_("%1$s fails now and then: %2$s bad read-back in %3$s",
                         "%1$s fails now and then: %2$s bad read-backs in %3$s", f.bad),
                      {channel_name(f.channels.at(0)), bad, total});
    }
    return text + flipped_words(f);
}

// Read-backs that checks counted, and what says where they were: nothing,
// since the run ended before the probes; or nothing that was found.
std::string not_localised(const Finding& f) {
    const auto& order = check_facts();
    std::vector<std::string> where;
    // f.checks holds positions in check_facts(), and at() throws on one out of range.
    for (const unsigned entry : f.checks) where.emplace_back(order.at(entry).name);
    // TRANSLATORS: a place that "differed in %s" lists, after the checks'
    // names: "in Test datove casti SCC2 and the probes".
    if (f.in_probes) where.emplace_back(_("the probes"));
    const std::string places = listed(where), bad = number(f.bad), total = number(f.total);
    // Both halves tell the same three subjects apart: the loopback, a pair of channels, one
    // channel. Each has a whole sentence of its own, which lets a translation choose word order
    // and endings for it.
    if (f.unexplained) {
        if (f.component == Component::Binio)
            return format(
                _("Binary loopback: reads differed in %1$s, and no finding explains them"),
                {places});
        if (f.channels.size() == 2)
            return format(_("%1$s or %2$s: read-backs differed in %3$s, and no finding explains "
                            "them"),
                          {channel_name(f.channels[0]), channel_name(f.channels[1]), places});
        return format(_("%1$s: read-backs differed in %2$s, and no finding explains them"),
                      {channel_name(f.channels.at(0)), places});
    }
    // From here on the plural follows f.total, not f.bad, because the noun stands beside the
    // total: "1 of 200 reads".
    if (f.component == Component::Binio)
        return format(P_("Binary loopback: %1$s of %2$s read differed in %3$s; not localised: the "
                         "run ended before the probes",
                         "Binary loopback: %1$s of %2$s reads differed in %3$s; not localised: the "
                         "run ended before the probes",
                         f.total),
                      {bad, total, places});
    if (f.channels.size() == 2)
        return format(
            P_("%1$s or %2$s: %3$s of %4$s read-back differed in %5$s; not localised: "
               "the run ended before the probes",
               "%1$s or %2$s: %3$s of %4$s read-backs differed in %5$s; not localised: "
               "the run ended before the probes",
               f.total),
            {channel_name(f.channels[0]), channel_name(f.channels[1]), bad, total, places});
    return format(P_("%1$s: %2$s of %3$s read-back differed in %4$s; not localised: the run ended "
                     "before the probes",
                     "%1$s: %2$s of %3$s read-backs differed in %4$s; not localised: the run "
                     "ended before the probes",
                     f.total),
                  {channel_name(f.channels.at(0)), bad, total, places});
}

std::string channels_listed(const std::vector<unsigned>& channels) {
    return listed(channels, "SCC");
}

std::string bit(const Finding& f, std::size_t i) {
    return number_text(f.bits.at(i));
}

std::string wire(const Finding& f, std::size_t i) {
    return number_text(f.wires.at(i));
}

}  // namespace

// The messages come in the locale's own character set: gettext converts
// the catalogue's UTF-8 to it.
void bind_wording(const char* directory) {
    bindtextdomain(SCCIO_TEXT_DOMAIN, directory);
}

std::string catalogue_found(const char* installed) {
    // The environment wins over both other places and is not tested for existence; an empty value
    // counts as unset.
    if (const char* from = std::getenv("SCCIO_LOCALEDIR"); from != nullptr && *from != '\0')
        return from;
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        // readlink() adds no terminating zero, so the length it returned has to bound the string.
        std::string beside(self, static_cast<std::size_t>(n));
        // Keeps the last slash: /opt/x/bin/tool becomes /opt/x/bin/ and then /opt/x/bin/locale.
        // Without a slash rfind() gives npos, npos + 1 is 0, and the whole name is erased.
        beside.erase(beside.rfind('/') + 1);
        beside += "locale";
        struct stat found {};
        // Only a directory will do; a plain file called locale beside the program must not hide
        // the installed catalogue.
        if (::stat(beside.c_str(), &found) == 0 && S_ISDIR(found.st_mode)) return beside;
    }
    return installed;
}

// Switches the calling thread, and no other, to the C locale for as long as the object lives.
// Members are initialised in the order of their declaration, so the class has to declare english_
// ahead of before_, which depends on it. If newlocale() fails, the thread's locale stays as it
// was.
EnglishWords::EnglishWords()
    : english_(newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr))),
      before_(english_ != static_cast<locale_t>(nullptr) ? uselocale(english_) : nullptr) {}

EnglishWords::~EnglishWords() {
    // Nothing was switched, so there is nothing to put back.
    if (english_ == static_cast<locale_t>(nullptr)) return;
    // The old locale comes back first: a locale object must not be freed while a thread still uses
    // it.
    uselocale(before_);
    freelocale(english_);
}

// Fills the places %1$s, %2$s and so on by number, so a translation can reorder or repeat them:
// "%2$s of %1$s" with "a" and "b" gives "b of a". The pattern is walked once and inserted text is
// not looked at again, so a percent sign inside an argument stays as it is. What is not a valid
// place is copied through; nothing fails.
std::string format(std::string_view pattern, std::initializer_list<std::string_view> arguments) {
    std::string out;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        // A percent sign at the very end introduces nothing and is copied like any other
        // character.
        if (c != '%' || i + 1 >= pattern.size()) {
            out += c;
            continue;
        }
        if (pattern[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        // For "%12$s" j stops at the dollar sign and n is 12.
        std::size_t j = i + 1, n = 0;
        while (j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9')
            n = n * 10 + static_cast<std::size_t>(pattern[j++] - '0');
        // A place needs at least one digit, then "$s", and a number that an argument exists for;
        // numbers count from 1. With two arguments "%3$s" fails the last test and shows up in the
        // output as written.
        if (j + 1 < pattern.size() && j > i + 1 && pattern[j] == '$' && pattern[j + 1] == 's' &&
            n >= 1 && n <= arguments.size()) {
            out += *(arguments.begin() + (n - 1));
            // Points at the s; the loop's own ++i steps past it.
            i = j + 1;
            continue;
        }
        // Takes the percent sign alone; the characters after it go through the loop as plain text.
        out += c;
    }
    return out;
}

namespace {

// The locale's separator and groups of digits, where the catalogue speaks
// its language (English's otherwise).
void digit_groups(NumberStyle& style) {
    style.separator = ",";
    // A list of group lengths, one per char, the last of which repeats: threes throughout.
    style.grouping = "\3";
    if (!translated()) return;
    const char* sep = nl_langinfo(THOUSEP);
    const char* groups = nl_langinfo(GROUPING);
    // The separator comes in the locale's character set and need not be ASCII (a no-break space,
    // for example), so for the page it has to be converted as the words are.
    style.separator = sep == nullptr ? "" : g_utf8_words ? to_utf8(sep) : sep;
    style.grouping = groups != nullptr ? groups : "";
}

}  // namespace

// Works in two passes: the cuts are found from the right, then the pieces are written from the
// left. 1234567 with a comma and a length of 3 has cuts at 4 and 1 and gives 1,234,567. With the
// lengths 3 and 2 the cuts are at 4 and 2, which gives 12,34,567.
void append_number(std::string& out, std::uint64_t n, const NumberStyle& style) {
    char digits[24];
    // A 64-bit number has at most 20 digits, so to_chars() has room enough, and there are always
    // fewer cuts than digits.
    const std::size_t size =
        static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, n).ptr - digits);
    if (style.separator.empty() || style.grouping.empty()) {
        out.append(digits, size);
        return;
    }
    // Groups from the right, each as long as the grouping says; the last
    // length repeats, CHAR_MAX ends the grouping. cuts: where each group
    // begins, from the right.
    std::size_t cuts[24], count = 0, end = size, g = 0;
    while (end > 0) {
        // min() holds g at the last length once the list is used up, which makes that length
        // repeat. The test above has ruled out an empty grouping, for which size() - 1 would wrap
        // around.
        const auto length =
            static_cast<unsigned char>(style.grouping[std::min(g, style.grouping.size() - 1)]);
        // length >= end stops before a group that would take all the digits left, so no number
        // starts with a separator: 123 stays 123. The limit of 127 covers CHAR_MAX for signed and
        // unsigned char alike.
        if (length == 0 || length >= 127 || length >= end) break;
        end -= length;
        cuts[count++] = end;
        ++g;
    }
    std::size_t at = 0;
    // The cuts were stored from the right, so they are taken last to first. The test comes before
    // the decrement, so the unsigned index never goes below zero inside the loop.
    for (std::size_t i = count; i-- > 0;) {
        out.append(digits + at, cuts[i] - at);
        out += style.separator;
        at = cuts[i];
    }
    out.append(digits + at, size - at);
}

// Asks the locale anew on each call. For many numbers, keep one number_style() and use
// append_number().
std::string number(std::uint64_t n) {
    NumberStyle style;
    digit_groups(style);
    std::string out;
    append_number(out, n, style);
    return out;
}

std::string channel_name(unsigned channel) {
    return "SCC" + std::to_string(channel);
}

namespace {

void escape_bytes(std::string& out, std::string_view bytes) {
    for (const char c : bytes) append_escaped(out, static_cast<unsigned char>(c));
}

// The length of the UTF-8 character that starts with lead (valid UTF-8).
std::size_t character_length(unsigned char lead) {
    // Looks at the first byte alone: 0x41 gives 1, 0xC3 gives 2, 0xE2 gives 3 and 0xF0 gives 4.
    return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

}  // namespace

// Converts character by character instead of the whole text at once, so one that the locale's set
// lacks is escaped by itself and the rest stays readable. In an ISO-8859-1 locale the two bytes of
// é become the single byte 0xE9, while a Chinese character comes out as the escapes of its bytes.
std::string in_message_charset(std::string_view utf8) {
    const char* charset = nl_langinfo(CODESET);
    // While the words are for the HTML page they stay in UTF-8, whatever the locale's own set is.
    if (g_utf8_words || charset == nullptr || std::strcmp(charset, "UTF-8") == 0)
        return std::string(utf8);
    std::string out;
    iconv_t convert = iconv_open(charset, "UTF-8");
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        // A character cut short by the end of the text has only the bytes that are there, which
        // keeps the memcpy() below inside the text.
        const std::size_t n = std::min(character_length(lead), utf8.size() - i);
        // ASCII is copied without the converter, so it comes through even when iconv_open()
        // failed.
        if (lead < 0x80) {
            out += utf8[i++];
            continue;
        }
        char in[4], converted[16];
        std::memcpy(in, utf8.data() + i, n);
        char* from = in;
        char* to = converted;
        std::size_t left = n, room = sizeof converted;
        // left == 0 confirms that every byte of the character was used. Without a converter each
        // character outside ASCII ends in the escaping branch.
        if (convert != reinterpret_cast<iconv_t>(-1) &&
            iconv(convert, &from, &left, &to, &room) != static_cast<std::size_t>(-1) && left == 0)
            out.append(converted, static_cast<std::size_t>(to - converted));
        else
            escape_bytes(out, utf8.substr(i, n));
        // A call without input puts the converter back into its initial state, so what happened to
        // this character cannot affect the next.
        if (convert != reinterpret_cast<iconv_t>(-1))
            iconv(convert, nullptr, nullptr, nullptr, nullptr);
        i += n;
    }
    if (convert != reinterpret_cast<iconv_t>(-1)) iconv_close(convert);
    return out;
}

std::string escaped_name(std::string_view name) {
    return shown(name, Shown::Printable);
}

std::string shown_name(std::string_view name) {
    // Escaping comes first, on the name's own bytes; what it leaves outside ASCII is then
    // converted.
    return in_message_charset(escaped_name(name));
}

// Counts terminal columns, not bytes: in a UTF-8 locale é is two bytes in one column, and a
// Chinese character three bytes in two columns. mbrtowc() decodes by the locale, so the text has
// to be in the locale's character set.
std::size_t display_width(std::string_view text) {
    std::mbstate_t state{};
    std::size_t width = 0;
    for (std::size_t at = 0; at < text.size();) {
        // ASCII is itself in every character set: a printable character
        // takes a column, a control character none.
        if (const auto byte = static_cast<unsigned char>(text[at]); byte < 0x80) {
            width += byte >= 0x20 && byte < 0x7f ? 1 : 0;
            ++at;
            continue;
        }
        wchar_t c = 0;
        const std::size_t n = std::mbrtowc(&c, text.data() + at, text.size() - at, &state);
        // -1 is an invalid sequence, -2 one that the text breaks off in. In both cases a single
        // byte is taken as one column and decoding starts afresh behind it, because the old state
        // can no longer be used.
        if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2)) {
            state = {};
            ++width;
            ++at;
            continue;
        }
        const int w = wcwidth(c);
        // wcwidth() gives 0 for combining marks and -1 for what cannot be printed. Neither adds a
        // column, and a -1 must not reach the cast to an unsigned type.
        width += w > 0 ? static_cast<std::size_t>(w) : 0;
        at += n == 0 ? 1 : n;  // a NUL: a character of no width
    }
    return width;
}

// Builds the list from the left, and the last pattern wraps all that came before: "1", then "1,
// 3", then "1, 3 and 6". A single item stands alone, and an empty list gives an empty string.
std::string listed(const std::vector<std::string>& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i == 0)
            out = items[i];
        else if (i + 1 == items.size())
            // TRANSLATORS: the last two items of a list: "1, 3 and 6".
            out = format(_("%1$s and %2$s"), {out, items[i]});
        else
            out += ", " + items[i];
    }
    return out;
}

std::string listed(const std::vector<unsigned>& items, std::string_view prefix) {
    std::vector<std::string> words;
    for (const unsigned item : items) words.push_back(std::string(prefix) + std::to_string(item));
    return listed(words);
}

// Which fields a finding must have filled depends on its kind. bit() and wire() throw when the
// position asked for is missing, while a missing value or level is shown as 0. Kinds that both a
// channel and the loopback can have test the component first, because one speaks of bits and the
// other of wires.
std::string sentence(const Finding& f) {
    // A finding need not name a channel, so the first one is read only where there is one.
    const std::string scc = f.channels.empty() ? std::string() : channel_name(f.channels[0]);
    switch (f.kind) {
    case Kind::NoBoard:
        return _(
            "No board answers: every port reads 0xFF whatever is written. The board is not "
            "seated, has no power or sits at another address (or every channel is dead at "
            "0xFF and the loopback is not wired: the two cannot be told apart)");
    case Kind::NoAnswer:
        return format(_("%1$s does not answer: it reads 0xFF whatever is written (no channel at "
                        "this address, or all eight data bits stuck at 1)"),
                      {scc});
    case Kind::Constant:
        return format(_("%1$s answers %2$s whatever is written: a dead channel (or all eight "
                        "data bits stuck at those levels)"),
                      {scc, hex(f.value.value_or(0), 2)});
    case Kind::Stuck:
        return format(_("%1$s data bit %2$s stuck at %3$s"),
                      {scc, bit(f, 0), number_text(f.level.value_or(0))});
    case Kind::Inverted:
        if (f.component == Component::Binio)
            return _("The binary inputs read the complement of the outputs");
        return format(_("%1$s reads back the complement of what was written"), {scc});
    case Kind::BitInverted:
        return format(_("%1$s data bit %2$s reads back inverted"), {scc, bit(f, 0)});
    case Kind::Short:
        if (f.component == Component::Binio) {
            if (f.wires.size() > 2)
                return format(_("Binary inputs %1$s shorted together into one net: each reads the "
                                "AND of their outputs (which pairs of them touch cannot be told)"),
                              {listed(f.wires)});
            return format(_("Binary inputs %1$s and %2$s shorted together: both read the AND of "
                            "their outputs"),
                          {wire(f, 0), wire(f, 1)});
        }
        if (f.bits.size() > 2)
            return format(_("%1$s data bits %2$s shorted together into one net: each reads the AND "
                            "of what was written to them all (which pairs of them touch cannot be "
                            "told)"),
                          {scc, listed(f.bits)});
        return format(_("%1$s data bits %2$s and %3$s shorted together: both read the AND of "
                        "what was written to them"),
                      {scc, bit(f, 0), bit(f, 1)});
    case Kind::WrongBits:
        if (f.component == Component::Binio)
            return format(P_("Input %1$s reads wrongly, in a way no combination of up to three "
                             "faults explains",
                             "Inputs %1$s read wrongly, in a way no combination of up to three "
                             "faults explains",
                             f.wires.size()),
                          {listed(f.wires)});
        return format(P_("%1$s data bit %2$s reads back wrongly, in a way no combination of up "
                         "to three faults explains",
                         "%1$s data bits %2$s read back wrongly, in a way no combination of up "
                         "to three faults explains",
                         f.bits.size()),
                      {scc, listed(f.bits)});
    case Kind::Ambiguous:
        if (f.component == Component::Binio)
            return format(P_("Input %1$s has a fault besides those named, and the reads fit more "
                             "than one equally simple explanation: which one cannot be told apart",
                             "Inputs %1$s have faults besides those named, and the reads fit "
                             "more than one equally simple explanation: which one cannot be told "
                             "apart",
                             f.wires.size()),
                          {listed(f.wires)});
        return format(P_("%1$s data bit %2$s has a fault besides those named, and the reads fit "
                         "more than one equally simple explanation: which one cannot be told apart",
                         "%1$s data bits %2$s have faults besides those named, and the reads fit "
                         "more than one equally simple explanation: which one cannot be told apart",
                         f.bits.size()),
                      {scc, listed(f.bits)});
    case Kind::Intermittent:
        return intermittent(f);
    case Kind::NotLocalised:
        return not_localised(f);
    case Kind::Shared:
        return format(_("%1$s answer at one address: they reach one and the same register 13"),
                      {channels_listed(f.channels)});
    case Kind::AddressLine: {
        std::string groups;
        // The groups are parted by semicolons, since each is itself a list with commas: "SCC1 and
        // SCC3; SCC2 and SCC4".
        for (const auto& group : f.groups) append_joined(groups, "; ", channels_listed(group));
        return format(P_("Address line %1$s of the channel decoding stuck (at 0 or at 1: which "
                         "cannot be told through register 13): %2$s reach one register 13",
                         "Address lines %1$s of the channel decoding stuck (at 0 or at 1: which "
                         "cannot be told through register 13): %2$s reach one register 13",
                         f.lines.size()),
                      {listed(f.lines, "A"), groups});
    }
    case Kind::Unwired:
        return format(_("The binary inputs read %1$s whatever is on the outputs: the loopback is "
                        "not wired (or every wire is open at those levels)"),
                      {hex(f.value.value_or(0), 2)});
    case Kind::Open:
        // One argument serves all three mentions of the wire.
        return format(_("Loopback wire %1$s open: input %1$s reads %2$s whatever output %1$s is"),
                      {wire(f, 0), number_text(f.level.value_or(0))});
    case Kind::Swapped:
        return format(_("Loopback wires %1$s and %2$s swapped: output %1$s reaches input %2$s, "
                        "output %2$s input %1$s"),
                      {wire(f, 0), wire(f, 1)});
    case Kind::Crossed:
        // The order in f.wires carries meaning: the input first, then the output that it follows.
        return format(_("Input %1$s follows output %2$s, not output %1$s"),
                      {wire(f, 0), wire(f, 1)});
    case Kind::InputInverted:
        return format(_("Input %1$s reads the complement of output %1$s"), {wire(f, 0)});
    case Kind::Slow:
        if (f.settles)
            return format(_("Input %1$s follows its output too slowly: the read right after a "
                            "write still shows the level before it (a second read shows the new "
                            "level)"),
                          {wire(f, 0)});
        return format(_("Input %1$s follows its output too slowly: the read right after a write "
                        "still shows the level before it"),
                      {wire(f, 0)});
    }
    // Reached only by a kind without a case above, which then gets an empty sentence.
    return {};
}

namespace {

// Whole ranges of three or more channels as "SCC3 to SCC7".
std::string channel_ranges(const std::vector<unsigned>& channels) {
    // The channels have to ascend without duplicates for a range to be seen. {1, 3, 4, 5, 7} gives
    // "SCC1, SCC3 to SCC5 and SCC7".
    std::vector<std::string> words;
    for (std::size_t i = 0; i < channels.size();) {
        std::size_t j = i;
        while (j + 1 < channels.size() && channels[j + 1] == channels[j] + 1) ++j;
        // i and j are the first and last positions of a run, so a difference of 2 means three
        // channels. Two neighbours are named singly: the other branch takes the first, and the
        // search starts again at the second.
        if (j - i >= 2) {
            // TRANSLATORS: a range of channels: "SCC3 to SCC7".
            words.push_back(
                format(_("%1$s to %2$s"), {channel_name(channels[i]), channel_name(channels[j])}));
            i = j + 1;
        } else {
            words.push_back(channel_name(channels[i++]));
        }
    }
    return listed(words);
}

}  // namespace

std::string channels_state_text(const std::vector<unsigned>& channels, Status status) {
    const std::string which = channel_ranges(channels);
    // A single channel shares the wording of state_text(). The sentences below carry a context of
    // their own, so a language can give "working" and "faulty" their plural endings.
    if (channels.size() == 1) {
        ComponentState one{Component::Scc, channels[0], status};
        return state_text(one);
    }
    switch (status) {
    case Status::Working:
        return format(C_("channels", "%1$s: working"), {which});
    case Status::Faulty:
        return format(C_("channels", "%1$s: faulty"), {which});
    case Status::NotProbed:
        return format(C_("channels", "%1$s: not probed (the run was interrupted)"), {which});
    }
    return {};
}

// Gathers neighbouring places of the same part and role under one name, so the places have to come
// grouped: a part that turns up again later is named again. U12 with pin 40 (D0) and pin 2 (D3)
// gives "U12 pins 40 (D0) and 2 (D3)".
std::string places_text(const std::vector<Place>& places) {
    std::vector<std::string> parts;
    for (std::size_t i = 0; i < places.size();) {
        std::size_t j = i;
        std::vector<std::string> pins;
        // Place i matches itself, so j always ends beyond i and the outer loop moves on.
        while (j < places.size() && places[j].part == places[i].part &&
               places[j].role == places[i].role) {
            // A place without a pin adds none to the list; a group without any pin is named by its
            // part alone.
            if (!places[j].pin.empty())
                pins.push_back(format(_("%1$s (%2$s)"), {places[j].pin, places[j].signal}));
            ++j;
        }
        const std::string& part = places[i].part;
        if (pins.empty())
            parts.push_back(part);
        else if (places[i].role == PlaceRole::Connector)
            parts.push_back(format(P_("%1$s contact %2$s", "%1$s contacts %2$s", pins.size()),
                                   {part, listed(pins)}));
        else
            parts.push_back(
                format(P_("%1$s pin %2$s", "%1$s pins %2$s", pins.size()), {part, listed(pins)}));
        i = j;
    }
    return listed(parts);
}

std::string located(const std::string& sentence, const std::vector<Place>& places) {
    // Without a place to look at, the sentence goes out unchanged instead of ending in an empty
    // "check".
    if (places.empty()) return sentence;
    // TRANSLATORS: where on the board to look, after a finding: "check U12 pin 13 (D1)".
    return sentence + "; " + format(_("check %1$s"), {places_text(places)});
}

std::string file_error_text(int error) {
    // ENOTSUP is given words of its own here, since the system's text for it would not say what is
    // wrong with the file.
    return error == ENOTSUP ? std::string(_("not a regular file"))
                            : std::string(std::strerror(error));
}

namespace {

std::string toml_fault_text(TomlFault fault) {
    switch (fault) {
    case TomlFault::Syntax:
        // Goes to the general sentence behind the switch, as a fault without a case would.
        break;
    case TomlFault::BadUtf8:
        return _("bytes that are not UTF-8");
    case TomlFault::ControlCharacter:
        return _("a control character that must be written as an escape (\\t, \\n, \\uXXXX)");
    case TomlFault::UnterminatedString:
        return _("a text without its closing quote on the same line");
    case TomlFault::BadEscape:
        return _("an unknown escape sequence after \\");
    case TomlFault::BadKey:
        return _("a bad key, or a key without '= value'");
    case TomlFault::Redefined:
        return _("a key or a table given twice");
    case TomlFault::BadTableHeader:
        return _("a table's [name] not closed or not a key");
    case TomlFault::UnclosedArray:
        return _("a list [...] not closed, or its items not separated by commas");
    case TomlFault::UnclosedTable:
        return _("an inline table {...} not closed, or its items not separated by commas");
    }
    return _("a value or a line that TOML does not know");
}

}  // namespace

std::string map_error_text(const MapError& e, std::string_view file) {
    std::string at = "--board-map " + shown_name(file);
    if (e.line != 0) at += ":" + std::to_string(e.line) + ":" + std::to_string(e.column);
    const std::string key = e.key;
    std::string what;
    switch (e.problem) {
    case MapProblem::Unreadable:
        what = file_error_text(e.error);
        break;
    case MapProblem::TooLarge:
        what = format(_("larger than %1$s bytes: not a board map"), {number(MAX_BOARD_MAP_BYTES)});
        break;
    case MapProblem::NotToml:
        what = format(_("not TOML: %1$s"), {toml_fault_text(e.toml)});
        break;
    case MapProblem::UnknownKey:
        // A key that is not known can be any text out of the file, so it is escaped like a file
        // name before it is shown.
        what = format(_("%1$s: not a key of a board map here"), {shown_name(key)});
        break;
    case MapProblem::NotTable:
        what = format(_("%1$s: must be a table"), {key});
        break;
    case MapProblem::NotText:
        what = format(_("%1$s: must be a text in quotes"), {key});
        break;
    case MapProblem::BadText:
        // The board's name follows a rule of its own, longer and less strict than the one for
        // designators, so the key decides which rule is quoted.
        what = key == "board"
                   ? format(_("%1$s: takes 1 to 64 printable characters"), {key})
                   : format(_("%1$s: a designator is 1 to 16 printable ASCII characters, without "
                              "blanks"),
                            {key});
        break;
    case MapProblem::PinCount:
        what = format(
            P_("%1$s: must be a list of %2$s pin", "%1$s: must be a list of %2$s pins", e.count),
            {key, number(e.count)});
        break;
    case MapProblem::BadPin:
        what = format(_("%1$s: a pin is a whole number from 1 to 9999, or a text of 1 to 8 "
                        "printable ASCII characters without blanks"),
                      {key});
        break;
    case MapProblem::Missing:
        what = format(_("%1$s is missing"), {key});
        break;
    }
    // Place and problem go in as arguments, which format() does not scan, so a percent sign in the
    // file name does no harm.
    return format(_("%1$s: %2$s; nothing was run"), {at, what});
}

std::string board_access_text(const BoardOpening& opened, std::string_view program) {
    // Copied into a string at once, because a later strerror() call may overwrite the text.
    const std::string error = std::strerror(opened.error);
    switch (opened.refusal) {
    // Leaves the switch for the SCCIO_SIM line at the end, which also serves a refusal that has no
    // case here.
    case Refusal::None:
        break;
    case Refusal::NotPrivileged:
        // The program's name is used twice, in the setcap command and as the manual page to read.
        return format(_("no access to the board's I/O ports 0x30A, 0x30C and 0x310-0x317: %1$s; "
                        "run it as root, or give it the CAP_SYS_RAWIO capability (setcap "
                        "cap_sys_rawio+ep %2$s), see %2$s(1)"),
                      {error, program});
    case Refusal::LockedDown:
        return format(_("no access to the board's I/O ports 0x30A, 0x30C and 0x310-0x317: %1$s, "
                        "although it runs privileged: the kernel is locked down (lockdown=%2$s), "
                        "which refuses port access even to root; boot without lockdown (usually: "
                        "with Secure Boot off)"),
                      {error, opened.lockdown});
    case Refusal::Policy:
        return format(_("no access to the board's I/O ports 0x30A, 0x30C and 0x310-0x317: %1$s, "
                        "although it runs privileged: a security policy refused it (kernel "
                        "lockdown, or a container's seccomp profile); see dmesg"),
                      {error});
    case Refusal::NoIoperm:
        return format(_("no access to the board's I/O ports 0x30A, 0x30C and 0x310-0x317: %1$s: "
                        "this kernel has no ioperm (built without CONFIG_X86_IOPL_IOPERM); no "
                        "privilege helps"),
                      {error});
    case Refusal::Other:
        return format(_("no access to the board's I/O ports 0x30A, 0x30C and 0x310-0x317: %1$s"),
                      {error});
    case Refusal::Untrapped:
        return _("started by the port trap, but the trap is not in place; not asking for any port");
    case Refusal::PrivilegesKept:
        return format(_("cannot give up its privileges after the port grant: %1$s; not running "
                        "the checks with privileges it does not need"),
                      {error});
    }
    // The board model's own words, in English as the description is.
    return std::string("SCCIO_SIM: ") + opened.malformed;
}

// Only a channel is named in its own sentence. The other components get their state alone, so
// whoever prints it has to supply the name.
std::string state_text(const ComponentState& c) {
    switch (c.component) {
    case Component::Scc: {
        const std::string scc = channel_name(c.channel.value_or(0));
        switch (c.status) {
        case Status::Working:
            return format(_("%1$s: working"), {scc});
        case Status::Faulty:
            return format(_("%1$s: faulty"), {scc});
        case Status::NotProbed:
            return format(_("%1$s: not probed (the run was interrupted)"), {scc});
        }
        break;
    }
    case Component::Addressing:
    case Component::Binio:
    case Component::Board:
        switch (c.status) {
        case Status::Working:
            return c.component == Component::Binio
                       ? _("working, each output wired to its own input")
                       : _("every channel reaches a register 13 of its own");
        case Status::Faulty:
            // The same English word under two message entries, so a language can give each the
            // ending its noun needs.
            return c.component == Component::Binio ? C_("binary loopback", "faulty") : _("faulty");
        case Status::NotProbed:
            return c.component == Component::Binio
                       ? C_("binary loopback", "not probed (the run was interrupted)")
                       : _("not probed (the run was interrupted)");
        }
        break;
    }
    return {};
}

}  // namespace sccio::station

namespace sccio::station {

std::string clock_text(double seconds) {
    // Adding a half and cutting off the fraction rounds to the nearest second, for times that are
    // not negative. It comes before the test for an hour, so 3599.6 becomes 3600 and shows as
    // 1:00:00, not as 60:00.
    const long s = static_cast<long>(seconds + 0.5);
    char text[32];
    // The leading unit is not padded and those after it are: 3725 gives 1:02:05, and 65 gives
    // 1:05.
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

std::string until_fail_progress_text(unsigned pass, unsigned most, bool bounded, double elapsed) {
    // most is read only here, so its value does not matter for a loop without a limit.
    if (bounded)
        return format(_("pass %1$s of at most %2$s, %3$s elapsed, until the first fault"),
                      {number(pass), number(most), clock_text(elapsed)});
    return format(_("pass %1$s, %2$s elapsed, until the first fault"),
                  {number(pass), clock_text(elapsed)});
}

std::string until_fail_text(bool fault, unsigned passes, double elapsed) {
    // passes has two meanings: with a fault it is the number of the pass that showed it, without
    // one it is how many passes ran. Only the second is a count, so only that sentence has a
    // plural.
    if (fault)
        return format(_("Until the first fault: it showed in pass %1$s, after %2$s"),
                      {number(passes), clock_text(elapsed)});
    return format(P_("Until the first fault: none showed in %1$s pass (%2$s)",
                     "Until the first fault: none showed in %1$s passes (%2$s)", passes),
                  {number(passes), clock_text(elapsed)});
}

std::string scope_target_text(const ScopeTarget& t) {
    switch (t.kind) {
    case ScopeKind::Channel:
        return format(_("%1$s, its address pattern"), {channel_name(t.channel)});
    case ScopeKind::Bit:
        return format(_("%1$s data bit %2$s"), {channel_name(t.channel), number_text(t.bit)});
    // A pair is given by its lower channel: channel 2 stands for the pair SCC2-3.
    case ScopeKind::Pair:
        return format(_("the pair %1$s-%2$s"),
                      {channel_name(t.channel), number_text(t.channel + 1)});
    case ScopeKind::Wire:
        return format(_("loopback wire %1$s"), {number_text(t.bit)});
    }
    return {};
}

namespace {

// "0x00 0x08": what a loop read, or should have; a channel's one read once.
std::string scope_bytes(const ScopeTarget& t, const std::array<Byte, 2>& bytes) {
    if (t.kind == ScopeKind::Channel) return hex(bytes[0], 2);
    return hex(bytes[0], 2) + " " + hex(bytes[1], 2);
}

}  // namespace

// Before the loop starts: the target, where to probe, each access in order
// with the level the chosen bit or wire should show at it, and the one to
// trigger on.
std::string scope_start_text(const ScopeTarget& t, const std::vector<Place>& places) {
    std::string text = format(_("Scope loop on %1$s, again and again"), {scope_target_text(t)});
    if (!places.empty())
        // TRANSLATORS: where to put the probe: "probe U12 pin 13 (D1)".
        text += "; " + format(_("probe %1$s"), {places_text(places)});
    const ScopePattern pattern = scope_pattern(t);
    // Only a bit or a wire is a single line with one level to expect at each access; for a channel
    // or a pair the column of levels is left out.
    const bool one_line = t.kind == ScopeKind::Bit || t.kind == ScopeKind::Wire;
    text +=
        "\n" + (one_line ? format(t.kind == ScopeKind::Bit ? _("  access and byte    bit %1$s")
                                                           : _("  access and byte    wire %1$s"),
                                  {number_text(t.bit)})
                         : std::string(_("  access and byte")));
    // With bit 3 chosen, a first access that writes 0x08 to port 0x312 gives "  1. out 0x312 0x08
    // 1", where the last figure is (0x08 >> 3) & 1. The additional blank after "in" keeps the
    // columns of reads and writes in line.
    for (unsigned i = 0; i < pattern.count; ++i) {
        const ScopeAccess& a = pattern.accesses[i];
        std::string line = "  ";
        line += std::to_string(i + 1);
        line += a.write ? ". out " : ". in  ";
        line += hex(a.port, 3);
        line += ' ';
        line += hex(a.value, 2);
        if (one_line) {
            line += "  ";
            line += std::to_string((a.value >> t.bit) & 1u);
        }
        // trigger counts the accesses from 0, while the printed numbers start at 1.
        if (i == pattern.trigger) {
            line += "  ";
            line += _("<- trigger on this write");
        }
        text += '\n';
        text += line;
    }
    return text + "\n" + _("Ctrl+C ends it; no record is kept.");
}

std::string scope_status_text(const ScopeTarget& t, const ScopeTally& tally, double elapsed) {
    // Loops and time are worded first, as a piece of their own: their plural follows the loops,
    // while the sentence around them may need another for the bits, and P_ chooses by one number
    // only.
    const std::string loops = format(P_("%1$s loop in %2$s", "%1$s loops in %2$s", tally.loops),
                                     {number(tally.loops), clock_text(elapsed)});
    const std::string read = scope_bytes(t, tally.read);
    // The arguments stand in the same order for both sentences, and the numbers in the patterns
    // place them: the loops are %2$s but come last in the text.
    if (tally.matched)
        return format(_("%1$s: last read %3$s, as expected; %2$s"),
                      {scope_target_text(t), loops, read});
    // A bit differs when it is wrong in either of the two reads, and the mask drops the bits that
    // this target does not judge. Expected 0x08 0x00 and read 0x08 0x08 gives 0x00 | 0x08, which
    // is bit 3 if it is judged.
    const unsigned differ = static_cast<unsigned>(
        ((tally.read[0] ^ tally.expected[0]) | (tally.read[1] ^ tally.expected[1])) &
        scope_judged(t));
    const std::vector<unsigned> bits = bits_of(differ);
    return format(
        P_("%1$s: last read %3$s, expected %4$s: bit %5$s differs; %2$s",
           "%1$s: last read %3$s, expected %4$s: bits %5$s differ; %2$s", bits.size()),
        {scope_target_text(t), loops, read, scope_bytes(t, tally.expected), listed(bits)});
}

std::string progress_text(unsigned pass, unsigned passes, double elapsed, double left,
                          std::size_t faults) {
    // During the first pass left and faults are not shown, so the caller needs no estimate of the
    // time left yet.
    if (pass <= 1)
        return format(_("pass %1$s of %2$s, %3$s elapsed"),
                      {number(pass), number(passes), clock_text(elapsed)});
    return format(
        P_("pass %1$s of %2$s, %3$s elapsed, %4$s left, %5$s fault so far",
           "pass %1$s of %2$s, %3$s elapsed, %4$s left, %5$s faults so far", faults),
        {number(pass), number(passes), clock_text(elapsed), clock_text(left), number(faults)});
}

}  // namespace sccio::station

namespace sccio::station {

namespace {

// The HTML page's words come in UTF-8, numbers grouped with the UTF-8 form
// of the locale's separator.
thread_local bool g_utf8_words = false;

// Converts from the locale's character set and always returns a string: a null pointer becomes an
// empty one, and text that cannot be converted comes back with its bytes as they were.
std::string to_utf8(const char* text) {
    const char* charset = nl_langinfo(CODESET);
    if (text == nullptr || charset == nullptr || std::strcmp(charset, "UTF-8") == 0)
        return text != nullptr ? text : "";
    iconv_t convert = iconv_open("UTF-8", charset);
    if (convert == reinterpret_cast<iconv_t>(-1)) return text;
    // A UTF-8 character takes four bytes at most, so four for each input byte leave room for the
    // result.
    std::string in(text), out(in.size() * 4 + 4, '\0');
    char* from = in.data();
    char* to = out.data();
    std::size_t left = in.size(), room = out.size();
    const bool whole = iconv(convert, &from, &left, &to, &room) != static_cast<std::size_t>(-1);
    iconv_close(convert);
    if (!whole) return text;
    // to now points behind the last byte written, so this cuts off the unused room.
    out.resize(static_cast<std::size_t>(to - out.data()));
    return out;
}

}  // namespace

// For the life of the object gettext returns this domain's messages in UTF-8, and the flag makes
// number separators, the decimal point and in_message_charset() follow. The flag is not counted,
// so these objects must not be nested: the end of the inner one would clear it for the outer one
// too.
Utf8Words::Utf8Words() {
    // A null codeset only asks for the current one, and the answer is null when none was set. It
    // is copied before the next call replaces the setting.
    const char* before = bind_textdomain_codeset(SCCIO_TEXT_DOMAIN, nullptr);
    before_ = before != nullptr ? before : "";
    bind_textdomain_codeset(SCCIO_TEXT_DOMAIN, "UTF-8");
    g_utf8_words = true;
}

Utf8Words::~Utf8Words() {
    g_utf8_words = false;
    const char* charset = nl_langinfo(CODESET);
    // A binding cannot be taken back to "not set". Where there was none, the locale's own
    // character set is bound instead, which is what gettext converts to by default.
    bind_textdomain_codeset(SCCIO_TEXT_DOMAIN, !before_.empty()     ? before_.c_str()
                                               : charset != nullptr ? charset
                                                                    : "");
}

std::string words_language() {
    // With a catalogue the code comes from the translators, who put their own language's code in
    // place of "en".
    if (!translated()) return "en";
    // TRANSLATORS: the language's code, as HTML names it (lang="cs").
    return _("en");
}

// The language's decimal point, in the character set of the words.
std::string radix_point() {
    if (!translated()) return ".";
    const char* radix = nl_langinfo(RADIXCHAR);
    return g_utf8_words ? to_utf8(radix) : std::string(radix != nullptr ? radix : ".");
}

// Collects once what append_number(), append_tenths() and append_percent() need, so a caller with
// many numbers does not ask the locale and the catalogue for each of them.
NumberStyle number_style() {
    NumberStyle style;
    digit_groups(style);
    style.point = radix_point();
    // TRANSLATORS: a share in percent, %1$s the number ("89.9"); Czech
    // writes "89,9 %".
    const std::string pattern = format(_("%1$s%%"), {"\x1f"});
    // The character 0x1F marks where the number goes, and the pattern is split there: the English
    // one gives an empty piece and "%", a Czech one an empty piece and " %". There is always one
    // piece more than there are marks.
    std::size_t at = 0;
    for (std::size_t cut; (cut = pattern.find('\x1f', at)) != std::string::npos; at = cut + 1)
        style.percent_pieces.push_back(pattern.substr(at, cut - at));
    style.percent_pieces.push_back(pattern.substr(at));
    return style;
}

// Gives the share in tenths of a percent as a whole number: 1 of 3 is 333.3, rounded to 333, which
// is later shown as 33.3%. whole must not be 0, since the result of the division could not be
// rounded; append_percent() tests for that first.
std::uint64_t percent_tenths(std::uint64_t part, std::uint64_t whole) {
    return static_cast<std::uint64_t>(
        std::llround(1000.0 * static_cast<double>(part) / static_cast<double>(whole)));
}

// Writes the number into each gap between the pieces, so before every piece but the first. 899 is
// split into 89 and 9 and gives "89.9%" in English; 5 gives "0.5%", as to_chars() writes the 0.
// The whole part gets no group separators, and a style without pieces writes nothing.
void append_tenths(std::string& out, std::uint64_t tenths, const NumberStyle& style) {
    char digits[24];
    char* const end = std::to_chars(digits, digits + sizeof digits, tenths / 10).ptr;
    for (std::size_t i = 0; i < style.percent_pieces.size(); ++i) {
        if (i != 0) {
            out.append(digits, end);
            out += style.point;
            out += static_cast<char>('0' + tenths % 10);
        }
        out += style.percent_pieces[i];
    }
}

void append_percent(std::string& out, std::uint64_t part, std::uint64_t whole,
                    const NumberStyle& style) {
    // A share of nothing is a dash, without a percent sign.
    if (whole == 0)
        out += '-';
    else
        append_tenths(out, percent_tenths(part, whole), style);
}

// Builds a whole style for one share. In a loop, keep one number_style() and call append_percent()
// with it.
std::string percent(std::uint64_t part, std::uint64_t whole) {
    std::string out;
    append_percent(out, part, whole, number_style());
    return out;
}

std::string refused_option_text(OptionProblem problem, const std::string& name,
                                const std::vector<std::string>& candidates) {
    switch (problem) {
    case OptionProblem::None:
        break;
    case OptionProblem::Unknown:
        // Where there is no name to show, the sentence without quotes is used instead of one with
        // an empty pair.
        return name.empty() ? std::string(_("unrecognized option"))
                            : format(_("unrecognized option '%1$s'"), {name});
    case OptionProblem::Ambiguous: {
        std::string may_be;
        // Each candidate is quoted, with a blank and no comma between them: '--quick' '--quiet'.
        for (const std::string& candidate : candidates)
            may_be += (may_be.empty() ? "'" : " '") + candidate + "'";
        return format(_("option '%1$s' is ambiguous; possibilities: %2$s"), {name, may_be});
    }
    case OptionProblem::MissingArgument:
        return format(_("option '%1$s' requires an argument"), {name});
    case OptionProblem::ExtraArgument:
        return format(_("option '%1$s' doesn't allow an argument"), {name});
    }
    return {};
}

// Takes the error as words, not as a number, so the caller has to fetch them before another call
// changes errno.
std::string undelivered_text(const char* error) {
    return format(_("standard output: %1$s; the result was not delivered"), {error});
}

std::string try_help_text(const char* program) {
    return format(_("Try '%1$s --help' for more information."), {program});
}

}  // namespace sccio::station
