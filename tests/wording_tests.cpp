// SPDX-License-Identifier: MIT
// The diagnosis in words: each kind of finding as a sentence, in English and
// in Czech, numbers grouped as the language groups them; and the kinds'
// names, which the schema and the manual page list too.
#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>

#include "czech_locale.h"
#include "diagnose/finding.h"
#include "selftest/board_access.h"
#include "station/wording.h"
#include "summary/summary_words.h"

namespace sccio::diagnose {

using station::board_access_text;
using station::EnglishWords;
using station::percent;
using station::PLACE_ROLE_NAMES;
using station::sentence;
using station::state_text;
using summary::component_label;
using summary::kind_label;
using summary::mode_label;
using summary::never_passed_title;
using summary::not_records_text;
using summary::section_heading;
using summary::unfinished_text;
using summary::yield_text;
namespace {

using testing::Czech;

// Fills in only what tells one finding from another; the level, value, counts, lines and checks
// keep the defaults of Finding, and each row below sets those its sentence needs. The last two
// arguments can be left out: an addressing fault has no bits, a loopback fault no channels.
Finding made(Component component, Kind kind, std::vector<unsigned> channels = {},
             std::vector<unsigned> bits = {}) {
    Finding f;
    f.component = component;
    f.kind = kind;
    f.channels = std::move(channels);
    // A channel's data bits, or the loopback's wires.
    (component == Component::Binio ? f.wires : f.bits) = std::move(bits);
    return f;
}

// One finding with its expected wording in both languages, so that the English and the Czech test
// walk the same table and no finding can be covered in one language only.
struct Said {
    Finding finding;
    std::string english;
    std::string czech;
};

// Builds the table afresh on each call and reads no locale itself: the caller decides the language
// before it asks for a sentence. A new row needs both texts, since each is compared in full,
// punctuation and non-breaking spaces included.
std::vector<Said> sentences() {
    std::vector<Said> table;
    Finding stuck = made(Component::Scc, Kind::Stuck, {2}, {1});
    stuck.level = 0;
    table.push_back({stuck, "SCC2 data bit 1 stuck at 0", "SCC2: datový bit 1 trvale v log. 0"});
    Finding constant = made(Component::Scc, Kind::Constant, {6});
    constant.value = 0x42;
    table.push_back({constant,
                     "SCC6 answers 0x42 whatever is written: a dead channel (or all eight data "
                     "bits stuck at those levels)",
                     "SCC6 odpovídá 0x42, ať se zapíše cokoli: mrtvý kanál (nebo všech osm "
                     "datových bitů trvale na těchto úrovních)"});
    // Three bits show how a list is joined: commas between the items and the conjunction before
    // the last, "1, 4 and 6" or "1, 4 a 6".
    table.push_back({made(Component::Scc, Kind::WrongBits, {3}, {1, 4, 6}),
                     "SCC3 data bits 1, 4 and 6 read back wrongly, in a way no combination of up "
                     "to three faults explains",
                     "SCC3: datové bity 1, 4 a 6 se čtou zpět chybně, a to tak, že to nevysvětlí "
                     "žádná kombinace nejvýše tří závad"});
    // Czech has three plural forms: 1, 2 to 4, 5 and more.
    for (const auto& [bad, english, czech] :
         std::vector<std::tuple<std::uint64_t, const char*, const char*>>{
             {1, "1 bad read-back", "1 chybné zpětné čtení"},
             {3, "3 bad read-backs", "3 chybná zpětná čtení"},
             {4008940, "4,008,940 bad read-backs",
              "4\u202f008\u202f940 chybných zpětných čtení"}}) {
        // The mask 0x09 is binary 1001, hence "bits 0 and 3". No bit_counts are set here, so the
        // sentence can only name the flipped bits; the rows further down set them and get a count
        // for each bit.
        Finding f = made(Component::Scc, Kind::Intermittent, {4});
        f.bad = bad;
        f.total = 12'000'000;
        f.flipped = 0x09;
        table.push_back({f,
                         "SCC4 fails now and then: " + std::string(english) +
                             " in 12,000,000 (bits 0 and 3 flipped)",
                         "SCC4 občas selhává: " + std::string(czech) +
                             " z 12\u202f000\u202f000 (překlopeny bity 0 a 3)"});
    }
    // Seen by comparison: two channels share one count, so the sentence joins them with "or". No
    // flipped mask is set, and the text in brackets says why the bits are unknown and which run
    // would name them.
    Finding pair = made(Component::Scc, Kind::Intermittent, {2, 3});
    pair.bad = 2;
    pair.total = 130560;
    pair.seen = Seen::Comparison;
    table.push_back({pair,
                     "SCC2 or SCC3 fails now and then: 2 bad read-backs in 130,560 during their "
                     "comparison check (which bits flipped was not seen: they flipped only where "
                     "the faults found already make the bits wrong; run --quick --repeat 100, "
                     "whose reads name them)",
                     "SCC2 nebo SCC3 občas selhává: 2 chybná zpětná čtení z 130\u202f560 při "
                     "jejich porovnávacím testu (které bity se překlopily, nebylo vidět: "
                     "překlopily se jen tam, kde bity už kazí nalezené závady; spusťte --quick "
                     "--repeat 100, jehož čtení je pojmenují)"});
    // Each bit with its count, most first, and whose reads told them.
    for (const auto& [from, english, czech] :
         std::vector<std::tuple<BitsFrom, const char*, const char*>>{
             {BitsFrom::Checks, "seen in the checks' reads", "viděno ve čteních testů"},
             {BitsFrom::Probes, "seen in the probes' reads only", "viděno jen ve čteních zkoušek"},
             {BitsFrom::Both, "seen in the checks' and the probes' reads",
              "viděno ve čteních testů i zkoušek"}}) {
        Finding f = made(Component::Scc, Kind::Intermittent, {1});
        f.bad = 15;
        f.total = 1'000'000;
        // The mask 0x28 is binary 101000, bits 3 and 5, and bit_counts is indexed by the same bit
        // numbers. The counts 14 and 1 add up to the 15 bad reads; only the first one spelled out
        // carries the "of 15 bad reads".
        f.flipped = 0x28;
        f.bit_counts[3] = 14;
        f.bit_counts[5] = 1;
        f.bits_from = from;
        table.push_back({f,
                         "SCC1 fails now and then: 15 bad read-backs in 1,000,000 (bit 3: 14 of 15 "
                         "bad reads, bit 5: 1; " +
                             std::string(english) + ")",
                         "SCC1 občas selhává: 15 chybných zpětných čtení z 1\u202f000\u202f000 "
                         "(bit 3: 14 z 15 chybných čtení, bit 5: 1; " +
                             std::string(czech) + ")"});
    }
    // A2 has the weight 4, so with it stuck channel n and channel n + 4 are the same to the board:
    // 0 with 4, 1 with 5, 2 with 6, 3 with 7. The groups hold these pairs, and the sentence
    // separates them with semicolons because "and" already joins the two channels of a pair.
    Finding line = made(Component::Addressing, Kind::AddressLine, {0, 1, 2, 3, 4, 5, 6, 7});
    line.lines = {2};
    line.groups = {{0, 4}, {1, 5}, {2, 6}, {3, 7}};
    table.push_back({line,
                     "Address line A2 of the channel decoding stuck (at 0 or at 1: which cannot "
                     "be told through register 13): SCC0 and SCC4; SCC1 and SCC5; SCC2 and SCC6; "
                     "SCC3 and SCC7 reach one register 13",
                     "Adresní vodič A2 dekódování kanálů je trvale v jedné úrovni (v log. 0, nebo "
                     "v log. 1: to přes registr 13 rozlišit nelze): SCC0 a SCC4; SCC1 a SCC5; "
                     "SCC2 a SCC6; SCC3 a SCC7 sdílejí jeden registr 13"});
    // The component is Binio, so 1 and 6 land in wires and not in bits. The sentence has to give
    // both directions of the swap.
    table.push_back({made(Component::Binio, Kind::Swapped, {}, {1, 6}),
                     "Loopback wires 1 and 6 swapped: output 1 reaches input 6, output 6 input 1",
                     "Vodiče smyčky 1 a 6 jsou prohozené: výstup 1 vede na vstup 6, výstup 6 na "
                     "vstup 1"});
    // With three bits in one net the sentence adds that the touching pairs cannot be told: 0-1
    // with 1-2 reads the same as 0-1 with 0-2.
    table.push_back({made(Component::Scc, Kind::Short, {4}, {0, 1, 2}),
                     "SCC4 data bits 0, 1 and 2 shorted together into one net: each reads the AND "
                     "of what was written to them all (which pairs of them touch cannot be told)",
                     "SCC4: datové bity 0, 1 a 2 jsou spolu zkratované v jednu síť: každý čte "
                     "logický součin (AND) toho, co bylo zapsáno do nich všech (které dvojice z "
                     "nich se dotýkají, rozlišit nelze)"});
    // The numbers in checks come out as the names of the checks, and these stay the same in both
    // languages, without diacritics even inside the Czech sentence. As unexplained is not set, the
    // reason given is that the run ended before the probes.
    Finding unplaced = made(Component::Scc, Kind::NotLocalised, {2});
    unplaced.checks = {2, 10};
    unplaced.bad = 98'303;
    unplaced.total = 131'071;
    table.push_back({unplaced,
                     "SCC2: 98,303 of 131,071 read-backs differed in Test adresove casti SCC2 and "
                     "Test datove casti SCC2; not localised: the run ended before the probes",
                     "SCC2: v Test adresove casti SCC2 a Test datove casti SCC2 se lišilo "
                     "98\u202f303 z 131\u202f071 zpětných čtení; nelokalizováno: běh skončil "
                     "před zkouškami"});
    // The other reason for a fault without a place: the probes ran, saw differences too (in_probes
    // adds them to the list after the check's name), and still no finding accounts for them. No
    // counts are set and the sentence gives none.
    Finding unexplained = made(Component::Binio, Kind::NotLocalised);
    unexplained.checks = {20};
    unexplained.in_probes = true;
    unexplained.unexplained = true;
    table.push_back({unexplained,
                     "Binary loopback: reads differed in Test binarnich IN/OUT and the probes, and "
                     "no finding explains them",
                     "Binární smyčka: v Test binarnich IN/OUT a zkouškách se lišila čtení a žádné "
                     "zjištění je nevysvětluje"});
    Finding slow = made(Component::Binio, Kind::Slow, {}, {7});
    // Goes with the remark in brackets that a second read shows the new level.
    slow.settles = true;
    table.push_back({slow,
                     "Input 7 follows its output too slowly: the read right after a write still "
                     "shows the level before it (a second read shows the new level)",
                     "Vstup 7 sleduje svůj výstup příliš pomalu: čtení hned po zápisu ještě "
                     "ukazuje úroveň před ním (druhé čtení už ukazuje novou úroveň)"});
    return table;
}

TEST(Wording, EachFindingAsAnEnglishSentence) {
    // The locale belongs to the whole process, so the test sets the one it needs and does not rely
    // on what ran before it.
    std::setlocale(LC_ALL, "C");
    for (const Said& s : sentences()) EXPECT_EQ(sentence(s.finding), s.english);
}

TEST_F(Czech, EachFindingAsACzechSentenceAndTheRecordStaysEnglish) {
    for (const Said& s : sentences()) {
        EXPECT_EQ(sentence(s.finding), s.czech);
        // English holds for as long as this object lives. It goes out of scope at the end of each
        // round, so the Czech expectation at the top of the next round also shows that the
        // language came back.
        const EnglishWords english;
        EXPECT_EQ(sentence(s.finding), s.english);
    }
    // A component's state, and back in Czech once the record is made.
    EXPECT_EQ(state_text({Component::Scc, 3, Status::NotProbed}),
              "SCC3: nezkoumán (běh byl přerušen)");
    // Under "Binární smyčka:" (feminine), under "Adresování kanálů:" (neuter).
    EXPECT_EQ(state_text({Component::Binio, -1, Status::Faulty}), "vadná");
    // The channel is -1 for a component that has none. The text is then the bare state, without a
    // name in front, and has to agree in gender with the heading it is printed under.
    EXPECT_EQ(state_text({Component::Binio, -1, Status::NotProbed}),
              "nezkoumána (běh byl přerušen)");
    EXPECT_EQ(state_text({Component::Addressing, -1, Status::Faulty}), "vadné");
}

// The summary's counts agree with their nouns in each of the three Czech
// plural forms, shares are written with the Czech decimal comma and space,
// and every failure label is Czech.
TEST_F(Czech, SummaryCountsSharesAndFailureLabels) {
    // Named because the two look alike in print: the no-break space stands before the percent
    // sign, the narrow one groups the thousands.
    const std::string nbsp = "\u00a0", thin = "\u202f";
    EXPECT_EQ(percent(899, 1000), "89,9" + nbsp + "%");
    // A total of zero gives a dash, as there is no share to work out.
    EXPECT_EQ(percent(1, 0), "-");
    // After "z" the noun is in the genitive, which has one form for 1 (desky) and another for 4
    // (desek). The flag picks first-pass or final yield.
    EXPECT_EQ(yield_text(true, 0, 1), "výtěžnost prvního průchodu: 0 z 1 desky (0,0" + nbsp + "%)");
    EXPECT_EQ(yield_text(false, 3, 4), "konečná výtěžnost: 3 z 4 desek (75,0" + nbsp + "%)");
    EXPECT_EQ(section_heading(false, 1204, 1180),
              "Skutečné desky: 1" + thin + "204 běhů u 1" + thin + "180 desek");
    EXPECT_EQ(section_heading(true, 1, 1), "Model desky: 1 běh u 1 desky");
    // The two counts decline independently, the verb along with the noun: 1 běh přerušen, 3 běhy
    // přerušeny, but 5 běhů skončilo, in the singular.
    EXPECT_EQ(unfinished_text(1, 5), "1 běh přerušen; 5 běhů skončilo chybou");
    EXPECT_EQ(unfinished_text(3, 2), "3 běhy přerušeny; 2 běhy skončily chybou");
    EXPECT_EQ(not_records_text(1, "a:1"), "1 řádek nelze přečíst jako záznam: a:1");
    EXPECT_EQ(not_records_text(3, "a:1"), "3 řádky nelze přečíst jako záznam: a:1");
    EXPECT_EQ(not_records_text(5, "a:1"), "5 řádků nelze přečíst jako záznam: a:1");
    EXPECT_EQ(never_passed_title(2), "2 desky nikdy neprošly:");
    EXPECT_EQ(mode_label({Component::Scc, Kind::Stuck}), "kanál SCC: bit trvale v jedné úrovni");
    std::vector<std::string> czech;
    // The casts run over the enum by index, so KIND_NAMES and COMPONENT_NAMES must follow the
    // order of their enums from 0 without gaps. All kinds are collected first and the components
    // after them.
    for (std::size_t k = 0; k < KIND_NAMES.size(); ++k) czech.push_back(kind_label(Kind(k)));
    for (std::size_t c = 0; c < COMPONENT_NAMES.size(); ++c)
        czech.push_back(component_label(Component(c)));
    // The same labels are now asked for again in English. A label missing from the Czech catalogue
    // would have come out the same both times, which is what the two loops look for.
    std::setlocale(LC_ALL, "C");
    for (std::size_t k = 0; k < KIND_NAMES.size(); ++k)
        EXPECT_NE(kind_label(Kind(k)), czech[k]) << KIND_NAMES[k] << " is not translated";
    // Component c lies behind all the kinds in the list, hence the offset KIND_NAMES.size().
    for (std::size_t c = 0; c < COMPONENT_NAMES.size(); ++c)
        EXPECT_NE(component_label(Component(c)), czech[KIND_NAMES.size() + c])
            << COMPONENT_NAMES[c] << " is not translated";
    EXPECT_EQ(percent(899, 1000), "89.9%");
    EXPECT_EQ(yield_text(true, 0, 1), "first-pass yield: 0 of 1 board (0.0%)");
}

// Every way the board can be refused, as both programs say it: sccio-test
// always in English, sccio-diagnose in the language of its messages, and
// in English byte for byte what sccio-test says.
std::vector<BoardOpening> every_refusal() {
    // The order matters: the Czech test picks its cases by position (0 not privileged, 1 locked
    // down, 3 no ioperm, 5 untrapped, 7 malformed) and the English one uses 0. A new case belongs
    // at the end, or those numbers have to move too.
    std::vector<BoardOpening> all;
    // Returns a pointer to the entry just added so that the caller can fill in more of it. The
    // next push_back may move the vector's storage, so the pointer must be used at once and not
    // kept.
    const auto add = [&](Refusal refusal, int error) {
        BoardOpening o;
        o.access = BoardAccess::Refused;
        o.refusal = refusal;
        o.error = error;
        all.push_back(o);
        return &all.back();
    };
    add(Refusal::NotPrivileged, EPERM);
    // The limit of 32 counts the closing null byte and must not exceed the size of lockdown;
    // "integrity" takes 10.
    std::snprintf(add(Refusal::LockedDown, EPERM)->lockdown, 32, "integrity");
    add(Refusal::Policy, EPERM);
    add(Refusal::NoIoperm, ENOSYS);
    add(Refusal::Other, EIO);
    add(Refusal::Untrapped, EPERM);
    add(Refusal::PrivilegesKept, EPERM);
    // Not a refusal by the system: it has neither a refusal nor an errno value, only the model's
    // own message, so it is built without the helper.
    BoardOpening malformed;
    malformed.access = BoardAccess::Malformed;
    malformed.malformed = "item \"scc9:invert\": channel 9 is out of 0-7";
    all.push_back(malformed);
    return all;
}

TEST(Wording, TheBoardsRefusalInEnglishIsTheSelfTestsLine) {
    std::setlocale(LC_ALL, "C");
    for (const BoardOpening& o : every_refusal()) {
        ::testing::internal::CaptureStderr();
        // Writes to stderr under the name of the running program. The same name therefore goes
        // into board_access_text below, where it also turns up in the setcap advice. The capture
        // must end before the next round begins another.
        say_board_access(o);
        const std::string line = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(line, std::string(program_invocation_short_name) + ": " +
                            board_access_text(o, program_invocation_short_name) + "\n");
    }
    // Another program's name is passed here, to pin the full text and show that the setcap command
    // and the manual page follow the argument, not the running program.
    EXPECT_EQ(board_access_text(every_refusal()[0], "sccio-diagnose"),
              "no access to the board's I/O ports 0x30A, 0x30C and 0x310-0x317: Operation not "
              "permitted; run it as root, or give it the CAP_SYS_RAWIO capability (setcap "
              "cap_sys_rawio+ep sccio-diagnose), see sccio-diagnose(1)");
}

TEST_F(Czech, TheBoardsRefusalInCzech) {
    const std::vector<BoardOpening> all = every_refusal();
    // Taken from the C library at run time, because its translation depends on the message
    // catalogues installed on the machine. Copied into a string, since a later strerror call may
    // overwrite the buffer.
    const std::string eperm = std::strerror(EPERM);
    EXPECT_EQ(board_access_text(all[0], "sccio-diagnose"),
              "žádný přístup k I/O portům desky 0x30A, 0x30C a 0x310-0x317: " + eperm +
                  "; spusťte jej jako root, nebo mu dejte schopnost CAP_SYS_RAWIO (setcap "
                  "cap_sys_rawio+ep sccio-diagnose), viz sccio-diagnose(1)");
    EXPECT_NE(
        board_access_text(all[1], "sccio-diagnose").find("jádro je uzamčené (lockdown=integrity)"),
        std::string::npos);
    EXPECT_NE(board_access_text(all[3], "sccio-diagnose").find("toto jádro nemá ioperm"),
              std::string::npos);
    // The entry carries EPERM like its neighbours, yet this text leaves out the system's error
    // message: no port was asked for.
    EXPECT_EQ(board_access_text(all[5], "sccio-diagnose"),
              "spuštěn pastí na porty, ale past není na místě; o žádný port nežádá");
    // The board model's own diagnostic stays as it is.
    EXPECT_EQ(board_access_text(all[7], "sccio-diagnose"),
              "SCCIO_SIM: item \"scc9:invert\": channel 9 is out of 0-7");
}

// The record's vocabulary is the schema's: each enum allows exactly the
// names the writer writes and the reader reads (but None's), each count is
// the schema's; and the manual page lists each kind.
TEST(Wording, TheRecordsVocabularyIsTheSchemasAndKindsAreInTheManualPage) {
    // A schema that cannot be opened or parsed makes parse throw, which fails the test before
    // anything is compared.
    std::ifstream schema_file(SCCIO_TEST_SCHEMA);
    const auto schema = nlohmann::json::parse(schema_file);
    // Turns a name table into a set, so the order in the schema does not matter. The second
    // argument skips entries at the front: 1 leaves out the first name where the schema does not
    // allow it at that place.
    const auto names = [](const auto& list, std::size_t from = 0) {
        return std::set<std::string>(list.begin() + static_cast<std::ptrdiff_t>(from), list.end());
    };
    const std::string checks = "/properties/checks", finding = "/definitions/finding/properties";
    for (const auto& [where, ours] : std::vector<std::pair<std::string, std::set<std::string>>>{
             {finding + "/kind", names(KIND_NAMES)},
             {finding + "/component", names(COMPONENT_NAMES)},
             {"/properties/components/items/properties/component", names(COMPONENT_NAMES, 1)},
             {"/properties/components/items/properties/status", names(STATUS_NAMES)},
             {"/properties/result", names(RUN_RESULT_NAMES)},
             {"/properties/error/properties/cause", names(RUN_ERROR_NAMES, 1)},
             {"/properties/signal", names(SIGNAL_NAMES, 1)},
             {"/properties/board", names(BOARD_NAMES)},
             {checks + "/items/properties/verdict", names(VERDICT_NAMES)},
             {"/definitions/finding/properties/where/items/properties/role",
              names(PLACE_ROLE_NAMES)},
         }) {
        // at() throws when the path does not exist, so a property moved or renamed in the schema
        // fails the test too. The comparison of sets then works both ways: a name that only the
        // code or only the schema knows is a failure.
        const auto& allowed = schema.at(nlohmann::json::json_pointer(where + "/enum"));
        EXPECT_EQ(ours, std::set<std::string>(allowed.begin(), allowed.end())) << where;
    }
    EXPECT_EQ(schema["properties"]["schema"]["const"], RECORD_SCHEMA);
    // Both bounds are held to the same constant, which makes the length of each array exact.
    for (const char* bound : {"/minItems", "/maxItems"}) {
        EXPECT_EQ(schema.at(nlohmann::json::json_pointer(checks + bound)), RECORD_CHECKS);
        EXPECT_EQ(
            schema.at(nlohmann::json::json_pointer(std::string("/properties/wiring") + bound)),
            RECORD_OUTPUTS);
    }
    std::ifstream page_file(SCCIO_TEST_MANUAL_PAGE);
    std::stringstream page;
    page << page_file.rdbuf();
    for (const std::string_view kind : KIND_NAMES) {
        // The kind must stand as a word of its own, with a space before it and a space or line end
        // after it, so a longer word that merely begins with it does not count. A page that could
        // not be read is empty text, and every kind then fails.
        const std::string word = " " + std::string(kind);
        EXPECT_TRUE(page.str().find(word + " ") != std::string::npos ||
                    page.str().find(word + "\n") != std::string::npos)
            << kind;
    }
}

}  // namespace
}  // namespace sccio::diagnose
