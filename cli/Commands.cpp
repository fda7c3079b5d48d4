/*
 * Keeps one table of commands and builds from it the usage text, the refusal line and the
 * completion words. Commands() owns the table, FindCommand picks a row by its full name, and the
 * other functions only format rows. An option added to a row therefore reaches the refusal and the
 * completion at once, but its usage line is separate text in the same row and has to be edited
 * along with it.
 */
#include "cli/Commands.h"

namespace krestel {

// Built on the first call and kept until the program ends, so references and row pointers handed
// out stay valid. The order of the rows is the order of the usage text and of the completion list.
const std::vector<CommandRow>& Commands()
{
    static const std::vector<CommandRow> table = {
        {"shapefile",
         "FROM TO INPUT... OUTPUT",
         {"--grid-dir", "--force", "--quiet", "--recursive", "-j", "--threads"},
         {"shapefile FROM TO INPUT.shp OUTPUT[.shp] [--grid-dir DIR] [--force] [--quiet] [--threads N]",
          "shapefile FROM TO INPUT.shp... OUTPUT_DIR/ [-j N] [--threads N] [--force] [--quiet]",
          "shapefile FROM TO INPUT_DIR OUTPUT_DIR [--recursive] [-j N] [--threads N] [--force] [--quiet]"}},
        {"check",
         "FROM TO INPUT",
         {"--grid-dir", "--progress=plain"},
         {"check FROM TO INPUT.shp [--grid-dir DIR] [--progress=plain]  > failing-vertices.csv"}},
        {"convert",
         "FROM TO INPUT OUTPUT",
         {"-f", "--layer", "--layer-name", "--grid-dir", "--threads", "--force", "--ne", "--en", "--progress=plain"},
         {"convert FROM TO INPUT OUTPUT [-f FORMAT] [--layer NAME]... [--layer-name NAME] [--grid-dir DIR]\n"
          "                  [--threads N] [--force] [--ne | --en] [--progress=plain]"}},
        {"points",
         "FROM TO",
         {"--grid-dir", "--exact", "--ne", "--names", "--threads"},
         {"points FROM TO [--grid-dir DIR] [--exact] [--ne] [--names] [--threads N]  < points.txt"}},
        {"proj export",
         "OUT_DIR",
         {"--grid-dir", "--spacing", "--force", "--quiet"},
         {"proj export OUT_DIR [--grid-dir DIR] [--spacing DEG] [--force] [--quiet]"}},
        {"proj pipeline", "FROM TO", {"--proj-dir", "--crs-order"},
         {"proj pipeline FROM TO [--proj-dir OUT_DIR] [--crs-order]"}},
        {"serve",
         "",
         {},
         {"serve [--listen HOST:PORT] [--grid-dir DIR] [--token-file FILE] [--max-upload-mb N] [options]"}},
    };
    return table;
}

// Matches the whole name: "proj export" is found, "proj" alone gives nullptr.
const CommandRow* FindCommand(const std::string& name)
{
    for (const CommandRow& command : Commands())
        if (name == command.name)
            return &command;
    return nullptr;
}

// The convert entry contains a line break with its own indentation, so one entry prints as two
// lines.
std::string UsageText()
{
    std::string text = "Usage:\n";
    for (const CommandRow& command : Commands())
        for (const char* line : command.usage)
            text += std::string("  krestel ") + line + "\n";
    return text + "  krestel --help | --version | --list-transformations\n";
}

// The comma goes before every option but the first, so none trails at the end.
std::string TakesLine(const CommandRow& command)
{
    std::string line = std::string(command.name) + " takes " + command.arguments + " and ";
    for (std::size_t n = 0; n < command.options.size(); ++n)
        line += (n > 0 ? ", " : "") + std::string(command.options[n]);
    return line;
}

std::string OptionsForCompletion(const std::string& name)
{
    std::string words;
    const auto add = [&words](const std::string& word) { words += (words.empty() ? "" : " ") + word; };
    if (name.empty()) {
        for (const CommandRow& command : Commands()) {
            // "proj export" gives "proj"; a name without a blank makes find return npos, and
            // substr then keeps it whole.
            const std::string first = std::string(command.name).substr(0, std::string(command.name).find(' '));
            // Both proj rows yield "proj"; the second is found among the words already collected
            // and skipped.
            if (words.find(first) == std::string::npos)
                add(first);
        }
        for (const char* alone : {"--help", "--version", "--list-transformations"})
            add(alone);
        return words;
    }
    // An unknown name gives an empty string, as does serve, whose row lists no options.
    if (const CommandRow* command = FindCommand(name))
        for (const char* option : command->options)
            add(option);
    return words;
}

}  // namespace krestel
