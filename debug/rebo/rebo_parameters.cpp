// Debug parameters: the component's own behaviours when it binds them, else the installed tables.

#include "debug/rebo/rebo_base.h"

#include "framework/component/params.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace vk {

using namespace ruravi;

uint32_t REBOBase::ParameterStore::readInteger(uint32_t id, int64_t& value) const {
    auto found = integers.find(id);
    if (found == integers.end())
        return 1;
    value = found->second;
    return 0;
}

uint32_t REBOBase::ParameterStore::readString(uint32_t id, std::string& value) const {
    auto found = texts.find(id);
    if (found == texts.end())
        return 1;
    value = found->second;
    return 0;
}

uint32_t REBOBase::ParameterStore::writeInteger(uint32_t, int64_t) { return REBO_STATUS_IllegalArgument; }
uint32_t REBOBase::ParameterStore::writeString(uint32_t, const std::string&) { return REBO_STATUS_IllegalArgument; }

void REBOBase::installParameterTables(const ParameterAccess* access, uint32_t accessCount,
                                      const REBOParameterInfo_t* infos, uint32_t infoCount) {
    for (uint32_t i = 0; access && i < accessCount; ++i) {
        parameterAccessById_.emplace(access[i].id, parameterAccess_.size());
        parameterAccess_.push_back(access[i]);
    }
    for (uint32_t i = 0; infos && i < infoCount; ++i)
        parameterInfos_.push_back(infos[i]);
}

void REBOBase::setupParameters(const std::vector<REBOParameterInfo_t>& descriptions, const Params& initial) {
    parameterStore_.reset(new ParameterStore());
    ParameterStore* store = parameterStore_.get();
    Params values = initial;
    std::vector<ParameterAccess> access;
    for (const REBOParameterInfo_t& description : descriptions) {
        ParameterAccess record;
        record.id = description.id;
        record.readInteger = [store](uint32_t id, int64_t& value) { return store->readInteger(id, value); };
        record.readString = [store](uint32_t id, std::string& value) { return store->readString(id, value); };
        record.writeInteger = [store](uint32_t id, int64_t value) { return store->writeInteger(id, value); };
        record.writeString = [store](uint32_t id, const std::string& value) { return store->writeString(id, value); };
        access.push_back(record);
        ParamRef initialValue(values, description.name);
        if (description.dataType == REBO_PARAM_STRING) {
            store->texts[description.id] = initialValue.exists() ? initialValue.text() : description.defaultString;
        } else if (description.dataType == REBO_PARAM_BOOL || description.dataType == REBO_PARAM_INT) {
            long long value = description.defaultValue;
            if (initialValue.exists())
                initialValue.get(value);
            store->integers[description.id] = value;
        }
    }
    installParameterTables(access.data(), static_cast<uint32_t>(access.size()), descriptions.data(),
                           static_cast<uint32_t>(descriptions.size()));
}

CAInterface* REBOBase::ParameterAdoption::ObtainInterface(const char* ifName, uint32_t minRev,
                                                           uint32_t* actualRev) {
    return owner_.ObtainInterface(ifName, minRev, actualRev);
}

bool REBOBase::ParameterAdoption::adoptParameters(const REBOParameterInfo_t* descriptions, uint32_t count,
                                                  const Params& values) {
    // A component that describes its own parameters, or binds their calls, knows them best.
    if (!owner_.reboPort_.GetParameters.isUnbound() || !owner_.parameterInfos_.empty()) return false;
    if (!descriptions || count == 0) return false;
    owner_.setupParameters(std::vector<REBOParameterInfo_t>(descriptions, descriptions + count), values);
    return true;
}

REBOReturn_t REBOBase::REBOGetParameters(uint32_t start, uint32_t desired, uint32_t* actual,
                                         REBOParameterInfo_t* params) {
    if (!actual || !params)
        return REBO_STATUS_IllegalArgument;
    if (!reboPort_.GetParameters.isUnbound())
        return reboPort_.GetParameters(start, desired, actual, params);
    if (parameterInfos_.empty())
        return REBO_STATUS_CmdNotSupported;
    const uint64_t end = std::min<uint64_t>(static_cast<uint64_t>(start) + desired, parameterInfos_.size());
    uint32_t copied = 0;
    for (uint64_t i = start; i < end; ++i)
        params[copied++] = parameterInfos_[i];
    *actual = copied;
    return REBO_STATUS_OK;
}

