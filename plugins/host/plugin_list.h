#pragma once
// The plug-in lists of VL_TRACE_PLUGINS and VL_PLUGINS: entries cut at ':' or ';', each
//   |name=value||flag| ... instance=specification
// where the parameter groups and the instance name are optional and the specification is
// "<<internal><NAME>>" or a library path, optionally marked "<<quiet>>" then "<<exec_path>>".

#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace plugin_host {

struct PluginListEntry {
    std::map<std::string, std::string> parameters; // the groups; a later one of a name wins
    std::string instanceName;                      // as written, or derived from the specification
    std::string specification;                     // as written, markers included
};

// Every entry of the list in order (an empty list, and the text after a final separator, are one
// empty entry each).  An unclosed '|' is reported on `errors` and the rest of the entry is read as
// instance and specification.
std::vector<PluginListEntry> parsePluginList(const std::string& list, std::ostream& errors);

// The library file a specification that is no built-in entry names, as the dynamic loader is given
// it: "<<quiet>>" taken off (`quiet` tells it was there), "<<exec_path>>" made the executable's
// directory.
std::string libraryPathOf(const std::string& specification, bool& quiet);

// The instance name of an entry that gives none: the NAME of an internal specification, else the
// file name without its last extension.  Markers stay in the name.
std::string deriveInstanceName(const std::string& specification);

} // namespace plugin_host
