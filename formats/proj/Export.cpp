/*
 * Makes a folder of PROJ grids, with the SQL, JSON and README that go with them, whole or not at
 * all. ExportProjGrids builds everything in a temporary folder beside the target, and renaming
 * that folder into place is the last step that can fail. The horizontal, vertical and TM area
 * exporters run in that order and append to one list, from which the SQL, the README and the
 * closing warning about unserved pairs are drawn. When a horizontal or vertical exporter gives up,
 * the trouble record they share decides the exit status.
 */
#include "formats/ProjGrids.h"

#include <cpl_conv.h>
#include <gdal_priv.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "common/Date.h"
#include "formats/GdalErrors.h"
#include "formats/proj/GridExports.h"
#include "formats/proj/Pipelines.h"
#include "formats/proj/PostgisSql.h"
#include "formats/proj/Sampling.h"
#include "geodesy/GridFile.h"

namespace krestel {

namespace {

using namespace proj;
namespace fs = std::filesystem;

// A missed spacing outranks an unreadable grid when both are set; a failure that set neither, such
// as a file that could not be written, gives 1.
int StatusOf(const ExportTrouble& trouble)
{
    return trouble.spacingMissed ? 2 : trouble.gridUnreadable ? 3 : 1;
}

// `folder` is the final path, not the temporary one, because the commands printed here are to be
// run after the move.
std::string ReadmeText(const std::string& folder, const std::vector<ExportedGrid>& exported,
                       const std::vector<PostgisSystem>& systems)
{
    std::ostringstream text;
    text << "Krestel: the grid method for tools that use PROJ\n"
            "=================================================\n\n"
            "Made by `krestel proj export` from the grid files of " << WorkDir << ".\n\n"
            "Files\n"
            "-----\n"
            "krestel_st70_etrs89.tif   horizontal shift Pulkovo 1942(58) (EPSG:4179) -> ETRS89, arc-seconds\n"
            "                          (PROJ hgridshift; no data where the method refuses a point)\n"
            "krestel_st30_etrs89.tif   horizontal shift Dealul Piscului 1930 (EPSG:4316) -> ETRS89\n"
            "krestel_etrs89_st70.tif, krestel_etrs89_st30.tif\n"
            "                          the shifts the other way, ETRS89 -> the datum, over ETRS89: the\n"
            "                          pipelines read each grid forwards (+omit_inv, +omit_fwd), never by\n"
            "                          PROJ's inverse iteration, which at the edges of a grid's subgrids\n"
            "                          gives its first approximation, centimetres off, instead of refusing\n"
            "krestel_quasigeoid.tif    quasi-geoid height over ETRS89, metres (PROJ vgridshift;\n"
            "                          +multiplier=-1 turns ellipsoidal h into Black Sea 1975 H)\n"
            "*.gsb                     the horizontal grids as NTv2, for software that reads only those\n"
            "krestel_tmz34_area.tif, krestel_tmz35_area.tif\n"
            "                          no shift: where the pipelines of a TM zone give numbers\n"
            "Each grid holds, as subgrids, only the cells in which the method converts every point: PROJ\n"
            "refuses a point outside them, so a tool gives the method's number or none. Near the edges of\n"
            "the method's area a band up to one cell wide is refused though the method converts there.\n"
            "postgis.sql               the systems of PostGIS's spatial_ref_sys that use the grids (its\n"
            "                          srtext reads each grid forwards; its proj4text cannot: see its head)\n"
            "pipelines.json            the pipeline of every pair, {folder} standing for this folder's path\n"
            "                          (the QGIS plugin reads it where krestel is not installed)\n\n"
            "Measured by the export against the exact method\n"
            "-----------------------------------------------\n";
    // A report may span two lines: the shift grids and the quasi-geoid put their coverage on a
    // second one.
    for (const ExportedGrid& grid : exported)
        text << grid.report << "\n";
    text << "\nPipelines\n"
            "---------\n"
            "  krestel proj pipeline FROM TO --proj-dir " << folder << " [--crs-order]\n"
            "prints the PROJ pipeline of a pair of systems, for cct, gdalwarp -ct, ogr2ogr -ct and\n"
            "QGIS's coordinate operations.\n\n"
            "Installing\n"
            "----------\n"
            "The pipelines and postgis.sql name the grids by absolute path: keep them in this folder,\n"
            "or export again where they should live. To let PROJ find them by name as well, copy the\n"
            "*.tif files into PROJ's user folder (~/.local/share/proj), or into a folder listed in\n"
            "PROJ_DATA. For PostGIS the folder must be readable by the database server's user\n"
            "(postgres): export into a folder such as /usr/local/share/krestel-proj, then\n"
            "  psql -d DATABASE -f " << folder << "/postgis.sql\n";
    for (const PostgisSystem& s : systems)
        text << "  SRID " << s.srid << ": " << s.title << " (refines EPSG:" << s.refines << ")\n";
    return text.str();
}

// The file is closed before the stream is tested, so a write that fails only when the buffer is
// flushed, as on a full disk, still gives false.
bool WriteText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    out.close();
    return static_cast<bool>(out);
}

// An error counts as not empty: a folder that cannot be listed is then refused by the caller
// rather than written over.
bool IsEmptyFolder(const std::string& path)
{
    std::error_code error;
    return fs::is_directory(path, error) && fs::is_empty(path, error);
}

// Removes the folder being made on every path but success.
struct FolderInTheMaking {
    // Empty when mkdtemp failed; the destructor then has nothing to remove.
    std::string path;
    bool kept = false;
    ~FolderInTheMaking()
    {
        std::error_code ignored;
        if (!kept && !path.empty())
            fs::remove_all(path, ignored);
    }
};

// Folders of exports killed outright ("<folder>.krestel-tmp-PID-XXXXXX",
// their process gone) are removed before a new export into `folder`.
void RemoveKilledExports(const std::string& folder)
{
    const fs::path path(folder);
    // For a target /srv/grids the prefix is "grids.krestel-tmp-", so the leftovers of exports into
    // other folders beside it stay.
    const std::string prefix = path.filename().string() + ".krestel-tmp-";
    std::error_code error;
    // With the error code given, a parent folder that cannot be opened yields no entries instead
    // of throwing; the cleaning is then skipped.
    for (const auto& entry : fs::directory_iterator(path.parent_path(), error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) != 0)
            continue;
        // strtol stops at the dash after the number: "4711-aB3xYz" gives 4711. A name without
        // digits there gives 0, which the test below leaves alone.
        const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
        // Signal 0 sends nothing and only asks whether the process exists. Only ESRCH proves it
        // gone: EPERM means a live process of another user, whose export may still be running.
        if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            fs::remove_all(entry.path(), error);
    }
}

