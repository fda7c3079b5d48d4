/*
 * Tests the lookups in the 2D shift grid and the quasi-geoid grid, against surfaces whose exact
 * values can be computed and against damaged, oversized or changing files. Each test starts from
 * two sound grids written to its own folder, then replaces or damages them as it needs. Lookups go
 * either through functions that open the file for each call or through a GridContext that keeps
 * what it first read; Shift and Zeta put both behind one call so their results, messages and
 * errors can be compared. Outcomes show in three places: the status, the captured message text and
 * a thrown GridIoError.
 */
#include "geodesy/GridFile.h"

#include <gtest/gtest.h>

#include <fstream>

#include <cmath>
#include <cstring>
#include <memory>
#include <filesystem>
#include <functional>
#include <limits>

#include "CaptureMessages.h"
#include "TestFiles.h"
#include "common/Date.h"

namespace krestel {
namespace {

using test::CaptureMessages;
using test::GridExtent;
using test::TempDir;

// Quadratic surfaces: the bicubic patch with its three-point derivative
// estimates reproduces them exactly, which makes them an exact oracle.
double QuadraticE(double x, double y)
{
    // All six terms of a quadratic are present, the cross term included, so an error in either
    // direction or in their mix shows. At (600000, 500000) the sum is 0.3 + 0.2 - 0.1 + 0.03 -
    // 0.02 + 0.01 = 0.42.
    return 0.3 + 2e-6 * (x - 500000) - 1e-6 * (y - 400000) + 3e-12 * (x - 500000) * (x - 500000) -
           2e-12 * (x - 500000) * (y - 400000) + 1e-12 * (y - 400000) * (y - 400000);
}
// Shaped differently from QuadraticE, so swapped components cannot pass. At (500000, 400000) it
// gives -0.2 + 0.5 - 0.01 = 0.29, where QuadraticE gives 0.3.
double QuadraticN(double x, double y) { return -0.2 + 1e-6 * x - 4e-12 * (y - 350000) * (y - 350000); }
double QuadraticZeta(double lon, double lat)
{
    // Longitude comes first here, as the x of the grid, while QuasigeoidHeight takes latitude
    // first; callers have to swap the two.
    return 30 + 0.5 * (lon - 25) - 0.8 * (lat - 46) + 0.05 * (lon - 25) * (lon - 25) +
           0.02 * (lon - 25) * (lat - 46) - 0.03 * (lat - 46) * (lat - 46);
}

// The order is xmin, xmax, ymin, ymax, dx, dy, which gives 17 columns and 15 rows. With one cell
// excluded on each side, lookups succeed only for x strictly between 150000 and 850000 and y
// strictly between 150000 and 750000.
const GridExtent planeSpec{100000, 900000, 100000, 800000, 50000, 50000};
// 22 columns of longitude by 23 rows of latitude. The steps 0.5 and 0.25 are exact in binary, so
// node positions carry no rounding, which the exact comparison on a node relies on.
const GridExtent geoidSpec{20.0, 30.5, 43.0, 48.5, 0.5, 0.25};
constexpr double exactTolerance = 1e-9;  // metres: rounding only

// Nodes go row by row with the column running fastest, and each node holds its easting shift and
// then its northing shift. For planeSpec that makes 17 * 15 * 2 = 510 numbers; MarkNode relies on
// the same order.
std::vector<double> QuadraticVectorNodes(const GridExtent& extent)
{
    std::vector<double> values;
    for (int r = 0; r < extent.rows(); ++r)
        for (int c = 0; c < extent.columns(); ++c) {
            values.push_back(QuadraticE(extent.x(c), extent.y(r)));
            values.push_back(QuadraticN(extent.x(c), extent.y(r)));
        }
    return values;
}

// GoogleTest builds a new fixture for each test, so a test may delete or damage its grids without
// affecting the next one. Captured messages pile up until take() is called, so a test takes them
// after each step it wants to check alone.
class GridFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // QuasigeoidHeight has no path argument and finds its grid through this global, so it must
        // be set before any such lookup.
        WorkDir = dir.path();
        shiftPath = dir.file(Stereo70GridName);
        geoidPath = dir.file(QuasigeoidGridName);
        test::WriteGrid(shiftPath, planeSpec, QuadraticVectorNodes(planeSpec));
        test::WriteGrid(geoidPath, geoidSpec, test::ScalarNodes(geoidSpec, QuadraticZeta));
    }

