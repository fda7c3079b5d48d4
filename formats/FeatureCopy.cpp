#include "formats/FeatureCopy.h"

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>

#include "common/Messages.h"
#include "formats/GdalErrors.h"
#include "formats/OutputDrivers.h"
#include "formats/OutputLayer.h"
#include "output/JobStop.h"
#include "parallel/OrderedBatches.h"

namespace krestel {

FeatureCounter::FeatureCounter(const FeatureProgress& progress, const std::vector<OGRLayer*>& layers,
                               bool inATransaction)
    : progress_(progress), count_(progress ? CountFeatures(layers) : 0),
      finishing_(inATransaction ? count_ + 1 : count_ / 10 + 1)
{
    Report();
}

void FeatureCounter::Written()
{
    ++done_;
    Report();
}

void FeatureCounter::Finished(double share)
{
    done_ = count_ + static_cast<std::int64_t>(std::llround(share * static_cast<double>(finishing_)));
    Report();
}

std::int64_t FeatureCounter::CountFeatures(const std::vector<OGRLayer*>& layers)
{
    std::int64_t count = 0;
    for (OGRLayer* layer : layers)
        count += std::max<GIntBig>(layer->GetFeatureCount(TRUE), 0);
    return count;
}

void FeatureCounter::Report() const
{
    if (progress_)
        progress_(done_, count_ + finishing_);
}

namespace {

// One feature on its way: as read, with its geometries taken out of it to be
// converted in place and handed to the feature written (no copy is made).
struct FeatureInFlight {
    OGRFeatureUniquePtr feature;
    std::vector<std::unique_ptr<OGRGeometry>> geometries;
    bool converted = false;
    std::size_t printedEnd = 0;  // where its messages end in its batch's
    std::string unreadable;      // the line of a feature read damaged
    FailedVertex failed;         // the vertex or cell that failed, when one did
};

// The next feature of the layer, or the line that says it could not be
// read. A reader that reports an error or a warning on a feature (a damaged
// record) hands over what it could read, often no geometry at all: that
// feature fails rather than being written without what it lost. A reader
// that fails before the end of the layer fails as well.
bool ReadNextFeature(const LayerCopy& copy, OGRFeatureUniquePtr& feature, std::string& unreadable)
{
    CPLErrorReset();
    feature.reset(copy.in->GetNextFeature());
    if (CPLGetLastErrorType() < CE_Warning)
        return static_cast<bool>(feature);
    unreadable = "Eroare: nu se poate citi layer " + copy.name +
                 (feature ? " feature " + std::to_string(feature->GetFID()) : std::string()) + ": " +
                 CPLGetLastErrorMsg();
    if (copy.inputFault)
        *copy.inputFault = Fault::UnreadableFeature;
    return true;
}

FeatureInFlight TakeGeometries(OGRFeatureUniquePtr feature, int geometries)
{
    FeatureInFlight f;
    for (int g = 0; g < geometries; ++g)
        f.geometries.emplace_back(feature->StealGeometry(g));
    f.feature = std::move(feature);
    return f;
}

// A table's row gets its point here. False after the line of the failing
// vertex or cell.
bool ConvertGeometries(FeatureInFlight& f, const LayerCopy& copy, DispatcherTransformation& transformation)
{
    if (copy.columns.Found() && !PointOfRow(*f.feature, copy.columns, copy.name, f.geometries[0])) {
        f.failed = {Fault::NotFinite, GridId::None, copy.name, f.feature->GetFID(), -1};
        return transformation.NoteFault(Fault::NotFinite), false;
    }
    for (auto& geometry : f.geometries)
        if (geometry && !ConvertGeometry(*geometry, copy.driver, transformation, copy.name, *f.feature, f.failed))
            return false;
    return true;
}

// Tells the run which vertex stopped it, once its line is written.
void ReportFailed(const FeatureInFlight& f, const LayerCopy& copy)
{
    if (copy.failedVertex && f.failed.fault != Fault::None)
        *copy.failedVertex = f.failed;
}

// Hands the converted geometries over to the feature written.
void SetGeometries(FeatureInFlight& f, const LayerCopy& copy, OGRFeature& converted)
{
    for (int g = 0; g < copy.geometries; ++g) {
        if (!f.geometries[g])
            continue;
        OGRGeometry* geometry = f.geometries[g].release();
        if (copy.promotedTo != wkbUnknown && g == 0 && geometry->getGeometryType() != copy.promotedTo)
            geometry = OGRGeometryFactory::forceTo(geometry, copy.promotedTo);
        converted.SetGeomFieldDirectly(g, geometry);
    }
}

// Writes the converted feature with the input's fields and id; false after
// a line.
bool WriteFeature(FeatureInFlight& f, const LayerCopy& copy, std::ostream& messages)
{
    OGRFeature converted(copy.out->GetLayerDefn());
    converted.SetFrom(f.feature.get(), copy.fieldMap.data(), TRUE);
    converted.SetFID(f.feature->GetFID());
    if (copy.intoColumns.Found())
        SetConvertedCoordinates(f.geometries[0].get(), copy.intoColumns, converted);
    else
        SetGeometries(f, copy, converted);
    if (copy.out->CreateFeature(&converted) != OGRERR_NONE) {
        messages << "krestel: cannot write feature " << f.feature->GetFID() << " of layer " << copy.name
                 << LastGdalError() << '\n';
        return false;
    }
    return true;
}

// Copies the layer's features on the calling thread; false after the
// failing feature's lines.
bool CopyFeatures(const LayerCopy& copy, DispatcherTransformation& transformation, FeatureCounter& counter,
                  std::ostream& messages)
{
    copy.in->ResetReading();
    OGRFeatureUniquePtr feature;
    std::string unreadable;
    while (ReadNextFeature(copy, feature, unreadable)) {
        if (JobStopRequested())
            return false;
        if (!unreadable.empty())
            return WriteMessageLine(unreadable), false;
        FeatureInFlight f = TakeGeometries(std::move(feature), copy.geometries);
        if (!ConvertGeometries(f, copy, transformation))
            return ReportFailed(f, copy), false;
        if (!WriteFeature(f, copy, messages))
            return false;
        counter.Written();
    }
    return true;
}

struct FeatureBatch {
    std::vector<FeatureInFlight> features;
    std::string printed;  // what the conversions printed, feature after feature
};

constexpr std::size_t featuresPerBatch = 512;

// On a worker: converts the features in order up to the first that fails.
void ConvertFeatures(FeatureBatch& batch, const LayerCopy& copy, const DispatcherTransformation& prototype)
{
    const QuietGdalErrorsOnThisThread quiet;  // the vertex's line says what failed, on every thread
    DispatcherTransformation transformation(prototype);
    std::ostringstream printed;
    const ThreadMessageCapture capture(printed);
    for (FeatureInFlight& f : batch.features) {
        f.converted = f.unreadable.empty() && ConvertGeometries(f, copy, transformation);
        f.printedEnd = static_cast<std::size_t>(printed.tellp());
        if (!f.converted)
            break;
    }
    batch.printed = printed.str();
}

// CopyFeatures with the geometries converted on `threads` workers while this
// thread reads and writes: the same output and lines.
bool CopyFeaturesOnThreads(const LayerCopy& copy, const DispatcherTransformation& prototype, int threads,
                           FeatureCounter& counter, std::ostream& messages)
{
    OrderedBatches<FeatureBatch> workers(
        threads, [&copy, &prototype](FeatureBatch& batch) { ConvertFeatures(batch, copy, prototype); });
    copy.in->ResetReading();
    const auto read = [&copy](bool& ended) {
        FeatureBatch batch;
        OGRFeatureUniquePtr feature;
        std::string unreadable;
        while (batch.features.size() < featuresPerBatch) {
            if (!ReadNextFeature(copy, feature, unreadable)) {
                ended = true;
                break;
            }
            batch.features.push_back(
                unreadable.empty() ? TakeGeometries(std::move(feature), copy.geometries) : FeatureInFlight{});
            if (!unreadable.empty()) {  // the last feature read: the write stops at it
                batch.features.back().unreadable = unreadable;
                ended = true;
                break;
            }
        }
        return batch;
    };
    const auto write = [&](FeatureBatch& batch) {
        std::size_t printedFrom = 0;
        for (FeatureInFlight& f : batch.features) {
            if (JobStopRequested())
                return false;
            if (f.printedEnd > printedFrom)
                WriteMessage(batch.printed.substr(printedFrom, f.printedEnd - printedFrom));
            printedFrom = f.printedEnd;
            if (!f.unreadable.empty())
                WriteMessageLine(f.unreadable);
            if (!f.converted)
                return ReportFailed(f, copy), false;
            if (!WriteFeature(f, copy, messages))
                return false;
            counter.Written();
        }
        return true;
    };
    return workers.ReadConvertWrite(read, write);
}

}  // namespace

// Copies one layer; false after the failing feature's lines.
bool ConvertLayer(OGRLayer& in, const std::string& name, bool fromShapefile, const CoordinateColumns& columns,
                  char separator, GDALDataset& out, GDALDriver* driver, OGRSpatialReference& target,
                  DispatcherTransformation& transformation, int threads, FeatureCounter& counter,
                  std::ostream& messages, Fault* inputFault, FailedVertex* failedVertex)
{
    LayerCopy copy;
    if (!CreateOutputLayer(in, name, fromShapefile, columns, separator, out, driver, target, transformation.Pair(),
                           messages, copy))
        return false;
    copy.inputFault = inputFault;
    copy.failedVertex = failedVertex;
    return threads > 1 ? CopyFeaturesOnThreads(copy, transformation, threads, counter, messages)
                       : CopyFeatures(copy, transformation, counter, messages);
}

}  // namespace krestel
