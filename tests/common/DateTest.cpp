#include "common/Date.h"

#include <gtest/gtest.h>

namespace krestel {
namespace {

TEST(UpperPrintable, KeepsPrintableAsciiInUpperCase)
{
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"etrs89", "ETRS89"},
        {"TMz34", "TMZ34"},
        {"a.Shp", "A.SHP"},
        {"\tSt\xC3\xA3" "70 ~", "ST70 ~"},  // tab and UTF-8 bytes dropped, blank and '~' kept
        {"", ""},
        {"\x01\x7F\xFF", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UpperPrintable(c.in), c.out) << "input: " << c.in;
}

}  // namespace
}  // namespace krestel
