/*
 * Makes shapefiles for the tests and reads them back. Ordinary files go through shapelib, one
 * SHPObject per Shape, and come back the same way. The raw path assembles bytes instead: a record
 * builder returns one record's content, and WriteRawShapefile adds record headers, file headers
 * and the index. Nothing on the raw path compares counts, types or offsets with each other, so a
 * test can produce files that contradict themselves.
 */
#include "ShapefileFiles.h"

#include <shapefil.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "TestFiles.h"

namespace krestel::test {

void WriteShapefile(const std::string& shpPath, int fileType, const std::vector<Shape>& shapes)
{
    SHPHandle handle = SHPCreate(shpPath.c_str(), fileType);
    if (!handle)
        throw std::runtime_error("cannot create " + shpPath);
    for (const Shape& s : shapes) {
        // The length of x decides the vertex count; y, and z and m when given, must be at least as
        // long, since shapelib reads that many values from each. Empty z or m are passed as null,
        // which shapelib takes as zeros.
        const int n = static_cast<int>(s.x.size());
        SHPObject* object = SHPCreateObject(
            s.type, s.id, static_cast<int>(s.partStarts.size()), s.partStarts.empty() ? nullptr : s.partStarts.data(),
            s.partTypes.empty() ? nullptr : s.partTypes.data(), n, n ? s.x.data() : nullptr,
            n ? s.y.data() : nullptr, s.z.empty() ? nullptr : s.z.data(), s.m.empty() ? nullptr : s.m.data());
        // The index -1 appends a new record, so the order of `shapes` is the order in the file.
        SHPWriteObject(handle, -1, object);
        SHPDestroyObject(object);
    }
    // Closing brings the headers up to date with the records written; the files are not complete
    // before it.
    SHPClose(handle);
}

std::vector<Shape> ReadShapefile(const std::string& shpPath, int& fileType)
{
    SHPHandle handle = SHPOpen(shpPath.c_str(), "rb");
    if (!handle)
        throw std::runtime_error("cannot open " + shpPath);
    int count = 0;
    SHPGetInfo(handle, &count, &fileType, nullptr, nullptr);
    std::vector<Shape> shapes;
    for (int i = 0; i < count; ++i) {
        SHPObject* o = SHPReadObject(handle, i);
        if (!o)
            throw std::runtime_error("cannot read a shape of " + shpPath);
        Shape s;
        s.type = o->nSHPType;
        s.id = o->nShapeId;
        s.partStarts.assign(o->panPartStart, o->panPartStart + o->nParts);
        s.partTypes.assign(o->panPartType, o->panPartType + o->nParts);
        s.x.assign(o->padfX, o->padfX + o->nVertices);
        s.y.assign(o->padfY, o->padfY + o->nVertices);
        // shapelib supplies Z and M arrays for types without them too, filled with zeros, so z and
        // m come back as long as x.
        s.z.assign(o->padfZ, o->padfZ + o->nVertices);
        s.m.assign(o->padfM, o->padfM + o->nVertices);
        shapes.push_back(s);
        SHPDestroyObject(o);
    }
    SHPClose(handle);
    return shapes;
}

Shape PointZAt(double x, double y, double z)
{
    Shape s;
    s.type = SHPT_POINTZ;
    s.x = {x};
    s.y = {y};
    s.z = {z};
    s.m = {0};
    return s;
}

namespace {

// Shifts instead of a memory copy give the same bytes on any host: 9994 is 0x270A and becomes 00
// 00 27 0A.
std::string BigEndian32(std::uint32_t v)
{
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string LittleEndian32(std::uint32_t v)
{
    return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}
std::string LittleEndian64(double value)
{
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return LittleEndian32(static_cast<std::uint32_t>(bits)) + LittleEndian32(static_cast<std::uint32_t>(bits >> 32));
}

// The 100-byte header that .shp and .shx share: 4 bytes of file code, 20 unused, 4 of length, 4 of
// version, 4 of shape type and 8 doubles of bounds, left at zero. The format mixes byte orders:
// code and length are big-endian, the rest little-endian. The length counts 16-bit words, hence
// the division by 2.
std::string Header(int fileType, std::size_t fileBytes)
{
    std::string h = BigEndian32(9994) + std::string(20, '\0') + BigEndian32(static_cast<std::uint32_t>(fileBytes / 2)) +
                    LittleEndian32(1000) + LittleEndian32(static_cast<std::uint32_t>(fileType));
    for (int n = 0; n < 8; ++n)
        h += LittleEndian64(0.0);
    return h;
}

}  // namespace

// Type 11 (PointZ) gives 4 + 4 * 8 = 36 bytes. Any other type leaves `z` and `m` out and gives 20.
std::string PointRecord(int type, double x, double y, double z, double m)
{
    std::string r = LittleEndian32(static_cast<std::uint32_t>(type)) + LittleEndian64(x) + LittleEndian64(y);
    if (type == 11)
        r += LittleEndian64(z) + LittleEndian64(m);
    return r;
}

// The claimed counts go into the record header while `parts` and `points` decide what follows, so
// the two can disagree. Type 3 with one part and two points takes 44 + 4 + 32 = 80 bytes; type 13
// adds a Z range and two heights, 112 in all. The optional M block is left out.
std::string PolyLineRecordClaiming(int type, int claimedParts, int claimedPoints, int parts, int points)
{
    std::string r = LittleEndian32(static_cast<std::uint32_t>(type));
    for (int n = 0; n < 4; ++n)
        r += LittleEndian64(0.0);
    r += LittleEndian32(static_cast<std::uint32_t>(claimedParts)) + LittleEndian32(static_cast<std::uint32_t>(claimedPoints));
    for (int p = 0; p < parts; ++p)
        r += LittleEndian32(0);
    for (int v = 0; v < points; ++v)
        r += LittleEndian64(25.0) + LittleEndian64(46.0);
    if (type == 13) {
        r += LittleEndian64(100.0) + LittleEndian64(100.0);
        for (int v = 0; v < points; ++v)
            r += LittleEndian64(100.0);
    }
    return r;
}

// The input holds one vertex per row, but the record wants all X Y pairs first, then the Z block,
// then the M block. The size is 84 + 32 * vertices bytes, so 212 for four vertices.
std::string MultiPatchRecordWithM(const double xyzm[][4], int vertices)
{
    std::string r = LittleEndian32(31);
    for (int n = 0; n < 4; ++n)
        r += LittleEndian64(0.0);  // box, not read by the job
    r += LittleEndian32(1) + LittleEndian32(static_cast<std::uint32_t>(vertices)) + LittleEndian32(0) +
         LittleEndian32(0);  // one triangle strip from vertex 0
    for (int v = 0; v < vertices; ++v)
        r += LittleEndian64(xyzm[v][0]) + LittleEndian64(xyzm[v][1]);
    // Column 2 is Z and column 3 is M; both blocks have the same layout, a range and then one
    // value per vertex.
    for (int axis = 2; axis < 4; ++axis) {
        r += LittleEndian64(0.0) + LittleEndian64(0.0);  // range
        for (int v = 0; v < vertices; ++v)
            r += LittleEndian64(xyzm[v][axis]);
    }
    return r;
}

void WriteRawShapefile(const std::string& base, int fileType, const std::vector<std::string>& records,
                       const std::vector<int>& shxOffsets)
{
    std::string shpBody, shxBody;
    // Records begin after the 100-byte header, and each takes 8 bytes of record header plus its
    // content. Two PointZ records of 36 bytes start at 100 and 144, which the index stores in
    // words as 50 and 72.
    std::size_t offset = 100;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto words = static_cast<std::uint32_t>(records[i].size() / 2);
        shpBody += BigEndian32(static_cast<std::uint32_t>(i + 1)) + BigEndian32(words) + records[i];
        // When given, `shxOffsets` needs an entry for every record. It changes what the index
        // says, not where the record lies in the .shp.
        const std::size_t indexed = shxOffsets.empty() ? offset : static_cast<std::size_t>(shxOffsets[i]);
        shxBody += BigEndian32(static_cast<std::uint32_t>(indexed / 2)) + BigEndian32(words);
        offset += 8 + records[i].size();
    }
    WriteBytes(base + ".shp", Header(fileType, 100 + shpBody.size()) + shpBody);
    WriteBytes(base + ".shx", Header(fileType, 100 + shxBody.size()) + shxBody);
}

}  // namespace krestel::test
