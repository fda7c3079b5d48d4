// Files the tests make for themselves: a temporary folder removed at the end
// of the test, and grid files written in the program's binary format.
#pragma once

#include <string>
#include <vector>

namespace krestel::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Header of a grid: column and row extents and spacings.
struct GridExtent {
    double xmin, xmax, ymin, ymax, dx, dy;
    int columns() const;
    int rows() const;
    double x(int column) const { return xmin + column * dx; }
    double y(int row) const { return ymin + row * dy; }
};

// Writes the header and then `values` as little-endian doubles, as given.
void WriteGrid(const std::string& path, const GridExtent& extent, const std::vector<double>& values);

// Node values of a scalar grid from f(x, y), row after row.
template <typename F>
std::vector<double> ScalarNodes(const GridExtent& extent, F f)
{
    std::vector<double> values;
    for (int r = 0; r < extent.rows(); ++r)
        for (int c = 0; c < extent.columns(); ++c)
            values.push_back(f(extent.x(c), extent.y(r)));
    return values;
}

// Node values of a vector grid holding the same pair at every node.
std::vector<double> ConstantVectorNodes(const GridExtent& extent, double first, double second);

void WriteBytes(const std::string& path, const std::string& bytes);
std::string ReadBytes(const std::string& path);

}  // namespace krestel::test
