#pragma once
// The parameter listing (a commented text table) and the parameter dump (a JSON document) of every
// parameter of the simulation with its current value.

#include "framework/component/parameter_info.h"

#include <iosfwd>
#include <map>
#include <string>
#include <vector>

namespace scx {

// Writes the records in the byte-wise order of their names (the first of equal names; names that
// begin with "TRANSLATOR" left out) with their values (the empty text when a name has none).
void writeParameterListing(std::ostream& out, const std::vector<ruravi::REBOParameterInfo_t>& infos,
                           const std::map<std::string, std::string>& values);
void writeParameterDump(std::ostream& out, const std::vector<ruravi::REBOParameterInfo_t>& infos,
                        const std::map<std::string, std::string>& values);

// The engine's listing (json false) or dump (json true); ends the process with status 1 when the
// dependent parameters cannot be resolved.
void scx_list_parameters(std::ostream& out, bool json);

} // namespace scx
