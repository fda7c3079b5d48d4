// Damaged shapefiles, wrong grids and unusable folders: each fails with the
// line the user sees, never crashes, and leaves nothing at the output.
#include <gtest/gtest.h>
#include <shapefil.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <system_error>

#include "JobFixture.h"
#include "ShapefileFiles.h"
#include "TestGrids.h"
#include "common/Date.h"
#include "geodesy/GridFile.h"
#include "shapefile/Shapefile1.h"

namespace krestel {
namespace {

using namespace test;
namespace fs = std::filesystem;

// Feeds spoiled input to TransformShapefile and checks how the job ends: its return value or
// exception, the exact text collected in messages, and an output folder that stays empty. Points
// writes a well-formed source and Raw one with hand-made records; a table row then spoils one
// thing. Each row is run twice on the same files, plain and on three threads, so the first run
// must leave the input as it was. The last test is the counterpart, where unusual paths have to
// succeed.
const std::string dbf = "attribute table";
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

class BadInputTest : public JobFixture {
protected:
    // The .dbf holds plain text, not a real table. That is enough here, because the job copies the
    // bytes over, as the last test checks.
    void Points(const std::vector<Shape>& shapes)
    {
        WriteShapefile(In("in.shp"), SHPT_POINTZ, shapes);
        WriteBytes(In("in.dbf"), dbf);
    }
    // A non-empty offsets list puts chosen record positions in the index, so the .shx can disagree
    // with the .shp.
    void Raw(int type, const std::vector<std::string>& records, const std::vector<int>& offsets = {})
    {
        WriteRawShapefile(In("in"), type, records, offsets);
        WriteBytes(In("in.dbf"), dbf);
    }
    // The job with the conversions on worker threads: the same lines.
    const JobExtras onThreeThreads = [] {
        // Filled in by a lambda so that the member can be const while every field except threads
        // keeps its default.
        JobExtras extras;
        extras.threads = 3;
        return extras;
    }();

