// Input: byte 0 chooses the reader (bit 0 set: the 2D correction grid, else
// the quasi-geoid) and how the points are given (bit 1 set: raw doubles, else
// positions spread over the grid's own header box and one cell around it);
// bytes 1..64 are four points of two 8-byte little-endian numbers; the rest
// is the grid file. Every point is looked up by the window's reader (the
// file opened for each lookup) and then through a GridContext holding its
// copy: both ways must give the same status, bits, messages and errors (the
// held copy is read whole, so a read past its end shows up as a
// difference).
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>

#include "FuzzSupport.h"
#include "FuzzTargets.h"
#include "TestFiles.h"
#include "common/Date.h"
#include "common/Messages.h"
#include "geodesy/GridFile.h"

namespace krestel::fuzz {

namespace {

constexpr std::size_t pointCount = 4;
constexpr std::size_t prefixBytes = 1 + pointCount * 16;

struct Result {
    int status = 0;
    double values[2] = {0.5, -0.5};  // seen unchanged after a failed lookup
    std::string messages;
    std::string error;  // what() of a GridIoError

    bool operator==(const Result& o) const
    {
        return status == o.status && std::memcmp(values, o.values, sizeof values) == 0 &&
               messages == o.messages && error == o.error;
    }
};

std::uint64_t LittleEndian64(const std::uint8_t* bytes)
{
    std::uint64_t bits = 0;
    for (int b = 7; b >= 0; --b)
        bits = (bits << 8) | bytes[b];
    return bits;
}

double DoubleAt(const std::uint8_t* bytes)
{
    const std::uint64_t bits = LittleEndian64(bytes);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// A position from `min - step` to `max + step`, by the fraction the bytes give.
double Spread(const std::uint8_t* bytes, double min, double max, double step)
{
    const double fraction = static_cast<double>(LittleEndian64(bytes) >> 11) / 9007199254740992.0;
    return (min - step) + fraction * ((max - min) + 2 * step);
}

struct Point {
    double x, y;  // along the columns, along the rows
};

Point PointAt(const std::uint8_t* bytes, bool raw, const std::string& grid)
{
    if (raw || grid.size() < 48)
        return {DoubleAt(bytes), DoubleAt(bytes + 8)};
    const auto* header = reinterpret_cast<const std::uint8_t*>(grid.data());
    return {Spread(bytes, DoubleAt(header), DoubleAt(header + 8), DoubleAt(header + 32)),
            Spread(bytes + 8, DoubleAt(header + 16), DoubleAt(header + 24), DoubleAt(header + 40))};
}

// `held` null: the window's readers; else the engine's lookups through it,
// their outcome printed as the window's readers print it.
Result Look(const GridContext* held, bool vectorGrid, const std::string& path, Point p, std::ostringstream& messages)
{
    Result o;
    messages.str("");
    try {
        if (!held)
            o.status = vectorGrid ? GridShift2D(path, p.x, p.y, o.values[0], o.values[1])
                                  : QuasigeoidHeight(p.y, p.x, o.values[0]);
        else
            o.status = ReportedStatus(vectorGrid ? ShiftAt(*held, GridId::Stereo70, p.x, p.y, o.values[0], o.values[1])
                                                 : QuasigeoidAt(*held, p.y, p.x, o.values[0]),
                                      held->folder());
    } catch (const GridIoError& e) {
        o.error = e.what();
    }
    o.messages = messages.str();
    return o;
}

}  // namespace

int FuzzGrid(const std::uint8_t* data, std::size_t size)
{
    if (size < prefixBytes)
        return 0;
    static const test::TempDir folder;
    const SavedGlobals saved;
    WorkDir = folder.path();
    const bool vectorGrid = (data[0] & 1) != 0;
    const bool raw = (data[0] & 2) != 0;
    const std::string grid(reinterpret_cast<const char*>(data + prefixBytes), size - prefixBytes);
    const std::string path = folder.file(vectorGrid ? Stereo70GridName : QuasigeoidGridName);
    test::WriteBytes(path, grid);

    std::ostringstream messages;
    const MessageBinding binding(messages);
    Result each[pointCount];
    for (std::size_t n = 0; n < pointCount; ++n)
        each[n] = Look(nullptr, vectorGrid, path, PointAt(data + 1 + 16 * n, raw, grid), messages);
    const GridContext held(folder.path());
    for (std::size_t n = 0; n < pointCount; ++n) {
        const Result fromCopy = Look(&held, vectorGrid, path, PointAt(data + 1 + 16 * n, raw, grid), messages);
        Require(fromCopy == each[n], "a lookup through a held copy differs from one that opens the file");
    }
    return 0;
}

}  // namespace krestel::fuzz
