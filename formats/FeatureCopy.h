// The features of a layer copied by `krestel convert` into its output
// layer, their geometries converted on the calling thread or on workers
// while it reads and writes; the work counted for the caller's progress.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "conversion/Transformations.h"
#include "formats/GeometryConversion.h"
#include "formats/TableColumns.h"
#include "formats/VectorConvert.h"

class GDALDataset;
class GDALDriver;
class OGRLayer;
class OGRSpatialReference;

namespace krestel {

// The work of a run for a caller that shows progress: the features written
// of all the layers, then what comes after them (committing, closing the
// output, moving it into place), so the end comes when the output stands.
// A format that writes in a transaction does much of its writing when it
// commits: as much again as the features; others a tenth more.
class FeatureCounter {
public:
    // Counts the features of `layers` (only for a progress) and reports none done.
    FeatureCounter(const FeatureProgress& progress, const std::vector<OGRLayer*>& layers, bool inATransaction);
    // One feature more is written.
    void Written();
    // `share` (0 to 1) of what comes after the features is done.
    void Finished(double share);

private:
    static std::int64_t CountFeatures(const std::vector<OGRLayer*>& layers);
    void Report() const;

    const FeatureProgress& progress_;
    std::int64_t count_;
    std::int64_t finishing_;
    std::int64_t done_ = 0;
};

// Copies one layer into a new layer `name` of `out`, on `threads` threads
// (one: the calling thread's alone); false after the failing feature's lines,
// with `failedVertex` (may be null) set to the vertex or cell they name. A
// CSV output is written with `separator`, or its driver's comma for 0.
bool ConvertLayer(OGRLayer& in, const std::string& name, bool fromShapefile, const CoordinateColumns& columns,
                  char separator, GDALDataset& out, GDALDriver* driver, OGRSpatialReference& target,
                  DispatcherTransformation& transformation, int threads, FeatureCounter& counter,
                  std::ostream& messages, Fault* inputFault, FailedVertex* failedVertex);

}  // namespace krestel
