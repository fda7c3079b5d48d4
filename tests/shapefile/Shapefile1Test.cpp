/*
 * Runs TransformShapefile end to end on small shapefiles and checks what it leaves behind:
 * coordinates, heights, measures, file bytes, return codes and message lines. A test writes its
 * layer to the input folder with WriteInput or a raw-record helper, runs the job from In(...) to
 * Out(...), and reads the result back with ReadShapefile or ReadBytes. Expected coordinates come
 * from the reference tables, and the lines the job printed from messages.take(), which also
 * empties the record, so a test that runs several jobs takes them after one job before checking
 * the next. The failure tests also check that the output folder and the input stay as they were.
 */
#include "shapefile/Shapefile1.h"

#include <gtest/gtest.h>
#include <shapefil.h>

#include <cmath>
#include <filesystem>
#include <regex>
#include <fstream>
#include <functional>

#include "JobFixture.h"
#include "ChildProcess.h"
#include "ProjOracle.h"
#include "ShapefileFiles.h"
#include "TestGrids.h"
#include "common/Date.h"
#include "geodesy/GridFile.h"

namespace krestel {
namespace {

using namespace test;
namespace fs = std::filesystem;

// The length is given because the text holds a NUL: built from the bare literal, the string would
// end after 16 of its 26 bytes. These bytes are no valid table, so a job that hands them on
// unchanged has copied them, not parsed and rewritten them.
const std::string dbfBytes = std::string("attribute table \0\x01\x02\xff bytes", 26);

// Points of projForward as a PointZ layer: Z ellipsoidal heights, M marks.
std::vector<Shape> Etrs89Points()
{
    std::vector<Shape> shapes;
    int id = 0;
    // The id runs with the table, so points differ in height and measure as well as in place: the
    // third one has id 2, z 202 and m 1.0.
    for (const auto& p : projForward) {
        Shape s;
        s.type = SHPT_POINTZ;
        s.id = id;
        s.x = {p.lon};
        s.y = {p.lat};
        s.z = {200.0 + id};
        s.m = {0.5 * id};
        shapes.push_back(s);
        ++id;
    }
    return shapes;
}

// Lists the names directly in `dir`, subfolders included, in byte order. The sort is needed
// because directory_iterator gives no fixed order, and the tests compare whole lists. Upper case
// sorts before lower case, so "res.Shp" comes before "res.dbf".
std::vector<std::string> FilesIn(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class JobTest : public JobFixture {
protected:
    void SetUp() override
    {
        JobFixture::SetUp();
        // FatalError outlives a single test, so it is cleared here; otherwise a value left by one
        // test would reach the next.
        FatalError = 0;
    }

    // Writes `name`.shp/.shx through shapelib and a .dbf of fixed bytes.
    void WriteInput(const std::string& name, int fileType, const std::vector<Shape>& shapes)
    {
        WriteShapefile(In(name + ".shp"), fileType, shapes);
        WriteBytes(In(name + ".dbf"), dbfBytes);
    }
};

// ------------------------------------------------------------ conversions --

TEST_F(JobTest, WritesEastingOrLongitudeToXInEveryCase)
{
    // One job: `shapes` is the whole input layer and expectedXY[i] the place of shape i after it.
    // The system names vary in case from row to row ("etrs89", "ETRS89", "St70", "st70"), so the
    // rows also show that case does not matter.
    struct Row {
        const char* from;
        const char* to;
        std::vector<Shape> shapes;
        std::vector<std::pair<double, double>> expectedXY;
        double tolerance;  // metres or degrees
    };
    std::vector<Row> rows;
    {
        // Both rows start from the same points. Where the target is St70 or St30, the table values
        // get a constant shift (st70dE and st70dN, or st30dE and st30dN) to give the expected
        // result; rows with another target compare with the table as it stands.
        Row toSt70{"etrs89", "St70", Etrs89Points(), {}, planeTolerance};
        Row toSt30{"ETRS89", "st30", Etrs89Points(), {}, planeTolerance};
        for (const auto& p : projForward) {
            toSt70.expectedXY.emplace_back(p.e70 + st70dE, p.n70 + st70dN);
            toSt30.expectedXY.emplace_back(p.e30 + st30dE, p.n30 + st30dN);
        }
        rows.push_back(toSt70);
        rows.push_back(toSt30);
    }
    // Height and measure are constants because this test checks x and y alone;
    // HeightsFollowTheShapeTypeAndMeasuresNeverChange covers the other two.
    auto pointAt = [](double x, double y) {
        Shape s;
        s.type = SHPT_POINTZ;
        s.x = {x};
        s.y = {y};
        s.z = {100};
        s.m = {0};
        return s;
    };
    // A job has one source system for the whole layer, so the table of mixed systems is split into
    // one row for 70 and one for 30.
    for (const int system : {70, 30}) {
        Row back{system == 70 ? "ST70" : "ST30", "etrs89", {}, {}, angleTolerance};
        for (const auto& q : projInverse)
            if (q.system == system) {
                back.shapes.push_back(pointAt(q.easting, q.northing));
                back.expectedXY.emplace_back(q.lon, q.lat);
            }
        rows.push_back(back);
    }
    Row toSt30FromSt70{"st70", "st30", {}, {}, planeTolerance};
    Row toLaea{"st70", "LAEA", {}, {}, 1e-7};
    for (const auto& s : projFromStereo70) {
        toSt30FromSt70.shapes.push_back(pointAt(s.e70, s.n70));
        toSt30FromSt70.expectedXY.emplace_back(s.e30 + st30dE, s.n30 + st30dN);
        toLaea.shapes.push_back(pointAt(s.e70, s.n70));
        toLaea.expectedXY.emplace_back(s.laeaE, s.laeaN);
    }
    rows.push_back(toSt30FromSt70);
    rows.push_back(toLaea);
    Row toTm35{"st70", "TMz35", {}, {}, 0.00005};
    Row fromTm34{"TMz34", "st70", {}, {}, 0.00005};
    Row fromLaea{"laea", "st70", {}, {}, 1e-7};
    // The target zone is part of the system name, so only entries of zone 35 fit the single
    // "TMz35" job.
    for (const auto& t : projStereo70ToTm)
        if (t.zone == 35) {
            toTm35.shapes.push_back(pointAt(t.e70, t.n70));
            toTm35.expectedXY.emplace_back(t.tmE, t.tmN);
        }
    for (const auto& t : projToStereo70) {
        // Entries of zone 34 go to the Tm row and the rest to the Laea row, except that zone 35 is
        // skipped before anything is added. The reference is bound for it too, but never written
        // through.
        Row& row = t.zone == 34 ? fromTm34 : fromLaea;
        if (t.zone == 35)
            continue;
        row.shapes.push_back(pointAt(t.x, t.y));
        row.expectedXY.emplace_back(t.e70 + st70dE, t.n70 + st70dN);
    }
    // The order counts: fromTm34 must run after toTm35, because the check of TMZone at the end
    // expects the zone of the later of the two. The Laea job that follows must leave that value
    // alone.
    rows.push_back(toTm35);
    rows.push_back(fromTm34);
    rows.push_back(fromLaea);

    for (const Row& row : rows) {
        const std::string what = std::string(row.from) + " -> " + row.to;
        WriteInput("in", SHPT_POINTZ, row.shapes);
        // The jobs share one input and one output name, so each run also replaces the result of
        // the row before. ASSERT stops here on failure, since the old output would otherwise be
        // read as the new one.
        ASSERT_EQ(TransformShapefile(row.from, row.to, In("in.shp"), Out("out.shp")), 0) << what << messages.take();
        int type = 0;
        const auto shapes = ReadShapefile(Out("out.shp"), type);
        // Must hold before the loop, which indexes expectedXY by shape number.
        ASSERT_EQ(shapes.size(), row.expectedXY.size()) << what;
        for (std::size_t i = 0; i < shapes.size(); ++i) {
            EXPECT_LE(std::fabs(shapes[i].x[0] - row.expectedXY[i].first), row.tolerance) << what << " point " << i;
            EXPECT_LE(std::fabs(shapes[i].y[0] - row.expectedXY[i].second), row.tolerance) << what << " point " << i;
        }
        EXPECT_EQ(ReadBytes(Out("out.dbf")), dbfBytes) << what;
    }
    // Checked once after all rows: a successful job prints nothing.
    EXPECT_EQ(messages.take(), "");
    EXPECT_EQ(TMZone, 34);  // the last TM job was from zone 34
}

// Sends the same four vertices through the job as different shape types. Types with z must come
// out with the height lowered by TestZeta at the vertex, the others with z as it was read; parts,
// ids and measures must match the input for all of them.
TEST_F(JobTest, HeightsFollowTheShapeTypeAndMeasuresNeverChange)
{
    const ForwardCase& a = projForward[4];
    const ForwardCase& b = projForward[6];
    const ForwardCase& c = projForward[7];
    auto shapeOf = [&](int type, std::vector<int> starts, std::vector<int> partTypes) {
        Shape s;
        s.type = type;
        s.partStarts = starts;
        s.partTypes = partTypes;
        // The fourth vertex repeats the first in x, y, z and m, which closes the ring a polygon
        // needs.
        s.x = {a.lon, b.lon, c.lon, a.lon};
        s.y = {a.lat, b.lat, c.lat, a.lat};
        s.z = {310.5, 320.25, 330.125, 310.5};
        s.m = {1.5, -2.25, 3.0, 1.5};
        return s;
    };
    const struct {
        int type;
        bool hasZ, hasM, heights;
        Shape shape;
    } rows[] = {
        {SHPT_POINTZ, true, true, true, [&] { Shape s = shapeOf(SHPT_POINTZ, {}, {}); s.x.resize(1); s.y.resize(1); s.z.resize(1); s.m.resize(1); return s; }()},
        {SHPT_MULTIPOINTZ, true, true, true, shapeOf(SHPT_MULTIPOINTZ, {}, {})},
        {SHPT_ARCZ, true, true, true, shapeOf(SHPT_ARCZ, {0, 2}, {SHPP_RING, SHPP_RING})},
        {SHPT_POLYGONZ, true, true, true, shapeOf(SHPT_POLYGONZ, {0}, {SHPP_RING})},
        {SHPT_MULTIPATCH, true, false, true, shapeOf(SHPT_MULTIPATCH, {0, 1}, {SHPP_TRISTRIP, SHPP_TRIFAN})},
        {SHPT_ARC, false, false, false, shapeOf(SHPT_ARC, {0}, {SHPP_RING})},
        {SHPT_ARCM, false, true, false, shapeOf(SHPT_ARCM, {0}, {SHPP_RING})},
    };
    for (const auto& row : rows) {
        WriteInput("in", row.type, {row.shape});
        int inType = 0;
        // The file is read back and used as the reference instead of row.shape, because a type
        // stores just the values it has room for: an SHPT_ARC keeps neither the z nor the m given
        // in shapeOf.
        const Shape in = ReadShapefile(In("in.shp"), inType).at(0);
        ASSERT_EQ(TransformShapefile("etrs89", "st70", In("in.shp"), Out("out.shp")), 0) << row.type << messages.take();
        int outType = 0;
        const Shape out = ReadShapefile(Out("out.shp"), outType).at(0);
        EXPECT_EQ(outType, row.type);
        EXPECT_EQ(out.type, in.type);
        EXPECT_EQ(out.id, in.id);
        EXPECT_EQ(out.partStarts, in.partStarts) << row.type;
        EXPECT_EQ(out.partTypes, in.partTypes) << row.type;
        // Exact comparison, without a tolerance: measures are carried over, not computed.
        EXPECT_EQ(out.m, in.m) << "measures of type " << row.type;
        for (std::size_t j = 0; j < in.x.size(); ++j) {
            // TestZeta is taken at the input longitude and latitude, as the output x and y are
            // already metres. With z 310.5 and a zeta of 40, for example, 270.5 would be expected.
            const double expectedZ = row.heights ? in.z[j] - TestZeta(in.x[j], in.y[j]) : in.z[j];
            EXPECT_LE(std::fabs(out.z[j] - expectedZ), 1e-9) << "type " << row.type << " vertex " << j;
            // Input x is in degrees, so a value over 1000 shows that the vertex was really
            // projected, also for types whose heights stay the same.
            EXPECT_GT(out.x[j], 1000.0) << "converted";
        }
    }
}

// Between the two Stereo systems the height must pass through untouched. 417.125 has an exact
// binary form and is compared exactly, so even a tiny rounding error from subtracting a height
// correction and adding it back would show.
TEST_F(JobTest, StereoThirtyAndSeventyKeepHeights)
{
    const FromStereo70Case& s = projFromStereo70[3];
    Shape p;
    p.type = SHPT_POINTZ;
    p.x = {s.e70};
    p.y = {s.n70};
    p.z = {417.125};
    p.m = {0};
    WriteInput("in", SHPT_POINTZ, {p});
    ASSERT_EQ(TransformShapefile("st70", "st30", In("in.shp"), Out("out.shp")), 0);
    int type;
    EXPECT_EQ(ReadShapefile(Out("out.shp"), type).at(0).z[0], 417.125);
}

// Two layers with little to convert: one without records, which must still give a complete output
// of the same type, and one with a null shape between two points.
TEST_F(JobTest, EmptyFilesAndNullShapes)
{
    WriteInput("empty", SHPT_POLYGONZ, {});
    ASSERT_EQ(TransformShapefile("etrs89", "st70", In("empty.shp"), Out("empty.shp")), 0);
    // Starts at 0, which is SHPT_NULL, so the check below passes only if the type was read from
    // the output header.
    int type = 0;
    EXPECT_TRUE(ReadShapefile(Out("empty.shp"), type).empty());
    EXPECT_EQ(type, SHPT_POLYGONZ);
    EXPECT_EQ(ReadBytes(Out("empty.dbf")), dbfBytes);

    Shape null;
    null.type = SHPT_NULL;
    auto points = Etrs89Points();
    points.resize(2);
    // Gives point, null, point. The null must keep its place in the output: rows of the attribute
    // table belong to shapes by record number, so dropping it would tie the second point to the
    // wrong row.
    points.insert(points.begin() + 1, null);
    WriteInput("gap", SHPT_POINTZ, points);
    ASSERT_EQ(TransformShapefile("etrs89", "st70", In("gap.shp"), Out("gap.shp")), 0) << messages.take();
    const auto shapes = ReadShapefile(Out("gap.shp"), type);
    ASSERT_EQ(shapes.size(), 3u);
    EXPECT_EQ(shapes[1].type, SHPT_NULL);
    EXPECT_EQ(shapes[1].id, 1);
    EXPECT_EQ(shapes[2].type, SHPT_POINTZ);
}

// ------------------------------------------------------------------ paths --

TEST_F(JobTest, OutputExtensionRule)
{
    WriteInput("in", SHPT_POINTZ, Etrs89Points());
    // A folder with a dot in its name: for "v2.dir/res" the extension must be sought in the file
    // name alone, not after the last dot of the whole path.
    fs::create_directory(Out("v2.dir"));
    const struct {
        std::string given;
        std::vector<std::string> made;  // files in the output folder afterwards
    } rows[] = {
        {"res", {"res.dbf", "res.shp", "res.shx"}},
        {"res.txt", {"res.dbf", "res.shp", "res.shx"}},
        {"res.", {"res.dbf", "res.shp", "res.shx"}},
        {"res.Shp", {"res.Shp", "res.dbf", "res.shx"}},
        {"v2.dir/res", {"res.dbf", "res.shp", "res.shx"}},
    };
    for (const auto& row : rows) {
        const fs::path given = Out(row.given);
        const std::string folder = given.parent_path().string();
        // Clears what the row before made. v2.dir is spared because it is still empty at that
        // point, so fs::remove would delete it and leave the last row without its folder.
        for (const auto& name : FilesIn(folder))
            if (name != "v2.dir")
                fs::remove(folder + "/" + name);
        ASSERT_EQ(TransformShapefile("etrs89", "st70", In("in.shp"), given.string()), 0) << row.given;
        auto made = FilesIn(folder);
        // FilesIn lists folders too, so v2.dir has to be taken out before the comparison.
        made.erase(std::remove(made.begin(), made.end(), "v2.dir"), made.end());
        EXPECT_EQ(made, row.made) << row.given;
        // OutputShpPath must name the .shp really written. It is second in the sorted list, after
        // .dbf, except for "res.Shp", where the capital S sorts it first.
        EXPECT_EQ(OutputShpPath, folder + "/" + row.made[row.given == "res.Shp" ? 0 : 1]) << row.given;
    }
}

TEST_F(JobTest, InputExtensionAndUpperCaseCompanions)
{
    // The layer is written with lower-case names and then renamed, so that all three input files
    // carry upper-case extensions; the job must find the .SHX and .DBF beside the .SHP.
    WriteShapefile(In("IN.shp"), SHPT_POINTZ, Etrs89Points());
    fs::rename(In("IN.shp"), In("IN.SHP"));
    fs::rename(In("IN.shx"), In("IN.SHX"));
    WriteBytes(In("IN.DBF"), dbfBytes);
    EXPECT_EQ(TransformShapefile("etrs89", "st70", In("IN.SHP"), Out("out")), 0) << messages.take();
    EXPECT_EQ(ReadBytes(Out("out.dbf")), dbfBytes);

    // The name contains ".shp" but does not end in it. The content is a valid layer, so the
    // refusal can come from the name alone.
    fs::copy_file(In("IN.SHP"), In("in.shp.bak"));
    EXPECT_EQ(TransformShapefile("etrs89", "st70", In("in.shp.bak"), Out("bak")), -1);
    EXPECT_EQ(messages.take(), "Eroare: Extensia fisierului sursa nu este de tip .SHP\n");
}

// ----------------------------------------------------------------- errors --

TEST_F(JobTest, EachFailurePrintsItsLineAndCreatesNothing)
{
    const std::string outputPath = Out("out.shp");
    struct Row {
        const char* what;
        std::function<void()> setUp;
        const char* from;
        const char* to;
        std::string message;
    };
    // A complete, valid input. Rows about the systems use it as it is; several others call it
    // first and then spoil a single file, so just one thing is wrong.
    auto plain = [this] { WriteInput("in", SHPT_POINTZ, Etrs89Points()); };
    const Row rows[] = {
        {"same systems", plain, "ST70", "st70", "Eroare: sistem de coordonate invalid sau sisteme identice!\n"},
        {"unknown pair", plain, "etrs89", "laea", "Eroare: sistem de coordonate invalid sau sisteme identice!\n"},
        {"no .shx", [&] { plain(); fs::remove(In("in.shx")); }, "etrs89", "st70",
         "Eroare: Nu se poate deschide fisierul sursa index de tip .SHX\n"},
        {".shx is a folder", [&] { plain(); fs::remove(In("in.shx")); fs::create_directory(In("in.shx")); },
         "etrs89", "st70", "Eroare: Nu se poate deschide fisierul sursa index de tip .SHX\n"},
        {"not a shapefile", [&] { plain(); WriteBytes(In("in.shp"), "not a shapefile"); }, "etrs89", "st70",
         "Eroare: nu se poate deschide " + In("in.shp") + "\n"},
        {"no .dbf", [&] { plain(); fs::remove(In("in.dbf")); }, "etrs89", "st70",
         "Eroare: Nu se poate deschide fisierul sursa de tip .DBF\n"},
        {"vertex outside the grids",
         [&] {
             Shape line;
             line.type = SHPT_ARCZ;
             line.partStarts = {0};
             for (int j = 0; j < 20; ++j) {
                 line.x.push_back(24.0 + 0.1 * j);
                 line.y.push_back(45.0);
                 line.z.push_back(100.0);
             }
             std::vector<Shape> shapes(4, line);
             // Longitudes run from 24.0 to 25.9 except for this one, in the last of four lines.
             // Three shapes are converted before the job fails, and still nothing may remain of
             // them. The message counts from zero: shape 3, vertex 17.
             shapes[3].x[17] = 10.0;
             WriteInput("in", SHPT_ARCZ, shapes);
         },
         "etrs89", "st70",
         "Error: Outside bounding box of EGG97_QGRJ.GRD!Eroare: nu se poate transforma shape 3 vertice 17\n"},
        {"record of another type",
         [&] {
             // The header says PointZ (11) and record 0 agrees, but record 1 is a plain Point (1).
             // The message gives both numbers.
             WriteRawShapefile(In("in"), SHPT_POINTZ, {PointRecord(11, 25, 46, 100), PointRecord(1, 25, 46)});
             WriteBytes(In("in.dbf"), dbfBytes);
         },
         "etrs89", "st70", "Eroare: shape 1 are tipul 1, diferit de tipul fisierului (11)\n"},
        {"MultiPatch with measures",
         [&] {
             // The columns are x, y, z and m. The m values are what makes the job refuse the
             // layer: it stops rather than drop them silently.
             const double strip[3][4] = {{25, 46, 100, 1}, {25.1, 46, 101, 2}, {25, 46.1, 102, 3}};
             WriteRawShapefile(In("in"), SHPT_MULTIPATCH, {MultiPatchRecordWithM(strip, 3)});
             WriteBytes(In("in.dbf"), dbfBytes);
         },
         "etrs89", "st70", "Eroare: shape 0 de tip MultiPatch are valori M, care nu pot fi pastrate\n"},
        {"unreadable record",
         [&] {
             // Both records are well formed, and the message names shape 1, so the job got past
             // shape 0 before it stopped.
             WriteRawShapefile(In("in"), SHPT_POINTZ, {PointRecord(11, 25, 46, 100), PointRecord(11, 25, 46, 100)},
                               {100, 4000});
             WriteBytes(In("in.dbf"), dbfBytes);
         },
         "etrs89", "st70", "Eroare: nu se poate citi shape 1\n"},
    };
    for (const Row& row : rows) {
        // remove_all, not remove: a row may leave a folder named in.shx where a file is expected,
        // and the next row must start from an empty input folder.
        for (const auto& name : FilesIn(input.path()))
            fs::remove_all(In(name));
        row.setUp();
        // Read after setUp, since some rows replace or damage in.shp themselves.
        const std::string before = ReadBytes(In("in.shp"));
        EXPECT_EQ(TransformShapefile(row.from, row.to, In("in.shp"), outputPath), -1) << row.what;
        EXPECT_EQ(messages.take(), row.message) << row.what;
        EXPECT_TRUE(FilesIn(output.path()).empty()) << row.what;
        EXPECT_EQ(ReadBytes(In("in.shp")), before) << row.what;
    }
}

TEST_F(JobTest, AFolderThatTakesNoFiles)
{
    // The free space is asked of the volume the output would go to: the
    // nearest folder of its path that exists, as a real query needs.
    WriteInput("in", SHPT_POINTZ, Etrs89Points());
    std::string asked;
    // Answers with plenty of space for a folder that exists and -1 for one that does not. Had the
    // job asked about "missing" itself, it would have stopped with the disk space message instead
    // of the one expected below.
    SetFreeSpaceQuery([&](const std::string& dir) {
        asked = dir;
        return std::filesystem::is_directory(dir) ? std::int64_t{1} << 40 : -1;
    });
    for (const std::string missing : {"missing/out", "missing/deeper/out"}) {
        EXPECT_EQ(TransformShapefile("etrs89", "st70", In("in.shp"), Out(missing)), -1);
        EXPECT_EQ(messages.take(), "Eroare: nu se poate crea " + Out(missing + ".shp") + "\n");
        EXPECT_EQ(asked, output.path()) << missing;
    }
}

// Places the limit to the byte: free space equal to the input plus 500000 KB is enough, one byte
// less is not. With an input of 3 KB the job needs 500003 * 1024 = 512003072 bytes and refuses
// 512003071.
TEST_F(JobTest, FreeSpaceMustExceedTheInputByHalfAGigabyte)
{
    WriteInput("in", SHPT_POINTZ, Etrs89Points());
    // All three input files count, each measured by FileSizeKB, so the limit follows the real
    // input and not a number written into the test.
    const std::int64_t inputKB = FileSizeKB(In("in.shp")) + FileSizeKB(In("in.shx")) + FileSizeKB(In("in.dbf"));
    const std::string diskLine =
        "Eroare: Spatiu pe hard disk insuficient pentru fisierele tip shape rezultate ( <500000 Kb)\n";
    const struct {
        std::int64_t bytes;
        int result;
    } rows[] = {
        {(inputKB + 500000) * 1024, 0},
        {(inputKB + 500000) * 1024 - 1, -1},
        {(inputKB + 499999) * 1024 + 1023, -1},
        {-1, -1},  // the query failed
    };
    for (const auto& row : rows) {
        std::string asked;
        SetFreeSpaceQuery([&](const std::string& dir) {
            asked = dir;
            return row.bytes;
        });
        EXPECT_EQ(TransformShapefile("etrs89", "st70", In("in.shp"), Out("out.shp")), row.result) << row.bytes;
        // Too little space and a failed query give the same line: an unknown amount counts as not
        // enough.
        EXPECT_EQ(messages.take(), row.result == 0 ? "" : diskLine) << row.bytes;
        EXPECT_EQ(asked, output.path());
    }
    EXPECT_EQ(FileSizeKB(In("missing.shp")), -1);
}

// ------------------------------------------------------ nothing is lost --

TEST_F(JobTest, GisExtrasAddTheirFilesAndChangeNothingElse)
{
    // The same job with and without extras: the same .shp, .shx, .dbf bytes
    // and lines, success and failure alike; the extras add the .prj and the
    // .cpg, and clear what an earlier output left that would now mislead.
    auto failing = Etrs89Points();
    // Longitude 10 lies outside the test grids. The point comes last, so the job fails only after
    // converting the others.
    failing.push_back(PointZAt(10.0, 45.0));
    for (const auto& shapes : {Etrs89Points(), failing}) {
        WriteInput("in", SHPT_POINTZ, shapes);
        // The code page file has an upper-case extension here and must still be found; the copy is
        // checked as gis.cpg.
        WriteBytes(In("in.CPG"), "UTF-8");
        const int plain = TransformShapefile("etrs89", "st70", In("in.shp"), Out("plain.shp"));
        const std::string plainLines = messages.take();
        for (const char* stale : {"gis.qix", "gis.sbn", "gis.sbx", "gis.prj"})
            WriteBytes(Out(stale), "old");
        JobExtras extras;
        extras.prjText = "PROJCS[\"test\"]";
        extras.copyCodePage = true;
        int lastRecord = -1;
        extras.progress = [&](int done, int total, std::int64_t) {
            // `done` counts finished records from 1 and lastRecord holds an index from 0: the
            // first call has done 1 = -1 + 2 and sets lastRecord to 0, the second must have done
            // 2. A skipped or repeated call breaks the equation.
            EXPECT_EQ(done, lastRecord + 2) << "once per record, in order";
            EXPECT_EQ(total, static_cast<int>(shapes.size()));
            lastRecord = done - 1;
        };
        const int gis = TransformShapefile("etrs89", "st70", In("in.shp"), Out("gis.shp"), extras);
        EXPECT_EQ(gis, plain);
        // Lines that name the output differ only in its base name, so that is replaced before
        // comparing.
        EXPECT_EQ(messages.take(), std::regex_replace(plainLines, std::regex("plain"), "gis"));
        if (plain != 0) {
            EXPECT_EQ(ReadBytes(Out("gis.prj")), "old") << "a failed job changes nothing at the output";
            continue;
        }
        // EXPECT_TRUE over == rather than EXPECT_EQ, which would print the binary contents when
        // they differ.
        for (const char* ext : {".shp", ".shx", ".dbf"})
            EXPECT_TRUE(ReadBytes(Out(std::string("plain") + ext)) == ReadBytes(Out(std::string("gis") + ext))) << ext;
        EXPECT_EQ(ReadBytes(Out("gis.prj")), extras.prjText);
        EXPECT_EQ(ReadBytes(Out("gis.cpg")), "UTF-8");
        // The progress calls reached the last record; without any call this would be 0.
        EXPECT_EQ(lastRecord + 1, static_cast<int>(shapes.size()));
        for (const char* stale : {"gis.qix", "gis.sbn", "gis.sbx"})
            EXPECT_FALSE(std::filesystem::exists(Out(stale))) << stale;
        EXPECT_FALSE(std::filesystem::exists(Out("plain.prj")));
    }
}

TEST_F(JobTest, AFailedJobKeepsWhatStoodAtTheOutput)
{
    Shape far;
    far.type = SHPT_POINTZ;
    far.x = {10.0};
    far.y = {45.0};
    far.z = {0};
    far.m = {0};
    auto shapes = Etrs89Points();
    shapes.push_back(far);
    WriteInput("in", SHPT_POINTZ, shapes);
    // The old files have known contents, one different for each extension, so a file that was
    // replaced, emptied or swapped would be noticed.
    for (const char* ext : {"shp", "shx", "dbf"})
        WriteBytes(Out(std::string("out.") + ext), std::string("old ") + ext);

    EXPECT_EQ(TransformShapefile("etrs89", "st70", In("in.shp"), Out("out.shp")), -1);
    messages.take();
    for (const char* ext : {"shp", "shx", "dbf"})
        EXPECT_EQ(ReadBytes(Out(std::string("out.") + ext)), std::string("old ") + ext);
    // The exact list also rules out leftovers: no temporary file may stay beside the old ones.
    EXPECT_EQ(FilesIn(output.path()), (std::vector<std::string>{"out.dbf", "out.shp", "out.shx"}));

    // A damaged grid leaves the job by an exception: the same holds.
    WriteBytes(grids.file(QuasigeoidGridName), "short");
    EXPECT_THROW(TransformShapefile("etrs89", "st70", In("in.shp"), Out("out.shp")), GridIoError);
    for (const char* ext : {"shp", "shx", "dbf"})
        EXPECT_EQ(ReadBytes(Out(std::string("out.") + ext)), std::string("old ") + ext);
    EXPECT_EQ(FilesIn(output.path()).size(), 3u);

    // Success replaces all three.
    WriteTestGrids(grids);
    // Takes the far point away again; with the grids rewritten, nothing is left to stop the job.
    shapes.pop_back();
    WriteInput("in", SHPT_POINTZ, shapes);
    EXPECT_EQ(TransformShapefile("etrs89", "st70", In("in.shp"), Out("out.shp")), 0);
    EXPECT_EQ(ReadBytes(Out("out.dbf")), dbfBytes);
    EXPECT_EQ(FilesIn(output.path()).size(), 3u);
}

TEST_F(JobTest, TheInputIsNeverOverwritten)
{
    WriteInput("a", SHPT_POINTZ, Etrs89Points());
    // A second name for the same table. Output "linked.txt" turns into linked.shp, .shx and .dbf,
    // so writing it would change a.dbf although no path looks alike.
    fs::create_hard_link(In("a.dbf"), In("linked.dbf"));
    fs::create_symlink(In("a.shp"), Out("alias.shp"));
    const std::string shp = ReadBytes(In("a.shp")), shx = ReadBytes(In("a.shx"));
    // The same path without extension, another case of .shp whose .shx and .dbf are still the
    // input's, a hard link to the table and a symbolic link from the other folder. The job must
    // compare the files behind the names, for all three parts of the output.
    for (const std::string& output : {In("a"), In("a.Shp"), In("linked.txt"), Out("alias.shp")}) {
        EXPECT_EQ(TransformShapefile("etrs89", "st70", In("a.shp"), output), -1) << output;
        EXPECT_EQ(messages.take(), "Eroare: Output Shapefile identic cu Input Shapefile\n") << output;
    }
    EXPECT_EQ(ReadBytes(In("a.shp")), shp);
    EXPECT_EQ(ReadBytes(In("a.shx")), shx);
    EXPECT_EQ(ReadBytes(In("a.dbf")), dbfBytes);
    EXPECT_FALSE(fs::exists(In("a.Shp")));
}

// The job in a child whose files may not grow beyond `maxFileBytes`: 0
// success, 1 failure, 2 exception; `messages` gets what it reported.
int JobWithFileSizeLimit(const std::string& in, const std::string& out, rlim_t maxFileBytes, std::string& messages)
{
    // The limit applies to a whole process, so the job runs in a child and the test itself can go
    // on writing files.
    return RunWithFileSizeLimit(
        maxFileBytes,
        [&] {
            try {
                return TransformShapefile("etrs89", "st70", in, out) == 0 ? 0 : 1;
            } catch (const std::system_error&) {
                // std::filesystem errors derive from std::system_error, so a failed file copy ends
                // up here too.
                return 2;
            }
        },
        messages);
}

TEST_F(JobTest, AWriteThatFailsIsAFailure)
{
    Shape line;
    line.type = SHPT_ARCZ;
    line.partStarts = {0};
    // x, y and z of 400 vertices alone take 400 * 24 = 9600 bytes, well over the 4096 the child
    // may write to one file.
    for (int j = 0; j < 400; ++j) {
        line.x.push_back(24.0 + 0.001 * j);
        line.y.push_back(45.0);
        line.z.push_back(100.0);
    }
    WriteInput("in", SHPT_ARCZ, {line});
    WriteBytes(Out("out.shp"), "old shp");
    std::string log;

    EXPECT_EQ(JobWithFileSizeLimit(In("in.shp"), Out("out.shp"), 4096, log), 1);
    EXPECT_EQ(log, "Eroare: nu se poate scrie fisierul output\n");
    // The unfinished output is gone and the old .shp is still there, without companions, as before
    // the job.
    EXPECT_EQ(FilesIn(output.path()), std::vector<std::string>{"out.shp"});
    EXPECT_EQ(ReadBytes(Out("out.shp")), "old shp");

    // A .dbf larger than the limit: the copy fails with an exception.
    WriteShapefile(In("in.shp"), SHPT_POINTZ, Etrs89Points());
    // Now the table is what exceeds the limit: 20000 bytes against 8192.
    WriteBytes(In("in.dbf"), std::string(20000, 'd'));
    EXPECT_EQ(JobWithFileSizeLimit(In("in.shp"), Out("out.shp"), 8192, log), 2);
    EXPECT_EQ(FilesIn(output.path()), std::vector<std::string>{"out.shp"});
    EXPECT_EQ(ReadBytes(Out("out.shp")), "old shp");
}

}  // namespace
}  // namespace krestel
