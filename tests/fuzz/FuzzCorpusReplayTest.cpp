// Replays the committed corpus of every fuzz target through the target, so
// the inputs the fuzzers found keep passing in every build (with the
// sanitizers in the KRESTEL_SANITIZE build).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "FuzzTargets.h"
#include "TestFiles.h"

namespace krestel::fuzz {
namespace {

struct Target {
    const char* name;
    int (*run)(const std::uint8_t*, std::size_t);
};

std::vector<std::string> CorpusOf(const Target& target)
{
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(KRESTEL_SOURCE_DIR "/tests/fuzz/corpus/" +
                                                                 std::string(target.name)))
        files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

void PrintTo(const Target& target, std::ostream* os)
{
    *os << target.name;
}

class FuzzCorpusReplay : public ::testing::TestWithParam<Target> {};

TEST_P(FuzzCorpusReplay, EveryInputRunsCleanly)
{
    const auto files = CorpusOf(GetParam());
    ASSERT_FALSE(files.empty());
    for (const auto& file : files) {
        const std::string bytes = test::ReadBytes(file);
        SCOPED_TRACE(file);
        EXPECT_EQ(GetParam().run(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzCorpusReplay,
                         ::testing::Values(Target{"GridFuzz", FuzzGrid}, Target{"PointsFuzz", FuzzPoints},
                                           Target{"JobFuzz", FuzzJob}),
                         [](const ::testing::TestParamInfo<Target>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace krestel::fuzz
