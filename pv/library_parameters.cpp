/*
 * Turns static tables of parameters into the framework's parameter records, publishes them through
 * a factory and checks given values against them. Both public functions fetch their records from
 * targetInfoOf(), which builds one description per table on first use and hands out the same one
 * afterwards.
 */
#include "pv/library_parameters.h"

#include "framework/component/parameter_check.h"
#include "framework/component/params.h"
#include "framework/component/target_info.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace pv {

namespace {

class LibraryTargetInfo : public ::BasicTargetInfo {
public:
    // Only a reference is kept, so the table must outlive this object, which lives until the
    // process ends.
    explicit LibraryTargetInfo(const LibraryComponent& component) : component_(component) {}
    void describe() override {
        setPeripheral(component_.typeName, component_.description);
        for (size_t i = 0; i < component_.count; ++i) {
            const LibraryParameter& p = component_.parameters[i];
            if (p.text)
                addStringParameter(p.name, p.defaultText, false, p.description);
            else
                addIntParameter(p.name, p.minValue, p.maxValue, p.defaultValue, false, p.description);
        }
    }

private:
    const LibraryComponent& component_;
};

// One description per component type, kept until the process ends: the groups point into it.
::BasicTargetInfo& targetInfoOf(const LibraryComponent& component) {
    // Guards the lookup and the first creation together, so two threads asking for the same table
    // cannot both build it. The key is the table's address: equal tables at two addresses get two
    // descriptions.
    static std::mutex lock;
    static std::map<const LibraryComponent*, std::unique_ptr<LibraryTargetInfo>> infos;
    std::lock_guard<std::mutex> guard(lock);
    std::unique_ptr<LibraryTargetInfo>& slot = infos[&component];
    if (!slot) slot.reset(new LibraryTargetInfo(component));
    return *slot;
}

} // namespace

void publishLibraryParameters(vk::BasicComponentFactory& factory, const LibraryComponent& component) {
    factory.addParameterGroup(*targetInfoOf(component).getParameterGroup(), "");
}

void checkLibraryParameters(const LibraryComponent& component, const std::string& instanceName,
                            const vk::Params& params) {
    ::BasicTargetInfo& info = targetInfoOf(component);
    const ruravi::REBOParameterInfo_t* records = info.getParameterInfos();
    vk::Params own(params);
    for (uint32_t i = 0; i < info.getNumParameters(); ++i) {
        const ruravi::REBOParameterInfo_t& record = records[i];
        if (record.dataType != ruravi::REBO_PARAM_INT) continue;
        unsigned long long value = 0;
        // A parameter for which get() yields no value is skipped, not reported.
        if (!own[record.name].get(value)) continue;
        ruravi::REBOFactoryErrorMessage_t error;
        std::memset(&error, 0, sizeof error);
        // The check takes text, so the parsed number goes in as decimal, while the error below
        // quotes the text as it was given.
        if (vk::checkParameterValue(record, std::to_string(value), error)) continue;
        // strnlen keeps the read inside the message array even if the text fills it without a
        // terminator.
        throw std::invalid_argument(instanceName + ": parameter '" + record.name + "': " +
                                    std::string(error.message, strnlen(error.message, sizeof error.message)) +
                                    ": '" + own[record.name].text() + "'");
    }
}

} // namespace pv