REBOReturn_t REBOBase::REBOGetParameterInfo(const char* name, REBOParameterInfo_t* param) {
    if (!name || !param)
        return REBO_STATUS_IllegalArgument;
    if (!reboPort_.GetParameterInfo.isUnbound())
        return reboPort_.GetParameterInfo(name, param);
    for (const REBOParameterInfo_t& info : parameterInfos_)
        if (std::strcmp(info.name, name) == 0) {
            *param = info;
            return REBO_STATUS_OK;
        }
    return parameterInfos_.empty() ? REBO_STATUS_CmdNotSupported : REBO_STATUS_GeneralError;
}

REBOReturn_t REBOBase::REBOGetParameterValues(uint32_t count, uint32_t* read, REBOParameterValue_t* values) {
    if (!read || !values)
        return REBO_STATUS_IllegalArgument;
    *read = 0;
    if (!reboPort_.GetParameterValues.isUnbound())
        return reboPort_.GetParameterValues(count, read, values);
    for (uint32_t i = 0; i < count; ++i) {
        REBOParameterValue_t& value = values[i];
        auto found = parameterAccessById_.find(value.parameterID);
        if (found == parameterAccessById_.end())
            return REBO_STATUS_GeneralError;
        const ParameterAccess& access = parameterAccess_[found->second];
        uint32_t result;
        if (value.dataType == REBO_PARAM_STRING) {
            if (!access.readString)
                return REBO_STATUS_GeneralError;
            std::string text;
            result = access.readString(value.parameterID, text);
            if (result == 0)
                REBOCopyText(value.stringValue, text.c_str());
        } else if (value.dataType == REBO_PARAM_BOOL || value.dataType == REBO_PARAM_INT) {
            if (!access.readInteger)
                return REBO_STATUS_GeneralError;
            int64_t number = 0;
            result = access.readInteger(value.parameterID, number);
            if (result == 0)
                value.intValue = number;
        } else {
            return REBO_STATUS_GeneralError;
        }
        if (result != 0)
            return AccessFuncResultToReboStatus(result);
        ++*read;
    }
    return REBO_STATUS_OK;
}

REBOReturn_t REBOBase::REBOSetParameters(uint32_t count, REBOParameterValue_t* values,
                                         REBOFactoryErrorMessage_t* error) {
    if (!error)
        return REBO_STATUS_IllegalArgument;
    error->errorCode = 0;
    error->erroneousParameterId = REBOFactoryErrorMessage_t::kNoParameter;
    error->message[0] = '\0';
    error->severity = 0;
    if (count == 0)
        return REBO_STATUS_OK;
    if (!values) {
        error->errorCode = 11;
        REBOCopyText(error->message, sizeof error->message, "Argument 'params' must not be NULL");
        return REBO_STATUS_IllegalArgument;
    }
    const REBOReturn_t refused = refuseClosedInitTimeParameters(*this, count, values, error);
    if (refused != REBO_STATUS_OK)
        return refused;
    const REBOReturn_t status = doSetParameters(count, values, error);
    if (status != REBO_STATUS_OK)
        return status;
    callbacks_.refresh(8);
    return REBO_STATUS_OK;
}

REBOReturn_t REBOBase::doSetParameters(uint32_t count, REBOParameterValue_t* values,
                                       REBOFactoryErrorMessage_t* error) {
    if (!reboPort_.SetParameters.isUnbound())
        return reboPort_.SetParameters(count, values, error);
    for (uint32_t i = 0; i < count; ++i) {
        const REBOParameterValue_t& value = values[i];
        auto found = parameterAccessById_.find(value.parameterID);
        if (found == parameterAccessById_.end()) {
            error->errorCode = 10;
            const std::string gap(26, ' ');
            const std::string format =
                "Invalid parameter ID %d (note that the parameter IDs reported by REBOFactory::GetParameters()" + gap +
                "can not be used for REBO::REBOSetParameters(), instead the ones reported by "
                "REBO::REBOGetparameters()" +
                gap + "of the same REBO interface must be used)\n";
            std::snprintf(error->message, sizeof error->message - 1, format.c_str(),
                          static_cast<int>(value.parameterID));
            return REBO_STATUS_GeneralError;
        }
        const ParameterAccess& access = parameterAccess_[found->second];
        uint32_t result;
        if (value.dataType == REBO_PARAM_STRING && access.writeString) {
            const std::string text(value.stringValue, strnlen(value.stringValue, sizeof value.stringValue));
            result = access.writeString(value.parameterID, text);
        } else if ((value.dataType == REBO_PARAM_BOOL || value.dataType == REBO_PARAM_INT) && access.writeInteger) {
            result = access.writeInteger(value.parameterID, value.intValue);
        } else {
            return REBO_STATUS_GeneralError;
        }
        if (result != 0)
            return AccessFuncResultToReboStatus(result);
    }
    return REBO_STATUS_OK;
}

} // namespace vk
