#include "formats/GeometryConversion.h"

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <algorithm>

#include "common/Messages.h"
#include "conversion/Distributor.h"
#include "formats/OutputDrivers.h"
#include "geodesy/GridFile.h"

namespace krestel {

namespace {

// A shapefile tells holes from outer rings by their turn: outer rings
// clockwise, holes counter-clockwise. The rings are set so before writing,
// and the driver is told not to guess them again (it takes a hole whose Z
// varies for an island).
void OrientRingsForShapefile(OGRGeometry& geometry)
{
    const OGRwkbGeometryType type = wkbFlatten(geometry.getGeometryType());
    if (type == wkbPolygon) {
        auto& polygon = *geometry.toPolygon();
        for (int n = 0; n <= polygon.getNumInteriorRings(); ++n) {
            OGRLinearRing* ring = n == 0 ? polygon.getExteriorRing() : polygon.getInteriorRing(n - 1);
            if (ring && ring->getNumPoints() > 2 && (ring->isClockwise() != 0) != (n == 0))
                ring->reverseWindingOrder();
        }
    } else if (type == wkbMultiPolygon || type == wkbGeometryCollection) {
        auto& collection = *geometry.toGeometryCollection();
        for (int n = 0; n < collection.getNumGeometries(); ++n)
            OrientRingsForShapefile(*collection.getGeometryRef(n));
    }
}

}  // namespace

int DispatcherTransformation::Transform(int count, double* x, double* y, double* z, double*, int* success)
{
    const int heightsFlag = z ? heightsFlag_ : 0;
    for (int n = 0; n < count; ++n, ++vertex_) {
        double first, second, third;
        Outcome outcome = ConvertVertex(*grids_, *transformation_, heightsFlag, x[n], y[n], z ? z[n] : 0.0,
                                        first, second, third);
        // A grid that failed reading is thrown by ConvertGeometry, once GDAL's
        // frames are left: an exception through them would skip their frees.
        if (!outcome.failedReading())
            PrintOutcome(outcome, grids_->folder());
        if (outcome.ok() && !WritableOutputs(first, second, third, heightsFlag))
            outcome.fault = Fault::NotFinite;
        if (!outcome.ok()) {
            NoteFault(outcome.fault);
            failedVertex_ = vertex_;
            failedOutcome_ = outcome;
            if (success)
                std::fill(success + n, success + count, FALSE);
            return FALSE;
        }
        OutputsAsXY(*transformation_, first, second, x[n], y[n]);
        if (heightsFlag == 1)
            z[n] = third;
        if (success)
            success[n] = TRUE;
    }
    return TRUE;
}

// Converts one geometry in place; false after the failing vertex's line.
bool ConvertGeometry(OGRGeometry& geometry, GDALDriver* driver, DispatcherTransformation& transformation,
                     const std::string& layerName, const OGRFeature& feature, FailedVertex& failed)
{
    // An empty geometry has no vertex to convert (GDAL would hand over NaN).
    if (geometry.IsEmpty())
        return true;
    transformation.StartGeometry(geometry.Is3D());
    if (geometry.transform(&transformation) != OGRERR_NONE) {
        if (transformation.failedOutcome().failedReading())
            throw GridIoError(transformation.failedOutcome().detail);
        failed = {transformation.failedOutcome().fault, transformation.failedOutcome().grid, layerName,
                  feature.GetFID(), transformation.failedVertex()};
        WriteMessageLine("Eroare: nu se poate transforma layer " + layerName + " feature " +
                         std::to_string(feature.GetFID()) + " vertice " + std::to_string(transformation.failedVertex()));
        return false;
    }
    if (IsShapefileDriver(driver))
        OrientRingsForShapefile(geometry);
    return true;
}

}  // namespace krestel
