// The geometries of `krestel convert`: every vertex through the vertex
// dispatcher, as the shapefile job sends it, and a shapefile's rings turned
// the way it tells holes from outer rings.
#pragma once

#include <ogr_spatialref.h>

#include <atomic>
#include <string>

#include "conversion/Transformations.h"
#include "formats/VectorConvert.h"

class GDALDriver;
class OGRFeature;
class OGRGeometry;

namespace krestel {

// Every vertex through the dispatcher, as the shapefile job sends it: X and
// Y by the case, Z converted when the geometry has Z (the heights flag of a
// Z shape type), M left alone. Remembers the first vertex that failed.
class DispatcherTransformation final : public OGRCoordinateTransformation {
public:
    // Converts with `grids` into `target`; faults noted in `vertexFault` (may be null).
    DispatcherTransformation(const GridContext& grids, const Transformation& transformation,
                             OGRSpatialReference* target, std::atomic<Fault>* vertexFault)
        : grids_(&grids), transformation_(&transformation), target_(target), vertexFault_(vertexFault) {}

    // Before each geometry: whether it has Z; vertices are counted anew.
    void StartGeometry(bool hasZ)
    {
        heightsFlag_ = HeightsFlag(*transformation_, hasZ);
        vertex_ = 0;
        failedVertex_ = -1;
        failedOutcome_ = {};
    }
    // The vertex of the geometry that failed, counted from 0; -1 for none.
    int failedVertex() const { return failedVertex_; }
    // The outcome of the vertex that failed (its fault and grid).
    const Outcome& failedOutcome() const { return failedOutcome_; }
    // The systems and the case it converts between.
    const Transformation& Pair() const { return *transformation_; }
    // The grids' faults win over the data's: they say what to mend first.
    void NoteFault(Fault fault) const
    {
        if (!vertexFault_)
            return;
        Fault none = Fault::None;
        if (IsSetupFault(fault))
            vertexFault_->store(fault);
        else
            vertexFault_->compare_exchange_strong(none, fault);
    }

    // GDAL's side: no source system (the transformation's row names it),
    // the target system, a copy of itself, no inverse.
    OGRSpatialReference* GetSourceCS() override { return nullptr; }
    OGRSpatialReference* GetTargetCS() override { return target_; }
    OGRCoordinateTransformation* Clone() const override { return new DispatcherTransformation(*this); }
    OGRCoordinateTransformation* GetInverse() const override { return nullptr; }

    // X and Y: the source's easting and northing (metres) or longitude and
    // latitude (degrees), as the layer holds them; set to the target's alike. Z in
    // metres, converted when the transformation converts heights; M kept.
    // FALSE at the first vertex that fails, the rest of `success` FALSE.
    int Transform(int count, double* x, double* y, double* z, double*, int* success) override;

private:
    const GridContext* grids_;
    const Transformation* transformation_;
    OGRSpatialReference* target_;
    std::atomic<Fault>* vertexFault_;
    int heightsFlag_ = 0;
    int vertex_ = 0;
    int failedVertex_ = -1;
    Outcome failedOutcome_;
};

// Converts one geometry in place (rings turned for a shapefile's driver);
// false after the failing vertex's line, naming the layer and the feature,
// with `failed` set to that vertex.
bool ConvertGeometry(OGRGeometry& geometry, GDALDriver* driver, DispatcherTransformation& transformation,
                     const std::string& layerName, const OGRFeature& feature, FailedVertex& failed);

}  // namespace krestel