    // Overwrites the quasi-geoid in the temporary grid folder; the WriteTestGrids call at the
    // start of the next row puts the good one back.
    void ReplaceGeoid(const GridExtent& extent, const std::vector<double>& values)
    {
        WriteGrid(grids.file(QuasigeoidGridName), extent, values);
    }

};

TEST_F(BadInputTest, EachFailsWithItsLine)
{
    const std::string cannotRead0 = "Eroare: nu se poate citi shape 0\n";
    const std::string vertex0 = "Eroare: nu se poate transforma shape 0 vertice 0\n";
    // No line break at the end: the grid's text and the job's line about the vertex arrive as one
    // string, so rows append vertex0 directly.
    const std::string outsideGeoid = "Error: Outside bounding box of EGG97_QGRJ.GRD!";
    auto valid = [this] { Points({PointZAt(25, 46)}); };
    const GridExtent& g = testGeoidSpec;
    const struct {
        const char* what;
        std::function<void()> setUp;
        std::string message;
    } rows[] = {
        {"truncated .shp header", [&] { valid(); fs::resize_file(In("in.shp"), 50); },
         "Eroare: nu se poate deschide " + In("in.shp") + "\n"},
        {"empty .shp", [&] { valid(); fs::resize_file(In("in.shp"), 0); },
         "Eroare: nu se poate deschide " + In("in.shp") + "\n"},
        {"empty .shx", [&] { valid(); fs::resize_file(In("in.shx"), 0); },
         "Eroare: nu se poate deschide " + In("in.shp") + "\n"},
        {"a shape type that does not exist", [&] { Raw(10, {PointRecord(10, 25, 46)}); },
         "Eroare: fisierul sursa are tipul de shape necunoscut 10\n"},
        {".shx offsets past the end", [&] { Raw(11, {PointRecord(11, 25, 46, 1), PointRecord(11, 25, 46, 1)}, {100, 99999}); },
         "Eroare: nu se poate citi shape 1\n"},
        {"a record length that lies",
         [&] {
             // The counts agree with each other here (1 and 2, twice), which leaves the index as
             // the only part that lies.
             Raw(13, {PolyLineRecordClaiming(13, 1, 2, 1, 2)});
             std::string shx = ReadBytes(In("in.shx"));
             // The .shx header takes 100 bytes and each entry 8: a big-endian offset, then a
             // big-endian length in 16-bit words. Byte 104 is therefore the top byte of the first
             // length, and 0x7f there gives at least 0x7f000000 words, or 4 261 412 864 bytes.
             shx[100 + 4] = '\x7f';  // content length in the index: about 4 GB
             WriteBytes(In("in.shx"), shx);
         },
         "Eroare: nu se poate deschide " + In("in.shp") + "\n"},
        {"more parts than vertices", [&] { Raw(13, {PolyLineRecordClaiming(13, 5, 2, 5, 2)}); }, cannotRead0},
        {"negative vertex count", [&] { Raw(13, {PolyLineRecordClaiming(13, 1, -1, 1, 2)}); }, cannotRead0},
        {"huge part count", [&] { Raw(13, {PolyLineRecordClaiming(13, 0x7fffffff, 2, 1, 2)}); }, cannotRead0},
        {"NaN X", [&] { Points({PointZAt(nan, 46)}); }, outsideGeoid + vertex0},
        {"infinite Y", [&] { Points({PointZAt(25, std::numeric_limits<double>::infinity())}); }, outsideGeoid + vertex0},
        {"NaN among the quasi-geoid nodes",
         [&] {
             valid();
             auto values = ScalarNodes(g, TestZeta);
             // Nodes are stored row by row, so this is row 8, column 14. The numbers fit only the
             // corner and spacing of testGeoidSpec and must change with them.
             values[8 * g.columns() + 14] = nan;  // the node at 25 E 46 N
             ReplaceGeoid(g, values);
         },
         vertex0},
        {"quasi-geoid header with a zero spacing",
         [&] { valid(); ReplaceGeoid({g.xmin, g.xmax, g.ymin, g.ymax, 0.0, g.dy}, ScalarNodes(g, TestZeta)); },
         "Error: Invalid grid header of EGG97_QGRJ.GRD!" + vertex0},
        {"quasi-geoid header with NaN",
         [&] { valid(); ReplaceGeoid({g.xmin, nan, g.ymin, g.ymax, g.dx, g.dy}, ScalarNodes(g, TestZeta)); },
         "Error: Invalid grid header of EGG97_QGRJ.GRD!" + vertex0},
        {"grid folder that does not exist", [&] { valid(); WorkDir = grids.file("none"); },
         "I/O EGG97_QGRJ.GRD File Error!" + vertex0},
        {".dbf is a folder", [&] { valid(); fs::remove(In("in.dbf")); fs::create_directory(In("in.dbf")); },
         "Eroare: Nu se poate deschide fisierul sursa de tip .DBF\n"},
    };
    for (const auto& row : rows) {
        // Rows must not inherit files from each other. remove_all also takes folders, such as the
        // one a row puts in place of in.dbf.
        for (const auto& entry : fs::directory_iterator(input.path()))
            fs::remove_all(entry.path());
        WriteTestGrids(grids);
        row.setUp();
        // Read after setUp, so the damaged file itself is what the job has to leave unchanged.
        const std::string shp = ReadBytes(In("in.shp"));
        EXPECT_EQ(TransformShapefile("etrs89", "st70", In("in.shp"), Out("out.shp")), -1) << row.what;
        // take() also has to empty the buffer, or the second run's text would be compared with
        // both runs' lines.
        EXPECT_EQ(messages.take(), row.message) << row.what;
        EXPECT_TRUE(fs::is_empty(output.path())) << row.what;
        EXPECT_EQ(ReadBytes(In("in.shp")), shp) << row.what;
        EXPECT_EQ(TransformShapefile("etrs89", "st70", In("in.shp"), Out("out.shp"), onThreeThreads), -1) << row.what;
        EXPECT_EQ(messages.take(), row.message) << row.what << ", on three threads";
        EXPECT_TRUE(fs::is_empty(output.path())) << row.what << ", on three threads";
    }
}

TEST_F(BadInputTest, FoldersTheOutputCannotGoTo)
{
    Points({PointZAt(25, 46)});
    // A plain file cannot serve as a folder, so a path below it fails for another reason than the
    // missing folder does, yet gives the same line.
    WriteBytes(Out("afile"), "not a folder");
    for (const std::string& path : {Out("missing/out.shp"), Out("afile/out.shp")}) {
        EXPECT_EQ(TransformShapefile("etrs89", "st70", In("in.shp"), path), -1) << path;
        EXPECT_EQ(messages.take(), "Eroare: nu se poate crea " + path + "\n");
    }
}

TEST_F(BadInputTest, FaultsThatLeaveByAnException)
{
    Points({PointZAt(25, 46)});
    fs::resize_file(grids.file(QuasigeoidGridName), 200);  // the header and a few nodes
    // A null pointer stands for the call without extras, so both ways of calling are tried.
    for (const JobExtras* extras : {static_cast<const JobExtras*>(nullptr), &onThreeThreads}) {
        try {
            if (extras)
                TransformShapefile("etrs89", "st70", In("in.shp"), Out("out.shp"), *extras);
            else
                TransformShapefile("etrs89", "st70", In("in.shp"), Out("out.shp"));
            // Reached only when nothing was thrown. Another exception type passes the catch and
            // fails the test through GoogleTest.
            ADD_FAILURE() << "a truncated grid raises";
        } catch (const GridIoError& error) {
            EXPECT_NE(std::strstr(error.what(), "read beyond end of file"), nullptr) << error.what();
        }
        EXPECT_TRUE(fs::is_empty(output.path()));
    }

    // The .dbf vanishes between its check and its copy (the free-space query
    // runs in between).
    WriteTestGrids(grids);
    // The grids were restored just before, so the truncated one cannot raise first. The query
    // reports 2^40 bytes, about 1.1 TB, so lack of space does not end the job before the copy.
    SetFreeSpaceQuery([this](const std::string&) {
        fs::remove(In("in.dbf"));
        return std::int64_t{1} << 40;
    });
    EXPECT_THROW(TransformShapefile("etrs89", "st70", In("in.shp"), Out("out.shp")), std::system_error);
    EXPECT_TRUE(fs::is_empty(output.path()));
}

TEST_F(BadInputTest, PathsWithBlanksQuotesAndLetters)
{
    // A hex escape takes in every hex digit that follows, so the literal has to be split before
    // "ar"; otherwise the a would join \x9A.
    for (const std::string folder : {"with blank", "it's \"quoted\"", "Bra\xC8\x99" "ov \xC8\x9A" "ar\xC4\x83"}) {
        fs::create_directory(In(folder));
        const std::string in = In(folder + "/in " + folder + ".shp");
        WriteShapefile(in, SHPT_POINTZ, {PointZAt(25, 46)});
        WriteBytes(In(folder + "/in " + folder + ".dbf"), dbf);
        // The output is named without an extension, and the .dbf is expected at that name plus
        // ".dbf".
        const std::string out = In(folder + "/out " + folder);
        EXPECT_EQ(TransformShapefile("etrs89", "st70", in, out), 0) << folder << messages.take();
        EXPECT_EQ(ReadBytes(out + ".dbf"), dbf) << folder;
    }
}

}  // namespace
}  // namespace krestel