    TempDir dir;
    CaptureMessages messages;
    std::string shiftPath, geoidPath;
};

TEST_F(GridFileTest, ReproducesQuadraticSurfacesExactly)
{
    // The second and third points lie just inside the accepted area, where the 4x4 neighbourhood
    // touches the outermost nodes: x = 150000.001 is only a millimetre past the limit.
    const double planePoints[][2] = {
        {412345.678, 523456.789}, {150000.001, 150000.001}, {849999.9, 749999.9},
        {500000, 400000} /* on a node */, {777777.7, 222222.2}};
    for (const auto& p : planePoints) {
        double dE = 0, dN = 0;
        ASSERT_EQ(GridShift2D(shiftPath, p[0], p[1], dE, dN), 0) << messages.take();
        EXPECT_LE(std::fabs(dE - QuadraticE(p[0], p[1])), exactTolerance) << p[0] << " " << p[1];
        EXPECT_LE(std::fabs(dN - QuadraticN(p[0], p[1])), exactTolerance) << p[0] << " " << p[1];
    }
    // Pairs are latitude, longitude, the reverse of the plane points above.
    const double geoPoints[][2] = {{45.123, 24.567}, {46.0, 25.0}, {43.3, 20.6}, {48.2, 29.9}};
    for (const auto& p : geoPoints) {
        double zeta = 0;
        ASSERT_EQ(QuasigeoidHeight(p[0], p[1], zeta), 0) << messages.take();
        EXPECT_LE(std::fabs(zeta - QuadraticZeta(p[1], p[0])), exactTolerance) << p[0] << " " << p[1];
    }
    EXPECT_EQ(messages.take(), "");
}

TEST_F(GridFileTest, ANodeValueIsReturnedOnTheNode)
{
    // Irregular values: only the node itself decides the result at u = v = 0.
    auto values = test::ScalarNodes(geoidSpec, [](double x, double y) { return std::sin(x * 7) * std::cos(y * 3); });
    test::WriteGrid(geoidPath, geoidSpec, values);
    double zeta = 0;
    ASSERT_EQ(QuasigeoidHeight(geoidSpec.y(5), geoidSpec.x(7), zeta), 0);
    // Row 5, column 7 is latitude 44.25, longitude 23.5, stored at index 5 * 22 + 7 = 117. The
    // comparison is exact, with no tolerance: on a node the interpolation must add nothing.
    EXPECT_EQ(zeta, values[5 * geoidSpec.columns() + 7]);
}

TEST_F(GridFileTest, InsideTestIsStrictByOneCell)
{
    // Each limit is tried on the exact value, which must be refused, and two of them also on the
    // neighbouring double inside, which must be accepted. A NaN coordinate has to be refused too,
    // though each ordered comparison with it is false.
    const struct {
        double x, y;
        bool inside;
    } cases[] = {
        {planeSpec.xmin + planeSpec.dx, 400000, false},
        {std::nextafter(planeSpec.xmin + planeSpec.dx, 1e9), 400000, true},
        {planeSpec.xmax - planeSpec.dx, 400000, false},
        {500000, planeSpec.ymin + planeSpec.dy, false},
        {500000, planeSpec.ymax - planeSpec.dy, false},
        {500000, std::nextafter(planeSpec.ymax - planeSpec.dy, 0), true},
        {std::numeric_limits<double>::quiet_NaN(), 400000, false},
        {500000, std::numeric_limits<double>::quiet_NaN(), false},
    };
    for (const auto& c : cases) {
        // Values no lookup here would give, so that a failed call that writes its outputs is
        // noticed.
        double dE = 7, dN = 8;
        const int status = GridShift2D(shiftPath, c.x, c.y, dE, dN);
        if (c.inside) {
            EXPECT_EQ(status, 0) << c.x << " " << c.y;
            EXPECT_LE(std::fabs(dE - QuadraticE(c.x, c.y)), exactTolerance);
            EXPECT_EQ(messages.take(), "");
        } else {
            EXPECT_EQ(status, -1) << c.x << " " << c.y;
            EXPECT_EQ(dE, 7);
            EXPECT_EQ(dN, 8);
            EXPECT_EQ(messages.take(), "Error: Outside bounding box of " + shiftPath + "!");
        }
    }
}

