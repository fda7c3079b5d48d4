// GET /api/v1/area: where the method converts, drawn from the server's own
// grids: for each grid, the outline of the cells in which its lookups
// succeed (GridFile.h's AcceptedCells), in ETRS89 longitude and latitude.
// Made at the first request and kept while the server runs.
#include <cmath>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/Date.h"
#include "geodesy/Transform1.h"
#include "server/routes/Requests.h"
#include "server/routes/Routes.h"

namespace krestel::routes {

namespace {

// A node of the grid, by column and row.
struct Node {
    int i, j;
    bool operator<(const Node& other) const { return i != other.i ? i < other.i : j < other.j; }
    bool operator==(const Node& other) const { return i == other.i && j == other.j; }
};

// A cell side between an accepted cell and one that is not, directed so
// that the accepted cell lies on its left: the outer outlines run
// anticlockwise, the holes clockwise.
struct Side {
    Node from, to;
    Node cell;  // the accepted cell on its left
};

std::vector<Side> BoundarySides(const AcceptedCells& cells)
{
    std::vector<Side> sides;
    for (int j = 0; j < cells.rows; ++j) {
        for (int i = 0; i < cells.columns; ++i) {
            if (!cells.at(i, j))
                continue;
            const Node cell{i, j};
            if (!cells.at(i, j - 1))
                sides.push_back({{i, j}, {i + 1, j}, cell});
            if (!cells.at(i + 1, j))
                sides.push_back({{i + 1, j}, {i + 1, j + 1}, cell});
            if (!cells.at(i, j + 1))
                sides.push_back({{i + 1, j + 1}, {i, j + 1}, cell});
            if (!cells.at(i - 1, j))
                sides.push_back({{i, j + 1}, {i, j}, cell});
        }
    }
    return sides;
}

// A closed outline: its sides in order, the last ending where the first begins.
using Ring = std::vector<Side>;

using Leaving = std::multimap<Node, std::size_t>;  // sides by the node they leave

// The side that follows `side`. Where two accepted cells touch only at a
// corner, two sides leave the node: the one turning left goes on round the
// same cell, so cells that touch at a corner get outlines of their own.
Leaving::iterator NextSide(Leaving& leaving, const std::vector<Side>& sides, const Side& side)
{
    const int di = side.to.i - side.from.i, dj = side.to.j - side.from.j;
    const auto [first, last] = leaving.equal_range(side.to);
    for (auto k = first; k != last; ++k) {
        const Side& next = sides[k->second];
        if (next.to.i - next.from.i == -dj && next.to.j - next.from.j == di)
            return k;
    }
    return first == last ? leaving.end() : first;
}

// The sides joined end to start into closed outlines. Every node has as many
// sides leaving as arriving, so each walk comes back to where it began.
std::vector<Ring> JoinSides(const std::vector<Side>& sides)
{
    Leaving leaving;
    for (std::size_t k = 0; k < sides.size(); ++k)
        leaving.emplace(sides[k].from, k);
    std::vector<Ring> rings;
    while (!leaving.empty()) {
        Ring ring;
        auto next = leaving.begin();
        const Node start = next->first;
        do {
            const Side side = sides[next->second];
            leaving.erase(next);
            ring.push_back(side);
            next = NextSide(leaving, sides, side);
        } while (!(ring.back().to == start) && next != leaving.end());
        rings.push_back(std::move(ring));
    }
    return rings;
}

// Twice the signed area in cells: positive for an outer outline.
long TwiceArea(const Ring& ring)
{
    long sum = 0;
    for (const Side& s : ring)
        sum += static_cast<long>(s.from.i) * s.to.j - static_cast<long>(s.to.i) * s.from.j;
    return sum;
}

// Even-odd test of the point (x, y), in cells, against `ring`.
bool Encloses(const Ring& ring, double x, double y)
{
    bool inside = false;
    for (const Side& s : ring) {
        if ((s.from.j > y) != (s.to.j > y) &&
            x < s.from.i + (y - s.from.j) * (s.to.i - s.from.i) / static_cast<double>(s.to.j - s.from.j))
            inside = !inside;
    }
    return inside;
}

// The outlines as polygons: each hole with the smallest outer outline
// around it. A point a quarter cell left of a hole's first side lies in
// the accepted cells between the hole and its outline.
std::vector<std::vector<const Ring*>> Polygons(const std::vector<Ring>& rings)
{
    std::vector<std::vector<const Ring*>> polygons;
    std::vector<std::pair<const Ring*, std::size_t>> outers;  // ring, its polygon
    for (const Ring& ring : rings) {
        if (TwiceArea(ring) > 0) {
            outers.emplace_back(&ring, polygons.size());
            polygons.push_back({&ring});
        }
    }
    for (const Ring& ring : rings) {
        if (TwiceArea(ring) > 0)
            continue;
        const Side& s = ring.front();
        const double x = (s.from.i + s.to.i) / 2.0 - (s.to.j - s.from.j) / 4.0;
        const double y = (s.from.j + s.to.j) / 2.0 + (s.to.i - s.from.i) / 4.0;
        const std::pair<const Ring*, std::size_t>* around = nullptr;
        for (const auto& outer : outers)
            if (Encloses(*outer.first, x, y) && (!around || TwiceArea(*outer.first) < TwiceArea(*around->first)))
                around = &outer;
        if (around)
            polygons[around->second].push_back(&ring);
    }
    return polygons;
}

// Degrees to 1e-7 (a centimetre): more digits would only lengthen the answer.
double Rounded(double degrees)
{
    return std::round(degrees * 1e7) / 1e7;
}

// Longitude, latitude of a node of the grid (the quasi-geoid's are). A
// plane grid's node is converted by the method itself (StereoToEtrs89), a
// millionth of a cell inside `cell`, an accepted cell, where the lookup succeeds.
json NodePosition(const ServerContext& context, GridId grid, const AcceptedCells& cells, Node node, Node cell)
{
    const GridBounds& b = cells.bounds;
    if (grid == GridId::Quasigeoid)
        return json::array({Rounded(b.xmin + node.i * b.dx), Rounded(b.ymin + node.j * b.dy)});
    const double inwardI = cell.i == node.i ? 1e-6 : -1e-6, inwardJ = cell.j == node.j ? 1e-6 : -1e-6;
    const double x = b.xmin + (node.i + inwardI) * b.dx, y = b.ymin + (node.j + inwardJ) * b.dy;
    double latitude, longitude;
    const Outcome outcome = StereoToEtrs89(context.grids, grid == GridId::Stereo70 ? 70 : 30, x, y, latitude, longitude);
    if (!outcome.ok())
        throw Refusal{StatusOf(outcome), "the area of the grids cannot be drawn", FieldsOf(outcome)};
    return json::array({Rounded(longitude), Rounded(latitude)});
}

// A ring's nodes, closed. A straight run of the quasi-geoid's sides is one
// edge; a plane grid keeps every node, its straight lines being curves in
// longitude and latitude.
json RingPositions(const ServerContext& context, GridId grid, const AcceptedCells& cells, const Ring& ring)
{
    json positions = json::array();
    for (std::size_t k = 0; k < ring.size(); ++k) {
        const Side& before = ring[(k + ring.size() - 1) % ring.size()];
        const Side& side = ring[k];
        const bool turns = (before.to.i - before.from.i) != (side.to.i - side.from.i);
        if (turns || grid != GridId::Quasigeoid)
            positions.push_back(NodePosition(context, grid, cells, side.from, side.cell));
    }
    positions.push_back(positions.front());
    return positions;
}

// The feature of one grid, or null when the server lacks it.
json GridArea(const ServerContext& context, GridId grid, const char* name, const char* system)
{
    AcceptedCells cells;
    if (!ReadAcceptedCells(context.grids.PathOf(grid), grid == GridId::Quasigeoid ? 1 : 2, cells))
        return nullptr;
    const std::vector<Ring> rings = JoinSides(BoundarySides(cells));
    json polygons = json::array();
    for (const std::vector<const Ring*>& polygon : Polygons(rings)) {
        json outlines = json::array();
        for (const Ring* ring : polygon)
            outlines.push_back(RingPositions(context, grid, cells, *ring));
        polygons.push_back(std::move(outlines));
    }
    return {{"type", "Feature"},
            {"properties", {{"grid", name}, {"system", system}}},
            {"geometry", {{"type", "MultiPolygon"}, {"coordinates", std::move(polygons)}}}};
}

std::string AreaText(const ServerContext& context)
{
    struct Grid {
        GridId id;
        const char* name;
        const char* system;  // whose coordinates it is laid out in
    };
    const Grid grids[] = {{GridId::Stereo70, Stereo70GridName, "st70"},
                          {GridId::Stereo30, Stereo30GridName, "st30"},
                          {GridId::Quasigeoid, QuasigeoidGridName, "etrs89"}};
    json features = json::array();
    for (const Grid& grid : grids) {
        json feature = GridArea(context, grid.id, grid.name, grid.system);
        if (!feature.is_null())
            features.push_back(std::move(feature));
    }
    return JsonText({{"type", "FeatureCollection"}, {"features", std::move(features)}});
}

}  // namespace

void GetArea(const Request&, Response& response, ServerContext& context)
{
    static std::mutex mutex;
    static std::map<std::string, std::string> made;  // by grid folder
    const std::lock_guard<std::mutex> lock(mutex);
    auto area = made.find(context.grids.folder());
    if (area == made.end())
        area = made.emplace(context.grids.folder(), AreaText(context)).first;
    response.set_content(area->second, "application/geo+json; charset=utf-8");
}

}  // namespace krestel::routes
