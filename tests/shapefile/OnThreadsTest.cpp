// The job on several threads against the job on one: the same output bytes,
// lines, result, LastStatus and FatalError, for every case and shape type,
// and when vertices fail in the middle of a batch.
#include <gtest/gtest.h>
#include <shapefil.h>

#include <filesystem>
#include <map>
#include <random>

#include "JobFixture.h"
#include "ShapefileFiles.h"
#include "common/Date.h"
#include "output/OutputFiles.h"

namespace krestel::test {
namespace {

namespace fs = std::filesystem;

// Runs the same conversion on one thread and on three and requires equal outcomes. Run empties the
// output folder, resets the global status variables, calls the job and gathers everything
// observable in a JobOutcome; ExpectSameOnThreads compares two of these and returns the one-thread
// outcome, so that a test can also check it against fixed expectations. SetUp makes the batches
// small, which spreads a few hundred records over many of them. The shapes are drawn from
// generators with fixed seeds, so a difference can be reproduced.
struct JobOutcome {
    int result = 0;
    std::string thrown;
    std::string messages;
    std::map<std::string, std::string> files;
    std::int32_t lastStatus = 0, fatalError = 0;

    // The maps compare by name and content, so a missing or additional output file counts as a
    // difference just as a changed byte does.
    bool operator==(const JobOutcome& o) const
    {
        return result == o.result && thrown == o.thrown && messages == o.messages && files == o.files &&
               lastStatus == o.lastStatus && fatalError == o.fatalError;
    }
};

// GoogleTest prints both outcomes with this when they differ. File sizes stand in for the contents
// and the messages are cut at 300 characters, which keeps the report readable.
std::ostream& operator<<(std::ostream& out, const JobOutcome& o)
{
    out << "result " << o.result << ", thrown \"" << o.thrown << "\", LastStatus " << o.lastStatus
        << ", FatalError " << o.fatalError << ", messages \"" << o.messages.substr(0, 300) << "\", files";
    for (const auto& [name, bytes] : o.files)
        out << ' ' << name << " (" << bytes.size() << " bytes)";
    return out;
}

// Durability is not under test here: hundreds of jobs skip the fsyncs.
class UnsyncedFileSystem final : public OutputFileSystem {
public:
    // True reports success, so the job carries on as if the data had been synced. Everything else
    // is inherited from OutputFileSystem.
    bool SyncFile(const std::string&) override { return true; }
    bool SyncFolder(const std::string&) override { return true; }
};

class OnThreadsTest : public JobFixture {
protected:
    void SetUp() override
    {
        JobFixture::SetUp();
        WorkDir = KRESTEL_SOURCE_DIR "/data/grids";
        // Line and polygon records average 8 vertices (2 to 14), so about six of them make up 48.
        SetVerticesPerBatch(48);  // many batches, each a few records
        SetOutputFileSystem(&unsynced_);
    }
    void TearDown() override
    {
        // The setter was given the address of a member, so it has to be cleared before the fixture
        // is destroyed.
        SetOutputFileSystem(nullptr);
        SetVerticesPerBatch(0);
        JobFixture::TearDown();
    }

    JobOutcome Run(int threads, const std::string& from, const std::string& to, const std::string& in)
    {
        for (const auto& entry : fs::directory_iterator(output.path()))
            fs::remove_all(entry.path());
        // Both globals start from the same values in each run, so nothing left by an earlier run
        // can make two outcomes differ.
        LastStatus = 7;
        FatalError = 0;
        JobExtras extras;
        extras.threads = threads;
        JobOutcome outcome;
        try {
            // When the call throws, result stays 0, and the text in thrown is what tells that
            // outcome from a success.
            outcome.result = TransformShapefile(from, to, in, Out("out.shp"), extras);
        } catch (const std::exception& error) {
            outcome.thrown = error.what();
        }
        outcome.messages = messages.take();
        outcome.lastStatus = LastStatus;
        outcome.fatalError = FatalError;
        for (const auto& entry : fs::directory_iterator(output.path()))
            outcome.files[entry.path().filename().string()] = ReadBytes(entry.path().string());
        return outcome;
    }