// Node (row, column) of the plane grid gets `value` in `component`.
void MarkNode(std::vector<double>& nodes, int row, int column, int component, double value)
{
    // Row 6, column 8, component 1 is index 2 * (6 * 17 + 8) + 1 = 221.
    nodes[2 * (row * planeSpec.columns() + column) + component] = value;
}

TEST_F(GridFileTest, NoDataMarker)
{
    // (512345 - 100000) / 50000 is about 8.25 and (412345 - 100000) / 50000 about 6.25, so the
    // patch uses columns 7 to 10 and rows 5 to 8.
    const double x = 512345.0, y = 412345.0;  // cell at column 8, row 6
    // A value counts as the marker from 999 up to but not including 1000, in either component and
    // at any of the 16 nodes used. The rows expecting false pin both ends of that range, the sign
    // and the edge of the neighbourhood.
    const struct {
        int row, column, component;
        double value;
        bool noData;
    } cases[] = {
        {6, 8, 0, 999.0, true},
        {6, 8, 0, 999.9999999, true},
        {6, 8, 1, 999.5, true},  // the northing component alone is enough
        {5, 7, 0, 999.0, true},  // corner of the 4x4 neighbourhood
        {8, 10, 1, 999.0, true},  // opposite corner
        {6, 8, 0, 998.9999999, false},
        {6, 8, 0, 1000.0, false},
        {6, 8, 0, -999.5, false},
        {4, 8, 0, 999.0, false},  // just outside the neighbourhood
        {6, 11, 0, 999.0, false},
    };
    for (const auto& c : cases) {
        // Built anew for each case, so that a marker from an earlier case cannot decide a later
        // one.
        auto nodes = QuadraticVectorNodes(planeSpec);
        MarkNode(nodes, c.row, c.column, c.component, c.value);
        test::WriteGrid(shiftPath, planeSpec, nodes);
        double dE = 7, dN = 8;
        const int status = GridShift2D(shiftPath, x, y, dE, dN);
        const std::string text = messages.take();
        if (c.noData) {
            EXPECT_EQ(status, -1) << c.row << "," << c.column << " = " << c.value;
            EXPECT_EQ(text, "Error: Outside of country border!");
            EXPECT_EQ(dE, 7);
            EXPECT_EQ(dN, 8);
        } else {
            EXPECT_EQ(status, 0) << c.row << "," << c.column << " = " << c.value;
            EXPECT_EQ(text, "");
        }
    }
}