// One progress for the whole export: each of the three grids a share (the
// attempts at finer spacings within it; a plane's two shift grids halves of
// its share), never going back.
class ExportProgress {
public:
    explicit ExportProgress(Progress whole) : whole_(std::move(whole)) {}

    // The function returned keeps a pointer to this object, which must outlive every call of it.
    // Without a callback the result is empty too, so the exporters can test it as they would the
    // caller's own.
    Progress ForGrid(int index)
    {
        if (!whole_)
            return {};
        return [this, index](long done, long total) {
            // For index 1, 50 done of 200 gives 1000 + 250 = 1250 of 3000. A total of 0 counts as
            // the start of the share and avoids the division.
            const long value = index * share + (total > 0 ? share * done / total : 0);
            // An attempt at a finer spacing counts from 0 again; its values are held back until
            // they pass the highest one already shown.
            if (value > shown_)
                whole_(shown_ = value, grids * share);
        };
    }

private:
    static constexpr long share = 1000;
    static constexpr int grids = 3;
    Progress whole_;
    long shown_ = 0;
};

// The pairs `krestel proj pipeline` cannot serve from the export: those
// that need a grid it does not hold.
std::string PairsWithout(const std::vector<ExportedGrid>& exported)
{
    const auto has = [&](const std::string& file) {
        return std::any_of(exported.begin(), exported.end(), [&](const ExportedGrid& e) { return e.file == file; });
    };
    std::string pairs;
    for (const Transformation& t : Transformations) {
        const SystemInfo& from = Describe(t.source);
        const SystemInfo& to = Describe(t.target);
        // A system without a datum EPSG code needs no shift grid. Testing the grid from the datum
        // is enough for both directions, since the export ends if the second grid of a plane fails
        // after the first. The TM area grids are not tested: failing to write one ends the export
        // as well.
        const bool served = (!from.datumEpsg || has(HorizontalProjGrid(t.source))) &&
                            (!to.datumEpsg || has(HorizontalProjGrid(t.target))) &&
                            (!GridsOf(t).quasigeoid || has(QuasigeoidProjGrid));
        if (!served)
            pairs += std::string(pairs.empty() ? "" : ", ") + from.name + " -> " + to.name;
    }
    return pairs;
}

}  // namespace

std::string TmAreaProjGrid(System system)
{
    return std::string("krestel_") + Describe(system).name + "_area.tif";
}

// The extension chooses between the two forms of the same grid: ".gsb" names the NTv2 file beside
// the GeoTIFF.
std::string HorizontalProjGrid(System system, const char* extension)
{
    return std::string("krestel_") + Describe(system).name + "_etrs89" + extension;
}