    // Runs on 1 thread and on 3; both outcomes must match. Gives the first.
    JobOutcome ExpectSameOnThreads(const std::string& from, const std::string& to, const std::string& in)
    {
        // The first outcome holds the file contents in memory, which it must, because the second
        // Run deletes the files.
        const JobOutcome one = Run(1, from, to, in);
        EXPECT_EQ(Run(3, from, to, in), one) << from << " -> " << to << " on " << in;
        return one;
    }

private:
    UnsyncedFileSystem unsynced_;
};

bool HasZ(int type)
{
    return type == SHPT_POINTZ || type == SHPT_ARCZ || type == SHPT_POLYGONZ || type == SHPT_MULTIPOINTZ ||
           type == SHPT_MULTIPATCH;
}

bool HasM(int type)
{
    // Z types carry measures as well; multipatch is the one exception made here.
    return type == SHPT_POINTM || type == SHPT_ARCM || type == SHPT_POLYGONM || type == SHPT_MULTIPOINTM ||
           (HasZ(type) && type != SHPT_MULTIPATCH);
}

// `records` shapes of `type` over central Romania in ETRS89 (longitude,
// latitude, ellipsoidal height), each a few vertices in parts, with null
// records among them.
std::vector<Shape> RandomShapes(int type, int records, std::mt19937& random)
{
    // A shape wanders from its start by at most 0.01 degrees a vertex. With 14 vertices at most,
    // it stays within 0.14 degrees of the ranges for lon and lat.
    std::uniform_real_distribution<double> lon(22.5, 27.5), lat(44.8, 47.2), step(-0.01, 0.01), h(50, 900);
    const bool single = type == SHPT_POINT || type == SHPT_POINTZ || type == SHPT_POINTM;
    const bool parts = type == SHPT_ARC || type == SHPT_ARCZ || type == SHPT_ARCM || type == SHPT_POLYGON ||
                       type == SHPT_POLYGONZ || type == SHPT_POLYGONM || type == SHPT_MULTIPATCH;
    std::vector<Shape> shapes;
    for (int r = 0; r < records; ++r) {
        Shape s;
        // About one record in 23 is null and is stored without any vertices.
        s.type = random() % 23 == 0 ? SHPT_NULL : type;
        if (s.type != SHPT_NULL) {
            // Points get 1 vertex, types with parts 2 to 14, and multipoints 0 to 12, so empty
            // multipoints occur too.
            const int vertices = single ? 1 : static_cast<int>(random() % 13) + (parts ? 2 : 0);
            double x = lon(random), y = lat(random);
            for (int v = 0; v < vertices; ++v) {
                s.x.push_back(x += step(random));
                s.y.push_back(y += step(random));
                s.z.push_back(h(random));
                s.m.push_back(v * 1.5);
            }
            if (parts) {
                s.partStarts.push_back(0);
                // Both parts get at least three vertices: 7 vertices give starts 0 and 3, hence
                // parts of 3 and 4.
                if (vertices >= 6)
                    s.partStarts.push_back(vertices / 2);
                s.partTypes.assign(s.partStarts.size(), SHPP_TRISTRIP);
            }
            if (!HasZ(type))
                s.z.clear();
            if (!HasM(type))
                s.m.clear();
        }
        shapes.push_back(s);
    }
    return shapes;
}

TEST_F(OnThreadsTest, EveryCaseAndShapeTypeGivesTheOneThreadBytes)
{
    const int types[] = {SHPT_POINT,  SHPT_POINTZ, SHPT_POINTM,     SHPT_ARC,        SHPT_ARCZ,      SHPT_ARCM,
                         SHPT_POLYGON, SHPT_POLYGONZ, SHPT_MULTIPOINT, SHPT_MULTIPOINTZ, SHPT_MULTIPATCH};
    // Each case reads the source its pair names, made from the ETRS89 file
    // by the one-thread job.
    const struct {
        const char *from, *to;
    } cases[] = {{"etrs89", "st70"}, {"st70", "etrs89"}, {"etrs89", "st30"}, {"st30", "etrs89"},
                 {"st30", "st70"},   {"st70", "st30"},   {"st70", "tmz34"},  {"st70", "tmz35"},
                 {"tmz34", "st70"},  {"tmz35", "st70"},  {"st70", "laea"},   {"laea", "st70"}};
    std::mt19937 random(1975);
    TempDir sources;
    for (const int type : types) {
        const std::string base = sources.file(std::to_string(type) + "_");
        WriteShapefile(base + "etrs89.shp", type, RandomShapes(type, 1000, random));
        fs::copy_file(KRESTEL_SOURCE_DIR "/data/sample/road_etrs89.dbf", base + "etrs89.dbf");
        // The order matters: st70 is made first because the last three pairs read it.
        const std::pair<const char*, const char*> derived[] = {
            {"etrs89", "st70"}, {"etrs89", "st30"}, {"st70", "tmz34"}, {"st70", "tmz35"}, {"st70", "laea"}};
        for (const auto& [from, to] : derived) {
            JobExtras oneThread;
            oneThread.threads = 1;
            // An ASSERT, since the cases below need these files as their sources.
            ASSERT_EQ(TransformShapefile(from, to, base + from + ".shp", base + to + ".shp", oneThread), 0)
                << messages.take();
        }
        for (const auto& c : cases) {
            const JobOutcome one = ExpectSameOnThreads(c.from, c.to, base + c.from + ".shp");
            // Two runs that fail alike would also compare equal, so success is checked separately.
            EXPECT_EQ(one.result, 0) << c.from << " -> " << c.to << " type " << type << ": " << one.messages;
        }
    }
}

TEST_F(OnThreadsTest, TheFirstFailingVertexInRecordOrderDecides)
{
    std::mt19937 random(70);
    std::vector<Shape> shapes = RandomShapes(SHPT_ARCZ, 400, random);
    // Record 150 fails at its fifth vertex, in the middle of a batch; later
    // records fail as well, some at their first vertex.
    auto outside = [&](int record, std::size_t vertex, double lon) {
        // Redrawn until the record has the wanted vertex. This also replaces a null record, which
        // has none.
        shapes[record] = RandomShapes(SHPT_ARCZ, 1, random)[0];
        while (shapes[record].x.size() <= vertex)
            shapes[record] = RandomShapes(SHPT_ARCZ, 1, random)[0];
        shapes[record].x[vertex] = lon;
    };
    outside(150, 4, 10.0);
    // Records 151 and 152 lie right behind 150 and fail at their first vertex, so another thread
    // may meet them sooner; the job must still report record 150.
    for (int record : {151, 152, 190, 300, 399})
        outside(record, 0, 40.0);
    WriteShapefile(In("in.shp"), SHPT_ARCZ, shapes);
    fs::copy_file(KRESTEL_SOURCE_DIR "/data/sample/road_etrs89.dbf", In("in.dbf"));

    const JobOutcome one = ExpectSameOnThreads("etrs89", "st70", In("in.shp"));
    EXPECT_EQ(one.result, -1);
    EXPECT_EQ(one.messages, "Error: Outside bounding box of EGG97_QGRJ.GRD!"
                            "Eroare: nu se poate transforma shape 150 vertice 4\n");
    EXPECT_TRUE(one.files.empty());

    // Through Transverse Mercator the failure also sets FatalError.
    for (int record : {151, 152, 190, 300, 399})
        shapes[record] = shapes[0];
    // Copying the neighbour's longitude brings the vertex back into range, so the whole file
    // converts and can serve as a plane source.
    shapes[150].x[4] = shapes[150].x[3];
    WriteShapefile(In("in.shp"), SHPT_ARCZ, shapes);
    JobExtras oneThread;
    oneThread.threads = 1;
    // Written to the input folder because Run empties the output folder.
    ASSERT_EQ(TransformShapefile("etrs89", "st70", In("in.shp"), In("st70.shp"), oneThread), 0);
    fs::copy_file(In("in.dbf"), In("st70.dbf"), fs::copy_options::overwrite_existing);
    int fileType = 0;
    std::vector<Shape> plane = ReadShapefile(In("st70.shp"), fileType);
    // Records 200 and 260 must not be null here, or these indexes would be out of range. That
    // depends on the seed and on the number of draws before.
    plane[200].y[1] = 9e6;
    plane[260].x[0] = -9e6;
    WriteShapefile(In("st70.shp"), SHPT_ARCZ, plane);
    const JobOutcome tm = ExpectSameOnThreads("st70", "tmz35", In("st70.shp"));
    EXPECT_EQ(tm.fatalError, 1);
    // Record 260 fails at its very first vertex, yet the line has to name record 200, which comes
    // earlier in the file.
    EXPECT_NE(tm.messages.find("shape 200 vertice 1\n"), std::string::npos) << tm.messages;
}

}  // namespace
}  // namespace krestel::test