TEST_F(GridFileTest, MessagesNameTheGridAsEachReaderDoes)
{
    double zeta = 5, dE = 7, dN = 8;
    // Latitude 40 lies south of the grid. The quasi-geoid messages give the bare file name, while
    // those of GridShift2D give the path it was called with.
    EXPECT_EQ(QuasigeoidHeight(40.0, 25.0, zeta), -1);
    EXPECT_EQ(messages.take(), "Error: Outside bounding box of EGG97_QGRJ.GRD!");

    std::filesystem::remove(geoidPath);
    EXPECT_EQ(QuasigeoidHeight(46.0, 25.0, zeta), -1);
    // Repeated to show that a missing file is reported on each call, not just the first. The two
    // messages run together because they carry no line end.
    EXPECT_EQ(QuasigeoidHeight(46.0, 25.0, zeta), -1);
    EXPECT_EQ(messages.take(), "I/O EGG97_QGRJ.GRD File Error!I/O EGG97_QGRJ.GRD File Error!");
    EXPECT_EQ(zeta, 5);

    const std::string missing = dir.file("missing.grd");
    EXPECT_EQ(GridShift2D(missing, 500000, 400000, dE, dN), -1);
    EXPECT_EQ(messages.take(), "I/O " + missing + " File Error!");
    std::filesystem::create_directory(missing);  // a folder is no grid file
    EXPECT_EQ(GridShift2D(missing, 500000, 400000, dE, dN), -1);
    EXPECT_EQ(messages.take(), "I/O " + missing + " File Error!");
    EXPECT_EQ(dE, 7);
    EXPECT_EQ(dN, 8);
}

TEST_F(GridFileTest, HeadersThatDescribeNoGridAreRefused)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Covers steps that are zero, negative or NaN, a NaN limit, empty or reversed ranges, and
    // sizes one past the limit: from 0 to 65535 by 1 there are 65536 nodes.
    const struct {
        const char* what;
        GridExtent extent;
    } cases[] = {
        {"zero dx", {100000, 900000, 100000, 800000, 0, 50000}},
        {"negative dy", {100000, 900000, 100000, 800000, 50000, -50000}},
        {"NaN dx", {100000, 900000, 100000, 800000, nan, 50000}},
        {"NaN xmin", {nan, 900000, 100000, 800000, 50000, 50000}},
        {"xmax equal to xmin", {100000, 100000, 100000, 800000, 50000, 50000}},
        {"ymax below ymin", {100000, 900000, 800000, 100000, 50000, 50000}},
        {"65536 columns", {0, 65535, 0, 10, 1, 1}},
        {"65536 rows", {0, 10, 0, 65535, 1, 1}},
    };
    for (const auto& c : cases) {
        // Only the header changes from case to case; the node data stays that of a 17 by 15 grid.
        // The refusal must therefore come from the header, before any size derived from it is
        // used.
        test::WriteGrid(shiftPath, c.extent, test::ConstantVectorNodes(planeSpec, 1, 1));
        double dE = 7, dN = 8;
        EXPECT_EQ(GridShift2D(shiftPath, 500000, 400000, dE, dN), -1) << c.what;
        EXPECT_EQ(messages.take(), "Error: Invalid grid header of " + shiftPath + "!") << c.what;
        EXPECT_EQ(dE, 7);
    }
}

TEST_F(GridFileTest, TheWidestGridIsAccepted)
{
    // Four rows are the fewest a 4x4 neighbourhood can use, so only latitudes between 1 and 2 can
    // be looked up.
    const GridExtent widest{0, 65534, 0, 3, 1, 1};  // 65535 columns, 4 rows
    test::WriteGrid(geoidPath, widest, std::vector<double>(65535 * 4, 2.5));
    double zeta = 0;
    // Longitude 65532.5 falls in the last usable cell and needs columns 65531 to 65534, the final
    // one included, so an index that overflowed 16 bits would show.
    EXPECT_EQ(QuasigeoidHeight(1.5, 65532.5, zeta), 0) << messages.take();
    EXPECT_EQ(zeta, 2.5);
}

// The window's readers, or with `held` the engine's lookups through that
// context, printed as the window's readers print their outcome.
int Shift(const GridContext* held, const std::string& path, double x, double y, double& dE, double& dN)
{
    if (!held)
        return GridShift2D(path, x, y, dE, dN);
    // `path` plays no part here: the context finds the grid by its id in its own folder. Callers
    // must pass the path of that same grid for the two ways to be comparable.
    return ReportedStatus(ShiftAt(*held, GridId::Stereo70, x, y, dE, dN), held->folder());
}

