#pragma once
// Named objects shared by all components and plug-ins of one simulation, with use counts and
// release hooks.  The table lives in the simulation's component registry under "SingletonRegistry"
// and stays while an object is in use or the simulation has not ended.

#include <string>

namespace vk {

class SimulationContext;

class SingletonRegistry {
public:
    // Supplied by whoever stores an object; disposes of it when the table goes and nobody uses it.
    class ReleaseHook {
    public:
        virtual void releaseObject() = 0;
        virtual ~ReleaseHook();
    };

    // The context must offer a global interface registry holding "vk.ComponentRegistry"; otherwise
    // these throw std::logic_error (std::invalid_argument for a null context).

    // Stores the object under the name with use count 1; the registry owns the hook.  Replacing an
    // entry disposes of the old hook (and of the old object when nobody used it any more).
    static void set(SimulationContext* context, const std::string& name, void* object, ReleaseHook* hook);
    // The stored object or null; addRef counts one more user.
    static void* get(SimulationContext* context, const std::string& name, bool addRef);
    // One user fewer; a name not stored, or not in use, is left alone.
    static void release(SimulationContext* context, const std::string& name);
    // The end of the simulation: drops the simulation's own reference to the table, and forgets the
    // scheduler that the time conversions cached for it.
    static void releaseSimulation(SimulationContext* context);
};

} // namespace vk
