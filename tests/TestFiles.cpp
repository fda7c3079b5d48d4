/*
 * Gives tests a temporary folder with the life of an object, plus whole-file reading and writing.
 * Grids are built as a byte string, six header doubles and then the node values, and written
 * through WriteBytes. Write errors throw, so a test does not go on with a half-made file.
 */
#include "TestFiles.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace krestel::test {

TempDir::TempDir()
{
    // mkdtemp replaces the six X characters in place, so it needs a modifiable string, which
    // afterwards holds the real path.
    std::string pattern = (std::filesystem::temp_directory_path() / "krestel-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary folder");
    path_ = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ignored);
}

// Nodes lie on both edges, hence the + 1: 18 to 32 by 0.5 gives 29 columns. Rounding keeps a
// quotient such as 27.999999 from losing one.
int GridExtent::columns() const { return static_cast<int>(std::lround((xmax - xmin) / dx)) + 1; }
int GridExtent::rows() const { return static_cast<int>(std::lround((ymax - ymin) / dy)) + 1; }

namespace {
void AppendLittleEndian(std::string& out, double value)
{
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    for (int b = 0; b < 8; ++b)
        out += static_cast<char>((bits >> (8 * b)) & 0xff);
}
}  // namespace

void WriteGrid(const std::string& path, const GridExtent& extent, const std::vector<double>& values)
{
    std::string bytes;
    for (double v : {extent.xmin, extent.xmax, extent.ymin, extent.ymax, extent.dx, extent.dy})
        AppendLittleEndian(bytes, v);
    for (double v : values)
        AppendLittleEndian(bytes, v);
    WriteBytes(path, bytes);
}

std::vector<double> ConstantVectorNodes(const GridExtent& extent, double first, double second)
{
    std::vector<double> values;
    for (int n = 0; n < extent.columns() * extent.rows(); ++n) {
        // The two components of a node lie side by side, so the result has twice as many values as
        // nodes.
        values.push_back(first);
        values.push_back(second);
    }
    return values;
}

void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Also catches a file that could not be opened, because the stream is then in a failed state
    // already.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty string, not as an error.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace krestel::test