int Zeta(const GridContext* held, double latitude, double longitude, double& zeta)
{
    if (!held)
        return QuasigeoidHeight(latitude, longitude, zeta);
    return ReportedStatus(QuasigeoidAt(*held, latitude, longitude, zeta), held->folder());
}

TEST_F(GridFileTest, ADamagedFileRaisesAnIoErrorInBothModes)
{
    const std::string full = test::ReadBytes(shiftPath);
    const struct {
        const char* what;
        std::size_t length;
    } cases[] = {
        {"empty", 0},
        {"half a header", 20},
        {"header only", 48},
        {"cut before the last row", full.size() - 16 * planeSpec.columns()},
    };
    // The point's neighbourhood reaches the last row.
    const double x = 500000, y = planeSpec.ymax - planeSpec.dy - 1;
    // y is 749999, in row 12, so rows 11 to 14 are needed and row 14 is the last. Even the mildest
    // cut, which removes just that row (16 bytes for each of 17 nodes), must raise the error.
    for (const auto& c : cases) {
        test::WriteBytes(shiftPath, full.substr(0, c.length));
        for (const bool scoped : {false, true}) {
            // Made after the file is cut and anew for each case, because a context goes on using
            // the copy it first read. A null pointer selects the function that opens the file.
            const std::unique_ptr<GridContext> held(scoped ? new GridContext(dir.path()) : nullptr);
            double dE = 7, dN = 8;
            try {
                Shift(held.get(), shiftPath, x, y, dE, dN);
                ADD_FAILURE() << c.what << (scoped ? " (scoped)" : "") << ": no error raised";
            } catch (const GridIoError& error) {
                EXPECT_NE(std::strstr(error.what(), shiftPath.c_str()), nullptr) << error.what();
                EXPECT_NE(std::strstr(error.what(), "beyond end of file"), nullptr) << error.what();
            }
            EXPECT_EQ(dE, 7);
        }
    }
    EXPECT_EQ(messages.take(), "");
}

TEST_F(GridFileTest, AContextKeepsTheVersionOfEachGridItFirstRead)
{
    // What another process can do to a grid while a job runs; through the
    // job's context every lookup still sees the file as the first one read it.
    const std::string otherGeoid = dir.file("other.grd");
    test::WriteGrid(otherGeoid, geoidSpec, std::vector<double>(geoidSpec.columns() * geoidSpec.rows(), 5.0));
    enum After { Missing, Damaged, OtherValues };
    const struct {
        const char* what;
        std::function<void()> change;
        After after;  // what a lookup after the scope finds
    } changes[] = {
        {"deleted", [&] { std::filesystem::remove(geoidPath); }, Missing},
        {"truncated to 200 bytes", [&] { std::filesystem::resize_file(geoidPath, 200); }, Damaged},
        {"rewritten in place", [&] { test::WriteBytes(geoidPath, test::ReadBytes(otherGeoid)); }, OtherValues},
        {"replaced by another file",
         [&] { std::filesystem::copy_file(otherGeoid, geoidPath, std::filesystem::copy_options::overwrite_existing); },
         OtherValues},
    };
    const std::string original = test::ReadBytes(geoidPath);
    for (const auto& c : changes) {
        // Undoes the previous change, which may have deleted or shortened the file.
        test::WriteBytes(geoidPath, original);
        double zeta = 0;
        {
            const GridContext held(dir.path());
            // This lookup makes the context read the grid, so it has to come before the change.
            ASSERT_EQ(Zeta(&held, 46.0, 25.0, zeta), 0);
            c.change();
            // These latitudes use rows 1 to 4, 7 to 10 and 18 to 21, none of them among rows 11 to
            // 14 of the first lookup. They succeed only if the context kept the whole grid and not
            // just the nodes already used.
            for (const double lat : {43.6, 45.1, 47.9}) {
                EXPECT_EQ(Zeta(&held, lat, 24.3, zeta), 0) << c.what;
                EXPECT_LE(std::fabs(zeta - QuadraticZeta(24.3, lat)), exactTolerance) << c.what;
            }
        }
        EXPECT_EQ(messages.take(), "") << c.what;
        // A lookup that opens the file reads it as it is now.
        switch (c.after) {
        case Missing:
            EXPECT_EQ(QuasigeoidHeight(46.0, 25.0, zeta), -1) << c.what;
            EXPECT_EQ(messages.take(), "I/O EGG97_QGRJ.GRD File Error!") << c.what;
            break;
        case Damaged:
            // 200 bytes keep the 48-byte header whole but not the nodes, so this is an error on
            // reading and not a refused header.
            EXPECT_THROW(QuasigeoidHeight(46.0, 25.0, zeta), GridIoError) << c.what;
            break;
        case OtherValues:
            EXPECT_EQ(QuasigeoidHeight(46.0, 25.0, zeta), 0) << c.what;
            EXPECT_EQ(zeta, 5.0) << c.what;
            break;
        }
    }
}

