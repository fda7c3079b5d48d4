/*
 * Pins down how OnePathComponent turns a given name into one file name: a table pairs names with
 * their exact results, and a second test covers the length limit.
 */
#include "output/FileNames.h"

#include <gtest/gtest.h>

#include <string>

namespace krestel {
namespace {

struct NameCase {
    // Not char pointers: the case with a NUL inside would otherwise end after its first letter.
    std::string given, expected;
};

TEST(OnePathComponent, HostileNamesStayOneComponentOfTheFolder)
{
    using namespace std::string_literals;
    // The dot cases fit a "_" put before a leading dot, then a trailing dot replaced: "." gives
    // "_." and then "__", ".." gives "_._".
    const NameCase cases[] = {
        {"parcele", "parcele"},
        {"Drumuri judetene", "Drumuri judetene"},
        {"Parcele_Ilfov_2024", "Parcele_Ilfov_2024"},
        {"Bârlad", "Bârlad"},
        {"../../../../tmp/x/PWNED", "_.._.._.._.._tmp_x_PWNED"},
        {"/etc/cron.d/x", "_etc_cron.d_x"},
        {"..\\..\\Windows\\x", "_.._.._Windows_x"},
        {"..", "_._"},
        {".", "__"},
        {".hidden", "_.hidden"},
        {"", "_"},
        {"a\0b"s, "a_b"},
        {"line\nbreak\r", "line_break_"},
        {"C:x", "C_x"},
        {"<a>|\"b\"?*", "_a___b___"},
        {"CON", "_CON"},
        {"nul.csv", "_nul.csv"},
        {"com7", "_com7"},
        {"LPT1 .txt", "_LPT1 .txt"},
        {"COM0", "COM0"},
        {"console", "console"},
        {"trailing.", "trailing_"},
        {"trailing ", "trailing_"},
    };
    for (const NameCase& c : cases)
        EXPECT_EQ(OnePathComponent(c.given), c.expected) << c.given;
}

TEST(OnePathComponent, LongNamesAreCutBetweenCharacters)
{
    EXPECT_EQ(OnePathComponent(std::string(300, 'a')), std::string(longestComponent, 'a'));
    // "ș" is two bytes: an odd cut would split the last one.
    std::string romanian;
    while (romanian.size() < 300)
        romanian += "ș";
    // The one-byte "x" puts each two-byte letter at an odd offset, so an even limit falls inside a
    // letter and the result is one byte shorter.
    const std::string cut = OnePathComponent("x" + romanian);
    EXPECT_EQ(cut.size(), longestComponent - 1);
    EXPECT_EQ(cut.substr(cut.size() - 2), "ș");
}

}  // namespace
}  // namespace krestel
