// SPDX-License-Identifier: MIT
#include "station/soak_words.h"

#include "common/bits.h"
#include "common/joined.h"
#include "station/i18n.h"
#include "station/wording.h"

namespace sccio::station {

using diagnose::BitCounts;
namespace {

// Turns the soak loop's counts and bad-read entries into translated sentences. A sentence is a
// pattern with numbered places that format() fills, so a translation may reorder its parts, and P_
// picks a plural form by one of the counts. where_text() and bits_text() supply pieces for
// soak_error_text() and soak_report_lines(). Nothing is kept between calls.
std::string where_text(const SoakError& e) {
    switch (e.source) {
    case SoakSource::Check:
        // Here index is a position in run_order(), and at() throws on one out of range; for the
        // channel probes the same field is a channel number.
        return std::string(run_order().at(e.index).name);
    case SoakSource::ChannelProbes:
        return format(_("the probes of %1$s"), {channel_name(e.index)});
    case SoakSource::LoopbackProbe:
        break;
    }
    return _("the loopback probe");
}

std::string bits_text(const BitCounts& counts) {
    std::string text;
    for (unsigned k = 0; k < 8; ++k) {
        // Bits without bad reads are left out, so counts that are all zero give an empty text,
        // which soak_report_lines() takes as no line to write. Counts of 2 for bit 0 and 5 for bit
        // 3 give "bit 0: 2, bit 3: 5".
        if (counts[k] == 0) continue;
        append_joined(text, ", ",
                      format(_("bit %1$s: %2$s"), {std::to_string(k), number(counts[k])}));
    }
    return text;
}

}  // namespace

std::string soak_header_text(unsigned pass, unsigned most, bool bounded, double elapsed,
                             const SoakLog& log) {
    // The plural form follows bad_passes alone; P_ can choose by only one number.
    const std::string bad = format(P_("%1$s pass with bad reads, %2$s bad reads",
                                      "%1$s passes with bad reads, %2$s bad reads", log.bad_passes),
                                   {number(log.bad_passes), number(log.bad_reads)});
    if (bounded)
        return format(_("Soak loop: pass %1$s of at most %2$s, %3$s; %4$s"),
                      {number(pass), number(most), clock_text(elapsed), bad});
    return format(_("Soak loop: pass %1$s, %2$s; %3$s"), {number(pass), clock_text(elapsed), bad});
}

std::string soak_keys_text(bool paused) {
    if (paused) return _("PAUSED: p or space resumes, q ends with the report");
    return _("p or space: pause   q: end with the report   Ctrl+C: end");
}

std::string soak_error_text(const SoakError& e, const std::vector<Place>& places) {
    const std::vector<unsigned> bits = bits_of(e.bits);
    std::string text = format(
        P_("pass %1$s, %2$s: %3$s: %4$s bad read", "pass %1$s, %2$s: %3$s: %4$s bad reads", e.bad),
        {number(e.pass), clock_text(static_cast<double>(e.ms) / 1000.0), where_text(e),
         number(e.bad)});
    // e.bits is a mask: 0x09 gives ", bits 0 and 3".
    if (!bits.empty()) text += format(P_(", bit %1$s", ", bits %1$s", bits.size()), {listed(bits)});
    if (e.others != 0) text += format(_(" (and %1$s more)"), {number(e.others)});
    if (!places.empty()) {
        text += "; ";
        text += places_text(places);
    }
    return text;
}

std::vector<std::string> soak_report_lines(const SoakLog& log, unsigned passes) {
    std::vector<std::string> lines;
    lines.push_back(
        format(P_("Soak loop: %1$s pass, %2$s with bad reads, %3$s bad reads",
                  "Soak loop: %1$s passes, %2$s with bad reads, %3$s bad reads", passes),
               {number(passes), number(log.bad_passes), number(log.bad_reads)}));
    for (unsigned n = 0; n < SCC_CHANNEL_COUNT; ++n) {
        const std::string bits = bits_text(log.scc_bits[n]);
        if (!bits.empty())
            lines.push_back(format(_("  %1$s, bad reads by bit: %2$s"), {channel_name(n), bits}));
    }
    const std::string wires = bits_text(log.binio_bits);
    if (!wires.empty())
        lines.push_back(format(_("  Binary loopback, bad reads by wire: %1$s"), {wires}));
    return lines;
}

}  // namespace sccio::station