// Bytes this process has read so far (the kernel's count, whatever the cache).
long long BytesReadSoFar()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    // Each line is a name with its colon and then a number, so the pairs can be read by plain
    // extraction.
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return 0;
}

// An 8 GB sparse file at a grid's path, with a header that describes a
// small grid or none: refused after its header, not read whole.
TEST_F(GridFileTest, AFileFarLargerThanItsHeaderIsRefusedUnread)
{
    constexpr long long eightGigabytes = 8LL << 30;
    const struct {
        const char* what;
        bool validHeader;
    } cases[] = {{"a 17 x 15 grid's header", true}, {"no grid's header", false}};
    for (const auto& c : cases) {
        test::WriteGrid(shiftPath, planeSpec, QuadraticVectorNodes(planeSpec));
        if (!c.validHeader)
            test::WriteBytes(shiftPath, std::string(48, '\0'));
        // Extends the file with zeros; its first bytes, and so the header under test, stay as
        // written.
        std::filesystem::resize_file(shiftPath, eightGigabytes);
        // Taken before the context exists, so that anything read while making it counts as well.
        const long long before = BytesReadSoFar();
        {
            const GridContext held(dir.path());
            double e = 0, n = 0;
            if (c.validHeader) {
                try {
                    Shift(&held, shiftPath, 400000, 400000, e, n);
                    ADD_FAILURE() << c.what << ": no error";
                } catch (const GridIoError& error) {
                    // A sound header with a file size that does not match it raises an error,
                    // whereas a header that describes no grid gives status -1 and a message.
                    EXPECT_NE(std::string(error.what()).find("not a grid file"), std::string::npos) << error.what();
                }
            } else {
                EXPECT_EQ(Shift(&held, shiftPath, 400000, 400000, e, n), -1);
                EXPECT_EQ(messages.take(), "Error: Invalid grid header of " + shiftPath + "!");
            }
        }
        // One megabyte leaves ample room for the header and small side reads, yet is far below the
        // 8 GB a full read would count.
        EXPECT_LT(BytesReadSoFar() - before, 1 << 20) << c.what;
    }
}