int ExportProjGrids(const ProjExport& request, std::ostream& messages)
{
    GDALAllRegister();
    // GDAL's own reports are not the export's; its side files (.aux.xml) are not wanted.
    const QuietGdalErrorsOnThisThread quiet;
    CPLSetThreadLocalConfigOption("GDAL_PAM_ENABLED", "NO");
    // Clears the thread's setting on every way out, so later GDAL work on this thread is not left
    // with it.
    struct Restore {
        ~Restore() { CPLSetThreadLocalConfigOption("GDAL_PAM_ENABLED", nullptr); }
    } restore;
    std::error_code error;
    // Made absolute because the pipelines and postgis.sql name the grids by full path, and because
    // the temporary folder is made from the same string.
    const std::string folder = fs::absolute(request.folder, error).lexically_normal().string();
    if (ProjCannotName(folder, messages))
        return 1;
    // An empty folder is accepted because the rename at the end can replace one; a folder with
    // content would make that rename fail after all the work.
    if (fs::exists(folder, error) && !IsEmptyFolder(folder)) {
        messages << "krestel: " << folder << " exists and is not an empty folder; nothing written\n";
        return 1;
    }
    RemoveKilledExports(folder);
    // Beside the target, hence normally on the same file system, which rename needs. The process
    // number in the name is what RemoveKilledExports reads back.
    std::string pattern = folder + ".krestel-tmp-" + std::to_string(::getpid()) + "-XXXXXX";
    // mkdtemp fills in the X's inside `pattern` itself, so `pattern` is the real name once the
    // call has succeeded.
    FolderInTheMaking making{::mkdtemp(pattern.data()) ? pattern : ""};
    if (making.path.empty()) {
        messages << "krestel: cannot make " << folder << ": " << std::strerror(errno) << '\n';
        return 1;
    }
    const GridContext grids(WorkDir);  // each grid read once
    std::vector<ExportedGrid> exported;
    ExportTrouble trouble;
    try {
        // Collected rather than written at once: a quiet run shows it only when an exporter fails,
        // where it holds the reason.
        std::ostringstream report;
        ExportProgress progress(request.progress);
        // A copy, so that each grid gets its own share of the progress while spacing and force
        // stay as asked.
        ProjExport part = request;
        int grid = 0;
        for (const SystemInfo& s : Systems) {
            if (!s.datumEpsg)
                continue;
            part.progress = progress.ForGrid(grid++);
            // A missing grid file also gives true: the loop goes on and `exported` simply lacks
            // that grid. The comma writes the report first and then returns the status.
            if (!ExportHorizontal(grids, s, part, making.path, report, exported, trouble))
                return messages << report.str(), StatusOf(trouble);
        }
        part.progress = progress.ForGrid(grid);
        if (!ExportVertical(grids, part, making.path, report, exported, trouble))
            return messages << report.str(), StatusOf(trouble);
        if (!request.quiet)
            messages << report.str();
    } catch (const ExportStopped&) {
        return 1;  // the folder being made goes with `making`
    }
    // Must come before the TM areas, which need no grid file and would make the list non-empty
    // even when no grid was found.
    if (exported.empty()) {
        messages << "krestel: no grid file in " << WorkDir << "; nothing written\n";
        return 3;
    }
    for (const System tm : {System::Tmz34, System::Tmz35})
        if (!ExportTmArea(tm, making.path, messages, exported))
            return 1;
    // The texts name the grids where they are now, for GDAL to read them,
    // and then where they will be.
    std::vector<PostgisSystem> systems;
    if (!PostgisSystems(making.path, exported, systems, messages))
        return 1;
    // Only the SQL and the README have the temporary path replaced; by the README, the pipelines
    // in the JSON carry {folder} in place of a path.
    if (!WriteText(making.path + "/postgis.sql", Replaced(PostgisSql(systems), making.path, folder)) ||
        !WriteText(making.path + "/pipelines.json", PipelinesJson(making.path)) ||
        !WriteText(making.path + "/README.txt", Replaced(ReadmeText(folder, exported, systems), making.path, folder))) {
        messages << "krestel: cannot write into " << making.path << '\n';
        return 1;
    }
    ::sync();
    // As any folder the user makes (mkdtemp made it private): the database
    // server reads the grids as a user of its own.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // A umask of 022 gives mode 0755. The mode is set before the rename, so the folder never
    // stands under its final name with the private mode of mkdtemp.
    if (::chmod(making.path.c_str(), 0777 & ~mask) != 0 || std::rename(making.path.c_str(), folder.c_str()) != 0) {
        messages << "krestel: cannot make " << folder << ": " << std::strerror(errno) << '\n';
        return 1;
    }
    // Set only once the rename has succeeded; every earlier return leaves it false and the
    // unfinished folder is removed.
    making.kept = true;
    if (!request.quiet)
        messages << "krestel: PROJ grids written to " << folder << '\n';
    // Told even to a quiet run, and the status stays 0: an export without one of the grids is
    // still usable for the other pairs.
    const std::string unserved = PairsWithout(exported);
    if (!unserved.empty())
        messages << "krestel: a grid file is missing in " << WorkDir << ": krestel proj pipeline cannot serve "
                 << unserved << '\n';
    // 005 is read and enter for other users: a umask of 022 leaves both and says nothing, while
    // 027 or 077 takes them away and brings the warning.
    if ((mask & 005) != 0)
        messages << "krestel: " << folder << " is readable by you alone (umask " << std::oct << std::setw(3)
                 << std::setfill('0') << mask << std::dec << "): a database server, which reads the grids as a "
                 << "user of its own, cannot use them; chmod -R a+rX " << folder << " lets it\n";
    return 0;
}

}  // namespace krestel
