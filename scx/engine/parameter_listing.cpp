#include "scx/engine/parameter_listing.h"
#include "scx/engine/engine_internal.h"

#include "framework/json/json_value.h"
#include "framework/json/json_writer.h"
#include "scx/engine/simulation_engine.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>

namespace scx {

namespace {

constexpr const char* kRule =
    "#------------------------------------------------------------------------------\n";

using engine_internal::textOf;

std::string padded(std::string text, size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

const char* typeName(uint32_t dataType) {
    switch (dataType) {
    case ruravi::REBO_PARAM_INVALID:
        return "(invalid)";
    case ruravi::REBO_PARAM_STRING:
        return "string";
    case ruravi::REBO_PARAM_BOOL:
        return "bool";
    case ruravi::REBO_PARAM_INT:
        return "int";
    default:
        return "(error)";
    }
}

std::string hexText(uint64_t value) {
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(value));
    return buffer;
}

std::string defaultOf(const ruravi::REBOParameterInfo_t& info) {
    switch (info.dataType) {
    case ruravi::REBO_PARAM_BOOL:
        return info.defaultValue != 0 ? "1" : "0";
    case ruravi::REBO_PARAM_INT:
        return hexText(static_cast<uint64_t>(info.defaultValue));
    default:
        return textOf(info.defaultString);
    }
}

struct Entry {
    const ruravi::REBOParameterInfo_t* info;
    std::string value;
};

std::map<std::string, Entry> ordered(const std::vector<ruravi::REBOParameterInfo_t>& infos,
                                     const std::map<std::string, std::string>& values) {
    std::map<std::string, Entry> entries;
    for (const ruravi::REBOParameterInfo_t& info : infos) {
        const std::string name = textOf(info.name);
        if (name.compare(0, 10, "TRANSLATOR") == 0) continue;
        auto value = values.find(name);
        entries.emplace(name, Entry{&info, value == values.end() ? std::string() : value->second});
    }
    return entries;
}

// An integer value in hexadecimal: its leading number, read with base detection (0x..., a leading 0)
// as the parameter checks read it.  Without a number the text stays as it is.
std::string hexValue(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(begin, &end, 0);
    if (end == begin || errno == ERANGE) {
        std::fputs("Error: Value could not be converted to hex equivalent", stderr);
        return text;
    }
    return hexText(value);
}

} // namespace

void writeParameterListing(std::ostream& out, const std::vector<ruravi::REBOParameterInfo_t>& infos,
                           const std::map<std::string, std::string>& values) {
    const std::string continuation = "\n" + std::string(52, ' ') + "  #  " + std::string(37, ' ') + " : ";
    out << "# Parameters:\n"
        << "# instance.parameter=value       #(type, mode) default = 'def value' : description : [min..max]\n"
        << kRule;
    for (const auto& entry : ordered(infos, values)) {
        const ruravi::REBOParameterInfo_t& info = *entry.second.info;
        std::string description;
        for (char c : textOf(info.description)) {
            if (c == '\n')
                description += continuation;
            else
                description += c;
        }
        out << padded(entry.first + "=" + entry.second.value, 52) << "  # ("
            << padded(typeName(info.dataType), 6) << ", "
            << padded(info.isRunTime ? "run-time" : "init-time", 9)
            << ") default = " << padded("'" + defaultOf(info) + "'", 8) << " : " << description << "\n";
    }
    out << kRule;
    out.flush();
}

void writeParameterDump(std::ostream& out, const std::vector<ruravi::REBOParameterInfo_t>& infos,
                        const std::map<std::string, std::string>& values) {
    vk::JSONValue list = vk::JSONValue::makeArray(0);
    for (const auto& entry : ordered(infos, values)) {
        const ruravi::REBOParameterInfo_t& info = *entry.second.info;
        vk::JSONValue record = vk::JSONValue::makeObject();
        record["parameter_name"] = entry.first;
        record["description"] = textOf(info.description);
        record["data_type"] = typeName(info.dataType);
        record["mode"] = info.isRunTime ? "run-time " : "init-time";
        record["value"] =
            info.dataType == ruravi::REBO_PARAM_INT ? hexValue(entry.second.value) : entry.second.value;
        record["default_value"] = defaultOf(info);
        list.append(std::move(record));
    }
    vk::JSONValue document = vk::JSONValue::makeObject();
    document["parameter_list"] = std::move(list);
    vk::JSONStreamWriter(true, true).write(out, document);
}

bool SimulationEngine::listParameters(std::ostream& out) {
    if (!resolveDependentParameters()) return false;
    writeParameterListing(out, getParameterInfos(), getParameters());
    return true;
}

bool SimulationEngine::dumpParameters(std::ostream& out) {
    if (!resolveDependentParameters()) return false;
    writeParameterDump(out, getParameterInfos(), getParameters());
    return true;
}

void scx_list_parameters(std::ostream& out, bool json) {
    SimulationEngine* engine = SimulationEngine::instance();
    if (!(json ? engine->dumpParameters(out) : engine->listParameters(out))) std::exit(1);
}

} // namespace scx