// A writer rewriting the grid while a context reads it: the copy is read
// again until it is one version, or the lookup fails with a clear line.
TEST_F(GridFileTest, AGridRewrittenWhileItIsReadGivesOneVersionOrAClearFailure)
{
    // Static because the hook below captures nothing and can reach only variables that outlive the
    // call.
    static std::string path, otherBytes;
    static int rewrites;
    path = geoidPath;
    const std::string other = dir.file("other.grd");
    test::WriteGrid(other, geoidSpec, std::vector<double>(geoidSpec.columns() * geoidSpec.rows(), 5.0));
    // Same extent and node count as the original, so the first rewrite leaves the file size
    // unchanged and the change must be noticed in some other way.
    otherBytes = test::ReadBytes(other);
    const std::string original = test::ReadBytes(geoidPath);
    for (const int times : {1, 3}) {
        test::WriteBytes(geoidPath, original);
        rewrites = times;
        // The writer comes between the read and the check of the file, `times` times.
        SetGridReadHook([](const std::string& read, int) {
            // The counter drops before its parity is tested. With three rewrites it becomes 2, 1,
            // 0, so the hook writes the other grid, then that grid with one byte added, then the
            // other grid again: each write differs from what was just read. With one rewrite only
            // the other grid is written, and the next read is left undisturbed.
            if (read == path && rewrites-- > 0) {
                test::WriteBytes(path, rewrites % 2 ? test::ReadBytes(path) + "x" : otherBytes);
            }
        });
        double zeta = 0;
        const GridContext held(dir.path());
        if (times == 1) {
            EXPECT_EQ(Zeta(&held, 46.0, 25.0, zeta), 0);
            EXPECT_EQ(zeta, 5.0);  // the version the writer left, whole
        } else {
            try {
                Zeta(&held, 46.0, 25.0, zeta);
                ADD_FAILURE() << "no error";
            } catch (const GridIoError& error) {
                EXPECT_EQ(std::string(error.what()),
                          "I/O error on " + geoidPath + ": the file changed while it was being read");
            }
        }
        // The hook is global and would otherwise act on later reads, in this loop and in other
        // tests.
        SetGridReadHook(nullptr);
    }
}

TEST_F(GridFileTest, HeldAndOpenedLookupsAgreeToTheBit)
{
    auto values = test::ScalarNodes(geoidSpec, [](double x, double y) { return 40 + std::sin(x * 1.7) * std::cos(y * 2.3); });
    // One marked node, at latitude 43.75 and longitude 22, makes the lookups around it fail; the
    // other values lie between 39 and 41.
    values[3 * geoidSpec.columns() + 4] = 999.25;
    test::WriteGrid(geoidPath, geoidSpec, values);
    const std::string missing = dir.file("none.grd");

    // Statuses and outputs go into one list of doubles. Outputs start at -1, so a failed lookup
    // that wrote to them in one mode only would also show.
    auto run = [&](const GridContext* held, std::string& text) {
        std::vector<double> results;
        // The ranges start and end outside the quasi-geoid grid, so its edges are crossed on each
        // side. The scaled positions leave the plane grid only in the east, once longitude * 30000
        // reaches 850000.
        for (double lat = 42.9; lat < 48.7; lat += 0.137) {
            for (double lon = 19.9; lon < 30.7; lon += 0.291) {
                double zeta = -1, dE = -1, dN = -1;
                results.push_back(Zeta(held, lat, lon, zeta));
                results.push_back(zeta);
                results.push_back(Shift(held, shiftPath, lon * 30000, lat * 10000, dE, dN));
                results.push_back(dE);
                results.push_back(dN);
            }
            double dE = -1, dN = -1;
            // Opens the file in both runs, so a failing direct lookup is mixed in with those
            // through the context and its message must fall at the same place in the text.
            results.push_back(GridShift2D(missing, 500000, 400000, dE, dN));
        }
        text = messages.take();
        return results;
    };
    std::string plainText, scopedText;
    const auto plain = run(nullptr, plainText);
    const GridContext held(dir.path());
    const std::vector<double> scoped = run(&held, scopedText);
    ASSERT_EQ(plain.size(), scoped.size());
    // Compares bytes, which is stricter than ==: 0.0 and -0.0 would differ. The size check before
    // it keeps the comparison within both lists.
    EXPECT_EQ(std::memcmp(plain.data(), scoped.data(), plain.size() * sizeof(double)), 0);
    EXPECT_EQ(plainText, scopedText);
    // All three outcomes occur.
    EXPECT_NE(plainText.find("Outside of country border"), std::string::npos);
    EXPECT_NE(plainText.find("Outside bounding box"), std::string::npos);
    EXPECT_NE(plainText.find("none.grd File Error"), std::string::npos);
}

}  // namespace
}  // namespace krestel
