/*
 * Plays the simulation, trace, factory and broker faces from plain public vectors that a test
 * fills. Listing calls copy a window of those vectors, and lookups walk them and answer null when
 * nothing matches. Calls that hand out a simulation first note what they were given, so a test can
 * inspect it afterwards. The vectors hold raw pointers that are not deleted here, so the test
 * keeps the objects alive, and publishIn has to run before the component can be found by name.
 */
#include "tests/support/fake_debug_system.h"

#include "tests/support/fake_simulation_context.h"

#include <cstring>

namespace vltest {

// Both revision arguments are ignored, so a high minimum revision still gets the object, unlike
// the two trace faces below.
ruravi::CAInterface* FakeREBOSimulation::ObtainInterface(const char* name, uint32_t, uint32_t*) {
    return name && std::strcmp(name, "ruravi.REBOSimulation2") == 0 ? this : nullptr;
}

ruravi::REBOReturn_t FakeREBOSimulation::GetTargetInfos(uint32_t startIndex, uint32_t desiredCount,
                                                        ruravi::REBOTargetInfo_t* infos,
                                                        uint32_t* actualCount) {
    ++getTargetInfosCalls;
    uint32_t n = 0;
    // With three targets, a start of 1 and a desired count of 5 this copies two and reports 2; a
    // start past the end reports 0 and still returns OK.
    for (size_t i = startIndex; i < targets.size() && n < desiredCount; ++i)
        infos[n++] = targets[i].first;
    *actualCount = n;
    return ruravi::REBO_STATUS_OK;
}

// Compares ids and does not index, because addTarget numbers from 1: id 0 finds nothing.
ruravi::CAInterface* FakeREBOSimulation::GetTarget(uint32_t id) {
    for (const auto& target : targets)
        if (target.first.id == id) return target.second;
    return nullptr;
}

void FakeREBOSimulation::addTarget(const std::string& instanceName, ruravi::CAInterface* face,
                                   bool executesSoftware, const std::string& targetName) {
    ruravi::REBOTargetInfo_t info;
    // The first target gets id 1, the second 2. Ids stay unique as long as no target is taken out
    // of the vector between calls.
    info.id = uint32_t(targets.size() + 1);
    ruravi::REBOCopyText(info.instanceName, instanceName.c_str());
    ruravi::REBOCopyText(info.targetName, targetName.c_str());
    ruravi::REBOCopyText(info.version, "11.19.14");
    info.executesSoftware = executesSoftware ? 1 : 0;
    targets.emplace_back(info, face);
}

void FakeREBOSimulation::publishIn(FakeSimulationContext& context) {
    context.components().registerComponent("reboSimulation", this);
}

ruravi::CAInterface* FakeComponentTrace::ObtainInterface(const char* name, uint32_t minRev, uint32_t*) {
    return name && std::strcmp(name, kInterfaceName) == 0 && minRev <= kInterfaceRevision ? this : nullptr;
}

YOL::v1::TraceSource* FakeComponentTrace::getTraceSource(const char* name) {
    for (YOL::v1::TraceSource* source : sources)
        if (name && std::strcmp(source->getName(), name) == 0) return source;
    return nullptr;
}

ruravi::CAInterface* FakeTraceRegistry::ObtainInterface(const char* name, uint32_t minRev, uint32_t*) {
    return name && std::strcmp(name, kInterfaceName) == 0 && minRev <= kInterfaceRevision ? this : nullptr;
}

void FakeTraceRegistry::publishIn(FakeSimulationContext& context) {
    context.components().registerComponent("yolRegistry", this);
}

namespace {

// Copies the window [start, start + desired) of rows into out.
template <class T> ruravi::REBOReturn_t listWindow(const std::vector<T>& rows, uint32_t start, uint32_t desired,
                                                   T* out, uint32_t* actual) {
    // A null buffer is accepted when no rows are asked for; the call then reports 0 rows and OK.
    if (!actual || (desired && !out)) return ruravi::REBO_STATUS_IllegalArgument;
    *actual = 0;
    for (size_t i = start; i < rows.size() && *actual < desired; ++i)
        out[(*actual)++] = rows[i];
    return ruravi::REBO_STATUS_OK;
}

// Takes exactly three bytes, zero bytes included, because these are flags and not a terminated
// text. A non-null pointer must therefore have three readable bytes.
std::string enableBytes(const char* enable) {
    return enable ? std::string(enable, 3) : std::string();
}

} // namespace

ruravi::REBOReturn_t FakeSimulationFactory::GetParameterInfos(uint32_t startIndex, uint32_t desired,
                                                              ruravi::REBOParameterInfo_t* params, uint32_t* actual) {
    return listWindow(parameters, startIndex, desired, params, actual);
}

ruravi::REBOSimulation* FakeSimulationFactory::Instantiate(ruravi::REBOParameterValue_t* values,
                                                           ruravi::REBOErrorCallback* errors,
                                                           ruravi::REBOSimulationCallback* notices,
                                                           const char* enable) {
    Instantiation made;
    // The entry with id 0xFFFFFFFF ends the array and is not copied; without it the loop would run
    // past the end. A null array counts as no values.
    for (; values && values->parameterID != 0xFFFFFFFFu; ++values)
        made.values.push_back(*values);
    made.errorCallback = errors;
    made.simulationCallback = notices;
    made.enable = enableBytes(enable);
    // Stored before `fails` is looked at, so a refused attempt shows up in the list too.
    instantiations.push_back(made);
    return fails ? nullptr : simulation;
}

ruravi::REBOReturn_t FakeREBOBroker::GetSimulationFactories(uint32_t startIndex, uint32_t desired,
                                                            ruravi::REBOSimulationFactory_t* out, uint32_t* actual) {
    std::vector<ruravi::REBOSimulationFactory_t> rows;
    for (FakeSimulationFactory* f : factories)
        rows.push_back(ruravi::REBOSimulationFactory_t{f, "factory", "a fake simulation factory"});
    return listWindow(rows, startIndex, desired, out, actual);
}

ruravi::REBOReturn_t FakeREBOBroker::GetSimulationInfos(uint32_t startIndex, uint32_t desired,
                                                        ruravi::REBOSimulationInfo_t* out, uint32_t* actual) {
    std::vector<ruravi::REBOSimulationInfo_t> rows;
    for (const auto& s : simulations)
        rows.push_back(s.first);
    return listWindow(rows, startIndex, desired, out, actual);
}

ruravi::REBOSimulation* FakeREBOBroker::SelectSimulation(uint32_t id, ruravi::REBOErrorCallback* errors,
                                                         ruravi::REBOSimulationCallback* notices,
                                                         const char* enable) {
    // Noted before the id is checked, so selecting an unknown id leaves a trace as well.
    selections.push_back(Selection{id, errors, notices, enableBytes(enable)});
    return id < simulations.size() ? simulations[id].second : nullptr;
}

} // namespace vltest
