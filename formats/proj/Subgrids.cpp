/*
 * Cuts a sampled grid into rectangles of cells that pass a caller's test, and answers whether a
 * box lies wholly in accepted cells of a grid file. CutIntoSubgrids marks the usable cells, joins
 * them into blocks and copies each block's nodes into a grid of its own; with refinement it
 * samples the rejected cells beside data more finely and sends them through the same steps.
 * AcceptedArea stands apart: it counts cells through a table of sums built once, so a query costs
 * the same for a large box as for a small one.
 */
#include "formats/proj/Subgrids.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace krestel::proj {

AcceptedArea::AcceptedArea(AcceptedCells cells) : cells_(std::move(cells))
{
    // One more column and row than there are cells: the zeros at index 0 spare the sums a special
    // case at the border. For 2 x 2 accepted cells the last sum is 1 + 2 + 2 - 1 = 4. The size is
    // read from `cells_`, as `cells` has been moved from.
    const int width = cells_.columns + 1;
    sums_.assign(static_cast<std::size_t>(width) * (cells_.rows + 1), 0);
    for (int j = 0; j < cells_.rows; ++j)
        for (int i = 0; i < cells_.columns; ++i)
            sums_[Index(i + 1, j + 1)] = cells_.at(i, j) + sums_[Index(i, j + 1)] + sums_[Index(i + 1, j)] -
                                         sums_[Index(i, j)];
}

// Needs x0 <= x1 and y0 <= y1. An upper side exactly on a cell line takes in the next cell too, so
// a box that reaches the file's outer upper edge is refused.
bool AcceptedArea::Covers(double x0, double x1, double y0, double y1) const
{
    const GridBounds& b = cells_.bounds;
    const double i0 = std::floor((x0 - b.xmin) / b.dx), i1 = std::floor((x1 - b.xmin) / b.dx);
    const double j0 = std::floor((y0 - b.ymin) / b.dy), j1 = std::floor((y1 - b.ymin) / b.dy);
    if (!(i0 >= 0 && j0 >= 0 && i1 < cells_.columns && j1 < cells_.rows))
        return false;  // also a box of non-numbers
    // Converted only after the range check, because a NaN or a huge double has no defined int
    // value. `c` and `e` are one past the last cell.
    const int a = static_cast<int>(i0), c = static_cast<int>(i1) + 1;
    const int d = static_cast<int>(j0), e = static_cast<int>(j1) + 1;
    // The corner taken off twice is added back. With a = 1, c = 3, d = 0, e = 2 the box spans 4
    // cells, and a single refused one makes the count 3.
    const long accepted = sums_[Index(c, e)] - sums_[Index(a, e)] - sums_[Index(c, d)] + sums_[Index(a, d)];
    return accepted == static_cast<long>(c - a) * (e - d);
}

