/*
 * Turns sampled node grids into shift files through GDAL, as GeoTIFF or NTv2. Both writers walk
 * their grids in order, build each as an in-memory dataset, and copy that into the file at the
 * given path. The first copy creates the file and the later ones append to it, so the grids must
 * be handled one after another, each copy closed before the next begins. A failure stops the walk
 * with false and a text in `error`, and images already written stay on disk.
 */
#include "formats/proj/GridWriters.h"

#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <cstddef>
#include <cstdio>
#include <memory>

namespace krestel::proj {

namespace {

// Lets unique_ptr release a dataset through GDALClose, so early returns also free it.
struct DatasetCloser {
    void operator()(GDALDataset* dataset) const { GDALClose(dataset); }
};
using Dataset = std::unique_ptr<GDALDataset, DatasetCloser>;

// The grid as a dataset in memory, its geographic system `epsg`, each node
// a pixel centre.
Dataset InMemory(const NodeGrid& g, int epsg)
{
    GDALDriver* mem = GetGDALDriverManager()->GetDriverByName("MEM");
    Dataset dataset(mem->Create("", g.columns, g.rows, g.bands, GDT_Float32, nullptr));
    if (!dataset)
        return nullptr;
    // GDAL places the origin at the outer corner of the first pixel, half a step west and north of
    // the first node. With west = 20 and dx = 0.5 the origin is 19.75, and the centre of column 0
    // falls back on 20. The negative dy makes rows run from north to south.
    double transform[6] = {g.west - g.dx / 2, g.dx, 0, g.north + g.dy / 2, 0, -g.dy};
    dataset->SetGeoTransform(transform);
    OGRSpatialReference srs;
    srs.importFromEPSG(epsg);
    dataset->SetSpatialRef(&srs);
    dataset->SetMetadataItem("AREA_OR_POINT", "Point");
    for (int b = 0; b < g.bands; ++b) {
        // The values lie band after band: with 3 columns and 2 rows, band 1 is elements 6 to 11.
        // GDAL counts bands from 1, hence b + 1 below.
        std::vector<float> band(g.values.begin() + static_cast<std::ptrdiff_t>(b) * g.nodes(),
                                g.values.begin() + static_cast<std::ptrdiff_t>(b + 1) * g.nodes());
        GDALRasterBand* raster = dataset->GetRasterBand(b + 1);
        if (raster->RasterIO(GF_Write, 0, 0, g.columns, g.rows, band.data(), g.columns, g.rows, GDT_Float32, 0, 0,
                             nullptr) != CE_None)
            return nullptr;
    }
    return dataset;
}

// Takes ownership of the copy and closes it here, because GDAL may flush data only on closing and
// reports a full disk, for instance, no earlier. The error state is cleared first, so that a
// failure found afterwards belongs to the close.
bool Written(Dataset copy, const std::string& path, std::string& error)
{
    if (!copy) {
        error = "cannot write " + path + (CPLGetLastErrorMsg()[0] ? std::string(": ") + CPLGetLastErrorMsg() : "");
        return false;
    }
    CPLErrorReset();
    copy.reset();
    if (CPLGetLastErrorType() >= CE_Failure) {
        error = "cannot write " + path + ": " + CPLGetLastErrorMsg();
        return false;
    }
    return true;
}

}  // namespace

// `descriptions` needs an entry for each band of each grid, as it is indexed by band without a
// check.
bool WriteGeoTiff(const std::vector<NodeGrid>& grids, int epsg, const std::string& path, const char* type,
                  const std::vector<std::string>& descriptions, const char* unit, const std::string& about,
                  std::string& error)
{
    GDALDriver* gtiff = GetGDALDriverManager()->GetDriverByName("GTiff");
    for (std::size_t n = 0; n < grids.size(); ++n) {
        Dataset dataset = InMemory(grids[n], epsg);
        if (!dataset) {
            error = "cannot make the grid " + path;
            return false;
        }
        dataset->SetMetadataItem("TYPE", type);
        dataset->SetMetadataItem("area_of_use", "Romania");
        dataset->SetMetadataItem("grid_name", ("krestel_" + std::to_string(n + 1)).c_str());
        if (n == 0)
            dataset->SetMetadataItem("TIFFTAG_IMAGEDESCRIPTION", about.c_str());
        for (int b = 0; b < grids[n].bands; ++b) {
            GDALRasterBand* band = dataset->GetRasterBand(b + 1);
            band->SetDescription(descriptions[static_cast<std::size_t>(b)].c_str());
            band->SetUnitType(unit);
            if (descriptions[static_cast<std::size_t>(b)] == "longitude_offset")
                band->SetMetadataItem("positive_value", "east");
        }
        // Tiles for the large grids; the small ones along the edges in strips,
        // which take no more room than their nodes.
        const bool tiled = grids[n].columns > 256 && grids[n].rows > 256;
        // Predictor 3 is the floating-point one and relies on the Float32 bands that InMemory
        // makes.
        std::vector<const char*> options = {"COMPRESS=DEFLATE", "PREDICTOR=3", "INTERLEAVE=BAND"};
        if (tiled)
            options.insert(options.end(), {"TILED=YES", "BLOCKXSIZE=256", "BLOCKYSIZE=256"});
        // Without this a later grid would replace the file instead of adding an image to it.
        if (n > 0)
            options.push_back("APPEND_SUBDATASET=YES");
        options.push_back(nullptr);
        if (!Written(Dataset(gtiff->CreateCopy(path.c_str(), dataset.get(), FALSE,
                                               const_cast<char**>(options.data()), nullptr, nullptr)),
                     path, error))
            return false;
    }
    return true;
}

bool WriteNtv2(const std::vector<NodeGrid>& grids, int fromEpsg, const char* fromName, int toEpsg,
               const char* toName, const std::string& path, std::string& error)
{
    GDALDriver* ntv2 = GetGDALDriverManager()->GetDriverByName("NTv2");
    OGRSpatialReference from, to;
    from.importFromEPSG(fromEpsg);
    to.importFromEPSG(toEpsg);
    const std::string systemF = std::string("SYSTEM_F=") + fromName, systemT = std::string("SYSTEM_T=") + toName;
    // The semi-axes come from the EPSG definitions, in metres, and to_string gives them six
    // decimals, such as 6378137.000000.
    const std::string majorF = "MAJOR_F=" + std::to_string(from.GetSemiMajor());
    const std::string minorF = "MINOR_F=" + std::to_string(from.GetSemiMinor());
    const std::string majorT = "MAJOR_T=" + std::to_string(to.GetSemiMajor());
    const std::string minorT = "MINOR_T=" + std::to_string(to.GetSemiMinor());
    for (std::size_t n = 0; n < grids.size(); ++n) {
        // Works on a copy, so the caller's grid keeps its two bands and its sign. The accuracy
        // bands NTv2 expects are appended as zeros: 2 bands of 6 nodes grow from 12 values to 24,
        // the first 12 staying in place.
        NodeGrid withAccuracy = grids[n];
        withAccuracy.bands = 4;
        withAccuracy.values.resize(4 * static_cast<std::size_t>(withAccuracy.nodes()), 0.0f);
        // Band 1 is the longitude offset: 0.5 to the east becomes -0.5 counted to the west.
        for (int r = 0; r < withAccuracy.rows; ++r)
            for (int c = 0; c < withAccuracy.columns; ++c)
                withAccuracy.at(1, r, c) = -withAccuracy.at(1, r, c);
        Dataset dataset = InMemory(withAccuracy, fromEpsg);
        if (!dataset || !ntv2) {
            error = "cannot make the grid " + path;
            return false;
        }
        char name[32];
        // Gives K0000001, K0000002 and so on, filling the eight characters of an NTv2 subfile name
        // and keeping the names distinct.
        std::snprintf(name, sizeof name, "SUB_NAME=K%07zu", n + 1);
        // GDAL reads the list up to the first null, so for the first grid it ends before the
        // append option.
        const char* const options[] = {systemF.c_str(), systemT.c_str(),  majorF.c_str(), minorF.c_str(),
                                       majorT.c_str(),  minorT.c_str(),    name,           "PARENT=NONE",
                                       n == 0 ? nullptr : "APPEND_SUBDATASET=YES", nullptr};
        if (!Written(Dataset(ntv2->CreateCopy(path.c_str(), dataset.get(), FALSE, const_cast<char**>(options),
                                              nullptr, nullptr)),
                     path, error))
            return false;
    }
    return true;
}

}  // namespace krestel::proj
