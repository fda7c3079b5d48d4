// The commands of `krestel`, their arguments and the options each takes, in
// one table. The usage text, the line refusing an option a command does not
// take, and the lists the bash completion asks for (`krestel --options
// COMMAND`) are made from it; a test checks that the man page and --help
// name every option of it.
#pragma once

#include <string>
#include <vector>

namespace krestel {

struct CommandRow {
    const char* name;                  // "shapefile", "proj export"
    const char* arguments;             // as the refusal names them: "FROM TO INPUT... OUTPUT"
    std::vector<const char*> options;  // in the order the refusal lists them; empty: parsed elsewhere (serve)
    std::vector<const char*> usage;    // its lines of the usage text, after "  krestel "
};

const std::vector<CommandRow>& Commands();

// The row of `name` ("proj export" for proj's), or nullptr.
const CommandRow* FindCommand(const std::string& name);

// "Usage:\n" and every row's lines, then --help, --version and
// --list-transformations.
std::string UsageText();

// "shapefile takes FROM TO INPUT... OUTPUT and --grid-dir, --force, ...".
std::string TakesLine(const CommandRow& command);

// The options of `command` separated by blanks, or, for "", the commands
// (their first words) and the options that stand alone.
std::string OptionsForCompletion(const std::string& command);

}  // namespace krestel
