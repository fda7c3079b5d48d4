// What every test of whole shapefile jobs needs: the test grids as the grid
// folder, an input and an output folder, the messages captured, and a free
// space that never decides.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "CaptureMessages.h"
#include "TestFiles.h"
#include "TestGrids.h"
#include "shapefile/Shapefile1.h"

namespace krestel::test {

class JobFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        WriteTestGrids(grids);
        SetFreeSpaceQuery([](const std::string&) { return std::int64_t{1} << 40; });
    }
    void TearDown() override { SetFreeSpaceQuery(nullptr); }

    std::string In(const std::string& name) const { return input.file(name); }
    std::string Out(const std::string& name) const { return output.file(name); }

    TempDir grids, input, output;
    CaptureMessages messages;
};

}  // namespace krestel::test