namespace {

bool HasData(const NodeGrid& g, int r, int c)
{
    // Band 0 speaks for the others, since sampling writes either all bands of a node or none.
    return g.at(0, r, c) != NoData;
}

// The cells (between rows r, r + 1 and columns c, c + 1, row after row)
// that `only` names, whose four nodes hold values and that `test` accepts.
std::vector<unsigned char> UsableCells(const NodeGrid& g, const CellTest& test,
                                       const std::function<bool(int r, int c)>& only)
{
    std::vector<unsigned char> usable(static_cast<std::size_t>(g.rows - 1) * (g.columns - 1), 0);
    // The conditions run from cheap to costly, so `test` sees only cells whose corners have data.
    for (int r = 0; r + 1 < g.rows; ++r)
        for (int c = 0; c + 1 < g.columns; ++c)
            usable[static_cast<std::size_t>(r) * (g.columns - 1) + c] =
                only(r, c) && HasData(g, r, c) && HasData(g, r, c + 1) && HasData(g, r + 1, c) &&
                HasData(g, r + 1, c + 1) &&
                test(g.north - r * g.dy, g.north - (r + 1) * g.dy, g.west + c * g.dx, g.west + (c + 1) * g.dx);
    return usable;
}

// A rectangle of usable cells: rows and columns of cells from the grid's first.
struct CellBlock {
    int row, rows, column, columns;
};

// Usable cells as rectangles: each row's runs of usable cells, a run
// carried down while the rows below have the same run. Largest first (PROJ
// tries a file's grids in order).
std::vector<CellBlock> Blocks(const std::vector<unsigned char>& usable, int cellRows, int cellColumns)
{
    // `open` holds the blocks that reach down to the previous row, `finished` those that can grow
    // no further. Rows 110, 110, 111 give a block of 2 x 2 cells and, below it, one of 1 x 3.
    std::vector<CellBlock> finished, open;
    for (int r = 0; r < cellRows; ++r) {
        std::vector<CellBlock> carried;
        for (int c = 0; c < cellColumns;) {
            if (!usable[static_cast<std::size_t>(r) * cellColumns + c]) {
                ++c;
                continue;
            }
            int end = c;
            while (end < cellColumns && usable[static_cast<std::size_t>(r) * cellColumns + end])
                ++end;
            // Start and length must both match; a run that widens or narrows starts a new block,
            // which keeps the blocks rectangular and free of overlap.
            const auto same = std::find_if(open.begin(), open.end(), [&](const CellBlock& b) {
                return b.column == c && b.columns == end - c;
            });
            if (same != open.end()) {
                carried.push_back({same->row, same->rows + 1, c, end - c});
                // Taken out once carried on, so that what is left in `open` after the row is what
                // ended above it.
                open.erase(same);
            } else {
                carried.push_back({r, 1, c, end - c});
            }
            c = end;
        }
        finished.insert(finished.end(), open.begin(), open.end());
        open = std::move(carried);
    }
    // Blocks that reach the last row have no later row to close them.
    finished.insert(finished.end(), open.begin(), open.end());
    std::stable_sort(finished.begin(), finished.end(), [](const CellBlock& a, const CellBlock& b) {
        return static_cast<long>(a.rows) * a.columns > static_cast<long>(b.rows) * b.columns;
    });
    return finished;
}

// The nodes of a block, as a grid of their own.
NodeGrid BlockGrid(const NodeGrid& g, const CellBlock& block)
{
    NodeGrid sub;
    sub.west = g.west + block.column * g.dx;
    sub.north = g.north - block.row * g.dy;
    sub.dx = g.dx;
    sub.dy = g.dy;
    // A block of n cells has n + 1 nodes, so neighbouring blocks both hold the nodes on their
    // common side and leave no gap.
    sub.columns = block.columns + 1;
    sub.rows = block.rows + 1;
    sub.bands = g.bands;
    sub.values.resize(static_cast<std::size_t>(sub.bands) * sub.nodes());
    for (int b = 0; b < sub.bands; ++b)
        for (int r = 0; r < sub.rows; ++r)
            for (int c = 0; c < sub.columns; ++c)
                sub.at(b, r, c) = g.at(b, block.row + r, block.column + c);
    return sub;
}

// The cells next to the edges of the method's area, at `refinement` times
// the resolution: sampled anew, and their usable parts as subgrids. PROJ
// then refuses only a band of a fine cell's width along the edges.
void RefineEdges(const NodeGrid& g, const std::vector<unsigned char>& usable, const CellTest& test,
                 const ExactValues& exact, int refinement, Subgrids& cut)
{
    const int k = refinement;
    // An edge cell is unusable but has data at one corner or more. That includes a cell with four
    // good corners that `test` turned down; a cell with no data at its corners is not tried again.
    const auto atEdge = [&](int r, int c) {
        return !usable[static_cast<std::size_t>(r) * (g.columns - 1) + c] &&
               (HasData(g, r, c) || HasData(g, r, c + 1) || HasData(g, r + 1, c) || HasData(g, r + 1, c + 1));
    };
    NodeGrid fine;
    fine.west = g.west, fine.north = g.north, fine.dx = g.dx / k, fine.dy = g.dy / k;
    // The fine grid spans the whole of `g`, 5 columns at k = 4 becoming 17, so memory grows with k
    // squared, though only nodes of edge cells are computed.
    fine.columns = (g.columns - 1) * k + 1, fine.rows = (g.rows - 1) * k + 1, fine.bands = g.bands;
    fine.values.assign(static_cast<std::size_t>(fine.bands) * fine.nodes(), NoData);
    for (int r = 0; r + 1 < g.rows; ++r) {
        for (int c = 0; c + 1 < g.columns; ++c) {
            if (!atEdge(r, c))
                continue;
            // Both ends are included, because the fine cells at the rim need the nodes on the
            // coarse cell's sides.
            for (int fr = r * k; fr <= (r + 1) * k; ++fr) {
                for (int fc = c * k; fc <= (c + 1) * k; ++fc) {
                    double values[2];
                    if (exact(fine.north - fr * fine.dy, fine.west + fc * fine.dx, values) &&
                        std::isfinite(values[0]) && (fine.bands == 1 || std::isfinite(values[1])))
                        for (int b = 0; b < fine.bands; ++b)
                            fine.at(b, fr, fc) = static_cast<float>(values[b]);
                }
            }
        }
        StopWhenAsked();
    }
    const std::vector<unsigned char> fineUsable =
        UsableCells(fine, test, [&](int fr, int fc) { return atEdge(fr / k, fc / k); });
    for (const CellBlock& block : Blocks(fineUsable, fine.rows - 1, fine.columns - 1))
        cut.grids.push_back(BlockGrid(fine, block));
    cut.refinement = k;
}

}  // namespace

Subgrids CutIntoSubgrids(const NodeGrid& g, const CellTest& test, const ExactValues& exact, int refinement)
{
    const std::vector<unsigned char> usable = UsableCells(g, test, [](int, int) { return true; });
    Subgrids cut;
    // Counted before `test` has a say, so the distance from cellsKept to this number is what the
    // test cost. Refined cells enter neither count.
    for (int r = 0; r + 1 < g.rows; ++r)
        for (int c = 0; c + 1 < g.columns; ++c)
            cut.cellsWithData += HasData(g, r, c) && HasData(g, r, c + 1) && HasData(g, r + 1, c) &&
                                 HasData(g, r + 1, c + 1);
    for (const CellBlock& block : Blocks(usable, g.rows - 1, g.columns - 1)) {
        cut.grids.push_back(BlockGrid(g, block));
        cut.cellsKept += static_cast<long>(block.rows) * block.columns;
    }
    // The edge grids are appended behind this point: the last edgeGrids entries are the fine ones,
    // and largest first holds within each group, not across the two.
    const std::size_t whole = cut.grids.size();
    if (refinement > 1)
        RefineEdges(g, usable, test, exact, refinement, cut);
    cut.edgeGrids = cut.grids.size() - whole;
    return cut;
}

}  // namespace krestel::proj
